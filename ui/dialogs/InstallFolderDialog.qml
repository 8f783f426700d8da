import QtQuick
import Veltra

// The modal question before the first install: which folder gets the game. A dimmed backdrop
// over the whole window with a 700-px card: the chosen folder, "Изменить" (the folder picker)
// and "Установить" (install there, only while a folder is shown). A click on the backdrop or
// Escape from anywhere in the dialog dismisses it. It shows what the window gives it and
// answers only through its three signals; it opens with the focus on "Изменить", without a ring.
FocusScope {
    id: dialog

    property string folder_path: ""
    property string error_text: ""
    property bool window_maximized: false
    readonly property bool can_install: folder_path !== ""
    readonly property real card_height: error_text === "" ? 213 : 246

    signal change_requested()
    signal confirm_requested()
    signal dismiss_requested()

    Keys.onPressed: (event) => {
        event.accepted = event.text === "\u001b"
        if (event.accepted)
            dismiss_requested()
    }
    Component.onCompleted: {
        change_button.area.pointer_focus = true
        change_button.area.forceActiveFocus(Qt.OtherFocusReason)
    }

    Rectangle {
        objectName: "installFolderBackdrop"
        anchors.fill: parent
        color: "#8018181A"
        radius: dialog.window_maximized ? 0 : 20
    }
    MouseArea {
        objectName: "installFolderBackdropArea"
        anchors.fill: parent
        onClicked: dialog.dismiss_requested()
    }

    Rectangle {
        id: card
        objectName: "installFolderCard"
        x: (dialog.width - 700) * 0.5
        y: (dialog.height - dialog.card_height) * 0.5
        width: 700
        height: dialog.card_height
        color: "#2C2C30"
        radius: 16

        MouseArea { anchors.fill: parent }  // presses on the card never reach the backdrop

        LauncherText {
            x: 32; y: 28
            height: 28
            font.pixelSize: 20
            text: "Выбор папки установки"
        }
        LauncherText {
            x: 32; y: 61
            height: 22
            color: "#A7A7AD"
            text: "Выберите папку для установки игры"
        }
        Rectangle {
            x: 32; y: 92
            width: 508; height: 40
            radius: 10
            color: "#18181A"
            LauncherText {
                objectName: "installFolderPath"
                x: 12
                width: 484; height: 40
                color: "#A7A7AD"
                elide: Text.ElideRight
                text: dialog.folder_path
            }
        }
        DialogButton {
            id: change_button
            objectName: "installFolderChangeButton"
            x: 556; y: 92
            text: "Изменить"
            rest_fill: "#18181A"
            hover_fill: "#7D67CD"
            label_colour: "#A7A7AD"
            label_active_colour: "#F2F2F4"
            onClicked: dialog.change_requested()
        }
        Loader {
            objectName: "installFolderErrorText"
            x: 32; y: 144
            active: dialog.error_text !== ""
            sourceComponent: LauncherText {
                width: 636; height: 33
                font.pixelSize: 12
                color: "#E58A8A"
                verticalAlignment: Text.AlignTop
                wrapMode: Text.WordWrap
                text: dialog.error_text
            }
        }
        DialogButton {
            objectName: "installFolderConfirmButton"
            x: 556; y: dialog.card_height - 72
            text: "Установить"
            usable: dialog.can_install
            label_colour: "#F2F2F4"
            onClicked: dialog.confirm_requested()
        }
    }
}
