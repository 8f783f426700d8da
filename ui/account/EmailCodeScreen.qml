import QtQuick
import Veltra

// The e-mail code screen: the code that confirms a registration (auth_page 3) or an access
// recovery (auth_page 5), its resend link with the countdown, and the way back. A change
// between 3 and 5 keeps the screen.
Item {
    id: screen

    required property Item auth_flow

    readonly property bool busy: auth_flow.busy
    readonly property bool recovery_mode: auth_flow.screen === 5
    readonly property string notice: auth_flow.notice
    readonly property string error: auth_flow.main_window.auth_error
    readonly property int resend_seconds: auth_flow.resend_seconds
    readonly property bool resend_enabled: !busy && resend_seconds <= 0

    function submit() {
        if (!auth_flow.validate_auth_form())
            return
        if (auth_flow.screen === 3)
            auth_flow.email_code_submitted(auth_flow.main_window.email_code_input)
        else
            auth_flow.recovery_code_submitted(auth_flow.main_window.email_code_input)
    }

    width: 356
    implicitHeight: form.height

    Column {
        id: form
        width: 356

        AccountWidgets.FormTitle {
            objectName: "emailCodeTitle"
            height: screen.recovery_mode ? 64 : 32
            text: screen.recovery_mode ? "Подтверждение восстановления" : "Подтвердите почту"
        }
        Loader {
            objectName: "emailCodeNotice"
            active: screen.notice.length > 0
            sourceComponent: AccountWidgets.MessageLine {
                gap: 14; text: screen.notice; color: "#A7A7AD"; whole_pixel_width: true
            }
        }
        Item { width: 356; height: 24 }
        LauncherTextField {
            objectName: "emailCodeField"
            placeholder: "Код из письма"
            enabled: !screen.busy
            error: screen.auth_flow.main_window.auth_field_errors.code
            text: screen.auth_flow.main_window.email_code_input
            onEdited: screen.auth_flow.main_window.email_code_input = text
            onAccepted: screen.submit()
        }
        Loader {
            objectName: "emailCodeError"
            active: screen.error.length > 0
            sourceComponent: AccountWidgets.MessageLine { text: screen.error; color: "#E58A8A"; whole_pixel_width: true }
        }
        Item { width: 356; height: 16 }
        FormButton {
            objectName: "emailCodeButton"
            active: !screen.busy
            text: screen.busy ? "Подождите…" : "Подтвердить"
            onActivated: screen.submit()
        }
        Item { width: 356; height: 16 }
        Item {
            width: 356
            height: 18
            TextLink {
                objectName: "emailCodeResendLink"
                x: Math.max(356 - width, 0) / 2
                active: screen.resend_enabled
                text_color: "#A7A7AD"
                text: screen.resend_seconds <= 0 ? "Отправить код повторно"
                    : "Повторная отправка через " + screen.resend_seconds + " с"
                onActivated: screen.auth_flow.resend_code_clicked()
            }
        }
        Item { width: 356; height: 12 }
        Item {
            width: 356
            height: 18
            TextLink {
                objectName: "emailCodeBackLink"
                x: Math.max(356 - width, 0) / 2
                active: !screen.busy
                text: "Вернуться назад"
                onActivated: screen.auth_flow.auth_page_requested(screen.auth_flow.screen === 3 ? 2 : 4)
            }
        }
    }
}
