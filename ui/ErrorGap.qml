import QtQuick
import QtQuick.Layouts

// A fixed gap a form keeps in its column while it shows an error text (12 px; 14 px on the
// e-mail code screen). Draws nothing.
Item {
    property real gap: 12
    Layout.minimumHeight: gap
    Layout.maximumHeight: gap
    Layout.preferredHeight: 0
    Layout.fillWidth: true
    Layout.fillHeight: true
}
