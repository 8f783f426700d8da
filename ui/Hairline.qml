import QtQuick

// The border of the rounded rectangle it is put in, as a line drawn over that rectangle's fill
// at its own width. Qt Quick draws a rectangle's own border in place of the fill (a translucent
// line then shows what lies below the rectangle) and rounds a width below one pixel away; this
// line is blended onto the fill, and a 0.3 px line is there as 0.3 px. Put it first in its
// rectangle, so that the rectangle's content is drawn above it, as above a border of its own.
Rectangle {
    objectName: "hairline"
    anchors.fill: parent
    radius: parent.radius
    color: "transparent"
    border.pixelAligned: false
}
