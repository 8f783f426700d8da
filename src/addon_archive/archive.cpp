/*
 * Checks an add-on archive before it is accepted and, for resource packs, tells whether it covers
 * pack format 34. The entry points at the end turn a descriptor, a name in a folder, a path below
 * a root or plain bytes into one source, and `inspect` does the rest. It reads the ZIP directory
 * twice, with the project's own parser and with libzip, and goes on only while both agree record
 * by record. Each file entry is then unpacked in full to prove its size, while `Findings` gathers
 * what the names and metadata show. `decide` turns these findings into the answer once the whole
 * archive has passed.
 */
#include "addon_archive/archive.h"

#include <unistd.h>
#include <zip.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "addon_archive/zip_directory.h"
#include "game/errors.h"
#include "game/files/zip_archive.h"
#include "support/json.h"
#include "support/utf8.h"

namespace veltra::addon_archive {

using game::GameErrorKind;
using game::GameResult;

namespace {

// 1 GiB for the declared sizes of all entries together; a single entry is held to `kMaxAddonBytes`
// as well.
constexpr std::uint64_t kMaxUnpackedTotal = 1'073'741'824;
// 256 KiB. Metadata entries are kept whole in memory, unlike the others, which only pass through a
// fixed buffer.
constexpr std::uint64_t kMaxMetadataBytes = 262'144;


// Discarding closes the archive without writing anything back, and releases the source it owns
// together with the duplicated descriptor.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// Changes only A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

/// Opens the ZIP reader over the same archive: a duplicate of the descriptor, or the bytes.
GameResult<ZipHandle> open_reader(const ArchiveSource& source) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zs = nullptr;
    if (source.fd() >= 0) {
        // Closing the `FILE` closes its descriptor, so libzip gets a duplicate and the source
        // keeps its own. The two still share one file offset, so reads through libzip move the
        // position of both.
        const int copy = ::dup(source.fd());
        if (copy < 0) return fail(game::io_error_to_game_error(std::error_code(errno, std::system_category())));
        FILE* file = ::fdopen(copy, "rb");
        if (file == nullptr) {
            ::close(copy);
            return fail(game::io_error_to_game_error(std::error_code(errno, std::system_category())));
        }
        zs = zip_source_filep_create(file, 0, -1, &error);
        // The `FILE` belongs to the libzip source only once that source exists; until then it must
        // be closed here.
        if (zs == nullptr) ::fclose(file);
    } else {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, so
        // the bytes must outlive the returned handle.
        zs = zip_source_buffer_create(source.bytes().data(), source.bytes().size(), 0, &error);
    }
    if (zs == nullptr) {
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return fail(game::zip_error_to_game_error(code));
    }
    zip_t* archive = zip_open_from_source(zs, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // A failed open does not take over the source, so it is freed here; after a successful
        // open the archive owns it.
        zip_source_free(zs);
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        return fail(game::zip_error_to_game_error(code));
    }
    zip_error_fini(&error);
    return ZipHandle(archive);
}

/// The entry type rule: MS-DOS attributes or a Unix mode, by the system of origin.
bool type_agrees(std::uint8_t system, std::uint32_t attributes, bool folder) {
    // No attributes recorded means there is nothing to contradict the name, so the entry passes.
    if (attributes == 0) return true;
    enum class Type { None, Folder, File, Special } type = Type::None;
    if (system == ZIP_OPSYS_DOS) {
        type = (attributes & 0x01) ? Type::None : (attributes & 0x10) ? Type::Folder : Type::File;
    } else if (system == ZIP_OPSYS_UNIX) {
        // The Unix mode sits in the upper 16 bits. For example 0x81A40000 gives 0100644, whose
        // type bits 0100000 mean a plain file. A symbolic link (0120000), or a mode without type
        // bits, becomes `Special` and agrees with neither a file nor a folder.
        const std::uint32_t mode = (attributes >> 16) & 0170000;
        type = mode == 0040000 ? Type::Folder : mode == 0100000 ? Type::File : Type::Special;
    }
    return type == Type::None || type == (folder ? Type::Folder : Type::File);
}

bool is_shader_program(std::string_view path) {
    for (std::string_view ending : {".vsh", ".fsh", ".gsh", ".tcs", ".tes", ".csh"}) {
        if (path.ends_with(ending)) return true;
    }
    return false;
}

// What the entries showed, filled during the pass over the archive and judged only afterwards, so
// the order of entries does not matter.
struct Findings {
    bool assets = false;
    bool mod_metadata = false;
    std::optional<std::string> pack_mcmeta;
    // Top folders that hold a `shaders` folder with programs; the empty string stands for
    // `shaders` in the archive root. Being a set, it counts a root once however many programs it
    // has.
    std::set<std::string> shader_roots;
};

// An empty optional means accepted without a word on compatibility (mods and shaders); resource
// packs carry true or false from their pack.mcmeta.
ArchiveCheck decide(AddonKind kind, const Findings& found) {
    if (kind == AddonKind::Mod) {
        if (found.mod_metadata) return std::optional<bool>();
        return fail(invalid("В JAR не найдены метаданные мода NeoForge."));
    }
    if (kind == AddonKind::Shader) {
        // Exactly one root is allowed: `shaders/a.vsh` beside `X/shaders/b.fsh` gives two roots
        // and is refused.
        if (found.shader_roots.size() == 1 && !found.pack_mcmeta) return std::optional<bool>();
        return fail(invalid("Выберите ZIP шейдера с одной папкой shaders и программами шейдера."));
    }
    if (found.shader_roots.empty() && found.assets) {
        if (!found.pack_mcmeta) return fail(invalid("В корне ресурспака должен находиться pack.mcmeta."));
        auto compatible = parse_pack_mcmeta(*found.pack_mcmeta);
        if (!compatible) return fail(compatible.error());
        return std::optional<bool>(*compatible);
    }
    return fail(invalid("Выберите ZIP ресурспака с pack.mcmeta и assets в корне."));
}

ArchiveCheck inspect(const ArchiveSource& source, AddonKind kind) {
    auto directory = read_zip_directory(source);
    if (!directory) return fail(directory.error());
    auto reader = open_reader(source);
    if (!reader) return fail(reader.error());
    zip_t* archive = reader->get();
    const auto& entries = directory->entries;
    const auto mismatch = [] { return invalid("Повторяющиеся имена или неверный каталог ZIP."); };
    // Both lists are walked with the same index below, so they must have the same length.
    if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(entries.size())) return fail(mismatch());

    std::map<std::string, bool> names;  // lower-cased entry path -> is folder
    std::uint64_t total = 0;
    Findings found;
    std::array<char, 64 * 1024> buffer{};
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const DirectoryEntry& expected = entries[index];
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The raw flag returns the name's bytes without conversion, which is what the parser's
        // `raw_name` is compared with.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
            return fail(game::zip_error_to_game_error(zip_error_code_zip(zip_get_error(archive))));
        }
        // libzip does not tell where it found the directory; the same records prove it.
        const zip_uint64_t wanted = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        if ((stat.valid & wanted) != wanted || stat.name == nullptr || expected.raw_name != stat.name ||
            stat.comp_method != expected.method || stat.crc != expected.crc ||
            stat.comp_size != expected.compressed_size || stat.size != expected.size) {
            return fail(mismatch());
        }
        const std::string name = to_valid_utf8(expected.raw_name);
        // A trailing backslash marks a folder too, but only slashes are cut from `path`, so the
        // backslash stays visible to the path check.
        const bool folder = name.ends_with('/') || name.ends_with('\\');
        std::string path = name;
        while (path.ends_with('/')) path.pop_back();
        if (auto checked = check_zip_entry_path(path); !checked) return fail(checked.error());
        // Letter case and the trailing slash are gone from the key, so `Assets/` and a file
        // `assets` collide and are refused.
        if (!names.emplace(lower_case_full(path), folder).second) {
            return fail(invalid("В ZIP есть повторяющиеся имена файлов."));
        }
        const auto special = [] { return invalid("ZIP содержит ссылку или служебную запись."); };
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return fail(special());
        std::uint8_t system = 0;
        std::uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
            return fail(game::zip_error_to_game_error(zip_error_code_zip(zip_get_error(archive))));
        }
        if (!type_agrees(system, attributes, folder) || (folder && stat.size != 0)) return fail(special());
        // An unsigned sum that wraps comes out smaller than before; it is then set to the maximum,
        // which surely trips the limit below.
        total = total + stat.size < total ? UINT64_MAX : total + stat.size;
        if (stat.size > kMaxAddonBytes || total > kMaxUnpackedTotal) {
            return fail(invalid("ZIP превышает допустимый распакованный размер."));
        }
        // Folders hold no data, but they are already in `names`, where the parent check after the
        // loop needs them.
        if (folder) continue;

        const bool mod_metadata =
            kind == AddonKind::Mod && (path == "META-INF/mods.toml" || path == "META-INF/neoforge.mods.toml");
        if (kind == AddonKind::Mod && ascii_lower(path).starts_with("dev/veltra/auth/")) {
            return fail(invalid("Veltra Auth управляется лаунчером."));
        }
        const bool metadata = mod_metadata || path == "pack.mcmeta";
        if (metadata && stat.size > kMaxMetadataBytes) return fail(invalid("Слишком большой pack.mcmeta."));

        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
        if (!file) return fail(game::zip_error_to_game_error(zip_error_code_zip(zip_get_error(archive))));
        std::string content;
        std::uint64_t read_total = 0;
        // Asks for up to one byte more than declared, to notice an entry that is too long. With
        // size 10 the first read may take 11 bytes: getting 11 ends the loop with a mismatch,
        // while getting 10 leads to a one-byte read that must report the end.
        while (read_total <= stat.size) {
            const std::uint64_t room = stat.size + 1 - read_total;
            const auto got = zip_fread(file.get(), buffer.data(), room < buffer.size() ? room : buffer.size());
            if (got < 0) {
                // The reader checks the length only after the CRC-32, so its complaint about the
                // length is this size mismatch, not a failed read.
                zip_error_t* error = zip_file_get_error(file.get());
                if (zip_error_code_zip(error) == ZIP_ER_INCONS) break;
                return fail(game::zip_read_error_to_game_error(error));
            }
            if (got == 0) break;
            if (metadata) content.append(buffer.data(), static_cast<std::size_t>(got));
            read_total += static_cast<std::uint64_t>(got);
        }
        if (read_total != stat.size) return fail(invalid("Размер записи не совпадает с каталогом ZIP."));

        if (mod_metadata) {
            if (!is_valid_utf8(content)) return fail(invalid("Неверный TOML мода."));
            // A plain search over the whole text, not a TOML parse, so the names count wherever
            // they appear and in any letter case.
            const std::string lower = ascii_lower(content);
            if (lower.find("veltra_auth") != std::string::npos || lower.find("veltra-auth") != std::string::npos) {
                return fail(invalid("Veltra Auth управляется лаунчером."));
            }
            if (content.find("[[mods]]") != std::string::npos && content.find("modId") != std::string::npos) {
                found.mod_metadata = true;
            }
        } else if (path == "pack.mcmeta") {
            found.pack_mcmeta = std::move(content);
        }
        // Splits off at most the first three parts of the path: `assets/minecraft/lang/en.json`
        // gives `assets`, `minecraft`, `lang`, and `pack.mcmeta` gives one. The views point into
        // `path`, so whatever is kept longer must be copied.
        std::array<std::string_view, 3> pieces{};
        std::size_t count = 0;
        for (std::size_t start = 0; count < 3;) {
            const std::size_t slash = path.find('/', start);
            pieces[count++] = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Needs a non-empty file at least two levels down: `assets/a.png` has only two parts and
        // does not count.
        if (pieces[0] == "assets" && count == 3 && stat.size != 0) found.assets = true;
        if (stat.size != 0 && is_shader_program(path)) {
            // Only the first two parts are looked at, so `assets/minecraft/shaders/x.fsh` in a
            // resource pack does not make a shader root.
            if (pieces[0] == "shaders" && count >= 2) {
                found.shader_roots.insert("");
            } else if (count >= 3 && pieces[1] == "shaders") {
                found.shader_roots.insert(std::string(pieces[0]));
            }
        }
    }
    // Refuses a file that is also used as a folder, such as a file `assets` beside `assets/a.png`.
    // It waits for the full map because entries may come in any order; parents without an entry of
    // their own are fine.
    for (const auto& [key, folder] : names) {
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            const auto parent = names.find(key.substr(0, slash));
            if (parent != names.end() && !parent->second) return fail(invalid("В ZIP файл указан как папка."));
        }
    }
    return decide(kind, found);
}

// Accepts only non-negative whole numbers; for -1, 34.0 or "34" it returns false and leaves `out`
// alone.
bool unsigned_number(const nlohmann::json& value, std::uint64_t& out) {
    if (!value.is_number_unsigned()) return false;
    out = value.get<std::uint64_t>();
    return true;
}

}  // namespace

namespace {

// The descriptor stays owned by the caller's result object, which lives until the inspection has
// returned.
ArchiveCheck inspect_opened(const GameResult<platform::UniqueFd>& fd, AddonKind kind) {
    if (!fd) return fail(fd.error());
    auto source = ArchiveSource::from_fd(fd->get());
    if (!source) return fail(source.error());
    return inspect(*source, kind);
}

}  // namespace

ArchiveCheck inspect_addon_archive_file(int fd, AddonKind kind) {
    auto source = ArchiveSource::from_fd(fd);
    if (!source) return fail(source.error());
    return inspect(*source, kind);
}

ArchiveCheck inspect_addon_archive_at(int folder, const std::string& name, AddonKind kind) {
    return inspect_opened(open_regular_file_at(folder, name), kind);
}

ArchiveCheck inspect_addon_archive_below(const game::RootAnchor& anchor,
                                         const std::filesystem::path& path, AddonKind kind) {
    return inspect_opened(open_regular_file_below(anchor, path), kind);
}

ArchiveCheck inspect_addon_archive_bytes(std::string_view bytes, AddonKind kind) {
    return inspect(ArchiveSource::from_bytes(bytes), kind);
}

// True when the pack covers format 34, false when it is well formed but does not; a malformed
// description is an error instead.
GameResult<bool> parse_pack_mcmeta(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    JsonReadOptions options;
    options.keep_later_duplicates = true;
    auto document = parse_json_strict(bytes, options);
    if (!document) return fail(game::invalid_metadata_error(document.error()));
    const nlohmann::json& root = *document;
    if (!root.is_object() || root.empty() || !root.contains("pack") || !root["pack"].is_object()) {
        return fail(invalid("В pack.mcmeta отсутствует описание ресурспака."));
    }
    const nlohmann::json& pack = root["pack"];
    const auto description = pack.find("description");
    if (description == pack.end() || !(description->is_string() || description->is_array() || description->is_object())) {
        return fail(invalid("В pack.mcmeta отсутствует description."));
    }
    std::uint64_t format = 0;
    const auto pack_format = pack.find("pack_format");
    if (pack_format == pack.end() || !unsigned_number(*pack_format, format) || format < 1) {
        return fail(invalid("В pack.mcmeta отсутствует допустимый pack_format."));
    }
    const auto supported = pack.find("supported_formats");
    // Without a range, `pack_format` itself must be exactly 34.
    if (supported == pack.end()) return format == 34;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool ok = false;
    // Three shapes are read: a single number, a pair such as [15, 46], or an object with both
    // inclusive bounds. Anything else leaves `ok` false.
    if (unsigned_number(*supported, low)) {
        high = low;
        ok = true;
    } else if (supported->is_array() && supported->size() == 2) {
        ok = unsigned_number((*supported)[0], low) && unsigned_number((*supported)[1], high);
    } else if (supported->is_object() && supported->contains("min_inclusive") && supported->contains("max_inclusive")) {
        ok = unsigned_number((*supported)["min_inclusive"], low) && unsigned_number((*supported)["max_inclusive"], high);
    }
    if (!ok || low < 1 || low > high) return fail(invalid("В pack.mcmeta неверный диапазон supported_formats."));
    // The range alone decides once it is present: `pack_format` 18 with [15, 46] gives true, and
    // `pack_format` 34 with [15, 18] gives false.
    return low <= 34 && 34 <= high;
}

}  // namespace veltra::addon_archive
