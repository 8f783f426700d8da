import QtQuick
import Veltra
import "../text_shortcuts.js" as TextShortcuts

// The nickname editor of the account data card, shown while a nickname edit is open. Its text
// is the window's editor text (every keystroke goes there); Enter asks for the confirmation
// when the text differs from the current nickname. It checks nothing itself and opens or
// closes nothing but the confirmation. While the page is busy it takes no input.
Rectangle {
    id: editor

    required property Item page
    readonly property bool field_focused: input.activeFocus
    readonly property alias input_item: input

    /// Enter: an unchanged nickname never opens the confirmation.
    function submit() {
        if (page.nickname_text !== page.confirmed_nickname)
            page.set_dialog(1)
    }

    width: page.side_column_width - 232
    height: 36
    radius: 6
    color: "#18181A"
    Hairline {
        border.width: field_focused || parking.parked ? 1 : 0.3
        border.color: field_focused && !page.page_busy ? "#B9A9FF" : "#1FFFFFFF"
        Behavior on border.color { ColorAnimation { duration: 150 } }
    }

    LauncherText {
        objectName: "editorPlaceholder"
        x: 16
        width: editor.width - 32; height: 36
        visible: input.text.length === 0
        font.pixelSize: 15
        color: "#A7A7AD"
        text: "Новый никнейм"
    }
    MouseArea {
        width: 16; height: 36
        enabled: !editor.page.page_busy
        cursorShape: Qt.IBeamCursor
        onClicked: input.forceActiveFocus(Qt.MouseFocusReason)
    }
    Item {
        x: 16
        width: editor.width - 32; height: 36
        Keys.onPressed: (event) => {
            event.accepted = TextShortcuts.cyrillic_shortcut(event, input, !editor.page.page_busy)
        }

        TextInput {
            id: input
            objectName: "editorInput"
            anchors.fill: parent
            enabled: !editor.page.page_busy
            font.family: "Days One"
            font.pixelSize: 15
            color: "#F2F2F4"
            selectedTextColor: "#F2F2F4"
            selectionColor: "#6550B3"
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            selectByMouse: true
            activeFocusOnTab: true
            text: editor.page.nickname_text
            // Typing, paste, cut and accessibility all land here; writing back the window's
            // own value is harmless.
            onTextChanged: if (editor.page.main_window.profile_nickname_draft !== text)
                               editor.page.main_window.profile_nickname_draft = text
            onAccepted: editor.submit()

            Accessible.role: Accessible.EditableText
            Accessible.name: "Новый никнейм"
            Accessible.editable: true
        }
    }

    FocusParking {
        id: parking
        watched: input
    }
}
