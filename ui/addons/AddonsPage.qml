import QtQuick
import QtQuick.Shapes
import Veltra

// The add-ons page: the title, the three kind tabs over the list of add-on cards (the upload
// card last), the side panel with the search field, the view buttons and the filter check
// boxes, the buttons that act on the selection, and the remove or replace question.
// It shows what the window's add-ons properties hold and sends every choice as one (action,
// argument) pair through `addons_action`. Its own state is the question's `confirm_open`, the
// focus marks, the list's scroll position and the search text, which the owner keeps beyond
// the page. It reports the list panel as the drop zone and whether drops are blocked.
Rectangle {
    id: page

    property var selection_actions: null   // disable, enable, install, remove
    property var category_flags: null      // animations, installed, optimization, recommended, textures, vr
    property string pending_replacement: ""
    property bool drop_hover: false
    property bool busy: false
    property var rows: null
    property bool mods_selected: false
    property bool shaders_selected: false
    property string search_text: ""
    property bool confirm_open: false

    readonly property bool resources_selected: !shaders_selected && !mods_selected
    readonly property bool tab_enabled: pending_replacement.length === 0 && !confirm_open
    readonly property bool installed_view: category_flags ? category_flags.installed : false
    readonly property real content_width: width - 376
    readonly property real content_height: height - 144
    property bool started_: false

    signal addons_action(string action, string argument)
    signal drop_zone_changed(real x, real y, real width, real height)
    signal drop_block_changed(bool blocked)

    function flag(name) { return category_flags ? category_flags[name] === true : false }
    function allows(name) { return selection_actions ? selection_actions[name] === true : false }

    /// A tab, view or filter choice: the new list starts at its top, then the pair goes.
    function send_view(action, argument) {
        addon_list.cancelFlick()
        addon_list.positionViewAtBeginning()
        addons_action(action, argument)
    }

    function report_drop_zone() {
        const at = list_panel.mapToItem(null, 0, 0)
        drop_zone_changed(at.x, at.y, content_width, content_height)
    }

    onContent_heightChanged: if (started_) report_drop_zone()
    onContent_widthChanged: if (started_) report_drop_zone()
    onConfirm_openChanged: if (started_) drop_block_changed(confirm_open)
    onMods_selectedChanged: if (started_) report_drop_zone()
    onSearch_textChanged: if (started_) addons_action("search", search_text)

    Component.onCompleted: {
        drop_block_changed(false)
        report_drop_zone()
        started_ = true
    }
    // Drops and queued installs must not stay blocked by a question that left with the page.
    Component.onDestruction: drop_block_changed(false)

    color: "#222225"
    radius: 14

    // The surface of the selected tab, grown out of the list panel (35 px high).
    component TabShape: Shape {
        property alias outline: svg.path
        y: 73
        height: 35
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            fillColor: "#18181A"
            strokeWidth: -1
            PathSvg { id: svg }
        }
    }

    // A kind tab: no body of its own, a light caption while selected or hovered.
    component KindTab: AddonsButton {
        property string key
        property bool selected: false
        y: 73
        height: 31
        radius: 0
        color: "transparent"
        active: page.tab_enabled
        label_y: 2
        label_height: 24
        label_color: selected || hovered ? "#F2F2F4" : "#A7A7AD"
        onActivated: page.send_view("category", key)
    }

    // A button acting on the selection, 40 px from the page's right edge.
    component SelectionButton: AddonsButton {
        x: page.width - 312
        width: 272
        height: 48
        radius: 12
        glow: true
        label_size: 16
        label_color: active ? "#FFFFFF" : "#A7A7AD"
        color: !active ? "#35353A" : pressed_look ? "#6550B3" : hovered ? "#8D78DE" : "#7D67CD"
    }

    LauncherText {
        objectName: "pageTitle"
        x: 40
        y: 32
        width: 432
        height: 40
        font.pixelSize: 32
        text: "Дополнения"
    }

    Loader {
        objectName: "tabShapeResources"
        x: 40
        active: page.resources_selected
        sourceComponent: TabShape {
            width: 127
            outline: "M 0 35 L 0 12 C 0 5.373 5.373 0 12 0 L 103 0 C 109.627 0 115 5.373 115 12 L 115 19 "
                     + "C 115 25.627 120.373 31 127 31 L 127 35 Z"
        }
    }
    Loader {
        objectName: "tabShapeShaders"
        x: 143
        active: page.shaders_selected
        sourceComponent: TabShape { width: 114; outline: page.inner_tab_outline(114) }
    }
    Loader {
        objectName: "tabShapeMods"
        x: 233
        active: page.mods_selected
        sourceComponent: TabShape { width: 88; outline: page.inner_tab_outline(88) }
    }
    function inner_tab_outline(w) {
        return `M 0 35 L 0 31 C 6.627 31 12 25.627 12 19 L 12 12 C 12 5.373 17.373 0 24 0 L ${w - 24} 0 `
             + `C ${w - 17.373} 0 ${w - 12} 5.373 ${w - 12} 12 L ${w - 12} 19 `
             + `C ${w - 12} 25.627 ${w - 6.627} 31 ${w} 31 L ${w} 35 Z`
    }

    KindTab { objectName: "resourcesTab"; x: 40; width: 115; key: "resources"; label: "Текстурпаки"; selected: page.resources_selected }
    KindTab { objectName: "shadersTab"; x: 155; width: 90; key: "shaders"; label: "Шейдеры"; selected: page.shaders_selected }
    KindTab { objectName: "modsTab"; x: 245; width: 64; key: "mods"; label: "Моды"; selected: page.mods_selected }

    Item {
        id: list_panel
        objectName: "listPanel"
        x: 40
        y: 104
        width: page.content_width
        height: page.content_height

        AddonsSidePanel.CornerBox {
            objectName: "listPanelBox"
            anchors.fill: parent
            tl: page.resources_selected ? 0 : 16
            tr: 16
            br: 16
            bl: 16
            fill: "#18181A"
            line: page.drop_hover ? 2 : 0
            line_color: "#B9A9FF"
        }

        ListView {
            id: addon_list
            objectName: "addonList"
            y: 4
            width: page.content_width
            height: page.content_height - 20
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: page.rows
            delegate: AddonRowPanel { host: page }
            Accessible.role: Accessible.List
        }
    }

    AddonsSidePanel {
        objectName: "sidePanel"
        x: page.width - 312
        y: 104
        host: page
    }

    Loader {
        objectName: "installAction"
        active: !page.installed_view
        sourceComponent: SelectionButton {
            y: page.height - 88
            label: "Установить"
            active: !page.busy && page.allows("install")
            onActivated: page.addons_action("apply-selection", "install")
        }
    }
    Loader {
        objectName: "toggleAction"
        active: page.installed_view && !page.mods_selected
        sourceComponent: SelectionButton {
            y: page.height - 148
            label: page.allows("enable") ? "Включить" : "Отключить"
            active: !page.busy && (page.allows("enable") || page.allows("disable"))
            onActivated: page.addons_action("apply-selection", page.allows("enable") ? "enable" : "disable")
        }
    }
    Loader {
        objectName: "removeAction"
        active: page.installed_view
        sourceComponent: SelectionButton {
            y: page.height - 88
            label: "Удалить"
            active: !page.busy && page.allows("remove")
            color: !active ? "#35353A" : pressed_look ? "#853335" : hovered ? "#BC4D50" : "#A93F41"
            onActivated: page.confirm_open = true
        }
    }

    Loader {
        objectName: "removeConfirm"
        anchors.fill: parent
        active: page.pending_replacement.length > 0 || page.confirm_open
        sourceComponent: AddonRemoveConfirm { host: page }
    }
}
