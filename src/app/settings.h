#pragma once
// The launcher's own settings (window size and position, tray behaviour, memory for the
// game) and their file, settings.json in the roaming data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace veltra::app {

/// Top-left corner of the window's outer frame on the desktop, in screen pixels.
struct WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowSettings {
    float width = 1200.0f;
    float height = 700.0f;
    std::optional<WindowPosition> position;
    bool remember_size = false;
    bool minimize_to_tray_on_play = true;
    bool minimize_to_tray_on_close = false;
    bool tray_hint_shown = false;

    friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

struct Settings {
    std::uint32_t version = 2;
    std::uint8_t ram_gb = 8;
    WindowSettings window;

    friend bool operator==(const Settings&, const Settings&) = default;
};

/// What start-up gets from `load_settings`.
struct LoadedSettings {
    Settings settings;
    /// Why the file was not used unchanged; start-up prints it as one line.
    std::optional<std::string> notice;
    /// False: settings.json must not be written during this run.
    bool writable = true;
};

inline constexpr std::uint64_t kMaxSettingsFileBytes = 1'048'576;

/// Width: 1200.0 when not finite, else clamped to 1000.0..8192.0.
[[nodiscard]] float clamp_window_width(float width);
/// Height: 700.0 when not finite, else clamped to 600.0..8192.0.
[[nodiscard]] float clamp_window_height(float height);
/// Memory for the game in GB, clamped to 2..16.
[[nodiscard]] std::uint8_t clamp_ram_gb(std::uint8_t ram_gb);
/// The copy that is stored: version 2 and every clamp applied.
[[nodiscard]] Settings normalized_settings(Settings settings);

// JSON form (object, or the positional array form on reading).
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, WindowPosition& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, WindowSettings& out);
[[nodiscard]] Result<void, JsonError> decode_json(const nlohmann::json& value, Settings& out);
void encode_json(JsonWriter& out, const WindowPosition& value);
void encode_json(JsonWriter& out, const WindowSettings& value);
void encode_json(JsonWriter& out, const Settings& value);

/// The exact bytes of settings.json for a snapshot (normalised first): two-space
/// indentation, no final line break.
[[nodiscard]] std::string settings_file_text(const Settings& settings);

/// Reads settings.json once at start-up. Never fails: every problem gives the defaults, a
/// notice and maybe `writable` false; a malformed file is first copied to
/// settings.corrupt-<nanoseconds>.json beside it. Writes nothing else.
[[nodiscard]] LoadedSettings load_settings(const std::filesystem::path& path);

/// Writes a normalised snapshot through settings.<pid>.tmp and a replacing rename, creating
/// the folder first. On failure settings.json is unchanged and the error's text returned.
/// Called only by the settings saver.
[[nodiscard]] Result<void, std::string> save_settings(const std::filesystem::path& path,
                                                      const Settings& settings);

}  // namespace veltra::app
