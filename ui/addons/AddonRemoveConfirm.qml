import QtQuick
import Veltra

// The add-ons page's question over the whole page: remove the selected add-ons (while the
// page's `pending_replacement` is empty) or replace a file (its text is the question). The
// dark layer swallows every click beside the two buttons. "Отмена" closes and sends "cancel";
// the confirming button sends the pair of the question it shows, then closes. A replacement
// question stays until the add-ons logic empties it.
Rectangle {
    id: confirm

    required property Item host

    readonly property bool replacing: host.pending_replacement.length > 0
    readonly property string confirm_label: replacing ? "Заменить" : "Удалить"
    readonly property real card_width: Math.min(width - 60, 560)

    color: "#A0000000"
    radius: 14

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Rectangle {
        objectName: "confirmCard"
        x: (confirm.width - confirm.card_width) / 2
        y: (confirm.height - 165) / 2
        width: confirm.card_width
        height: 165
        radius: 16
        color: "#2C2C30"

        LauncherText {
            objectName: "question"
            x: 20
            y: 14
            width: confirm.card_width - 40
            height: 68
            wrapMode: Text.WordWrap
            text: confirm.replacing ? confirm.host.pending_replacement
                                    : "Удалить выбранные дополнения из игрового каталога? Копии останутся в профиле."
        }

        AddonsButton {
            objectName: "cancelButton"
            x: 20
            y: 99
            width: 158
            height: 44
            radius: 8
            glow: true
            label: "Отмена"
            color: pressed_look ? "#303036" : hovered ? "#35353A" : "#00000000"
            onActivated: {
                const page = confirm.host  // closing may take this question away
                page.confirm_open = false
                page.addons_action("cancel", "")
            }
        }

        // A removal needs the add-ons work to be idle (it would be dropped otherwise); the
        // answer to a replacement question is always taken.
        AddonsButton {
            objectName: "confirmButton"
            x: confirm.card_width - 205
            y: 99
            width: 185
            height: 44
            radius: 12
            glow: true
            ease_out: true
            active: confirm.replacing || !confirm.host.busy
            label: confirm.confirm_label
            label_size: 16
            label_color: active ? "#F2F2F4" : "#A7A7AD"
            color: !active ? "#35353A" : pressed_look ? "#6550B3" : "#7D67CD"
            onActivated: {
                const page = confirm.host  // the answer may take this question away
                if (page.pending_replacement.length === 0)
                    page.addons_action("apply-selection", "remove")
                else
                    page.addons_action("replace", "")
                page.confirm_open = false
            }
        }
    }
}
