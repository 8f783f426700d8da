import QtQuick

// The soft shadow of a plain rounded rectangle the size of this item, drawn below it: the
// rectangle's shape moved by the offsets and blurred over `radius` pixels.
Item {
    id: shadow

    /// How far the blur reaches: nothing is drawn further out.
    property real radius: 0
    /// The Gaussian's standard deviation; a third of the reach fades out in full before it.
    property real deviation: radius / 3
    property real cornerRadius: 0
    property real horizontalOffset: 0
    property real verticalOffset: 0
    property color color: "black"

    BlurredBox {
        readonly property real reach: Math.ceil(shadow.radius)
        x: shadow.horizontalOffset - reach
        y: shadow.verticalOffset - reach
        width: shadow.width + 2 * reach
        height: shadow.height + 2 * reach
        box_rect: Qt.rect(reach, reach, shadow.width, shadow.height)
        box_radius: shadow.cornerRadius
        deviation: Math.max(shadow.deviation, 0.01)
        color: shadow.color
    }
}
