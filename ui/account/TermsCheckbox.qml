import QtQuick
import Veltra

// The agreement line: an 18-px box, "Я принимаю условия" and the two-line link to the user
// agreement. The box is disabled while busy; the link lines never are.
Item {
    id: box_line

    property bool checked: false
    property bool box_enabled: true
    signal link_clicked()

    readonly property alias box_area: box_activation
    readonly property real label_width: label.implicitWidth

    width: 356
    height: 36

    Loader {
        width: 18
        height: 18
        active: box_activation.hovered
        sourceComponent: Glow {
            glowRadius: 6
            cornerRadius: 4 + glowRadius
            color: "#80AF98FF"
        }
    }
    Rectangle {
        objectName: "termsBox"
        width: 18
        height: 18
        radius: 4
        color: box_activation.pressed ? "#6550B3" : box_line.checked ? "#7D67CD"
             : box_activation.hovered ? "#35353A" : "#2C2C30"
        Hairline {
            border.width: box_activation.focus_ring ? 1 : 0.3
            border.color: box_activation.focus_ring ? "#B9A9FF" : "#0FFFFFFF"
        }
        // Assistive technology reads the box as disabled while the form is busy.
        enabled: box_line.box_enabled

        Accessible.role: Accessible.CheckBox
        Accessible.name: "Я принимаю условия Пользовательского соглашения"
        Accessible.checkable: true
        Accessible.checked: box_line.checked
        Accessible.onPressAction: box_activation.default_action()
        Accessible.onToggleAction: box_activation.default_action()

        ActivationArea {
            id: box_activation
            objectName: "termsBoxArea"
            active: box_line.box_enabled
            onActivated: box_line.checked = !box_line.checked
        }
    }
    LauncherText {
        id: label
        objectName: "termsLabel"
        x: 32
        width: box_line.label_width
        height: 18
        font.pixelSize: 12
        text: "Я принимаю условия"
    }
    // The link lines work also while the form is busy.
    TextLink {
        objectName: "termsLinkLine1"
        x: 36 + box_line.label_width
        text: "Пользовательского"
        always_underlined: true
        onActivated: box_line.link_clicked()
    }
    TextLink {
        objectName: "termsLinkLine2"
        x: 32
        y: 18
        text: "соглашения"
        always_underlined: true
        onActivated: box_line.link_clicked()
    }
}
