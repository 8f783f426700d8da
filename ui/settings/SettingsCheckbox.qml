import QtQuick
import Veltra

// The check-box row of the settings page: a 20-px box (lilac when checked, no check mark) and
// its label. It never changes `checked` itself: activation sends `toggled` with the negation,
// and the owner's property comes back through the binding.
Item {
    id: row

    property bool checked: false
    property string text: ""
    readonly property alias activation: area

    signal toggled(bool value)

    width: label.implicitWidth + 28
    height: 20

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: area.default_action()
    Accessible.onToggleAction: area.default_action()

    ActivationArea {
        id: area
        onActivated: row.toggled(!row.checked)
    }

    Rectangle {
        objectName: "box"
        width: 20
        height: 20
        radius: 4
        color: area.pressed ? "#6550B3" : row.checked ? "#7D67CD" : area.hovered ? "#303036" : "#18181A"
        border.color: "#B9A9FF"
        border.width: area.focus_ring ? 1 : 0
    }

    LauncherText {
        id: label
        x: 28
        width: implicitWidth
        height: 20
        color: "#A7A7AD"
        text: row.text
    }
}
