import QtQuick
import QtTest
import Veltra
import VeltraTest

// The install-folder dialog in the real 1200 × 700 window: the card and its error line, the two
// buttons with an empty and a chosen folder, Escape and the backdrop, and a fresh dialog after
// signing out and in again.
TestCase {
    id: test
    name: "InstallFolderDialog"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    readonly property string folder: "/home/player/.local/share/VeltraLauncher"

    property var win: null

    function dialog() { return findChild(win.contentItem, "installFolderDialog").item }
    function part(name) { return findChild(dialog(), name) }
    function change_button() { return part("installFolderChangeButton") }
    function confirm_button() { return part("installFolderConfirmButton") }

    function initTestCase() { shell.attach(logic) }

    function init() {
        logic.auth_page = 8
        logic.current_page = 0
        logic.window_maximized = false
        logic.install_folder_path = folder
        logic.install_folder_error = ""
        logic.install_folder_visible = true
        shell.clear()
        win = createTemporaryObject(window_component, test, { main_window: logic })
        win.visible = true
        verify(Frames.wait_for_frame(win.contentItem))
        compare([win.width, win.height], [1200, 700])
        win.requestActivate()
        tryVerify(() => win.active && win.activeFocusItem !== null, 5000, "the window takes the keyboard")
    }

    function cleanup() { logic.install_folder_visible = false }

    function test_opens_on_change_without_a_ring() {
        verify(dialog() !== null)
        verify(change_button().area.activeFocus)
        verify(!change_button().show_focus_ring)
        compare(findChild(win.contentItem, "signedInLayout").enabled, false)
        keyClick(Qt.Key_Down)   // a key that leaves the focus where it is shows the ring
        verify(change_button().show_focus_ring)
        compare(shell.calls, [])
    }

    function test_card_geometry_and_error_line() {
        const card = part("installFolderCard")
        compare([card.x, card.y, card.width, card.height], [250, 243.5, 700, 213])
        compare([confirm_button().x, confirm_button().y], [556, 141])
        compare([change_button().x, change_button().y], [556, 92])
        compare(part("installFolderErrorText").item, null)

        logic.install_folder_error = "Дождитесь завершения текущей операции."
        compare([card.y, card.height], [227, 246])
        compare(confirm_button().y, 174)
        const line = part("installFolderErrorText").item
        compare([part("installFolderErrorText").x, part("installFolderErrorText").y, line.width, line.height],
                [32, 144, 636, 33])
        compare([line.text, String(line.color), line.font.pixelSize], ["Дождитесь завершения текущей операции.",
                                                                       "#e58a8a", 12])
        compare([line.verticalAlignment, line.wrapMode, line.textFormat], [Text.AlignTop, Text.WordWrap, Text.PlainText])
        compare(shell.accessible_facts(line).name, "Дождитесь завершения текущей операции.")

        logic.install_folder_error = "   "
        verify(part("installFolderErrorText").item === line, "a new message keeps the line")
        compare(line.text, "   ")
        logic.install_folder_error = ""
        compare(part("installFolderErrorText").item, null)
        compare([card.y, card.height, confirm_button().y], [243.5, 213, 141])
    }

    function test_long_path_is_elided_on_one_line() {
        const long_path = "/home/player/" + "очень-длинная-папка-с-игрой/".repeat(8)
        logic.install_folder_path = long_path
        const path = part("installFolderPath")
        compare([path.x, path.width, path.height], [12, 484, 40])
        compare(path.text, long_path)
        compare(path.textFormat, Text.PlainText)
        compare(path.elide, Text.ElideRight)
        verify(path.truncated)
        compare(path.lineCount, 1)
        compare(logic.install_folder_path, long_path)
    }

    function test_empty_path_leaves_confirm_dead() {
        logic.install_folder_path = ""
        const confirm = confirm_button()
        compare([String(confirm.fill), String(findChild(confirm, "label").color)], ["#35353a", "#a7a7ad"])
        mouseMove(confirm, 50, 20)
        verify(!confirm.hovered)
        compare(findChild(confirm, "shadow").active, false)
        mouseClick(confirm, 50, 20)
        verify(dialog() !== null, "a click on the dead button stays on the card")
        // Qt 6.4's accessibility bridge derives no disabled state from the item: the body itself is
        // disabled, and its default action does nothing.
        const body = findChild(confirm, "body")
        compare(body.enabled, false)
        shell.accessible_press(body)
        confirm.area.forceActiveFocus(Qt.TabFocusReason)
        verify(!confirm.area.activeFocus)
        keyClick(Qt.Key_Return)
        change_button().area.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(!confirm.area.activeFocus, "Tab skips it")
        verify(!confirm.show_focus_ring)
        compare(shell.calls.filter((c) => c === "install_folder_confirmed"), [])

        // A chosen folder brings it to life.
        logic.install_folder_path = folder
        compare(body.enabled, true)
        shell.accessible_press(body)
        compare(shell.calls.filter((c) => c === "install_folder_confirmed"), ["install_folder_confirmed"])
    }

    function test_path_emptied_while_confirm_has_focus() {
        confirm_button().area.forceActiveFocus(Qt.TabFocusReason)
        verify(confirm_button().show_focus_ring)
        logic.install_folder_path = ""
        verify(!confirm_button().show_focus_ring)
        verify(!confirm_button().area.activeFocus)
    }

    function test_keyboard_road() {
        keyPress(Qt.Key_Return)
        verify(change_button().show_focus_ring)
        verify(change_button().shown_pressed)
        keyRelease(Qt.Key_Return)
        compare(shell.calls, ["choose_install_folder_clicked"])
        keyClick(Qt.Key_Tab)
        verify(confirm_button().area.activeFocus)
        verify(confirm_button().show_focus_ring)
        keyClick(Qt.Key_Space)
        compare(shell.calls, ["choose_install_folder_clicked", "install_folder_confirmed"])
        compare(logic.install_folder_visible, true, "the window's handler closes it, not the dialog")
    }

    function test_return_then_tab_before_release_activates_neither() {
        keyPress(Qt.Key_Return)
        keyClick(Qt.Key_Tab)
        verify(confirm_button().area.activeFocus)
        keyRelease(Qt.Key_Return)
        compare(shell.calls, [])
    }

    function test_escape_from_each_focus_scope_data() {
        return [{ tag: "change button", scope: "change" }, { tag: "confirm button", scope: "confirm" },
                { tag: "dialog root", scope: "root" }]
    }

    function test_escape_from_each_focus_scope(data) {
        if (data.scope === "confirm")
            confirm_button().area.forceActiveFocus(Qt.TabFocusReason)
        else if (data.scope === "root") {
            change_button().area.focus = false
            dialog().forceActiveFocus()
        }
        verify(data.scope !== "root" || win.activeFocusItem === dialog())
        keyClick(Qt.Key_Escape)
        compare(logic.install_folder_visible, false)
        compare(findChild(win.contentItem, "installFolderDialog").item, null)
        verify(findChild(win.contentItem, "signedInLayout").activeFocus, "the focus goes back to the main area")
        compare(shell.calls, [])
        compare(logic.install_folder_path, folder)
    }

    function test_pointer_data() {
        // The card spans (250, 243.5) to (950, 456.5); "Изменить" (806, 335.5), "Установить" (806, 384.5).
        return [
            { tag: "backdrop, top left", x: 100, y: 100, visible: false, calls: [] },
            { tag: "backdrop below the card", x: 600, y: 600, visible: false, calls: [] },
            { tag: "title", x: 300, y: 285, visible: true, calls: [] },
            { tag: "path box", x: 400, y: 355, visible: true, calls: [] },
            { tag: "card corner", x: 255, y: 450, visible: true, calls: [] },
            { tag: "Изменить", x: 860, y: 355, visible: true, calls: ["choose_install_folder_clicked"] },
            { tag: "Установить", x: 860, y: 404, visible: true, calls: ["install_folder_confirmed"] },
            { tag: "dead Установить", x: 860, y: 404, empty: true, visible: true, calls: [] },
        ]
    }

    function test_pointer(data) {
        if (data.empty === true)
            logic.install_folder_path = ""
        mouseClick(win.contentItem, data.x, data.y)
        compare(logic.install_folder_visible, data.visible)
        compare(shell.calls, data.calls)
    }

    function test_looks_under_the_pointer_data() {
        return [
            { tag: "Изменить", button: "installFolderChangeButton", rest: "#18181a", hover: "#7d67cd",
              label_rest: "#a7a7ad", label_hover: "#f2f2f4" },
            { tag: "Установить", button: "installFolderConfirmButton", rest: "#7d67cd", hover: "#8d78de",
              label_rest: "#f2f2f4", label_hover: "#f2f2f4" },
        ]
    }

    function test_looks_under_the_pointer(data) {
        const b = part(data.button)
        const label = findChild(b, "label")
        mouseMove(win.contentItem, 100, 100)
        compare([String(b.fill), String(label.color), findChild(b, "shadow").active], [data.rest, data.label_rest, false])
        mouseMove(b, 50, 20)
        compare([String(b.fill), String(label.color), findChild(b, "shadow").active], [data.hover, data.label_hover, true])
        mousePress(b, 50, 20)
        compare([String(b.fill), findChild(b, "shadow").active], ["#6550b3", true])
        mouseRelease(b, 50, 20)
        const facts = shell.accessible_facts(findChild(b, "body"))
        compare([facts.role, facts.name], [Accessible.Button, b.text])
    }

    function test_backdrop_follows_the_window() {
        compare(part("installFolderBackdrop").radius, 20)
        compare(String(part("installFolderBackdrop").color), "#8018181a")
        logic.window_maximized = true
        compare(part("installFolderBackdrop").radius, 0)
        win.width = 1400
        tryCompare(part("installFolderBackdrop"), "width", 1400)
        compare(part("installFolderCard").x, 350)
    }

    function test_sign_out_and_back_gives_a_fresh_dialog() {
        const first = dialog()
        keyClick(Qt.Key_Down)
        verify(change_button().show_focus_ring)
        logic.auth_page = 1
        compare(findChild(win.contentItem, "installFolderDialog").item, null)
        compare(logic.install_folder_visible, true)
        logic.auth_page = 8
        verify(dialog() !== null && dialog() !== first)
        verify(change_button().area.activeFocus)
        verify(!change_button().show_focus_ring, "fresh state: no ring")
    }
}
