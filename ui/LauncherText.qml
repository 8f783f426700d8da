import QtQuick

// The launcher's general text style: "Days One", 14 px, #F2F2F4, vertically centred, one
// clipped line. Uses may change the size, colour, height, alignment and elision. Every text
// is plain text.
Text {
    font.family: "Days One"
    font.pixelSize: 14
    font.weight: Font.Normal
    font.italic: false
    font.letterSpacing: 0
    color: "#F2F2F4"
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    elide: Text.ElideNone
    clip: true
    textFormat: Text.PlainText

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
