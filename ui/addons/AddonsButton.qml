import QtQuick
import Veltra

// A push button of the add-ons page: the body is the accessible button; inside it come the
// focus ring (first, so everything else draws over it), the activation behaviour and the
// label. The owner chooses the body and label colours from `hovered` and `pressed_look`.
// While `active` is false the button takes no pointer, key or accessibility input, leaves the
// Tab order, shows no hover, press or ring, and reports itself disabled.
Rectangle {
    id: button

    property string label: ""
    property real label_size: 14
    property color label_color: "#F2F2F4"
    property real label_y: 0
    property real label_height: height
    property bool active: true
    /// The focus ring follows the button's size (the upload area, as wide as the list).
    property bool ring_follows_size: false
    /// The #80AF98FF hover glow (blur 6) under the body.
    property bool glow: false
    /// The body colour's change: 150 ms, linear or the ease-out curve.
    property bool ease_out: false
    readonly property alias area: activation
    readonly property bool hovered: activation.hovered
    readonly property bool pressed_look: activation.pressed
    readonly property bool ring_shown: activation.focus_ring

    signal activated()

    enabled: active
    Behavior on color {
        ColorAnimation {
            duration: 150
            easing.type: button.ease_out ? Easing.BezierSpline : Easing.Linear
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activation.default_action()

    // The glow exists only while shown, so that a page of buttons starts without effects.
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
        objectName: "focusRing"
        active: button.ring_shown
        sourceComponent: ButtonOutline {
            host_width: button.width
            host_height: button.height
            host_radius: button.radius
            follows_host: button.ring_follows_size
        }
    }

    ActivationArea {
        id: activation
        active: button.active
        onActivated: button.activated()
    }

    LauncherText {
        objectName: "label"
        y: button.label_y
        width: button.width
        height: button.label_height
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: button.label_size
        color: button.label_color
        text: button.label
    }
}
