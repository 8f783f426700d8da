import QtQuick

// The hover glow round a rounded rectangle the size of this item: its shape blurred over
// `glowRadius` pixels, so that nothing is drawn further out than that on any side. Put below the
// glowing item, which hides the inner part, or over a picture, which shows it.
Item {
    id: glow

    /// How far the glow reaches beyond the item's edge (6 is the buttons' own).
    property real glowRadius: 6
    /// The outer corner radius: the item's own corner radius plus glowRadius.
    property real cornerRadius: 0
    property color color: "white"

    PanelShadow {
        anchors.fill: parent
        blur: glow.glowRadius
        cornerRadius: Math.max(glow.cornerRadius - glow.glowRadius, 0)
        color: glow.color
    }
}
