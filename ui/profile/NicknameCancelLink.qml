import QtQuick
import Veltra

// The text link "Отмена" centred under the nickname button while an edit is open: it ends
// the edit without saving (the editor text returns to the current nickname). Underlined while
// hovered or reached by the keyboard; no input while the page is busy.
Item {
    id: link

    required property Item page
    readonly property real cancel_text_width: Math.ceil(label.implicitWidth)
    readonly property alias activation: area

    x: page.side_column_width - 128 + (112 - cancel_text_width) / 2
    y: 56
    width: cancel_text_width
    height: 22

    Accessible.role: Accessible.Button
    Accessible.name: "Отмена"
    Accessible.onPressAction: area.default_action()
    enabled: !page.page_busy

    ActivationArea {
        id: area
        active: !link.page.page_busy
        onActivated: link.page.cancel_nickname_edit()
    }
    LauncherText {
        id: label
        width: link.cancel_text_width; height: 22
        font.pixelSize: 12
        color: "#A7A7AD"
        horizontalAlignment: Text.AlignHCenter
        text: "Отмена"
    }
    Loader {
        objectName: "cancelUnderline"
        active: area.hovered || area.focus_ring
        sourceComponent: Rectangle { y: 18; width: link.cancel_text_width; height: 1; color: "#A7A7AD" }
    }
}
