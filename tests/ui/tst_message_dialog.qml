import QtQuick
import QtTest
import Veltra
import VeltraTest

TestCase {
    id: test
    name: "MessageDialog"
    when: windowShown
    width: 800
    height: 600

    TestMainWindow { id: logic }
    Component {
        id: dialog_component
        MessageDialog { width: test.width; height: test.height }
    }

    property var dialog: null

    function part(name) { return findChild(dialog, name) }

    function init() {
        logic.message_title = "Заголовок"
        logic.message_text = "Текст сообщения"
        logic.message_visible = true
        dialog = createTemporaryObject(dialog_component, test, { main_window: logic })
        verify(dialog !== null)
        verify(waitForRendering(dialog))
    }

    function test_geometry_follows_the_window() {
        compare(part("messagePanel").width, 720)
        compare(part("messagePanel").x, 40)
        compare(part("messagePanel").y, 135)
        dialog.width = 600
        compare(part("messagePanel").width, 520)
        compare(part("messageTitle").text, "Заголовок")
        logic.message_text = "Другой текст"
        compare(part("messageBody").text, "Другой текст")
    }

    function test_focus_starts_on_the_button_without_its_ring() {
        verify(part("messageButtonFocus").activeFocus)
        compare(dialog.focus_ring_shown, false)
        keyClick(Qt.Key_Shift)
        compare(dialog.focus_ring_shown, true)
        compare(logic.message_visible, true)
    }

    function test_escape_dismisses() {
        keyClick(Qt.Key_Escape)
        compare(logic.message_visible, false)
        compare(logic.message_title, "Заголовок")
        compare(logic.message_text, "Текст сообщения")
    }

    function test_space_dismisses_on_release() {
        keyPress(Qt.Key_Space)
        compare(dialog.button_down, true)
        compare(logic.message_visible, true)
        keyRelease(Qt.Key_Space)
        compare(logic.message_visible, false)
    }
}
