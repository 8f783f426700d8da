import QtQuick
import QtQuick.Layouts
import Veltra

// Small look-alikes that every account screen shares, as inline components (one file, since each
// QML file costs build time): the form title and the message line under a form. Use them as
// AccountWidgets.FormTitle and AccountWidgets.MessageLine. (Parts that create children through
// a Loader, like FormButton and TextLink, are files of their own: Qt 6.4 crashes creating a
// Loader's inline-declared component inside an inline component.)
QtObject {
    // A form title: 24 px, centred, 32 px high (64 for a title that may wrap to two lines).
    component FormTitle: LauncherText {
        width: 356
        height: 32
        font.pixelSize: 24
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    // A form's message line with the gap above it; the form creates it (in a Loader) only
    // while it has a text to show. The line tells a layout its own height, fixed, and its
    // text's natural one-line width, rounded up to a whole pixel where the form asks for it.
    component MessageLine: Column {
        property alias text: line.text
        property alias color: line.color
        property alias gap: gap_item.gap
        property bool whole_pixel_width: false
        readonly property alias line_item: line

        width: 356
        ErrorGap { id: gap_item; width: 356 }
        LauncherSmallText {
            id: line
            width: 356
            Layout.minimumHeight: height
            Layout.maximumHeight: height
            Layout.preferredHeight: contentHeight
            Layout.preferredWidth: parent.whole_pixel_width ? Math.ceil(implicitWidth) : implicitWidth
        }
    }
}
