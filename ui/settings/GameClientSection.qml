import QtQuick
import Veltra

// The game client section of the settings page (signed in only): the game-folder card with the
// path and its "Открыть" and "Изменить" buttons, 24 px above the game client card.
Item {
    id: section

    property bool folder_busy: false
    property bool client_busy: false
    property string game_folder_path: ""
    property string operation_result_text: ""
    property string message_text: ""
    property string status_text: ""
    property bool update_available: false

    signal game_menu_action(int action)
    signal choose_install_folder_clicked()

    height: 188 + client_card.height

    Rectangle {
        id: folder_card
        objectName: "gameFolderCard"
        width: section.width
        height: 164
        radius: 16
        color: "#2C2C30"

        readonly property real path_width: Math.max(0, width - 320)

        LauncherText {
            x: 32; y: 28
            width: implicitWidth; height: 28
            font.pixelSize: 20
            text: "Путь к папке с игрой"
        }
        LauncherText {
            x: 32; y: 61
            width: implicitWidth; height: 22
            color: "#A7A7AD"
            text: "Выберите папку для игровых файлов"
        }
        Item {
            x: 32; y: 92
            width: folder_card.width - 64; height: 40
            Rectangle {
                objectName: "pathBox"
                width: folder_card.path_width; height: 40
                radius: 10
                color: "#18181A"
                LauncherText {
                    objectName: "pathText"
                    x: 12
                    width: Math.max(0, parent.width - 24); height: 40
                    color: "#A7A7AD"
                    elide: Text.ElideRight
                    text: section.game_folder_path === "" ? "Путь к папке с игрой" : section.game_folder_path
                }
            }
            SectionActionButton {
                objectName: "openFolderButton"
                x: folder_card.path_width + 16
                text: "Открыть"
                accessible_label: "Открыть папку с игрой"
                busy: section.folder_busy
                onClicked: section.game_menu_action(3)
            }
            SectionActionButton {
                objectName: "changeFolderButton"
                x: folder_card.path_width + 144
                text: "Изменить"
                accessible_label: "Выбрать папку клиента"
                busy: section.folder_busy
                primary: true
                onClicked: section.choose_install_folder_clicked()
            }
        }
    }

    GameClientCard {
        id: client_card
        objectName: "gameClientCard"
        y: 188
        width: section.width
        status_text: section.status_text
        operation_result_text: section.operation_result_text
        message_text: section.message_text
        client_busy: section.client_busy
        update_available: section.update_available
        onGame_menu_action: (action) => section.game_menu_action(action)
    }
}
