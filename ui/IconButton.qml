import QtQuick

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
    readonly property bool hovered: activation.hovered
    readonly property bool pressed_look: activation.pressed
    readonly property bool tinted: selected || hovered || pressed_look
    readonly property bool focus_ring_shown: activation.focus_ring

    signal activated()

    color: pressed_look ? pressed_fill : hovered ? hover_fill : selected ? selected_fill : "#00000000"
    Behavior on color {
        ColorAnimation { duration: 150; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activation.default_action()

    // The hover glow, drawn below the body; like the white tint below, it exists only while
    // shown, so that a window of buttons starts without their effects.
    Loader {
        anchors.fill: parent
        z: -1
        active: button.glow && button.hovered
        sourceComponent: Glow {
            glowRadius: 6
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

    ActivationArea {
        id: activation
        onActivated: button.activated()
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
        sourceComponent: ColorTint {
            source: icon_image
            color: "#FFFFFF"
        }
    }
}
