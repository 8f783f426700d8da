import QtQuick
import Qt5Compat.GraphicalEffects

// A keyboard- and pointer-operable icon button: focus ring only after keyboard use,
// activation on the release of Return or Space, on a click and by accessibility.
Rectangle {
    id: button

    property string label: ""
    property url icon: ""
    property real icon_size: 20
    property bool selected: false
    property bool glow: false
    property color pressed_fill: "#6550B3"
    property color hover_fill: "#7D67CD"
    property color selected_fill: "#7D67CD"
    property bool key_held: false
    property bool pointer_focus: false
    readonly property bool hovered: pointer.containsMouse
    readonly property bool pressed_look: pointer.pressed || key_held
    readonly property bool tinted: selected || hovered || pressed_look
    readonly property bool focus_ring_shown: focus_area.activeFocus && !pointer_focus

    signal activated()

    color: pressed_look ? pressed_fill : hovered ? hover_fill : selected ? selected_fill : "#00000000"
    Behavior on color {
        ColorAnimation { duration: 150; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activated()

    function is_activation_key(key) {
        return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space
    }

    // The hover glow, drawn below the body; like the white tint below, it exists only while
    // shown, so that a window of buttons starts without their effects.
    Loader {
        anchors.fill: parent
        z: -1
        active: button.glow && button.hovered
        sourceComponent: RectangularGlow {
            glowRadius: 6
            spread: 0
            cornerRadius: button.radius + glowRadius
            color: "#80AF98FF"
        }
    }

    Loader {
        active: button.focus_ring_shown
        sourceComponent: ButtonOutline {
            host_width: button.width
            host_height: button.height
            host_radius: button.radius
        }
    }

    Item {
        id: focus_area
        anchors.fill: parent
        activeFocusOnTab: true
        onActiveFocusChanged: {
            if (!activeFocus) {
                button.key_held = false
                button.pointer_focus = false
            }
        }
        Keys.onPressed: (event) => {
            button.pointer_focus = false
            event.accepted = button.is_activation_key(event.key)
            if (event.accepted)
                button.key_held = true
        }
        Keys.onReleased: (event) => {
            if (!button.is_activation_key(event.key)) {
                event.accepted = false
            } else if (event.isAutoRepeat) {
                event.accepted = button.key_held
            } else if (button.key_held) {
                button.key_held = false
                event.accepted = true
                button.activated()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                button.pointer_focus = focus_area.activeFocus
        }
        onClicked: button.activated()
    }

    Image {
        id: icon_image
        x: (button.width - button.icon_size) / 2
        y: x
        width: button.icon_size
        height: button.icon_size
        sourceSize: Qt.size(button.icon_size, button.icon_size)
        source: button.icon
        visible: !button.tinted
        Accessible.role: Accessible.Graphic
    }
    Loader {
        anchors.fill: icon_image
        active: button.tinted
        sourceComponent: ColorOverlay {
            source: icon_image
            color: "#FFFFFF"
        }
    }
}
