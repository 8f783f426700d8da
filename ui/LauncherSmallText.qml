import QtQuick

// The 12-px message line under a form: word-wrapped, #E58A8A by default, never lower than 18 px.
Text {
    font.family: "Days One"
    font.pixelSize: 12
    font.weight: Font.Normal
    color: "#E58A8A"
    verticalAlignment: Text.AlignTop
    wrapMode: Text.WordWrap
    clip: true
    textFormat: Text.PlainText
    height: Math.max(18, contentHeight)

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
