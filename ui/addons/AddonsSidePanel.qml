import QtQuick
import QtQuick.Shapes
import Veltra

// The side panel of the add-ons page (272 × 320): the search field, the two view buttons, the
// "Рекомендованные" check box and the category check boxes of the current tab. It reads and
// calls only its page (`host`); the search text lives in the page's `search_text`.
Item {
    id: panel

    required property Item host

    width: 272
    height: 320

    // Ctrl with ф, с, м or ч (the A, C, V and X keys of a Russian layout, either case, Shift
    // allowed) select all, copy, paste and cut like their Latin shortcuts; Alt or Meta make
    // them plain keys. Answers whether the press was used.
    function cyrillic_shortcut(event) {
        const modifiers = event.modifiers
        if (!(modifiers & Qt.ControlModifier) || (modifiers & Qt.AltModifier) || (modifiers & Qt.MetaModifier))
            return false
        // The press's text decides, never its key code (see text_shortcuts.js).
        const letter = event.text.length === 1 ? event.text.toLowerCase() : ""
        switch (letter) {
        case "ф": search_input.selectAll(); return true
        case "с": search_input.copy(); return true
        case "м": search_input.paste(); return true
        case "ч": search_input.cut(); return true
        default: return false
        }
    }

    // A box with its own corner radii (the list panel uses it too) (top-left, top-right, bottom-right, bottom-left) and a
    // border of `line` px drawn inside it (none at 0).
    component CornerBox: Shape {
        id: box
        property real tl: 0
        property real tr: 0
        property real br: 0
        property real bl: 0
        property real line: 0
        property color fill: "transparent"
        property color line_color: "transparent"
        readonly property real i: line / 2
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            fillColor: box.fill
            strokeColor: box.line > 0 ? box.line_color : "transparent"
            strokeWidth: box.line > 0 ? box.line : -1
            startX: box.i + box.tl; startY: box.i
            PathLine { x: box.width - box.i - box.tr; y: box.i }
            PathArc { x: box.width - box.i; y: box.i + box.tr; radiusX: box.tr; radiusY: box.tr }
            PathLine { x: box.width - box.i; y: box.height - box.i - box.br }
            PathArc { x: box.width - box.i - box.br; y: box.height - box.i; radiusX: box.br; radiusY: box.br }
            PathLine { x: box.i + box.bl; y: box.height - box.i }
            PathArc { x: box.i; y: box.height - box.i - box.bl; radiusX: box.bl; radiusY: box.bl }
            PathLine { x: box.i; y: box.i + box.tl }
            PathArc { x: box.i + box.tl; y: box.i; radiusX: box.tl; radiusY: box.tl }
        }
    }

    component ViewButton: AddonsButton {
        property bool lit: false
        property string view
        y: 52
        width: 132
        height: 40
        radius: 12
        glow: true
        label_size: 10
        color: pressed_look ? "#6550B3" : hovered || lit ? "#7D67CD" : "#2C2C30"
        label_color: lit || hovered ? "#FFFFFF" : "#A7A7AD"
        onActivated: panel.host.send_view("catalog-view", view)
    }

    component CategoryBox: AddonsCheckBox {
        property string key
        caption_width: width - 28
        checked: panel.host.flag(key)
        onActivated: panel.host.send_view("filter", key)
    }

    // The search box: rounder at the top, a lilac line while the input has focus.
    Item {
        width: 272
        height: 40

        // Its own layer would take the children in: they stay beside it.
        CornerBox {
            objectName: "searchBox"
            anchors.fill: parent
            tl: 16
            tr: 16
            br: 6
            bl: 6
            fill: "#2C2C30"
            line: search_input.activeFocus ? 1 : 0
            line_color: search_input.activeFocus ? "#B9A9FF" : "#1FFFFFFF"
            Behavior on line_color { ColorAnimation { duration: 150; easing.type: Easing.Linear } }
        }

        // Exists only while the field is empty.
        Loader {
            objectName: "searchPlaceholder"
            x: 12
            active: panel.host.search_text.length === 0
            sourceComponent: LauncherText {
                width: 222
                height: 40
                font.pixelSize: 12
                color: "#A7A7AD"
                text: "Поиск"
            }
        }

        // The strip left of the input focuses it without moving the caret.
        MouseArea {
            objectName: "searchFocusStrip"
            width: 12
            height: 40
            cursorShape: Qt.IBeamCursor
            onClicked: search_input.forceActiveFocus(Qt.MouseFocusReason)
        }

        Item {
            objectName: "searchKeyScope"
            x: 12
            width: 222
            height: 40
            activeFocusOnTab: true
            Keys.onPressed: (event) => { event.accepted = panel.cyrillic_shortcut(event) }

            TextInput {
                id: search_input
                objectName: "searchInput"
                anchors.fill: parent
                font.family: "Days One"
                font.pixelSize: 12
                color: "#F2F2F4"
                selectionColor: "#6550B3"
                selectedTextColor: "#F2F2F4"
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                selectByMouse: true
                activeFocusOnTab: true
                text: panel.host.search_text
                onTextChanged: if (text !== panel.host.search_text) panel.host.search_text = text
                // The bound text leaves the caret at its end; a new page starts at the beginning.
                Component.onCompleted: cursorPosition = 0

                Accessible.role: Accessible.EditableText
                Accessible.name: "Поиск"
                Accessible.editable: true
            }
        }
    }

    Image {
        objectName: "searchIcon"
        x: 246
        y: 13
        width: 14
        height: 14
        sourceSize: Qt.size(14, 14)
        source: "qrc:/veltra/icons/search.svg"
        Accessible.role: Accessible.Graphic
    }

    ViewButton {
        objectName: "installedButton"
        x: 0
        label: "Установленные"
        view: "installed"
        lit: panel.host.installed_view
    }
    ViewButton {
        objectName: "availableButton"
        x: 140
        label: "Не установленные"
        view: "available"
        lit: !panel.host.installed_view
    }

    CategoryBox {
        objectName: "recommendedBox"
        y: 108
        width: 152
        key: "recommended"
        caption: "Рекомендованные"
    }

    // The categories of the current tab, 32 px apart: textures, animations and optimization
    // for resource packs; optimization, VR and animations for mods; none for shaders.
    Loader {
        objectName: "texturesBox"
        y: 140
        active: panel.host.resources_selected
        sourceComponent: CategoryBox { width: 92; key: "textures"; caption: "Текстуры" }
    }
    Loader {
        objectName: "animationsBox"
        y: 172
        active: panel.host.resources_selected
        sourceComponent: CategoryBox { width: 105; key: "animations"; caption: "Анимации" }
    }
    Loader {
        objectName: "optimizationBox"
        y: panel.host.mods_selected ? 140 : 204
        active: !panel.host.shaders_selected
        sourceComponent: CategoryBox { width: 135; key: "optimization"; caption: "Оптимизация" }
    }
    Loader {
        objectName: "vrBox"
        y: 172
        active: panel.host.mods_selected
        sourceComponent: CategoryBox { width: 105; key: "vr"; caption: "VR" }
    }
    Loader {
        objectName: "modAnimationsBox"
        y: 204
        active: panel.host.mods_selected
        sourceComponent: CategoryBox { width: 105; key: "animations"; caption: "Анимации" }
    }
}
