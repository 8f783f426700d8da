import QtQuick

// The keyboard focus ring of a button: a 1-px #B9A9FF frame 2 px inside its host, with a
// corner radius 2 less than the host's (square for a square host). The host creates it only
// while its ring is shown. Its radius, and unless it follows its host its size, are fixed when
// it is created: a host that changes size meanwhile does not move the ring.
Rectangle {
    required property real host_width
    required property real host_height
    required property real host_radius
    /// The ring keeps to a host whose width follows the window (the add-ons upload area).
    property bool follows_host: false

    x: 2
    y: 2
    color: "transparent"
    Component.onCompleted: {
        if (follows_host) {
            width = Qt.binding(() => host_width - 4)
            height = Qt.binding(() => host_height - 4)
        } else {
            width = host_width - 4
            height = host_height - 4
        }
        radius = Math.max(host_radius - 2, 0)
    }
    border.width: 1
    border.color: "#B9A9FF"
}
