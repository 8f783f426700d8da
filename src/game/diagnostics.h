#pragma once
// The diagnostics log of the game side: one compact JSON line per stage event in
// launcher-diagnostics.jsonl, for people who investigate a failure. Best effort: a failure
// to log never changes what the caller does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "game/error.h"

namespace veltra::game {

/// The log's name: in the profile's logs folder when that is an existing folder, else in the
/// game root itself. No folder is ever made for it.
inline constexpr std::string_view kDiagnosticsFileName = "launcher-diagnostics.jsonl";

/// What the log records in place of a `Network` error's message, so that addresses and
/// request parameters never reach it.
inline constexpr std::string_view kNetworkErrorLogText =
    "Ошибка сети; адрес и параметры запроса не записываются.";

/// The message to log for an error: its own, or the fixed text for kind `Network`.
[[nodiscard]] std::string diagnostic_message(const GameError& error);

/// One event as its line (without the line feed): the keys "fields", "profile", "root",
/// "stage", "time_unix_ms", every object's keys in ascending byte order, no spaces. Text
/// that is not valid UTF-8 (a path) is written with replacement characters.
[[nodiscard]] std::string diagnostic_line(const std::filesystem::path& root,
                                          std::string_view stage, const nlohmann::json& fields,
                                          std::uint64_t time_unix_ms);

/// Appends one event to the log with a single write; when that fails, prints
/// "Launcher diagnostics unavailable: <error>; <line>" to standard error instead. While the
/// root does not exist yet (a fresh profile's first start), the event is kept and written in
/// front of the next event that reaches that root's log; one still kept when the program ends
/// is printed as unavailable. The logs folder and the log are reached from the root one name at
/// a time without following a link (the root itself may be one): a link there is a failure to
/// write, so the line goes to standard error, never outside the root. Any thread; no lock is
/// taken while no event is kept.
void record_diagnostic(const std::filesystem::path& root, std::string_view stage,
                       const nlohmann::json& fields);

/// The same for the game root `root` held open as `root_fd` (events kept for it go first): the
/// logs folder and the log are reached from it one name at a time without following a link,
/// so a folder swapped for a link leads the line nowhere but to standard error.
void record_diagnostic_at(int root_fd, const std::filesystem::path& root, std::string_view stage,
                          const nlohmann::json& fields);

}  // namespace veltra::game
