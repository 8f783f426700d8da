import QtQuick

// The short notice bar near the top of the window (notice_text) with its "OK" button, which
// clears the notice (and the add-ons page's outcome text when that is what it shows).
// Created by the window while notice_text is not empty.
Item {
    id: banner

    required property QtObject main_window

    readonly property bool button_down: ok_activation.pressed
    readonly property bool focus_ring_shown: ok_activation.focus_ring
    // An add-ons outcome shown here is read once it is dismissed.
    function dismiss() {
        if (main_window.addons_status_text === main_window.notice_text) main_window.addons_status_text = ""
        main_window.notice_text = ""
    }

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

        // The hover glow exists only while hovered.
        Loader {
            x: ok_button.x; y: ok_button.y; width: ok_button.width; height: ok_button.height
            active: ok_activation.hovered
            sourceComponent: Glow {
                glowRadius: 6
                cornerRadius: 8 + glowRadius
                color: "#80AF98FF"
            }
        }
        Rectangle {
            id: ok_button
            objectName: "noticeButton"
            x: 370; y: 0
            width: 54; height: 56
            radius: 8
            color: banner.button_down ? "#303036" : ok_activation.hovered ? "#35353A" : "#00000000"
            Behavior on color { ColorAnimation { duration: 150 } }
            Accessible.role: Accessible.Button
            Accessible.name: "OK"
            Accessible.onPressAction: ok_activation.default_action()

            Loader {
                active: banner.focus_ring_shown
                sourceComponent: ButtonOutline { host_width: 54; host_height: 56; host_radius: 8 }
            }
            // A click dismisses without taking the keyboard focus.
            ActivationArea {
                id: ok_activation
                onActivated: banner.dismiss()
            }
            LauncherText {
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                text: "OK"
            }
        }
    }
}
