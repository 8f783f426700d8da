#pragma once
// Opening links and the built-in documents in the user's web browser.

#include <QPointer>

#include <filesystem>
#include <string>

#include "window/shell_workers.h"
#include "support/cancel.h"
#include "support/result.h"
#include "window/main_window.h"

namespace veltra::app {

inline constexpr const char* kLinkFailureNotice = "Не удалось открыть ссылку в браузере.";
inline constexpr const char* kDocumentFailureNotice = "Не удалось открыть документ в браузере.";

/// Asks the desktop to open `url` in the default browser: runs `xdg-open` with the address as
/// its one argument (never through a shell) and waits for its answer, at most a few seconds
/// or until `cancel`. False when it could not be started or reported a failure. Blocking.
[[nodiscard]] bool open_in_browser(const std::string& url, const CancelSignal& cancel);

/// Clears `notice_text` and opens `url` on a worker thread; a failure sets `notice_text` to
/// kLinkFailureNotice. The address is not checked here; callers check it. UI thread.
void open_url_async(window::ShellWorkers& workers, QPointer<window::MainWindow> window, std::string url);

/// Writes the built-in page of `kind` ("terms" or "privacy", exactly) into a new private
/// folder (mode 0700) "VeltraLauncher-legal-<32 hex digits>" under `temp_root` and returns
/// the page's path. Never reuses or replaces an existing folder or file.
[[nodiscard]] Result<std::filesystem::path, std::string> write_legal_document(
    const std::string& kind, const std::filesystem::path& temp_root);

/// Writes the page into the system's temporary folder and opens it in the browser.
[[nodiscard]] Result<void, std::string> open_legal_document(const std::string& kind,
                                                            const CancelSignal& cancel);

/// The address of a social link key ("telegram", "discord", "twitch", "donatex"), or "".
[[nodiscard]] std::string social_link_address(const std::string& key);

/// Registers open_document, social_link_clicked and news_link_clicked. `workers` outlives
/// the window's callbacks (it is stopped before the window goes).
void register_link_handlers(window::MainWindow& window, window::ShellWorkers& workers);

}  // namespace veltra::app
