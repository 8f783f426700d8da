import QtQuick
import Veltra

// The tray card: hiding into the notification area when the game starts and when the window
// is closed. Each row sends the negation of what it shows. The hint about the tray icon shows
// only while the desktop has a notification area to put the icon in.
Rectangle {
    id: card

    property bool minimize_to_tray_on_play: true
    property bool minimize_to_tray_on_close: false
    property bool tray_available: false

    signal minimize_on_play_toggled(bool on)
    signal minimize_on_close_toggled(bool on)

    height: 172
    radius: 16
    color: "#2C2C30"

    LauncherText {
        x: 32; y: 28
        width: implicitWidth; height: 28
        font.pixelSize: 20
        text: "Сворачивание в системный трей"
    }
    LauncherText {
        objectName: "trayHint"
        visible: card.tray_available
        x: 32; y: 63
        width: implicitWidth; height: 22
        color: "#A7A7AD"
        text: "Чтобы открыть окно, дважды нажмите значок Veltra Launcher в трее"
    }
    SettingsCheckbox {
        objectName: "trayPlayRow"
        x: 32; y: 92
        text: "Сворачивать в трей при запуске игры"
        checked: card.minimize_to_tray_on_play
        onToggled: (value) => card.minimize_on_play_toggled(value)
    }
    SettingsCheckbox {
        objectName: "trayCloseRow"
        x: 32; y: 124
        text: "Сворачивать в трей при закрытии окна"
        checked: card.minimize_to_tray_on_close
        onToggled: (value) => card.minimize_on_close_toggled(value)
    }
}
