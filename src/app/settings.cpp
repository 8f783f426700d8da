/*
 * Loads the settings from a JSON file and saves them back, keeping the values in range both ways.
 * Loading does not fail outright: trouble gives default settings with a notice and a flag telling
 * whether the file may be written. Text that does not parse or decode is first copied to a backup,
 * while a file from a newer version is left alone. Saving writes a temporary file beside the
 * target and then puts it in the target's place, so a failed write leaves the old settings intact.
 * save_settings takes no such flag, so heeding it is up to the caller.
 */
#include "app/settings.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "game/files/json_file.h"
#include "platform/fs_ops.h"
#include "platform/random_id.h"
#include "support/json_record.h"

namespace veltra::app {
namespace fs = std::filesystem;

namespace {

// NaN and the infinities are caught first: NaN fails every comparison and would otherwise pass
// through unchanged. For a width, NaN gives 1200, 900 gives 1000 and 10000 gives 8192.
float clamp_dimension(float value, float fallback, float low) {
    if (!std::isfinite(value)) return fallback;
    if (value < low) return low;
    if (value > 8192.0f) return 8192.0f;
    return value;
}

LoadedSettings defaults_with(std::string notice, bool writable) {
    return LoadedSettings{Settings{}, std::move(notice), writable};
}

/// Nanoseconds since the Unix epoch; 0 before 1970.
std::uint64_t now_unix_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

/// Windows refuses to replace a file that carries the read-only attribute; here a file
/// without any write permission bit plays that part, so a rename does not bypass it.
bool is_read_only_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    // A missing file counts as not read-only, so the first save can go on.
    if (error || !fs::is_regular_file(status)) return false;
    constexpr auto writable =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // A single write bit of any class is enough: mode 0444 is read-only, 0464 is not.
    return (status.permissions() & writable) == fs::perms::none;
}

// For "settings.json" the backup is "settings.corrupt-<nanoseconds>.json" in the same folder. The
// result is writable only if the copy succeeded; otherwise the next save could destroy the sole
// copy of what the user had.
LoadedSettings malformed(const fs::path& path, const std::string& description) {
    fs::path backup = path;
    backup.replace_extension("corrupt-" + std::to_string(now_unix_nanos()) + ".json");
    std::error_code error;
    // With copy_options::none an existing file of that name is an error and is not overwritten.
    const bool copied = fs::copy_file(path, backup, fs::copy_options::none, error) && !error;
    return defaults_with("Повреждённые настройки: " + description +
                             ". Резервная копия: " + (copied ? "true" : "false"),
                         copied);
}

}  // namespace

float clamp_window_width(float width) { return clamp_dimension(width, 1200.0f, 1000.0f); }

float clamp_window_height(float height) { return clamp_dimension(height, 700.0f, 600.0f); }

// Keeps the value within 2 to 16: 0 becomes 2 and 32 becomes 16.
std::uint8_t clamp_ram_gb(std::uint8_t ram_gb) {
    return ram_gb < 2 ? 2 : (ram_gb > 16 ? 16 : ram_gb);
}

// Used on loading and on saving, and applying it twice changes nothing more. The version becomes 2
// whatever was read, so a file of version 1 is written back as version 2.
Settings normalized_settings(Settings settings) {
    settings.version = 2;
    settings.ram_gb = clamp_ram_gb(settings.ram_gb);
    settings.window.width = clamp_window_width(settings.window.width);
    settings.window.height = clamp_window_height(settings.window.height);
    return settings;
}

// Takes exactly two elements, such as [100, 200]; [1, 2, 3] fails with "invalid length 3, expected
// a tuple of size 2". If only the second is bad, `out.x` has already been changed.
Result<void, JsonError> decode_json(const nlohmann::json& value, WindowPosition& out) {
    if (!value.is_array()) return fail(invalid_json_type(value, "a tuple of size 2"));
    if (value.size() != 2) {
        return fail(JsonError{"invalid length " + std::to_string(value.size()) +
                              ", expected a tuple of size 2"});
    }
    // The namespace must be spelled out: the overloads declared here hide those of the enclosing
    // namespace from a plain call.
    if (auto r = veltra::decode_json(value[0], out.x); !r) return r;
    return veltra::decode_json(value[1], out.y);
}

Result<void, JsonError> decode_json(const nlohmann::json& value, WindowSettings& out) {
    RecordReader reader(value, "struct WindowSettings", /*allow_array=*/true);
    reader.with_default("width", out.width);
    reader.with_default("height", out.height);
    reader.optional("position", out.position);
    reader.with_default("remember_size", out.remember_size);
    reader.with_default("minimize_to_tray_on_play", out.minimize_to_tray_on_play);
    reader.with_default("minimize_to_tray_on_close", out.minimize_to_tray_on_close);
    reader.with_default("tray_hint_shown", out.tray_hint_shown);
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, Settings& out) {
    RecordReader reader(value, "struct Settings", /*allow_array=*/true);
    reader.with_default("version", out.version);
    reader.with_default("ram_gb", out.ram_gb);
    reader.with_default("window", out.window);
    return reader.finish();
}

void encode_json(JsonWriter& out, const WindowPosition& value) {
    out.begin_array();
    out.integer(value.x);
    out.integer(value.y);
    out.end_array();
}

// The keys must match those the decoder above reads, or a saved value would not be found again on
// loading.
void encode_json(JsonWriter& out, const WindowSettings& value) {
    out.begin_object();
    out.key("width");
    out.number(value.width);
    out.key("height");
    out.number(value.height);
    out.key("position");
    encode_json(out, value.position);
    out.key("remember_size");
    out.boolean(value.remember_size);
    out.key("minimize_to_tray_on_play");
    out.boolean(value.minimize_to_tray_on_play);
    out.key("minimize_to_tray_on_close");
    out.boolean(value.minimize_to_tray_on_close);
    out.key("tray_hint_shown");
    out.boolean(value.tray_hint_shown);
    out.end_object();
}

void encode_json(JsonWriter& out, const Settings& value) {
    out.begin_object();
    out.key("version");
    out.unsigned_integer(value.version);
    out.key("ram_gb");
    out.unsigned_integer(value.ram_gb);
    out.key("window");
    encode_json(out, value.window);
    out.end_object();
}

// Normalises once more, so values changed since loading still reach the file within their ranges.
std::string settings_file_text(const Settings& settings) {
    // Settings hold no free text, so the writer has nothing to refuse.
    return record_to_json_text(normalized_settings(settings)).value_or(std::string());
}

LoadedSettings load_settings(const fs::path& path) {
    const auto status = platform::entry_status(path);
    if (!status) {
        // A missing file is the ordinary first start and brings no error text, unlike other
        // failures to reach it.
        if (platform::is_not_found(status.error())) return LoadedSettings{};
        return defaults_with("Настройки недоступны: " + status.error().message(), false);
    }
    // The size is judged from the metadata before the file is opened; the read is bounded as
    // well, so a file that grows in between cannot make us read more than the cap.
    if (status->size > kMaxSettingsFileBytes)
        return defaults_with("Файл настроек слишком большой", false);
    auto file = platform::open_for_reading(path);
    if (!file)
        return defaults_with("Не удалось прочитать настройки: " + file.error().message(), false);
    auto bytes = game::read_capped(file->get(), kMaxSettingsFileBytes);
    if (!bytes) return defaults_with("Не удалось прочитать настройки: " + bytes.error().message(), false);
    // Two layers: the outer result failed above on a read error, while an empty inner value means
    // that the file exceeded the cap.
    if (!*bytes) return defaults_with("Файл настроек слишком большой", false);

    auto value = parse_json_value(**bytes, JsonReadOptions{.max_bytes = kMaxSettingsFileBytes});
    if (!value) return malformed(path, value.error().description);
    // Checked before decoding, so a newer layout that this decoder would reject is not taken for a
    // damaged file and backed up.
    if (value->is_object()) {
        const auto version = value->find("version");
        // The sign is tested before the conversion to unsigned, where -1 would become a huge
        // number and pass for a newer version.
        if (version != value->end() && version->is_number_integer() &&
            (version->is_number_unsigned() || version->get<std::int64_t>() >= 0) &&
            version->get<std::uint64_t>() >= 3) {
            return defaults_with("Новая версия настроек: файл сохранён без изменений", false);
        }
    }
    auto settings = from_json_value<Settings>(*value);
    // Valid JSON of the wrong shape is treated like broken JSON: backup first, then defaults.
    if (!settings) return malformed(path, settings.error().description);
    return LoadedSettings{normalized_settings(*settings), std::nullopt, true};
}

Result<void, std::string> save_settings(const fs::path& path, const Settings& settings) {
    // A bare file name is refused as well, since its parent path is empty and there would be no
    // folder to create or sync.
    if (!path.has_parent_path() || !path.has_filename()) return fail(std::string("Некорректный путь настроек"));
    const fs::path folder = path.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(error.message());

    // A new file under a name nobody can foresee: whatever stands at a known name (a link
    // to another file, above all) is never opened, let alone truncated.
    const auto suffix = random_hex_id(8);
    if (!suffix) return fail(std::string("Не удалось получить случайное имя файла"));
    // The temporary file stays in the target's folder, and so on the same file system, which a
    // rename needs. "settings.json" gives "settings.<16 hex digits>.tmp".
    fs::path temporary = path;
    temporary.replace_extension(*suffix + ".tmp");
    const std::string text = settings_file_text(settings);

    auto file = platform::create_exclusive(temporary);
    if (!file) return fail(file.error().message());
    auto written = platform::write_all(file->get(), text);
    // The data is synced before the replacement, so that a crash cannot leave the settings name
    // pointing at unwritten content. Each later step runs only if `written` still holds.
    if (written) written = platform::sync_file(file->get());
    file->reset();
    // A rename needs write permission on the folder, not on the file it replaces, so the file's
    // own mode has to be checked here.
    if (written && is_read_only_file(path)) {
        written = tl::unexpected(std::make_error_code(std::errc::permission_denied));
    }
    if (written) written = platform::replace_file(temporary, path);
    // One exit for a failed write, sync, permission check or replacement; the temporary file is
    // removed and the first error is reported.
    if (!written) {
        (void)platform::remove_file(temporary);
        return fail(written.error().message());
    }
    (void)platform::sync_directory(folder);
    // The new file is already in place, so a failed folder sync does not turn the save into a
    // failure.
    return {};
}

}  // namespace veltra::app
