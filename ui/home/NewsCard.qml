import QtQuick
import Veltra

// One post of the news page, a plain column packed from the top: date, title, the body under
// its optional heading, the optional note, "Читать подробнее" while the post has a link, and
// the divider under every card but the last. Heights follow the wrapped texts at the current
// width. A test of a text against "" is exact: blanks count as present.
Column {
    id: card

    required property int index
    required property string date
    required property string title
    required property string heading
    required property string body
    required property string note
    required property string note_heading
    required property string url
    property int post_count: 0

    signal link_clicked(string url)

    // A heading line over a paragraph; the heading line exists only for a heading that is not
    // "" and stands 8 px above the paragraph.
    component NewsTextBlock: Column {
        id: block
        property string heading: ""
        property string text: ""
        spacing: 8
        Loader {
            objectName: "newsHeadingLine"
            active: block.heading !== ""
            visible: active   // an unloaded row keeps its last size: hidden, the column skips it
            width: block.width
            sourceComponent: Item {
                height: Math.max(heading_text.implicitHeight + 4, 28)
                LauncherText {
                    id: heading_text
                    width: parent.width
                    height: parent.height
                    font.pixelSize: 20
                    wrapMode: Text.WordWrap
                    verticalAlignment: Text.AlignTop
                    text: block.heading
                }
            }
        }
        Item {
            objectName: "newsTextBox"
            width: block.width
            height: Math.max(paragraph.implicitHeight + 4, 24)
            LauncherText {
                id: paragraph
                width: parent.width
                height: parent.height
                font.pixelSize: 16
                lineHeight: 1.15
                color: "#A7A7AD"
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignTop
                text: block.text
            }
        }
    }

    LauncherText {
        objectName: "newsDate"
        width: card.width; height: 20
        color: "#A7A7AD"
        text: card.date
    }
    Item { width: card.width; height: 8 }
    Item {
        objectName: "newsTitleBox"
        width: card.width
        height: Math.max(title_text.implicitHeight + 4, 32)
        LauncherText {
            id: title_text
            width: parent.width
            height: parent.height
            font.pixelSize: 24
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            text: card.title
        }
    }
    Item { width: card.width; height: card.heading !== "" ? 20 : 12 }
    NewsTextBlock {
        objectName: "newsBody"
        width: card.width
        heading: card.heading
        text: card.body
    }
    Loader {
        objectName: "newsNote"
        active: card.note !== ""
        visible: active
        width: card.width
        sourceComponent: Column {
            Item { width: card.width; height: 16 }
            NewsTextBlock {
                width: card.width
                heading: card.note_heading
                text: card.note
            }
        }
    }
    Loader {
        objectName: "newsMore"
        active: card.url !== ""
        visible: active
        width: card.width
        sourceComponent: Item {
            height: 60
            NewsButton {
                objectName: "newsMoreButton"
                y: 16
                width: 190; height: 44
                text: "Читать подробнее"
                onClicked: card.link_clicked(card.url)
            }
        }
    }
    Loader {
        objectName: "newsFooter"
        active: card.index + 1 < card.post_count
        visible: active
        width: card.width
        sourceComponent: Item {
            height: 64
            Rectangle {
                y: 32
                width: parent.width; height: 1
                color: "#424148"
            }
        }
    }
}
