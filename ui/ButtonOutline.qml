import QtQuick

// The keyboard focus ring of a button: a 1-px #B9A9FF frame 2 px inside its host, with a
// corner radius 2 less than the host's (square for a square host). The host creates it only
// while its ring is shown. Its size and radius are fixed when it is created, so a host that
// changes meanwhile does not move the ring, unless the host asks the ring to follow it.
Rectangle {
    required property real host_width
    required property real host_height
    required property real host_radius
    /// The ring keeps to a host whose size follows the layout or its state (the add-ons upload
    /// area, the profile page's model buttons and upload area, the play button).
    property bool follows_host: false
    /// The ring's corner keeps to a host whose radius changes with its state (the play button).
    property bool follows_radius: false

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
        if (follows_radius)
            radius = Qt.binding(() => Math.max(host_radius - 2, 0))
        else
            radius = Math.max(host_radius - 2, 0)
    }
    border.width: 1
    border.color: "#B9A9FF"
}
