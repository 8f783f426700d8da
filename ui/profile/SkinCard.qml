import QtQuick
import Veltra

// The skin card: the large upload button (opens the PNG picker; also the second PNG drop zone,
// lit while a PNG is dragged over it), "Сохранить" for the previewed skin and "Отменить" to
// drop it. Drops themselves are the window's; the card only shows the hover.
Rectangle {
    id: card

    required property Item page
    readonly property QtObject main_window: page.main_window
    readonly property real card_width: page.side_column_width

    width: card_width
    height: 163
    radius: 16
    color: "#2C2C30"
    Hairline {
        border.width: 0.3
        border.color: "#0FFFFFFF"
    }

    ProfileButton {
        id: upload
        objectName: "uploadButton"
        x: 16; y: 16
        width: card.card_width - 138; height: 131
        radius: 14
        halo: false
        ring_follows_size: true
        accessible_label: "Загрузить скин из PNG"
        usable: !card.page.page_busy
        fill: card.page.skin_drop_hover_b || hovered ? "#303036" : "#18181A"
        fill_duration: 120
        // The picker is modal and runs the event loop; a sign-out meanwhile destroys this page,
        // so the call is made after the page's own handlers have returned.
        onActivated: Qt.callLater(card.main_window.choose_skin_clicked)

        DropZone {
            anchors.fill: parent
        }
        LauncherText {
            y: 49
            width: upload.width; height: 16
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            text: "Загрузить скин"
        }
        LauncherText {
            objectName: "dropHint"
            y: 67
            width: upload.width; height: 14
            font.pixelSize: 10
            color: "#A7A7AD"
            horizontalAlignment: Text.AlignHCenter
            text: card.page.skin_drop_hover_b ? "Отпустите PNG-файл" : "Перетащите PNG-файл"
        }
    }

    ProfileButton {
        objectName: "saveButton"
        x: card.card_width - 112; y: 42
        width: 96; height: 36
        usable: card.page.skin_unsaved && card.page.server_skin_known && !card.page.page_busy
        label: "Сохранить"
        ease_out: true
        fill: !usable ? "#35353A" : pressed_look ? "#6550B3" : "#7D67CD"
        label_color: usable ? "#F2F2F4" : "#A7A7AD"
        onActivated: card.main_window.skin_save_clicked()
    }
    ProfileButton {
        objectName: "discardButton"
        x: card.card_width - 112; y: 85
        width: 96; height: 36
        usable: card.page.skin_unsaved && !card.page.page_busy
        label: "Отменить"
        fill: pressed_look ? "#6550B3" : hovered ? "#7D67CD" : usable ? "#18181A" : "#35353A"
        label_color: usable && (hovered || pressed_look) ? "#F2F2F4" : "#A7A7AD"
        onActivated: card.main_window.skin_action_5()
    }
}
