import QtQuick

// The second reference: a plain window that draws one of each kind of thing on the launcher's
// first screen, and nothing else: the background picture at the size the account screen shows
// it, a rounded rectangle and a line of text.
Window {
    width: 1200
    height: 700
    visible: true
    color: "#18181A"

    Image {
        x: 481
        y: -18
        width: 1096
        height: 718
        source: "image://veltra/picture"
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    Rectangle {
        x: 72
        y: 300
        width: 356
        height: 48
        radius: 12
        color: "#7D67CD"
    }
    Text {
        x: 72
        y: 200
        text: "Вход"
        color: "white"
        font.pixelSize: 24
    }
}
