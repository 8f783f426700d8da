import QtQuick
import QtTest
import Veltra
import VeltraTest

// Escape on the main area of the real window: what it closes in each mode, when it is passed
// on, and that an open message or install-folder dialog switches the main area's keys off.
TestCase {
    id: test
    name: "Escape"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }
    // Put between the main area and the window's root item, it records the keys passed on.
    Component {
        id: catcher_component
        Item {
            property int escapes: 0
            anchors.fill: parent
            Keys.onPressed: (event) => { if (event.key === Qt.Key_Escape) escapes += 1 }
        }
    }

    property var win: null
    property var catcher: null

    function part(name) { return findChild(win.contentItem, name) }

    function initTestCase() { shell.attach(logic) }

    function init() {
        logic.auth_page = 0
        logic.settings_overlay_open = false
        logic.current_page = 0
        logic.panel_open = false
        logic.message_visible = false
        logic.install_folder_visible = false
        shell.clear()
        win = createTemporaryObject(window_component, test, { main_window: logic })
        catcher = catcher_component.createObject(win.contentItem)
        part("signedInArea").parent = catcher
        win.visible = true
        verify(Frames.wait_for_frame(win.contentItem))
        win.requestActivate()
        tryVerify(() => win.active && win.activeFocusItem !== null, 5000, "the window takes the keyboard")
    }

    function cleanup() {
        logic.message_visible = false
        logic.install_folder_visible = false
    }

    function test_escape_data() {
        return [
            { tag: "overlay while signed out: closed", page: 0, overlay: true, panel: false,
              overlay_after: false, calls: [], passed_on: false },
            { tag: "overlay while signed out, panel open: only the overlay closes", page: 0, overlay: true,
              panel: true, overlay_after: false, calls: [], passed_on: false },
            { tag: "overlay while signed out, message pending: still closed", page: 0, overlay: true,
              panel: false, message: true, overlay_after: false, calls: [], passed_on: false },
            { tag: "overlay while signed out, install folder pending: still closed", page: 0, overlay: true,
              panel: false, folder: true, overlay_after: false, calls: [], passed_on: false },
            { tag: "signed in, panel open", page: 8, overlay: false, panel: true,
              overlay_after: false, calls: ["panel_closed"], passed_on: false },
            { tag: "signed in, nothing open: passed on", page: 8, overlay: false, panel: false,
              overlay_after: false, calls: [], passed_on: true },
            { tag: "signed in with the overlay flag: not closed by Escape", page: 8, overlay: true,
              panel: false, overlay_after: true, calls: [], passed_on: true },
            { tag: "signed in with the overlay flag, panel open: the panel closes", page: 8, overlay: true,
              panel: true, overlay_after: true, calls: ["panel_closed"], passed_on: false },
            { tag: "signed in, install folder dialog: main area off", page: 8, overlay: false, panel: true,
              folder: true, overlay_after: false, calls: [], passed_on: false },
        ]
    }

    function test_escape(data) {
        logic.auth_page = data.page
        logic.settings_overlay_open = data.overlay
        logic.panel_open = data.panel
        logic.install_folder_visible = data.folder === true
        logic.message_visible = data.message === true
        const layout = part("signedInLayout")
        layout.forceActiveFocus()
        const enabled = !(data.page === 8 && (data.folder === true || data.message === true))
        compare(layout.enabled, enabled)
        compare(layout.activeFocus, enabled, "the main area takes the focus only while enabled")

        keyClick(Qt.Key_Escape)
        compare(logic.settings_overlay_open, data.overlay_after)
        compare(shell.calls, data.calls)
        compare(catcher.escapes, data.passed_on ? 1 : 0)
    }

    // Escape is the press's text, U+001B, not its key code: Ctrl+[ gives that text on X11, and
    // an Escape key code that comes without it is some other press.
    function test_escape_is_the_press_text_data() {
        const esc = "\u001b"
        return [
            { tag: "main area: Ctrl+[ closes the panel", key: Qt.Key_BracketLeft, mods: Qt.ControlModifier,
              text: esc, closed: true },
            { tag: "main area: the Escape key without its text is passed on", key: Qt.Key_Escape, mods: 0,
              text: "", closed: false },
            { tag: "message dialog: Ctrl+[ dismisses", message: true, key: Qt.Key_BracketLeft,
              mods: Qt.ControlModifier, text: esc, closed: true },
            { tag: "message dialog: the Escape key without its text stays", message: true, key: Qt.Key_Escape,
              mods: 0, text: "", closed: false },
            { tag: "install folder dialog: Ctrl+[ dismisses", folder: true, key: Qt.Key_BracketLeft,
              mods: Qt.ControlModifier, text: esc, closed: true },
            { tag: "install folder dialog: the Escape key without its text stays", folder: true,
              key: Qt.Key_Escape, mods: 0, text: "", closed: false },
        ]
    }

    function test_escape_is_the_press_text(data) {
        logic.auth_page = 8
        logic.panel_open = true
        logic.message_visible = data.message === true
        logic.install_folder_visible = data.folder === true
        if (data.message === true || data.folder === true)
            tryVerify(() => win.activeFocusItem !== null && win.activeFocusItem !== part("signedInLayout"), 5000,
                      "the dialog takes the keyboard")
        else
            part("signedInLayout").forceActiveFocus()
        shell.send_key(win, true, data.key, data.mods, data.text, false)
        shell.send_key(win, false, data.key, data.mods, data.text, false)
        if (data.message === true)
            compare(logic.message_visible, !data.closed)
        else if (data.folder === true)
            compare(logic.install_folder_visible, !data.closed)
        else
            compare(shell.calls, data.closed ? ["panel_closed"] : [])
        if (data.message !== true && data.folder !== true)
            compare(catcher.escapes, data.closed ? 0 : 1, "an Escape key code without its text is passed on")
    }

    // From a focused sidebar button the key travels up to the main area.
    function test_escape_from_a_sidebar_button_closes_the_overlay() {
        logic.settings_overlay_open = true
        part("signedInLayout").forceActiveFocus()
        for (let stops = 0; stops < 30 && !part("settingsButton").focus_ring_shown; ++stops)
            keyClick(Qt.Key_Tab)   // past the settings page's controls
        verify(part("settingsButton").focus_ring_shown, "Tab reaches the settings button")
        keyClick(Qt.Key_Escape)
        compare(logic.settings_overlay_open, false)
        compare(catcher.escapes, 0)
    }

    // With the message dialog open while signed in, Escape dismisses the dialog and nothing else.
    function test_escape_with_the_message_dialog_reaches_only_the_dialog() {
        logic.auth_page = 8
        logic.panel_open = true
        logic.message_visible = true
        verify(part("messageDialog").item !== null)
        compare(part("signedInLayout").enabled, false)
        keyClick(Qt.Key_Escape)
        compare(logic.message_visible, false)
        compare(shell.calls, [])
        compare(catcher.escapes, 0)
        // The dismissal hands the focus back to the main area, which now takes Escape again.
        compare(part("signedInLayout").activeFocus, true)
        keyClick(Qt.Key_Escape)
        compare(shell.calls, ["panel_closed"])
    }
}
