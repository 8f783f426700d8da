import QtQuick
import QtQuick.Window

// The launcher's one window: a frameless rounded frame holding either the account screens or
// the signed-in layout (sidebar and content panel), with the window buttons, resize handles
// and the overlays above. It reads and calls only `main_window` (the C++ MainWindow).
Window {
    id: root

    required property QtObject main_window

    readonly property bool signed_in: main_window.auth_page === 8
    readonly property bool overlay: main_window.settings_overlay_open
    readonly property bool signed_in_layout_visible: signed_in || overlay
    readonly property bool account_layout_visible: !signed_in && !overlay
    readonly property bool home_visible: main_window.current_page === 0 && !overlay
    readonly property bool maximized: main_window.window_maximized
    /// The add-ons page's search text, kept while the page is closed.
    property string addons_search_text: ""

    title: "Veltra Launcher"
    flags: Qt.Window | Qt.FramelessWindowHint
    width: 1200
    height: 700
    minimumWidth: 1000
    minimumHeight: 600
    color: maximized ? "#18181A" : "transparent"
    visible: false

    component NavButton: IconButton {
        x: 20
        width: 40
        height: 40
        radius: 10
        glow: true
    }

    Connections {
        target: root.main_window
        function onFocus_reset_requested() { signed_in_layout.forceActiveFocus(Qt.OtherFocusReason) }
    }

    // 1. Window frame.
    Rectangle {
        objectName: "windowFrame"
        anchors.fill: parent
        color: "#18181A"
        border.color: "#79747E"
        border.width: root.maximized ? 0 : 0.2
        radius: root.maximized ? 0 : 20
    }

    // 2. Signed-in layout; also the main focus scope that handles Escape (it takes the focus
    // itself, so that reset_focus leaves no button focused).
    Item {
        id: signed_in_layout
        objectName: "signedInLayout"
        anchors.fill: parent
        visible: root.signed_in_layout_visible
        enabled: !(root.signed_in && (root.main_window.install_folder_visible || root.main_window.message_visible))
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Escape) {
                event.accepted = false
            } else if (root.overlay && !root.signed_in) {
                root.main_window.settings_overlay_open = false
                event.accepted = true
            } else if (root.main_window.panel_open) {
                root.main_window.panel_closed()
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

        // Window-move strip: a move starts once the pointer travels more than 8 px.
        MouseArea {
            objectName: "moveStrip"
            x: 65
            width: root.width - 170
            height: 48
            property point press_point
            onPressed: (mouse) => { press_point = Qt.point(mouse.x, mouse.y) }
            onPositionChanged: (mouse) => {
                if (pressed && (Math.abs(mouse.x - press_point.x) > 8 || Math.abs(mouse.y - press_point.y) > 8))
                    root.startSystemMove()
            }
            onDoubleClicked: root.main_window.maximize_clicked()
        }

        LauncherText {
            x: 26
            y: 20
            width: 28
            height: 25
            font.pixelSize: 18
            text: "VL"
        }

        // The panel's shadow is made with the layout, not at start-up, where the account
        // screens show.
        Loader {
            objectName: "contentPanelShadow"
            anchors.fill: content_panel
            active: root.signed_in_layout_visible
            sourceComponent: PanelShadow {
                radius: 18
                cornerRadius: content_panel.radius
                verticalOffset: 12
                color: "#52000000"
            }
        }

        Rectangle {
            id: content_panel
            objectName: "contentPanel"
            x: 80
            y: 48
            width: root.width - 104
            height: root.height - 72
            radius: (root.main_window.current_page === 0 || root.main_window.current_page === 4) ? 14 : 16
            color: "#222225"

            PlayCard {
                objectName: "playCard"
                anchors.fill: parent
                visible: root.home_visible
                state_value: root.main_window.primary_state
                actions_enabled: root.main_window.game_actions_enabled && !root.main_window.addons_busy
                                 && root.main_window.update_state !== 4
                                 && (!root.main_window.update_checking || root.main_window.primary_state === 2)
                picture: root.main_window.background_image_source
                status: root.main_window.status_text
                detail: root.main_window.operation_detail
                progress: root.main_window.operation_progress
                onClicked: root.main_window.primary_action_clicked()
            }

            // The pages exist only while shown.
            Loader {
                objectName: "settingsPage"
                anchors.fill: parent
                active: root.main_window.current_page === 1 || root.overlay
                sourceComponent: SettingsPage {
                    readonly property QtObject w: root.main_window
                    signed_in: root.signed_in
                    client_actions_locked: !root.signed_in || (w.operation_running && !w.operation_cancellable)
                                           || w.addons_busy || w.primary_state === 7
                    game_folder_locked: !root.signed_in || w.operation_running || w.addons_busy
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
                active: root.main_window.current_page === 2 && !root.overlay
                sourceComponent: ProfilePage { main_window: root.main_window }
                onLoaded: item.after_creation()
            }
            Loader {
                objectName: "addonsPage"
                anchors.fill: parent
                active: root.main_window.current_page === 3 && !root.overlay
                sourceComponent: AddonsPage {
                    readonly property QtObject w: root.main_window
                    selection_actions: w.addon_filter_flags
                    category_flags: w.addon_counts
                    pending_replacement: w.addons_upload_kind
                    drop_hover: w.addons_drop_hover
                    busy: w.addons_busy || w.operation_running || w.primary_state === 7
                    rows: w.addon_rows
                    mods_selected: w.addons_show_installed
                    shaders_selected: w.addons_show_not_installed
                    search_text: root.addons_search_text
                    onSearch_textChanged: root.addons_search_text = search_text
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
                active: root.main_window.current_page === 4 && !root.overlay
                sourceComponent: HomePage {
                    loading: root.main_window.news_loading
                    posts: root.main_window.news_posts
                    error_text: root.main_window.news_error
                    onLink_clicked: (url) => root.main_window.news_link_clicked(url)
                    onRefresh_requested: root.main_window.news_refresh_requested()
                }
            }
        }

        NavButton {
            id: home_button
            objectName: "homeButton"
            y: 80
            visible: root.signed_in
            label: "Главная"
            icon: "qrc:/veltra/icons/home.svg"
            selected: root.main_window.current_page === 0 && !root.overlay
            onActivated: root.main_window.page_selected(0)
        }
        NavButton {
            id: settings_button
            objectName: "settingsButton"
            y: 132
            visible: root.signed_in || root.overlay
            label: "Настройки"
            icon: "qrc:/veltra/icons/settings.svg"
            selected: root.overlay || root.main_window.current_page === 1
            onActivated: if (root.signed_in) root.main_window.page_selected(1)
        }
        NavButton {
            id: addons_button
            objectName: "addonsButton"
            y: 184
            visible: root.signed_in
            label: "Дополнения"
            icon: "qrc:/veltra/icons/addons.svg"
            selected: root.main_window.current_page === 3 && !root.overlay
            onActivated: root.main_window.page_selected(3)
        }
        NavButton {
            id: news_button
            objectName: "newsButton"
            y: 236
            visible: root.signed_in
            label: "Новости"
            icon: "qrc:/veltra/icons/news.svg"
            selected: root.main_window.current_page === 4 && !root.overlay
            onActivated: root.main_window.page_selected(4)
        }
        NavButton {
            id: profile_button
            objectName: "profileButton"
            y: root.height - 60
            label: root.signed_in ? "Профиль" : "Вернуться ко входу"
            icon: "qrc:/veltra/icons/profile.svg"
            selected: root.main_window.current_page === 2 && !root.overlay
            onActivated: {
                if (root.signed_in)
                    root.main_window.open_profile_clicked()
                else
                    root.main_window.settings_overlay_open = false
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

    // 3. Account layout.
    AuthFlow {
        objectName: "authFlow"
        anchors.fill: parent
        visible: root.account_layout_visible
        main_window: root.main_window
        screen: root.main_window.auth_page
        busy: root.main_window.auth_busy
        notice: root.main_window.auth_notice
        resend_seconds: root.main_window.code_resend_seconds
        picture: root.main_window.background_image_source
        maximized: root.maximized
    }

    // 4-8. Overlays that exist only under their conditions.
    Loader {
        objectName: "socialLinks"
        x: 96
        y: 64
        active: root.signed_in && root.main_window.current_page === 0 && !root.overlay
        sourceComponent: SocialLinks {
            onLink_activated: (key) => root.main_window.social_link_clicked(key)
        }
    }
    Loader {
        objectName: "noticeOverlay"
        anchors.fill: parent
        active: root.main_window.notice_text.length > 0
        sourceComponent: NoticeBanner { main_window: root.main_window }
    }
    Loader {
        objectName: "accountDragStrip"
        active: root.account_layout_visible
        width: root.width - 110
        height: 48
        sourceComponent: MouseArea {
            acceptedButtons: Qt.LeftButton
            onPressed: root.main_window.title_bar_dragged()
            onDoubleClicked: root.main_window.maximize_clicked()
        }
    }
    Loader {
        objectName: "installFolderDialog"
        anchors.fill: parent
        active: root.main_window.install_folder_visible && root.signed_in
        sourceComponent: InstallFolderDialog {
            folder_path: root.main_window.install_folder_path
            error_text: root.main_window.install_folder_error
            window_maximized: root.maximized
            onChange_requested: root.main_window.choose_install_folder_clicked()
            onConfirm_requested: root.main_window.install_folder_confirmed()
            onDismiss_requested: {
                root.main_window.install_folder_visible = false
                root.main_window.reset_focus()
            }
        }
    }
    Loader {
        objectName: "messageDialog"
        anchors.fill: parent
        active: root.main_window.message_visible && root.signed_in
        sourceComponent: MessageDialog { main_window: root.main_window }
    }

    // 9. Window buttons.
    Row {
        x: root.width - 99
        y: 9
        width: 90
        height: 30
        IconButton {
            objectName: "minimizeButton"
            width: 30; height: 30; radius: 11
            label: "Свернуть"
            icon: "qrc:/veltra/icons/minimize.svg"
            pressed_fill: "#414147"; hover_fill: "#35353B"
            onActivated: root.main_window.minimize_clicked()
        }
        IconButton {
            objectName: "maximizeButton"
            width: 30; height: 30; radius: 11
            label: "Развернуть или восстановить"
            icon: "qrc:/veltra/icons/maximize.svg"
            pressed_fill: "#414147"; hover_fill: "#35353B"
            onActivated: root.main_window.maximize_clicked()
        }
        IconButton {
            objectName: "closeButton"
            width: 30; height: 30; radius: 11
            label: "Закрыть"
            icon: "qrc:/veltra/icons/close.svg"
            icon_size: 14
            pressed_fill: "#853335"; hover_fill: "#A93F41"
            onActivated: root.main_window.close_requested()
        }
    }

    // 10. Launcher-update card; it places itself in the top-right corner. The window's
    // update_checking is the card's "update may not be postponed".
    Loader {
        objectName: "launcherUpdateDialog"
        active: root.main_window.update_state !== 0
                && (!root.signed_in || !root.main_window.message_visible || root.main_window.update_state === 4)
        sourceComponent: LauncherUpdateDialog {
            update_state: root.main_window.update_state
            update_status_text: root.main_window.update_status_text
            update_notes: root.main_window.update_notes
            update_version: root.main_window.update_version
            update_progress: root.main_window.update_progress
            update_required: root.main_window.update_checking
            update_can_retry: root.main_window.update_can_retry
            signed_in: root.signed_in
            window_width: root.width
            onInstall_update_clicked: root.main_window.install_update_clicked()
            onUpdate_later_clicked: root.main_window.update_later_clicked()
        }
    }

    // 11. Resize handles, 5 px thick, one per edge and corner (edge index as resize_dragged takes it).
    Repeater {
        model: 8
        delegate: MouseArea {
            required property int index
            readonly property real w: root.width
            readonly property real h: root.height
            x: [0, w - 5, 5, 5, 0, w - 5, 0, w - 5][index]
            y: [5, 5, 0, h - 5, 0, 0, h - 5, h - 5][index]
            width: [5, 5, w - 10, w - 10, 5, 5, 5, 5][index]
            height: [h - 10, h - 10, 5, 5, 5, 5, 5, 5][index]
            cursorShape: [Qt.SizeHorCursor, Qt.SizeHorCursor, Qt.SizeVerCursor, Qt.SizeVerCursor,
                          Qt.SizeFDiagCursor, Qt.SizeBDiagCursor, Qt.SizeBDiagCursor, Qt.SizeFDiagCursor][index]
            acceptedButtons: Qt.LeftButton
            onPressed: root.main_window.resize_dragged(index)
        }
    }
}
