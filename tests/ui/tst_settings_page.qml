import QtQuick
import QtTest
import Veltra
import VeltraTest

// The settings page in the real window: its flags, its column, the memory slider and the
// activation of its controls, with the test shell recording the page's callbacks.
TestCase {
    id: test
    name: "SettingsPage"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }
    Component {
        id: page_component
        SettingsPage {}
    }

    property var win: null

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("settingsPage").item }
    function in_page(name) { return findChild(page(), name) }
    function section() { return in_page("gameClientSection").item }

    // One window for the case; each test starts on a fresh page.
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
        win.width = 1200
        tryCompare(win.contentItem, "width", 1200)
        logic.auth_page = 8
        logic.settings_overlay_open = false
        logic.current_page = 1
        logic.message_visible = false
        logic.message_text = ""
        logic.operation_result_text = ""
        logic.operation_running = false
        logic.operation_cancellable = false
        logic.addons_busy = false
        logic.primary_state = 3
        logic.ram_gb = 8
        logic.remember_window_size = false
        logic.window_size_index = 1
        logic.minimize_to_tray_on_play = true
        logic.minimize_to_tray_on_close = false
        logic.settings_notice_text = "Сохранено"
        logic.settings_notice_error = false
        shell.set_window_sizes(logic, 4)
        shell.clear()
        verify(Frames.wait_for_frame(win.contentItem))
    }

    function test_flags_lock_the_section_buttons_data() {
        return [
            { tag: "idle", running: false, cancellable: false, addons: false, state: 3, folder: false, client: false },
            { tag: "operation", running: true, cancellable: false, addons: false, state: 2, folder: true, client: true },
            { tag: "cancellable operation", running: true, cancellable: true, addons: false, state: 2, folder: true, client: false },
            { tag: "add-on action", running: false, cancellable: false, addons: true, state: 3, folder: true, client: true },
            { tag: "game running", running: false, cancellable: false, addons: false, state: 7, folder: false, client: true },
            { tag: "update available", running: false, cancellable: false, addons: false, state: 6, folder: false, client: false },
        ]
    }

    function test_flags_lock_the_section_buttons(data) {
        logic.operation_running = data.running
        logic.operation_cancellable = data.cancellable
        logic.addons_busy = data.addons
        logic.primary_state = data.state
        compare(findChild(section(), "openFolderButton").busy, data.folder)
        compare(findChild(section(), "changeFolderButton").busy, data.folder)
        compare(findChild(section(), "verifyButton").busy, data.client)
        compare(findChild(section(), "updateButton").busy, data.client)
        compare(page().update_available, data.state === 6)

        mouseClick(reveal(findChild(section(), "updateButton")))
        compare(shell.calls, data.client ? [] : ["game_menu_action " + (data.state === 6 ? 9 : 2)])
    }

    function test_signed_out_overlay_has_no_section() {
        logic.current_page = 0
        logic.auth_page = 0
        logic.settings_overlay_open = true
        compare(page().signed_in, false)
        compare(page().client_actions_locked, true)
        compare(page().game_folder_locked, true)
        compare(in_page("gameClientSection").item, null)
        compare(in_page("windowSizeCard").y, 221 + 24)
        compare(in_page("trayOptionsCard").y, 221 + 24 + 189 + 24)
        logic.auth_page = 8   // signing in while the overlay shows adds the section
        tryCompare(in_page("trayOptionsCard"), "y", 458 + 379 + 24)
        compare(in_page("gameClientSection").y, 458)
    }

    function test_section_buttons_send_their_actions() {
        mouseClick(reveal(findChild(section(), "openFolderButton")))
        mouseClick(findChild(section(), "changeFolderButton"))
        mouseClick(reveal(findChild(section(), "verifyButton")))
        compare(shell.calls, ["game_menu_action 3", "choose_install_folder_clicked", "game_menu_action 0"])
    }

    function test_column_geometry() {
        compare(in_page("ramCard").height, 221)
        compare(in_page("windowSizeCard").y, 245)
        compare(in_page("windowSizeCard").height, 189)
        compare(in_page("gameClientSection").y, 458)
        compare(in_page("gameClientSection").height, 379)
        compare(findChild(section(), "gameClientCard").height, 191)
        compare(in_page("trayOptionsCard").y, 861)
        compare(in_page("settingsScroll").contentHeight, 861 + 172 + 40)

        shell.set_window_sizes(logic, 0)
        compare(in_page("windowSizeCard").height, 189)
        shell.set_window_sizes(logic, 8)
        win.width = 1000   // page 896 wide: six tiles a row, two rows
        tryCompare(page(), "width", 896)
        compare(in_page("windowSizeCard").height, 245)
        compare(in_page("presetTile7").x, 128)
        compare(in_page("presetTile7").y, 56)
        compare(in_page("rememberSizeRow").y, 197)
    }

    function test_narrow_page_stacks_the_tiles() {
        const alone = createTemporaryObject(page_component, test, { width: 380, height: 600 })
        shell.set_window_sizes(logic, 8)
        alone.window_size_options = logic.window_size_options
        compare(findChild(alone, "windowSizeCard").height, 581)
    }

    function test_notes_grow_the_client_card() {
        const card = findChild(section(), "gameClientCard")
        const column = findChild(card, "statusColumn")
        logic.message_text = "Папка выбрана"
        compare(findChild(card, "clientResultNote").active, false)
        compare(findChild(card, "clientMessageNote").active, true)
        tryVerify(() => column.height > 0)
        const one = column.height
        compare(card.height, Math.max(191, one + 169))
        logic.operation_result_text = "Папка выбрана"   // the same text shows once
        compare(findChild(card, "clientMessageNote").active, false)
        compare(column.height, one)
        logic.message_text = "Файлы клиента проверены, повреждённых файлов нет. " .repeat(6)
        const note = findChild(card, "clientMessageNote").item
        compare(note.height, Math.ceil(note.implicitHeight))
        verify(note.height > one)
        tryCompare(column, "height", one + 4 + note.height)
        compare(card.height, column.height + 169)
        compare(in_page("gameClientSection").height, 188 + card.height)
        logic.message_text = ""
        logic.operation_result_text = ""
        tryCompare(card, "height", 191)
    }

    function test_slider_pointer_data() {
        // Card 1016 wide: t = (x - 8) / 936; x 242 is halfway between 5 and 6.
        return [
            { tag: "left edge", x: 0, gb: 2 },
            { tag: "track start", x: 8, gb: 2 },
            { tag: "track end", x: 1016 - 72, gb: 16 },
            { tag: "right edge", x: 1016 - 65, gb: 16 },
            { tag: "halfway 5-6", x: 242, gb: 6 },
            { tag: "halfway 12-13", x: 710, gb: 13 },
        ]
    }

    function test_slider_pointer(data) {
        const slider = in_page("ramSlider")
        compare(slider.width, 1016 - 64)
        mousePress(slider, data.x, 18)
        mouseRelease(slider, data.x, 18)
        compare(shell.calls, ["ram_changed " + data.gb])
        compare(slider.activeFocus, true)
    }

    function test_slider_drag_never_pans_and_right_button_sets() {
        const slider = in_page("ramSlider")
        const scroll = in_page("settingsScroll")
        mousePress(slider, 100, 18)
        mouseMove(slider, 100, -60)
        mouseMove(slider, 1000, -100)
        mouseRelease(slider, 1000, -100)
        compare(scroll.contentY, 0)
        compare(shell.calls[shell.calls.length - 1], "ram_changed 16")
        shell.clear()
        mousePress(slider, 8, 18, Qt.RightButton)
        mouseRelease(slider, 8, 18, Qt.RightButton)
        compare(shell.calls, ["ram_changed 2"])
    }

    function test_slider_keys_data() {
        return [
            { tag: "at 2", value: 2, sent: ["2", "2", "3", "3", "2", "16"] },
            { tag: "at 8", value: 8, sent: ["7", "7", "9", "9", "2", "16"] },
            { tag: "at 16", value: 16, sent: ["15", "15", "16", "16", "2", "16"] },
        ]
    }

    function test_slider_keys(data) {
        logic.ram_gb = data.value
        const slider = in_page("ramSlider")
        slider.forceActiveFocus(Qt.TabFocusReason)
        for (const key of [Qt.Key_Left, Qt.Key_Down, Qt.Key_Right, Qt.Key_Up, Qt.Key_Home, Qt.Key_End])
            keyClick(key)
        keyClick(Qt.Key_Right, Qt.ShiftModifier)
        compare(shell.calls, data.sent.concat([String(Math.min(data.value + 1, 16))]).map((gb) => "ram_changed " + gb))
        keyPress(Qt.Key_Right)   // held: every auto-repeated press steps
        keyPress(Qt.Key_Right)
        keyRelease(Qt.Key_Right)
        compare(shell.calls.length, 9)
    }

    function test_thumb_glides_to_the_amount() {
        const thumb = in_page("ramThumb")
        compare(thumb.x, 6 * 936 / 14)
        logic.ram_gb = 16
        verify(thumb.x < 936)
        tryCompare(thumb, "x", 936, 1000)
        compare(in_page("ramFill").width, 936)
        compare(in_page("ramNumber").text, "16")
    }

    function test_notice_line() {
        const notice = in_page("settingsNotice")
        compare(notice.text, "Сохранено")
        compare(notice.color, Qt.color("#A7A7AD"))
        logic.settings_notice_text = "Файл недоступен для записи"
        logic.settings_notice_error = true
        compare(notice.color, Qt.color("#E58A8A"))
    }

    // The activation rule of every push button, tile and check-box row of the page.
    function test_tray_hint_only_with_a_tray() {
        const hint = findChild(in_page("trayOptionsCard"), "trayHint")
        compare(hint.text, "Чтобы открыть окно, дважды нажмите значок Veltra Launcher в трее")
        for (const available of [false, true, false]) {
            logic.tray_available = available
            compare(hint.visible, available, "tray available: " + available)
        }
    }

    function test_activation_data() {
        return [
            { tag: "По умолчанию", name: "ramResetButton", call: "ram_reset_clicked" },
            { tag: "tile", name: "tile2", call: "window_size_selected 2" },
            { tag: "remember row", name: "rememberSizeRow", call: "remember_size_toggled true" },
            { tag: "tray play row", name: "trayPlayRow", call: "minimize_on_play_toggled false" },
            { tag: "tray close row", name: "trayCloseRow", call: "minimize_on_close_toggled true" },
            { tag: "Открыть", name: "openFolderButton", call: "game_menu_action 3" },
            { tag: "Целостность", name: "verifyButton", call: "game_menu_action 0" },
        ]
    }

    function control(name) {
        return in_page(name === "tile2" ? "presetTile2" : name)
    }

    // Scrolls the page so that `item` is inside the visible part of the column.
    function reveal(item) {
        const scroll = in_page("settingsScroll")
        const top = item.mapToItem(scroll.contentItem, 0, 0).y
        scroll.contentY = Math.max(0, Math.min(top - 20, scroll.contentHeight - scroll.height))
        return item
    }

    function test_activation(data) {
        const target = reveal(control(data.name))
        const area = target.activation

        // Held Space repeats but fires once, on the release.
        area.forceActiveFocus(Qt.TabFocusReason)
        verify(area.focus_ring)
        keyPress(Qt.Key_Space)
        keyPress(Qt.Key_Space)
        keyPress(Qt.Key_Space)
        compare(shell.calls, [])
        verify(area.pressed)
        keyRelease(Qt.Key_Space)
        compare(shell.calls, [data.call])

        // A release without its press does nothing.
        keyRelease(Qt.Key_Return)
        compare(shell.calls, [data.call])

        // Press, then Tab away: the later release does nothing.
        keyPress(Qt.Key_Return)
        area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
        verify(!area.pressed)
        keyRelease(Qt.Key_Return)
        compare(shell.calls, [data.call])

        // A pointer press gives no focus; on the focused control it hides the ring until a key.
        shell.clear()
        verify(!area.activeFocus)
        mouseClick(target)
        compare(shell.calls, [data.call])
        verify(!area.activeFocus)
        area.forceActiveFocus(Qt.TabFocusReason)
        mouseClick(target)
        verify(area.activeFocus)
        verify(!area.focus_ring)
        keyClick(Qt.Key_Left)
        verify(area.focus_ring)
    }

    // The ring's size is fixed when it appears: a host resized meanwhile leaves it as it was.
    function test_focus_outline_keeps_its_size() {
        const target = reveal(control("openFolderButton"))
        target.activation.forceActiveFocus(Qt.TabFocusReason)
        const outline = findChild(target, "focusOutline").item
        verify(outline)
        compare([outline.x, outline.y, outline.width, outline.height, outline.radius], [2, 2, 108, 36, 8])
        const width = target.width
        target.width = width + 30
        compare([outline.width, outline.height, outline.radius], [108, 36, 8])
        target.width = width
    }

    function test_selected_tile_follows_the_index() {
        const tiles = [0, 1, 2, 3].map((i) => in_page("presetTile" + i))
        compare(tiles.map((tile) => tile.selected), [false, true, false, false])
        compare(tiles[3].x, 3 * 128)
        compare(tiles[0].text, "1000×600")
        logic.window_size_index = -1
        compare(tiles.map((tile) => tile.selected), [false, false, false, false])
    }
}
