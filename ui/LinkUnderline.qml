import QtQuick

// The 1-px underline of a text link, 16 px below the link's top and as wide as its text. The
// host link creates it while hovered or keyboard-focused (and its form not busy).
Rectangle {
    required property real text_width
    property bool busy: false
    property color normal_color: "#F2F2F4"
    property color busy_color: "#A7A7AD"

    x: 0
    y: 16
    width: text_width
    height: 1
    color: busy ? busy_color : normal_color
}
