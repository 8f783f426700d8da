/*
 * Runs a news refresh off the window's thread and shows its outcome. A request raises the loading
 * flag, a pool worker downloads, and the result is posted back to the window, where apply_news
 * swaps the rows, lowers the flag and sets the notice. That flag alone keeps a second fetch from
 * starting, so a request that raised it has to end in apply_news.
 */
#include "news_ui/news_handler.h"

#include "news/download.h"
#include "window/post.h"

namespace veltra::news_ui {

namespace {

window::NewsPostRow to_row(const news::Post& post) {
    window::NewsPostRow row;
    row.body = QString::fromStdString(post.body);
    row.date = QString::fromStdString(post.date);
    row.heading = QString::fromStdString(post.heading);
    row.note = QString::fromStdString(post.note);
    row.note_heading = QString::fromStdString(post.note_heading);
    row.title = QString::fromStdString(post.title);
    row.url = QString::fromStdString(post.url.value_or(std::string()));
    return row;
}

}  // namespace

void apply_news(window::MainWindow& window, const std::vector<news::Post>& posts, const std::string& notice) {
    // A failed refresh over 5 shown rows keeps those 5 and ignores `posts`; the same failure over
    // an empty list shows whatever `posts` holds.
    const bool keep_shown = !notice.empty() && window.get_news_posts()->rowCount() > 0;
    if (!keep_shown) {
        std::vector<window::NewsPostRow> rows;
        rows.reserve(posts.size());
        for (const news::Post& post : posts) rows.push_back(to_row(post));
        window.set_news_posts(std::make_shared<window::NewsPostModel>(std::move(rows)));
    }
    window.set_news_loading(false);
    window.set_news_error(QString::fromStdString(notice));
}

void register_news_handler(window::MainWindow& window, window::ShellWorkers& workers, std::string url,
                           CurlHandleHook hook) {
    // The QPointer turns null once the window is destroyed, but `pool` is a plain pointer: the
    // workers must outlive the last call of this handler.
    QPointer<window::MainWindow> weak(&window);
    window::ShellWorkers* pool = &workers;
    window.on_news_refresh_requested([weak, pool, url = std::move(url), hook = std::move(hook)] {
        if (!weak || weak->get_news_loading()) {
            return;
        }
        weak->set_news_loading(true);
        const CancelSignal cancel = pool->cancel();
        const auto started = pool->start([weak, url, hook, cancel] {
            news::FetchedNews fetched = news::fetch_news(url, hook, cancel);
            window::post_to_window(weak, [fetched = std::move(fetched)](window::MainWindow& main) {
                apply_news(main, fetched.posts, fetched.notice);
            });
        });
        if (!started) {
            // No worker: show what a failed download shows.
            auto builtin = news::parse_feed(news::builtin_feed_document());
            // Also lowers the loading flag raised above, which would otherwise turn away later
            // requests. If the built-in document does not parse, the list is empty.
            apply_news(*weak, builtin ? *builtin : std::vector<news::Post>{}, news::kNewsFailureNotice);
        }
    });
}

}  // namespace veltra::news_ui
