import QtQuick

// The launcher's one modal message: a title, the text and "Понятно" over a dimmed window.
// Created by the window while message_visible and signed in; every dismissal (the button,
// Escape, a click beside the panel) sets message_visible to false and resets the focus.
FocusScope {
    id: dialog

    required property QtObject main_window

    readonly property real panel_width: Math.min(width - 80, 720)
    readonly property bool button_down: button_activation.pressed
    readonly property bool focus_ring_shown: button_activation.focus_ring

    function dismiss() {
        main_window.message_visible = false
        main_window.reset_focus()
    }

    activeFocusOnTab: true
    Keys.onPressed: (event) => {
        if (event.text === "\u001b") {
            event.accepted = true
            dismiss()
        } else {
            event.accepted = false
        }
    }
    Component.onCompleted: button_activation.forceActiveFocus(Qt.OtherFocusReason)

    Rectangle {
        objectName: "messageBackdrop"
        anchors.fill: parent
        color: "#A0000000"
        radius: dialog.main_window.window_maximized ? 0 : 20
    }
    MouseArea {
        objectName: "messageBackdropArea"
        anchors.fill: parent
        onClicked: dialog.dismiss()
    }

    Rectangle {
        id: panel
        objectName: "messagePanel"
        x: (dialog.width - dialog.panel_width) * 0.5
        y: (dialog.height - 330) * 0.5
        width: dialog.panel_width
        height: 330
        color: "#222225"
        border.width: 1
        border.color: "#20FFFFFF"
        radius: 18

        MouseArea { anchors.fill: parent }  // a click on the panel does nothing

        LauncherText {
            objectName: "messageTitle"
            x: 28; y: 24
            width: panel.width - 56; height: 40
            font.pixelSize: 20
            clip: false
            text: dialog.main_window.message_title
        }
        LauncherText {
            objectName: "messageBody"
            x: 28; y: 80
            width: panel.width - 56; height: 178
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            clip: false
            text: dialog.main_window.message_text
        }

        // The hover glow exists only while hovered.
        Loader {
            x: button.x; y: button.y; width: button.width; height: button.height
            active: button_activation.hovered
            sourceComponent: Glow {
                glowRadius: 6
                cornerRadius: 8 + glowRadius
                color: "#80AF98FF"
            }
        }
        Rectangle {
            id: button
            objectName: "messageButton"
            x: panel.width - 168; y: 270
            width: 140; height: 44
            radius: 8
            color: dialog.button_down ? "#6550B3" : button_activation.hovered ? "#8D78DE" : "#7D67CD"
            Behavior on color { ColorAnimation { duration: 150 } }
            Accessible.role: Accessible.Button
            Accessible.name: "Понятно"
            Accessible.onPressAction: button_activation.default_action()

            Loader {
                active: dialog.focus_ring_shown
                sourceComponent: ButtonOutline { host_width: 140; host_height: 44; host_radius: 8 }
            }
            // It starts with the focus but without its ring: the dialog was not reached by keys.
            ActivationArea {
                id: button_activation
                objectName: "messageButtonFocus"
                focus: true
                pointer_focus: true
                onActivated: dialog.dismiss()
            }
            LauncherText {
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                text: "Понятно"
            }
        }
    }
}
