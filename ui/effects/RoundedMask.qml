import QtQuick

// Cuts its source to a rounded rectangle, as `layer.effect` of the item to cut (the layer is
// its source) or on its own with a texture-providing `source`. The rectangle is the whole item
// unless `mask_rect` places it elsewhere (in the item's coordinates, possibly beyond it).
ShaderEffect {
    property var source
    property real radius: 0
    property rect mask_rect: Qt.rect(0, 0, width, height)

    readonly property size area_size: Qt.size(width, height)
    fragmentShader: Qt.resolvedUrl("rounded_mask.frag.qsb")
}
