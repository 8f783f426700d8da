import QtQuick

// The soft shadow of a plain rounded rectangle the size of this item, drawn below it: the
// rectangle's shape moved by the offsets and blurred over `radius` pixels.
Item {
    id: shadow

    /// How far the blur reaches (three deviations of the Gaussian).
    property real radius: 0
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
        deviation: Math.max(shadow.radius / 3, 0.01)
        color: shadow.color
    }
}
