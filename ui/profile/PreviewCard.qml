import QtQuick
import Veltra

// The skin preview card: the turnable 3D figure (drag to turn, wheel to zoom), the two zoom
// buttons, the Classic/Slim switch and a hint. The 3D view is also the first PNG drop zone and
// lights up while a PNG is dragged over it. Everything ends in a window callback.
Rectangle {
    id: card

    required property Item page
    readonly property QtObject main_window: page.main_window
    readonly property real inner_width: page.preview_inner_width
    readonly property real model_button_width: (inner_width - 8) / 2
    // The pointer is over the 3D view or pressed there: the page does not pan meanwhile.
    readonly property bool view_engaged: view_pointer.containsMouse || view_pointer.pressed

    width: page.preview_column_width
    height: 480
    radius: 16
    color: "#2C2C30"
    Hairline {
        border.width: 0.3
        border.color: "#0FFFFFFF"
    }

    LauncherText {
        x: 16; y: 10
        width: implicitWidth; height: 24
        font.pixelSize: 16
        text: "Предпросмотр"
    }

    IconButton {
        objectName: "zoomInButton"
        x: card.width - 56; y: 11
        width: 22; height: 22
        radius: 6
        glow: true
        icon_size: 14
        label: "Увеличить"
        icon: "qrc:/veltra/icons/zoom-in.svg"
        onActivated: card.main_window.viewer_zoomed(120.0)
    }
    IconButton {
        objectName: "zoomOutButton"
        x: card.width - 34; y: 11
        width: 22; height: 22
        radius: 6
        glow: true
        icon_size: 14
        label: "Уменьшить"
        icon: "qrc:/veltra/icons/zoom-out.svg"
        onActivated: card.main_window.viewer_zoomed(-120.0)
    }

    Rectangle {
        id: view_frame
        objectName: "viewFrame"
        x: 16; y: 41
        width: card.inner_width; height: 363
        radius: 10
        color: "#18181A"

        // The 3D view's type is registered when the viewer starts, after the window is built:
        // it is looked up only when the page is shown.
        Loader {
            id: view_loader
            objectName: "skinView"
            anchors.fill: parent
            Component.onCompleted: setSource("qrc:/Veltra/profile/SkinViewSurface.qml",
                                             { "main_window": card.main_window })
        }

        // Positions, not movements, go to the viewer; a drag keeps reporting outside the view.
        MouseArea {
            id: view_pointer
            objectName: "viewPointer"
            anchors.fill: parent
            enabled: card.page.viewer_error.length === 0
            hoverEnabled: true
            preventStealing: true
            // Only the left button turns the figure; the release of any button ends a drag.
            acceptedButtons: Qt.AllButtons
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: (mouse) => {
                if (mouse.button === Qt.LeftButton)
                    card.main_window.viewer_pointer_event(0, mouse.x, mouse.y)
            }
            onPositionChanged: (mouse) => {
                if (pressed && (pressedButtons & Qt.LeftButton))
                    card.main_window.viewer_pointer_event(1, mouse.x, mouse.y)
            }
            onReleased: (mouse) => card.main_window.viewer_pointer_event(2, mouse.x, mouse.y)
            onCanceled: card.main_window.viewer_pointer_event(2, mouseX, mouseY)
            onWheel: (wheel) => {
                card.main_window.viewer_zoomed(wheel.angleDelta.y)
                wheel.accepted = true
            }
        }

        Loader {
            objectName: "previewErrorText"
            active: card.page.viewer_error.length > 0
            sourceComponent: LauncherText {
                x: 12; y: 12
                width: card.inner_width - 24; height: 339
                font.pixelSize: 11
                color: "#E58A8A"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: card.page.viewer_error
            }
        }

        Rectangle {
            objectName: "dropHighlight"
            anchors.fill: parent
            radius: 10
            border.color: "#B9A9FF"
            border.width: card.page.drag_over_preview ? 2 : 0
            color: card.page.drag_over_preview ? "#307D67CD" : "#00000000"
            Behavior on color { ColorAnimation { duration: 120 } }
        }

        Loader {
            objectName: "skinDropOverlay"
            active: card.page.drag_over_preview
            sourceComponent: LauncherText {
                y: 327
                width: Math.min(0.4 * (card.page.page_width - 64), 324) - 32; height: 24
                font.pixelSize: 11
                horizontalAlignment: Text.AlignHCenter
                text: "Отпустите файл PNG"
            }
        }
    }

    Row {
        x: 16; y: 411
        spacing: 8
        Repeater {
            model: [{ "label": "Classic", "model": "classic", "name": "classicButton" },
                    { "label": "Slim", "model": "slim", "name": "slimButton" }]
            delegate: ProfileButton {
                required property var modelData
                readonly property bool selected: card.page.skin_model === modelData.model
                objectName: modelData.name
                width: card.model_button_width; height: 36
                ring_follows_size: true
                usable: !card.page.page_busy
                label: modelData.label
                fill: card.page.page_busy ? "#222225" : pressed_look ? "#6550B3"
                    : hovered || selected ? "#7D67CD" : "#18181A"
                label_color: !card.page.page_busy && (selected || hovered || pressed_look) ? "#F2F2F4" : "#A7A7AD"
                onActivated: card.main_window.skin_model_toggled(modelData.model)
            }
        }
    }

    LauncherText {
        x: 16; y: 454
        width: card.inner_width; height: 16
        font.pixelSize: 10
        color: "#A7A7AD"
        horizontalAlignment: Text.AlignHCenter
        text: "ЛКМ — поворот · Колёсико — масштаб"
    }
}
