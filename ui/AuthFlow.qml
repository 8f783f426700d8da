import QtQuick

// The account area: a form column beside a picture panel, showing the account screen chosen by
// `screen` (auth_page). The screens edit the shared texts of `main_window` and reach the logic
// only through the functions below, which forward to the window's callbacks.
Item {
    id: flow

    required property QtObject main_window
    property int screen: 0
    property bool busy: false
    property string notice: ""
    property int resend_seconds: 0
    property url picture: ""
    property bool maximized: false

    // The registration form's nickname; not part of the window's interface.
    property string nickname_input: ""

    readonly property int lift: screen === 1 ? 9 : screen === 2 ? 32 : 12

    // The account callbacks the screens invoke, forwarded to the window's.
    function login_submitted(email, password) { main_window.login_submitted(email, password) }
    function register_submitted(nickname, email, password) { main_window.register_submitted(nickname, email, password) }
    function auth_page_requested(page) { main_window.auth_page_requested(page) }
    function new_password_submitted(password, repeat) { main_window.new_password_submitted(password, repeat) }
    function recovery_requested(email) { main_window.recovery_requested(email) }
    function resend_code_clicked() { main_window.resend_code_clicked() }
    function email_code_submitted(code) { main_window.email_code_submitted(code) }
    function recovery_code_submitted(code) { main_window.recovery_code_submitted(code) }
    function auth_check_retry_clicked() { main_window.auth_check_retry_clicked() }
    function open_document(name) { main_window.open_document(name) }

    /// The check every screen runs before it sends a request: refused while busy; otherwise
    /// clears the form's error line, checks the five texts by the current screen's rules and
    /// publishes the messages. True when no field has a message.
    function validate_auth_form() {
        if (main_window.auth_busy)
            return false
        main_window.auth_error = ""
        main_window.auth_field_errors = main_window.check_auth_fields(
            main_window.auth_page, nickname_input, main_window.recovery_email_input,
            main_window.password_input, main_window.password_repeat_input, main_window.email_code_input)
        const fields = main_window.auth_field_errors
        return fields.nickname === "" && fields.email === "" && fields.password === ""
            && fields.confirm === "" && fields.code === ""
    }

    onScreenChanged: form_area.contentY = 0

    // The form column scrolls when it is taller than the window leaves room for (field
    // messages grow it): the control that has the keyboard is kept in view, whether the focus
    // moved to it or the messages above it pushed it down.
    function keep_in_view(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside || form_area.height <= 0)
            return
        const top = item.mapToItem(form_area.contentItem, 0, 0).y
        const bottom = top + item.height
        const margin = 12
        if (bottom + margin > form_area.contentY + form_area.height)
            form_area.contentY = Math.min(form_area.contentHeight - form_area.height, bottom + margin - form_area.height)
        if (top - margin < form_area.contentY)
            form_area.contentY = Math.max(0, top - margin)
    }
    function keep_focus_in_view() {
        const window = flow.Window.window
        if (window && window.activeFocusItem)
            keep_in_view(window.activeFocusItem)
    }
    Connections {
        target: flow.Window.window
        function onActiveFocusItemChanged() { flow.keep_focus_in_view() }
    }

    readonly property real corner_radius: maximized ? 0 : 20

    // The picture side of the window: the dimmed background, the picture and its shade, laid out
    // in window coordinates and shown through the piece's own rectangle. The window's rounded
    // corners need a mask only where they are, so the side is drawn as a large clipped piece, an
    // edge strip and two small masked corners instead of masking a layer the size of the window.
    component PictureSide: Item {
        id: piece
        property bool exposed: false
        clip: true

        Item {
            x: -piece.x
            y: -piece.y
            width: flow.width
            height: flow.height

            Rectangle {
                x: 481
                width: flow.width - 481
                height: flow.height
                color: "#18181A"
            }
            Rectangle {
                x: 481
                width: flow.width - 481
                height: flow.height
                color: "#8F000000"
            }
            // The picture panel's shadow falls inside the panel, where a missing picture shows
            // it; its outer part is under the form panel and beyond the window.
            PanelShadow {
                objectName: piece.exposed ? "authPictureShadow" : ""
                x: 481
                y: -18
                width: Math.max(flow.width - 104, 1096)
                height: flow.height + 18
                blur: 36
                cornerRadius: 14
                verticalOffset: 12
                color: "#52000000"
            }
            Item {
                x: 481
                y: -18
                width: Math.max(flow.width - 104, 1096)
                height: flow.height + 18

                Image {
                    anchors.fill: parent
                    source: flow.picture
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    Accessible.role: Accessible.Graphic
                    Accessible.ignored: !piece.exposed
                }
                Rectangle {
                    y: flow.height + 18 - 520
                    width: flow.width - 481
                    height: 520
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "#00000000" }
                        GradientStop { position: 0.48; color: "#5C0A0A0B" }
                        GradientStop { position: 1.0; color: "#F0060608" }
                    }
                }
            }
        }
    }

    // A window corner of the picture side: masked by a quarter of the window's rounded outline.
    component PictureCorner: PictureSide {
        id: corner
        property bool at_top: true
        width: 20
        height: 20
        layer.enabled: true
        layer.effect: RoundedMask {
            mask_rect: Qt.rect(-20, corner.at_top ? 0 : -20, 40, 40)
            radius: flow.corner_radius
        }
    }

    Item {
        id: frame
        anchors.fill: parent

        PictureSide {
            objectName: "authPicturePanel"
            exposed: true
            x: 481
            width: flow.width - 20 - 481
            height: flow.height
        }
        PictureSide {
            x: flow.width - 20
            y: 20
            width: 20
            height: flow.height - 40
        }
        PictureCorner { x: flow.width - 20; at_top: true }
        PictureCorner { x: flow.width - 20; y: flow.height - 20; at_top: false }

        // The form panel's shadow: it shows right of the panel, over the picture.
        PanelShadow {
            objectName: "authFormShadow"
            width: 500
            height: flow.height
            blur: 64
            verticalOffset: 20
            color: "#73000000"
        }
        // The form panel takes the window's rounded corners on its left side.
        Item {
            id: form_panel
            objectName: "authFormPanel"
            width: 500
            height: flow.height
            Rectangle {
                anchors.fill: parent
                radius: flow.corner_radius
                color: "#222225"
            }
            Rectangle {
                x: 250
                width: 250
                height: parent.height
                color: "#222225"
            }
        }

        // The form area scrolls only when the screen is taller than it, and draws no scroll bar.
        Flickable {
            id: form_area
            objectName: "authFormArea"
            y: 48
            width: 500
            height: flow.height - 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: 500
            contentHeight: Math.max(height, column.preferred + 24)

            Item {
                id: column
                objectName: "authScreenColumn"
                readonly property real preferred: {
                    const loaders = [login_screen, register_screen, code_screen, recovery_screen,
                                     new_password_screen, check_screen]
                    for (const loader of loaders) {
                        if (loader.item)
                            return loader.item.implicitHeight
                    }
                    return 0
                }
                x: 72
                y: Math.max(12, (form_area.contentHeight - preferred) / 2 - flow.lift)
                width: 356
                height: preferred
                onHeightChanged: Qt.callLater(flow.keep_focus_in_view)

                // The six screens; at most one exists.
                Loader {
                    id: login_screen; objectName: "loginScreen"; width: 356; active: flow.screen === 1
                    sourceComponent: LoginScreen { auth_flow: flow }
                }
                Loader {
                    id: register_screen; objectName: "registerScreen"; width: 356; active: flow.screen === 2
                    sourceComponent: RegisterScreen { auth_flow: flow }
                }
                Loader {
                    id: code_screen; objectName: "emailCodeScreen"; width: 356
                    active: flow.screen === 3 || flow.screen === 5
                    sourceComponent: EmailCodeScreen { auth_flow: flow }
                }
                Loader {
                    id: recovery_screen; objectName: "recoveryScreen"; width: 356; active: flow.screen === 4
                    sourceComponent: RecoveryScreen { auth_flow: flow }
                }
                Loader {
                    id: new_password_screen; objectName: "newPasswordScreen"; width: 356; active: flow.screen === 6
                    sourceComponent: NewPasswordScreen { auth_flow: flow }
                }
                Loader {
                    id: check_screen; objectName: "authCheckScreen"; width: 356
                    active: flow.screen === 0 || flow.screen === 7
                    sourceComponent: AuthCheckScreen { auth_flow: flow }
                }
            }
        }
    }
}
