import QtQuick
import Qt5Compat.GraphicalEffects

// The launcher's one modal message: a title, the text and "Понятно" over a dimmed window.
// Created by the window while message_visible and signed in; every dismissal (the button,
// Escape, a click beside the panel) sets message_visible to false and resets the focus.
FocusScope {
    id: dialog

    required property QtObject main_window

    readonly property real panel_width: Math.min(width - 80, 720)
    property bool focus_ring_suppressed: true
    property bool key_held: false
    readonly property bool button_down: button_pointer.pressed || key_held
    readonly property bool focus_ring_shown: button_focus.activeFocus && !focus_ring_suppressed

    function dismiss() {
        main_window.message_visible = false
        main_window.reset_focus()
    }
    function is_activation_key(key) { return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space }

    activeFocusOnTab: true
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            dismiss()
        } else {
            event.accepted = false
        }
    }
    Component.onCompleted: button_focus.forceActiveFocus(Qt.OtherFocusReason)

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

        RectangularGlow {
            x: button.x; y: button.y; width: button.width; height: button.height
            glowRadius: 6
            spread: 0
            cornerRadius: 8 + glowRadius
            color: button_pointer.containsMouse ? "#80AF98FF" : "#00000000"
        }
        Rectangle {
            id: button
            objectName: "messageButton"
            x: panel.width - 168; y: 270
            width: 140; height: 44
            radius: 8
            color: dialog.button_down ? "#6550B3" : button_pointer.containsMouse ? "#8D78DE" : "#7D67CD"
            Behavior on color { ColorAnimation { duration: 150 } }
            Accessible.role: Accessible.Button
            Accessible.name: "Понятно"
            Accessible.onPressAction: dialog.dismiss()

            Loader {
                active: dialog.focus_ring_shown
                sourceComponent: ButtonOutline { host_width: 140; host_height: 44; host_radius: 8 }
            }
            Item {
                id: button_focus
                objectName: "messageButtonFocus"
                anchors.fill: parent
                activeFocusOnTab: true
                focus: true
                onActiveFocusChanged: if (!activeFocus) { dialog.key_held = false; dialog.focus_ring_suppressed = false }
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Escape) { event.accepted = false; return }
                    dialog.focus_ring_suppressed = false
                    event.accepted = dialog.is_activation_key(event.key)
                    if (event.accepted) dialog.key_held = true
                }
                Keys.onReleased: (event) => {
                    if (!dialog.is_activation_key(event.key)) {
                        event.accepted = false
                    } else if (event.isAutoRepeat) {
                        event.accepted = dialog.key_held
                    } else if (dialog.key_held) {
                        dialog.key_held = false
                        event.accepted = true
                        dialog.dismiss()
                    } else {
                        event.accepted = false
                    }
                }
            }
            MouseArea {
                id: button_pointer
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onPressed: (mouse) => { if (mouse.button === Qt.LeftButton) dialog.focus_ring_suppressed = button_focus.activeFocus }
                onClicked: dialog.dismiss()
            }
            LauncherText {
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                text: "Понятно"
            }
        }
    }
}
