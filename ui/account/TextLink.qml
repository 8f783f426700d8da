import QtQuick
import Veltra

// A text link: a box exactly as wide as its 12-px text and 18 px high, underlined while
// hovered or reached by the keyboard (or always). The text colour is the host's choice. The
// width is the text's natural one (a fraction of a pixel included) unless the host asks for
// it rounded up to a whole pixel.
Item {
    id: link

    property string text: ""
    property bool active: true
    property color text_color: active ? "#F2F2F4" : "#A7A7AD"
    property bool always_underlined: false
    property bool whole_pixel_width: false
    readonly property real text_width: whole_pixel_width ? Math.ceil(label.implicitWidth) : label.implicitWidth
    readonly property alias area: activation

    signal activated()

    width: text_width
    height: 18
    enabled: active

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: activation.default_action()

    ActivationArea {
        id: activation
        active: link.active
        onActivated: link.activated()
    }
    LauncherText {
        id: label
        width: link.text_width
        height: 18
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        color: link.text_color
        text: link.text
    }
    Loader {
        active: link.always_underlined || activation.hovered || activation.focus_ring
        sourceComponent: LinkUnderline { text_width: link.text_width; normal_color: link.text_color }
    }
}
