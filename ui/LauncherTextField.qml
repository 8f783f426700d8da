import QtQuick
import "text_shortcuts.js" as TextShortcuts

// The single-line text field of the account forms and the profile page: a dark box with a
// caption while it is empty, a border that shows focus and errors, and a red message line
// under the box while `error` is set (the field then grows from 56 px).
//
// Link it with a value the way every form does: `text: value` and `onEdited: value = text`.
// `edited` follows every change of the text that did not come from that binding too (typing,
// paste, cut, accessibility), so writing the same value back is harmless.
//
// Ctrl with ф, с, м or ч (the A, C, V and X keys on a Russian layout, with Caps Lock in upper
// case) select all, copy, paste and cut like their Latin shortcuts; Shift or Alt make them plain
// keys. A password field never copies or cuts.
Item {
    id: field

    property alias text: input.text
    property string placeholder: ""
    property string error: ""
    property bool password: false
    readonly property bool has_message: error.length > 0
    readonly property alias input_item: input

    signal accepted()
    signal edited()

    /// Handles a Ctrl shortcut with a Cyrillic letter; answers whether the press was used.
    function cyrillic_shortcut(event) {
        return TextShortcuts.cyrillic_shortcut(event, input, field.enabled)
    }

    width: 356
    height: has_message ? 68 + message.height : 56

    Rectangle {
        id: box
        objectName: "fieldBox"
        width: field.width
        height: 56
        radius: 12
        color: "#2C2C30"
        Hairline {
            border.width: input.activeFocus || parking.parked ? 1 : 0.3
            border.color: field.has_message ? "#E58A8A"
                        : input.activeFocus && field.enabled ? "#B9A9FF" : "#1FFFFFFF"
            Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.Linear } }
        }

        LauncherText {
            objectName: "fieldCaption"
            x: 16
            width: field.width - 32
            height: 56
            visible: field.text.length === 0
            font.pixelSize: 15
            color: "#A7A7AD"
            text: field.placeholder
        }

        // The left inner margin focuses the input; the right one does nothing.
        MouseArea {
            width: 16
            height: 56
            cursorShape: Qt.IBeamCursor
            onClicked: input.forceActiveFocus(Qt.MouseFocusReason)
        }

        Item {
            id: key_scope
            x: 16
            width: field.width - 32
            height: 56
            Keys.onPressed: (event) => { event.accepted = field.cyrillic_shortcut(event) }

            TextInput {
                id: input
                objectName: "fieldInput"
                anchors.fill: parent
                font.family: "Days One"
                font.pixelSize: 15
                // A password's masks, selection and caret are the echo's: the input's own would
                // draw a mask per UTF-16 unit.
                color: field.password ? "transparent" : "#F2F2F4"
                selectedTextColor: field.password ? "transparent" : "#F2F2F4"
                selectionColor: field.password ? "transparent" : "#6550B3"
                verticalAlignment: TextInput.AlignVCenter
                echoMode: field.password ? TextInput.Password : TextInput.Normal
                passwordCharacter: "\u25CF"
                clip: true
                selectByMouse: true
                activeFocusOnTab: true
                onAccepted: field.accepted()
                onTextChanged: field.edited()
                Keys.onPressed: (event) => { event.accepted = echo_area.item !== null && echo_area.item.delete_forward(event) }

                /// The password's echo (none for plain text), where its masks lie.
                readonly property Item echo: echo_area.item

                // Qt Quick reads `Accessible.name` of a password input as empty; the window's
                // accessible text inputs take their name from here then.
                property string accessible_label: field.placeholder
                Accessible.role: Accessible.EditableText
                Accessible.name: field.placeholder
                Accessible.passwordEdit: field.password
                Accessible.editable: true
            }

            Loader {
                id: echo_area
                anchors.fill: input
                active: field.password
                sourceComponent: PasswordEcho { input: field.input_item }
            }
        }
    }

    FocusParking {
        id: parking
        watched: input
    }

    LauncherSmallText {
        id: message
        objectName: "fieldMessage"
        y: 68
        width: field.width
        visible: field.has_message
        text: field.error
    }
}
