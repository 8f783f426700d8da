import QtQuick
import QtTest
import Veltra
import VeltraTest

// The add-ons page in the real window: what it shows per tab, view and busy state, the pairs
// each control sends and how, the focus rings, the remove and replace question, the search
// field, the geometry and the drop zone it reports. The shell records the pairs and plays the
// add-ons logic's part by setting the window's records.
TestCase {
    id: test
    name: "AddonsPage"
    when: windowShown

    TestMainWindow { id: logic }
    TestShell { id: shell }
    AddonsShell { id: addons }
    Component {
        id: window_component
        LauncherWindow {}
    }

    property var win: null
    // [action, argument, list at its top, confirm_open] of every pair, read as it is sent.
    property var sent: []

    function part(name) { return findChild(win.contentItem, name) }
    function page() { return part("addonsPage").item }
    function on_page(name) { return findChild(page(), name) }
    function loaded(name) { return on_page(name).item }
    function list() { return on_page("addonList") }
    function row(index) { return list().itemAtIndex(index) }
    function card(index) { return findChild(row(index), "addonCard").item }
    function upload_button() {
        list().positionViewAtEnd()
        return findChild(row(list().count - 1), "uploadCard").item
    }
    function color_is(actual, expected) { return Qt.colorEqual(actual, expected) }
    function confirm() { return loaded("removeConfirm") }

    function record(action, argument) {
        sent.push([action, argument, list().contentY === list().originY, page().confirm_open])
    }

    function open_page() {
        logic.current_page = 3
        tryVerify(() => page() !== null && page().width > 0)
        page().addons_action.connect(record)
    }

    function rows_of(count) {
        const made = []
        for (let i = 0; i < count; ++i)
            made.push({ id: "pack-" + i, title: "Пакет " + i, description: "Описание " + i })
        return made
    }

    function scroll_down() {
        list().contentY = 300
        verify(list().contentY > list().originY)
    }

    function initTestCase() {
        shell.attach(logic)
        addons.attach(logic)
        win = window_component.createObject(test, { main_window: logic })
        win.visible = true
        win.requestActivate()
        tryVerify(() => win.active, 5000, "the window takes the keyboard")
    }

    function cleanupTestCase() { win.destroy() }

    function init() {
        logic.current_page = 0
        win.width = 1200
        win.height = 700
        tryCompare(win.contentItem, "width", 1200)
        tryCompare(win.contentItem, "height", 700)
        logic.auth_page = 8
        logic.settings_overlay_open = false
        logic.addons_busy = false
        logic.operation_running = false
        logic.primary_state = 3
        logic.addons_show_installed = false
        logic.addons_show_not_installed = false
        logic.addons_upload_kind = ""
        logic.addons_drop_hover = false
        logic.addons_input_blocked = false
        win.addons_search_text = ""
        addons.set_counts(logic, {})
        addons.set_allowed(logic, {})
        addons.set_rows(logic, rows_of(12))
        open_page()
        addons.clear()
        sent = []
    }

    function set_tab(tab) {
        logic.addons_show_installed = tab === "mods"
        logic.addons_show_not_installed = tab === "shaders"
    }

    function test_presence_data() {
        // Check box y per key (absent: undefined), and the buttons on the selection.
        return [
            { tag: "resources available", tab: "resources", installed: false, busy: false,
              boxes: { texturesBox: 140, animationsBox: 172, optimizationBox: 204 }, buttons: ["installAction"],
              shape: "tabShapeResources", title: "Загрузить текстурпак", hint: "Перетащите ZIP-файл" },
            { tag: "resources installed busy", tab: "resources", installed: true, busy: true,
              boxes: { texturesBox: 140, animationsBox: 172, optimizationBox: 204 }, buttons: ["toggleAction", "removeAction"],
              shape: "tabShapeResources", title: "Загрузить текстурпак", hint: "Перетащите ZIP-файл" },
            { tag: "shaders available busy", tab: "shaders", installed: false, busy: true,
              boxes: {}, buttons: ["installAction"],
              shape: "tabShapeShaders", title: "Загрузить шейдер", hint: "Перетащите ZIP-файл" },
            { tag: "shaders installed", tab: "shaders", installed: true, busy: false,
              boxes: {}, buttons: ["toggleAction", "removeAction"],
              shape: "tabShapeShaders", title: "Загрузить шейдер", hint: "Перетащите ZIP-файл" },
            { tag: "mods available", tab: "mods", installed: false, busy: false,
              boxes: { optimizationBox: 140, vrBox: 172, modAnimationsBox: 204 }, buttons: ["installAction"],
              shape: "tabShapeMods", title: "Загрузить мод", hint: "Перетащите JAR-файл" },
            { tag: "mods installed", tab: "mods", installed: true, busy: false,
              boxes: { optimizationBox: 140, vrBox: 172, modAnimationsBox: 204 }, buttons: ["removeAction"],
              shape: "tabShapeMods", title: "Загрузить мод", hint: "Перетащите JAR-файл" },
        ]
    }

    function test_presence(data) {
        set_tab(data.tab)
        addons.set_counts(logic, { installed: data.installed })
        addons.set_allowed(logic, { install: true, disable: true, remove: true })
        logic.addons_busy = data.busy
        for (const name of ["texturesBox", "animationsBox", "optimizationBox", "vrBox", "modAnimationsBox"]) {
            const box = on_page(name)
            compare(box.active, data.boxes[name] !== undefined, name)
            if (box.active)
                compare(box.y, data.boxes[name], name)
        }
        compare(on_page("recommendedBox").y, 108)
        for (const name of ["installAction", "toggleAction", "removeAction"]) {
            compare(on_page(name).active, data.buttons.includes(name), name)
            if (on_page(name).active)
                compare(disabled(loaded(name)), data.busy, name)
        }
        for (const name of ["tabShapeResources", "tabShapeShaders", "tabShapeMods"])
            compare(on_page(name).active, name === data.shape, name)
        verify(color_is(on_page("resourcesTab").label_color, data.tab === "resources" ? "#F2F2F4" : "#A7A7AD"))
        verify(color_is(on_page("modsTab").label_color, data.tab === "mods" ? "#F2F2F4" : "#A7A7AD"))
        compare(findChild(card(0), "stateLine").active, data.installed && data.tab !== "mods")
        compare(upload_button().label, data.title)
        compare(findChild(upload_button(), "uploadHint").text, data.hint)
        compare(disabled(upload_button()), data.busy)
        // One view button is lit, as the view says (its colour moves over 150 ms).
        tryVerify(() => color_is(on_page("installedButton").color, data.installed ? "#7D67CD" : "#2C2C30"))
        tryVerify(() => color_is(on_page("availableButton").color, data.installed ? "#2C2C30" : "#7D67CD"))
        verify(color_is(on_page("installedButton").label_color, data.installed ? "#FFFFFF" : "#A7A7AD"))
    }

    // Disabled as assistive technology reads it (the default action of a disabled control does
    // nothing).
    function disabled(item) { return shell.accessible_facts(item).disabled }

    // How a control is reached: [item getter, set-up] by name.
    function control(name) {
        switch (name) {
        case "resourcesTab": case "shadersTab": case "modsTab":
        case "installedButton": case "availableButton": case "recommendedBox":
            return on_page(name)
        case "texturesBox": case "animationsBox": case "optimizationBox": case "vrBox": case "modAnimationsBox":
        case "installAction": case "toggleAction": case "removeAction":
            return loaded(name)
        case "uploadButton": return upload_button()
        case "selectBox": return findChild(card(1), "selectBox")
        }
        return null
    }

    function activate(item, way) {
        if (way === "click") {
            mouseClick(item)
        } else if (way === "accessibility") {
            addons.accessible_press(item)
        } else {
            item.area.forceActiveFocus(Qt.TabFocusReason)
            const key = way === "return" ? Qt.Key_Return : Qt.Key_Space
            keyPress(key)
            keyRelease(key)
        }
    }

    function test_pairs_data() {
        const controls = [
            { name: "resourcesTab", tab: "mods", pair: ["category", "resources"], top: true },
            { name: "shadersTab", pair: ["category", "shaders"], top: true },
            { name: "modsTab", pair: ["category", "mods"], top: true },
            { name: "installedButton", pair: ["catalog-view", "installed"], top: true },
            { name: "availableButton", pair: ["catalog-view", "available"], top: true },
            { name: "recommendedBox", pair: ["filter", "recommended"], top: true },
            { name: "texturesBox", pair: ["filter", "textures"], top: true },
            { name: "animationsBox", pair: ["filter", "animations"], top: true },
            { name: "optimizationBox", tab: "mods", pair: ["filter", "optimization"], top: true },
            { name: "vrBox", tab: "mods", pair: ["filter", "vr"], top: true },
            { name: "modAnimationsBox", tab: "mods", pair: ["filter", "animations"], top: true },
            { name: "installAction", allowed: { install: true }, pair: ["apply-selection", "install"] },
            { name: "toggleAction", installed: true, allowed: { enable: true }, pair: ["apply-selection", "enable"] },
            { name: "toggleAction", installed: true, allowed: { disable: true }, pair: ["apply-selection", "disable"] },
            { name: "uploadButton", pair: ["choose-zip", ""] },
            { name: "selectBox", pair: ["select", "pack-1"] },
        ]
        const cases = []
        for (const c of controls) {
            for (const way of ["click", "return", "space", "accessibility"]) {
                const tag = c.name + " " + c.pair[1] + " " + way
                cases.push(Object.assign({ tag: tag, way: way, tab: "resources", installed: false, allowed: {}, top: false }, c))
            }
        }
        // Disabled: nothing at all.
        for (const way of ["click", "return", "accessibility"]) {
            cases.push({ tag: "tab while confirming " + way, name: "shadersTab", way: way, tab: "resources", installed: true,
                         allowed: { remove: true }, confirming: true, pair: null })
            cases.push({ tag: "install not allowed " + way, name: "installAction", way: way, tab: "resources",
                         installed: false, allowed: {}, pair: null })
            cases.push({ tag: "toggle while busy " + way, name: "toggleAction", way: way, tab: "resources",
                         installed: true, allowed: { enable: true }, busy: true, pair: null })
            cases.push({ tag: "upload while busy " + way, name: "uploadButton", way: way, tab: "resources",
                         installed: false, allowed: {}, busy: true, pair: null })
            cases.push({ tag: "card box while asking " + way, name: "selectBox", way: way, tab: "resources",
                         installed: false, allowed: {}, asking: true, pair: null })
        }
        return cases
    }

    function test_pairs(data) {
        set_tab(data.tab)
        addons.set_counts(logic, { installed: data.installed })
        addons.set_allowed(logic, data.allowed)
        if (data.busy)
            logic.addons_busy = true
        if (data.asking)
            logic.addons_upload_kind = "В игровом каталоге уже есть «a.zip». Заменить этот файл?"
        if (data.confirming)
            page().confirm_open = true
        if (data.top)
            scroll_down()
        const item = control(data.name)
        verify(item !== null, data.name)
        if (data.way !== "click" && data.pair === null) {
            // A disabled control cannot take the keyboard.
            item.area.forceActiveFocus(Qt.TabFocusReason)
            compare(item.area.activeFocus, false)
        }
        addons.clear()
        sent = []
        activate(item, data.way)
        if (data.pair === null) {
            compare(addons.pairs, [])
            compare(disabled(item), true)
            return
        }
        compare(addons.pairs, [data.pair[0] + "|" + data.pair[1]])
        compare(sent.length, 1)
        if (data.top)
            compare(sent[0][2], true, "the list is at its top before the pair goes")
    }

    function test_toggle_argument_is_read_at_the_click() {
        addons.set_counts(logic, { installed: true })
        addons.set_allowed(logic, { enable: true })
        const toggle = loaded("toggleAction")
        compare(toggle.label, "Включить")
        compare(addons.accessible_facts(toggle).name, "Включить")
        addons.set_allowed(logic, { disable: true })
        compare(toggle.label, "Отключить")
        mouseClick(toggle)
        compare(addons.pairs, ["apply-selection|disable"])
        addons.set_allowed(logic, {})   // an empty or mixed selection: a disabled "Отключить"
        compare(toggle.label, "Отключить")
        tryVerify(() => color_is(toggle.color, "#35353A"))
        verify(color_is(toggle.label_color, "#A7A7AD"))
    }

    function test_focus_rings_data() {
        return [
            { tag: "install", name: "installAction", enabled_term: true },
            { tag: "toggle", name: "toggleAction", installed: true, enabled_term: true },
            { tag: "remove", name: "removeAction", installed: true, enabled_term: true },
            { tag: "upload", name: "uploadButton", enabled_term: true, follows: true },
            { tag: "resources tab", name: "resourcesTab", enabled_term: true, radius: 0 },
            { tag: "shaders tab", name: "shadersTab", enabled_term: true, radius: 0 },
            { tag: "mods tab", name: "modsTab", enabled_term: true, radius: 0 },
            { tag: "installed view", name: "installedButton", enabled_term: false, radius: 10 },
            { tag: "available view", name: "availableButton", enabled_term: false, radius: 10 },
            { tag: "cancel", name: "cancelButton", enabled_term: false, radius: 6 },
            { tag: "confirm", name: "confirmButton", enabled_term: false, radius: 10 },
        ]
    }

    function test_focus_rings(data) {
        addons.set_counts(logic, { installed: data.installed === true })
        addons.set_allowed(logic, { install: true, disable: true, remove: true })
        let item
        if (data.name === "cancelButton" || data.name === "confirmButton") {
            logic.addons_upload_kind = "В игровом каталоге уже есть «a.zip». Заменить этот файл?"
            item = findChild(confirm(), data.name)
        } else {
            item = control(data.name)
        }
        const ring = () => findChild(item, "focusRing").item
        compare(ring(), null)
        item.area.forceActiveFocus(Qt.TabFocusReason)       // keyboard focus shows it
        verify(ring() !== null)
        compare(ring().x, 2)
        compare(ring().width, item.width - 4)
        compare(ring().height, item.height - 4)
        if (data.radius !== undefined)
            compare(ring().radius, data.radius)
        // Only the upload area's ring follows its button's width; the others keep their size.
        const width = item.width
        item.width = width + 20
        compare(ring().width, data.follows ? width + 16 : width - 4)
        item.width = width
        mousePress(item, 5, 5)                                // a left press hides it
        compare(ring(), null)
        mouseMove(item, -40, -40)
        mouseRelease(item, -40, -40)                          // released outside: no click
        keyClick(Qt.Key_Left)                                 // any key brings it back
        verify(ring() !== null)
        mousePress(item, 5, 5, Qt.RightButton)                // other buttons change nothing
        mouseRelease(item, 5, 5, Qt.RightButton)
        verify(ring() !== null)
        mousePress(item, 5, 5)
        mouseMove(item, -40, -40)
        mouseRelease(item, -40, -40)
        compare(ring(), null)
        on_page("searchInput").forceActiveFocus(Qt.TabFocusReason)   // focus loss clears the flag
        item.area.forceActiveFocus(Qt.TabFocusReason)
        verify(ring() !== null)
        if (data.enabled_term) {
            const set_usable = (usable) => {
                if (data.name.endsWith("Tab"))
                    page().confirm_open = !usable
                else
                    logic.addons_busy = !usable
            }
            // A press hides it also across a spell disabled (Qt parks the focus meanwhile).
            mousePress(item, 5, 5)
            mouseMove(item, -40, -40)
            mouseRelease(item, -40, -40)
            set_usable(false)
            set_usable(true)
            verify(item.area.activeFocus, "the focus comes back")
            compare(ring(), null, "no ring after the spell")
            keyClick(Qt.Key_Left)
            verify(ring() !== null, "a key brings it back")
            // Disabled: the ring goes and never comes back.
            set_usable(false)
            compare(ring(), null)
            item.area.forceActiveFocus(Qt.TabFocusReason)
            compare(ring(), null)
        }
    }

    function test_remove_question() {
        addons.set_counts(logic, { installed: true })
        addons.set_allowed(logic, { remove: true })
        compare(on_page("removeConfirm").active, false)
        mouseClick(loaded("removeAction"))
        compare(addons.pairs, [])
        compare(page().confirm_open, true)
        compare(logic.addons_input_blocked, true)
        compare(findChild(confirm(), "question").text,
                "Удалить выбранные дополнения из игрового каталога? Копии останутся в профиле.")
        compare(findChild(confirm(), "confirmButton").label, "Удалить")
        compare(disabled(on_page("shadersTab")), true)

        // Clicks beside the buttons, on the card or the dark layer, are swallowed.
        mouseClick(findChild(confirm(), "confirmCard"), 280, 30)
        mouseClick(confirm(), 10, 10)
        mouseClick(confirm(), 200, 150)   // over the list and its cards
        compare(addons.pairs, [])
        compare(page().confirm_open, true)

        mouseClick(findChild(confirm(), "confirmButton"))
        compare(addons.pairs, ["apply-selection|remove"])
        compare(sent[0][3], true, "the pair goes before the question closes")
        compare(page().confirm_open, false)
        compare(logic.addons_input_blocked, false)
        tryCompare(on_page("removeConfirm"), "active", false)

        mouseClick(loaded("removeAction"))
        mouseClick(findChild(confirm(), "cancelButton"))
        compare(addons.pairs, ["apply-selection|remove", "cancel|"])
        compare(sent[1][3], false, "the question closes before cancel goes")
        compare(on_page("removeConfirm").active, false)
    }

    function test_remove_waits_for_add_ons_work() {
        addons.set_counts(logic, { installed: true })
        addons.set_allowed(logic, { remove: true })
        mouseClick(loaded("removeAction"))
        logic.addons_busy = true   // a refresh started after the question opened
        const button = findChild(confirm(), "confirmButton")
        compare(disabled(button), true)
        tryVerify(() => color_is(button.color, "#35353A"))
        mouseClick(button)
        addons.accessible_press(button)
        compare(addons.pairs, [])
        logic.addons_busy = false
        mouseClick(button)
        compare(addons.pairs, ["apply-selection|remove"])
    }

    function test_replace_question_wins() {
        addons.set_counts(logic, { installed: true })
        addons.set_allowed(logic, { remove: true })
        mouseClick(loaded("removeAction"))
        const question = "В игровом каталоге уже есть «pack.zip». Заменить этот файл?"
        logic.addons_upload_kind = question
        logic.addons_busy = true   // the answer is taken while work runs
        compare(findChild(confirm(), "question").text, question)
        compare(findChild(confirm(), "confirmButton").label, "Заменить")
        compare(addons.accessible_facts(findChild(confirm(), "confirmButton")).name, "Заменить")
        mouseClick(findChild(confirm(), "confirmButton"))
        compare(addons.pairs, ["replace|"])
        compare(page().confirm_open, false)
        compare(on_page("removeConfirm").active, true, "only the logic closes a replacement question")
        keyClick(Qt.Key_Escape)
        mouseClick(findChild(confirm(), "cancelButton"))
        compare(addons.pairs, ["replace|", "cancel|"])
        logic.addons_upload_kind = ""
        compare(on_page("removeConfirm").active, false)
    }

    function test_card_width_data() {
        return [
            { tag: "wide page", window_width: 1200, card: 560 },
            { tag: "narrow page", window_width: 604, card: 440 },
        ]
    }

    function test_card_width(data) {
        win.minimumWidth = 0
        win.width = data.window_width
        tryCompare(page(), "width", data.window_width - 104)
        logic.addons_upload_kind = "В игровом каталоге уже есть «a.zip». Заменить этот файл?"
        const card = findChild(confirm(), "confirmCard")
        compare(card.width, data.card)
        compare(card.height, 165)
        compare(card.x, (page().width - data.card) / 2)
        compare(card.y, (page().height - 165) / 2)
        compare(findChild(confirm(), "confirmButton").x, data.card - 205)
        compare(findChild(confirm(), "cancelButton").x, 20)
        win.minimumWidth = 1000
    }

    function type_letter(letter, modifiers) {
        const key = letter.toUpperCase().charCodeAt(0)
        shell.send_key(win, true, key, modifiers, letter, false)
        shell.send_key(win, false, key, modifiers, letter, false)
    }

    function test_search_sends_every_change_and_keeps_the_text() {
        const input = on_page("searchInput")
        compare(on_page("searchPlaceholder").item.text, "Поиск")
        mouseClick(on_page("searchFocusStrip"))
        verify(input.activeFocus)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_C)
        compare(addons.pairs, ["search|a", "search|ab", "search|abc"])
        compare(on_page("searchPlaceholder").item, null, "the placeholder goes with the first character")
        keyClick(Qt.Key_Return)
        compare(addons.pairs.length, 3)
        compare(win.addons_search_text, "abc")

        logic.current_page = 0
        logic.current_page = 3
        tryVerify(() => page() !== null)
        compare(on_page("searchInput").text, "abc")
        compare(on_page("searchInput").cursorPosition, 0, "a new page has its caret at the start")
        compare(on_page("searchInput").selectedText, "")
        compare(addons.pairs.length, 3, "a page opened again sends nothing")

        addons.clear()
        shell.accessible_set_value(on_page("searchInput"), "")
        compare(addons.pairs, ["search|"])
        compare(on_page("searchPlaceholder").item.text, "Поиск")
    }

    function test_russian_shortcuts_data() {
        return [
            { tag: "Ctrl", modifiers: Qt.ControlModifier, used: true },
            { tag: "Ctrl+Shift", modifiers: Qt.ControlModifier | Qt.ShiftModifier, used: true },
            { tag: "Ctrl+Alt", modifiers: Qt.ControlModifier | Qt.AltModifier, used: false },
            { tag: "Ctrl+Meta", modifiers: Qt.ControlModifier | Qt.MetaModifier, used: false },
        ]
    }

    function test_russian_shortcuts(data) {
        const input = on_page("searchInput")
        input.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_O)
        keyClick(Qt.Key_K)
        input.cursorPosition = 1
        addons.clear()
        type_letter(data.modifiers & Qt.ShiftModifier ? "Ф" : "ф", data.modifiers)   // select all
        compare(input.selectedText, data.used ? "ok" : "")
        if (!data.used)
            return
        compare(input.cursorPosition, 2)
        type_letter("ч", data.modifiers)   // cut
        compare(input.text, "")
        type_letter("м", data.modifiers)   // paste
        type_letter("м", data.modifiers)
        compare(input.text, "okok")
        type_letter("ф", data.modifiers)
        type_letter("с", data.modifiers)   // copy changes nothing
        compare(addons.pairs, ["search|", "search|ok", "search|okok"])
        type_letter("ы", data.modifiers)   // another letter is not a shortcut
        compare(input.text, "okok")
        input.deselect()
        shell.send_key(win, true, 0x424, data.modifiers, "", false)   // the key of ф without its text
        shell.send_key(win, false, 0x424, data.modifiers, "", false)
        compare(input.selectedText, "", "the text decides, not the key code")
    }

    function test_geometry_data() {
        return [
            { tag: "1200 × 700", w: 1200, h: 700 },
            { tag: "1600 × 900", w: 1600, h: 900 },
        ]
    }

    function test_geometry(data) {
        win.width = data.w
        win.height = data.h
        tryCompare(page(), "width", data.w - 104)
        tryCompare(page(), "height", data.h - 72)
        const W = data.w - 104
        const H = data.h - 72
        const install = loaded("installAction")
        compare(install.x + install.width, W - 40)
        compare(install.y + install.height, H - 40)
        addons.set_counts(logic, { installed: true })
        compare(loaded("toggleAction").y, H - 148)
        compare(loaded("removeAction").y, H - 88)
        compare(on_page("sidePanel").x, W - 312)
        compare(on_page("listPanel").width, W - 376)
        compare(on_page("listPanel").height, H - 144)
        compare(list().height, H - 164)

        for (const [name, x, width] of [["tabShapeResources", 40, 127], ["tabShapeShaders", 143, 114], ["tabShapeMods", 233, 88]]) {
            set_tab(name === "tabShapeMods" ? "mods" : name === "tabShapeShaders" ? "shaders" : "resources")
            compare(on_page(name).x, x)
            compare(on_page(name).item.width, width)
            compare(on_page(name).item.y, 73)
        }
        compare(on_page("listPanelBox").tl, 16)
        set_tab("resources")
        compare(on_page("listPanelBox").tl, 0)

        const long_title = "Очень длинное название пакета ресурсов, которое не помещается в строку ".repeat(3)
        addons.set_rows(logic, [
            { id: "plain", title: "Простой", description: "Без автора", enabled: true },
            { id: "authored", title: long_title, author: "Автор: Мастер", description: "С автором" },
        ])
        const L = W - 376
        compare(row(0).width, L)
        compare(row(0).height, 116)
        compare(findChild(row(0), "card").x, 16)
        compare(findChild(row(0), "card").width, L - 32)
        const plain = card(0)
        const authored = card(1)
        compare(findChild(plain, "authorLine").active, false)
        compare(findChild(plain, "description").y, 44)
        compare(findChild(plain, "stateLine").y, 66)
        compare(findChild(plain, "stateLine").item.text, "Включен")
        verify(color_is(findChild(plain, "stateLine").item.color, "#00822B"))
        compare(findChild(authored, "authorLine").active, true)
        compare(findChild(authored, "authorLine").y, 40)
        compare(findChild(authored, "authorLine").item.text, "Автор: Мастер")
        compare(findChild(authored, "description").y, 57)
        compare(findChild(authored, "stateLine").y, 76)
        compare(findChild(authored, "stateLine").item.text, "Отключен")
        verify(color_is(findChild(authored, "stateLine").item.color, "#A93F41"))
        const title = findChild(authored, "title")
        compare(title.width, L - 196)
        verify(title.truncated)
        compare(findChild(plain, "title").truncated, false)
        compare(findChild(plain, "selectBox").x, L - 32 - 36)
    }

    function test_picture_is_cut_to_its_centre() {
        addons.set_rows(logic, [
            { id: "wide", title: "Широкая", picture: { w: 160, h: 90 } },
            { id: "none", title: "Без картинки" },
        ])
        const thumb = findChild(card(0), "thumbnail")
        tryVerify(() => findChild(card(0), "pictureImage").status === Image.Ready)
        verify(Frames.wait_for_frame(win.contentItem))
        const shot = grabImage(win.contentItem)
        const at = thumb.mapToItem(win.contentItem, 0, 0)
        const px = (x, y) => [shot.red(at.x + x, at.y + y), shot.green(at.x + x, at.y + y), shot.blue(at.x + x, at.y + y)]
        // Scaled by 80/90 to 142 × 80; the centre 80 px show the red third's end, the green
        // third and the blue third's start.
        verify(px(6, 40)[0] > 200 && px(6, 40)[1] < 60, "left: red")
        verify(px(40, 40)[1] > 200 && px(40, 40)[0] < 60, "middle: green")
        verify(px(74, 40)[2] > 200 && px(74, 40)[1] < 60, "right: blue")
        verify(px(0, 0)[0] < 100, "the corner is rounded off")
        compare(findChild(card(0), "placeholder").active, false)
        const placeholder = findChild(card(1), "placeholder")
        compare(placeholder.active, true)
        compare(placeholder.x, 28)
        compare(placeholder.item.width, 24)
    }

    function test_row_update_keeps_the_card() {
        const before = card(1)
        addons.set_row_selected(logic, 1, true)
        compare(card(1), before)
        compare(findChild(before, "selectBox").checked, true)
        verify(color_is(findChild(findChild(before, "selectBox"), "square").color, "#7D67CD"))
        compare(addons.accessible_facts(findChild(before, "selectBox")).checked, true)
        compare(addons.accessible_facts(findChild(before, "selectBox")).name, "Пакет 1")
    }

    function test_drop_zone_is_reported() {
        // Right after opening: the list panel in window coordinates.
        compare(logic.addons_drop_zone_x, 80 + 40)
        compare(logic.addons_drop_zone_y, 48 + 104)
        compare(logic.addons_drop_zone_width, 1200 - 104 - 376)
        compare(logic.addons_drop_zone_height, 700 - 72 - 144)
        win.width = 1400
        tryCompare(logic, "addons_drop_zone_width", 1400 - 104 - 376)
        win.height = 800
        tryCompare(logic, "addons_drop_zone_height", 800 - 72 - 144)
        logic.addons_drop_zone_x = 0
        set_tab("mods")
        compare(logic.addons_drop_zone_x, 120, "a tab change reports it again")
        logic.addons_drop_zone_x = 0
        set_tab("shaders")
        compare(logic.addons_drop_zone_x, 120)
        logic.addons_drop_zone_x = 0
        logic.addons_show_not_installed = false
        compare(logic.addons_drop_zone_x, 0, "only the mods tab flag reports it")
    }

    function test_drops_blocked_while_confirming_and_free_after_leaving() {
        compare(logic.addons_input_blocked, false)
        addons.set_counts(logic, { installed: true })
        addons.set_allowed(logic, { remove: true })
        mouseClick(loaded("removeAction"))
        compare(logic.addons_input_blocked, true)
        logic.current_page = 0   // leaving with the question open
        tryCompare(part("addonsPage"), "item", null)
        compare(logic.addons_input_blocked, false)
    }

    function test_drop_hover_frames_the_panel_and_lights_the_upload_card() {
        const box = on_page("listPanelBox")
        list().positionViewAtEnd()
        const upload_card = findChild(row(list().count - 1), "card")
        compare(box.line, 0)
        verify(color_is(upload_card.color, "#18181A"))
        logic.addons_drop_hover = true
        compare(box.line, 2)
        verify(color_is(upload_card.color, "#222225"))
        logic.addons_busy = true   // the light does not depend on the button
        verify(color_is(upload_card.color, "#222225"))
        verify(color_is(findChild(row(list().count - 2), "card").color, "#2C2C30"))
        compare(findChild(findChild(row(list().count - 2), "card"), "hairline").border.width, 0.3)
        compare(findChild(upload_card, "hairline").border.width, 0)
    }
}
