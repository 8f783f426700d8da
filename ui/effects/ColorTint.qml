import QtQuick

// Its source's shape in one colour (an icon drawn white, say): the source's alpha times `color`.
ShaderEffect {
    property var source
    property color color: "white"

    fragmentShader: Qt.resolvedUrl("color_tint.frag.qsb")
}
