import QtQuick
import Veltra

// The 112 × 40 push button of the install-folder dialog and the launcher-update card: 10-px
// corners, a background that fades over 150 ms, a lilac shadow while hovered (switched at once),
// a 12-px label and the focus ring after keyboard use. Each use sets its text, its colours and
// whether it is `usable`; an unusable button shows #35353A with a #A7A7AD label, takes no pointer,
// key or accessibility activation and leaves the Tab order. Buttons that come and go with a
// state are put in a Loader by their host rather than made unusable.
Item {
    id: button

    property string text: ""
    property bool usable: true
    property color rest_fill: "#7D67CD"
    property color hover_fill: "#8D78DE"
    property color pressed_fill: "#6550B3"
    property color label_colour: "#FFFFFF"
    property color label_active_colour: label_colour  // while hovered or shown pressed
    readonly property alias area: activation
    readonly property bool hovered: activation.hovered
    readonly property bool shown_pressed: activation.pressed
    readonly property bool show_focus_ring: activation.focus_ring
    // The background the button is heading for (the body fades to it).
    readonly property color fill: !usable ? "#35353A" : shown_pressed ? pressed_fill : hovered ? hover_fill : rest_fill

    signal clicked()

    width: 112
    height: 40

    Loader {
        objectName: "shadow"
        anchors.fill: body
        active: button.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: body.radius + glowRadius
            color: "#80AF98FF"
        }
    }

    Rectangle {
        id: body
        objectName: "body"
        anchors.fill: parent
        radius: 10
        enabled: button.usable
        color: button.fill
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.Linear } }

        Accessible.role: Accessible.Button
        Accessible.name: button.text
        Accessible.onPressAction: activation.default_action()

        Loader {
            objectName: "focusRing"
            active: button.show_focus_ring
            sourceComponent: ButtonOutline { host_width: 112; host_height: 40; host_radius: 10 }
        }
        ActivationArea {
            id: activation
            objectName: "focusArea"
            active: button.usable
            onActivated: button.clicked()
        }
        LauncherText {
            objectName: "label"
            anchors.fill: parent
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            text: button.text
            color: !button.usable ? "#A7A7AD"
                 : button.hovered || button.shown_pressed ? button.label_active_colour : button.label_colour
        }
    }
}
