import QtQuick
import QtQuick.Layouts
import QtTest
import Veltra
import VeltraTest

// The window-wide activation behaviour and the account text field, on their own.
Item {
    id: scene
    width: 500
    height: 400

    TestShell { id: shell }

    property int first_count: 0
    property int second_count: 0
    property string linked: ""

    Rectangle {
        id: first
        x: 20; y: 20; width: 120; height: 40
        ActivationArea { id: first_area; objectName: "firstArea"; onActivated: scene.first_count += 1 }
    }
    Rectangle {
        id: second
        x: 20; y: 80; width: 120; height: 40
        ActivationArea { id: second_area; onActivated: scene.second_count += 1 }
    }
    LauncherTextField {
        id: plain
        x: 20; y: 140
        placeholder: "Логин (email)"
        text: scene.linked
        onEdited: scene.linked = text
    }
    LauncherTextField {
        id: secret
        x: 20; y: 210
        placeholder: "Пароль"
        password: true
    }

    // A form's error gap: as wide as its layout gives, as high as its gap, wanting no width.
    ColumnLayout {
        x: 300; y: 20; width: 150; spacing: 0
        ErrorGap { id: gap_in_layout }
        ErrorGap { id: wider_gap; gap: 14 }
    }

    TestCase {
        name: "SharedInput"
        when: windowShown

        function space(press, repeat) {
            shell.send_key(scene.Window.window, press, Qt.Key_Space, 0, " ", repeat)
        }
        function shortcut(letter, modifiers, text) {
            const key = letter.toUpperCase().charCodeAt(0)
            const sent = text === undefined ? letter : text
            shell.send_key(scene.Window.window, true, key, modifiers, sent, false)
            shell.send_key(scene.Window.window, false, key, modifiers, sent, false)
        }

        function init() {
            scene.first_count = 0
            scene.second_count = 0
            first_area.active = true
            scene.linked = ""
            secret.text = ""
            secret.error = ""
            plain.error = ""
            plain.enabled = true
            first_area.forceActiveFocus(Qt.TabFocusReason)
        }

        function test_held_space_with_auto_repeat_activates_once() {
            space(true, false)
            for (let i = 0; i < 5; ++i) {
                space(false, true)
                space(true, true)
            }
            verify(first_area.pressed)
            compare(scene.first_count, 0)
            space(false, false)
            compare(scene.first_count, 1)
            verify(!first_area.pressed)
        }

        function test_release_without_press_does_nothing() {
            space(false, false)
            keyRelease(Qt.Key_Return)
            compare(scene.first_count, 0)
        }

        function test_press_then_tab_activates_nothing() {
            keyPress(Qt.Key_Return)
            verify(first_area.key_held)
            keyClick(Qt.Key_Tab)
            verify(second_area.activeFocus)
            verify(!first_area.key_held)
            keyRelease(Qt.Key_Return)
            compare(scene.first_count, 0)
            compare(scene.second_count, 0)
        }

        function test_click_hides_the_ring_and_a_key_brings_it_back() {
            verify(first_area.focus_ring)
            mouseClick(first)
            compare(scene.first_count, 1)
            verify(first_area.activeFocus)
            verify(!first_area.focus_ring)
            keyClick(Qt.Key_Shift)
            verify(first_area.focus_ring)
        }

        function test_click_does_not_move_focus() {
            mouseClick(second)
            compare(scene.second_count, 1)
            verify(first_area.activeFocus)
            verify(!second_area.focus_ring)
        }

        function test_inactive_ignores_everything() {
            first_area.active = false
            verify(!first_area.activeFocus)
            mouseClick(first)
            first_area.default_action()
            compare(scene.first_count, 0)
            first_area.active = true
            first_area.default_action()
            compare(scene.first_count, 1)
        }

        function test_error_gap_takes_its_width_from_the_layout() {
            compare(gap_in_layout.implicitWidth, 0, "no preferred width of its own")
            compare(gap_in_layout.width, 150)
            compare(gap_in_layout.height, 12)
            compare(wider_gap.height, 14)
        }

        function test_field_height_and_message() {
            compare(plain.height, 56)
            plain.error = "Введите email."
            compare(plain.height, 86)
            compare(findChild(plain, "fieldMessage").y, 68)
            plain.error = "Очень длинное сообщение, которое не помещается в одну строку шириной в триста пятьдесят шесть точек"
            verify(plain.height > 86)
            plain.error = ""
            compare(plain.height, 56)
        }

        function test_field_is_linked_both_ways() {
            plain.input_item.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(scene.linked, "ab")
            scene.linked = ""
            compare(plain.text, "")
            verify(findChild(plain, "fieldCaption").visible)
            scene.linked = "x@y"
            compare(plain.text, "x@y")
        }

        function test_cyrillic_shortcuts_data() {
            return [
                { tag: "Ctrl+ф selects all", letter: "ф", mods: Qt.ControlModifier, selected: true },
                { tag: "Ctrl+Ф with Caps Lock", letter: "Ф", mods: Qt.ControlModifier, selected: true },
                { tag: "Ctrl+Shift+ф", letter: "Ф", mods: Qt.ControlModifier | Qt.ShiftModifier, selected: false },
                // The input itself takes Ctrl+Alt as AltGr and may type the letter.
                { tag: "Ctrl+Alt+ф", letter: "ф", mods: Qt.ControlModifier | Qt.AltModifier, selected: false,
                  typed: undefined },
                // The text decides: a Cyrillic key code without its letter is no shortcut.
                { tag: "Ctrl+ф without text", letter: "ф", text: "", mods: Qt.ControlModifier, selected: false },
                { tag: "Ctrl+ф with another letter", letter: "ф", text: "a", mods: Qt.ControlModifier, selected: false },
                // X11 with a Latin group: the Latin key and a control character; the input's own.
                { tag: "Ctrl+ф as Ctrl+A", letter: "a", text: "\u0001", mods: Qt.ControlModifier, selected: true },
                { tag: "ф without Ctrl", letter: "ф", mods: 0, selected: false, typed: "abcф" },
            ]
        }

        function test_cyrillic_shortcuts(data) {
            scene.linked = "abc"
            plain.input_item.forceActiveFocus(Qt.TabFocusReason)
            plain.input_item.deselect()
            shortcut(data.letter, data.mods, data.text)
            compare(plain.input_item.selectedText, data.selected ? "abc" : "")
            if (!("typed" in data))
                compare(scene.linked, "abc")
            else if (data.typed !== undefined)
                compare(scene.linked, data.typed, "a plain letter is typed")
        }

        function test_cyrillic_copy_cut_and_paste() {
            scene.linked = "abc"
            plain.input_item.forceActiveFocus(Qt.TabFocusReason)
            shortcut("ф", Qt.ControlModifier)
            shortcut("ч", Qt.ControlModifier)
            compare(scene.linked, "")
            shortcut("м", Qt.ControlModifier)
            shortcut("М", Qt.ControlModifier)
            compare(scene.linked, "abcabc")
            shortcut("ф", Qt.ControlModifier)
            shortcut("с", Qt.ControlModifier)
            compare(scene.linked, "abcabc")
        }

        function test_password_never_copies_or_cuts() {
            scene.linked = "open"
            plain.input_item.forceActiveFocus(Qt.TabFocusReason)
            plain.input_item.selectAll()
            plain.input_item.copy()
            secret.text = "hidden12"
            secret.input_item.forceActiveFocus(Qt.TabFocusReason)
            shortcut("ф", Qt.ControlModifier)
            shortcut("с", Qt.ControlModifier)
            shortcut("ч", Qt.ControlModifier)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            keyClick(Qt.Key_X, Qt.ControlModifier)
            compare(secret.text, "hidden12")
            shortcut("м", Qt.ControlModifier)
            compare(secret.text, "open", "paste replaces the selection")
            verify(secret.input_item.Accessible.passwordEdit)
        }

        function test_reader_sees_no_password_data() {
            return [
                { tag: "plain", field: plain, name: "Логин (email)", value: "x@y", text: "x@y", password: false },
                { tag: "password", field: secret, name: "Пароль", value: "", text: "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF", password: true },
            ]
        }
        function test_reader_sees_no_password(data) {
            data.field.text = data.tag === "plain" ? "x@y" : "hidden12"
            const facts = shell.accessible_facts(data.field.input_item)
            compare(facts.role, Accessible.EditableText)
            compare(facts.name, data.name)
            compare(facts.value, data.value)
            compare(facts.text, data.text)
            compare(facts.password, data.password)
            compare(facts.disabled, false)
        }

        // One mask per character, a character above U+FFFF included; the caret never stops
        // inside one, and Delete takes it whole.
        function test_password_masks_and_moves_by_character() {
            secret.text = "a\uD83D\uDE00b"
            const masks = findChild(secret, "passwordMasks")
            verify(masks !== null, "the password draws its own masks")
            compare(masks.text, "\u25CF\u25CF\u25CF")
            secret.input_item.forceActiveFocus(Qt.TabFocusReason)
            secret.input_item.cursorPosition = secret.text.length
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Left)
            compare(secret.input_item.cursorPosition, 1)
            keyClick(Qt.Key_X)
            compare(secret.text, "ax\uD83D\uDE00b")
            keyClick(Qt.Key_Delete)
            compare(secret.text, "axb")
            compare(masks.text, "\u25CF\u25CF\u25CF")
        }

        // Assistive technology counts characters: offsets by character, mapped to the input's
        // UTF-16 positions, in a plain field and in a password.
        function test_reader_offsets_count_characters() {
            scene.linked = "a\uD83D\uDE00b"
            shell.accessible_select(plain.input_item, 1, 2)
            compare(plain.input_item.selectedText, "\uD83D\uDE00")
            compare(shell.accessible_selection(plain.input_item), [1, 2, 2, 3])
            compare(shell.accessible_facts(plain.input_item).text, "a\uD83D\uDE00b")
            shell.accessible_select(plain.input_item, 3, 0)
            compare(plain.input_item.selectedText, "a\uD83D\uDE00b")
            compare(plain.input_item.cursorPosition, 0, "the caret at the second offset")
            secret.text = "\uD83D\uDE00\uD83D\uDE00x"
            shell.accessible_select(secret.input_item, 1, 3)
            compare(secret.input_item.selectionStart, 2)
            compare(secret.input_item.selectionEnd, 5)
            compare(shell.accessible_selection(secret.input_item), [1, 3, 3, 3])
            compare(shell.accessible_facts(secret.input_item).text, "\u25CF\u25CF\u25CF")
        }

        function test_assistive_technology_sets_enabled_fields_only() {
            shell.accessible_set_value(secret.input_item, "typed-by-reader")
            compare(secret.text, "typed-by-reader")
            plain.enabled = false
            shell.accessible_set_value(plain.input_item, "ignored")
            compare(scene.linked, "")
            verify(shell.accessible_facts(plain.input_item).disabled)
        }

        function test_disabled_field_ignores_shortcuts() {
            scene.linked = "abc"
            plain.input_item.forceActiveFocus(Qt.TabFocusReason)
            plain.enabled = false
            verify(!plain.input_item.activeFocus)
            verify(!plain.cyrillic_shortcut({ modifiers: Qt.ControlModifier, text: "ч", key: 0x427 }))
            compare(scene.linked, "abc")
        }

        function test_busy_field_keeps_its_focus_width() {
            const box = findChild(findChild(plain, "fieldBox"), "hairline")
            plain.input_item.forceActiveFocus(Qt.TabFocusReason)
            compare(box.border.width, 1)
            plain.enabled = false
            verify(!plain.input_item.activeFocus)
            compare(box.border.width, 1, "the focused field of a busy form keeps its width")
            tryCompare(box.border, "color", Qt.color("#1FFFFFFF"))
            plain.enabled = true
            verify(plain.input_item.activeFocus)
            tryCompare(box.border, "color", Qt.color("#B9A9FF"))
            plain.enabled = false
            first_area.forceActiveFocus(Qt.TabFocusReason)
            compare(box.border.width, 0.3, "the focus moved on while the form was busy")
        }

        function test_left_margin_focuses_the_right_does_not() {
            mouseClick(plain, plain.width - 8, 28)
            verify(!plain.input_item.activeFocus)
            mouseClick(plain, 8, 28)
            verify(plain.input_item.activeFocus)
        }
    }
}
