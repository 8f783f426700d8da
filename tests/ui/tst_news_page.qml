import QtQuick
import QtTest
import Veltra
import VeltraTest

// The news page and the social links bar in the real window, with the test shell recording
// their callbacks and filling news_posts.
TestCase {
    id: test
    name: "NewsPage"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    property var win: null

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("newsPage").item }
    function in_page(name) { return findChild(page(), name) }
    function post(index, fields) {
        return Object.assign({ date: index + " декабря", title: "Пост " + index, body: "Текст поста " + index }, fields)
    }

    // One window for the case; each test starts on a fresh page.
    function initTestCase() {
        shell.attach(logic)
        logic.auth_page = 8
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
        logic.news_loading = false
        logic.news_error = ""
        shell.set_news(logic, [])
        logic.current_page = 4
        shell.clear()
        verify(Frames.wait_for_frame(win.contentItem))
    }

    // Shows `posts` and lets the columns lay out.
    function fill(posts) {
        shell.set_news(logic, posts)
        verify(Frames.wait_for_frame(win.contentItem))
    }

    function test_status_line_and_retry_data() {
        return [
            { tag: "loading", loading: true, error: "", line: "Загрузка новостей…", width: 1096 - 80, retry: false },
            { tag: "loading after an error", loading: true, error: "Нет связи", line: "Загрузка новостей…", width: 1096 - 80, retry: false },
            { tag: "error", loading: false, error: "Нет связи", line: "Нет связи", width: 1096 - 188, retry: true },
            { tag: "idle", loading: false, error: "", line: null, width: 0, retry: false },
        ]
    }

    function test_status_line_and_retry(data) {
        fill([post(0), post(1)])
        logic.news_loading = data.loading
        logic.news_error = data.error
        const line = in_page("newsLoading")
        compare(line.active, data.line !== null)
        if (data.line !== null) {
            compare(line.item.text, data.line)
            compare(line.item.width, data.width)
            compare(line.y, 76)
        }
        compare(in_page("newsError").active, data.retry)
        compare(in_page("newsError").x, 1096 - 140)
        compare(cards().length, 2)
    }

    function test_retry_hides_at_once() {
        logic.news_error = "Не удалось загрузить новости."
        const retry = in_page("newsError").item
        mouseClick(retry)
        compare(shell.calls, ["news_refresh_requested"])
        compare(in_page("newsError").active, false)
        compare(in_page("newsLoading").item.text, "Загрузка новостей…")
    }

    function cards() {
        const shown = []
        for (let card = in_page("newsCard0"); card !== null; card = in_page("newsCard" + shown.length))
            shown.push(card)
        return shown
    }

    function test_card_rows() {
        fill([
            post(0, { heading: "", url: "https://content.veltra.example/a" }),
            post(1, { heading: " ", note: "Заметка" }),
            post(2, { heading: "Заголовок", note: "Заметка", note_heading: "Совет", url: "https://content.veltra.example/c" }),
        ])
        const shown = cards()
        compare(shown.length, 3)
        // Heading "" has no heading line and a 12-px gap; " " has both.
        compare(findChild(shown[0], "newsHeadingLine").active, false)
        compare(findChild(shown[1], "newsHeadingLine").active, true)
        compare(findChild(shown[0], "newsBody").y, 20 + 8 + findChild(shown[0], "newsTitleBox").height + 12)
        compare(findChild(shown[1], "newsBody").y, 20 + 8 + findChild(shown[1], "newsTitleBox").height + 20)
        compare(findChild(shown[0], "newsNote").active, false)
        compare(findChild(shown[1], "newsNote").active, true)
        compare(findChild(shown[0], "newsMore").active, true)
        compare(findChild(shown[1], "newsMore").active, false)
        compare(findChild(shown[0], "newsMore").height, 60)
        // n − 1 separators, 64 px each.
        compare(shown.map((c) => findChild(c, "newsFooter").active), [true, true, false])
        compare(findChild(shown[0], "newsFooter").height, 64)
        // The card is the sum of its rows; the title box is at least 32.
        const first = shown[0]
        verify(findChild(first, "newsTitleBox").height >= 32)
        compare(first.height, 20 + 8 + findChild(first, "newsTitleBox").height + 12
                + findChild(first, "newsBody").height + 60 + 64)
        // The note block: 16 px, heading line, 8 px, paragraph.
        const note = findChild(shown[2], "newsNote").item
        compare(note.height, 16 + Math.max(28, note.children[1].children[0].height) + 8
                + note.children[1].children[1].height)
        // The list ends with its 16-px band; the cards stack with no gap.
        compare(shown[1].y, shown[0].height)
        compare(in_page("newsListEnd").y, shown[0].height + shown[1].height + shown[2].height)
    }

    function test_long_title_wraps_and_grows() {
        fill([post(0), post(1, { title: "Очень длинный заголовок новости ".repeat(12) })])
        const shown = cards()
        verify(findChild(shown[1], "newsTitleBox").height > findChild(shown[0], "newsTitleBox").height + 20)
        const before = findChild(shown[1], "newsTitleBox").height
        win.width = 1000
        tryVerify(() => findChild(shown[1], "newsTitleBox").height > before)
    }

    function test_read_more_sends_the_rows_url() {
        fill([post(0, { url: "https://content.veltra.example/a" })])
        const button = findChild(cards()[0], "newsMoreButton")
        mouseClick(button)
        button.activation.forceActiveFocus(Qt.TabFocusReason)
        keyPress(Qt.Key_Return)
        keyPress(Qt.Key_Return)
        keyRelease(Qt.Key_Return)
        compare(shell.calls, ["news_link_clicked https://content.veltra.example/a",
                              "news_link_clicked https://content.veltra.example/a"])
    }

    function test_social_icons_send_their_keys() {
        logic.current_page = 0
        const bar = part("socialLinks")
        compare(bar.active, true)
        compare(bar.x, 96)
        compare(bar.y, 64)
        for (const name of ["socialDonatex", "socialDiscord", "socialTwitch", "socialTelegram"])
            mouseClick(findChild(bar.item, name))
        findChild(bar.item, "socialTwitch").activation.forceActiveFocus(Qt.TabFocusReason)
        keyPress(Qt.Key_Space)
        keyRelease(Qt.Key_Space)
        compare(shell.calls, ["social_link_clicked donatex", "social_link_clicked discord",
                              "social_link_clicked twitch", "social_link_clicked telegram",
                              "social_link_clicked twitch"])
        logic.current_page = 4
        compare(part("socialLinks").active, false)
    }

    function test_hover_and_focus_give_two_bubbles() {
        logic.current_page = 0
        const bar = part("socialLinks").item
        findChild(bar, "socialDiscord").activation.forceActiveFocus(Qt.TabFocusReason)
        mouseMove(findChild(bar, "socialTelegram"), 10, 10)
        tryCompare(findChild(bar, "socialLabelTelegram"), "active", true)
        compare(findChild(bar, "socialLabelDiscord").active, true)
        compare(findChild(bar, "socialLabelDonateX").active, false)
        const bubble = findChild(bar, "socialLabelTelegram")
        compare(bubble.x, 90.8667)
        compare(bubble.y, 36)
        compare(bubble.item.height, 31)
        mouseMove(win.contentItem, 600, 400)
        tryCompare(findChild(bar, "socialLabelTelegram"), "active", false)
    }
}
