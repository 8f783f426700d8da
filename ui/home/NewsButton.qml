import QtQuick
import Veltra

// A text button of the news page ("Читать подробнее", "Повторить"): transparent at rest,
// #35353A under the pointer with a lilac halo, #303036 while pressed; focus ring after
// keyboard use. Its one output is `clicked`.
Rectangle {
    id: button

    property string text: ""
    property real font_size: 14
    readonly property alias activation: area

    signal clicked()

    radius: 8
    color: area.pressed ? "#303036" : area.hovered ? "#35353A" : "#00000000"
    Behavior on color { ColorAnimation { duration: 150 } }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: area.default_action()

    Loader {
        anchors.fill: parent
        z: -1
        active: area.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: button.radius + glowRadius
            color: "#80AF98FF"
        }
    }

    Loader {
        objectName: "focusOutline"
        active: area.focus_ring
        sourceComponent: ButtonOutline {
            host_width: button.width
            host_height: button.height
            host_radius: button.radius
        }
    }

    ActivationArea {
        id: area
        onActivated: button.clicked()
    }

    LauncherText {
        anchors.fill: parent
        font.pixelSize: button.font_size
        horizontalAlignment: Text.AlignHCenter
        text: button.text
    }
}
