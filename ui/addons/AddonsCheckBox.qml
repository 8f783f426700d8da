import QtQuick
import Veltra

// A check box of the add-ons page: a square at the left of its row (lilac when checked, no
// check mark, a 1-px ring while it has keyboard focus) and an optional grey caption at x 28.
// The whole row takes the pointer. It never checks itself: activation raises `activated`, and
// `checked` follows what the owner binds.
Item {
    id: row

    property bool checked: false
    property string caption: ""
    property real caption_width: 0
    property real box_size: 20
    property real box_radius: 4
    property bool active: true
    property string accessible_name: caption
    readonly property alias area: activation

    signal activated()

    height: box_size
    enabled: active

    Accessible.role: Accessible.CheckBox
    Accessible.name: accessible_name
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: activation.default_action()
    Accessible.onToggleAction: activation.default_action()

    ActivationArea {
        id: activation
        active: row.active
        onActivated: row.activated()
    }

    Loader {
        width: row.box_size
        height: row.box_size
        active: activation.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: row.box_radius + glowRadius
            color: "#80AF98FF"
        }
    }

    Rectangle {
        objectName: "square"
        width: row.box_size
        height: row.box_size
        radius: row.box_radius
        color: activation.pressed ? "#6550B3" : activation.hovered ? "#8D78DE" : row.checked ? "#7D67CD" : "#18181A"
        border.color: "#B9A9FF"
        border.width: activation.focus_ring ? 1 : 0
    }

    LauncherText {
        objectName: "caption"
        x: 28
        width: row.caption_width
        height: 20
        visible: row.caption.length > 0
        font.pixelSize: 12
        color: "#A7A7AD"
        text: row.caption
        Accessible.ignored: !visible
    }
}
