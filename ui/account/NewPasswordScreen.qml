import QtQuick
import Veltra

// The new-password screen (auth_page 6), after a recovery code was accepted: the new password
// and its repeat, a hint line that an error replaces, and the way back to sign-in.
Item {
    id: screen

    required property Item auth_flow

    readonly property bool busy: auth_flow.busy
    readonly property string error: auth_flow.main_window.auth_error
    readonly property var field_errors: auth_flow.main_window.auth_field_errors

    function submit() {
        if (auth_flow.validate_auth_form())
            auth_flow.new_password_submitted(auth_flow.main_window.password_input, auth_flow.main_window.password_repeat_input)
    }

    width: 356
    implicitHeight: form.height

    Column {
        id: form
        width: 356

        AccountWidgets.FormTitle { text: "Новый пароль" }
        Item { width: 356; height: 32 }
        LauncherTextField {
            objectName: "newPasswordField"
            placeholder: "Новый пароль"
            password: true
            enabled: !screen.busy
            error: screen.field_errors.password
            text: screen.auth_flow.main_window.password_input
            onEdited: screen.auth_flow.main_window.password_input = text
            onAccepted: screen.submit()
        }
        Item { width: 356; height: 12 }
        LauncherTextField {
            objectName: "newPasswordRepeatField"
            placeholder: "Повтор нового пароля"
            password: true
            enabled: !screen.busy
            error: screen.field_errors.confirm
            text: screen.auth_flow.main_window.password_repeat_input
            onEdited: screen.auth_flow.main_window.password_repeat_input = text
            onAccepted: screen.submit()
        }
        Item { width: 356; height: 12 }
        LauncherSmallText {
            objectName: "newPasswordMessage"
            width: 356
            color: screen.error.length > 0 ? "#E58A8A" : "#A7A7AD"
            text: screen.error.length > 0 ? screen.error : "От 8 до 128 символов"
        }
        Item { width: 356; height: 16 }
        FormButton {
            objectName: "newPasswordButton"
            active: !screen.busy
            text: screen.busy ? "Подождите…" : "Сохранить пароль"
            onActivated: screen.submit()
        }
        Item { width: 356; height: 16 }
        Item {
            width: 356
            height: 18
            TextLink {
                objectName: "newPasswordBackLink"
                x: Math.max(356 - width, 0) / 2
                active: !screen.busy
                text: "Вернуться ко входу"
                onActivated: screen.auth_flow.auth_page_requested(1)
            }
        }
    }
}
