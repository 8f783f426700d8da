import QtQuick

// The home page's play card: the background picture, the game title, the client status, the
// progress of a running operation and the primary button. Presentation only: every input is
// bound by the root, and the button's one output is `clicked`.
Item {
    id: card

    property int state_value: 1          // ClientState (primary_state)
    property bool actions_enabled: false
    property url picture: ""
    property string status: ""
    property string detail: ""
    property real progress: 0

    signal clicked()

    readonly property bool running: state_value === 2
    readonly property bool detail_shown: running && detail.length > 0
    readonly property bool hovered: activation.hovered
    readonly property bool pressed: activation.pressed
    readonly property bool focus_ring_shown: activation.focus_ring

    readonly property real button_width: running ? 198 : 197
    readonly property real title_y: height - (running ? 136 : 110)
    readonly property string caption: {
        switch (state_value) {
        case 1: return "Установить"
        case 2: return "Отменить"
        case 4: return "Повторить"
        case 5: return "Продолжить"
        case 6: return "Обновить"
        case 7: return "Игра запущена"
        default: return "Играть"
        }
    }
    /// The button's accessibility default action.
    function activate() { activation.default_action() }

    readonly property color button_fill: !actions_enabled ? "#35353A"
        : pressed ? "#6550B3"
        : (!running || hovered) ? "#7D67CD" : "#35353A"


    // Picture and shade, clipped to the card's rounded corners.
    Item {
        id: picture_layer
        anchors.fill: parent
        layer.enabled: true
        layer.effect: RoundedMask { radius: 14 }

        Image {
            objectName: "playPicture"
            anchors.fill: parent
            source: card.picture
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            Accessible.role: Accessible.Graphic
        }

        Rectangle {
            readonly property real shade_top: card.height * (card.state_value === 1 ? 109 : 108) / 628
            y: shade_top
            width: parent.width
            height: card.height - shade_top
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#00000000" }
                GradientStop { position: 0.48; color: "#5C0A0A0B" }
                GradientStop { position: 1.0; color: "#F0060608" }
            }
        }

        LauncherText {
            objectName: "playTitle"
            x: 32
            y: card.title_y
            width: card.width - 277
            height: 48
            font.pixelSize: 40
            elide: Text.ElideRight
            text: card.state_value === 1 ? "Veltra Launcher" : "Minecraft 1.21.1"
        }

        LauncherText {
            objectName: "playStatus"
            x: 32
            y: card.title_y + (card.detail_shown ? 76 : 56)
            width: card.width - 282
            height: 22
            color: "#A7A7AD"
            elide: Text.ElideRight
            text: card.status
        }

        Loader {
            objectName: "playDetail"
            active: card.detail_shown
            x: 32
            y: card.title_y + 56
            sourceComponent: LauncherText {
                width: card.width - 282
                height: 16
                font.pixelSize: 11
                color: "#A7A7AD"
                elide: Text.ElideRight
                text: card.detail
            }
        }

        Loader {
            objectName: "playProgress"
            active: card.running
            x: 32
            y: card.height - 36
            sourceComponent: Rectangle {
                width: card.width - 282
                height: 4
                radius: 2
                color: "#35353A"
                Rectangle {
                    objectName: "playProgressFill"
                    width: parent.width * Math.min(Math.max(card.progress, 0), 1)
                    height: 4
                    radius: 2
                    color: "#7D67CD"
                }
            }
        }
    }

    // The hover glow exists only while shown.
    Loader {
        objectName: "playButtonGlow"
        anchors.fill: button
        active: card.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: button.radius + glowRadius
            color: "#80AF98FF"
        }
    }

    Rectangle {
        id: button
        objectName: "playButton"
        x: card.width - card.button_width - 32
        y: card.height - 86
        width: card.button_width
        height: 54
        radius: card.running ? 10 : 12
        color: card.button_fill
        enabled: card.actions_enabled
        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }

        Accessible.role: Accessible.Button
        Accessible.name: card.caption
        Accessible.onPressAction: card.activate()

        Loader {
            objectName: "playFocusRing"
            active: card.focus_ring_shown
            // The ring keeps to the button as it widens and rounds less while running.
            sourceComponent: ButtonOutline {
                host_width: button.width
                host_height: button.height
                host_radius: button.radius
                follows_host: true
                follows_radius: true
            }
        }

        ActivationArea {
            id: activation
            objectName: "playFocusArea"
            active: card.actions_enabled
            onActivated: card.clicked()
        }

        LauncherText {
            objectName: "playCaption"
            width: button.width
            height: 54
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            color: card.actions_enabled ? "#F2F2F4" : "#A7A7AD"
            text: card.caption
        }
    }
}
