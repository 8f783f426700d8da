/*
 * Runs a java binary once and turns what it prints into a Runtime or a refusal. probe_java_within
 * resolves the path, starts the child with both outputs piped and loops over poll, collecting
 * output through drain until both streams have closed and the exit status is known. Only after a
 * successful exit does parse_java_properties judge the listing, looking up single values with
 * java_property. Cancellation and the deadline are checked on each turn of the loop, before it
 * sleeps.
 */
#include "game/java/java_probe.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

#include "game/errors.h"
#include "game/java/java_process.h"
#include "platform/wake_event.h"
#include "support/utf8.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;

// Callers pass the path they were given, not the resolved one, so the message shows the name the
// player knows.
GameError probe_failure(const std::filesystem::path& java, std::string_view detail) {
    std::string message = "Java «";
    message += path_to_utf8(java);
    message += "»: ";
    message += detail;
    return game_error(GameErrorKind::Java, std::move(message));
}

std::string exit_detail(const platform::ExitStatus& status) {
    std::string detail = "процесс проверки завершился с кодом ";
    if (status.signalled) {
        detail += "signal: " + std::to_string(status.code);
        // The name comes without its prefix, so signal 9 reads "signal: 9 (SIGKILL)". For a number
        // without a name the result is null and the number stands alone.
        if (const char* name = ::sigabbrev_np(status.code)) {
            detail += " (SIG";
            detail += name;
            detail += ")";
        }
    } else {
        detail += "exit code: " + std::to_string(status.code);
    }
    return detail;
}

// Appends what is available to `keep`; false at the end of the stream.
bool drain(platform::UniqueFd& fd, std::string& keep, std::error_code& error) {
    char buffer[8192];
    // One read per call, at most 8192 bytes, so a java that prints without end cannot keep the
    // loop from its cancellation and time checks.
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
        // Nothing was read but the stream is still open; the caller polls again.
        if (errno == EINTR || errno == EAGAIN) return true;
        error = {errno, std::generic_category()};
        return false;
    }
    if (n == 0) return false;
    keep.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::optional<std::string> java_property(std::string_view listing, std::string_view key) {
    while (!listing.empty()) {
        auto lf = listing.find('\n');
        std::string_view line = listing.substr(0, lf);
        // Without a further line feed the rest becomes empty, so a last line that lacks one is
        // still examined before the loop ends.
        listing = lf == std::string_view::npos ? std::string_view{} : listing.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode_space(line);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Names are compared whole, so "java.version.date = 2024" does not answer for
        // "java.version". The split is at the first equals sign, which leaves later ones in the
        // value; an empty value is returned as an empty string, not as nothing.
        if (trim_unicode_space(line.substr(0, eq)) != key) continue;
        return std::string(trim_unicode_space(line.substr(eq + 1)));
    }
    return std::nullopt;
}

GameResult<Runtime> parse_java_properties(const std::filesystem::path& java,
                                          std::string_view listing) {
    const auto feature_version = java_property(listing, kJavaVersionProperty);
    if (!feature_version || *feature_version != "21") {
        return fail(game_error(GameErrorKind::Invalid,
                               "Нужна Java21; выбранный runtime имеет другую версию."));
    }
    // A missing os.arch becomes an empty string and is refused by the same test as a wrong one.
    std::string arch = java_property(listing, "os.arch").value_or("");
    if (arch != "amd64" && arch != "x86_64") {
        return fail(game_error(GameErrorKind::Invalid, "Нужна Java 21 x64."));
    }
    Runtime runtime;
    runtime.format = 1;
    runtime.java = java;
    // The full version is only informative: its absence does not refuse a runtime whose feature
    // version already matched.
    runtime.version = java_property(listing, "java.version").value_or("21");
    runtime.architecture = std::move(arch);
    return runtime;
}

GameResult<Runtime> probe_java(const std::filesystem::path& java, const CancelSignal& cancel) {
    return detail::probe_java_within(java, cancel, 10s);
}

GameResult<Runtime> detail::probe_java_within(const std::filesystem::path& java,
                                              const CancelSignal& cancel,
                                              std::chrono::milliseconds limit) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    // A NUL would end the path for the system, which would then run another program.
    if (!java.is_absolute() || holds_nul(java)) return fail(probe_failure(java, "укажите полный путь java"));
    std::error_code ec;
    // Follows links and fails for a missing file. The Runtime keeps this resolved path, so
    // redirecting a link later does not change which binary was probed.
    std::filesystem::path resolved = std::filesystem::canonical(java, ec);
    if (ec) return fail(probe_failure(java, describe_io_error(ec)));

    auto command = jvm_child_environment(resolved);
    // The JVM prints both the settings and the version to standard error; -version makes it exit
    // without a class to run.
    command.arguments = {"-XshowSettings:properties", "-version"};
    command.stdout_mode = platform::ChildStream::Pipe;
    command.stderr_mode = platform::ChildStream::Pipe;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(probe_failure(java, describe_io_error(child.error())));

    // Leaving early releases the child, which kills it (kill on release). The probe puts it
    // in no job: once java has ended, the probe waits for its streams' end and nothing more.
    platform::UniqueFd out = child->take_stdout();
    platform::UniqueFd err = child->take_stderr();
    // The wait sleeps until output arrives, java ends, the time is over or the stop wakes it.
    auto woken = platform::WakeEvent::create();
    if (!woken) return fail(probe_failure(java, describe_io_error(woken.error())));
    // The lambda refers to the event, which must outlive the registration; declared later, the
    // registration is destroyed first. A cancellation that came before it is caught by the check
    // at the top of the loop.
    const auto stop_waker = cancel.add_waker([&event = *woken] { event.signal(); });
    // Both streams are kept whole; only standard error is read.
    std::string output;
    std::string listing;
    std::optional<platform::ExitStatus> status;
    for (;;) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        // Rounded up so that a remaining 0.4 ms counts as 1 ms; rounding down would give 0 and
        // report a timeout too early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(probe_failure(java, "нет ответа за 10 секунд"));
        if (!status) {
            auto ended = child->wait_for(std::chrono::milliseconds(0));
            if (!ended) return fail(probe_failure(java, describe_io_error(ended.error())));
            if (*ended) status = **ended;
        }
        // An exit alone is not enough: the pipes may still hold the end of the listing.
        if (!out.valid() && !err.valid() && status) break;
        // A closed stream or an ended child is left out (a negative descriptor is skipped).
        pollfd fds[4] = {{out.get(), POLLIN, 0},
                         {err.get(), POLLIN, 0},
                         {status ? -1 : child->exit_fd(), POLLIN, 0},
                         {woken->fd(), POLLIN, 0}};
        // poll takes an int, so a longer limit is capped and the loop simply sleeps again; the
        // usual 10 s gives at most 10000.
        const int wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        if (::poll(fds, 4, wait_ms) < 0 && errno != EINTR) {
            return fail(probe_failure(java, describe_io_error(std::error_code(errno, std::generic_category()))));
        }
        std::error_code read_error;
        // A pipe whose writer has closed may report POLLHUP without POLLIN. Ignoring that would
        // leave the stream open and make poll return at once, over and over, until the deadline.
        // Standard output is emptied too, since a full pipe would block java.
        if (out.valid() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!drain(out, output, read_error)) out.reset();
        }
        if (err.valid() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!drain(err, listing, read_error)) err.reset();
        }
        if (read_error) return fail(probe_failure(java, describe_io_error(read_error)));
    }

    if (!status->success()) return fail(probe_failure(java, exit_detail(*status)));
    auto runtime = parse_java_properties(resolved, to_valid_utf8(listing));
    // Rewraps the parser's Invalid as kind Java and adds the path, which the parser's text lacks.
    if (!runtime) return fail(probe_failure(java, runtime.error().message));
    return runtime;
}

}  // namespace veltra::game
