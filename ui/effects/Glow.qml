import QtQuick

// A soft glow round a rounded rectangle the size of this item: the colour is whole well inside,
// at half strength a pixel or two inside the edge and gone some fifteen pixels beyond it. A
// larger item glows further: the fade widens with its smaller side. Put below the glowing item,
// which hides the inner part, or over a picture, which shows it.
Item {
    id: glow

    /// Widens the fade a little (6 is the buttons' own).
    property real glowRadius: 6
    /// The outer corner radius: the item's own corner radius plus glowRadius.
    property real cornerRadius: 0
    property color color: "white"

    readonly property real side: Math.min(width, height)

    BlurredBox {
        // The half-strength line lies this far inside the item's edge.
        readonly property real inset: 0.055 * glow.side - 0.7
        readonly property real reach: Math.ceil(3 * deviation)
        x: -reach
        y: -reach
        width: glow.width + 2 * reach
        height: glow.height + 2 * reach
        box_rect: Qt.rect(reach + inset, reach + inset, glow.width - 2 * inset, glow.height - 2 * inset)
        box_radius: Math.max(glow.cornerRadius - glow.glowRadius, 0)
        deviation: (4.2 + 0.07 * glow.side) * (glow.glowRadius + 6) / 12
        color: glow.color
    }
}
