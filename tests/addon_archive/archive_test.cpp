/*
 * Tests of how add-on archives for resource packs, shaders and mods are accepted or refused, and
 * of how the pack.mcmeta text is judged. Small helpers build ZIP bytes entry by entry, with single
 * header fields set to disagree, and turn each check's result into one string, so that a table row
 * is just bytes, a kind and the expected text. The same check is reached two ways: on bytes in
 * memory, and on a path below an opened root folder, where the file's type and size matter too.
 * The last tests take the built-in totem pack as a known good archive, pin its exact form and feed
 * cut or altered copies of it back in.
 */
#include "addon_archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "addon_archive/totem_pack.h"
#include "addon_archive/zip_directory.h"
#include "raw_zip.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::addon_archive {
namespace {

using appearance::testing::build_raw_zip;
using appearance::testing::RawEntry;
using appearance::testing::RawOptions;
using appearance::testing::resource_pack_entries;

// These refusals are each expected by several cases, and they are compared as whole strings, so a
// change of wording in the checker must be repeated here.
constexpr const char* kDamaged = "Повреждённый или неподдерживаемый каталог ZIP.";
constexpr const char* kDuplicate = "В ZIP есть повторяющиеся имена файлов.";
constexpr const char* kSpecial = "ZIP содержит ссылку или служебную запись.";
constexpr const char* kTooBig = "ZIP превышает допустимый распакованный размер.";

/// "ok", "ok:true" / "ok:false" (pack compatibility) or the refusal's message.
std::string outcome(const ArchiveCheck& check) {
    // The order matters: the error has to be ruled out before the optional inside is looked at,
    // and the optional before its bool is read. An accepted archive without a compatibility
    // verdict gives "ok", as the shader and mod cases expect, while an accepted resource pack
    // gives "ok:true" or "ok:false".
    if (!check) return check.error().message;
    if (!check->has_value()) return "ok";
    return **check ? "ok:true" : "ok:false";
}

std::string check_bytes(const std::string& bytes, AddonKind kind = AddonKind::Resource) {
    return outcome(inspect_addon_archive_bytes(bytes, kind));
}

// Both lists are taken by value, so the pack shared by the cases is never changed. The additions
// go after the existing entries, which keeps the first entry at offset 0 for the cases that point
// back at it.
std::vector<RawEntry> with(std::vector<RawEntry> entries, std::vector<RawEntry> more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// Writes a bare 22-byte end record: signature 4, two zero disk numbers 4, the entry count twice 2
// + 2, directory size 4, directory offset 4, comment length 2. The count is thus claimed without a
// single directory record behind it.
std::string end_record_only(std::uint16_t total) {
    std::string out;
    appearance::testing::put32(out, 0x06054B50);
    appearance::testing::put32(out, 0);
    appearance::testing::put16(out, total);
    appearance::testing::put16(out, total);
    appearance::testing::put32(out, 0);
    appearance::testing::put32(out, 0);
    appearance::testing::put16(out, 0);
    return out;
}

// One "a" and 32 times "/a" make 33 path pieces in only 65 characters, so the name is long in
// depth and not in length.
std::string thirty_three_pieces() {
    std::string name = "a";
    for (int i = 0; i < 32; ++i) name += "/a";
    return name;
}

/// Four entries of 256 MiB of zeros each (1 GiB in all, still accepted).
std::vector<RawEntry> quarter_gib_entries() {
    // The call below fills this in through a reference, so it has to run before the entries copy
    // the value.
    std::uint32_t crc = 0;
    const std::string zeros = appearance::testing::deflated_zeros(268'435'456, crc);
    std::vector<RawEntry> entries;
    // All four entries carry the same deflated stream under the names z0 to z3. Each declares
    // 268,435,456 bytes, and 4 × 268,435,456 = 1,073,741,824, which is exactly 1 GiB; any further
    // entry with data takes the sum over it.
    for (int i = 0; i < 4; ++i) {
        entries.push_back({.name = "z" + std::to_string(i), .method = 8, .size = 268'435'456u, .crc = crc, .stored = zeros});
    }
    return entries;
}

// Counts the pack's own entries in, so many_entries(30000) holds 30,000 entries in all. The number
// in the name starts where the pack ends and grows by one, so no two names are equal; a count
// below the pack's size gives the plain pack.
std::string many_entries(std::size_t count) {
    std::vector<RawEntry> entries = resource_pack_entries();
    for (std::size_t i = entries.size(); i < count; ++i) entries.push_back({.name = "f/" + std::to_string(i)});
    return build_raw_zip(entries);
}

TEST(AddonArchive, HostileArchivesEachGetTheirMessage) {
    // A valid pack is the base of most resource cases, so that the one thing a case adds is what
    // decides its result.
    const auto pack = resource_pack_entries();
    // The record gets a name of its own, so that it is not merely a repeated name.
    RawEntry dup_header = pack[1];
    dup_header.name = "assets/minecraft/textures/b.png";
    dup_header.local_offset = 0;  // a second record on the first entry's header
    // Flag 8 says that the CRC and sizes follow the data in a descriptor, and the local header's
    // sizes are zero to match. The 12 bytes of 0x55 after the signature fill the places of the CRC
    // and the two sizes with wrong values. The case still expects "ok:true", so the directory's
    // values must be the ones that count.
    RawEntry descriptor{.name = "assets/minecraft/textures/d.png", .data = "data", .flags = 8, .zero_local_sizes = true,
                        .after_data = std::string("PK\x07\x08", 4) + std::string(12, '\x55')};
    // Here the directory record keeps flag 8 while the local header says 0; that disagreement
    // alone turns the accepted case into a refused one.
    RawEntry descriptor_flags = descriptor;
    descriptor_flags.local_flags = 0;
    // Placed in the archive comment, this gives the file a second end signature, so a search from
    // the end meets this record before the real one.
    std::string fake_end = end_record_only(1);
    // A ZIP64 locator is 20 bytes long, the 4 of its signature and 16 more, and it stands between
    // the directory and the end record.
    std::string zip64_locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');

    // In these rows external holds the Unix mode in its upper 16 bits: 040755 is a folder, 0100644
    // a regular file, 0120777 a symlink and 010644 a fifo. The lower bits are DOS attributes, 0x10
    // for a folder and 0x01 for read-only. A folder's mode, its trailing slash and its lack of
    // data have to agree.
    const struct {
        // Printed when the case fails; it takes no part in the check.
        const char* name;
        // Limits are tried from both sides where it is cheap: 4 × 256 MiB plus the pack is refused
        // for the sum, as each large entry is itself exactly at the limit, and a lone entry
        // declaring 268,435,457 bytes is refused for itself. The comment of 65,535 bytes is the
        // longest its 16-bit length field can state.
        std::string bytes;
        // The same bytes can pass as one kind and fail as another, since each kind has its own
        // rules for what must lie inside.
        AddonKind kind;
        // Either an accepted form from outcome() or the full refusal text; the word "crc" is a
        // marker handled in the loop below. For names, the "dotted capital I" row expects a
        // duplicate because U+0130 in lower case becomes "i" followed by U+0307, so comparing
        // ASCII letters alone would not find it.
        std::string expected;
    } cases[] = {
        {"21 bytes", std::string(21, 'x'), AddonKind::Resource, "ZIP должен занимать до 256 МБ."},
        {"valid pack", build_raw_zip(pack), AddonKind::Resource, "ok:true"},
        {"no entries", end_record_only(0), AddonKind::Resource, kDamaged},
        {"30001 entries", end_record_only(30001), AddonKind::Resource, kDamaged},
        {"65535 entries", end_record_only(65535), AddonKind::Resource, kDamaged},
        {"30000 entries", many_entries(30000), AddonKind::Resource, "ok:true"},
        {"zip64 locator", build_raw_zip(pack, {.between = zip64_locator}), AddonKind::Resource, kDamaged},
        {"stub in front", build_raw_zip(pack, {.prefix = "MZ stub"}), AddonKind::Resource, kDamaged},
        {"two records on one header", build_raw_zip(with(pack, {dup_header})), AddonKind::Resource, kDamaged},
        {"overlapping spans", build_raw_zip(with(pack, {{.name = "x", .local_offset = 5}})), AddonKind::Resource, kDamaged},
        {"local flags differ", build_raw_zip(with(pack, {{.name = "x", .local_flags = 2}})), AddonKind::Resource, kDamaged},
        {"local method differs", build_raw_zip(with(pack, {{.name = "x", .local_method = 8}})), AddonKind::Resource, kDamaged},
        {"local name differs", build_raw_zip(with(pack, {{.name = "x", .local_name = "y"}})), AddonKind::Resource, kDamaged},
        {"method 12", build_raw_zip(with(pack, {{.name = "x", .method = 12}})), AddonKind::Resource, kDamaged},
        {"encrypted", build_raw_zip(with(pack, {{.name = "x", .flags = 1}})), AddonKind::Resource, kDamaged},
        {"second end record in the comment", build_raw_zip(pack, {.comment = fake_end}), AddonKind::Resource, kDamaged},
        {"comment of 65535 bytes", build_raw_zip(pack, {.comment = std::string(65535, 'c')}), AddonKind::Resource, "ok:true"},
        {"../x", build_raw_zip(with(pack, {{.name = "../x"}})), AddonKind::Resource, "Путь выходит за папку профиля."},
        {"/x", build_raw_zip(with(pack, {{.name = "/x"}})), AddonKind::Resource, "Недопустимое имя файла."},
        {"C:x", build_raw_zip(with(pack, {{.name = "C:x"}})), AddonKind::Resource, "Недопустимый относительный путь."},
        {"a\\b", build_raw_zip(with(pack, {{.name = "a\\b"}})), AddonKind::Resource, "Недопустимый относительный путь."},
        {"CON.png", build_raw_zip(with(pack, {{.name = "CON.png"}})), AddonKind::Resource, "Недопустимое имя файла Windows."},
        {"33 pieces", build_raw_zip(with(pack, {{.name = thirty_three_pieces()}})), AddonKind::Resource, "Недопустимый путь в ZIP."},
        {"exact duplicate", build_raw_zip(with(pack, {pack[1]})), AddonKind::Resource, kDuplicate},
        {"case duplicate", build_raw_zip(with(pack, {{.name = "Textures/a.png"}, {.name = "textures/A.png"}})), AddonKind::Resource, kDuplicate},
        {"file and folder", build_raw_zip(with(pack, {{.name = "x"}, {.name = "x/", .external = (040755u << 16) | 0x10}})), AddonKind::Resource, kDuplicate},
        {"dotted capital I", build_raw_zip(with(pack, {{.name = "\xC4\xB0.png"}, {.name = "i\xCC\x87.png"}})), AddonKind::Resource, kDuplicate},
        {"file as folder", build_raw_zip(with(pack, {{.name = "a"}, {.name = "a/b.png"}})), AddonKind::Resource, "В ZIP файл указан как папка."},
        {"folder then file", build_raw_zip(with(pack, {{.name = "a/", .external = 040755u << 16}, {.name = "a/b.png"}})), AddonKind::Resource, "ok:true"},
        {"symlink", build_raw_zip(with(pack, {{.name = "l", .data = "target", .external = 0120777u << 16}})), AddonKind::Resource, kSpecial},
        {"fifo", build_raw_zip(with(pack, {{.name = "p", .external = 010644u << 16}})), AddonKind::Resource, kSpecial},
        {"folder with data", build_raw_zip(with(pack, {{.name = "d/", .data = "x", .external = 040755u << 16}})), AddonKind::Resource, kSpecial},
        {"folder named like a file", build_raw_zip(with(pack, {{.name = "d/", .external = 0100644u << 16}})), AddonKind::Resource, kSpecial},
        {"read-only DOS entry", build_raw_zip(with(pack, {{.name = "r", .external = 0x01, .system = 0}})), AddonKind::Resource, "ok:true"},
        {"entry over 256 MiB", build_raw_zip(with(pack, {{.name = "big", .data = "x", .method = 8, .size = 268'435'457u}})), AddonKind::Resource, kTooBig},
        {"sum over 1 GiB", build_raw_zip(with(quarter_gib_entries(), pack)), AddonKind::Resource, kTooBig},
        {"declared size too small", build_raw_zip(with(pack, {{.name = "s", .data = std::string(5000, 'z'), .method = 8, .size = 1000}})),
         AddonKind::Resource, "Размер записи не совпадает с каталогом ZIP."},
        {"stored entry shorter than its size", build_raw_zip(with(pack, {{.name = "s", .data = "hello", .size = 8}})),
         AddonKind::Resource, "Размер записи не совпадает с каталогом ZIP."},
        {"data descriptor lies, directory right", build_raw_zip(with(pack, {descriptor})), AddonKind::Resource, "ok:true"},
        {"data descriptor, flags differ", build_raw_zip(with(pack, {descriptor_flags})), AddonKind::Resource, kDamaged},
        {"bad CRC", build_raw_zip(with(pack, {{.name = "c", .data = "abc", .crc = 1}})), AddonKind::Resource, "crc"},
        {"shader at the root", build_raw_zip({{.name = "shaders/final.fsh", .data = "void main(){}"}}), AddonKind::Shader, "ok"},
        {"shader in one folder", build_raw_zip({{.name = "Pack/shaders/gbuffers.vsh", .data = "x"}}), AddonKind::Shader, "ok"},
        {"shader in two folders", build_raw_zip({{.name = "A/shaders/a.vsh", .data = "x"}, {.name = "B/shaders/b.vsh", .data = "x"}}),
         AddonKind::Shader, "Выберите ZIP шейдера с одной папкой shaders и программами шейдера."},
        {"shader with pack.mcmeta", build_raw_zip({{.name = "shaders/a.fsh", .data = "x"}, pack[0]}), AddonKind::Shader,
         "Выберите ZIP шейдера с одной папкой shaders и программами шейдера."},
        {"shader programs empty", build_raw_zip({{.name = "shaders/a.fsh"}}), AddonKind::Shader,
         "Выберите ZIP шейдера с одной папкой shaders и программами шейдера."},
        {"resource with shaders", build_raw_zip(with(pack, {{.name = "shaders/a.fsh", .data = "x"}})), AddonKind::Resource,
         "Выберите ZIP ресурспака с pack.mcmeta и assets в корне."},
        {"capital Assets", build_raw_zip({pack[0], {.name = "Assets/minecraft/a.png", .data = "x"}}), AddonKind::Resource,
         "Выберите ZIP ресурспака с pack.mcmeta и assets в корне."},
        {"no pack.mcmeta", build_raw_zip({pack[1]}), AddonKind::Resource, "В корне ресурспака должен находиться pack.mcmeta."},
        {"pack.mcmeta of 262145 bytes", build_raw_zip({{.name = "pack.mcmeta", .data = std::string(262'145, ' ')}, pack[1]}),
         AddonKind::Resource, "Слишком большой pack.mcmeta."},
        {"mod", build_raw_zip({{.name = "META-INF/neoforge.mods.toml", .data = "[[mods]]\nmodId=\"x\"\n"}}), AddonKind::Mod, "ok"},
        {"mod with lower-case modid", build_raw_zip({{.name = "META-INF/mods.toml", .data = "[[mods]]\nmodid=\"x\"\n"}}), AddonKind::Mod,
         "В JAR не найдены метаданные мода NeoForge."},
        {"mod naming the auth mod", build_raw_zip({{.name = "META-INF/mods.toml", .data = "[[mods]]\nmodId=\"Veltra_Auth\"\n"}}), AddonKind::Mod,
         "Veltra Auth управляется лаунчером."},
        {"mod with auth classes", build_raw_zip({{.name = "Dev/Veltra/Auth/A.class", .data = "x"}}), AddonKind::Mod,
         "Veltra Auth управляется лаунчером."},
        {"mod metadata not UTF-8", build_raw_zip({{.name = "META-INF/mods.toml", .data = "\xFF[[mods]]modId"}}), AddonKind::Mod, "Неверный TOML мода."},
    };
    // The checks inside are EXPECTs, so one failing row does not hide the rows after it.
    for (const auto& c : cases) {
        const std::string result = check_bytes(c.bytes, c.kind);
        // For a bad CRC only the start of the message is fixed; the detail after the colon is left
        // open.
        if (c.expected == "crc") {
            EXPECT_TRUE(result.starts_with("Ошибка файлов: ")) << c.name << ": " << result;
        } else {
            EXPECT_EQ(result, c.expected) << c.name;
        }
    }
}

// The size limit for files is inclusive: 268,435,456 bytes (256 MiB) may be read, one byte more
// may not.
TEST(AddonArchive, SparseFilesAtTheSizeLimit) {
    test::TempDir dir;
    const auto root = game::open_root_anchor(dir.path()).value();
    for (const off_t size : {off_t{268'435'456}, off_t{268'435'457}}) {
        const auto path = dir / ("sparse-" + std::to_string(size) + ".zip");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Growing the empty file by ftruncate gives it its length without writing that many bytes;
        // what is read back is zeros.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        // At the limit the expected answer is the damaged directory, since zeros contain no end
        // record: the file got past the size check and was then read. One byte above, the size
        // message comes instead.
        EXPECT_EQ(outcome(inspect_addon_archive_below(root, path, AddonKind::Resource)),
                  size == 268'435'456 ? kDamaged : "ZIP должен занимать до 256 МБ.");
    }
}

TEST(AddonArchive, LinksAndFifosAreNotOpened) {
    test::TempDir dir;
    test::write_file(dir / "pack.zip", build_raw_zip(resource_pack_entries()));
    // The link leads to the valid pack, so following it would give "ok:true"; the refusal can only
    // come from its being a link.
    std::filesystem::create_symlink(dir / "pack.zip", dir / "link.zip");
    // Opening a fifo for reading normally blocks until a writer appears, and there is none here,
    // so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder.zip");
    const auto root = game::open_root_anchor(dir.path()).value();
    const struct {
        std::filesystem::path path;
        // The length 7 in the last row counts the NUL and the six characters of "/x.zip". Without
        // it the string would end at the NUL and the path would be the plain pack.zip, which is
        // accepted.
        std::string expected;
    } cases[] = {
        {dir / "pack.zip", "ok:true"},
        {dir / "link.zip", "Ссылки и точки повторной обработки для оформления не поддерживаются."},
        {dir / "fifo.zip", "Требуется обычный файл без ссылки."},
        // A folder is not a file to read: the system's own error for it.
        {dir / "folder.zip",
         "Ошибка файлов: " + std::system_category().message(EISDIR) + " (os error 21)"},
        // The system would read the path up to the NUL, and open pack.zip: walked from the root
        // name by name, the name with the NUL is found no folder, and nothing is opened.
        {(dir / "pack.zip").native() + std::string("\0/x.zip", 7),
         "Ошибка файлов: " + std::generic_category().message(ENOENT) + " (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto check = inspect_addon_archive_below(root, c.path, AddonKind::Resource);
        EXPECT_EQ(outcome(check), c.expected) << c.path;
        // Only the system's own errors must also be of kind Io; the refusals of links and fifos
        // are compared by text alone. Asking for the error needs a failed check, and a wrong
        // success has already been reported above.
        if (!check && c.expected.starts_with("Ошибка файлов: ")) {
            EXPECT_EQ(check.error().kind, game::GameErrorKind::Io) << c.path;
        }
    }
}

TEST(AddonArchive, TotemPackPassesWithItsDigest) {
    // The digest pins every byte of the built-in pack, so any change to the pack needs a new
    // kTotemSha256.
    EXPECT_EQ(sha256_hex(totem_pack_bytes()), kTotemSha256);
    EXPECT_EQ(check_bytes(std::string(totem_pack_bytes())), "ok:true");
}

// 1,599 bytes: the two pictures of 327 bytes, pack.mcmeta of 89 and the four folders, every
// entry stored, in this order.
TEST(AddonArchive, TotemPackHasItsFixedForm) {
    // The size adds up from the form: 7 local headers of 30 bytes and 7 directory records of 46
    // make 532, the names total 151 bytes and are written twice for 302, the data is 327 + 327 +
    // 89 = 743, and the end record is 22. 532 + 302 + 743 + 22 = 1,599, which leaves no room for
    // extra fields or an archive comment.
    ASSERT_EQ(totem_pack_bytes().size(), 1599u);
    const auto directory = read_zip_directory(ArchiveSource::from_bytes(totem_pack_bytes()));
    ASSERT_TRUE(directory) << directory.error().message;
    std::vector<std::string> entries;
    for (const auto& entry : directory->entries) {
        // Method 0 means stored, so the two sizes have to be equal as well.
        EXPECT_EQ(entry.method, 0) << entry.raw_name;
        EXPECT_EQ(entry.compressed_size, entry.size) << entry.raw_name;
        entries.push_back(entry.raw_name + " " + std::to_string(entry.size));
    }
    // The vectors are compared in order, so an entry that moves fails the test just like one that
    // is missing or has another size.
    EXPECT_EQ(entries, (std::vector<std::string>{"pack.png 327", "pack.mcmeta 89", "assets/ 0", "assets/minecraft/ 0",
                                                 "assets/minecraft/textures/ 0", "assets/minecraft/textures/item/ 0",
                                                 "assets/minecraft/textures/item/totem_of_undying.png 327"}));
}

TEST(AddonArchive, EveryTruncationAndByteFlipOfTheTotemEndsCleanly) {
    const std::string totem(totem_pack_bytes());
    // Runs over the lengths 0 to 1,598, from empty input to the pack without its last byte. The
    // verdicts are dropped on purpose: the test asks only that each call returns.
    for (std::size_t length = 0; length < totem.size(); ++length) {
        (void)inspect_addon_archive_bytes(std::string_view(totem).substr(0, length), AddonKind::Resource);
    }
    for (std::size_t at = 0; at < totem.size(); ++at) {
        // The masks flip the lowest bit, the highest bit and all eight. None is zero, so the byte
        // really changes each time, which makes 3 × 1,599 = 4,797 altered packs.
        for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
            // A fresh copy for each mask keeps every input exactly one byte away from the pack.
            std::string flipped = totem;
            flipped[at] = static_cast<char>(flipped[at] ^ mask);
            (void)inspect_addon_archive_bytes(flipped, AddonKind::Resource);
        }
    }
}

// The rows turn on format 34: a pack fits when its pack_format is 34 or its supported_formats
// range includes 34, both ends counted. So 15 with [30,40] fits, 1 with 34 to 34 fits, and 1 with
// [35,40] does not.
TEST(PackMcmeta, FormatsAndRanges) {
    const struct {
        // A leading UTF-8 byte order mark is accepted; that row is an ordinary string because a
        // raw one would keep the escapes as text. The description may be a string, even an empty
        // one, an array or an object, but not null. An empty "pack" object is reported for its
        // description, so that is looked at before pack_format.
        const char* text;
        // "true" and "false" are verdicts on a well-formed text; anything else is the refusal's
        // message. A format written as 34.0 is refused although its value is 34, and so are ranges
        // that start at 0, run backwards or have one bound.
        std::string expected;
    } cases[] = {
        {R"({"pack":{"pack_format":34,"description":"x"}})", "true"},
        {"\xEF\xBB\xBF{\"pack\":{\"pack_format\":34,\"description\":\"\"}}", "true"},
        {R"({"pack":{"pack_format":15,"description":"x"}})", "false"},
        {R"({"pack":{"pack_format":15,"description":"x","supported_formats":[30,40]}})", "true"},
        {R"({"pack":{"pack_format":1,"description":[],"supported_formats":{"min_inclusive":34,"max_inclusive":34}}})", "true"},
        {R"({"pack":{"pack_format":1,"description":{},"supported_formats":[35,40]}})", "false"},
        {R"({"pack":{"pack_format":1,"description":"x","supported_formats":[0,40]}})", "В pack.mcmeta неверный диапазон supported_formats."},
        {R"({"pack":{"pack_format":1,"description":"x","supported_formats":[40,30]}})", "В pack.mcmeta неверный диапазон supported_formats."},
        {R"({"pack":{"pack_format":1,"description":"x","supported_formats":[34]}})", "В pack.mcmeta неверный диапазон supported_formats."},
        {R"({"pack":{"pack_format":1,"description":"x","supported_formats":"34"}})", "В pack.mcmeta неверный диапазон supported_formats."},
        {R"({"pack":{"pack_format":0,"description":"x"}})", "В pack.mcmeta отсутствует допустимый pack_format."},
        {R"({"pack":{"pack_format":34.0,"description":"x"}})", "В pack.mcmeta отсутствует допустимый pack_format."},
        {R"({"pack":{"pack_format":-1,"description":"x"}})", "В pack.mcmeta отсутствует допустимый pack_format."},
        {R"({"pack":{"pack_format":34,"description":null}})", "В pack.mcmeta отсутствует description."},
        {R"({"pack":{}})", "В pack.mcmeta отсутствует description."},
        {R"({"pack":[]})", "В pack.mcmeta отсутствует описание ресурспака."},
        {R"([])", "В pack.mcmeta отсутствует описание ресурспака."},
    };
    for (const auto& c : cases) {
        auto result = parse_pack_mcmeta(c.text);
        // The result is tested before it is read: the inner bool exists only on success and the
        // message only on failure.
        EXPECT_EQ(result ? (*result ? "true" : "false") : result.error().message, c.expected) << c.text;
    }
    // Text that is not complete JSON has a message of its own, of which just the beginning is
    // compared.
    auto broken = parse_pack_mcmeta("{");
    // Stops the test here if the text was accepted, as the next line needs an error to read.
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("Некорректные метаданные: "));
}

}  // namespace
}  // namespace veltra::addon_archive
