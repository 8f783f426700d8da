#include "game/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <system_error>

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

fs::path diagnostics_folder(const fs::path& root) {
    const fs::path logs = logs_dir(root);
    std::error_code error;
    return fs::is_directory(logs, error) ? logs : root;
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

}  // namespace

void record_diagnostic(const fs::path& root, std::string_view stage,
                       const nlohmann::json& fields) {
    const std::string line = line_now(root, stage, fields);
    const fs::path file = diagnostics_folder(root) / kDiagnosticsFileName;
    if (auto appended = platform::append_to_file(file, line + "\n"); !appended) {
        report_unavailable(appended.error(), line);
    }
}

void record_diagnostic_at(int root_fd, const fs::path& root, std::string_view stage,
                          const nlohmann::json& fields) {
    const std::string line = line_now(root, stage, fields);
    // As `diagnostics_folder`: the logs folder when it is one, else the root.
    auto folder = platform::open_folder_beneath(root_fd, logs_dir(root).lexically_relative(root), false);
    if (!folder && platform::is_not_found(folder.error())) {
        folder = platform::open_folder_beneath(root_fd, fs::path(), false);
    }
    auto appended = folder ? platform::append_to_file_at(folder->get(), std::string(kDiagnosticsFileName),
                                                         line + "\n")
                           : tl::unexpected(folder.error());
    if (!appended) report_unavailable(appended.error(), line);
}

}  // namespace veltra::game
