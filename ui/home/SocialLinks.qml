import QtQuick
import Veltra

// The floating bar of four round social link icons on the main page. Each names itself in a
// bubble while hovered or focused by keyboard, and reports its key through `link_activated`;
// the bar knows no address.
Rectangle {
    id: bar

    signal link_activated(string key)

    width: 121.6
    height: 32
    radius: 10.1333
    color: "#B335353A"

    component SocialIconButton: Item {
        id: button
        property url icon
        property string key
        property string label
        readonly property alias activation: area
        readonly property bool hovered: area.hovered
        readonly property bool focus_visible: area.focus_ring
        readonly property bool held: area.pressed

        y: 5.0667
        width: 21.8667
        height: 21.8667

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: area.default_action()

        ActivationArea {
            id: area
            onActivated: bar.link_activated(button.key)
        }
        Item {
            anchors.fill: parent
            opacity: button.held ? 0.65 : 1.0
            Image {
                anchors.fill: parent
                source: button.icon
                sourceSize: Qt.size(44, 44)
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
            }
        }
        Loader {
            anchors.fill: parent
            active: button.hovered && !button.held
            sourceComponent: Glow {
                glowRadius: 5
                cornerRadius: 10.9333 + glowRadius
                color: "#80AF98FF"
            }
        }
        Rectangle {
            objectName: "overlay"
            anchors.fill: parent
            radius: 10.9333
            color: button.held ? "#18000000" : button.hovered ? "#32FFFFFF" : "#00000000"
            Behavior on color { ColorAnimation { duration: 100 } }
            border.color: "#B9A9FF"
            border.width: button.focus_visible ? 1.5 : 0
            // A width below whole pixels is drawn as it is, not rounded away.
            border.pixelAligned: false
        }
    }

    SocialIconButton {
        id: donatex
        objectName: "socialDonatex"
        x: 8.8667
        icon: "qrc:/veltra/images/donatex.png"
        key: "donatex"
        label: "DonateX"
    }
    SocialIconButton {
        id: discord
        objectName: "socialDiscord"
        x: 36.2
        icon: "qrc:/veltra/icons/discord.svg"
        key: "discord"
        label: "Discord"
    }
    SocialIconButton {
        id: twitch
        objectName: "socialTwitch"
        x: 63.5333
        icon: "qrc:/veltra/icons/twitch.svg"
        key: "twitch"
        label: "Twitch"
    }
    SocialIconButton {
        id: telegram
        objectName: "socialTelegram"
        x: 90.8667
        icon: "qrc:/veltra/icons/telegram.svg"
        key: "telegram"
        label: "Telegram"
    }

    Repeater {
        model: [donatex, discord, twitch, telegram]
        delegate: Loader {
            required property Item modelData
            objectName: "socialLabel" + modelData.label
            x: modelData.x
            y: 36
            active: modelData.hovered || modelData.focus_visible
            sourceComponent: SidebarButton { label: modelData.label }
        }
    }
}
