import QtQuick
import Veltra

// The access-recovery screen (auth_page 4): the account's e-mail, to which a recovery code is
// sent, and the way back to sign-in. Its message line shows the error, else the notice (the
// profile's password change opens it with the account's e-mail and a notice).
Item {
    id: screen

    required property Item auth_flow

    readonly property bool busy: auth_flow.busy
    readonly property string notice: auth_flow.notice
    readonly property string error: auth_flow.main_window.auth_error

    function submit() {
        if (auth_flow.validate_auth_form())
            auth_flow.recovery_requested(auth_flow.main_window.recovery_email_input)
    }

    width: 356
    implicitHeight: form.height

    Column {
        id: form
        width: 356

        AccountWidgets.FormTitle { height: 64; text: "Восстановление доступа" }
        Item { width: 356; height: 32 }
        LauncherTextField {
            objectName: "recoveryEmailField"
            placeholder: "Email"
            enabled: !screen.busy
            error: screen.auth_flow.main_window.auth_field_errors.email
            text: screen.auth_flow.main_window.recovery_email_input
            onEdited: screen.auth_flow.main_window.recovery_email_input = text
            onAccepted: screen.submit()
        }
        Loader {
            objectName: "recoveryMessage"
            active: screen.error.length > 0 || screen.notice.length > 0
            sourceComponent: AccountWidgets.MessageLine {
                whole_pixel_width: true
                text: screen.error.length > 0 ? screen.error : screen.notice
                color: screen.error.length > 0 ? "#E58A8A" : "#A7A7AD"
            }
        }
        Item { width: 356; height: 16 }
        FormButton {
            objectName: "recoveryButton"
            active: !screen.busy
            text: screen.busy ? "Подождите…" : "Восстановить пароль"
            onActivated: screen.submit()
        }
        Item { width: 356; height: 16 }
        Item {
            width: 356
            height: 18
            TextLink {
                objectName: "recoveryBackLink"
                x: Math.max(356 - width, 0) / 2
                // This form's link alone is as wide as its text rounded up to a whole pixel.
                whole_pixel_width: true
                active: !screen.busy
                text: "Вернуться ко входу"
                onActivated: screen.auth_flow.auth_page_requested(1)
            }
        }
    }
}
