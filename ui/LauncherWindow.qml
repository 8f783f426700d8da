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

    Connections {
        target: root.main_window
        function onFocus_reset_requested() {
            // Without the signed-in layout on screen, its empty place takes the focus from the form.
            (signed_in_area.visible && signed_in_area.item ? signed_in_area.item : signed_in_area)
                .forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    // 1. Window frame.
    Rectangle {
        objectName: "windowFrame"
        anchors.fill: parent
        color: "#18181A"
        Hairline {
            border.color: "#79747E"
            border.width: root.maximized ? 0 : 0.2
        }
        radius: root.maximized ? 0 : 20
    }

    // 2. Signed-in layout, from its own file: built with the window and only hidden while the
    // account screens show, so it keeps its state; its pages follow their own conditions.
    Loader {
        id: signed_in_area
        objectName: "signedInArea"
        anchors.fill: parent
        visible: root.signed_in_layout_visible
        // Under an open message or install-folder dialog, the layout takes neither keys nor clicks.
        enabled: !(root.signed_in && (root.main_window.install_folder_visible || root.main_window.message_visible))
        Component.onCompleted: setSource("SignedInLayout.qml", { launcher: root })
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
