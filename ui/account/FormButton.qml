import QtQuick
import Veltra

// The primary button of a form. While `active` is false (a request in flight, or the form
// may not be sent) it is grey and inert; `text` is the caption the form chooses.
Item {
    id: form_button

    property string text: ""
    property bool active: true
    readonly property alias area: activation
    readonly property alias body: body

    signal activated()

    width: 356
    height: 56

    // The hover shadow exists only while hovered, and switches without animation.
    Loader {
        anchors.fill: parent
        active: activation.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: 12 + glowRadius
            color: "#80AF98FF"
        }
    }

    Rectangle {
        id: body
        anchors.fill: parent
        radius: 12
        enabled: form_button.active
        color: !form_button.active ? "#35353A" : activation.pressed ? "#6550B3" : "#7D67CD"
        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }

        Accessible.role: Accessible.Button
        Accessible.name: form_button.text
        Accessible.onPressAction: activation.default_action()

        Loader {
            active: activation.focus_ring
            sourceComponent: ButtonOutline { host_width: 356; host_height: 56; host_radius: 12 }
        }
        ActivationArea {
            id: activation
            active: form_button.active
            onActivated: form_button.activated()
        }
        LauncherText {
            anchors.fill: parent
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            color: form_button.active ? "#F2F2F4" : "#A7A7AD"
            text: form_button.text
        }
    }
}
