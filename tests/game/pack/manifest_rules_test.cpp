/*
 * Checks the rules for pack manifests as tables of small cases, comparing the exact message a
 * player would be shown. Builder functions give an entry or manifest that passes, a case changes
 * one thing in it, and refusal() turns the result into "accepted" or the error's message, so one
 * string comparison covers both outcomes. The first half covers local manifests and the removal of
 * the Iris settings entry; the second covers published manifests, from their check against the
 * address they came from to their conversion into a local manifest. The cases share only constants
 * and do not depend on the order of the tests.
 */
#include "game/pack/manifest_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::game {
namespace {

// Parentheses matter here: with braces the string would be the two characters with codes 64 and
// 'a', not 64 letters. The letters are lower case because the published check refuses the same
// digest in upper case.
const std::string kDigest(64, 'a');
// The messages are compared in full, so a change of wording in the rules has to be repeated here.
constexpr const char* kUnique =
    "Манифест может управлять только уникальными файлами mods, config, defaultconfigs и ZIP в корне "
    "resourcepacks или shaderpacks.";
constexpr const char* kMods = "Моды должны быть JAR-файлами с правилом replace.";
constexpr const char* kSettings = "Для настроек требуется правило backup или preserve.";
constexpr const char* kArchives = "Для архивов сборки требуется правило replace.";
constexpr const char* kOneSource = "Каждый файл должен иметь один источник: url или local.";
constexpr const char* kAuth = "Veltra Auth управляется лаунчером и не может заменяться или удаляться манифестом.";
constexpr const char* kIncompatible = "Манифест модпака несовместим с этим лаунчером.";
constexpr const char* kOutside = "Файл модпака находится вне доверенного источника или не имеет лицензии.";

// With an empty file list this manifest is accepted, so a refusal comes from what a case adds or
// changes.
PackManifest manifest_of(std::vector<PackFile> files) {
    return PackManifest{1, "pack", "1.0", "1.21.1", "21.1.266", std::move(files)};
}

// The default rule, replace, suits mods and archives; files under config need backup or preserve
// passed in. Entries built here share one local source, and two of them in one manifest are still
// accepted, so uniqueness concerns the path, not the source.
PackFile local_file(std::string path, Rule rule = Rule::Replace, std::uint64_t size = 1) {
    return PackFile{std::move(path), kDigest, size, std::nullopt, "files/x", rule, std::nullopt};
}

// Success becomes a word that no expected error message uses, so a case that wrongly passes shows
// up as a plain mismatch of strings.
std::string refusal(const GameResult<void>& result) { return result ? std::string("accepted") : result.error().message; }

TEST(ValidatePackManifest, FileRules) {
    struct Case {
        std::vector<PackFile> files;
        std::string expected;
    };
    // The builder has already set a local source, so adding an address gives two. The expected
    // message is the one about a single source, although the address is on a foreign host too.
    PackFile both = local_file("mods/a.jar");
    both.url = "https://example.invalid/a.jar";
    PackFile neither = local_file("mods/a.jar");
    neither.local.reset();
    PackFile bad_digest = local_file("mods/a.jar");
    bad_digest.sha256 = "xyz";
    PackFile unsafe_local = local_file("mods/a.jar");
    unsafe_local.local = "../a.jar";
    PackFile bad_url = local_file("mods/a.jar");
    bad_url.local.reset();
    bad_url.url = "not a url";
    // Unlike bad_url, this address is well formed; it is its host that gets refused, with a
    // different message.
    PackFile untrusted = local_file("mods/a.jar");
    untrusted.local.reset();
    untrusted.url = "https://elsewhere.example/a.jar";
    // Folder names are matched without regard to case for mods but exactly for archives:
    // "MODS/example2.jar" passes, "ResourcePacks/pack.zip" does not. Duplicates are found after
    // lowering case beyond ASCII, so ä.jar and Ä.jar collide. Size limits are inclusive and depend
    // on the kind of file: 268435456 bytes (256 MiB) for an archive, 2147483648 (2 GiB) for a mod,
    // and zero is refused.
    const Case cases[] = {
        {{local_file("mods/Example.JAR"), local_file("MODS/example2.jar")}, "accepted"},
        {{local_file("mods/deep/x/y.jar")}, "accepted"},
        {{local_file("mods/example.zip")}, kMods},
        {{local_file("mods/a.jar", Rule::Backup)}, kMods},
        {{local_file("mods/a.jar"), local_file("Mods/A.jar")}, kUnique},
        {{local_file("mods/ä.jar"), local_file("mods/Ä.jar")}, kUnique},
        {{local_file("resourcepacks/pack.zip")}, "accepted"},
        {{local_file("shaderpacks/x.zip")}, "accepted"},
        {{local_file("resourcepacks/sub/pack.zip")}, kUnique},
        {{local_file("resourcepacks/.zip")}, kUnique},
        {{local_file("ResourcePacks/pack.zip")}, kUnique},
        {{local_file("resourcepacks/pack.ZIP")}, kUnique},
        {{local_file("resourcepacks/readme.txt")}, kUnique},
        {{local_file("saves/world.dat", Rule::Backup)}, kUnique},
        {{local_file("shaderpacks/x.zip", Rule::Backup)}, kArchives},
        {{local_file("config/game.toml")}, kSettings},
        {{local_file("config/game.toml", Rule::Preserve)}, "accepted"},
        {{local_file("defaultconfigs/a/b.cfg", Rule::Backup)}, "accepted"},
        {{local_file("config/Iris.Properties", Rule::Backup)}, "Настройки Iris принадлежат игроку."},
        {{local_file("config/my_veltra_auth.toml", Rule::Backup)}, kAuth},
        {{local_file("mods/Veltra-Auth.jar")}, kAuth},
        {{local_file("mods/PROGRA~1.jar")}, "Манифест требует полные имена файлов Windows."},
        {{local_file("mods/a.jar", Rule::Replace, 0)}, "Некорректный размер файла сборки."},
        {{local_file("resourcepacks/p.zip", Rule::Replace, 268435457)}, "Некорректный размер файла сборки."},
        {{local_file("resourcepacks/p.zip", Rule::Replace, 268435456)}, "accepted"},
        {{local_file("mods/a.jar", Rule::Replace, 2147483648)}, "accepted"},
        {{local_file("mods/a.jar", Rule::Replace, 2147483649)}, "Некорректный размер файла сборки."},
        {{both}, kOneSource},
        {{neither}, kOneSource},
        {{bad_digest}, "Некорректная контрольная сумма."},
        {{unsafe_local}, "Путь выходит за папку профиля."},
        {{bad_url}, "Некорректный адрес файла сборки."},
        {{untrusted}, "Недоверенный источник файла сборки. Используйте локальный импорт."},
        {{local_file("../mods/a.jar")}, "Путь выходит за папку профиля."},
        {{}, "accepted"},
    };
    for (const Case& c : cases) {
        // The case is named by its last path; back() on an empty vector is undefined, hence the
        // separate text for the case without files.
        EXPECT_EQ(refusal(validate_pack_manifest(manifest_of(c.files))), c.expected)
            << (c.files.empty() ? "(no files)" : c.files.back().path);
    }
}

TEST(ValidatePackManifest, ManifestFields) {
    const char* unsupported = "Неподдерживаемый формат сборки или версия Minecraft/NeoForge.";
    // Starts from a fresh manifest on each call, so one change cannot leak into the next
    // expectation.
    auto with = [](auto change) {
        PackManifest m = manifest_of({});
        change(m);
        return refusal(validate_pack_manifest(m));
    };
    EXPECT_EQ(with([](PackManifest& m) { m.format = 2; }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.id = ""; }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.id = std::string(96, 'a'); }), "accepted");
    EXPECT_EQ(with([](PackManifest& m) { m.id = std::string(97, 'a'); }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.version = "1.0 beta"; }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.minecraft = "1.21"; }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.neoforge = "21.1."; }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.neoforge = "21.1.7a"; }), unsupported);
    EXPECT_EQ(with([](PackManifest& m) { m.neoforge = "21.1.1"; }), "accepted");
    // The copies share one path, yet the answer is not the one about unique files: the count is
    // judged before the file rules.
    EXPECT_EQ(with([](PackManifest& m) { m.files.assign(20001, local_file("mods/a.jar")); }), unsupported);
}

TEST(StripIrisProperties, RemovesThePlayersFileAndValidatesTheRest) {
    // The odd letter case shows that the entry is found regardless of case. Left in place, it
    // would make validation fail, as the Iris case in FileRules does.
    PackManifest m = manifest_of({local_file("mods/a.jar"), local_file("CONFIG/iris.PROPERTIES", Rule::Backup)});
    EXPECT_TRUE(strip_iris_properties_entry(m));
    EXPECT_EQ(m.files.size(), 1u);

    // The Iris entry goes first, then "x/y" is refused because it lies outside the managed
    // folders.
    PackManifest bad = manifest_of({local_file("config/iris.properties", Rule::Backup), local_file("x/y")});
    EXPECT_EQ(refusal(strip_iris_properties_entry(bad)), kUnique);
    EXPECT_EQ(bad.files.size(), 1u);  // the removal stays
    // Only the plain spelling with forward slashes counts; the path is not normalised before the
    // comparison.
    EXPECT_FALSE(is_iris_properties_path("config\\iris.properties"));
    EXPECT_FALSE(is_iris_properties_path("./config/iris.properties"));
}

TEST(PackPathKey, FullUnicodeLowerCase) {
    EXPECT_EQ(pack_path_key("Mods/ÄБЦ.JAR"), "mods/äбц.jar");
    EXPECT_EQ(pack_archive_kind("resourcepacks/a.zip"), PackArchiveKind::ResourcePack);
    EXPECT_EQ(pack_archive_kind("shaderpacks/a.zip"), PackArchiveKind::ShaderPack);
    EXPECT_EQ(pack_archive_kind("shaderpacks/a/b.zip"), PackArchiveKind::None);
}

TEST(ParseLauncherVersion, Table) {
    using V = std::array<std::uint32_t, 3>;
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*parse_launcher_version("0.1.9"), (V{0, 1, 9}));
    EXPECT_EQ(*parse_launcher_version("00.01.09"), (V{0, 1, 9}));
    EXPECT_EQ(*parse_launcher_version("+1.2.4294967295"), (V{1, 2, 4294967295u}));
    // Exactly three numbers are required, each fitting 32 bits: 4294967295 is accepted above and
    // 4294967296 is refused here. A leading plus is allowed only with digits after it.
    for (const char* bad : {"0.1", "0.1.9.1", "0.1.x", "", "0..9", "0.1.4294967296", " 0.1.9", "0.1.-1", "0.1.+"}) {
        auto r = parse_launcher_version(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "Неверная минимальная версия лаунчера.") << bad;
    }
}

// The address has the same origin as the manifest address in CheckPublishedManifest, and the
// licence is filled in, since a file lacking either is refused.
PublishedFile published_file(std::string path, Side side = Side::Client, std::uint64_t size = 1) {
    return PublishedFile{std::move(path), kDigest, size, "https://content.example/files/x", side, Rule::Replace, "MIT"};
}

Published published_of(std::vector<PublishedFile> files) {
    return Published{2, "pack", "1.0", "1.21.1", "21.1.266", "0.1.9", std::move(files)};
}

TEST(CheckPublishedManifest, Table) {
    const ParsedUrl source = *parse_url("https://content.example/manifest.json");
    auto check = [&](const Published& p) { return refusal(check_published_manifest(p, source)); };
    // Changes one file before the manifest is built, whereas with_pack changes the finished
    // manifest.
    auto with_file = [&](auto change) {
        PublishedFile f = published_file("mods/a.jar");
        change(f);
        return check(published_of({f}));
    };
    auto with_pack = [&](auto change) {
        Published p = published_of({published_file("mods/a.jar")});
        change(p);
        return check(p);
    };
    EXPECT_EQ(with_pack([](Published&) {}), "accepted");
    EXPECT_EQ(with_pack([](Published& p) { p.files.clear(); }), kIncompatible);
    // Again the number of files decides before their paths are compared, so the repeated path does
    // not matter.
    EXPECT_EQ(with_pack([](Published& p) { p.files.assign(513, p.files[0]); }), kIncompatible);
    EXPECT_EQ(with_pack([](Published& p) { p.format = 1; }), kIncompatible);
    EXPECT_EQ(with_pack([](Published& p) { p.neoforge = "21.1.267"; }), kIncompatible);
    // Versions compare number by number, not as text: 0.0.50 is below 0.1.9 despite its 50, and
    // 0.1.10 is above it although "10" sorts before "9". These rows hold while the launcher's own
    // version is at least 0.1.9 and below 0.1.10.
    EXPECT_EQ(with_pack([](Published& p) { p.min_launcher = "0.0.50"; }), "accepted");
    EXPECT_EQ(with_pack([](Published& p) { p.min_launcher = "0.1.10"; }), kIncompatible);
    EXPECT_EQ(with_pack([](Published& p) { p.min_launcher = "1.0.0"; }), kIncompatible);
    EXPECT_EQ(with_pack([](Published& p) { p.min_launcher = "0.1"; }), "Неверная минимальная версия лаунчера.");
    EXPECT_EQ(with_file([](PublishedFile& f) { f.path = "saves/x"; }), kUnique);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "https://other.example/a"; }), kOutside);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "https://content.example:8443/a"; }), kOutside);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "http://content.example/a"; }), kOutside);
    // Even an empty query or fragment is refused, so the bare "?" or "#" must survive parsing to
    // be noticed.
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "https://content.example/a?"; }), kOutside);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "https://content.example/a#"; }), kOutside);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "https://u@content.example/a"; }), kOutside);
    // 443 is the default port of https, so naming it leaves the origin the same.
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "https://content.example:443/a"; }), "accepted");
    EXPECT_EQ(with_file([](PublishedFile& f) { f.url = "nothing"; }), "Неверный URL файла модпака.");
    EXPECT_EQ(with_file([](PublishedFile& f) { f.license = ""; }), kOutside);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.license = std::string(256, 'l'); }), "accepted");
    EXPECT_EQ(with_file([](PublishedFile& f) { f.license = std::string(257, 'l'); }), kOutside);
    EXPECT_EQ(with_file([](PublishedFile& f) { f.sha256 = std::string(64, 'A'); }), kOutside);

    // The total counts "server" files and is judged after every file passed.
    const std::uint64_t gib2 = 2147483648;
    // Eight files of 2 GiB make 17179869184 bytes, exactly the 16 GiB allowed; the one-byte file
    // added afterwards tips the total over.
    std::vector<PublishedFile> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(published_file("mods/m" + std::to_string(i) + ".jar", i == 0 ? Side::Server : Side::Both, gib2));
    }
    EXPECT_EQ(check(published_of(files)), "accepted");
    files.push_back(published_file("mods/last.jar", Side::Server, 1));
    EXPECT_EQ(check(published_of(files)), "Превышен размер модпака.");
}

TEST(PublishedToManifest, LeavesServerFilesOutAndTakesTheCache) {
    const Published p = published_of({published_file("mods/a.jar", Side::Client),
                                       published_file("mods/b.jar", Side::Server),
                                       published_file("mods/c.jar", Side::Both)});
    const PackManifest m = published_to_manifest(p);
    EXPECT_EQ(m.format, 1u);
    EXPECT_EQ(m.id, "pack");
    ASSERT_EQ(m.files.size(), 2u);
    for (const PackFile& f : m.files) {
        EXPECT_FALSE(f.url);
        // The converted entry names its digest as the local source and drops the address.
        EXPECT_EQ(f.local, f.sha256);
        EXPECT_EQ(f.license, "MIT");
    }
    // The order is kept: once b.jar is left out, c.jar moves up to index 1.
    EXPECT_EQ(m.files[1].path, "mods/c.jar");
}

TEST(SamePublishedContent, IgnoresOnlyAddresses) {
    const Published a = published_of({published_file("mods/a.jar"), published_file("mods/b.jar")});
    Published moved = a;
    for (auto& f : moved.files) f.url = "https://mirror.example/" + f.path;
    EXPECT_TRUE(same_published_content(a, moved));
    Published reordered = a;
    // The comparison goes by position, so the same files in another order count as different
    // content.
    std::swap(reordered.files[0], reordered.files[1]);
    EXPECT_FALSE(same_published_content(a, reordered));
    Published other_min = a;
    other_min.min_launcher = "0.1.8";
    EXPECT_FALSE(same_published_content(a, other_min));
}

}  // namespace
}  // namespace veltra::game
