/*
 * Decides whether a pack manifest may be used, and turns the published form into the local one. A
 * published manifest is first converted, so that both kinds meet the same per-file rules in
 * `validate_pack_manifest`, and `check_published_manifest` then adds the demands that only a
 * downloaded pack has. Checks stop at the first fault, so their order decides which text the
 * player sees. No state is kept between calls, and only `strip_iris_properties_entry` changes its
 * argument.
 */
#include "game/pack/manifest_rules.h"

#include <charconv>
#include <limits>
#include <set>

#include "game/download/download_job.h"
#include "game/errors.h"
#include "game/files/paths.h"
#include "support/unicode_text.h"

namespace veltra::game {
namespace {

// The byte limits are 256 MiB for one archive, 2 GiB for one other file and 16 GiB for a whole
// published pack. They are inclusive, since the checks refuse only what is greater.
constexpr std::uint64_t kMaxArchiveBytes = 268'435'456;
constexpr std::uint64_t kMaxPackFileBytes = 2'147'483'648;
constexpr std::uint64_t kMaxPublishedPackBytes = 17'179'869'184;
constexpr std::size_t kMaxManifestFiles = 20'000;
constexpr std::size_t kMaxPublishedFiles = 512;
constexpr std::size_t kMaxLicenseBytes = 256;

constexpr const char* kUnsupported = "Неподдерживаемый формат сборки или версия Minecraft/NeoForge.";
constexpr const char* kOnlyUnique =
    "Манифест может управлять только уникальными файлами mods, config, defaultconfigs и ZIP в корне "
    "resourcepacks или shaderpacks.";
constexpr const char* kIncompatible = "Манифест модпака несовместим с этим лаунчером.";
constexpr const char* kOutsideSource = "Файл модпака находится вне доверенного источника или не имеет лицензии.";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "21.1." and then digits to the end: "21.1.5" passes, "21.1." stops at the size test, and
// "21.1.5-beta" fails at the "-".
bool is_local_neoforge(std::string_view text) {
    if (!text.starts_with("21.1.") || text.size() == 5) return false;
    for (char c : text.substr(5)) {
        if (!is_ascii_digit(c)) return false;
    }
    return true;
}

bool has_upper_ascii(std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

// The local manifest the published rules check: every file, the "server" ones included.
PackManifest published_as_local(const Published& published, bool with_server_files) {
    PackManifest manifest;
    manifest.format = 1;
    manifest.id = published.pack_id;
    manifest.version = published.version;
    manifest.minecraft = published.minecraft;
    manifest.neoforge = published.neoforge;
    for (const PublishedFile& file : published.files) {
        // The check passes true, so "server" entries must meet the rules too and a path shared by
        // a server and a client entry counts as a duplicate. The installed manifest is made with
        // false.
        if (!with_server_files && file.side == Side::Server) continue;
        // The digest serves as `local` and `url` stays empty, which meets the rule of exactly one
        // source. The published address is therefore not seen by the local rules and has to be
        // checked separately.
        manifest.files.push_back(PackFile{file.path, file.sha256, file.size, std::nullopt, file.sha256, file.rule,
                                          file.license});
    }
    return manifest;
}

}  // namespace

bool is_pack_name(std::string_view text) {
    if (text.empty() || text.size() > 96) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

PackArchiveKind pack_archive_kind(std::string_view path) {
    const std::pair<std::string_view, PackArchiveKind> folders[] = {
        {"resourcepacks/", PackArchiveKind::ResourcePack}, {"shaderpacks/", PackArchiveKind::ShaderPack}};
    for (const auto& [folder, kind] : folders) {
        if (!path.starts_with(folder)) continue;
        const std::string_view name = path.substr(folder.size());
        // For "shaderpacks/.zip" the name is ".zip", 4 bytes long, and is refused;
        // "shaderpacks/a.zip" gives 5 bytes and passes. A further "/" means a subfolder and is
        // refused as well.
        const bool archive = name.size() > 4 && name.ends_with(".zip") && name.find('/') == std::string_view::npos;
        return archive ? kind : PackArchiveKind::None;
    }
    return PackArchiveKind::None;
}

std::string pack_path_key(std::string_view path) {
    return unicode_lower(path);
}

bool is_iris_properties_path(std::string_view path) {
    constexpr std::string_view kIris = "config/iris.properties";
    if (path.size() != kIris.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kIris[i]) return false;
    }
    return true;
}

GameResult<void> validate_pack_manifest(const PackManifest& manifest) {
    if (manifest.format != 1 || !is_pack_name(manifest.id) || !is_pack_name(manifest.version) ||
        manifest.minecraft != "1.21.1" || !is_local_neoforge(manifest.neoforge) ||
        manifest.files.size() > kMaxManifestFiles) {
        return fail(invalid(kUnsupported));
    }
    // Holds the lower-case keys, so "mods/A.jar" and "mods/a.jar" are a duplicate.
    std::set<std::string> seen;
    for (const PackFile& file : manifest.files) {
        if (auto valid = validate_relative_path(file.path); !valid) return fail(valid.error());
        const std::string lower = pack_path_key(file.path);
        // Windows short names such as "CONFIG~1" reach a file under another spelling, which the
        // name comparisons below would not recognise.
        if (lower.find('~') != std::string::npos) return fail(invalid("Манифест требует полные имена файлов Windows."));
        if (lower.find("veltra-auth") != std::string::npos || lower.find("veltra_auth") != std::string::npos) {
            return fail(invalid("Veltra Auth управляется лаунчером и не может заменяться или удаляться манифестом."));
        }
        if (is_iris_properties_path(lower)) return fail(invalid("Настройки Iris принадлежат игроку."));
        // The archive test uses the path as written, the other folder tests the lower-case key.
        // "Mods/A.JAR" therefore counts as a mod, while "ResourcePacks/a.zip" is no archive,
        // matches no other folder and is refused.
        const bool archive = pack_archive_kind(file.path) != PackArchiveKind::None;
        const bool mod = lower.starts_with("mods/");
        if (!archive && !mod && !lower.starts_with("config/") && !lower.starts_with("defaultconfigs/")) {
            return fail(invalid(kOnlyUnique));
        }
        if (!seen.insert(lower).second) return fail(invalid(kOnlyUnique));
        if (mod && (file.rule != Rule::Replace || !lower.ends_with(".jar"))) {
            return fail(invalid("Моды должны быть JAR-файлами с правилом replace."));
        }
        if (!archive && !mod && file.rule == Rule::Replace) {
            return fail(invalid("Для настроек требуется правило backup или preserve."));
        }
        if (archive && file.rule != Rule::Replace) return fail(invalid("Для архивов сборки требуется правило replace."));
        if (auto digest = validate_checksum(Checksum{ChecksumAlgorithm::Sha256, file.sha256}); !digest) {
            return fail(digest.error());
        }
        if (file.size < 1 || file.size > (archive ? kMaxArchiveBytes : kMaxPackFileBytes)) {
            return fail(invalid("Некорректный размер файла сборки."));
        }
        // Equal means both sources are given or neither is; both cases are refused.
        if (file.url.has_value() == file.local.has_value()) {
            return fail(invalid("Каждый файл должен иметь один источник: url или local."));
        }
        if (file.local) {
            if (auto valid = validate_relative_path(*file.local); !valid) return fail(valid.error());
            // A local file has no address, so the URL checks below are skipped for it alone.
            continue;
        }
        auto parsed = parse_url(*file.url);
        if (!parsed) return fail(invalid("Некорректный адрес файла сборки."));
        if (!is_trusted_download_url(*parsed)) {
            return fail(invalid("Недоверенный источник файла сборки. Используйте локальный импорт."));
        }
    }
    return {};
}

GameResult<void> strip_iris_properties_entry(PackManifest& manifest) {
    // The removal has to come first, because the validation refuses a manifest that still has such
    // an entry.
    std::erase_if(manifest.files, [](const PackFile& file) { return is_iris_properties_path(file.path); });
    return validate_pack_manifest(manifest);
}

GameResult<std::array<std::uint32_t, 3>> parse_launcher_version(std::string_view text) {
    std::array<std::uint32_t, 3> numbers{};
    std::size_t count = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        // `from_chars` takes no plus sign, so one is dropped here: "+1.2.3" reads as 1, 2, 3,
        // while "++1.2.3" fails.
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint32_t number = 0;
        const char* end = piece.data() + piece.size();
        const auto [ptr, ec] = std::from_chars(piece.data(), end, number);
        if (piece.empty() || ec != std::errc() || ptr != end || count == numbers.size()) {
            return fail(invalid("Неверная минимальная версия лаунчера."));
        }
        numbers[count++] = number;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (count != numbers.size()) return fail(invalid("Неверная минимальная версия лаунчера."));
    return numbers;
}

GameResult<void> check_published_manifest(const Published& published, const ParsedUrl& source) {
    if (published.format != 2 || published.files.empty() || published.files.size() > kMaxPublishedFiles ||
        published.neoforge != "21.1.266") {
        return fail(invalid(kIncompatible));
    }
    auto wanted = parse_launcher_version(published.min_launcher);
    if (!wanted) return fail(wanted.error());
    auto own = parse_launcher_version(kLauncherVersion);
    if (!own) return fail(own.error());
    // Arrays compare number by number from the left: a wanted 0.1.10 is newer than 0.1.9, although
    // as text it would sort before it. An equal version is accepted.
    if (*wanted > *own) return fail(invalid(kIncompatible));

    if (auto valid = validate_pack_manifest(published_as_local(published, true)); !valid) return valid;

    std::uint64_t total = 0;
    for (const PublishedFile& file : published.files) {
        auto url = parse_url(file.url);
        if (!url) return fail(invalid("Неверный URL файла модпака."));
        // The port is tested on its own too, so two addresses without a usable port do not count
        // as the same origin.
        const bool same_origin = url->scheme == source.scheme && url->host == source.host &&
                                 url->effective_port() && url->effective_port() == source.effective_port();
        if (!same_origin || url->has_user || url->has_password || url->has_query || url->has_fragment ||
            file.license.empty() || file.license.size() > kMaxLicenseBytes || has_upper_ascii(file.sha256)) {
            return fail(invalid(kOutsideSource));
        }
        // A sum that would not fit is held at the maximum instead of wrapping round to a small
        // number that would pass the limit below. Server files count as well: eight files of 2 GiB
        // are exactly 16 GiB and pass, a ninth is refused.
        total = file.size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + file.size;
    }
    if (total > kMaxPublishedPackBytes) return fail(invalid("Превышен размер модпака."));
    return {};
}

PackManifest published_to_manifest(const Published& published) { return published_as_local(published, false); }

// Server entries, addresses and the minimal launcher version are not part of the local form, so a
// change in those alone still compares as equal.
GameResult<bool> same_local_manifest(const PackManifest& local, const Published& published) {
    auto a = pack_manifest_compact_json(local);
    if (!a) return fail(invalid_metadata_error(a.error()));
    auto b = pack_manifest_compact_json(published_to_manifest(published));
    if (!b) return fail(invalid_metadata_error(b.error()));
    return *a == *b;
}

bool same_published_content(const Published& a, const Published& b) {
    // Takes its manifest by value, so the addresses are cleared in a copy and the caller's
    // manifest keeps them.
    auto without_urls = [](Published copy) {
        for (PublishedFile& file : copy.files) file.url.clear();
        return copy;
    };
    return without_urls(a) == without_urls(b);
}

}  // namespace veltra::game
