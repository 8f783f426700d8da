#pragma once
// The game's own settings files that the add-ons own four entries of: `resourcePacks` and
// `incompatibleResourcePacks` in options.txt, `enableShaders` and `shaderPack` in
// config/iris.properties. A read returns a snapshot (the bytes as read and the parsed
// entries); the caller edits it; the write rebuilds the text from the snapshot's bytes,
// keeping every other line byte for byte with its own ending, re-reads the file and refuses
// when it changed meanwhile, and only then replaces it atomically. A write that changes
// nothing touches no file. All functions block; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/error.h"
#include "game/files/root_anchor.h"

namespace veltra::appearance {

/// Largest settings file read (options.txt, iris.properties, appearance.json): 4 MiB.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4'194'304;

/// The bytes of the settings file at `path` below the root held open, nothing when it (or a
/// folder on the way) does not exist; over 4 MiB is "Слишком большой файл настроек
/// оформления."; a folder "Требуется обычный файл без ссылки."; a link on the way or at the
/// name the add-ons' link refusal.
[[nodiscard]] game::GameResult<std::optional<std::string>> read_bounded_settings_file(
    const game::RootAnchor& anchor, const std::filesystem::path& path);

struct OptionsSnapshot {
    std::filesystem::path path;
    std::vector<std::string> resource_packs;               ///< edited by the caller
    std::vector<std::string> incompatible_resource_packs;  ///< edited by the caller
    std::vector<std::string> resource_packs_read;
    std::vector<std::string> incompatible_resource_packs_read;
    std::optional<std::string> contents;  ///< nothing when options.txt did not exist
};

struct IrisSnapshot {
    std::filesystem::path path;
    std::optional<std::string> contents;
    std::optional<std::string> shader_pack;  ///< nothing for absent, empty or "(internal)"
    bool shaders_enabled = true;             ///< false only for exactly "false"
};

// Every read, the guard's re-read, the write and the restore reach the file from the game root
// held open, one name at a time, never through a link; `game_directory` lies below (or is) the
// root, and a write passes the same root as the read of its snapshot.

/// Reads game_directory/options.txt (UTF-8; a leading byte-order mark allowed).
[[nodiscard]] game::GameResult<OptionsSnapshot> read_options_resource_packs(
    const game::RootAnchor& anchor, const std::filesystem::path& game_directory);
/// True when it replaced options.txt; false when both lists equal the lists as read.
[[nodiscard]] game::GameResult<bool> write_options_resource_packs(const game::RootAnchor& anchor,
                                                                  const OptionsSnapshot& snapshot);
/// Puts options.txt back as the snapshot read it (removing it when it did not exist).
[[nodiscard]] game::GameResult<void> restore_options_file(const game::RootAnchor& anchor,
                                                          const OptionsSnapshot& snapshot);

/// Reads game_directory/config/iris.properties.
[[nodiscard]] game::GameResult<IrisSnapshot> read_iris_settings(
    const game::RootAnchor& anchor, const std::filesystem::path& game_directory);
/// A name turns shaders on with that pack, nothing turns them off; writes only on a change.
[[nodiscard]] game::GameResult<void> write_iris_settings(
    const game::RootAnchor& anchor, const IrisSnapshot& snapshot,
    const std::optional<std::string>& shader_pack);

// Inner steps, shared with the client defaults of the game launch and the tests.

/// "[", the JSON strings joined by "," without blanks, "]".
[[nodiscard]] std::string format_pack_list(const std::vector<std::string>& packs);
/// The file's own line ending: that of its first CR or LF ("\r\n" for CR LF); "\n" for none.
[[nodiscard]] std::string_view detect_line_ending(std::string_view text);
/// Appends key, separator, value and the ending, first ending an unterminated last line.
void append_setting_line(std::string& text, std::string_view key, std::string_view separator,
                         std::string_view value, std::string_view ending);

/// One logical line of a properties text: the byte range of its physical lines (endings
/// included) and its content with continuations joined.
struct PropertiesLine {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
    bool comment = false;
};
[[nodiscard]] std::vector<PropertiesLine> parse_key_value_lines(std::string_view text);
/// The raw (still escaped) key and value of one logical line.
struct PropertiesEntry {
    std::string key;
    std::string value;
};
[[nodiscard]] PropertiesEntry split_properties_entry(std::string_view line);
/// The escapes of the properties format resolved; bytes are ISO-8859-1 characters; the result
/// is UTF-8. A "\u" with fewer than four hexadecimal digits makes the whole text empty.
[[nodiscard]] std::string unescape_properties_text(std::string_view text);
/// A shader pack name as the properties file spells it.
[[nodiscard]] std::string escape_properties_value(std::string_view name);

}  // namespace veltra::appearance
