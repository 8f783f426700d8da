import QtQuick
import QtTest
import Veltra

Item {
    id: scene
    width: 1000
    height: 600

    PlayCard {
        id: card
        width: 896
        height: 528
        property int clicks: 0
        onClicked: clicks += 1
    }

    TestCase {
        name: "PlayCard"
        when: windowShown

        function part(name) { return findChild(card, name) }

        function init() {
            card.clicks = 0
            card.state_value = 1
            card.actions_enabled = true
            card.detail = ""
            card.status = "Клиент не установлен"
            card.progress = 0
            part("playFocusArea").focus = false
            scene.forceActiveFocus()
        }

        function test_caption_and_title_data() {
            return [
                { tag: "0", state: 0, caption: "Играть", title: "Minecraft 1.21.1" },
                { tag: "1", state: 1, caption: "Установить", title: "Veltra Launcher" },
                { tag: "2", state: 2, caption: "Отменить", title: "Minecraft 1.21.1" },
                { tag: "3", state: 3, caption: "Играть", title: "Minecraft 1.21.1" },
                { tag: "4", state: 4, caption: "Повторить", title: "Minecraft 1.21.1" },
                { tag: "5", state: 5, caption: "Продолжить", title: "Minecraft 1.21.1" },
                { tag: "6", state: 6, caption: "Обновить", title: "Minecraft 1.21.1" },
                { tag: "7", state: 7, caption: "Игра запущена", title: "Minecraft 1.21.1" },
                { tag: "8", state: 8, caption: "Играть", title: "Minecraft 1.21.1" },
            ]
        }

        function test_caption_and_title(data) {
            card.state_value = data.state
            compare(part("playCaption").text, data.caption)
            compare(part("playTitle").text, data.title)
            compare(part("playButton").Accessible.name, data.caption)
            const caption = part("playCaption")
            compare(caption.Accessible.ignored, false)
            compare(caption.Accessible.role, Accessible.StaticText)
            compare(caption.Accessible.name, data.caption)
        }

        function test_running_geometry() {
            const button = part("playButton")
            compare(button.x, 896 - 197 - 32)
            compare(button.y, 528 - 86)
            compare(part("playTitle").y, 528 - 110)
            compare(part("playProgress").active, false)
            // The focus ring keeps to the button when Space starts an operation under it.
            part("playFocusArea").forceActiveFocus(Qt.TabFocusReason)
            const ring = () => part("playFocusRing").item
            compare([ring().x, ring().y, ring().width, ring().height, ring().radius], [2, 2, 193, 50, 10])
            keyClick(Qt.Key_Space)
            compare(card.clicks, 1)
            card.state_value = 2
            compare(button.width, 198)
            compare(button.x, 896 - 198 - 32)
            compare(button.radius, 10)
            compare([ring().x, ring().y, ring().width, ring().height, ring().radius], [2, 2, 194, 50, 8])
            card.state_value = 1
            compare([ring().width, ring().height, ring().radius], [193, 50, 10])
            card.state_value = 2
            compare(part("playTitle").y, 528 - 136)
            compare(part("playStatus").y, 528 - 136 + 56)
            compare(part("playProgress").active, true)
            card.detail = "Загрузка библиотек"
            compare(part("playDetail").active, true)
            compare(part("playStatus").y, 528 - 136 + 76)
            card.progress = 1.5
            compare(findChild(part("playProgress").item, "playProgressFill").width, 896 - 282)
            card.progress = -0.2
            compare(findChild(part("playProgress").item, "playProgressFill").width, 0)
        }

        function test_disabled_button_ignores_clicks_and_keys() {
            card.actions_enabled = false
            mouseClick(part("playButton"))
            part("playFocusArea").forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(card.clicks, 0)
            compare(part("playCaption").color, Qt.color("#A7A7AD"))
            tryCompare(part("playButton"), "color", Qt.color("#35353A"), 1000)
            card.actions_enabled = true
            tryCompare(part("playButton"), "color", Qt.color("#7D67CD"), 1000)
            mouseClick(part("playButton"))
            compare(card.clicks, 1)
        }

        function test_space_held_then_released_fires_once() {
            part("playFocusArea").forceActiveFocus(Qt.TabFocusReason)
            keyPress(Qt.Key_Space)
            keyPress(Qt.Key_Space)  // the key repeats while held
            keyPress(Qt.Key_Space)
            compare(card.clicks, 0)
            compare(card.pressed, true)
            keyRelease(Qt.Key_Space)
            compare(card.clicks, 1)
            compare(card.pressed, false)
        }

        function test_release_without_press_fires_nothing() {
            part("playFocusArea").forceActiveFocus(Qt.TabFocusReason)
            keyRelease(Qt.Key_Return)
            compare(card.clicks, 0)
            keyPress(Qt.Key_Return)
            keyRelease(Qt.Key_Return)
            compare(card.clicks, 1)
        }

        function test_focus_loss_disarms_the_key() {
            part("playFocusArea").forceActiveFocus(Qt.TabFocusReason)
            keyPress(Qt.Key_Return)
            scene.forceActiveFocus()
            keyRelease(Qt.Key_Return)
            compare(card.clicks, 0)
        }

        function test_click_after_tab_hides_the_focus_ring() {
            part("playFocusArea").forceActiveFocus(Qt.TabFocusReason)
            compare(part("playFocusRing").active, true)
            mouseClick(part("playButton"))
            compare(card.clicks, 1)
            compare(part("playFocusArea").activeFocus, true)
            compare(part("playFocusRing").active, false)
            // Disabled and enabled again: Qt parks the focus meanwhile; still no ring.
            card.actions_enabled = false
            card.actions_enabled = true
            compare(part("playFocusArea").activeFocus, true)
            compare(part("playFocusRing").active, false)
            keyClick(Qt.Key_Shift)
            compare(part("playFocusRing").active, true)
        }

        function test_accessible_action_respects_enabled() {
            const button = part("playButton")
            compare(button.Accessible.role, Accessible.Button)
            card.activate()
            compare(card.clicks, 1)
            card.actions_enabled = false
            card.activate()
            compare(card.clicks, 1)
        }
    }
}
