import QtQuick
import QtTest
import Veltra
import VeltraTest
import "road_wait.js" as Road

// A new player's road through the account screens of the real window, against the real
// account service and the world's account API: register with the code from the world, find
// the session again after a restart, recover the password and sign in with the new one, and
// get past a failed session check. The steps run in name order and build on each other.
TestCase {
    id: test
    name: "AccountRoad"
    when: windowShown

    AccountRoad { id: road }
    Component { id: logic_component; TestMainWindow {} }
    Component { id: window_component; LauncherWindow {} }

    readonly property string email: "road@veltra.example"
    property var logic: null
    property var win: null

    function part(name) { return findChild(win.contentItem, name) }

    // Starts the launcher again: a new window and a new account service, as after a restart.
    function restart() {
        road.stop()
        if (win)
            win.destroy()
        if (logic)
            logic.destroy()
        logic = logic_component.createObject(test)
        win = window_component.createObject(test, { main_window: logic })
        win.visible = true
        compare(part("authCheckTitle").text, "Проверка авторизации", "the check screen is the first screen")
        compare(part("authCheckStatus").text, "Подождите…")
        verify(road.start(logic))
    }

    // Edits the field's input as typing does (the key path itself is under test in
    // tst_account_screens).
    function type_into(field_name, text) {
        const input = part(field_name).input_item
        input.remove(0, input.length)
        input.insert(0, text)
        compare(part(field_name).text, text, "typed into " + field_name)
    }

    // Return in the field: the input's own accepted notification.
    function press_return(field_name) { part(field_name).input_item.accepted() }

    function click(name) {
        const item = part(name)
        mouseClick(item.body !== undefined ? item.body : item)
    }

    function settled(page) {
        Road.wait_for(test, logic, () => !logic.auth_busy, 20000, "the account service is idle")
        const fields = logic.auth_field_errors
        compare(logic.auth_page, page, "on page " + page + " with \"" + logic.auth_error + "\" and field messages \""
                + [fields.nickname, fields.email, fields.password, fields.confirm, fields.code].join("|") + "\"")
    }

    function cleanupTestCase() {
        road.stop()
    }

    function test_1_without_a_session_the_check_leads_to_sign_in() {
        restart()
        settled(1)
        compare(logic.auth_error, "")
    }

    function test_2_register_with_the_code_from_the_world() {
        click("loginRegisterLink")
        compare(logic.auth_page, 2)
        type_into("registerNicknameField", "Road_Player")
        type_into("registerEmailField", email)
        type_into("registerPasswordField", "first-pass")
        type_into("registerRepeatField", "first-pass")
        mouseClick(part("termsBoxArea"))
        click("registerButton")
        settled(3)
        compare(part("emailCodeTitle").text, "Подтвердите почту")
        const first = road.last_code(email)
        compare(first.length, 6)

        // A wrong code is refused with its message under the field.
        type_into("emailCodeField", first === "000000" ? "111111" : "000000")
        press_return("emailCodeField")
        settled(3)
        compare(part("emailCodeField").error, "Неверный или просроченный код. Проверьте письмо или запросите новый.")

        // The resend link waits for the countdown; the world's wait is shortened and the
        // countdown moved on instead of waiting a minute.
        verify(logic.code_resend_seconds > 0)
        compare(part("emailCodeResendLink").active, false)
        road.set_resend_wait(0)
        logic.code_resend_seconds = 0
        click("emailCodeResendLink")
        settled(3)
        compare(logic.auth_notice, "Если отправка доступна, новый код отправлен.")
        compare(logic.email_code_input, "")

        type_into("emailCodeField", road.last_code(email))
        click("emailCodeButton")
        settled(8)
    }

    function test_3_restart_finds_the_session_and_logs_out() {
        restart()
        settled(8)
        road.logout()
        settled(1)
        compare(part("loginEmailField").text, "", "a new start keeps no e-mail text")
    }

    function test_4_recover_the_password_and_sign_in_with_it() {
        type_into("loginEmailField", email)
        click("loginForgotLink")
        compare(logic.auth_page, 4)
        compare(part("recoveryEmailField").text, email, "the e-mail text is shared")
        click("recoveryButton")
        settled(5)
        compare(part("emailCodeTitle").text, "Подтверждение восстановления")
        type_into("emailCodeField", road.last_code(email))
        press_return("emailCodeField")
        settled(6)
        type_into("newPasswordField", "second-pass")
        type_into("newPasswordRepeatField", "second-pass")
        click("newPasswordButton")
        settled(1)
        compare(logic.auth_notice, "Пароль изменён. Войдите с новым паролем.")
        compare(part("loginMessage").item.text, logic.auth_notice)

        type_into("loginEmailField", email)
        type_into("loginPasswordField", "first-pass")
        click("loginButton")
        settled(1)
        compare(part("loginPasswordField").error, "Неверный email или пароль.")
        compare(part("loginPasswordField").text, "", "the password is cleared once sent")
        type_into("loginPasswordField", "second-pass")
        press_return("loginPasswordField")
        settled(8)
    }

    function test_5_failed_check_offers_retry_and_sign_in() {
        road.queue_answer("/v1/session/refresh", 503, "{\"error\":\"unavailable\"}")
        restart()
        settled(0)
        verify(logic.auth_error.length > 0)
        compare(part("authCheckStatus").text, logic.auth_error)
        compare(part("authCheckStatus").color, Qt.color("#E58A8A"))
        verify(part("authCheckRetryButton").item !== null)
        verify(part("authCheckToLoginLink").item !== null)
        click("authCheckRetryButton")
        settled(8)
    }
}
