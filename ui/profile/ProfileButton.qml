import QtQuick
import Veltra

// A push button of the profile page and its dialog: a rounded body whose fill and label colour
// the host picks from `hovered` and `pressed_look`, a lilac halo while hovered, the focus ring
// after keyboard use and the window's one activation behaviour. While `usable` is false it
// takes no pointer or key input, leaves the Tab order and ignores the accessibility action.
Item {
    id: button

    property string label: ""
    property string accessible_label: label
    property bool usable: true
    property real radius: 10
    property real font_size: 12
    property color fill: "#18181A"
    property color label_color: "#A7A7AD"
    property bool ease_out: false
    property bool halo: true
    /// The focus ring follows the button's size (the model buttons and the upload area, whose
    /// widths follow the page's columns).
    property bool ring_follows_size: false
    property int fill_duration: 150
    readonly property bool hovered: area.hovered
    readonly property bool pressed_look: area.pressed
    readonly property bool focus_ring_visible: area.focus_ring
    readonly property alias activation: area

    signal activated()

    Loader {
        anchors.fill: body
        active: button.halo && button.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: button.radius + glowRadius
            color: "#80AF98FF"
        }
    }

    Rectangle {
        id: body
        objectName: "body"
        anchors.fill: parent
        radius: button.radius
        enabled: button.usable
        color: button.fill
        Behavior on color {
            ColorAnimation {
                duration: button.fill_duration
                easing.type: button.ease_out ? Easing.BezierSpline : Easing.Linear
                easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
            }
        }

        Accessible.role: Accessible.Button
        Accessible.name: button.accessible_label
        Accessible.onPressAction: area.default_action()

        Loader {
            objectName: "focusOutline"
            active: button.focus_ring_visible
            sourceComponent: ButtonOutline {
                host_width: button.width
                host_height: button.height
                host_radius: button.radius
                follows_host: button.ring_follows_size
            }
        }
        ActivationArea {
            id: area
            objectName: "activation"
            active: button.usable
            onActivated: button.activated()
        }
        LauncherText {
            objectName: "label"
            anchors.fill: parent
            font.pixelSize: button.font_size
            horizontalAlignment: Text.AlignHCenter
            color: button.label_color
            text: button.label
        }
    }
}
