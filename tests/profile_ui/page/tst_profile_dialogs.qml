import QtQuick
import QtTest
import Veltra
import VeltraTest

// The nickname editor and the confirmation dialog of the profile page in the real window: the
// two-step change, the dialog's texts and keys, the Russian-layout shortcuts, outside texts
// shown literally, and a file picker during which the account signs out.
TestCase {
    id: test
    name: "ProfileDialogs"
    when: windowShown

    TestMainWindow { id: logic }
    ProfilePageShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    property var win: null

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("profilePage").item }
    function in_page(name) { return findChild(page(), name) }
    function dialog() { return in_page("accountDialog").item }
    function in_dialog(name) { return findChild(dialog(), name) }
    function editor_input() { return in_page("nicknameEditor").item.input_item }

    // Replaces the editor's text as typing does (the key path is the shortcut test's).
    function type_nickname(text) {
        const input = editor_input()
        input.remove(0, input.length)
        input.insert(0, text)
    }

    function initTestCase() {
        shell.attach(logic)
        win = window_component.createObject(test, { main_window: logic })
        win.visible = true
        win.requestActivate()
        tryVerify(() => win.active, 5000, "the window takes the keyboard")
    }

    function cleanupTestCase() { win.destroy() }

    function init() {
        logic.current_page = 0
        shell.record_callbacks(logic)
        logic.auth_page = 8
        logic.settings_overlay_open = false
        logic.profile_busy = false
        logic.auth_busy = false
        logic.profile_dialog = 0
        logic.profile_has_changes = false
        logic.profile_nickname = "Steve"
        logic.profile_nickname_draft = ""
        logic.profile_flag_c = false
        logic.profile_status_text = ""
        logic.profile_status_error = false
        logic.current_page = 2
        verify(waitForRendering(win.contentItem))
        if (!win.active) {
            win.requestActivate()
            tryVerify(() => win.active, 5000, "the window holds the keyboard")
        }
        shell.clear()
    }

    function test_nickname_change_in_two_steps() {
        const button = in_page("nicknameButton")
        mouseClick(button)
        compare(logic.profile_has_changes, true)
        compare(logic.profile_nickname_draft, "Steve", "the editor starts with the current nickname")
        compare(findChild(button, "label").text, "Далее")
        compare(in_page("nicknameLabel").active, false)
        compare(in_page("accountLine").y, 58)
        verify(!button.usable, "\"Далее\" waits for a change")
        editor_input().accepted()
        compare(logic.profile_dialog, 0, "Enter with the same text opens nothing")

        type_nickname("Alex")
        compare(logic.profile_nickname_draft, "Alex")
        verify(button.usable)
        type_nickname("Steve")
        verify(!button.usable, "back to the current nickname")

        type_nickname("Alex")
        mouseClick(in_page("nicknameCancelLink").item)
        compare(logic.profile_has_changes, false)
        compare(logic.profile_nickname_draft, "Steve", "cancel restores the current nickname")
        compare(in_page("nicknameLabel").item.text, "Steve")
        compare(shell.calls, [])

        mouseClick(button)
        type_nickname("Alex")
        editor_input().accepted()
        compare(logic.profile_dialog, 1)
        compare(in_dialog("dialogText").text, "Новый никнейм: Alex. Постоянный Veltra ID останется прежним.")
        mouseClick(in_dialog("dialogCancel"))
        compare(logic.profile_dialog, 0)
        compare(logic.profile_has_changes, true, "cancelling the dialog keeps the edit")
        compare(editor_input().text, "Alex")

        // Confirm sends the text of that moment; nothing while busy, once when idle again.
        mouseClick(button)
        compare(logic.profile_dialog, 1)
        logic.profile_nickname_draft = "Alex2"
        compare(editor_input().text, "Alex2")
        logic.profile_busy = true
        compare(findChild(in_dialog("dialogPrimary"), "label").text, "Подождите…")
        mouseClick(in_dialog("dialogPrimary"))
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Escape)
        compare(shell.calls, [])
        compare(logic.profile_dialog, 1, "Escape does nothing while busy")
        logic.profile_busy = false
        compare(findChild(in_dialog("dialogPrimary"), "label").text, "Изменить")
        mouseClick(in_dialog("dialogPrimary"))
        compare(shell.calls, ["nickname_save_clicked|Alex2"])

        // A failure shows in the dialog; success closes dialog and editor.
        logic.profile_status_text = "Этот никнейм уже занят."
        logic.profile_status_error = true
        compare(in_dialog("dialogError").text, "Этот никнейм уже занят.")
        logic.profile_status_error = false
        compare(in_dialog("dialogError").text, "", "a success message stays out of the dialog")
        logic.profile_nickname = "Alex2"
        logic.profile_has_changes = false
        logic.profile_dialog = 0
        verify(!in_page("accountDialog").active)
        compare(in_page("nicknameLabel").item.text, "Alex2")
    }

    function test_dialog_kinds_data() {
        return [
            { tag: "nickname", kind: 1, draft: "", title: "Изменить никнейм?", primary: "Изменить",
              text: "Новый никнейм: . Постоянный Veltra ID останется прежним.", call: "nickname_save_clicked|" },
            { tag: "sign out", kind: 2, title: "Выйти из аккаунта?", primary: "Выйти",
              text: "Сессия будет завершена. Для следующего входа потребуется ваш аккаунт.", call: "logout_clicked" },
            { tag: "sign out, unsaved skin", kind: 2, unsaved: true, title: "Выйти из аккаунта?", primary: "Выйти",
              text: "Сессия будет завершена. Несохранённые изменения профиля будут отменены.", call: "logout_clicked" },
            { tag: "sign out, open edit", kind: 2, editing: true, title: "Выйти из аккаунта?", primary: "Выйти",
              text: "Сессия будет завершена. Несохранённые изменения профиля будут отменены.", call: "logout_clicked" },
            { tag: "password", kind: 3, title: "Изменить пароль?", primary: "Продолжить",
              text: "Продолжим через код из письма. После смены пароля все сессии будут завершены.",
              call: "change_password_clicked" },
            { tag: "quit", kind: 4, title: "Закрыть лаунчер?", primary: "Закрыть",
              text: "Несохранённые изменения профиля будут отменены. Вернитесь к профилю, чтобы сохранить их.",
              call: "quit_requested" },
        ]
    }

    function test_dialog_kinds(data) {
        logic.profile_flag_c = data.unsaved === true
        logic.profile_has_changes = data.editing === true
        if (data.draft !== undefined)
            logic.profile_nickname_draft = data.draft
        logic.profile_dialog = data.kind
        compare(in_dialog("dialogTitle").text, data.title)
        compare(in_dialog("dialogText").text, data.text)
        compare(findChild(in_dialog("dialogPrimary"), "label").text, data.primary)
        compare(findChild(in_dialog("dialogCancel"), "label").text, "Отмена")

        // The dialog holds the focus: Tab stays, a click beside the card does nothing.
        const scope = in_dialog("dialogKeyScope")
        verify(scope.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(scope.activeFocus, "Tab moves no focus")
        mouseClick(dialog(), 5, 5)
        compare(logic.profile_dialog, data.kind)
        compare(shell.calls, [])

        keyClick(Qt.Key_Return)
        compare(shell.calls, [data.call], "Return confirms")
        compare(logic.profile_dialog, data.kind, "the logic closes the dialog, not the dialog itself")
        keyClick(Qt.Key_Escape)
        compare(logic.profile_dialog, 0, "Escape cancels")
        compare(shell.calls, [data.call])
    }

    function test_dialog_button_focus_after_a_click_elsewhere() {
        logic.profile_dialog = 2
        const cancel = findChild(in_dialog("dialogCancel"), "activation")
        cancel.forceActiveFocus(Qt.OtherFocusReason)
        verify(cancel.focus_ring)
        mouseClick(dialog(), 5, 5)
        verify(in_dialog("dialogKeyScope").activeFocus, "the first click only takes the focus back")
        verify(!cancel.focus_ring)
        mouseClick(in_dialog("dialogPrimary"))
        compare(shell.calls, ["logout_clicked"])
        cancel.forceActiveFocus(Qt.OtherFocusReason)
        keyClick(Qt.Key_Space)
        compare(logic.profile_dialog, 0, "Space on a focused \"Отмена\" cancels")
        compare(shell.calls, ["logout_clicked"])
    }

    // Cyrillic presses from C++: Ctrl+ф selects all, with Shift nothing, while busy nothing;
    // Ctrl+ч cuts from the editor and only copies from the read-only ID.
    // The dialog's Escape is the press's text U+001B (Ctrl+[ on X11), not the Escape key code.
    function test_escape_is_the_press_text_data() {
        return [
            { tag: "Ctrl+[", key: Qt.Key_BracketLeft, modifiers: Qt.ControlModifier, text: "\u001b", open: false },
            { tag: "the Escape key without its text", key: Qt.Key_Escape, modifiers: 0, text: "", open: true },
        ]
    }

    function test_escape_is_the_press_text(data) {
        mouseClick(in_page("nicknameButton"))
        type_nickname("Alex")
        editor_input().accepted()
        compare(logic.profile_dialog, 1)
        shell.send_key(win, true, data.key, data.modifiers, data.text, false)
        shell.send_key(win, false, data.key, data.modifiers, data.text, false)
        compare(logic.profile_dialog, data.open ? 1 : 0)
    }

    function test_shortcuts_data() {
        return [
            { tag: "editor ctrl+ф", field: "editor", modifiers: Qt.ControlModifier, text: "ф", key: 0x424, selected: "Steve" },
            { tag: "editor ctrl+Ф", field: "editor", modifiers: Qt.ControlModifier, text: "Ф", key: 0x424, selected: "Steve" },
            { tag: "editor ctrl+shift+ф", field: "editor", modifiers: Qt.ControlModifier | Qt.ShiftModifier, text: "Ф", key: 0x424, selected: "" },
            { tag: "editor ctrl+alt+ф", field: "editor", modifiers: Qt.ControlModifier | Qt.AltModifier, text: "ф", key: 0x424, selected: "" },
            { tag: "editor busy", field: "editor", busy: true, modifiers: Qt.ControlModifier, text: "ф", key: 0x424, selected: "" },
            { tag: "id ctrl+ф", field: "id", modifiers: Qt.ControlModifier, text: "ф", key: 0x424, selected: "id-42" },
            { tag: "id ctrl+shift+ф", field: "id", modifiers: Qt.ControlModifier | Qt.ShiftModifier, text: "Ф", key: 0x424, selected: "" },
            { tag: "id busy", field: "id", busy: true, modifiers: Qt.ControlModifier, text: "ф", key: 0x424, selected: "id-42" },
            { tag: "editor ctrl+ч", field: "editor", all: true, modifiers: Qt.ControlModifier, text: "ч", key: 0x427, selected: "",
              value: "", clipboard: "Steve" },
            { tag: "id ctrl+ч", field: "id", all: true, modifiers: Qt.ControlModifier, text: "ч", key: 0x427, selected: "id-42",
              value: "id-42", clipboard: "id-42" },
            { tag: "id ctrl+Ч busy", field: "id", all: true, busy: true, modifiers: Qt.ControlModifier, text: "Ч", key: 0x427,
              selected: "id-42", value: "id-42", clipboard: "id-42" },
            { tag: "id ctrl+м", field: "id", all: true, modifiers: Qt.ControlModifier, text: "м", key: 0x41C, selected: "id-42",
              value: "id-42", clipboard: "before" },
        ]
    }

    function test_shortcuts(data) {
        logic.profile_text_c = "id-42"
        let input = in_page("idInput")
        if (data.field === "editor") {
            mouseClick(in_page("nicknameButton"))
            input = editor_input()
        }
        input.forceActiveFocus(Qt.MouseFocusReason)
        if (data.all === true)
            input.selectAll()
        else
            input.deselect()
        shell.set_clipboard_text("before")
        logic.profile_busy = data.busy === true
        shell.send_key(win, true, data.key, data.modifiers, data.text, false)
        shell.send_key(win, false, data.key, data.modifiers, data.text, false)
        compare(input.selectedText, data.selected)
        if ("value" in data) {
            compare(input.text, data.value)
            compare(shell.clipboard_text(), data.clipboard)
        }
        logic.profile_busy = false
    }

    function test_busy_editor_keeps_its_focus_width() {
        mouseClick(in_page("nicknameButton"))
        const frame = findChild(in_page("nicknameEditor").item, "hairline")
        editor_input().forceActiveFocus(Qt.MouseFocusReason)
        compare(frame.border.width, 1)
        logic.profile_busy = true
        verify(!editor_input().activeFocus)
        compare(frame.border.width, 1, "the focused editor of a busy page keeps its width")
        tryCompare(frame.border, "color", Qt.color("#1FFFFFFF"))
        logic.profile_busy = false
        verify(editor_input().activeFocus)
        tryCompare(frame.border, "color", Qt.color("#B9A9FF"))
    }

    function test_outside_texts_are_shown_literally() {
        logic.profile_status_text = "<b>Ошибка</b>"
        compare(in_page("profileStatus").textFormat, Text.PlainText)
        compare(in_page("profileStatus").text, "<b>Ошибка</b>")
        logic.profile_nickname = "<i>Steve</i>"
        compare(in_page("nicknameLabel").item.textFormat, Text.PlainText)
        mouseClick(in_page("nicknameButton"))
        type_nickname("<b>x</b>")
        editor_input().accepted()
        compare(in_dialog("dialogText").textFormat, Text.PlainText)
        compare(in_dialog("dialogText").text, "Новый никнейм: <b>x</b>. Постоянный Veltra ID останется прежним.")
        logic.profile_dialog = 0
        logic.skin_view_error = "<u>GL</u>"
        compare(in_page("previewErrorText").item.textFormat, Text.PlainText)
        logic.skin_view_error = ""
    }

    // The picker runs the event loop; the account signs out meanwhile and the page goes away.
    // The path it then returns is dropped: nothing is sent, the reset page stays empty.
    function test_sign_out_during_the_file_picker() {
        shell.use_picker_that_signs_out(logic, "/tmp/skin.png")
        mouseClick(in_page("uploadButton"))
        tryCompare(shell, "calls", ["picker opened", "picker closed"])
        const page = part("profilePage")
        verify(page === null || !page.active, "the profile page went with the account")
        compare(logic.current_page, 0)
        compare(logic.profile_busy, false)
        compare(logic.profile_status_text, "")
        wait(50)
        compare(logic.profile_busy, false, "no request after the picker")
    }
}
