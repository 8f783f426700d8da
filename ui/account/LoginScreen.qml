import QtQuick
import Veltra

// The sign-in screen (auth_page 1): e-mail and password, the "Войти" button, the links to
// access recovery and to registration, and the form's message line (the error, else the
// notice). The texts live in the window; a submit is checked by the form rules first.
Item {
    id: screen

    required property Item auth_flow

    readonly property bool busy: auth_flow.busy
    readonly property var field_errors: auth_flow.main_window.auth_field_errors
    readonly property string error: auth_flow.main_window.auth_error
    readonly property string notice: auth_flow.notice

    function submit() {
        if (auth_flow.validate_auth_form())
            auth_flow.login_submitted(auth_flow.main_window.recovery_email_input, auth_flow.main_window.password_input)
    }

    width: 356
    implicitHeight: form.height

    Column {
        id: form
        width: 356

        AccountWidgets.FormTitle { text: "Вход" }
        Item { width: 356; height: 32 }
        LauncherTextField {
            objectName: "loginEmailField"
            placeholder: "Логин (email)"
            enabled: !screen.busy
            error: screen.field_errors.email
            text: screen.auth_flow.main_window.recovery_email_input
            onEdited: screen.auth_flow.main_window.recovery_email_input = text
            onAccepted: screen.submit()
        }
        Item { width: 356; height: 12 }
        LauncherTextField {
            objectName: "loginPasswordField"
            placeholder: "Пароль"
            password: true
            enabled: !screen.busy
            error: screen.field_errors.password
            text: screen.auth_flow.main_window.password_input
            onEdited: screen.auth_flow.main_window.password_input = text
            onAccepted: screen.submit()
        }
        Loader {
            objectName: "loginMessage"
            active: screen.error.length > 0 || screen.notice.length > 0
            sourceComponent: AccountWidgets.MessageLine {
                text: screen.error.length > 0 ? screen.error : screen.notice
                color: screen.error.length > 0 ? "#E58A8A" : "#A7A7AD"
            }
        }
        Item { width: 356; height: 16 }
        FormButton {
            objectName: "loginButton"
            active: !screen.busy
            text: screen.busy ? "Подождите…" : "Войти"
            onActivated: screen.submit()
        }
        Item { width: 356; height: 16 }
        Item {
            width: 356
            height: 18
            TextLink {
                objectName: "loginForgotLink"
                text: "Забыли пароль?"
                active: !screen.busy
                onActivated: screen.auth_flow.auth_page_requested(4)
            }
        }
        Item { width: 356; height: 12 }
        Row {
            x: Math.max(356 - width, 0) / 2
            height: 18
            spacing: 8
            LauncherText {
                objectName: "loginRegisterPrompt"
                width: implicitWidth
                height: 18
                font.pixelSize: 12
                color: "#A7A7AD"
                text: "Нет аккаунта?"
            }
            TextLink {
                objectName: "loginRegisterLink"
                text: "Зарегистрироваться"
                active: !screen.busy
                onActivated: screen.auth_flow.auth_page_requested(2)
            }
        }
    }
}
