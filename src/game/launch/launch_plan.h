#pragma once
// The launch plan: the installed client turned into the Java command line of the game, and
// the pieces of text work the launch does on it (placeholders, the protected class path, the
// JVM argument file).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/download/download_client.h"
#include "game/error.h"
#include "game/files/profile.h"
#include "game/files/root_anchor.h"
#include "game/progress.h"
#include "support/cancel.h"
#include "support/json_writer.h"

namespace veltra::game {

/// The Java command line of one launch (launch-plan.json, keys in field order).
struct LaunchPlan {
    std::filesystem::path java;
    std::filesystem::path working_directory;
    std::string main_class;
    std::vector<std::string> jvm_arguments;
    std::vector<std::string> game_arguments;
    std::vector<std::filesystem::path> classpath;  ///< absolute, in class-path order
    std::uint8_t ram_gb = 2;
    bool veltra_session_required = true;

    friend bool operator==(const LaunchPlan&, const LaunchPlan&) = default;
};

void encode_json(JsonWriter& out, const LaunchPlan& plan);

/// Name-to-value table of the version documents' ${name} placeholders, in ascending byte
/// order of the names.
using PlaceholderTable = std::map<std::string, std::string>;

/// The separator of class-path and module-path entries on this system.
inline constexpr std::string_view kClasspathSeparator = ":";

/// The placeholders only the launch itself fills (the player's).
[[nodiscard]] bool is_player_placeholder(std::string_view name);

/// Replaces every ${name} of the table (in table order, each on the running text); any
/// ${name} left whose name is not a player placeholder fails with `Invalid`
/// "Неизвестный параметр запуска: " + name.
[[nodiscard]] GameResult<std::string> expand_launch_template(std::string_view argument,
                                                             const PlaceholderTable& table);

/// Replaces every ${name} of the table; any "${" left fails with `Invalid`
/// "Неподдерживаемый параметр версии: " + the expanded text.
[[nodiscard]] GameResult<std::string> expand_version_placeholders(std::string_view argument,
                                                                  const PlaceholderTable& table);

/// The path as text with every backslash turned into "/" (bytes that are not UTF-8 become
/// replacement characters).
[[nodiscard]] std::string forward_slash_path(const std::filesystem::path& path);

/// `target` relative to `game_directory`, both below `root` (component by component): one
/// ".." per component of the game directory below the root, then the target below the root.
/// `Invalid` "Путь JVM находится вне активного игрового каталога." otherwise.
[[nodiscard]] GameResult<std::string> relative_to_game_dir(const std::filesystem::path& root,
                                                           const std::filesystem::path& game_directory,
                                                           const std::filesystem::path& target);

/// Rewrites the value after the first "-cp" / "--class-path": `first_entry`, then every old
/// entry that is not on a module path ("-p" / "--module-path"). `Invalid` "Нет classpath для
/// защищённого запуска." when there is no such option or it has no value.
[[nodiscard]] GameResult<void> protected_classpath(std::vector<std::string>& jvm_arguments,
                                                   std::string_view first_entry);

/// The file URL of an absolute path, or `Invalid` "Путь конфигурации игрового журнала
/// должен быть абсолютным.".
[[nodiscard]] GameResult<std::string> require_absolute_log_config(const std::filesystem::path& path);

/// One argument quoted for the JVM argument file: backslashes doubled, quotes, line feeds and
/// carriage returns escaped, the whole in double quotes.
[[nodiscard]] std::string escape_jvm_argfile(std::string_view argument);

/// Writes the plan as launch-plan.json (indented, two spaces) at `path` below the game root
/// held open, in place of an older one, never through a link.
[[nodiscard]] GameResult<void> write_launch_spec_json(const RootAnchor& root, const std::filesystem::path& path,
                                                      const LaunchPlan& plan);

/// Builds the plan of the installed client: checks the launch files, reads the Minecraft and
/// NeoForge version documents, builds class path and arguments for this system, writes
/// launch-plan.json into the logs folder and then runs the client-defaults pass. `ram_gb` is
/// clamped to 2..16. Cancellation is observed only by the file check. The documents, the
/// libraries' presence and the plan's file are read, looked at and written from the game root
/// held open, never through a link.
[[nodiscard]] GameResult<LaunchPlan> build_launch_plan(const GameFiles& files, const ProgressReporter& report,
                                                       const CancelSignal& cancel, std::uint8_t ram_gb);

/// The part of `build_launch_plan` after the file check, for a profile the check returned.
[[nodiscard]] GameResult<LaunchPlan> plan_checked_client(const std::filesystem::path& root, const GameProfile& checked,
                                                         const ProgressReporter& report, std::uint8_t ram_gb);

}  // namespace veltra::game
