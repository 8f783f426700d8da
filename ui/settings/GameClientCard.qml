import QtQuick
import Veltra

// The game client card: the play area's status line, the integrity check and the update, and
// the notes of the last operation (the result note, then a message that differs from it),
// which make the card taller: max(191, 169 + their column's height).
Rectangle {
    id: card

    property string status_text: ""
    property string operation_result_text: ""
    property string message_text: ""
    property bool client_busy: false
    property bool update_available: false

    signal game_menu_action(int action)

    height: Math.max(191, status_column.height + 169)
    radius: 16
    color: "#2C2C30"

    // A note measures its text wrapped at the column's width, raised to a whole pixel.
    component ClientNote: LauncherText {
        width: card.width - 65
        height: Math.ceil(implicitHeight)
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignTop
    }

    LauncherText {
        x: 32; y: 28
        width: implicitWidth; height: 28
        font.pixelSize: 20
        text: "Игровой клиент"
    }
    LauncherText {
        objectName: "clientStatus"
        x: 32; y: 61
        width: card.width - 64; height: 22
        color: "#A7A7AD"
        elide: Text.ElideRight
        text: card.status_text
    }
    SectionActionButton {
        objectName: "verifyButton"
        x: 32; y: 92
        text: "Целостность"
        busy: card.client_busy
        onClicked: card.game_menu_action(0)
    }
    SectionActionButton {
        objectName: "updateButton"
        x: 160; y: 92
        text: "Обновить"
        busy: card.client_busy
        onClicked: card.game_menu_action(card.update_available ? 9 : 2)
    }

    Column {
        id: status_column
        objectName: "statusColumn"
        x: 33; y: 141
        width: card.width - 65
        spacing: 4
        Loader {
            objectName: "clientResultNote"
            active: card.operation_result_text !== ""
            visible: active   // an unloaded row keeps its last size: hidden, the column skips it
            sourceComponent: ClientNote { text: card.operation_result_text }
        }
        Loader {
            objectName: "clientMessageNote"
            active: card.message_text !== "" && card.message_text !== card.operation_result_text
            visible: active
            sourceComponent: ClientNote { text: card.message_text }
        }
    }
}
