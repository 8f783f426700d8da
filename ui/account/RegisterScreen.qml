import QtQuick
import Veltra

// The registration screen (auth_page 2): nickname, e-mail, password and its repeat, the terms
// check box, the "Зарегистрироваться" button (only while the box is ticked) and the link back
// to sign-in. The box starts unticked every time the screen is shown.
Item {
    id: screen

    required property Item auth_flow

    readonly property bool busy: auth_flow.busy
    readonly property var field_errors: auth_flow.main_window.auth_field_errors
    readonly property string error: auth_flow.main_window.auth_error
    readonly property bool can_submit: terms.checked && !busy

    function submit() {
        if (!can_submit || !auth_flow.validate_auth_form())
            return
        auth_flow.register_submitted(auth_flow.nickname_input, auth_flow.main_window.recovery_email_input,
                                auth_flow.main_window.password_input)
    }

    width: 356
    implicitHeight: form.height

    Column {
        id: form
        width: 356

        AccountWidgets.FormTitle { text: "Регистрация" }
        Item { width: 356; height: 32 }
        LauncherTextField {
            objectName: "registerNicknameField"
            placeholder: "Ваш никнейм"
            enabled: !screen.busy
            error: screen.field_errors.nickname
            text: screen.auth_flow.nickname_input
            onEdited: screen.auth_flow.nickname_input = text
            onAccepted: screen.submit()
        }
        Item { width: 356; height: 12 }
        LauncherTextField {
            objectName: "registerEmailField"
            placeholder: "Логин (email)"
            enabled: !screen.busy
            error: screen.field_errors.email
            text: screen.auth_flow.main_window.recovery_email_input
            onEdited: screen.auth_flow.main_window.recovery_email_input = text
            onAccepted: screen.submit()
        }
        Item { width: 356; height: 12 }
        LauncherTextField {
            objectName: "registerPasswordField"
            placeholder: "Пароль"
            password: true
            enabled: !screen.busy
            error: screen.field_errors.password
            text: screen.auth_flow.main_window.password_input
            onEdited: screen.auth_flow.main_window.password_input = text
            onAccepted: screen.submit()
        }
        Item { width: 356; height: 12 }
        LauncherTextField {
            objectName: "registerRepeatField"
            placeholder: "Повторите пароль"
            password: true
            enabled: !screen.busy
            error: screen.field_errors.confirm
            text: screen.auth_flow.main_window.password_repeat_input
            onEdited: screen.auth_flow.main_window.password_repeat_input = text
            onAccepted: screen.submit()
        }
        Loader {
            objectName: "registerMessage"
            active: screen.error.length > 0
            sourceComponent: AccountWidgets.MessageLine { text: screen.error; color: "#E58A8A" }
        }
        Item { width: 356; height: 12 }
        TermsCheckbox {
            id: terms
            objectName: "registerTerms"
            box_enabled: !screen.busy
            onLink_clicked: screen.auth_flow.open_document("terms")
        }
        Item { width: 356; height: 12 }
        FormButton {
            objectName: "registerButton"
            active: screen.can_submit
            text: screen.busy ? "Подождите…" : "Зарегистрироваться"
            onActivated: screen.submit()
        }
        Item { width: 356; height: 12 }
        Row {
            x: Math.max(356 - width, 0) / 2
            height: 18
            spacing: 8
            LauncherText {
                objectName: "registerLoginPrompt"
                width: implicitWidth
                height: 18
                font.pixelSize: 12
                color: "#A7A7AD"
                text: "Есть аккаунт?"
            }
            TextLink {
                objectName: "registerLoginLink"
                text: "Войти"
                active: !screen.busy
                onActivated: screen.auth_flow.auth_page_requested(1)
            }
        }
    }
}
