import QtQuick
import Veltra

// The memory card: the amount for the game (2..16 GB) as a number and a slider, the
// "По умолчанию" button and the settings status line. It keeps no amount: the slider, its keys
// and the button send requests, and `value` follows the window's ram_gb.
Rectangle {
    id: card

    property int value: 5
    property string notice_text: "Сохранено"
    property bool notice_error: false
    readonly property real thumb_offset: (value - 2) * (width - 80) / 14

    signal changed(int gb)
    signal reset_clicked()

    height: 221
    radius: 16
    color: "#2C2C30"

    component Glide: NumberAnimation {
        duration: 200
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    // The amount under the pointer: t = (x - 8) / (W - 80) in single precision, limited to
    // 0..1; halves round away from zero.
    function amount_at(x) {
        const t = Math.max(Math.min(Math.fround((x - 8) / (width - 80)), 1), 0)
        return Math.round(Math.fround(2 + 14 * t))
    }

    LauncherText {
        x: 32; y: 28
        width: implicitWidth; height: 28
        font.pixelSize: 20
        text: "Оперативная память"
    }
    LauncherText {
        x: 32; y: 61
        width: implicitWidth; height: 20
        color: "#A7A7AD"
        text: "Выделите память для Minecraft"
    }

    Item {
        x: card.width - 108; y: 28
        width: 76; height: 39
        LauncherText {
            objectName: "ramNumber"
            width: 55; height: 39
            font.pixelSize: 28
            horizontalAlignment: Text.AlignRight
            text: String(card.value)
        }
        LauncherText {
            x: 61
            width: 15; height: 14
            font.pixelSize: 10
            color: "#A7A7AD"
            text: "ГБ"
        }
    }

    Item {
        id: slider
        objectName: "ramSlider"
        x: 32; y: 86
        width: card.width - 64; height: 36
        activeFocusOnTab: true

        // Read by the accessibility value interface.
        readonly property int value: card.value
        readonly property int minimumValue: 2
        readonly property int maximumValue: 16
        readonly property int stepSize: 1
        readonly property alias pointer: pointer

        Accessible.role: Accessible.Slider
        Accessible.name: "Оперативная память"
        Accessible.onDecreaseAction: card.changed(Math.max(card.value - 1, 2))
        Accessible.onIncreaseAction: card.changed(Math.min(card.value + 1, 16))

        Keys.onPressed: (event) => {
            switch (event.key) {
            case Qt.Key_Left:
            case Qt.Key_Down:
                card.changed(Math.max(card.value - 1, 2))
                break
            case Qt.Key_Right:
            case Qt.Key_Up:
                card.changed(Math.min(card.value + 1, 16))
                break
            case Qt.Key_Home:
                card.changed(2)
                break
            case Qt.Key_End:
                card.changed(16)
                break
            default:
                event.accepted = false
                return
            }
            event.accepted = true
        }

        Rectangle {
            x: 9.34; y: 16
            width: slider.width - 9.34; height: 4
            radius: 2
            color: "#35353A"
        }
        Rectangle {
            objectName: "ramFill"
            x: 8; y: 16
            width: card.thumb_offset; height: 4
            radius: 2
            color: "#7D67CD"
            Behavior on width { Glide {} }
        }
        Loader {
            anchors.fill: thumb
            active: pointer.containsMouse
            sourceComponent: Glow {
                glowRadius: 6
                cornerRadius: 8 + glowRadius
                color: "#80AF98FF"
            }
        }
        Rectangle {
            id: thumb
            objectName: "ramThumb"
            x: card.thumb_offset; y: 10
            width: 16; height: 16
            radius: 8
            color: pointer.pressed ? "#6550B3" : pointer.containsMouse ? "#8D78DE" : "#7D67CD"
            border.color: "#A7A7AD"
            border.width: slider.activeFocus ? 1 : 0
            Behavior on x { Glide {} }
        }
        MouseArea {
            id: pointer
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true   // a drag on the slider never pans the page
            cursorShape: Qt.PointingHandCursor
            onPressed: (mouse) => {
                slider.forceActiveFocus(Qt.MouseFocusReason)
                card.changed(card.amount_at(mouse.x))
            }
            onPositionChanged: (mouse) => {
                if (pressed)
                    card.changed(card.amount_at(mouse.x))
            }
        }
    }

    LauncherText {
        x: 32; y: 127
        width: implicitWidth; height: 17
        font.pixelSize: 12
        color: "#A7A7AD"
        text: "2 ГБ"
    }
    LauncherText {
        x: card.width - 68; y: 127
        width: implicitWidth; height: 17
        font.pixelSize: 12
        color: "#A7A7AD"
        text: "16 ГБ"
    }

    SectionActionButton {
        objectName: "ramResetButton"
        x: 32; y: 153
        width: 139
        text: "По умолчанию"
        label_lit_on_press: false
        onClicked: card.reset_clicked()
    }

    LauncherText {
        objectName: "settingsNotice"
        x: 200; y: 165
        width: card.width - 231; height: 18
        font.pixelSize: 13
        horizontalAlignment: Text.AlignRight
        color: card.notice_error ? "#E58A8A" : "#A7A7AD"
        text: card.notice_text
    }
}
