import QtQuick

// One colour over a rounded rectangle blurred by a Gaussian, worked out per pixel from a
// shader built with the program (no blur pass, no texture). Nothing is drawn outside the item:
// its edge is where the blur ends.
ShaderEffect {
    /// The rectangle in this item's coordinates, and its corner radius.
    property rect box_rect
    property real box_radius: 0
    /// The Gaussian's standard deviation in pixels.
    property real deviation: 1
    property color color: "black"

    readonly property size area_size: Qt.size(width, height)
    readonly property vector4d box: Qt.vector4d(box_rect.x + box_rect.width / 2, box_rect.y + box_rect.height / 2,
                                                box_rect.width / 2, box_rect.height / 2)
    fragmentShader: Qt.resolvedUrl("blurred_box.frag.qsb")
}
