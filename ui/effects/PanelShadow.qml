import QtQuick

// The soft shadow of a plain rounded rectangle the size of this item, drawn below it: the
// rectangle's shape moved by the offsets and blurred over `blur` pixels. A blur of N reaches N px
// beyond the moved shape and no further, fading with a deviation of N / 2, so the shadow is
// still faintly there at its edge; the hover glows are the same shadow in a light colour.
Item {
    id: shadow

    /// How far the blur reaches beyond the moved shape: nothing is drawn further out.
    property real blur: 0
    property real cornerRadius: 0
    property real horizontalOffset: 0
    property real verticalOffset: 0
    property color color: "black"

    BlurredBox {
        objectName: "blurredBox"
        readonly property real reach: Math.ceil(shadow.blur)
        x: shadow.horizontalOffset - reach
        y: shadow.verticalOffset - reach
        width: shadow.width + 2 * reach
        height: shadow.height + 2 * reach
        box_rect: Qt.rect(reach, reach, shadow.width, shadow.height)
        box_radius: shadow.cornerRadius
        deviation: Math.max(shadow.blur / 2, 0.01)
        color: shadow.color
    }
}
