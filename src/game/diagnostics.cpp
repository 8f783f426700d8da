#include "game/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "game/folder_names.h"
#include "platform/append_file.h"
#include "platform/fs_ops.h"
#include "support/json_writer.h"

namespace veltra::game {
namespace fs = std::filesystem;

std::string diagnostic_message(const GameError& error) {
    if (error.kind == GameErrorKind::Network) return std::string(kNetworkErrorLogText);
    return error.message;
}

std::string diagnostic_line(const fs::path& root, std::string_view stage,
                            const nlohmann::json& fields, std::uint64_t time_unix_ms) {
    JsonWriter writer(JsonLayout::Compact, InvalidUtf8::Replace);
    writer.begin_object();
    writer.key("fields");
    writer.value(fields);
    writer.key("profile");
    writer.path(profile_dir(root));
    writer.key("root");
    writer.path(root);
    writer.key("stage");
    writer.string(stage);
    writer.key("time_unix_ms");
    writer.unsigned_integer(time_unix_ms);
    writer.end_object();
    // With replacement on, the writer has no fault to report.
    return std::move(writer).finish().value_or(std::string());
}

namespace {

std::string line_now(const fs::path& root, std::string_view stage, const nlohmann::json& fields) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return diagnostic_line(root, stage, fields, millis < 0 ? 0 : static_cast<std::uint64_t>(millis));
}

void report_unavailable(const std::error_code& error, const std::string& line) {
    std::fprintf(stderr, "Launcher diagnostics unavailable: %s; %s\n", error.message().c_str(), line.c_str());
}

/// Every line of `lines` (each ended by a line feed) as `report_unavailable`.
void report_lines_unavailable(const std::error_code& error, std::string_view lines) {
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        report_unavailable(error, std::string(lines.substr(start, end - start)));
        start = end == std::string_view::npos ? lines.size() : end + 1;
    }
}

/// Lines of game roots that did not exist yet (a fresh profile's first start records before
/// anything makes its root), kept to be written in front of the next line that reaches the
/// root's log. Lines past the limit, and those still kept when the program ends, go to
/// standard error as unavailable.
class HeldLines {
public:
    static constexpr std::size_t kLimit = 64;

    HeldLines() = default;
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;
    ~HeldLines() {
        for (const auto& held : lines_) report_lines_unavailable(missing(), held.line);
    }

    /// The kept lines of `root`, oldest first, taken out; no lock while none is kept.
    std::string take(const fs::path& root) {
        if (!any_.load()) return {};
        std::lock_guard lock(mutex_);
        std::string taken;
        std::erase_if(lines_, [&](const Held& held) {
            if (held.root != root) return false;
            taken += held.line;
            return true;
        });
        any_.store(!lines_.empty());
        return taken;
    }

    /// Keeps `lines` of `root` (whole lines, each ended by a line feed).
    void hold(const fs::path& root, std::string_view lines) {
        std::lock_guard lock(mutex_);
        for (std::size_t start = 0; start < lines.size();) {
            const std::size_t end = std::min(lines.find('\n', start), lines.size() - 1);
            lines_.push_back({root, std::string(lines.substr(start, end + 1 - start))});
            start = end + 1;
        }
        while (lines_.size() > kLimit) {
            report_lines_unavailable(missing(), lines_.front().line);
            lines_.erase(lines_.begin());
        }
        any_.store(!lines_.empty());
    }

private:
    struct Held {
        fs::path root;
        std::string line;
    };

    static std::error_code missing() {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }

    std::atomic<bool> any_{false};
    std::mutex mutex_;
    std::vector<Held> lines_;
};

HeldLines& held_lines() {
    static HeldLines held;
    return held;
}

/// Appends `lines` to the log below the open game root `root_fd`: in the profile's logs folder
/// when it is an existing folder, else in the root itself (never making a folder), each reached
/// one name at a time without following a link, so a link on the way or at the log fails
/// (ELOOP) and never leads the lines out of the root.
tl::expected<void, std::error_code> append_beneath(int root_fd, std::string_view lines) {
    const std::string name(kDiagnosticsFileName);
    auto logs = platform::open_folder_beneath(root_fd, logs_dir(fs::path()), false);
    if (logs) return platform::append_to_file_at(logs->get(), name, lines);
    if (!platform::is_not_found(logs.error())) return tl::unexpected(logs.error());
    return platform::append_to_file_at(root_fd, name, lines);
}

}  // namespace

void record_diagnostic(const fs::path& root, std::string_view stage,
                       const nlohmann::json& fields) {
    const std::string lines = held_lines().take(root) + line_now(root, stage, fields) + "\n";
    // The root itself is the caller's and may be reached through a link; nothing below it is.
    auto root_fd = platform::open_folder(root);
    auto appended = root_fd ? append_beneath(root_fd->get(), lines)
                            : tl::unexpected(root_fd.error());
    if (!appended) {
        // No folder for the log yet: the lines wait for the root to be made.
        if (appended.error() == std::errc::no_such_file_or_directory) {
            held_lines().hold(root, lines);
        } else {
            report_lines_unavailable(appended.error(), lines);
        }
    }
}

void record_diagnostic_at(int root_fd, const fs::path& root, std::string_view stage,
                          const nlohmann::json& fields) {
    const std::string lines = held_lines().take(root) + line_now(root, stage, fields) + "\n";
    if (auto appended = append_beneath(root_fd, lines); !appended) {
        report_lines_unavailable(appended.error(), lines);
    }
}

}  // namespace veltra::game
