import QtQuick
import Veltra

// The profile page (page 2): the title, the status line and a scrolling body of four cards —
// the 3D skin preview on the left; the account data, the skin upload and the account
// management on the right — with the confirmation dialog above everything.
//
// The page reads the window's values and raises the window's callbacks; it keeps no account
// state. The dialog, the nickname edit mode and text and the scroll position live in the
// window (the page only reads them and writes changes back), so they survive a visit. The page
// reports the on-screen rectangles of its two PNG drop zones and the size of its 3D view.
Rectangle {
    id: profile

    required property QtObject main_window

    // Window values, as the cards read them.
    readonly property bool page_busy: main_window.profile_busy || main_window.auth_busy
    readonly property string skin_model: main_window.skin_model_name
    readonly property string confirmed_nickname: main_window.profile_nickname
    readonly property string nickname_text: main_window.profile_nickname_draft
    readonly property bool editing_nickname: main_window.profile_has_changes
    readonly property int dialog_kind: main_window.profile_dialog
    readonly property bool skin_unsaved: main_window.profile_flag_c
    readonly property bool server_skin_known: main_window.skin_preview_active
    readonly property bool password_change_possible: main_window.profile_flag_b
    readonly property string account_email: main_window.account_email
    readonly property string viewer_error: main_window.skin_view_error
    readonly property bool drag_over_preview: main_window.skin_drop_hover_a
    readonly property bool skin_drop_hover_b: main_window.skin_drop_hover_b
    readonly property string profile_status_text: main_window.profile_status_text
    readonly property bool profile_status_error: main_window.profile_status_error

    // Layout.
    readonly property real page_width: width
    readonly property real page_height: height
    readonly property real content_width: page_width - 64
    readonly property real preview_column_width: Math.min(0.4 * content_width, 324)
    readonly property real preview_inner_width: preview_column_width - 32
    readonly property real side_column_x: preview_column_width + 24
    readonly property real side_column_width: content_width - 16 - side_column_x

    // The drop zones in window coordinates, cut to the visible band of the scroll view.
    readonly property point page_origin: {
        profile.parent; profile.x; profile.y; profile.width; profile.height
        return profile.mapToItem(null, 0, 0)
    }
    readonly property real scroll_view_top: page_origin.y + 104
    readonly property real scroll_view_bottom: scroll_view_top + page_height - 108
    readonly property rect preview_drop_rect: visible_band(page_origin.x + 56, scroll_view_top + 41 - scroll.contentY,
                                                           preview_inner_width, 363)
    readonly property rect upload_drop_rect: visible_band(page_origin.x + 40 + side_column_x + 16,
                                                          scroll_view_top + 217 - scroll.contentY,
                                                          side_column_width - 138, 131)
    // Set once the window has placed the page; the reports and the window's scroll position
    // follow the page from then on.
    property bool placed: false

    function visible_band(x, y, w, h) {
        const top = Math.max(y, scroll_view_top)
        const bottom = Math.min(y + h, scroll_view_bottom)
        return Qt.rect(x, top, w, Math.max(bottom - top, 0))
    }

    /// Runs once the window has placed the page: reports both drop zones and the view size.
    function after_creation() {
        scroll.take_window_offset()
        placed = true
        report_preview_zone()
        report_upload_zone()
        report_viewer_area()
    }
    function report_preview_zone() {
        const r = preview_drop_rect
        main_window.skin_drop_zone_a_x = r.x
        main_window.skin_drop_zone_a_y = r.y
        main_window.skin_drop_zone_a_width = r.width
        main_window.skin_drop_zone_a_height = r.height
    }
    function report_upload_zone() {
        const r = upload_drop_rect
        main_window.skin_drop_zone_b_x = r.x
        main_window.skin_drop_zone_b_y = r.y
        main_window.skin_drop_zone_b_width = r.width
        main_window.skin_drop_zone_b_height = r.height
    }
    function report_viewer_area() {
        main_window.skin_view_width = preview_inner_width
        main_window.skin_view_height = 363
    }
    onPreview_drop_rectChanged: if (placed) report_preview_zone()
    onUpload_drop_rectChanged: if (placed) report_upload_zone()
    onPreview_inner_widthChanged: if (placed) report_viewer_area()

    // The page's writes into the linked window values.
    function set_dialog(kind) { main_window.profile_dialog = kind }

    /// The nickname button: the first press opens the editor with the current nickname, the
    /// second asks for the confirmation.
    function nickname_step() {
        if (!editing_nickname) {
            main_window.profile_nickname_draft = confirmed_nickname
            main_window.profile_has_changes = true
        } else {
            set_dialog(1)
        }
    }

    /// Ends the nickname edit without saving: the editor text returns to the current nickname.
    function cancel_nickname_edit() {
        main_window.profile_has_changes = false
        main_window.profile_nickname_draft = confirmed_nickname
    }

    /// Carries out the open dialog's confirmation; nothing while a request is in flight. The
    /// dialog stays until the logic closes it.
    function confirm_profile_dialog() {
        if (page_busy)
            return
        switch (dialog_kind) {
        case 1: main_window.nickname_save_clicked(nickname_text); break
        case 2: main_window.logout_clicked(); break
        case 3: main_window.change_password_clicked(); break
        case 4: main_window.quit_requested(); break
        }
    }

    radius: 16
    color: "#222225"

    LauncherText {
        objectName: "profileTitle"
        x: 40; y: 32
        width: implicitWidth; height: 40
        font.pixelSize: 32
        text: "Профиль"
    }
    LauncherText {
        objectName: "profileStatus"
        x: 40; y: 79
        width: profile.page_width - 80; height: 17
        font.pixelSize: 11
        elide: Text.ElideRight
        color: profile.profile_status_error ? "#E58A8A" : "#A7A7AD"
        text: profile.profile_status_text
    }

    Flickable {
        id: scroll
        objectName: "profileScroll"
        x: 32; y: 104
        width: profile.content_width
        height: profile.page_height - 108
        clip: true
        contentWidth: width
        contentHeight: 486
        boundsBehavior: Flickable.StopAtBounds
        // Turning the figure never moves the page.
        interactive: !preview_card.view_engaged

        // The window keeps the scroll position (a float): the page takes it when placed and
        // whenever the window's value differs from the page's own, and writes its own moves back.
        // Every assignment to contentY stops a running wheel step or flick, so a value that only
        // echoes the page's move is never assigned back.
        onContentYChanged: if (profile.placed && !shows_window_offset()) profile.main_window.skin_view_zoom = contentY
        Connections {
            target: profile.main_window
            function onSkin_view_zoomChanged() {
                if (profile.placed && !scroll.shows_window_offset())
                    scroll.take_window_offset()
            }
        }

        function shows_window_offset() { return profile.main_window.skin_view_zoom === Math.fround(contentY) }
        /// Moves the view to the window's offset, cut to what the content allows (a missing or
        /// negative offset is the top), and stores the cut value back in the window.
        function take_window_offset() {
            const stored = profile.main_window.skin_view_zoom
            const wanted = stored > 0 ? Math.min(stored, Math.max(contentHeight - height, 0)) : 0
            if (Math.fround(contentY) !== Math.fround(wanted))
                contentY = wanted
            if (!shows_window_offset())
                profile.main_window.skin_view_zoom = contentY
        }

        Item {
            objectName: "profileColumn"
            x: 8
            width: profile.page_width - 80
            height: 486

            PreviewCard {
                id: preview_card
                objectName: "previewCard"
                page: profile
            }
            AccountDataCard {
                objectName: "accountDataCard"
                page: profile
                x: profile.side_column_x
            }
            SkinCard {
                objectName: "skinCard"
                page: profile
                x: profile.side_column_x
                y: 201
            }
            AccountCard {
                objectName: "accountCard"
                page: profile
                x: profile.side_column_x
                y: 384
            }
        }
    }

    Loader {
        objectName: "accountDialog"
        anchors.fill: parent
        active: profile.dialog_kind !== 0
        sourceComponent: AccountDialog { page: profile }
    }
}
