import QtQuick
import QtQuick.Layouts
import QtTest
import Veltra
import VeltraTest

// The six account screens in the real window: the form rules as the field check, the account
// callbacks recorded by the test shell, and a screen switch that is the real one.
TestCase {
    id: test
    name: "AccountScreens"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    property var win: null

    // A 12-px text of the account screens, to measure a text's natural one-line width.
    Component {
        id: measure_component
        LauncherText { font.pixelSize: 12 }
    }
    function natural_width(text) {
        return createTemporaryObject(measure_component, test, { text: text }).implicitWidth
    }

    readonly property var fields_of_page: ({
        1: ["loginEmailField", "loginPasswordField"],
        2: ["registerNicknameField", "registerEmailField", "registerPasswordField", "registerRepeatField"],
        3: ["emailCodeField"], 4: ["recoveryEmailField"], 5: ["emailCodeField"],
        6: ["newPasswordField", "newPasswordRepeatField"],
    })
    readonly property var button_of_page: ({
        1: "loginButton", 2: "registerButton", 3: "emailCodeButton", 4: "recoveryButton",
        5: "emailCodeButton", 6: "newPasswordButton",
    })

    function part(name) { return findChild(win.contentItem, name) }
    function flow() { return part("authFlow") }

    readonly property var loader_of_page: ({
        0: "authCheckScreen", 1: "loginScreen", 2: "registerScreen", 3: "emailCodeScreen", 4: "recoveryScreen",
        5: "emailCodeScreen", 6: "newPasswordScreen", 7: "authCheckScreen",
    })

    function open(page) {
        logic.auth_busy = false
        logic.auth_page = page
        tryVerify(() => part(loader_of_page[page]).item !== null)
        waitForItemPolished(part(loader_of_page[page]).item)
    }

    function fill(texts) {
        flow().nickname_input = texts.nickname !== undefined ? texts.nickname : "Player_1"
        logic.recovery_email_input = texts.email !== undefined ? texts.email : "a@b.c"
        logic.password_input = texts.password !== undefined ? texts.password : "password1"
        logic.password_repeat_input = texts.repeat !== undefined ? texts.repeat : logic.password_input
        logic.email_code_input = texts.code !== undefined ? texts.code : "123456"
    }

    function tick_terms() { mouseClick(part("termsBoxArea")) }

    function initTestCase() { shell.attach(logic) }

    function init() {
        logic.auth_busy = false
        logic.auth_page = 1
        logic.auth_error = ""
        logic.auth_notice = ""
        logic.code_resend_seconds = 0
        win = createTemporaryObject(window_component, test, { main_window: logic })
        fill({})
        shell.clear()
        win.visible = true
        verify(Frames.wait_for_frame(win.contentItem))
        win.requestActivate()
        tryVerify(() => win.active, 5000, "the window takes the keyboard")
    }

    function cleanup() {
        logic.auth_busy = false
        logic.auth_field_errors = logic.check_auth_fields(0, "", "", "", "", "")
    }

    function test_form_rules_through_the_screens_data() {
        const long_local = (n) => "a".repeat(n - 4) + "@b.c"
        const nick = "Введите никнейм: от 3 до 16 символов."
        const latin = "Разрешены латинские буквы, цифры и _."
        const bad_email = "Укажите корректный email."
        const length = "Пароль должен содержать от 8 до 128 символов."
        const code = "Введите шестизначный код из письма."
        return [
            { tag: "nickname of 2 bytes", page: 2, texts: { nickname: "ab" }, errors: { registerNicknameField: nick } },
            { tag: "nickname of 3 bytes", page: 2, texts: { nickname: "abc" }, call: "register_submitted|abc|a@b.c|password1" },
            { tag: "nickname of 16 bytes", page: 2, texts: { nickname: "p".repeat(16) },
              call: "register_submitted|" + "p".repeat(16) + "|a@b.c|password1" },
            { tag: "nickname of 17 bytes", page: 2, texts: { nickname: "p".repeat(17) }, errors: { registerNicknameField: nick } },
            { tag: "Cyrillic nickname", page: 2, texts: { nickname: "ник" }, errors: { registerNicknameField: latin } },
            { tag: "nickname with a hyphen", page: 2, texts: { nickname: "a-b" }, errors: { registerNicknameField: latin } },
            { tag: "empty e-mail", page: 1, texts: { email: "" }, errors: { loginEmailField: "Введите email." } },
            { tag: "e-mail of spaces", page: 4, texts: { email: "  " }, errors: { recoveryEmailField: "Введите email." } },
            { tag: "e-mail of 254 bytes", page: 4, texts: { email: long_local(254) },
              call: "recovery_requested|" + long_local(254) },
            { tag: "e-mail of 255 bytes", page: 2, texts: { email: long_local(255) }, errors: { registerEmailField: bad_email } },
            { tag: "e-mail with a space", page: 1, texts: { email: "a b@c" }, errors: { loginEmailField: bad_email } },
            { tag: "e-mail without a local part", page: 1, texts: { email: "@b" }, errors: { loginEmailField: bad_email } },
            { tag: "e-mail without a domain", page: 4, texts: { email: "a@" }, errors: { recoveryEmailField: bad_email } },
            { tag: "e-mail sent as typed", page: 1, texts: { email: " a@b.c " }, call: "login_submitted| a@b.c |password1" },
            { tag: "sign-in, empty password", page: 1, texts: { password: "" }, errors: { loginPasswordField: "Введите пароль." } },
            { tag: "sign-in, short password", page: 1, texts: { password: "x" }, call: "login_submitted|a@b.c|x" },
            { tag: "password of 7", page: 2, texts: { password: "p".repeat(7) }, errors: { registerPasswordField: length } },
            { tag: "password of 8", page: 6, texts: { password: "p".repeat(8) },
              call: "new_password_submitted|pppppppp|pppppppp" },
            { tag: "password of 128", page: 2, texts: { password: "p".repeat(128) },
              call: "register_submitted|Player_1|a@b.c|" + "p".repeat(128) },
            { tag: "password of 129", page: 6, texts: { password: "p".repeat(129) }, errors: { newPasswordField: length } },
            { tag: "password of 8 Cyrillic letters", page: 6, texts: { password: "абвгдежз" },
              call: "new_password_submitted|абвгдежз|абвгдежз" },
            { tag: "password with NUL", page: 2, texts: { password: "abcdefgh\u0000" }, errors: { registerPasswordField: length } },
            { tag: "repeat mismatch", page: 2, texts: { repeat: "password2" },
              errors: { registerRepeatField: "Пароли не совпадают." } },
            { tag: "repeat empty", page: 6, texts: { repeat: "" }, errors: { newPasswordRepeatField: "Повторите пароль." } },
            { tag: "code of 5", page: 3, texts: { code: "12345" }, errors: { emailCodeField: code } },
            { tag: "code with a space", page: 5, texts: { code: " 12345" }, errors: { emailCodeField: code } },
            { tag: "Arabic-Indic digits", page: 3, texts: { code: "\u0661\u0662\u0663\u0664\u0665\u0666" },
              errors: { emailCodeField: code } },
            { tag: "code, registration", page: 3, texts: { code: "123456" }, call: "email_code_submitted|123456" },
            { tag: "code, recovery", page: 5, texts: { code: "654321" }, call: "recovery_code_submitted|654321" },
        ]
    }

    function test_form_rules_through_the_screens(data) {
        open(data.page)
        fill(data.texts)
        logic.auth_error = "Старая ошибка"
        if (data.page === 2)
            tick_terms()
        shell.clear()
        mouseClick(part(button_of_page[data.page]).body)
        compare(logic.auth_error, "", "the check clears the form's error line")
        for (const name of fields_of_page[data.page]) {
            const expected = data.errors && data.errors[name] ? data.errors[name] : ""
            compare(part(name).error, expected, name)
        }
        compare(shell.calls, data.call ? [data.call] : [])
        if (data.errors) {
            // Return in the first field runs the same check.
            part(fields_of_page[data.page][0]).input_item.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(shell.calls, [])
        }
    }

    function test_typing_reaches_the_window() {
        open(2)
        fill({ nickname: "", email: "", password: "", repeat: "" })
        part("registerNicknameField").input_item.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_E)
        compare(flow().nickname_input, "n")
        compare(logic.recovery_email_input, "e")
        logic.recovery_email_input = ""
        compare(part("registerEmailField").text, "")
    }

    function test_notice_button_click_keeps_the_focus_where_it_was() {
        open(1)
        const input = part("loginEmailField").input_item
        input.forceActiveFocus(Qt.TabFocusReason)
        logic.notice_text = "Ссылка открыта в браузере."
        tryVerify(() => part("noticeButton") !== null)
        mouseClick(part("noticeButton"))
        compare(logic.notice_text, "")
        verify(input.activeFocus, "a click on the notice's button takes no focus")
    }

    function test_accessibility_sets_the_value() {
        open(1)
        shell.accessible_set_value(part("loginEmailField").input_item, "blind@veltra.example")
        compare(logic.recovery_email_input, "blind@veltra.example")
        shell.accessible_set_value(part("loginPasswordField").input_item, "secret-12")
        compare(logic.password_input, "secret-12")
    }

    function test_busy_screens_are_inert_data() {
        return [
            { tag: "sign-in", page: 1, links: ["loginForgotLink", "loginRegisterLink"] },
            { tag: "registration", page: 2, links: ["registerLoginLink"] },
            { tag: "code", page: 3, links: ["emailCodeResendLink", "emailCodeBackLink"] },
            { tag: "recovery", page: 4, links: ["recoveryBackLink"] },
            { tag: "new password", page: 6, links: ["newPasswordBackLink"] },
        ]
    }

    function test_busy_screens_are_inert(data) {
        open(data.page)
        if (data.page === 2)
            tick_terms()
        const button = part(button_of_page[data.page])
        // Assistive technology reads each control as enabled while idle and disabled while busy.
        const readers = [button.body].concat(data.links.map(part))
        if (data.page === 2)
            readers.push(part("termsBox"))
        for (const item of readers)
            compare(shell.accessible_facts(item).disabled, false, item.objectName + " idle")
        logic.auth_busy = true
        shell.clear()
        for (const item of readers)
            compare(shell.accessible_facts(item).disabled, true, item.objectName + " busy")
        compare(button.text, "Подождите…")
        tryCompare(button.body, "color", Qt.color("#35353A"))
        mouseClick(button.body)
        button.area.default_action()
        for (const name of fields_of_page[data.page])
            compare(part(name).input_item.enabled, false, name)
        for (const name of data.links) {
            const link = part(name)
            compare(link.text_color, Qt.color("#A7A7AD"), name)
            mouseClick(link)
            link.area.default_action()
        }
        compare(shell.calls, [])
        if (data.page === 2) {
            compare(shell.accessible_facts(part("termsLinkLine1")).disabled, false, "the link lines stay usable")
            compare(shell.accessible_facts(part("termsLinkLine2")).disabled, false, "the link lines stay usable")
            mouseClick(part("termsLinkLine2"))
            compare(shell.calls, ["open_document|terms"])
        }
    }

    function test_check_screen_states() {
        logic.auth_busy = true
        logic.auth_page = 0
        compare(part("authCheckTitle").text, "Проверка авторизации")
        compare(part("authCheckStatus").text, "Подождите…")
        compare(part("authCheckRetryButton").active, false)
        compare(part("authCheckToLoginLink").active, false)

        logic.auth_error = "Сервер недоступен."
        logic.auth_busy = false
        compare(part("authCheckStatus").text, "Сервер недоступен.")
        compare(part("authCheckStatus").color, Qt.color("#E58A8A"))
        tryCompare(part("authCheckRetryButton"), "y", 80 + 18 + 16)
        mouseClick(part("authCheckRetryButton").item.body)
        compare(shell.calls, ["auth_check_retry_clicked"])

        const screen = part("authCheckScreen").item
        logic.auth_page = 7
        logic.auth_busy = true
        compare(part("authCheckScreen").item, screen, "the screen stays between 0 and 7")
        compare(part("authCheckTitle").text, "Вход в аккаунт")
        compare(part("authCheckStatus").text, "Вернитесь ко входу с электронной почтой.")
        compare(part("authCheckStatus").color, Qt.color("#A7A7AD"))
        compare(part("authCheckRetryButton").active, false)
        shell.clear()
        mouseClick(part("authCheckLink"))
        compare(shell.calls, ["auth_page_requested|1"], "the link acts while busy")
        compare(logic.auth_page, 7, "the switch itself is refused while busy")
    }

    function test_screen_heights_data() {
        return [
            { tag: "sign-in", page: 1, loader: "loginScreen", height: 324 },
            { tag: "registration", page: 2, loader: "registerScreen", height: 470 },
            { tag: "code", page: 3, loader: "emailCodeScreen", height: 248 },
            { tag: "recovery code", page: 5, loader: "emailCodeScreen", height: 280 },
            { tag: "recovery", page: 4, loader: "recoveryScreen", height: 258 },
            { tag: "new password", page: 6, loader: "newPasswordScreen", height: 324 },
        ]
    }

    function test_screen_heights(data) {
        open(data.page)
        compare(part(data.loader).item.implicitHeight, data.height)
        compare(part(data.loader).item.width, 356)
        if (data.page === 2)
            compare(part("registerButton").y, 384)
        // A field message grows its field by 30 px and moves everything below.
        const field = fields_of_page[data.page][0]
        logic.auth_field_errors = logic.check_auth_fields(data.page, "", "", "", "", "")
        compare(part(field).height, 86)
        tryCompare(part(data.loader).item, "implicitHeight", data.height + 30 * fields_of_page[data.page].length)
    }

    // At the smallest window, a registration with four field messages is taller than the form
    // area: the column scrolls, by the wheel and to whatever has the keyboard, so the button
    // and the sign-in link stay reachable.
    // Links and the texts beside them are as wide as their text's natural width, a fraction
    // of a pixel included; the recovery form's link alone rounds it up to a whole pixel.
    function test_link_and_label_widths_data() {
        return [
            { tag: "authorisation check", page: 0, names: ["authCheckLink"] },
            { tag: "sign-in", page: 1, names: ["loginForgotLink", "loginRegisterLink", "loginRegisterPrompt"] },
            { tag: "registration", page: 2,
              names: ["registerLoginLink", "registerLoginPrompt", "termsLabel", "termsLinkLine1", "termsLinkLine2"] },
            { tag: "e-mail code", page: 3, names: ["emailCodeResendLink", "emailCodeBackLink"] },
            { tag: "new password", page: 6, names: ["newPasswordBackLink"] },
            { tag: "recovery, rounded up", page: 4, names: ["recoveryBackLink"], whole_pixels: true },
        ]
    }

    function test_link_and_label_widths(data) {
        open(data.page)
        for (const name of data.names) {
            const natural = natural_width(part(name).text)
            compare(part(name).width, data.whole_pixels ? Math.ceil(natural) : natural, name)
        }
        if (data.page === 2)
            compare(part("termsLinkLine1").x, 36 + natural_width("Я принимаю условия"), "4 px after the label")
    }

    function test_tall_registration_scrolls_within_a_small_window_data() {
        return [ { tag: "wheel", wheel: true }, { tag: "keyboard", wheel: false } ]
    }

    function test_tall_registration_scrolls_within_a_small_window(data) {
        win.width = 1000
        win.height = 600
        tryCompare(win.contentItem, "height", 600)
        open(2)
        part("registerTerms").checked = true
        part("registerRepeatField").input_item.forceActiveFocus(Qt.TabFocusReason)
        logic.auth_field_errors = logic.check_auth_fields(2, "", "", "", "", "")
        tryCompare(part("registerScreen").item, "implicitHeight", 470 + 4 * 30)
        const area = part("authFormArea")
        const top = (name) => part(name).mapToItem(win.contentItem, 0, 0).y
        const bottom = (name) => top(name) + part(name).height
        tryVerify(() => bottom("registerRepeatField") <= 600, 5000, "the field with the keyboard stays in view")
        verify(bottom("registerLoginLink") > 600, "the link is below the window")
        expect_no_scroll_bar("at the top")
        if (data.wheel) {
            for (let i = 0; i < 20 && bottom("registerLoginLink") > 600; ++i) {
                mouseWheel(area, area.width / 2, area.height / 2, 0, -120)
                Frames.wait_for_frame(win.contentItem)
            }
        } else {
            // The box, its two link lines, the button, the sign-in link.
            for (const name of ["termsBoxArea", "termsLinkLine1", "termsLinkLine2", "registerButton"])
                keyClick(Qt.Key_Tab)
            tryVerify(() => bottom("registerButton") <= 600, 5000, "the button with the keyboard comes into view")
            keyClick(Qt.Key_Tab)
        }
        tryVerify(() => bottom("registerButton") <= 600 && bottom("registerLoginLink") <= 600, 5000,
                  "the button and the link come into view: " + bottom("registerButton") + ", " + bottom("registerLoginLink"))
        expect_no_scroll_bar("scrolled down")
        mouseClick(part("registerLoginLink"))
        tryCompare(logic, "auth_page", 1)
        // Going back to the top brings the title and the first field into view again.
        logic.auth_page = 2
        tryVerify(() => part("registerScreen").item !== null)
        compare(area.contentY, 0)
    }

    // Though the content is taller than the form area, no scroll bar is drawn: the column's
    // right edge, beside the screen, shows the form panel's plain fill from top to bottom.
    function expect_no_scroll_bar(how) {
        verify(Frames.wait_for_frame(win.contentItem), how + ": no frame was drawn")
        const shot = grabImage(win.contentItem)
        for (let y = 48; y < 590; y += 2) {
            for (let x = 480; x < 500; ++x) {
                const pixel = String(shot.pixel(x, y))
                if (pixel !== "#222225")
                    fail(how + ": " + pixel + " at " + x + ", " + y + " beside the screen")
            }
        }
    }

    function test_message_lines() {
        open(1)
        compare(part("loginMessage").active, false)
        logic.auth_notice = "Пароль изменён."
        compare(part("loginMessage").item.color, Qt.color("#A7A7AD"))
        tryCompare(part("loginScreen").item, "implicitHeight", 324 + 30)
        logic.auth_error = "Неверный email или пароль."
        compare(part("loginMessage").item.text, "Неверный email или пароль.")
        compare(part("loginMessage").item.color, Qt.color("#E58A8A"))
        open(3)
        logic.auth_notice = "Код отправлен."
        logic.auth_error = "Ошибка."
        tryCompare(part("emailCodeScreen").item, "implicitHeight", 248 + 32 + 30)
        // A line's layout answer: its own height, fixed, and its natural width; the e-mail code
        // and recovery forms round that width up to a whole pixel, the sign-in form does not.
        const answers = [["loginMessage", 1, false], ["emailCodeNotice", 3, true], ["emailCodeError", 3, true],
                         ["recoveryMessage", 4, true]]
        for (const [name, page, whole] of answers) {
            if (logic.auth_page !== page)
                open(page)
            logic.auth_notice = "Код отправлен."
            logic.auth_error = "Ошибка."
            const line = part(name).item.line_item
            compare(line.Layout.minimumHeight, 18, name)
            compare(line.Layout.maximumHeight, 18, name)
            compare(line.Layout.preferredHeight, line.contentHeight, name)
            compare(line.Layout.preferredWidth, whole ? Math.ceil(line.implicitWidth) : line.implicitWidth, name)
        }
        logic.auth_page_requested(6)
        compare(part("newPasswordMessage").text, "От 8 до 128 символов")
        logic.auth_error = "Ошибка."
        compare(part("newPasswordMessage").color, Qt.color("#E58A8A"))
    }

    function test_resend_countdown() {
        open(5)
        const screen = part("emailCodeScreen").item
        logic.auth_page = 3
        compare(part("emailCodeScreen").item, screen, "the screen stays between 3 and 5")
        logic.code_resend_seconds = 45
        const link = part("emailCodeResendLink")
        compare(link.text, "Повторная отправка через 45 с")
        compare(link.active, false)
        mouseClick(link)
        compare(shell.calls, [])
        logic.code_resend_seconds = 0
        compare(link.text, "Отправить код повторно")
        mouseClick(link)
        compare(shell.calls, ["resend_code_clicked"])
    }

    function test_back_links() {
        open(3)
        mouseClick(part("emailCodeBackLink"))
        compare(logic.auth_page, 2)
        open(5)
        mouseClick(part("emailCodeBackLink"))
        compare(logic.auth_page, 4)
        mouseClick(part("recoveryBackLink"))
        compare(logic.auth_page, 1)
        mouseClick(part("loginForgotLink"))
        compare(logic.auth_page, 4)
        open(1)
        mouseClick(part("loginRegisterLink"))
        compare(logic.auth_page, 2)
        mouseClick(part("registerLoginLink"))
        compare(logic.auth_page, 1)
    }

    function test_switches_keep_only_the_shared_texts() {
        open(2)
        tick_terms()
        verify(part("registerTerms").checked)
        fill({ nickname: "Player_1", email: "a@b.c", password: "secret12", repeat: "secret12", code: "123" })
        mouseClick(part("registerLoginLink"))
        mouseClick(part("loginRegisterLink"))
        compare(part("registerNicknameField").text, "Player_1")
        compare(part("registerEmailField").text, "a@b.c")
        compare(part("registerPasswordField").text, "")
        compare(part("registerRepeatField").text, "")
        compare(logic.email_code_input, "")
        verify(!part("registerTerms").checked, "the box starts unticked")
    }

    function test_password_change_opens_recovery_with_its_notice() {
        open(6)
        // As the profile's password change does: the screen first, then the e-mail and the notice.
        logic.auth_page_requested(4)
        logic.recovery_email_input = "player@veltra.example"
        logic.auth_notice = "Изменение пароля подтверждается кодом из письма. После смены все сессии будут завершены."
        compare(part("recoveryEmailField").text, "player@veltra.example")
        compare(part("recoveryMessage").item.text, logic.auth_notice)
        compare(part("recoveryMessage").item.color, Qt.color("#A7A7AD"))
        shell.clear()
        mouseClick(part("recoveryButton").body)
        compare(shell.calls, ["recovery_requested|player@veltra.example"])
    }

    function tab_chain(count) {
        const names = []
        for (let i = 0; i < count; ++i) {
            keyClick(Qt.Key_Tab)
            let item = win.activeFocusItem
            while (item && item.objectName === "")
                item = item.parent
            names.push(item ? item.objectName : "")
        }
        return names
    }

    function test_tab_order_data() {
        return [
            { tag: "sign-in", page: 1,
              chain: ["fieldInput", "fieldInput", "loginButton", "loginForgotLink", "loginRegisterLink"] },
            { tag: "registration, box unticked", page: 2,
              chain: ["fieldInput", "fieldInput", "fieldInput", "fieldInput", "termsBoxArea", "termsLinkLine1",
                      "termsLinkLine2", "registerLoginLink"] },
            { tag: "registration, box ticked", page: 2, tick: true,
              chain: ["fieldInput", "fieldInput", "fieldInput", "fieldInput", "termsBoxArea", "termsLinkLine1",
                      "termsLinkLine2", "registerButton", "registerLoginLink"] },
            { tag: "code", page: 3, chain: ["fieldInput", "emailCodeButton", "emailCodeResendLink", "emailCodeBackLink"] },
            { tag: "recovery", page: 4, chain: ["fieldInput", "recoveryButton", "recoveryBackLink"] },
            { tag: "new password", page: 6, chain: ["fieldInput", "fieldInput", "newPasswordButton", "newPasswordBackLink"] },
        ]
    }

    function test_tab_order(data) {
        open(data.page)
        if (data.tick) {
            part("registerTerms").checked = true
        }
        // From the window's root the chain starts at the screen's first element.
        win.contentItem.forceActiveFocus(Qt.TabFocusReason)
        compare(tab_chain(data.chain.length), data.chain)
    }

    // A control pressed while focused shows no ring until a key press, also when the form was
    // busy in between (Qt parks the focus of a disabled control and gives it back); focus that
    // moved on meanwhile ends that, so the next Tab shows the ring.
    function test_pointer_hides_the_ring_across_a_busy_spell_data() {
        return [
            { tag: "form button", page: 4, area: () => part("recoveryButton").area },
            { tag: "link", page: 4, area: () => part("recoveryBackLink").area },
            { tag: "check box", page: 2, area: () => part("termsBoxArea"),
              elsewhere: () => part("termsLinkLine1").area },
            { tag: "link of the sign-in form", page: 1, area: () => part("loginForgotLink").area },
        ]
    }

    // A left press that ends outside: the pointer's mark without an activation.
    function press_without_click(area) {
        mousePress(area)
        mouseMove(area, -20, -20)
        mouseRelease(area, -20, -20)
    }

    function test_pointer_hides_the_ring_across_a_busy_spell(data) {
        open(data.page)
        const area = data.area()
        tryVerify(() => {
            area.forceActiveFocus(Qt.TabFocusReason)
            return area.activeFocus
        }, 5000, "the control takes the focus")
        verify(area.focus_ring, "the ring after Tab")
        press_without_click(area)
        verify(!area.focus_ring, "a press hides the ring")
        logic.auth_busy = true
        verify(!area.activeFocus, "the focus is parked while busy")
        logic.auth_busy = false
        verify(area.activeFocus, "the focus comes back")
        verify(!area.focus_ring, "still no ring after the busy spell")
        keyClick(Qt.Key_Shift)
        verify(area.focus_ring, "a key brings it back")
        if (!data.elsewhere)
            return

        // The focus moves on while parked: the pointer's mark ends with it.
        press_without_click(area)
        logic.auth_busy = true
        data.elsewhere().forceActiveFocus(Qt.TabFocusReason)
        logic.auth_busy = false
        verify(!area.activeFocus)
        area.forceActiveFocus(Qt.TabFocusReason)
        verify(area.focus_ring, "focus that moved on ends the pointer's mark")
    }

    function test_click_hides_the_button_ring_and_a_key_brings_it_back() {
        open(4)
        part("recoveryEmailField").input_item.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        const area = part("recoveryButton").area
        verify(area.focus_ring)
        logic.recovery_email_input = ""
        mouseClick(part("recoveryButton").body)
        verify(area.activeFocus)
        verify(!area.focus_ring)
        keyClick(Qt.Key_Shift)
        verify(area.focus_ring)
        // The check refused the empty address; Space on the focused button runs it again.
        shell.clear()
        logic.recovery_email_input = "a@b.c"
        keyClick(Qt.Key_Space)
        compare(shell.calls, ["recovery_requested|a@b.c"])
    }
}
