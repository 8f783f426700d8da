import QtQuick
import Veltra

// A push button of the settings page (the game client section's four, the memory card's
// "По умолчанию" and, selectable, the window-size tiles): 10-px corners, a lilac halo while
// hovered, the focus ring after keyboard use. The secondary scheme lights up under the
// pointer; the primary one is lilac at rest. While `busy` it takes no pointer input, cannot
// take focus and ignores the accessibility action.
Item {
    id: button

    property string text: ""
    property string accessible_label: text
    property bool busy: false
    property bool primary: false
    property bool selected: false
    property real font_size: 12
    property bool label_lit_on_press: true   // the memory card's button lights its label on hover only
    readonly property alias activation: area
    readonly property bool hover_look: area.hovered
    readonly property bool pressed_look: area.pressed
    readonly property bool focus_outline_visible: area.focus_ring

    signal clicked()

    width: 112
    height: 40

    Loader {
        anchors.fill: body
        active: button.hover_look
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
        enabled: !button.busy
        color: button.primary
               ? (button.busy ? "#35353A" : button.pressed_look ? "#6550B3" : "#7D67CD")
               : (button.pressed_look ? "#6550B3" : button.hover_look ? "#7D67CD"
                                                  : button.selected ? "#7D67CD" : "#18181A")
        Behavior on color { ColorAnimation { duration: 150 } }

        Accessible.role: Accessible.Button
        Accessible.name: button.accessible_label
        Accessible.onPressAction: area.default_action()

        Loader {
            objectName: "focusOutline"
            active: button.focus_outline_visible
            sourceComponent: ButtonOutline {
                host_width: button.width
                host_height: button.height
                host_radius: body.radius
            }
        }

        ActivationArea {
            id: area
            active: !button.busy
            onActivated: button.clicked()
        }

        LauncherText {
            objectName: "label"
            anchors.fill: parent
            font.pixelSize: button.font_size
            horizontalAlignment: Text.AlignHCenter
            text: button.text
            color: button.busy ? "#A7A7AD"
                 : button.primary || button.selected || button.hover_look
                   || (button.label_lit_on_press && button.pressed_look) ? "#F2F2F4" : "#A7A7AD"
        }
    }
}
