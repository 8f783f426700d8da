import QtQuick
import Veltra

// One row of the add-ons list (116 px): a card 16 px in from both sides, 12 px below the row
// above. An add-on row shows the add-on card (picture, title, author, description, state and
// the selection box; a click selects); the upload row is the upload card, framed for drops,
// whose press asks for a file. Reads and calls only its page (`host`).
Item {
    id: panel

    required property var model
    required property Item host

    readonly property bool upload: model.upload_slot === true
    readonly property real card_width: width - 32
    readonly property string upload_title: host.mods_selected ? "Загрузить мод"
                                         : host.shaders_selected ? "Загрузить шейдер" : "Загрузить текстурпак"

    width: ListView.view ? ListView.view.width : 0
    height: 116

    Rectangle {
        id: card
        objectName: "card"
        x: 16
        y: 12
        width: panel.card_width
        height: 104
        radius: 14
        Hairline {
            border.color: "#0FFFFFFF"
            border.width: panel.upload ? 0 : 0.3
        }
        readonly property Item upload_button: upload_loader.item
        color: !panel.upload ? "#2C2C30"
             : upload_button && upload_button.pressed_look ? "#303036"
             : upload_button && upload_button.hovered ? "#222225"
             : panel.host.drop_hover ? "#222225" : "#18181A"

        Loader {
            id: addon_loader
            objectName: "addonCard"
            active: !panel.upload
            sourceComponent: addon_card
        }

        Loader {
            id: upload_loader
            objectName: "uploadCard"
            active: panel.upload
            sourceComponent: AddonsButton {
                objectName: "uploadButton"
                width: panel.card_width
                height: 104
                radius: 14
                color: "transparent"
                active: !panel.host.busy
                ring_follows_size: true
                label: panel.upload_title
                label_y: 36
                label_height: 16
                label_size: 12
                onActivated: panel.host.addons_action("choose-zip", "")

                DropZone {
                    objectName: "dropZoneFrame"
                    width: panel.card_width
                    height: 104
                }
                LauncherText {
                    objectName: "uploadHint"
                    y: 54
                    width: panel.card_width
                    height: 14
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 10
                    color: "#A7A7AD"
                    text: panel.host.mods_selected ? "Перетащите JAR-файл" : "Перетащите ZIP-файл"
                }
            }
        }
    }

    Component {
        id: addon_card

        Item {
            id: entry
            readonly property bool reacts: panel.host.pending_replacement.length === 0 && !panel.host.confirm_open
            readonly property bool has_author: (panel.model.author || "").length > 0
            readonly property real text_width: panel.card_width - 164

            width: panel.card_width
            height: 104

            MouseArea {
                anchors.fill: parent
                enabled: entry.reacts
                cursorShape: Qt.PointingHandCursor
                onClicked: panel.host.addons_action("select", panel.model.id)
            }

            Rectangle {
                objectName: "thumbnail"
                x: 12
                y: 12
                width: 80
                height: 80
                radius: 6
                color: "#222225"

                Loader {
                    objectName: "picture"
                    active: panel.model.has_image === true
                    sourceComponent: Image {
                        objectName: "pictureImage"
                        width: 80
                        height: 80
                        source: panel.model.image_url || ""
                        fillMode: Image.PreserveAspectCrop
                        layer.enabled: true
                        layer.effect: RoundedMask { radius: 6 }
                        Accessible.role: Accessible.Graphic
                    }
                }
                Loader {
                    objectName: "placeholder"
                    x: 28
                    y: 28
                    active: panel.model.has_image !== true
                    sourceComponent: Image {
                        width: 24
                        height: 24
                        sourceSize: Qt.size(24, 24)
                        source: "qrc:/veltra/icons/addon-placeholder.svg"
                        Accessible.role: Accessible.Graphic
                    }
                }
            }

            LauncherText {
                objectName: "title"
                x: 108
                y: 16
                width: entry.text_width
                height: 24
                font.pixelSize: 16
                elide: Text.ElideRight
                text: panel.model.title || ""
            }
            Loader {
                objectName: "authorLine"
                x: 108
                y: 40
                active: entry.has_author
                sourceComponent: LauncherText {
                    width: entry.text_width
                    height: 16
                    font.pixelSize: 12
                    color: "#A7A7AD"
                    elide: Text.ElideRight
                    text: panel.model.author || ""
                }
            }
            LauncherText {
                objectName: "description"
                x: 108
                y: entry.has_author ? 57 : 44
                width: entry.text_width
                height: 18
                font.pixelSize: 12
                color: "#A7A7AD"
                elide: Text.ElideRight
                text: panel.model.description || ""
            }
            Loader {
                objectName: "stateLine"
                x: 108
                y: entry.has_author ? 76 : 66
                active: panel.host.installed_view && !panel.host.mods_selected
                sourceComponent: LauncherText {
                    readonly property bool on: panel.model.enabled === true
                    width: Math.ceil(implicitWidth)
                    height: 18
                    font.pixelSize: 12
                    color: on ? "#00822B" : "#A93F41"
                    text: on ? "Включен" : "Отключен"
                }
            }

            AddonsCheckBox {
                objectName: "selectBox"
                x: panel.card_width - 36
                y: 40
                width: 24
                box_size: 24
                box_radius: 6
                active: entry.reacts
                checked: panel.model.selected === true
                accessible_name: panel.model.title || ""
                onActivated: panel.host.addons_action("select", panel.model.id)
            }
        }
    }
}
