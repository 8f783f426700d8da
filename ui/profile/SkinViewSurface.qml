import QtQuick
import Veltra
import Veltra.Profile

// The 3D figure of the skin viewer with the rounded corners of its frame (Qt Quick clips only
// rectangles, so the picture goes through a rounded mask). No input of its own.
Item {
    id: surface

    property QtObject main_window: null

    SkinView {
        objectName: "skinViewItem"
        anchors.fill: parent
        main_window: surface.main_window
        layer.enabled: true
        layer.effect: RoundedMask { radius: 10 }
        Accessible.role: Accessible.Graphic
    }
}
