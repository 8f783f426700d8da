import QtQuick
import Veltra
import "../text_shortcuts.js" as TextShortcuts

// The account data card: the skin's face, the nickname with its two-step change ("Изменить"
// opens the editor, "Далее" asks for the confirmation once the text differs), whether the
// account is active, and the Veltra ID (selectable and copyable), registration date and game
// UUID. Outside texts are plain text.
Rectangle {
    id: card

    required property Item page
    readonly property real card_width: page.side_column_width

    width: card_width
    height: 184
    radius: 16
    color: "#2C2C30"
    Hairline {
        border.width: 0.3
        border.color: "#0FFFFFFF"
    }

    component RowLabel: LauncherText {
        x: 16
        width: implicitWidth; height: 20
        font.pixelSize: 12
        color: "#A7A7AD"
    }
    component RowValue: LauncherText {
        x: 144
        width: card.card_width - 160; height: 20
        font.pixelSize: 12
        elide: Text.ElideRight
    }

    Rectangle {
        x: 16; y: 16
        width: 56; height: 56
        radius: 6
        color: "#18181A"
        layer.enabled: true
        layer.effect: RoundedMask { radius: 6 }
        Image {
            objectName: "faceImage"
            anchors.fill: parent
            smooth: false
            source: card.page.main_window.skin_face_image_source
            Accessible.role: Accessible.Graphic
        }
    }

    Loader {
        objectName: "nicknameLabel"
        active: !card.page.editing_nickname
        sourceComponent: LauncherText {
            x: 88; y: 16
            width: card.card_width - 232; height: 26
            font.pixelSize: 18
            elide: Text.ElideRight
            text: card.page.confirmed_nickname
        }
    }
    Loader {
        objectName: "nicknameEditor"
        x: 88; y: 16
        active: card.page.editing_nickname
        sourceComponent: NicknameEditor { page: card.page }
    }

    LauncherText {
        objectName: "accountLine"
        x: 88; y: card.page.editing_nickname ? 58 : 50
        width: implicitWidth; height: 20
        font.pixelSize: 12
        color: "#A7A7AD"
        text: card.page.server_skin_known ? "Аккаунт активен" : "Аккаунт Veltra"
    }

    ProfileButton {
        id: nickname_button
        objectName: "nicknameButton"
        x: card.card_width - 128; y: 16
        width: 112; height: 36
        usable: !card.page.page_busy
                && (!card.page.editing_nickname || card.page.nickname_text !== card.page.confirmed_nickname)
        label: card.page.editing_nickname ? "Далее" : "Изменить"
        fill: pressed_look ? "#6550B3" : hovered ? "#7D67CD" : "#18181A"
        label_color: hovered || pressed_look ? "#F2F2F4" : "#A7A7AD"
        onActivated: card.page.nickname_step()
    }

    Loader {
        objectName: "nicknameCancelLink"
        active: card.page.editing_nickname
        sourceComponent: NicknameCancelLink { page: card.page }
    }

    // The separator, a 0.3 px line at (16, 88). Qt Quick draws no pixel for a rectangle less than
    // a pixel high, so the line is the top edge of a hairline frame, blended onto the card at its
    // own width; the clip keeps the frame's other edges away.
    Item {
        objectName: "accountSeparator"
        x: 16; y: 87
        width: card.card_width - 32; height: 3
        clip: true
        Hairline {
            anchors.fill: undefined
            x: -2; y: 1
            width: parent.width + 4; height: 4
            radius: 0
            antialiasing: true
            border.width: 0.3
            border.color: "#A7A7AD"
        }
    }

    RowLabel { y: 100; text: "Veltra ID" }
    Item {
        objectName: "idField"
        x: 144; y: 100
        width: card.card_width - 160; height: 20

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.IBeamCursor
            onClicked: id_input.forceActiveFocus(Qt.MouseFocusReason)
        }
        Item {
            anchors.fill: parent
            Keys.onPressed: (event) => { event.accepted = TextShortcuts.cyrillic_shortcut(event, id_input, true) }

            TextInput {
                id: id_input
                objectName: "idInput"
                anchors.fill: parent
                readOnly: true
                selectByMouse: true
                activeFocusOnTab: true
                clip: true
                font.family: "Days One"
                font.pixelSize: 12
                color: "#F2F2F4"
                selectedTextColor: "#F2F2F4"
                selectionColor: "#6550B3"
                verticalAlignment: TextInput.AlignVCenter
                text: card.page.main_window.profile_text_c

                Accessible.role: Accessible.EditableText
                Accessible.name: "Постоянный Veltra ID"
                Accessible.readOnly: true
            }
        }
    }

    RowLabel { y: 124; text: "Регистрация" }
    RowValue { objectName: "registrationValue"; y: 124; text: card.page.main_window.profile_text_b }

    RowLabel { y: 148; text: "Игровой UUID" }
    RowValue {
        objectName: "uuidValue"
        y: 148
        text: card.page.main_window.profile_text_a.length > 0 ? card.page.main_window.profile_text_a
                                                              : "Backend ещё не назначил"
    }
}
