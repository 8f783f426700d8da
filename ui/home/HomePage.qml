import QtQuick
import Veltra

// The news page: the heading "Описание обновлений", the status line while the news load or
// after a failed fetch (with "Повторить" beside the error), and one card per row of `posts`
// in a list that scrolls without bars. It reads the window's three news values and sends its
// two requests up; it starts nothing itself.
Rectangle {
    id: page

    property bool loading: false
    property var posts: null
    property string error_text: ""

    signal link_clicked(string url)
    signal refresh_requested()

    radius: 14
    color: "#222225"

    LauncherText {
        objectName: "newsHeading"
        x: 40; y: 32
        width: implicitWidth; height: 40
        font.pixelSize: 32
        text: "Описание обновлений"
    }

    Loader {
        objectName: "newsLoading"
        x: 40; y: 76
        active: page.loading || page.error_text !== ""
        sourceComponent: LauncherText {
            width: page.width - (page.loading ? 80 : 188)
            height: 22
            font.pixelSize: 11
            color: "#A7A7AD"
            elide: Text.ElideRight
            text: page.loading ? "Загрузка новостей…" : page.error_text
        }
    }

    Loader {
        objectName: "newsError"
        x: page.width - 140; y: 76
        active: !page.loading && page.error_text !== ""
        sourceComponent: NewsButton {
            width: 100; height: 22
            font_size: 11
            text: "Повторить"
            onClicked: page.refresh_requested()
        }
    }

    Flickable {
        id: news_scroll
        objectName: "newsScroll"
        x: 40; y: 104
        width: page.width - 80
        height: page.height - 144
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, news_list.height)
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: news_list
            objectName: "newsList"
            width: news_scroll.width
            Repeater {
                id: cards
                model: page.posts
                delegate: NewsCard {
                    objectName: "newsCard" + index
                    width: news_list.width
                    post_count: cards.count
                    onLink_clicked: (url) => page.link_clicked(url)
                }
            }
            Item {
                objectName: "newsListEnd"
                width: news_list.width
                height: 16
            }
        }
    }
}
