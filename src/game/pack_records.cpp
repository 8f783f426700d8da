/*
 * Reads the local pack records from JSON and enforces the rules a manifest must meet. Reading
 * checks only shape and types, so a record that was read successfully may still break the manifest
 * rules; callers have to run `validate_pack_manifest` separately. Validation checks the header
 * fields first and then each file in manifest order, returning the first failure. Paths fall into
 * three classes, which are archives, mods and settings, and the class decides the allowed rule and
 * size.
 */
#include "game/pack_records.h"

#include <set>

#include "game/download_job.h"
#include "game/paths.h"
#include "game/sources.h"
#include "support/json_record.h"
#include "support/utf8.h"

namespace veltra::game {

namespace {

// 268,435,456 bytes is 256 MiB, the limit for resource pack and shader archives; the 2,147,483,648
// below is 2 GiB, for mods and settings.
constexpr std::uint64_t kMaxArchiveBytes = 268'435'456;
constexpr std::uint64_t kMaxPackFileBytes = 2'147'483'648;
constexpr std::size_t kMaxManifestFiles = 20'000;

GameError invalid(const char* text) { return game_error(GameErrorKind::Invalid, text); }

bool is_pack_name(std::string_view text) {
    // The limit counts code points, but only ASCII passes the loop below, so an accepted name has
    // 1 to 96 bytes.
    if (text.empty() || count_code_points(text) > 96) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

/// Whole-text lower case of a path for the uniqueness and class rules.
std::string lower_path(std::string_view path) {
    // Unicode letters beyond ASCII are folded by the callers that need it; the class rules
    // only look at ASCII prefixes and endings.
    return ascii_lower(path);
}

// Accepts a ZIP lying directly in one of the two folders. For "resourcepacks/a.zip" the name is
// "a.zip", five characters, and passes; a bare ".zip" fails the length test and
// "resourcepacks/x/a.zip" fails on the slash. The comparison is case-sensitive and validation
// passes the path unfolded, so "ResourcePacks/a.zip" is not an archive and ends up refused as an
// unmanaged place.
bool is_archive(std::string_view path) {
    for (std::string_view folder : {"resourcepacks/", "shaderpacks/"}) {
        if (path.starts_with(folder)) {
            const std::string_view name = path.substr(folder.size());
            return name.size() > 4 && name.ends_with(".zip") && name.find('/') == std::string_view::npos;
        }
    }
    return false;
}

template <class T>
Result<T, JsonError> read_record(std::string_view bytes) {
    JsonReadOptions options;
    // 33,554,432 bytes is 32 MiB, the most a record may hold before parsing fails.
    options.max_bytes = 33'554'432;
    auto document = parse_json_strict(bytes, options);
    if (!document) return fail(std::move(document.error()));
    return from_json_value<T>(*document);
}

}  // namespace

Result<void, JsonError> decode_json(const nlohmann::json& value, PackFile& out) {
    RecordReader reader(value, "struct PackFile");
    reader.required("path", out.path);
    reader.required("sha256", out.sha256);
    reader.required("size", out.size);
    // `url` and `local` are both optional while reading; that exactly one is present is enforced
    // later by the manifest rules.
    reader.optional("url", out.url);
    reader.optional("local", out.local);
    reader.required("rule", out.rule);
    reader.optional("license", out.license);
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, PackManifest& out) {
    RecordReader reader(value, "struct PackManifest");
    reader.required("format", out.format);
    reader.required("id", out.id);
    reader.required("version", out.version);
    reader.required("minecraft", out.minecraft);
    reader.required("neoforge", out.neoforge);
    reader.required("files", out.files);
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, Receipt& out) {
    RecordReader reader(value, "struct Receipt");
    reader.required("manifest", out.manifest);
    reader.required("source_dir", out.source_dir);
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, PendingPackInstall& out) {
    RecordReader reader(value, "struct PendingPackInstall");
    reader.required("manifest", out.manifest);
    reader.required("source_dir", out.source_dir);
    reader.required("transaction", out.transaction);
    // A record without this key still reads, leaving the list at its default instead of failing
    // like the required fields.
    reader.with_default("new_archives", out.new_archives);
    return reader.finish();
}

Result<Receipt, JsonError> read_receipt_bytes(std::string_view bytes) { return read_record<Receipt>(bytes); }

Result<PendingPackInstall, JsonError> read_pending_pack_bytes(std::string_view bytes) {
    return read_record<PendingPackInstall>(bytes);
}

bool is_iris_properties_path(std::string_view path) {
    // "config/iris.properties" is 22 characters long, so the length test settles most paths
    // without making a lowered copy.
    return path.size() == 22 && ascii_lower(path) == "config/iris.properties";
}

GameResult<void> validate_pack_manifest(const PackManifest& manifest) {
    const std::string_view neoforge = manifest.neoforge;
    // Requires "21.1." followed by at least one digit and nothing else: "21.1.200" passes, while
    // "21.1." and "21.1.5-beta" are refused.
    const bool neoforge_ok = neoforge.starts_with("21.1.") && neoforge.size() > 5 &&
                             neoforge.substr(5).find_first_not_of("0123456789") == std::string_view::npos;
    if (manifest.format != 1 || !is_pack_name(manifest.id) || !is_pack_name(manifest.version) ||
        manifest.minecraft != "1.21.1" || !neoforge_ok || manifest.files.size() > kMaxManifestFiles) {
        return fail(invalid("Неподдерживаемый формат сборки или версия Minecraft/NeoForge."));
    }
    const char* kOnlyUnique =
        "Манифест может управлять только уникальными файлами mods, config, defaultconfigs и ZIP в корне "
        "resourcepacks или shaderpacks.";
    std::set<std::string> seen;
    for (const PackFile& file : manifest.files) {
        if (auto valid = validate_relative_path(file.path); !valid) return fail(valid.error());
        const std::string lower = lower_path(file.path);
        // A Windows short name such as "LONGNA~1.JAR" can refer to a file with a different full
        // name, which the name and uniqueness tests below would not recognise. A tilde anywhere in
        // the path is therefore refused.
        if (lower.find('~') != std::string::npos) return fail(invalid("Манифест требует полные имена файлов Windows."));
        if (lower.find("veltra-auth") != std::string::npos || lower.find("veltra_auth") != std::string::npos) {
            return fail(invalid("Veltra Auth управляется лаунчером и не может заменяться или удаляться манифестом."));
        }
        if (is_iris_properties_path(file.path)) return fail(invalid("Настройки Iris принадлежат игроку."));
        const bool archive = is_archive(file.path);
        const bool mod = lower.starts_with("mods/");
        if (!archive && !mod && !lower.starts_with("config/") && !lower.starts_with("defaultconfigs/")) {
            return fail(invalid(kOnlyUnique));
        }
        // The lowered path is the key, so "mods/A.jar" and "mods/a.jar" count as duplicates, as
        // they would name one file on a case-insensitive file system. Only ASCII letters are
        // folded.
        if (!seen.insert(lower).second) return fail(invalid(kOnlyUnique));
        if (mod && (file.rule != Rule::Replace || !lower.ends_with(".jar"))) {
            return fail(invalid("Моды должны быть JAR-файлами с правилом replace."));
        }
        // What is left after archives and mods is a file under config or defaultconfigs, where a
        // plain replace could discard the player's changes.
        if (!archive && !mod && file.rule == Rule::Replace) {
            return fail(invalid("Для настроек требуется правило backup или preserve."));
        }
        if (archive && file.rule != Rule::Replace) return fail(invalid("Для архивов сборки требуется правило replace."));
        if (auto digest = validate_checksum(Checksum{ChecksumAlgorithm::Sha256, file.sha256}); !digest) return fail(digest.error());
        // Empty files are refused in each class. A size of 300,000,000 is too large for an archive
        // but within the limit for a mod.
        if (file.size < 1 || file.size > (archive ? kMaxArchiveBytes : kMaxPackFileBytes)) {
            return fail(invalid("Некорректный размер файла сборки."));
        }
        // Equal flags mean both sources or neither. Past this test exactly one is set, which is
        // what makes reading `*file.url` in the else branch below valid.
        if (file.url.has_value() == file.local.has_value()) {
            return fail(invalid("Каждый файл должен иметь один источник: url или local."));
        }
        if (file.local) {
            if (auto valid = validate_relative_path(*file.local); !valid) return fail(valid.error());
        } else {
            auto parsed = parse_url(*file.url);
            if (!parsed) return fail(invalid("Некорректный адрес файла сборки."));
            if (!is_trusted_download_url(*parsed)) {
                return fail(invalid("Недоверенный источник файла сборки. Используйте локальный импорт."));
            }
        }
    }
    return {};
}

GameResult<void> strip_iris_properties_entry(PackManifest& manifest) {
    // Removal has to come before validation, because the rules refuse a manifest that still lists
    // this file.
    std::erase_if(manifest.files, [](const PackFile& file) { return is_iris_properties_path(file.path); });
    return validate_pack_manifest(manifest);
}

}  // namespace veltra::game
