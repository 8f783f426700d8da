/*
 * Opens web addresses and two built-in HTML pages through xdg-open, keeping the blocking part off
 * the UI thread. The window's callbacks start a job on a worker; the job spawns the opener and
 * waits for it, and a failure travels back to the window as a notice. A page is first written to a
 * fresh temporary folder and then opened by its file address. Addresses come from the fixed table
 * or from a news post on show, and are settled before open_url_async is called.
 */
#include "app/links.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "news/link_url.h"
#include "platform/fs_ops.h"
#include "platform/process_watch.h"
#include "platform/random_id.h"
#include "platform/wake_event.h"
#include "support/url.h"
#include "window/post.h"

// posix_spawnp takes the environment as an argument; passing this one gives xdg-open the
// launcher's own variables.
extern char** environ;

namespace veltra::app {

namespace {

using namespace std::chrono_literals;

// xdg-open normally hands the address over and ends at once; a desktop that runs the
// browser in the foreground is not waited for beyond this.
constexpr auto kOpenerWait = 10s;

struct LegalPage {
    const char* kind;
    const char* file_name;
    const char* html;
};

// The page declares its charset itself, because a file opened from disk has no HTTP header to do
// so.
constexpr const char* kTermsPage = R"(<!DOCTYPE html>
<html lang="ru">
<head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>Пользовательское соглашение — Veltra Launcher</title>
</head>
<body>
    <main>
        <h1>Пользовательское соглашение</h1>
        <p>Пользовательское соглашение Veltra Launcher сейчас готовится. Утверждённый текст соглашения появится на этой странице сразу после публикации.</p>
        <p>Эта страница — временная заглушка. Её открытие и отметка в лаунчере не означают принятия условий соглашения.</p>
    </main>
</body>
</html>
)";

constexpr const char* kPrivacyPage = R"(<!DOCTYPE html>
<html lang="ru">
<head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>Политика конфиденциальности — Veltra Launcher</title>
</head>
<body>
    <main>
        <h1>Политика конфиденциальности</h1>
        <p>Политика конфиденциальности Veltra Launcher сейчас готовится. Утверждённый текст политики появится на этой странице после публикации.</p>
        <p>Эта страница — временная заглушка. Её открытие и отметка в лаунчере не означают вашего согласия на обработку персональных данных.</p>
    </main>
</body>
</html>
)";

// The kinds must stay distinct: the lookup in write_legal_document does not stop at a match, so
// the last of two equal kinds would win.
constexpr std::array<LegalPage, 2> kLegalPages = {{
    {"terms", "user-agreement.html", kTermsPage},
    {"privacy", "privacy-policy.html", kPrivacyPage},
}};

struct SocialLink {
    const char* key;
    const char* address;
};

constexpr std::array<SocialLink, 4> kSocialLinks = {{
    {"telegram", "https://t.me/veltra_server"},
    {"discord", "https://discord.gg/veltra"},
    {"twitch", "https://www.twitch.tv/dorvask"},
    {"donatex", "https://donatex.gg/donate/dorvask"},
}};

// Only the pointer `text` is captured and it is read later, so it must point to text that lives as
// long as the program, as the notice constants do.
void set_notice(QPointer<window::MainWindow> window, const char* text) {
    window::post_to_window(std::move(window),
                           [text](window::MainWindow& main) { main.set_notice_text(QString::fromUtf8(text)); });
}

/// Clears the notice and runs `job` on a worker thread; when it fails (or no worker could
/// be started), `failure_notice` becomes the notice. UI thread.
void run_with_failure_notice(window::ShellWorkers& workers, QPointer<window::MainWindow> window,
                             const char* failure_notice,
                             std::function<bool(const CancelSignal&)> job) {
    // Cleared before the job starts, so a notice from an earlier attempt does not stand beside the
    // new one.
    if (window) {
        window->set_notice_text(QString());
    }
    const CancelSignal cancel = workers.cancel();
    // The worker only carries the window pointer along and hands it to set_notice; it does not
    // touch the window itself.
    const auto started = workers.start([window, failure_notice, job = std::move(job), cancel] {
        if (!job(cancel)) {
            set_notice(window, failure_notice);
        }
    });
    // The job never ran, so nothing else would report the failure. This is still the UI thread, so
    // the text is set directly.
    if (!started && window) {
        window->set_notice_text(QString::fromUtf8(failure_notice));
    }
}

}  // namespace

bool open_in_browser(const std::string& url, const CancelSignal& cancel) {
    // The argument array needs writable char pointers, hence local copies that stay alive across
    // the spawn call.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    // The call returns an error number instead of setting errno, so anything but 0 means that no
    // child was started.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    // A steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
    // The wait sleeps until xdg-open ends, the time is over or the stop wakes it. Without
    // either descriptor (no pidfd where the system refuses pidfd_open) it looks again every
    // 50 ms.
    const auto opener = platform::WatchedProcess::open(pid);
    const auto woken = platform::WakeEvent::create();
    std::optional<CancelSignal::Waker> stop_waker;
    // The callback refers to the event inside `woken`, so `stop_waker` is declared after it and is
    // therefore destroyed first.
    if (woken) stop_waker.emplace(cancel.add_waker([&event = *woken] { event.signal(); }));
    while (true) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, which
        // also reaps it. Only a normal exit with status 0 counts as success; exit status 3 or
        // death by a signal gives false.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        // Tested after waitpid, so an opener that ended just before the deadline or the stop is
        // still judged by its exit status.
        if (now >= deadline || cancel.is_cancelled()) {
            return true;  // still running: the browser has the address
        }
        // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down would give 0 and make
        // the loop spin until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int ended_fd = opener ? opener->fd() : -1;
        if (ended_fd < 0 || !woken) left = std::min(left, std::chrono::milliseconds(50ms));
        // Why the wait ended does not matter: the next pass asks waitpid, the clock and the cancel
        // signal again. A descriptor of -1 stands for one that could not be had.
        platform::wait_readable({ended_fd, woken ? woken->fd() : -1}, left);
    }
}

void open_url_async(window::ShellWorkers& workers, QPointer<window::MainWindow> window, std::string url) {
    run_with_failure_notice(workers, std::move(window), kLinkFailureNotice,
                            [url = std::move(url)](const CancelSignal& cancel) {
                                return open_in_browser(url, cancel);
                            });
}

Result<std::filesystem::path, std::string> write_legal_document(const std::string& kind,
                                                                const std::filesystem::path& temp_root) {
    const LegalPage* page = nullptr;
    for (const LegalPage& candidate : kLegalPages) {
        if (kind == candidate.kind) page = &candidate;
    }
    if (page == nullptr) {
        return fail(std::string("unknown document kind"));
    }
    // 16 random bytes give the 32 hex digits of the folder name.
    const std::optional<std::string> random = random_hex_id(16);
    if (!random) {
        return fail(std::string("no random bytes"));
    }
    const std::filesystem::path folder = temp_root / ("VeltraLauncher-legal-" + *random);
    // Private to the user; an existing folder (or link) of that name is refused.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return fail(std::string("cannot create the folder: ") + std::strerror(errno));
    }
    const std::filesystem::path file = folder / page->file_name;
    // O_EXCL makes the call fail if the name exists, even as a link, and O_CLOEXEC keeps the
    // descriptor from passing to a program started meanwhile, such as xdg-open on another worker.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(std::string("cannot create the page: ") + std::strerror(errno));
    }
    const bool written = platform::write_all(fd, page->html).has_value();
    // Closed even after a failed write, so the descriptor does not leak. A failed close counts as
    // a failed write, since some file systems report write errors only then.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        return fail(std::string("cannot write the page"));
    }
    return file;
}

// Runs on a worker, as it waits for the opener. The page has to stay on disk after the return,
// because the browser may read it only later.
Result<void, std::string> open_legal_document(const std::string& kind, const CancelSignal& cancel) {
    std::error_code error;
    const std::filesystem::path temp_root = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail("no temporary folder: " + error.message());
    }
    auto file = write_legal_document(kind, temp_root);
    if (!file) {
        return fail(file.error());
    }
    // Byte for byte: a temporary folder whose name is not UTF-8 still names the page.
    const auto url = file_url_from_path(file->native());
    if (!url) {
        return fail(std::string("no file address for the page"));
    }
    if (!open_in_browser(*url, cancel)) {
        return fail(std::string("the browser could not be started"));
    }
    return {};
}

// The key is compared exactly, case included. An unknown key gives an empty address, which the
// click handler takes as nothing to open.
std::string social_link_address(const std::string& key) {
    for (const SocialLink& link : kSocialLinks) {
        if (key == link.key) return link.address;
    }
    return {};
}

// The callbacks hold the window weakly but the workers by plain pointer, so the workers must live
// as long as a callback can run.
void register_link_handlers(window::MainWindow& window, window::ShellWorkers& workers) {
    QPointer<window::MainWindow> weak(&window);
    window::ShellWorkers* pool = &workers;
    window.on_open_document([weak, pool](const QString& kind) {
        // The kind is copied into the job as a std::string, so the worker does not depend on the
        // callback's argument.
        run_with_failure_notice(*pool, weak, kDocumentFailureNotice,
                                [copy = kind.toStdString()](const CancelSignal& cancel) {
                                    return open_legal_document(copy, cancel).has_value();
                                });
    });
    window.on_social_link_clicked([weak, pool](const QString& key) {
        std::string address = social_link_address(key.toStdString());
        if (!address.empty()) open_url_async(*pool, weak, std::move(address));
    });
    window.on_news_link_clicked([weak, pool](const QString& url) {
        if (!weak) return;
        for (const window::NewsPostRow& row : weak->get_news_posts()->rows()) {
            if (row.url == url) {
                // Only an address that a shown post carries is ever opened.
                std::string text = url.toStdString();
                // The first row with this address decides. One that does not parse as a link is
                // dropped silently, leaving the present notice as it is.
                if (news::parse_link_url(text)) open_url_async(*pool, weak, std::move(text));
                return;
            }
        }
    });
}

}  // namespace veltra::app
