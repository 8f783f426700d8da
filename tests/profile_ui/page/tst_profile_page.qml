import QtQuick
import QtTest
import Veltra
import VeltraTest

// The profile page in the real window: when it exists, what survives a visit, its ten buttons,
// its layout at three widths, the drop zones it reports and the pointer on the 3D view; the
// shell records the callbacks the page raises.
TestCase {
    id: test
    name: "ProfilePage"
    when: windowShown

    TestMainWindow { id: logic }
    ProfilePageShell { id: shell }
    Component {
        id: window_component
        LauncherWindow {}
    }

    // A bare scroll view of the page's kind, laid over the page's own for one gesture.
    Component {
        id: bare_scroll_component
        Flickable {
            clip: true
            contentWidth: width
            contentHeight: 486
            boundsBehavior: Flickable.StopAtBounds
        }
    }

    property var win: null
    property var bare_scroll: null

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("profilePage").item }
    function in_page(name) { return findChild(page(), name) }
    function scroll() { return in_page("profileScroll") }

    // The activation behaviour inside a button (an ActivationArea answers is_activation_key).
    function activation_of(item) {
        if (item.is_activation_key !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = activation_of(item.children[i])
            if (found)
                return found
        }
        return null
    }
    // The focus ring inside a button (a ButtonOutline answers host_radius).
    function ring_of(item) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.host_radius !== undefined)
                return child
            const found = ring_of(child)
            if (found)
                return found
        }
        return null
    }
    // The element assistive technology sees: a push button's body, else the button itself.
    function accessible_item(item) {
        const body = findChild(item, "body")
        return body ? body : item
    }

    function initTestCase() {
        shell.attach(logic)
        win = window_component.createObject(test, { main_window: logic })
        win.visible = true
        win.requestActivate()
        tryVerify(() => win.active, 5000, "the window takes the keyboard")
    }

    function cleanupTestCase() { win.destroy() }

    function cleanup() {
        if (bare_scroll)
            bare_scroll.destroy()
        bare_scroll = null
    }

    function init() {
        logic.current_page = 0
        win.minimumWidth = 0
        win.minimumHeight = 0
        win.width = 1104
        win.height = 700
        tryCompare(win.contentItem, "width", 1104)
        tryCompare(win.contentItem, "height", 700)
        logic.auth_page = 8
        logic.settings_overlay_open = false
        logic.profile_busy = false
        logic.auth_busy = false
        logic.profile_dialog = 0
        logic.profile_has_changes = false
        logic.profile_nickname = "Steve"
        logic.profile_nickname_draft = ""
        logic.profile_flag_b = true
        logic.profile_flag_c = true
        logic.skin_preview_active = true
        logic.skin_model_name = "classic"
        logic.skin_view_error = ""
        logic.skin_drop_hover_a = false
        logic.skin_drop_hover_b = false
        logic.skin_view_zoom = 0
        logic.current_page = 2
        verify(page() !== null)
        verify(waitForRendering(win.contentItem))
        if (!win.active) {
            win.requestActivate()
            tryVerify(() => win.active, 5000, "the window holds the keyboard")
        }
        shell.clear()
    }

    function test_page_exists_only_on_page_two_without_the_settings_overlay() {
        verify(part("profilePage").active)
        logic.settings_overlay_open = true
        verify(!part("profilePage").active)
        logic.settings_overlay_open = false
        verify(part("profilePage").active, "shown again without another navigation")
        logic.current_page = 1
        verify(!part("profilePage").active)
    }

    function test_dialog_edit_and_scroll_survive_a_visit_and_a_reset_opens_at_the_top() {
        mouseClick(in_page("nicknameButton"))
        in_page("nicknameEditor").item.input_item.text = "Alex"
        win.height = 400
        tryCompare(win.contentItem, "height", 400)
        mouseWheel(in_page("previewCard"), 5, 20, 0, -120)  // over the heading: the page scrolls
        tryVerify(() => scroll().contentY > 0 && !scroll().moving)
        const kept = scroll().contentY
        compare(logic.skin_view_zoom, kept, "the window follows the page's scroll position")
        logic.profile_dialog = 2

        logic.current_page = 0
        logic.current_page = 2
        compare(in_page("accountDialog").active, true)
        compare(in_page("nicknameEditor").item.input_item.text, "Alex")
        compare(logic.profile_has_changes, true)
        compare(scroll().contentY, kept)

        logic.current_page = 0
        shell.reset_view(logic)
        logic.current_page = 2
        compare(scroll().contentY, 0)
        compare(in_page("accountDialog").active, false)
        compare(in_page("nicknameLabel").active, true)
    }

    // One wheel notch and one released drag move the page as far as they move a bare scroll view
    // of its size: the window's copy of the offset neither cuts a wheel step nor stops a flick.
    // Both act on the strip right of the cards, where nothing but the scroll view takes the pointer.
    function test_scrolls_as_far_as_a_bare_scroll_view_data() {
        return [
            { tag: "wheel notch", wheel: true },
            { tag: "released drag", wheel: false },
        ]
    }

    function scroll_gesture(view, data) {
        const x = view.width - 4
        if (data.wheel) {
            mouseWheel(view, x, 20, 0, -120)
        } else {
            mousePress(view, x, 110)
            for (let y = 100; y >= 40; y -= 10)
                mouseMove(view, x, y, 10, Qt.LeftButton)
            mouseRelease(view, x, 40, Qt.LeftButton, Qt.NoModifier, 10)
        }
        tryVerify(() => view.contentY > 0 && !view.moving, 5000,
                  "the view comes to rest after moving (at " + view.contentY + ", moving " + view.moving + ")")
        return view.contentY
    }

    function test_scrolls_as_far_as_a_bare_scroll_view(data) {
        win.height = 300
        tryCompare(page(), "height", 228)
        const moved = scroll_gesture(scroll(), data)
        compare(logic.skin_view_zoom, Math.fround(moved), "the window keeps where the page came to rest")

        const at = scroll().mapToItem(win.contentItem, 0, 0)
        bare_scroll = bare_scroll_component.createObject(win.contentItem, {
            x: at.x, y: at.y, z: 1, width: scroll().width, height: scroll().height })
        verify(waitForRendering(win.contentItem))
        const bare = scroll_gesture(bare_scroll, data)
        verify(bare < bare_scroll.contentHeight - bare_scroll.height, "the bare view stops short of the end: " + bare)
        fuzzyCompare(moved, bare, 1, "the page moves as far as the bare view")
    }

    // The ten buttons, enabled while idle with an unsaved skin the server knows: what each one
    // raises, and that only the zoom buttons work while a request is in flight.
    function test_buttons_data() {
        return [
            // ring: its width, height and radius at a page 1000 wide; narrow: its width at 600.
            { tag: "zoom in", name: "zoomInButton", call: "viewer_zoomed|120", busy_usable: true, ring: [18, 18, 4] },
            { tag: "zoom out", name: "zoomOutButton", call: "viewer_zoomed|-120", busy_usable: true, ring: [18, 18, 4] },
            { tag: "classic", name: "classicButton", call: "skin_model_toggled|classic", ring: [138, 32, 8], narrow: 83.2 },
            { tag: "slim", name: "slimButton", call: "skin_model_toggled|slim", ring: [138, 32, 8], narrow: 83.2 },
            { tag: "nickname", name: "nicknameButton", editing: true, ring: [108, 32, 8] },
            { tag: "upload", name: "uploadButton", call: "choose_skin_clicked", ring: [430, 127, 12], narrow: 139.6 },
            { tag: "save", name: "saveButton", call: "skin_save_clicked", ring: [92, 32, 8] },
            { tag: "discard", name: "discardButton", call: "skin_action_5", ring: [92, 32, 8] },
            { tag: "password", name: "passwordButton", dialog: 3 },
            { tag: "sign out", name: "signOutButton", dialog: 2, ring: [92, 32, 8] },
        ]
    }

    function effects() {
        return { calls: shell.calls.length, dialog: logic.profile_dialog, editing: logic.profile_has_changes }
    }
    function undo_effects() {
        logic.profile_dialog = 0
        logic.profile_has_changes = false
        shell.clear()
    }
    function expect_one_activation(data, how) {
        if (data.call !== undefined)
            tryCompare(shell, "calls", [data.call], 2000, how)  // the picker is called after the click
        else if (data.dialog !== undefined)
            compare(logic.profile_dialog, data.dialog, how)
        else
            compare(logic.profile_has_changes, true, how)
        undo_effects()
    }
    function expect_nothing(how) {
        compare(shell.calls, [], how)
        compare(logic.profile_dialog, 0, how)
        compare(logic.profile_has_changes, false, how)
    }

    function test_buttons(data) {
        const button = in_page(data.name)
        const area = activation_of(button)
        verify(area !== null)

        mouseClick(button)
        expect_one_activation(data, "a click")
        shell.accessible_press(accessible_item(button))
        expect_one_activation(data, "the accessibility action")

        // Keyboard focus shows the ring; a click on the focused button hides it until a key.
        area.forceActiveFocus(Qt.TabFocusReason)
        verify(area.focus_ring, "the ring after Tab")
        if (data.ring !== undefined) {
            // 2 px inside the button; the rings of the model buttons and the upload area follow
            // the page's columns when the window narrows, the others keep their size.
            const ring = () => ring_of(button)
            compare([ring().x, ring().y, ring().width, ring().height, ring().radius], [2, 2].concat(data.ring))
            win.width = 600 + 104
            tryCompare(page(), "width", 600)
            fuzzyCompare(ring().width, data.narrow !== undefined ? data.narrow : data.ring[0], 0.01)
            compare([ring().height, ring().radius], data.ring.slice(1), "narrowed")
            win.width = 1104
            tryCompare(page(), "width", 1000)
            fuzzyCompare(ring().width, data.ring[0], 0.01)
            verify(area.activeFocus && area.focus_ring, "the ring stays through the resizes")
        }
        mousePress(button)
        verify(!area.focus_ring, "a press hides the ring")
        keyClick(Qt.Key_Shift)
        verify(area.focus_ring, "a key brings it back")
        mouseRelease(button)
        expect_one_activation(data, "the click")

        // Space held (with auto-repeat) and released fires once; an auto-repeated release nothing.
        area.forceActiveFocus(Qt.TabFocusReason)
        keyPress(Qt.Key_Space)
        verify(area.pressed, "pressed look while Space is held")
        shell.send_key(win, true, Qt.Key_Space, 0, " ", true)
        shell.send_key(win, false, Qt.Key_Space, 0, " ", true)
        shell.send_key(win, true, Qt.Key_Space, 0, " ", true)
        expect_nothing("nothing before the real release")
        keyRelease(Qt.Key_Space)
        expect_one_activation(data, "Space released")
        area.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        expect_one_activation(data, "Return")
        area.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Enter)
        expect_one_activation(data, "Enter")

        // A press hides the ring also across a busy spell (Qt parks the focus meanwhile).
        area.forceActiveFocus(Qt.TabFocusReason)
        mousePress(button)
        mouseMove(button, -30, -30)
        mouseRelease(button, -30, -30)
        logic.profile_busy = true
        logic.profile_busy = false
        verify(area.activeFocus, "the focus comes back")
        verify(!area.focus_ring, "no ring after a busy spell")
        keyClick(Qt.Key_Shift)
        verify(area.focus_ring, "a key brings it back")

        // The focus leaves while Space is down: the release activates nothing.
        area.forceActiveFocus(Qt.TabFocusReason)
        keyPress(Qt.Key_Space)
        part("signedInLayout").forceActiveFocus(Qt.TabFocusReason)
        verify(!area.pressed && !area.key_held && !area.pointer_focus, "both flags cleared on focus loss")
        keyRelease(Qt.Key_Space)
        expect_nothing("a release after the focus left")

        // Busy: only the zoom buttons work, and assistive technology reads the rest as disabled.
        compare(shell.accessible_facts(accessible_item(button)).disabled, false, "enabled while idle")
        area.forceActiveFocus(Qt.TabFocusReason)
        logic.profile_busy = true
        compare(shell.accessible_facts(accessible_item(button)).disabled, data.busy_usable !== true,
                "disabled while busy")
        compare(area.focus_ring, data.busy_usable === true, "a ring only on a usable button")
        mouseMove(button)
        compare(area.hovered, data.busy_usable === true, "hover only on a usable button")
        mouseClick(button)
        shell.accessible_press(accessible_item(button))
        if (data.busy_usable) {
            tryCompare(shell, "calls", [data.call, data.call], 2000, "zoom works while busy")
            undo_effects()
        } else {
            expect_nothing("busy")
        }
        logic.profile_busy = false
    }

    function test_tab_moves_the_ring_and_the_password_link_underlines() {
        const zoom_in = activation_of(in_page("zoomInButton"))
        const zoom_out = activation_of(in_page("zoomOutButton"))
        zoom_in.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(zoom_out.activeFocus && zoom_out.focus_ring && !zoom_in.focus_ring)

        const link = in_page("passwordButton")
        mouseMove(link)
        verify(in_page("passwordLinkUnderline").active, "hovered")
        mouseMove(page(), 5, 5)
        verify(!in_page("passwordLinkUnderline").active)
        activation_of(link).forceActiveFocus(Qt.TabFocusReason)
        verify(in_page("passwordLinkUnderline").active, "reached by the keyboard")
        logic.profile_busy = true
        verify(!in_page("passwordLinkUnderline").active, "none while busy")
    }

    function test_save_needs_a_known_server_skin_and_both_need_an_unsaved_one() {
        logic.skin_preview_active = false
        mouseClick(in_page("saveButton"))
        mouseClick(in_page("discardButton"))
        compare(shell.calls, ["skin_action_5"])
        tryCompare(findChild(in_page("saveButton"), "body"), "color", "#35353a")
        logic.profile_flag_c = false
        mouseClick(in_page("discardButton"))
        compare(shell.calls, ["skin_action_5"])
    }

    function test_model_selection_is_exact() {
        const classic = findChild(in_page("classicButton"), "label")
        const slim = findChild(in_page("slimButton"), "label")
        compare(classic.color, "#f2f2f4")
        compare(slim.color, "#a7a7ad")
        logic.skin_model_name = "Classic"
        compare(classic.color, "#a7a7ad", "a capital C selects neither")
        compare(slim.color, "#a7a7ad")
    }

    function test_layout_data() {
        return [
            { tag: "500", page: 500, column: 174.4, side: 221.6, card: 436, primary: 246 },
            { tag: "600", page: 600, column: 214.4, side: 281.6, card: 520, primary: 330 },
            { tag: "874", page: 874, column: 324, side: 446, card: 520, primary: 330 },
            { tag: "1000", page: 1000, column: 324, side: 572, card: 520, primary: 330 },
        ]
    }

    function test_layout(data) {
        win.width = data.page + 104
        tryCompare(page(), "width", data.page)
        fuzzyCompare(in_page("previewCard").width, data.column, 0.01)
        fuzzyCompare(in_page("accountDataCard").width, data.side, 0.01)
        fuzzyCompare(in_page("skinCard").x, data.column + 24, 0.01)
        fuzzyCompare(in_page("classicButton").width, (data.column - 40) / 2, 0.01)
        fuzzyCompare(in_page("slimButton").x, (data.column - 40) / 2 + 8, 0.01)
        fuzzyCompare(logic.skin_view_width, data.column - 32, 0.01)
        compare(logic.skin_view_height, 363)
        // Zone A: the 3D view at (80 + 56, 48 + 145); zone B: the upload button.
        fuzzyCompare(logic.skin_drop_zone_a_x, 136, 0.01)
        fuzzyCompare(logic.skin_drop_zone_a_y, 193, 0.01)
        fuzzyCompare(logic.skin_drop_zone_a_width, data.column - 32, 0.01)
        compare(logic.skin_drop_zone_a_height, 363)
        fuzzyCompare(logic.skin_drop_zone_b_x, 80 + 40 + data.column + 24 + 16, 0.01)
        fuzzyCompare(logic.skin_drop_zone_b_y, 369, 0.01)
        fuzzyCompare(logic.skin_drop_zone_b_width, data.side - 138, 0.01)
        compare(logic.skin_drop_zone_b_height, 131)
        logic.profile_dialog = 2
        const card = findChild(in_page("accountDialog").item, "dialogCard")
        compare(card.width, data.card)
        compare(card.x, (data.page - data.card) / 2)
        compare(findChild(card, "dialogPrimary").x, data.primary)
    }

    // The 3D view's zone is cut to the scroll view's band (window y 152 up to 152 + height - 180);
    // scrolling moves the zones but never reports the view size again. An offset past the end,
    // set while the page is shown or kept from before a visit, stops at the end (486 - 220) and
    // the window keeps that.
    function test_drop_zone_after_scrolling_data() {
        return [
            { tag: "top", height: 400, offset: 0, scroll: 0, y: 193, zone: 179 },
            { tag: "half out", height: 400, offset: 222, scroll: 222, y: 152, zone: 182 },
            { tag: "all out", height: 250, offset: 416, scroll: 416, y: 152, zone: 0 },
            { tag: "past the end", height: 400, offset: 1000, scroll: 266, y: 152, zone: 138 },
            { tag: "past the end, kept from a visit", height: 400, offset: 1000, scroll: 266, y: 152, zone: 138,
              away: true },
        ]
    }

    function test_drop_zone_after_scrolling(data) {
        win.height = data.height
        tryCompare(page(), "height", data.height - 72)
        logic.skin_view_width = 1
        if (data.away) {
            logic.current_page = 0
            logic.skin_view_zoom = data.offset
            logic.current_page = 2
        } else {
            logic.skin_view_zoom = data.offset
            compare(logic.skin_view_width, 1, "scrolling alone reports no view size")
        }
        compare(scroll().contentY, data.scroll)
        compare(logic.skin_view_zoom, data.scroll)
        compare(logic.skin_drop_zone_a_y, data.y)
        compare(logic.skin_drop_zone_a_height, data.zone)
    }

    function test_pointer_and_wheel_on_the_view() {
        const view = in_page("viewPointer")
        mousePress(view, 10, 20, Qt.LeftButton)
        mouseMove(view, -5, 400)
        mouseRelease(view, -5, 400, Qt.LeftButton)
        compare(shell.calls, ["viewer_pointer_event|0|10|20", "viewer_pointer_event|1|-5|400",
                              "viewer_pointer_event|2|-5|400"])
        shell.clear()

        for (const button of [Qt.RightButton, Qt.MiddleButton]) {
            mousePress(view, 30, 40, button)
            compare(shell.calls, [], "another button's press sends nothing")
            mouseRelease(view, 30, 40, button)
            compare(shell.calls, ["viewer_pointer_event|2|30|40"], "any button's release ends a drag")
            shell.clear()
        }

        win.height = 400
        tryCompare(page(), "height", 328)
        mouseWheel(view, 50, 50, 0, -120)
        compare(shell.calls, ["viewer_zoomed|-120"])
        compare(scroll().contentY, 0, "the wheel over the view does not scroll the page")
        mouseMove(view, 50, 50)
        verify(!scroll().interactive, "no panning while the pointer is over the view")
        shell.clear()

        logic.skin_view_error = "3D-просмотр недоступен"
        compare(in_page("previewErrorText").item.text, "3D-просмотр недоступен")
        mousePress(view, 10, 20, Qt.LeftButton)
        mouseRelease(view, 10, 20, Qt.LeftButton)
        mouseClick(in_page("zoomInButton"))
        compare(shell.calls, ["viewer_zoomed|120"], "only the zoom buttons reach the viewer")
        shell.clear()

        logic.skin_view_error = ""
        verify(!in_page("previewErrorText").active)
        mousePress(view, 10, 20, Qt.LeftButton)
        mouseRelease(view, 10, 20, Qt.LeftButton)
        compare(shell.calls.length, 2)
    }

    function test_drag_over_the_view_and_the_upload_button() {
        verify(!in_page("skinDropOverlay").active)
        compare(findChild(in_page("uploadButton"), "dropHint").text, "Перетащите PNG-файл")
        logic.skin_drop_hover_a = true
        compare(in_page("skinDropOverlay").item.text, "Отпустите файл PNG")
        compare(in_page("dropHighlight").border.width, 2)
        logic.skin_drop_hover_a = false
        logic.skin_drop_hover_b = true
        verify(!in_page("skinDropOverlay").active, "the upload zone shows no overlay")
        compare(findChild(in_page("uploadButton"), "dropHint").text, "Отпустите PNG-файл")
    }

    function test_account_texts() {
        logic.account_email = ""
        logic.profile_flag_b = false
        logic.profile_text_a = ""
        logic.profile_text_b = "Недоступна"
        logic.profile_text_c = "id-42"
        logic.skin_preview_active = false
        compare(in_page("emailValue").text, "Почта не добавлена")
        compare(in_page("uuidValue").text, "Backend ещё не назначил")
        compare(in_page("registrationValue").text, "Недоступна")
        compare(in_page("accountLine").text, "Аккаунт Veltra")
        compare(in_page("idInput").text, "id-42")
        mouseClick(in_page("passwordButton"))
        compare(logic.profile_dialog, 0, "no password change without a password")
        logic.account_email = "a@b.example"
        logic.skin_preview_active = true
        compare(in_page("emailValue").text, "a@b.example")
        compare(in_page("accountLine").text, "Аккаунт активен")
    }

    // The read-only Veltra ID takes a reader's new value as an edit of its text.
    function test_id_field_takes_a_value_as_an_edit() {
        logic.profile_text_c = "id-42"
        const input = in_page("idInput")
        const facts = shell.accessible_facts(input)
        compare([facts.name, facts.value, facts.disabled], ["Постоянный Veltra ID", "id-42", false])
        edits.target = input
        edits.clear()
        shell.accessible_set_value(input, "typed-by-reader")
        compare(input.text, "typed-by-reader")
        compare(edits.count, 1, "the edit handler hears of it")
        compare(shell.accessible_facts(input).value, "typed-by-reader")
        input.text = Qt.binding(() => logic.profile_text_c)  // the page as the other tests expect it
    }

    SignalSpy { id: edits; signalName: "textEdited" }
}
