import QtQuick
import Veltra

// The authorisation-check screen (auth_page 0 and 7): the saved-session check at start, its
// error with a retry and a way to the sign-in screen; in state 7 the request to sign in again
// with the e-mail address. A change between 0 and 7 keeps the screen.
Item {
    id: screen

    required property Item auth_flow

    readonly property bool checking: auth_flow.screen === 0
    readonly property string error: auth_flow.main_window.auth_error

    width: 356
    implicitHeight: rows.height

    Column {
        id: rows
        width: 356
        spacing: 16

        AccountWidgets.FormTitle {
            objectName: "authCheckTitle"
            height: 64
            text: screen.checking ? "Проверка авторизации" : "Вход в аккаунт"
        }
        LauncherSmallText {
            objectName: "authCheckStatus"
            width: 356
            horizontalAlignment: Text.AlignHCenter
            color: screen.checking && screen.error.length > 0 ? "#E58A8A" : "#A7A7AD"
            text: !screen.checking ? "Вернитесь ко входу с электронной почтой."
                : screen.auth_flow.busy ? "Подождите…" : screen.error
        }
        Loader {
            objectName: "authCheckRetryButton"
            active: screen.checking && !screen.auth_flow.busy
            sourceComponent: FormButton {
                text: "Повторить проверку"
                onActivated: screen.auth_flow.auth_check_retry_clicked()
            }
        }
        Loader {
            objectName: "authCheckToLoginLink"
            active: !screen.checking || !screen.auth_flow.busy
            sourceComponent: Item {
                width: 356
                height: 18
                TextLink {
                    objectName: "authCheckLink"
                    x: Math.max(356 - width, 0) / 2
                    text: "Перейти ко входу"
                    text_color: "#A7A7AD"
                    onActivated: screen.auth_flow.auth_page_requested(1)
                }
            }
        }
    }
}
