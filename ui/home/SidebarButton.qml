import QtQuick
import Veltra

// The dark label bubble that names an icon of the navigation or of the social links bar: one
// 12-px line, 12 px of padding each side, 31 px high. It takes no input; owners create it
// only while it shows.
Rectangle {
    property string label: ""

    width: label_text.implicitWidth + 24
    height: 31
    radius: 7
    color: "#35353A"

    LauncherText {
        id: label_text
        x: 12
        y: (31 - height) / 2
        width: implicitWidth
        height: implicitHeight
        font.pixelSize: 12
        text: parent.label
    }
}
