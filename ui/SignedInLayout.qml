import QtQuick

// The signed-in layout of the launcher's window: the sidebar and the content panel with the
// home card and the pages. It is also the main focus scope that handles Escape (it takes the
// focus itself, so that reset_focus leaves no button focused). What it shows and does comes
// from `launcher`, the window that holds it; the window switches it off under its dialogs.
Item {
    id: signed_in_layout
    objectName: "signedInLayout"

    required property LauncherWindow launcher

    activeFocusOnTab: true

    component NavButton: IconButton {
        x: 20
        width: 40
        height: 40
        radius: 10
        glow: true
    }

    Keys.onPressed: (event) => {
        if (event.text !== "\u001b") {
            event.accepted = false
        } else if (launcher.overlay && !launcher.signed_in) {
            launcher.main_window.settings_overlay_open = false
            event.accepted = true
        } else if (launcher.main_window.panel_open) {
            launcher.main_window.panel_closed()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    MouseArea {
        anchors.fill: parent
        onPressed: (mouse) => {
            signed_in_layout.forceActiveFocus(Qt.MouseFocusReason)
            mouse.accepted = false
        }
    }

    // Window-move strip: a move starts once the pointer travels more than 8 px from the press.
    // The release, the pointer leaving the strip or the strip turning disabled cancels it (the
    // pointer area keeps its grab outside, so the leaving is seen here).
    MouseArea {
        id: move_strip
        objectName: "moveStrip"
        x: 65
        width: launcher.width - 170
        height: 48
        property point press_point
        property bool move_pending: false
        signal move_requested()
        onPressed: (mouse) => {
            press_point = Qt.point(mouse.x, mouse.y)
            move_pending = true
        }
        onReleased: move_pending = false
        onCanceled: move_pending = false
        onEnabledChanged: move_pending = false
        onPositionChanged: (mouse) => {
            if (!move_pending)
                return
            if (mouse.x < 0 || mouse.y < 0 || mouse.x >= width || mouse.y >= height) {
                move_pending = false
            } else if (Math.abs(mouse.x - press_point.x) > 8 || Math.abs(mouse.y - press_point.y) > 8) {
                move_pending = false
                move_requested()
            }
        }
        onMove_requested: launcher.startSystemMove()
        onDoubleClicked: launcher.main_window.maximize_clicked()
    }

    LauncherText {
        x: 26
        y: 20
        width: 28
        height: 25
        font.pixelSize: 18
        text: "VL"
    }

    PanelShadow {
        objectName: "contentPanelShadow"
        anchors.fill: content_panel
        blur: 36
        cornerRadius: content_panel.radius
        verticalOffset: 12
        color: "#52000000"
    }

    Rectangle {
        id: content_panel
        objectName: "contentPanel"
        x: 80
        y: 48
        width: launcher.width - 104
        height: launcher.height - 72
        radius: (launcher.main_window.current_page === 0 || launcher.main_window.current_page === 4) ? 14 : 16
        color: "#222225"

        PlayCard {
            objectName: "playCard"
            anchors.fill: parent
            visible: launcher.home_visible
            state_value: launcher.main_window.primary_state
            actions_enabled: launcher.main_window.game_actions_enabled && !launcher.main_window.addons_busy
                             && launcher.main_window.update_state !== 4
                             && (!launcher.main_window.update_checking || launcher.main_window.primary_state === 2)
            picture: launcher.main_window.background_image_source
            status: launcher.main_window.status_text
            detail: launcher.main_window.operation_detail
            progress: launcher.main_window.operation_progress
            onClicked: launcher.main_window.primary_action_clicked()
        }

        // The pages exist only while shown.
        Loader {
            objectName: "settingsPage"
            anchors.fill: parent
            active: launcher.main_window.current_page === 1 || launcher.overlay
            sourceComponent: SettingsPage {
                readonly property QtObject w: launcher.main_window
                signed_in: launcher.signed_in
                client_actions_locked: !launcher.signed_in || (w.operation_running && !w.operation_cancellable)
                                       || w.addons_busy || w.primary_state === 7
                game_folder_locked: !launcher.signed_in || w.operation_running || w.addons_busy
                update_available: w.primary_state === 6
                operation_result_text: w.operation_result_text
                message_text: w.message_text
                game_folder_path: w.game_folder_path
                status_text: w.status_text
                ram_gb: w.ram_gb
                settings_notice_error: w.settings_notice_error
                settings_notice_text: w.settings_notice_text
                remember_window_size: w.remember_window_size
                window_size_index: w.window_size_index
                window_size_options: w.window_size_options
                minimize_to_tray_on_play: w.minimize_to_tray_on_play
                minimize_to_tray_on_close: w.minimize_to_tray_on_close
                tray_available: w.tray_available
                onRam_changed: (gb) => w.ram_changed(gb)
                onRam_reset_clicked: w.ram_reset_clicked()
                onWindow_size_selected: (index) => w.window_size_selected(index)
                onRemember_size_toggled: (on) => w.remember_size_toggled(on)
                onMinimize_on_play_toggled: (on) => w.minimize_on_play_toggled(on)
                onMinimize_on_close_toggled: (on) => w.minimize_on_close_toggled(on)
                onChoose_install_folder_clicked: w.choose_install_folder_clicked()
                onGame_menu_action: (action) => w.game_menu_action(action)
            }
        }
        Loader {
            objectName: "profilePage"
            anchors.fill: parent
            active: launcher.main_window.current_page === 2 && !launcher.overlay
            sourceComponent: ProfilePage { main_window: launcher.main_window }
            onLoaded: item.after_creation()
        }
        Loader {
            objectName: "addonsPage"
            anchors.fill: parent
            active: launcher.main_window.current_page === 3 && !launcher.overlay
            sourceComponent: AddonsPage {
                readonly property QtObject w: launcher.main_window
                selection_actions: w.addon_filter_flags
                category_flags: w.addon_counts
                pending_replacement: w.addons_upload_kind
                drop_hover: w.addons_drop_hover
                busy: w.addons_busy || w.operation_running || w.primary_state === 7
                rows: w.addon_rows
                mods_selected: w.addons_show_installed
                shaders_selected: w.addons_show_not_installed
                search_text: launcher.addons_search_text
                onSearch_textChanged: launcher.addons_search_text = search_text
                onAddons_action: (action, argument) => w.addons_action(action, argument)
                onDrop_zone_changed: (x, y, width, height) => {
                    w.addons_drop_zone_x = x
                    w.addons_drop_zone_y = y
                    w.addons_drop_zone_width = width
                    w.addons_drop_zone_height = height
                }
                onDrop_block_changed: (blocked) => { w.addons_input_blocked = blocked }
            }
        }
        Loader {
            objectName: "newsPage"
            anchors.fill: parent
            active: launcher.main_window.current_page === 4 && !launcher.overlay
            sourceComponent: HomePage {
                loading: launcher.main_window.news_loading
                posts: launcher.main_window.news_posts
                error_text: launcher.main_window.news_error
                onLink_clicked: (url) => launcher.main_window.news_link_clicked(url)
                onRefresh_requested: launcher.main_window.news_refresh_requested()
            }
        }
    }

    NavButton {
        id: home_button
        objectName: "homeButton"
        y: 80
        visible: launcher.signed_in
        label: "Главная"
        icon: "qrc:/veltra/icons/home.svg"
        selected: launcher.main_window.current_page === 0 && !launcher.overlay
        onActivated: launcher.main_window.page_selected(0)
    }
    NavButton {
        id: settings_button
        objectName: "settingsButton"
        y: 132
        visible: launcher.signed_in || launcher.overlay
        label: "Настройки"
        icon: "qrc:/veltra/icons/settings.svg"
        selected: launcher.overlay || launcher.main_window.current_page === 1
        onActivated: if (launcher.signed_in) launcher.main_window.page_selected(1)
    }
    NavButton {
        id: addons_button
        objectName: "addonsButton"
        y: 184
        visible: launcher.signed_in
        label: "Дополнения"
        icon: "qrc:/veltra/icons/addons.svg"
        selected: launcher.main_window.current_page === 3 && !launcher.overlay
        onActivated: launcher.main_window.page_selected(3)
    }
    NavButton {
        id: news_button
        objectName: "newsButton"
        y: 236
        visible: launcher.signed_in
        label: "Новости"
        icon: "qrc:/veltra/icons/news.svg"
        selected: launcher.main_window.current_page === 4 && !launcher.overlay
        onActivated: launcher.main_window.page_selected(4)
    }
    NavButton {
        id: profile_button
        objectName: "profileButton"
        y: launcher.height - 60
        label: launcher.signed_in ? "Профиль" : "Вернуться ко входу"
        icon: "qrc:/veltra/icons/profile.svg"
        selected: launcher.main_window.current_page === 2 && !launcher.overlay
        onActivated: {
            if (launcher.signed_in)
                launcher.main_window.open_profile_clicked()
            else
                launcher.main_window.settings_overlay_open = false
        }
    }

    Repeater {
        model: [home_button, settings_button, addons_button, news_button, profile_button]
        delegate: Loader {
            required property Item modelData
            active: modelData.visible && modelData.hovered
            y: modelData.y + 4
            sourceComponent: SidebarButton {
                objectName: "navTooltip"
                x: 72
                label: modelData.label
            }
        }
    }
}
