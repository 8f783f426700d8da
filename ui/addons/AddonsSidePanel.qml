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
        const from_text = event.text.toLowerCase()
        const letter = from_text.length === 1 && "фсмч".includes(from_text) ? from_text
                     : String.fromCharCode(event.key).toLowerCase()
        switch (letter) {
        case "ф": search_input.selectAll(); return true
        case "с": search_input.copy(); return true
        case "м": search_input.paste(); return true
        case "ч": search_input.cut(); return true
        default: return false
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
    Shape {
        id: search_box
        objectName: "searchBox"
        width: 272
        height: 40
        layer.enabled: true
        layer.samples: 4
        readonly property bool focused: search_input.activeFocus
        property color line_color: focused ? "#B9A9FF" : "#1FFFFFFF"
        Behavior on line_color { ColorAnimation { duration: 150; easing.type: Easing.Linear } }
        ShapePath {
            fillColor: "#2C2C30"
            strokeColor: search_box.line_color
            strokeWidth: search_box.focused ? 1 : -1
            startX: 16.5; startY: 0.5
            PathLine { x: 255.5; y: 0.5 }
            PathArc { x: 271.5; y: 16.5; radiusX: 16; radiusY: 16 }
            PathLine { x: 271.5; y: 33.5 }
            PathArc { x: 265.5; y: 39.5; radiusX: 6; radiusY: 6 }
            PathLine { x: 6.5; y: 39.5 }
            PathArc { x: 0.5; y: 33.5; radiusX: 6; radiusY: 6 }
            PathLine { x: 0.5; y: 16.5 }
            PathArc { x: 16.5; y: 0.5; radiusX: 16; radiusY: 16 }
        }

        LauncherText {
            objectName: "searchPlaceholder"
            x: 12
            width: 222
            height: 40
            visible: panel.host.search_text.length === 0
            font.pixelSize: 12
            color: "#A7A7AD"
            text: "Поиск"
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
