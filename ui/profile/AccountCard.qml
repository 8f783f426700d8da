import QtQuick
import Veltra

// The account management card: the e-mail, the password-change link and the sign-out button.
// Neither acts at once: each opens the confirmation dialog of its kind.
Rectangle {
    id: card

    required property Item page
    readonly property real card_width: page.side_column_width

    width: card_width
    height: 96
    radius: 16
    color: "#2C2C30"
    Hairline {
        border.width: 0.3
        border.color: "#0FFFFFFF"
    }

    LauncherText {
        x: 16; y: 10
        width: implicitWidth; height: 24
        font.pixelSize: 16
        text: "Управление аккаунтом"
    }
    LauncherText {
        x: 16; y: 42
        width: implicitWidth; height: 20
        font.pixelSize: 12
        color: "#A7A7AD"
        text: "E-mail"
    }
    LauncherText {
        objectName: "emailValue"
        x: 144; y: 42
        width: card.card_width - 160; height: 20
        font.pixelSize: 12
        elide: Text.ElideRight
        text: card.page.account_email === "" ? "Почта не добавлена" : card.page.account_email
    }
    LauncherText {
        x: 16; y: 66
        width: implicitWidth; height: 20
        font.pixelSize: 12
        color: "#A7A7AD"
        text: "Пароль"
    }

    Item {
        id: password_link
        objectName: "passwordButton"
        readonly property bool usable: card.page.password_change_possible && !card.page.page_busy
        readonly property alias activation: password_area
        readonly property color text_color: usable ? "#F2F2F4" : "#A7A7AD"
        x: 144; y: 66
        width: Math.ceil(password_label.implicitWidth); height: 20
        enabled: usable

        Accessible.role: Accessible.Button
        Accessible.name: "Изменить"
        Accessible.onPressAction: password_area.default_action()

        ActivationArea {
            id: password_area
            active: password_link.usable
            onActivated: card.page.set_dialog(3)
        }
        LauncherText {
            id: password_label
            width: password_link.width; height: 20
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            color: password_link.text_color
            text: "Изменить"
        }
        Loader {
            objectName: "passwordLinkUnderline"
            active: password_area.hovered || password_area.focus_ring
            sourceComponent: LinkUnderline { y: 17; text_width: password_link.width; normal_color: password_link.text_color }
        }
    }

    ProfileButton {
        objectName: "signOutButton"
        x: card.card_width - 112; y: 30
        width: 96; height: 36
        usable: !card.page.page_busy
        label: "Выйти"
        fill: pressed_look ? "#6550B3" : hovered ? "#7D67CD" : "#18181A"
        label_color: card.page.page_busy ? "#A7A7AD" : hovered || pressed_look ? "#F2F2F4" : "#E58A8A"
        onActivated: card.page.set_dialog(2)
    }
}
