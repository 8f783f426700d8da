import QtQuick
import QtQuick.Layouts

// A fixed gap a form keeps in its column above a message line (12 px; 14 px above the e-mail
// code screen's notice). Draws nothing; as high as `gap` in a column and in a layout, and as
// wide as its host makes it (it wants no width of its own).
Item {
    property real gap: 12
    implicitWidth: 0
    implicitHeight: gap
    Layout.minimumHeight: gap
    Layout.maximumHeight: gap
    Layout.preferredHeight: 0
    Layout.fillWidth: true
    Layout.fillHeight: true
}
