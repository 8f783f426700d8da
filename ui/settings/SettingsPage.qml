import QtQuick
import Veltra

// The settings page: the header and one scrolling column of cards (memory, window size, the
// game client section while signed in, tray). It mirrors the window's values through its
// inputs and forwards each card's request through a callback of the same name; it owns no
// setting. The column scrolls by wheel and drag (never on the memory slider) with no bars.
Rectangle {
    id: page

    property bool signed_in: true
    property bool client_actions_locked: false
    property bool game_folder_locked: false
    property bool update_available: false
    property string operation_result_text: ""
    property string message_text: ""
    property string game_folder_path: ""
    property string status_text: ""
    property int ram_gb: 0
    property bool settings_notice_error: false
    property string settings_notice_text: ""
    property bool remember_window_size: false
    property int window_size_index: 0
    property var window_size_options: null
    property bool minimize_to_tray_on_play: true
    property bool minimize_to_tray_on_close: false
    property bool tray_available: false

    signal ram_changed(int gb)
    signal ram_reset_clicked()
    signal window_size_selected(int index)
    signal remember_size_toggled(bool on)
    signal minimize_on_play_toggled(bool on)
    signal minimize_on_close_toggled(bool on)
    signal choose_install_folder_clicked()
    signal game_menu_action(int action)

    radius: 16
    color: "#222225"

    LauncherText {
        x: 40; y: 32
        width: implicitWidth; height: 40
        font.pixelSize: 32
        text: "Настройки"
    }

    // The panel's rounded corners need no mask: the scroll area, the only thing that moves,
    // keeps 40 px from the panel's sides.
    Flickable {
        id: scroll
        objectName: "settingsScroll"
        x: 40; y: 104
        width: page.width - 80
        height: page.height - 104
        clip: true
        contentWidth: width
        contentHeight: cards.height + 40
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: cards
            objectName: "settingsCards"
            width: scroll.width
            spacing: 24

            RamCard {
                objectName: "ramCard"
                width: cards.width
                value: page.ram_gb
                notice_text: page.settings_notice_text
                notice_error: page.settings_notice_error
                onChanged: (gb) => page.ram_changed(gb)
                onReset_clicked: page.ram_reset_clicked()
            }
            WindowSizeCard {
                objectName: "windowSizeCard"
                width: cards.width
                page_width: page.width
                window_size_options: page.window_size_options
                window_size_index: page.window_size_index
                remember_window_size: page.remember_window_size
                onWindow_size_selected: (index) => page.window_size_selected(index)
                onRemember_size_toggled: (on) => page.remember_size_toggled(on)
            }
            Loader {
                objectName: "gameClientSection"
                width: cards.width
                active: page.signed_in
                visible: active   // an unloaded row keeps its last size: hidden, the column skips it
                sourceComponent: GameClientSection {
                    width: cards.width
                    folder_busy: page.game_folder_locked
                    client_busy: page.client_actions_locked
                    game_folder_path: page.game_folder_path
                    operation_result_text: page.operation_result_text
                    message_text: page.message_text
                    status_text: page.status_text
                    update_available: page.update_available
                    onGame_menu_action: (action) => page.game_menu_action(action)
                    onChoose_install_folder_clicked: page.choose_install_folder_clicked()
                }
            }
            TrayOptionsCard {
                objectName: "trayOptionsCard"
                width: cards.width
                minimize_to_tray_on_play: page.minimize_to_tray_on_play
                minimize_to_tray_on_close: page.minimize_to_tray_on_close
                tray_available: page.tray_available
                onMinimize_on_play_toggled: (on) => page.minimize_on_play_toggled(on)
                onMinimize_on_close_toggled: (on) => page.minimize_on_close_toggled(on)
            }
        }
    }
}
