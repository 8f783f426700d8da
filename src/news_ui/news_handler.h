#pragma once
// The news area of the window: the refresh handler and the step that shows a fetch's result.

#include <QPointer>

#include <string>
#include <vector>

#include "window/shell_workers.h"
#include "news/feed.h"
#include "support/curl_hook.h"
#include "window/main_window.h"

namespace veltra::news_ui {

/// Registers news_refresh_requested: while no fetch runs, sets news_loading and fetches
/// news.json from `url` on a worker thread (through `hook`; production passes none), then
/// shows the result with apply_news. A request during a fetch is dropped.
void register_news_handler(window::MainWindow& window, window::ShellWorkers& workers, std::string url,
                           CurlHandleHook hook = {});

/// Shows a fetch's result (UI thread): after a failure (`notice` not empty) the rows shown
/// stay when there are any; otherwise the posts replace the list. Clears news_loading and
/// sets news_error to the notice.
void apply_news(window::MainWindow& window, const std::vector<news::Post>& posts, const std::string& notice);

}  // namespace veltra::news_ui
