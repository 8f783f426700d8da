import QtQuick
import QtTest
import Veltra
import VeltraTest

// The launcher-update card in the real 1200 × 700 window: which card and children each update
// state shows, where, with which texts, and its buttons' keyboard, pointer and accessibility
// activation reaching the window's callbacks.
TestCase {
    id: test
    name: "LauncherUpdateDialog"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    readonly property var update_children: ["updateStatusText", "updateMainButton", "updateLaterButton",
        "updateRestartNote", "updateProgress", "updateLaterButton2", "updateFailedText", "updateDetailText",
        "updateErrorActions"]
    readonly property var update_buttons: ["updateMainButton", "updateLaterButton", "updateLaterButton2",
        "updateCloseButton", "updateRetryButton"]
    readonly property string failure_text: "Не удалось запустить установку. Повторите попытку."

    property var win: null

    function card() { return findChild(win.contentItem, "launcherUpdateDialog").item }
    function part(name) { return findChild(card(), name) }
    function button(name) { return part(name).item }

    function show(state, required, retry, page, message) {
        logic.auth_page = page
        logic.update_checking = required
        logic.update_can_retry = retry
        logic.message_visible = message
        logic.update_state = state
    }

    function initTestCase() { shell.attach(logic) }

    function init() {
        logic.auth_page = 8
        logic.update_state = 0
        logic.update_checking = false
        logic.update_can_retry = false
        logic.message_visible = false
        logic.update_version = "0.2.0"
        logic.update_notes = "Исправления"
        logic.update_status_text = failure_text
        logic.update_progress = 0
        shell.clear()
        win = createTemporaryObject(window_component, test, { main_window: logic })
        win.visible = true
        verify(Frames.wait_for_frame(win.contentItem))
        compare(win.width, 1200)
        win.requestActivate()
        tryVerify(() => win.active, 5000, "the window takes the keyboard")
        keyClick(Qt.Key_Shift)   // under Xvfb the first key a test process simulates gets lost
    }

    function cleanup() {
        logic.update_state = 0
        logic.message_visible = false
    }

    // card: [x, y, width, height] in the window (height null: the failure layout's, checked by
    // its sum); buttons: [name, x, y in its parent (the row for the failure actions), label].
    function test_card_by_state_data() {
        const offer = [["updateMainButton", 228, 65, "Обновить"], ["updateLaterButton", 100, 65, "Позже"]]
        const working = ["updateStatusText", "updateRestartNote", "updateProgress"]
        const failed = ["updateFailedText", "updateDetailText", "updateErrorActions"]
        return [
            { tag: "0: no card", state: 0, card: null },
            { tag: "0 with every flag: no card", state: 0, required: true, retry: true, message: true, card: null },
            { tag: "1 signed in", state: 1, card: [788, 64, 372, 133],
              kids: ["updateStatusText", "updateMainButton", "updateLaterButton"], buttons: offer },
            { tag: "1 on the account screens", state: 1, page: 1, card: [812, 55, 372, 133],
              kids: ["updateStatusText", "updateMainButton", "updateLaterButton"], buttons: offer },
            { tag: "1 required: no Позже, same size", state: 1, required: true, card: [788, 64, 372, 133],
              kids: ["updateStatusText", "updateMainButton"], buttons: [offer[0]] },
            { tag: "1 under a message while signed in: hidden", state: 1, message: true, card: null },
            { tag: "1 with a message on the account screens: shown", state: 1, page: 1, message: true,
              card: [812, 55, 372, 133], kids: ["updateStatusText", "updateMainButton", "updateLaterButton"],
              buttons: offer },
            { tag: "2", state: 2, card: [644, 64, 516, 119], kids: working, buttons: [] },
            { tag: "2 under a message: hidden", state: 2, message: true, card: null },
            { tag: "3", state: 3, card: [644, 64, 516, 177], kids: working.concat(["updateLaterButton2"]),
              buttons: [["updateLaterButton2", 372, 121, "Позже"]] },
            { tag: "3 required", state: 3, required: true, card: [644, 64, 516, 137], kids: working, buttons: [] },
            { tag: "4 under a message: stays", state: 4, message: true, card: [644, 64, 516, 119],
              kids: working, buttons: [] },
            { tag: "4 on the account screens", state: 4, page: 1, card: [668, 55, 516, 119], kids: working,
              buttons: [] },
            { tag: "5 retry possible", state: 5, retry: true, card: [788, 64, 372, null], kids: failed, row: 40,
              buttons: [["updateCloseButton", 68, 0, "Позже"], ["updateRetryButton", 196, 0, "Повторить"]] },
            { tag: "5 no retry", state: 5, card: [788, 64, 372, null], kids: failed, row: 40,
              buttons: [["updateCloseButton", 196, 0, "Закрыть"]] },
            { tag: "5 required, retry possible", state: 5, required: true, retry: true, card: [788, 64, 372, null],
              kids: failed, row: 40, buttons: [["updateRetryButton", 196, 0, "Повторить"]] },
            { tag: "5 required, no retry: empty row", state: 5, required: true, card: [788, 64, 372, null],
              kids: failed, row: 0, buttons: [] },
            { tag: "5 under a message: hidden", state: 5, retry: true, message: true, card: null },
            { tag: "6 with a retry left from before", state: 6, retry: true, card: [788, 64, 372, null], kids: failed,
              row: 40, buttons: [["updateCloseButton", 196, 0, "Закрыть"]] },
            { tag: "6 on the account screens", state: 6, page: 1, card: [812, 55, 372, null], kids: failed, row: 40,
              buttons: [["updateCloseButton", 196, 0, "Закрыть"]] },
            { tag: "6 required: empty row", state: 6, required: true, retry: true, card: [788, 64, 372, null],
              kids: failed, row: 0, buttons: [] },
            { tag: "7: empty card", state: 7, retry: true, card: [788, 64, 372, 64], kids: [], buttons: [] },
            { tag: "-1 on the account screens: empty card", state: -1, page: 1, card: [812, 55, 372, 64], kids: [],
              buttons: [] },
        ]
    }

    function test_card_by_state(data) {
        show(data.state, data.required === true, data.retry === true, data.page === undefined ? 8 : data.page,
             data.message === true)
        const loader = findChild(win.contentItem, "launcherUpdateDialog")
        compare(loader.active, data.card !== null)
        if (data.card === null)
            return
        const c = card()
        const at = c.mapToItem(win.contentItem, 0, 0)
        compare([at.x, at.y, c.width], data.card.slice(0, 3))
        compare(findChild(c, "updatePointerShield").width, c.width)
        compare(findChild(c, "updatePointerShield").height, c.height)
        compare(update_children.filter((name) => part(name).active), data.kids)

        if (data.card[3] !== null) {
            compare(c.height, data.card[3])
        } else {
            const detail = part("updateDetailText")
            verify(detail.height > 16, "the detail text wraps to its own height")
            compare(part("updateFailedText").y, 32)
            compare(part("updateFailedText").height, 28)
            compare(detail.y, 68)
            compare(part("updateErrorActions").y, 68 + detail.height + 8)
            compare(part("updateErrorActions").height, data.row)
            compare(c.height, 32 + 28 + 8 + detail.height + 8 + data.row + 32)
        }

        const shown = data.buttons.map((b) => b[0])
        for (const name of update_buttons) {
            const holder = findChild(c, name)
            compare(holder !== null && holder.active, shown.indexOf(name) >= 0, name)
        }
        for (const [name, x, y, label] of data.buttons) {
            const holder = part(name)
            compare([holder.x, holder.y, holder.width, holder.height], [x, y, 112, 40], name)
            compare(holder.item.text, label)
            const facts = shell.accessible_facts(findChild(holder.item, "body"))
            compare([facts.role, facts.name], [Accessible.Button, label], name)
        }
    }

    function test_texts_by_state_data() {
        return [
            { tag: "1", state: 1, status: "Доступно обновление: 0.2.0" },
            { tag: "1 required", state: 1, required: true, status: "Требуется обновление: 0.2.0" },
            { tag: "1 long version ends in an ellipsis", state: 1, version: "0.2.0-beta.20261216",
              status: "Доступно обновление: 0.2.0-beta.20261216", cut: true },
            { tag: "1 empty version keeps the blank", state: 1, version: "", status: "Доступно обновление: " },
            { tag: "1 required, empty version", state: 1, required: true, version: "",
              status: "Требуется обновление: " },
            { tag: "2", state: 2, status: "Идет обновление, подождите",
              note: "После установки лаунчер автоматически перезапустится", note_height: 20 },
            { tag: "3", state: 3, status: "Обновление готово", note: "Ожидаю завершения текущей операции.",
              note_height: 40 },
            { tag: "4", state: 4, status: "Идет обновление, подождите",
              note: "После установки лаунчер автоматически перезапустится", note_height: 20 },
            { tag: "5", state: 5, heading: "Обновление не завершилось", detail_colour: "#e58a8a" },
            { tag: "6", state: 6, heading: "Veltra Launcher", detail_colour: "#a7a7ad" },
        ]
    }

    function test_texts_by_state(data) {
        logic.update_version = data.version === undefined ? "0.2.0" : data.version
        logic.update_status_text = data.note !== undefined && data.state === 3 ? data.note : failure_text
        show(data.state, data.required === true, false, 8, false)
        if (data.status !== undefined) {
            const status = part("updateStatusText").item
            compare(status.text, data.status)
            compare([status.width, status.height, status.font.pixelSize], [data.state === 1 ? 324 : 452, 28, 20])
            compare(status.elide, Text.ElideRight)
            // The whole line shows with a version such as 0.2.0, in either wording.
            compare(status.truncated, data.cut === true, status.text)
        }
        if (data.note !== undefined) {
            const note = part("updateRestartNote").item
            compare(note.text, data.note)
            compare([note.width, note.height], [452, data.note_height])
            compare(note.color, "#a7a7ad")
        }
        if (data.heading !== undefined) {
            compare(part("updateFailedText").item.text, data.heading)
            compare(part("updateFailedText").item.font.pixelSize, 17)
            const detail = part("updateDetailText").item
            compare(detail.text, failure_text)
            compare(String(detail.color), data.detail_colour)
            compare([detail.width, detail.font.pixelSize, detail.wrapMode], [308, 13, Text.WordWrap])
        }
    }

    function test_plain_text_for_outside_strings() {
        logic.update_version = "<b>1.0</b>"
        show(1, false, false, 8, false)
        compare(part("updateStatusText").item.textFormat, Text.PlainText)
        compare(part("updateStatusText").item.text, "Доступно обновление: <b>1.0</b>")
        logic.update_status_text = "<i>нет</i>"
        logic.update_state = 3
        compare(part("updateRestartNote").item.textFormat, Text.PlainText)
        logic.update_state = 5
        compare(part("updateDetailText").item.textFormat, Text.PlainText)
        compare(part("updateDetailText").item.text, "<i>нет</i>")
    }

    function test_status_description_follows_the_state() {
        logic.update_status_text = "Скачивание обновления…"
        show(1, false, false, 8, false)
        const status = () => shell.accessible_facts(part("updateStatusText").item)
        compare(status().description, "Исправления")
        logic.update_state = 2
        compare(status().name, "Идет обновление, подождите")
        compare(status().description, "Скачивание обновления…")
    }

    function test_progress_fill_data() {
        return [
            { tag: "2 at half", state: 2, progress: 0.5, width: 227.5, track_y: 87 },
            { tag: "2 below zero", state: 2, progress: -0.2, width: 0, track_y: 87 },
            { tag: "2 above one", state: 2, progress: 1.7, width: 455, track_y: 87 },
            { tag: "2 not a number", state: 2, progress: NaN, width: 455, track_y: 87 },
            { tag: "3 whatever the download said", state: 3, progress: 0.2, width: 455, track_y: 105 },
            { tag: "4 whatever the download said", state: 4, progress: 0, width: 455, track_y: 87 },
        ]
    }

    function test_progress_fill(data) {
        logic.update_progress = data.progress
        show(data.state, false, false, 8, false)
        const track = part("updateProgress")
        compare([track.x, track.y, track.width, track.height], [32, data.track_y, 455, 4])
        compare(findChild(track, "updateProgressFill").width, data.width)
    }

    function test_longer_detail_text_grows_the_failure_card() {
        logic.update_status_text = "Ошибка."
        show(5, false, true, 8, false)
        const detail = part("updateDetailText")
        const one_line = detail.height
        compare(detail.item.lineCount, 1)
        compare(card().height, 32 + 28 + 8 + one_line + 8 + 40 + 32)
        logic.update_status_text = failure_text + " " + failure_text + " " + failure_text
        verify(detail.item.lineCount >= 3)
        compare(detail.height, detail.item.contentHeight)
        compare(card().height, 32 + 28 + 8 + detail.height + 8 + 40 + 32)
        verify(card().height > 32 + 28 + 8 + 2 * one_line + 8 + 40 + 32)
        compare(part("updateErrorActions").y, 68 + detail.height + 8)
    }

    // A new offer while failed: "Повторить" appears, the close button moves left and is renamed,
    // keeping its instance.
    function test_retry_arriving_relabels_the_close_button() {
        show(5, false, false, 8, false)
        const close = button("updateCloseButton")
        compare([part("updateCloseButton").x, close.text], [196, "Закрыть"])
        logic.update_can_retry = true
        compare(button("updateCloseButton"), close)
        compare([part("updateCloseButton").x, close.text], [68, "Позже"])
        compare(shell.accessible_facts(findChild(close, "body")).name, "Позже")
        compare(part("updateRetryButton").x, 196)
    }

    // Every way of activating each button reaches its callback exactly once.
    function test_activation_data() {
        return [
            { tag: "Обновить", state: 1, button: "updateMainButton", call: "install_update_clicked" },
            { tag: "Позже beside Обновить", state: 1, button: "updateLaterButton", call: "update_later_clicked" },
            { tag: "lower Позже", state: 3, button: "updateLaterButton2", call: "update_later_clicked" },
            { tag: "Позже of the failure row", state: 5, retry: true, button: "updateCloseButton",
              call: "update_later_clicked" },
            { tag: "Повторить", state: 5, retry: true, button: "updateRetryButton", call: "install_update_clicked" },
        ]
    }

    function test_activation(data) {
        show(data.state, false, data.retry === true, 8, false)
        const b = button(data.button)
        b.area.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Shift)   // as in init: a key Xvfb may lose is not one the rows count
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        keyClick(Qt.Key_Space)
        compare(shell.calls, [data.call, data.call, data.call])
        mouseClick(b)
        shell.accessible_press(findChild(b, "body"))
        compare(shell.calls, [data.call, data.call, data.call, data.call, data.call])
    }

    function focus_main_button() {
        show(1, false, false, 8, false)
        const b = button("updateMainButton")
        b.area.forceActiveFocus(Qt.TabFocusReason)
        verify(b.show_focus_ring)
        return b
    }

    function test_press_one_key_release_the_other() {
        const b = focus_main_button()
        keyPress(Qt.Key_Space)
        verify(b.shown_pressed)
        compare(String(b.fill), "#6550b3")
        keyRelease(Qt.Key_Return)
        compare(shell.calls, ["install_update_clicked"])
        keyPress(Qt.Key_Return)
        keyRelease(Qt.Key_Space)
        compare(shell.calls, ["install_update_clicked", "install_update_clicked"])
    }

    function test_tab_before_the_release_activates_nothing() {
        const b = focus_main_button()
        keyPress(Qt.Key_Return)
        keyClick(Qt.Key_Tab)
        verify(button("updateLaterButton").area.activeFocus, "Tab goes from Обновить to Позже")
        verify(!b.shown_pressed)
        keyRelease(Qt.Key_Return)
        compare(shell.calls, [])
    }

    // An auto-repeating Return, as the X server sends it: presses and releases flagged as
    // repeats between the real press and the real release.
    function test_held_key_clicks_once_on_release() {
        const b = focus_main_button()
        shell.send_key(win, true, Qt.Key_Return, 0, "\r", false)
        for (let i = 0; i < 3; ++i) {
            shell.send_key(win, false, Qt.Key_Return, 0, "\r", true)
            shell.send_key(win, true, Qt.Key_Return, 0, "\r", true)
        }
        verify(b.shown_pressed)
        compare(shell.calls, [])
        shell.send_key(win, false, Qt.Key_Return, 0, "\r", false)
        compare(shell.calls, ["install_update_clicked"])
        verify(!b.shown_pressed)
    }

    function test_pointer_presses_and_the_ring() {
        const b = focus_main_button()
        mousePress(b, 50, 20, Qt.RightButton)
        mouseRelease(b, 50, 20, Qt.RightButton)
        verify(b.show_focus_ring, "a right press keeps the ring")
        mousePress(b, 50, 20, Qt.LeftButton)
        verify(!b.show_focus_ring, "a left press hides it")
        verify(b.area.activeFocus)
        mouseRelease(b, 50, 20, Qt.LeftButton)
        compare(shell.calls, ["install_update_clicked"])
        keyClick(Qt.Key_Right)
        verify(b.show_focus_ring, "the next key shows it again")
        compare(shell.calls, ["install_update_clicked"])
    }

    function test_focused_button_goes_with_its_state() {
        const b = focus_main_button()
        logic.update_state = 2
        compare(part("updateMainButton").active, false)
        compare(part("updateMainButton").item, null)
        keyClick(Qt.Key_Return)
        compare(shell.calls, [])
        logic.update_state = 1
        verify(!button("updateMainButton").area.activeFocus, "a new button starts without focus")
    }

    function test_card_shields_the_window_below() {
        show(1, false, false, 8, false)
        logic.current_page = 0
        const c = card()
        mouseClick(c, 40, 110)   // between the buttons' row and the card's edge
        mouseClick(c, 220, 85)   // the gap between Позже and Обновить
        compare(shell.calls, [])
        compare(c.activeFocus, false)
    }

    function test_message_hides_and_recreates_the_card() {
        show(1, false, false, 8, false)
        const first = card()
        logic.message_visible = true
        compare(findChild(win.contentItem, "launcherUpdateDialog").item, null)
        logic.message_visible = false
        verify(card() !== null)
        verify(card() !== first, "a fresh card")
    }
}
