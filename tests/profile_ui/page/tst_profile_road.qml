import QtQuick
import QtTest
import Veltra
import VeltraTest
import "../../ui/road/road_wait.js" as Road

// The profile page's road in the real window against the world's account API, with the real
// account service, profile handlers, drop route and 3D viewer: sign in, open the profile, drop
// a PNG on the 3D view, save it, and find it again on the next visit. Screenshots of each step
// are kept under the build folder. The steps run in name order and build on each other.
TestCase {
    id: test
    name: "ProfileRoad"
    when: windowShown

    ProfileRoad { id: road }
    ProfilePageShell { id: shell }
    Component { id: logic_component; TestMainWindow {} }
    Component { id: window_component; LauncherWindow {} }

    readonly property string email: "skin-road@veltra.example"
    property var logic: null
    property var win: null

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("profilePage").item }
    function in_page(name) { return findChild(page(), name) }

    // A window point of an item.
    function at(item, x, y) { return item.mapToItem(win.contentItem, x, y) }

    function distance(colour, expected) {
        return Math.abs(colour.r - expected.r) * 255 + Math.abs(colour.g - expected.g) * 255
               + Math.abs(colour.b - expected.b) * 255
    }

    // Grabs the window until every probe shows its colour (animations run per frame) or 15 s
    // pass, keeps the picture and checks the probes: { what, item, x, y, colour } exact up to
    // rounding, or { what, item, x, y, not: colour } for "anything but".
    function expect_picture(name, probes) {
        let image = null
        const good = (p) => {
            const point = at(p.item, p.x, p.y)
            const actual = image.pixel(Math.round(point.x), Math.round(point.y))
            return p.not !== undefined ? distance(actual, Qt.color(p.not)) > 30 : distance(actual, Qt.color(p.colour)) <= 6
        }
        const started = Date.now()
        do {
            wait(200)
            image = grabImage(win.contentItem)
        } while (!probes.every(good) && Date.now() - started < 15000)
        image.save(shell.screenshot_folder() + "/profile-" + name + ".png")
        for (const p of probes) {
            const point = at(p.item, p.x, p.y)
            verify(good(p), name + ", " + p.what + ": got " + image.pixel(Math.round(point.x), Math.round(point.y)))
        }
        return image
    }

    // Whether some pixel of the item's box is drawn at least half in the failure red (the
    // text is antialiased; the normal grey has no red cast).
    function shows_failure_red(image, item) {
        const origin = at(item, 0, 0)
        for (let y = Math.ceil(origin.y); y < origin.y + item.height; ++y)
            for (let x = Math.ceil(origin.x); x < origin.x + item.width; ++x) {
                const c = image.pixel(x, y)
                if (c.r - c.g > 0.5 * (0xE5 - 0x8A) / 255)
                    return true
            }
        return false
    }

    function settled() {
        Road.wait_for(test, logic, () => !logic.auth_busy && !logic.profile_busy, 20000,
                      "the account and profile services are idle")
    }

    function type_into(field_name, text) {
        const input = part(field_name).input_item
        input.remove(0, input.length)
        input.insert(0, text)
    }

    function initTestCase() {
        logic = logic_component.createObject(test)
        win = window_component.createObject(test, { main_window: logic })
        win.visible = true
        verify(road.start(logic))
        settled()
        compare(logic.auth_page, 1, "no session: the sign-in screen")
    }

    function cleanupTestCase() {
        road.stop()
        win.destroy()
        logic.destroy()
    }

    function test_1_sign_in_and_open_the_profile() {
        road.add_account(email, "Skin_Road", "road-pass-1")
        type_into("loginEmailField", email)
        type_into("loginPasswordField", "road-pass-1")
        mouseClick(findChild(part("loginButton"), "body") || part("loginButton"))
        Road.wait_for(test, logic, () => logic.auth_page === 8, 20000, "signed in")
        settled()
        mouseClick(part("profileButton"))
        tryCompare(logic, "current_page", 2)
        tryCompare(logic, "skin_preview_active", true, 20000)
        settled()
        compare(in_page("nicknameLabel").item.text, "Skin_Road")
        compare(in_page("emailValue").text, email)
        verify(logic.profile_text_c.length > 0)
        compare(in_page("idInput").text, logic.profile_text_c)

        const view = in_page("viewFrame")
        expect_picture("signed-in", [
            { what: "page", item: page(), x: 600, y: 20, colour: "#222225" },
            { what: "preview card", item: in_page("previewCard"), x: 8, y: 200, colour: "#2C2C30" },
            { what: "disabled save", item: in_page("saveButton"), x: 20, y: 6, colour: "#35353A" },
            { what: "figure in the view", item: view, x: view.width / 2, y: view.height / 2, not: "#18181A" },
        ])
        // The 0.3 px separator of the account card: its whole row is lighter than the card.
        const card = in_page("accountDataCard")
        const image = grabImage(win.contentItem)
        const row = Math.floor(at(card, 0, 88).y)
        const fill = image.pixel(Math.round(at(card, 100, 0).x), row + 6)
        compare(distance(fill, Qt.color("#2C2C30")) <= 6, true, "the card below the line: " + fill)
        for (let x = Math.ceil(at(card, 16, 0).x); x < at(card, card.width - 16, 0).x - 1; ++x) {
            const pixel = image.pixel(x, row)
            verify(pixel.r > fill.r + 0.05 && pixel.g > fill.g + 0.05 && pixel.b > fill.b + 0.05,
                   "the separator at x " + x + ": " + pixel + " on " + fill)
        }
    }

    function test_2_drop_a_png_on_the_view_and_save_it() {
        const path = road.write_skin(200, 40, 40)
        verify(path.length > 0)
        const view = in_page("viewFrame")
        const centre = at(view, view.width / 2, view.height / 2)
        road.hover_file(logic, centre.x, centre.y, path)
        compare(logic.skin_drop_hover_a, true, "the page reported its 3D view as the first zone")
        expect_picture("drop-hover", [
            { what: "drop highlight border", item: view, x: 1, y: 180, colour: "#B9A9FF" },
        ])
        compare(road.drop_file(logic, centre.x, centre.y, path), 0)
        compare(logic.skin_drop_hover_a, false)
        settled()
        compare(logic.profile_status_error, false, logic.profile_status_text)
        compare(logic.profile_flag_c, true, "the dropped skin is an unsaved preview")
        expect_picture("preview", [
            { what: "enabled save", item: in_page("saveButton"), x: 20, y: 6, colour: "#7D67CD" },
            { what: "figure in the view", item: view, x: view.width / 2, y: view.height / 2, not: "#18181A" },
        ])

        mouseClick(in_page("saveButton"))
        settled()
        compare(logic.profile_status_error, false, logic.profile_status_text)
        compare(logic.profile_flag_c, false, "saved")
    }

    function test_3_the_saved_skin_is_there_on_the_next_visit() {
        mouseClick(part("homeButton"))
        tryCompare(logic, "current_page", 0)
        mouseClick(part("profileButton"))
        tryCompare(logic, "current_page", 2)
        settled()
        compare(logic.skin_flag, true, "a custom skin")
        const view = in_page("viewFrame")
        const image = expect_picture("saved", [
            { what: "figure in the view", item: view, x: view.width / 2, y: view.height / 2, not: "#18181A" },
        ])
        const middle = at(view, view.width / 2, view.height / 2)
        const figure = image.pixel(Math.round(middle.x), Math.round(middle.y))
        verify(figure.r > figure.g + 0.15, "the red skin: " + figure)

        // A failure in the status line shows in its failure colour.
        logic.profile_status_text = "Не удалось сохранить скин"
        logic.profile_status_error = true
        wait(100)
        verify(shows_failure_red(grabImage(win.contentItem), in_page("profileStatus")))
        logic.profile_status_error = false
        wait(100)
        verify(!shows_failure_red(grabImage(win.contentItem), in_page("profileStatus")))
    }
}
