import QtQuick
import QtTest
import Veltra
import VeltraTest
import "road_wait.js" as Road

// A player's road through the add-ons page of the real window, with the real add-ons logic on
// a temporary game folder and the world's catalog: the cards with their pictures, the totem
// installed from the catalog and removed through the question, a replacement answered both
// ways, and an install that waited for an open question runs once the page is left. The steps
// run in name order and build on each other.
TestCase {
    id: test
    name: "AddonsRoad"
    when: windowShown

    AddonsRoad { id: road }
    TestMainWindow { id: logic }
    Component { id: window_component; LauncherWindow {} }

    property var win: null

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("addonsPage").item }
    function on_page(name) { return findChild(page(), name) }
    function list() { return on_page("addonList") }

    function idle() {
        Road.wait_for(test, logic, () => !logic.addons_busy && !logic.addons_restart_needed, 20000,
                      "the add-ons are idle")
    }

    /// The index of the first row whose fields pass `wanted`, brought into view; -1 if none.
    function find_row(wanted) {
        for (let i = 0; i < list().count; ++i) {
            list().positionViewAtIndex(i, ListView.Contain)
            const row = list().itemAtIndex(i)
            if (row && wanted(row.model))
                return i
        }
        return -1
    }
    function card(index) {
        list().positionViewAtIndex(index, ListView.Contain)
        return findChild(list().itemAtIndex(index), "addonCard").item
    }
    function select_row(wanted) {
        const index = find_row(wanted)
        verify(index >= 0, "the row is listed")
        mouseClick(findChild(card(index), "selectBox"))
        tryVerify(() => list().itemAtIndex(index).model.selected === true)
    }
    function click_loaded(name) {
        const item = on_page(name).item
        tryVerify(() => item.active)
        mouseClick(item)
    }
    function confirm_button(name) { return findChild(on_page("removeConfirm").item, name) }

    function initTestCase() {
        win = window_component.createObject(test, { main_window: logic })
        win.visible = true
        verify(road.start(logic))
        logic.auth_page = 8
        logic.page_selected(3)
        tryVerify(() => page() !== null)
        idle()
    }

    function cleanupTestCase() {
        road.stop()
        win.destroy()
    }

    function test_1_cards_show_the_catalog_with_pictures() {
        Road.wait_for(test, logic, () => list().count > 5, 20000, "the catalog is listed, the upload card last")
        verify(list().contentHeight > list().height, "the list scrolls")
        const totem = find_row(row => row.id === "totem-dorvask")
        verify(totem >= 0)
        const pictured = find_row(row => row.has_image === true)
        verify(pictured >= 0, "a row has its picture")
        const image = findChild(card(pictured), "pictureImage")
        tryCompare(image, "status", Image.Ready)
        verify(image.implicitWidth > 0)
        const authored = find_row(row => row.author.length > 0)
        verify(authored >= 0)
        compare(findChild(card(authored), "authorLine").item.text.indexOf("Автор: "), 0)
        list().positionViewAtEnd()
        const upload = findChild(list().itemAtIndex(list().count - 1), "uploadCard").item
        compare(upload.label, "Загрузить текстурпак")
    }

    function test_2_the_totem_installs_from_its_card() {
        select_row(row => row.id === "totem-dorvask")
        click_loaded("installAction")
        idle()
        mouseClick(on_page("installedButton"))
        Road.wait_for(test, logic, () => find_row(row => row.id === "totem-dorvask") >= 0, 20000, "the totem is installed")
    }

    function test_3_removal_goes_through_the_question() {
        select_row(row => row.id === "totem-dorvask")
        click_loaded("removeAction")
        compare(page().confirm_open, true)
        compare(logic.addons_input_blocked, true)
        mouseClick(confirm_button("confirmButton"))
        compare(on_page("removeConfirm").active, false)
        compare(logic.addons_input_blocked, false)
        idle()
        Road.wait_for(test, logic, () => find_row(row => row.id === "totem-dorvask") < 0, 20000, "the totem is removed")
    }

    // What an import ends in reaches the notice banner; what it is doing meanwhile does not.
    function test_3a_outcomes_show_in_the_notice_banner_until_ok() {
        const cases = [
            { file: road.write_broken("Broken.zip"), failed: true },
            { file: road.write_pack("Banner.zip", "banner"), text: "ZIP установлен." },
        ]
        logic.notice_text = ""  // what the earlier steps did
        for (const c of cases) {
            const seen = []
            const record = () => seen.push(logic.notice_text)
            logic.notice_text_changed.connect(record)
            road.drop(c.file)
            tryVerify(() => logic.notice_text.length > 0, 20000, "the outcome shows in the banner")
            idle()
            logic.notice_text_changed.disconnect(record)
            compare(seen, [logic.addons_status_text], "only the outcome reached the banner")
            if (c.text !== undefined)
                compare(logic.notice_text, c.text)
            else
                verify(logic.notice_text.indexOf("…") < 0, logic.notice_text)
            compare(findChild(part("noticeOverlay").item, "noticeText").text, logic.notice_text)
            mouseClick(findChild(part("noticeOverlay").item, "noticeButton"))
            compare([logic.notice_text, logic.addons_status_text], ["", ""])
            tryCompare(part("noticeOverlay"), "item", null)
        }
    }

    function test_4_a_replacement_is_answered_both_ways() {
        road.drop(road.write_pack("Road.zip", "first"))
        idle()
        const first = road.installed_pack("Road.zip")
        verify(first.length > 0)

        const second = road.write_pack("Road.zip", "second")
        road.drop(second)
        Road.wait_for(test, logic, () => logic.addons_upload_kind.length > 0, 20000, "the replace question is asked")
        compare(findChild(on_page("removeConfirm").item, "question").text,
                "В игровом каталоге уже есть «Road.zip». Заменить этот файл?")
        mouseClick(confirm_button("confirmButton"))
        tryCompare(on_page("removeConfirm"), "active", false)
        idle()
        const second_bytes = road.written_pack(second)
        compare(road.installed_pack("Road.zip"), second_bytes)

        road.drop(road.write_pack("Road.zip", "third"))
        Road.wait_for(test, logic, () => logic.addons_upload_kind.length > 0, 20000, "the upload question is asked")
        mouseClick(confirm_button("cancelButton"))
        tryCompare(on_page("removeConfirm"), "active", false)
        idle()
        compare(road.installed_pack("Road.zip"), second_bytes, "the installed file is kept")
    }

    function test_5_an_install_waits_for_the_question_and_runs_after_leaving() {
        select_row(row => row.title === "Road.zip")
        click_loaded("removeAction")
        compare(logic.addons_input_blocked, true)
        road.drop(road.write_pack("Later.zip", "later"))
        wait(1000)
        compare(road.installed_pack("Later.zip"), "", "the install waits while the question is open")
        logic.page_selected(0)
        tryCompare(part("addonsPage"), "item", null)
        compare(logic.addons_input_blocked, false)
        idle()
        verify(road.installed_pack("Later.zip").length > 0)
        verify(road.installed_pack("Road.zip").length > 0, "nothing was removed")
    }
}
