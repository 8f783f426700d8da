import QtQuick
import Veltra

// The confirmation dialog of the profile page over a dimmed page: changing the nickname (1),
// signing out (2), changing the password (3) or quitting with unsaved changes (4). "Отмена" or
// Escape closes it; the primary button or Return runs the page's confirmation, and the dialog
// stays until the logic closes it (a failure shows in its error line). While the page is busy
// nothing in it reacts. It keeps the keyboard focus on itself: every key stops here, Tab too.
Item {
    id: dialog

    required property Item page
    readonly property bool busy: page.page_busy
    readonly property int kind: page.dialog_kind
    readonly property real card_width: Math.min(page.page_width - 64, 520)
    readonly property string title_text: kind === 1 ? "Изменить никнейм?" : kind === 2 ? "Выйти из аккаунта?"
                                       : kind === 4 ? "Закрыть лаунчер?" : "Изменить пароль?"
    readonly property string primary_label: busy ? "Подождите…"
                                          : kind === 1 ? "Изменить" : kind === 2 ? "Выйти"
                                          : kind === 4 ? "Закрыть" : "Продолжить"
    readonly property string explanation: {
        switch (kind) {
        case 1: return "Новый никнейм: " + page.nickname_text + ". Постоянный Veltra ID останется прежним."
        case 2: return "Сессия будет завершена. "
                       + (page.skin_unsaved || page.editing_nickname ? "Несохранённые изменения профиля будут отменены."
                                                                     : "Для следующего входа потребуется ваш аккаунт.")
        case 3: return "Продолжим через код из письма. После смены пароля все сессии будут завершены."
        case 4: return "Несохранённые изменения профиля будут отменены. Вернитесь к профилю, чтобы сохранить их."
        default: return ""
        }
    }

    function cancel() { page.set_dialog(0) }

    Component.onCompleted: key_scope.forceActiveFocus(Qt.OtherFocusReason)

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "#99000000"
    }
    MouseArea { anchors.fill: parent }  // a click beside the card does nothing

    Rectangle {
        id: card
        objectName: "dialogCard"
        x: (dialog.page.page_width - dialog.card_width) / 2
        y: (dialog.page.page_height - 250) / 2
        width: dialog.card_width
        height: 250
        radius: 16
        color: "#2C2C30"
        border.width: 1
        border.color: "#14FFFFFF"

        LauncherText {
            objectName: "dialogTitle"
            x: 24; y: 20
            width: implicitWidth; height: 32
            font.pixelSize: 22
            text: dialog.title_text
        }
        LauncherText {
            objectName: "dialogText"
            x: 24; y: 68
            width: card.width - 48; height: 64
            font.pixelSize: 12
            color: "#A7A7AD"
            verticalAlignment: Text.AlignTop
            wrapMode: Text.WordWrap
            text: dialog.explanation
        }
        LauncherText {
            objectName: "dialogError"
            x: 24; y: 132
            width: card.width - 48; height: 40
            font.pixelSize: 10
            color: "#E58A8A"
            wrapMode: Text.WordWrap
            text: dialog.page.profile_status_error ? dialog.page.profile_status_text : ""
        }

        ProfileButton {
            objectName: "dialogCancel"
            x: 24; y: 190
            width: 158; height: 38
            radius: 8
            font_size: 14
            usable: !dialog.busy
            label: "Отмена"
            fill: pressed_look ? "#6550B3" : hovered ? "#7D67CD" : "#007D67CD"
            label_color: dialog.busy ? "#A7A7AD" : "#F2F2F4"
            onActivated: dialog.cancel()
        }
        ProfileButton {
            objectName: "dialogPrimary"
            x: card.width - 190; y: 190
            width: 166; height: 38
            radius: 12
            ease_out: true
            usable: !dialog.busy
            label: dialog.primary_label
            fill: dialog.busy ? "#35353A" : pressed_look ? "#6550B3" : "#7D67CD"
            label_color: dialog.busy ? "#A7A7AD" : "#F2F2F4"
            onActivated: dialog.page.confirm_profile_dialog()
        }
    }

    // Holds the keyboard focus: Escape cancels, Return confirms, every key stops here. While it
    // has the focus presses go through to the buttons; otherwise a press only takes it back.
    Item {
        id: key_scope
        objectName: "dialogKeyScope"
        anchors.fill: parent
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            event.accepted = true
            if (event.text === "\u001b") {
                if (!dialog.busy)
                    dialog.cancel()
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                dialog.page.confirm_profile_dialog()
            }
        }
        MouseArea {
            anchors.fill: parent
            onPressed: (mouse) => {
                mouse.accepted = !key_scope.activeFocus
                if (mouse.accepted)
                    key_scope.forceActiveFocus(Qt.MouseFocusReason)
            }
        }
    }
}
