import QtQuick
import Qt5Compat.GraphicalEffects

// The short notice bar near the top of the window (notice_text) with its "OK" button, which
// clears the notice. Created by the window while notice_text is not empty.
Item {
    id: banner

    required property QtObject main_window

    property bool focus_ring_suppressed: false
    property bool key_held: false
    readonly property bool button_down: ok_pointer.pressed || key_held
    readonly property bool focus_ring_shown: ok_focus.activeFocus && !focus_ring_suppressed

    function is_activation_key(key) { return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space }
    function dismiss() { main_window.notice_text = "" }

    Rectangle {
        id: panel
        objectName: "noticePanel"
        x: (banner.width - 430) / 2
        y: 45
        width: 430
        height: 56
        radius: 10
        color: "#2C2C30"

        LauncherText {
            objectName: "noticeText"
            x: 12
            width: 350
            height: Math.max(implicitHeight, 0)
            y: (56 - height) / 2
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            clip: false
            text: banner.main_window.notice_text
        }

        RectangularGlow {
            x: ok_button.x; y: ok_button.y; width: ok_button.width; height: ok_button.height
            glowRadius: 6
            spread: 0
            cornerRadius: 8 + glowRadius
            color: ok_pointer.containsMouse ? "#80AF98FF" : "#00000000"
        }
        Rectangle {
            id: ok_button
            objectName: "noticeButton"
            x: 370; y: 0
            width: 54; height: 56
            radius: 8
            color: banner.button_down ? "#303036" : ok_pointer.containsMouse ? "#35353A" : "#00000000"
            Behavior on color { ColorAnimation { duration: 150 } }
            Accessible.role: Accessible.Button
            Accessible.name: "OK"
            Accessible.onPressAction: banner.dismiss()

            Loader {
                active: banner.focus_ring_shown
                sourceComponent: ButtonOutline { host_width: 54; host_height: 56; host_radius: 8 }
            }
            Item {
                id: ok_focus
                anchors.fill: parent
                activeFocusOnTab: true
                onActiveFocusChanged: if (!activeFocus) { banner.key_held = false; banner.focus_ring_suppressed = false }
                Keys.onPressed: (event) => {
                    banner.focus_ring_suppressed = false
                    event.accepted = banner.is_activation_key(event.key)
                    if (event.accepted) banner.key_held = true
                }
                Keys.onReleased: (event) => {
                    if (!banner.is_activation_key(event.key)) {
                        event.accepted = false
                    } else if (event.isAutoRepeat) {
                        event.accepted = banner.key_held
                    } else if (banner.key_held) {
                        banner.key_held = false
                        event.accepted = true
                        banner.dismiss()
                    } else {
                        event.accepted = false
                    }
                }
            }
            MouseArea {
                id: ok_pointer
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onPressed: (mouse) => {
                    if (mouse.button === Qt.LeftButton) banner.focus_ring_suppressed = ok_focus.activeFocus
                    ok_focus.forceActiveFocus(Qt.MouseFocusReason)
                }
                onClicked: banner.dismiss()
            }
            LauncherText {
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                text: "OK"
            }
        }
    }
}
