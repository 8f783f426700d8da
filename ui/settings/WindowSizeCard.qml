import QtQuick
import Veltra

// The window-size card: one tile per preset that fits the monitor, in a grid that wraps with
// the page width, and the check box that restores the chosen size at start. A tile shows the
// chosen look only once the window's window_size_index names its row.
Rectangle {
    id: card

    property var window_size_options: null
    property int window_size_index: 0
    property bool remember_window_size: false
    property real page_width: width + 80
    readonly property int columns: Math.max(1, Math.floor((page_width - 128) / 128))
    readonly property int preset_rows: Math.max(1, Math.ceil(tiles.count / columns))

    signal window_size_selected(int index)
    signal remember_size_toggled(bool on)

    height: (preset_rows - 1) * 56 + 189
    radius: 16
    color: "#2C2C30"

    component WindowSizePresetButton: SectionActionButton {
        required property int index
        required property string display
        objectName: "presetTile" + index
        x: (index % card.columns) * 128
        y: Math.floor(index / card.columns) * 56
        text: display
        selected: card.window_size_index === index
        onClicked: card.window_size_selected(index)
    }

    LauncherText {
        x: 32; y: 28
        width: implicitWidth; height: 28
        font.pixelSize: 20
        text: "Размер окна"
    }
    LauncherText {
        x: 32; y: 63
        width: implicitWidth; height: 22
        color: "#A7A7AD"
        text: "Выберите размер окна лаунчера"
    }

    Item {
        objectName: "presetGrid"
        x: 32; y: 92
        width: card.width - 64
        height: card.preset_rows * 56 - 16
        Repeater {
            id: tiles
            model: card.window_size_options
            delegate: WindowSizePresetButton {}
        }
    }

    SettingsCheckbox {
        objectName: "rememberSizeRow"
        x: 32; y: (card.preset_rows - 1) * 56 + 141
        width: 311
        text: "Сохранить этот размер при запуске"
        checked: card.remember_window_size
        onToggled: (value) => card.remember_size_toggled(value)
    }
}
