import QtQuick
import QtTest
import Veltra
import VeltraTest

TestCase {
    id: test
    name: "WindowModes"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    property var win: null

    function part(name) { return findChild(win.contentItem, name) }

    function initTestCase() { shell.attach(logic) }

    function init() {
        logic.auth_page = 0
        logic.settings_overlay_open = false
        logic.current_page = 0
        logic.message_visible = false
        logic.update_state = 0
        logic.game_actions_enabled = false
        logic.update_checking = false
        logic.addons_busy = false
        logic.primary_state = 1
        shell.clear()
        win = createTemporaryObject(window_component, test, { main_window: logic })
        win.visible = true
        verify(Frames.wait_for_frame(win.contentItem))
    }

    function test_account_mode() {
        compare(part("authFlow").visible, true)
        verify(part("signedInLayout") !== null, "the signed-in layout is built with the window")
        compare(part("signedInArea").visible, false, "and hidden for the account screens")
        compare(part("accountDragStrip").active, true)
        compare(part("settingsPage").active, false)
        compare(part("newsPage").active, false)
        compare(part("launcherUpdateDialog").active, false)
        compare(part("messageDialog").active, false)
        compare(part("authCheckScreen").active, true)
        logic.auth_page = 7
        compare(part("authCheckScreen").active, true)
        logic.auth_page = 5
        compare(part("emailCodeScreen").active, true)
        compare(part("authCheckScreen").active, false)
        logic.message_visible = true
        compare(part("messageDialog").active, false)
    }

    function test_account_drag_strip_moves_the_window() {
        mousePress(part("accountDragStrip").item, 100, 20)
        mouseRelease(part("accountDragStrip").item, 100, 20)
        compare(shell.calls, ["title_bar_dragged"])
    }

    // A double click starts the move at each press and also maximises; other buttons do nothing.
    function test_account_drag_strip_double_click_and_other_buttons() {
        mouseDoubleClickSequence(part("accountDragStrip").item, 100, 20)
        mouseClick(part("accountDragStrip").item, 100, 20, Qt.RightButton)
        compare(shell.calls, ["title_bar_dragged", "title_bar_dragged", "maximize_clicked"])
    }

    // The signed-in move strip starts a window move only after more than 8 px with the button
    // held; the pointer leaving the strip or a release cancels the pending move.
    function test_move_strip_data() {
        return [
            { tag: "9 px right", press: [100, 20], path: [[109, 20]], moves: true },
            { tag: "9 px down", press: [100, 20], path: [[100, 29]], moves: true },
            { tag: "8 px", press: [100, 20], path: [[108, 20], [100, 28]], moves: false },
            { tag: "left below, then back", press: [100, 44], path: [[100, 49], [130, 40]], moves: false },
            { tag: "left at the side", press: [3, 20], path: [[-1, 20], [40, 20]], moves: false },
        ]
    }

    function test_move_strip(data) {
        logic.auth_page = 8
        const strip = part("moveStrip")
        const moves = createTemporaryObject(spy_component, test, { target: strip, signalName: "move_requested" })
        mousePress(strip, data.press[0], data.press[1])
        for (const [x, y] of data.path)
            mouseMove(strip, x, y, -1, Qt.LeftButton)
        compare(moves.count, data.moves ? 1 : 0)
        mouseRelease(strip, data.press[0], data.press[1])
    }

    Component { id: spy_component; SignalSpy {} }

    function test_settings_overlay_mode() {
        logic.settings_overlay_open = true
        compare(part("authFlow").visible, false)
        compare(part("signedInLayout").visible, true)
        compare(part("accountDragStrip").active, false)
        compare(part("homeButton").visible, false)
        compare(part("addonsButton").visible, false)
        compare(part("newsButton").visible, false)
        compare(part("settingsButton").visible, true)
        compare(part("settingsButton").selected, true)
        compare(part("profileButton").label, "Вернуться ко входу")
        compare(part("settingsPage").active, true)
        compare(part("playCard").visible, false)

        mouseClick(part("settingsButton"))
        compare(shell.calls, [])
        compare(logic.settings_overlay_open, true)
        mouseClick(part("profileButton"))
        compare(logic.settings_overlay_open, false)
        compare(part("authFlow").visible, true)
    }

    function test_signed_in_mode() {
        logic.auth_page = 8
        compare(part("authFlow").visible, false)
        compare(part("signedInLayout").visible, true)
        compare(part("playCard").visible, true)
        compare(part("homeButton").selected, true)
        compare(part("profileButton").label, "Профиль")
        compare(part("socialLinks").active, true)
        for (const name of ["homeButton", "settingsButton", "addonsButton", "newsButton", "profileButton"])
            compare(part(name).visible, true, name)

        mouseClick(part("newsButton"))
        compare(shell.calls, ["page_selected 4"])
        compare(part("newsButton").selected, true)
        compare(part("homeButton").selected, false)
        compare(part("playCard").visible, false)
        compare(part("newsPage").active, true)
        compare(part("socialLinks").active, false)

        mouseClick(part("profileButton"))
        compare(shell.calls, ["page_selected 4", "open_profile_clicked"])

        // The overlay flag still set while signed in: settings shown and selected.
        logic.settings_overlay_open = true
        compare(part("settingsButton").selected, true)
        compare(part("newsButton").selected, false)
        compare(part("settingsPage").active, true)
        compare(part("newsPage").active, false)
    }

    function test_window_buttons() {
        mouseClick(part("minimizeButton"))
        mouseClick(part("maximizeButton"))
        mouseClick(part("closeButton"))
        compare(shell.calls, ["minimize_clicked", "maximize_clicked", "close_requested"])
        compare(part("closeButton").Accessible.name, "Закрыть")
    }

    function test_hover_label_follows_the_pointer() {
        logic.auth_page = 8
        mouseMove(part("addonsButton"), 20, 20)
        let label = findChild(win.contentItem, "navTooltip")
        verify(label !== null)
        compare(label.label, "Дополнения")
        compare(label.height, 31)
        compare(label.mapToItem(win.contentItem, 0, 0).y, 188)
        compare(label.x, 72)
        mouseMove(win.contentItem, 600, 300)
        compare(findChild(win.contentItem, "navTooltip"), null)
    }

    function test_primary_button_enabled_rules_data() {
        return [
            { tag: "game actions off", actions: false, addons: false, update: 0, checking: false, state: 3, enabled: false },
            { tag: "ready", actions: true, addons: false, update: 0, checking: false, state: 3, enabled: true },
            { tag: "add-ons busy", actions: true, addons: true, update: 0, checking: false, state: 3, enabled: false },
            { tag: "update installing", actions: true, addons: false, update: 4, checking: false, state: 2, enabled: false },
            { tag: "update check", actions: true, addons: false, update: 0, checking: true, state: 3, enabled: false },
            { tag: "update check, cancel", actions: true, addons: false, update: 0, checking: true, state: 2, enabled: true },
        ]
    }

    function test_primary_button_enabled_rules(data) {
        logic.auth_page = 8
        logic.game_actions_enabled = data.actions
        logic.addons_busy = data.addons
        logic.update_state = data.update
        logic.update_checking = data.checking
        logic.primary_state = data.state
        compare(part("playCard").actions_enabled, data.enabled)
        mouseClick(part("playButton"))
        compare(shell.calls.length, data.enabled ? 1 : 0)
    }

    function test_update_dialog_condition() {
        logic.update_state = 2
        compare(part("launcherUpdateDialog").active, true)
        logic.auth_page = 8
        logic.message_visible = true
        compare(part("messageDialog").active, true)
        compare(part("launcherUpdateDialog").active, false)
        logic.update_state = 4
        compare(part("launcherUpdateDialog").active, true)
    }

    // Signed out and in again, the layout was only hidden: the same one comes back, bound to
    // the window as before.
    function test_signed_in_layout_is_only_hidden_by_a_sign_out() {
        logic.auth_page = 8
        const layout = part("signedInLayout")
        verify(layout !== null)
        logic.auth_page = 1
        compare(part("signedInArea").visible, false)
        compare(part("signedInArea").item, layout, "the layout outlives the sign-out")
        logic.current_page = 4
        logic.auth_page = 8
        compare(part("signedInArea").visible, true)
        compare(part("signedInArea").item, layout, "the same layout is back")
        compare(part("newsButton").selected, true)
        compare(part("newsPage").active, true)
        compare(part("profileButton").label, "Профиль")
    }

    function test_reset_focus_on_the_account_screens_leaves_no_field_focused() {
        logic.auth_busy = false
        logic.auth_page = 1
        win.requestActivate()
        tryVerify(() => win.active && win.activeFocusItem !== null, 5000, "the window takes the keyboard")
        const input = part("loginEmailField").input_item
        input.forceActiveFocus(Qt.TabFocusReason)
        verify(input.activeFocus, "the field takes the keyboard")
        logic.reset_focus()
        verify(!input.activeFocus, "the field lost the keyboard")
        compare(win.activeFocusItem, part("signedInArea"))
    }

    function test_reset_focus_gives_the_main_scope_focus() {
        logic.auth_page = 8
        part("playFocusArea").forceActiveFocus()
        compare(part("playFocusArea").focus, true)
        logic.reset_focus()
        compare(part("signedInLayout").focus, true)
        compare(part("playFocusArea").focus, false)
    }
}
