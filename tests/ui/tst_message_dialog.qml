import QtQuick
import QtTest
import Veltra
import VeltraTest

// The dialog drawn over a visible 800 × 600 scene (a TestCase item itself is not drawn).
Item {
    id: scene
    width: 800
    height: 600

    TestCase {
        id: test
        name: "MessageDialog"
        when: windowShown

        TestMainWindow { id: logic }
        Component {
            id: dialog_component
            MessageDialog { width: scene.width; height: scene.height }
        }

        property var dialog: null

        function part(name) { return findChild(dialog, name) }

        function init() {
            logic.message_title = "Заголовок"
            logic.message_text = "Текст сообщения"
            logic.message_visible = true
            dialog = createTemporaryObject(dialog_component, scene, { main_window: logic })
            verify(dialog !== null)
            verify(Frames.wait_for_frame(dialog))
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

        function test_pointer_dismissal_data() {
            // Points in the 800 × 600 test window; the panel spans (40, 135) to (760, 465) and its
            // button (592, 405) to (732, 449).
            return [
                { tag: "backdrop above the panel", x: 400, y: 60, dismissed: true },
                { tag: "backdrop beside the panel", x: 20, y: 300, dismissed: true },
                { tag: "panel, title line", x: 100, y: 180, dismissed: false },
                { tag: "panel, beside the button", x: 560, y: 430, dismissed: false },
                { tag: "button", x: 660, y: 427, dismissed: true },
            ]
        }

        function test_pointer_dismissal(data) {
            mouseClick(scene, data.x, data.y)
            compare(logic.message_visible, !data.dismissed)
        }

        function test_press_on_the_button_released_outside_keeps_the_dialog() {
            verify(part("messageButtonFocus").activeFocus)
            keyClick(Qt.Key_Shift)
            compare(dialog.focus_ring_shown, true)
            mousePress(scene, 660, 427)
            compare(dialog.button_down, true)
            compare(dialog.focus_ring_shown, false, "a press on the focused button hides its ring")
            mouseMove(scene, 400, 300)
            mouseRelease(scene, 400, 300)
            compare(logic.message_visible, true)
            compare(dialog.button_down, false)
            compare(dialog.focus_ring_shown, false)
        }
    }
}
