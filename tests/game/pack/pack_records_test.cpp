/*
 * Checks how the pack's JSON records are read from text and written to disk: which texts are
 * accepted, what a fault says, and the exact characters a write produces. The read tests splice
 * JSON fragments into a valid record and hand the result straight to the byte readers, and two of
 * them also serialise what was read to see which keys come back. The write tests go through a file
 * in a temporary folder. The last test compares manifests through their compact JSON text, where
 * file order and absent values must show.
 */
#include "game/pack/pack_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "game/files/json_file.h"
#include "support/json_record.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

// As long as a SHA-256 in hex. Reading does not insist on that length: cases below are accepted
// with a digest of `a` or `aa`.
const std::string kRecordDigest(64, 'a');

// Both arguments are pasted in as raw JSON. `file_members` becomes the inside of the one file
// object, while `top` lands right after the `source_dir` value, so a non-empty `top` has to begin
// with a comma.
std::string receipt_text(const std::string& file_members, const std::string& top = "") {
    return R"({"manifest": {"format": 1, "id": "pack", "version": "1.0", "minecraft": "1.21.1",
               "neoforge": "21.1.266", "files": [{)" +
           file_members + R"(}]}, "source_dir": "/src")" + top + "}";
}

// Members without the enclosing braces, so a case can append `, "key": value` to add or repeat
// one. It has neither `url` nor `license`, and the plain case is still accepted, which shows both
// may be absent.
const std::string kFile = R"("path": "mods/a.jar", "sha256": "aa", "size": 10, "local": "x", "rule": "replace")";

// Swaps the number in the manifest for raw JSON, so `1.0` arrives as a float and not as a string.
// The searched text must match receipt_text() to the space: if it were not found, replace() would
// throw std::out_of_range.
std::string with_format(const std::string& format) {
    std::string text = receipt_text(kFile);
    const std::string was = R"("format": 1)";
    return text.replace(text.find(was), was.size(), R"("format": )" + format);
}

TEST(PackRecordsRead, TableOfReadingCases) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        std::string fault;  // part of the fault description
    };
    // Strictness depends on the level: an unknown key is refused inside the manifest or a file but
    // ignored at the top. Numbers are tested at their edges: 4294967296 is 2^32, one more than 32
    // unsigned bits hold, and size 0 passes where -1 fails. Format 2 is accepted, so reading a
    // record does not judge whether its format is supported. After the record only white space may
    // follow.
    const Case cases[] = {
        {"plain", receipt_text(kFile), true, ""},
        {"extra key in a file", receipt_text(kFile + R"(, "hash": "x")"), false, "unknown field `hash`"},
        {"extra key in the manifest",
         R"({"manifest": {"format": 1, "id": "p", "version": "1", "minecraft": "1", "neoforge": "1",
             "files": [], "name": "x"}, "source_dir": "/s"})",
         false, "unknown field `name`"},
        {"extra key at the top", receipt_text(kFile, R"(, "hash": {"x": [1]})"), true, ""},
        {"null url, text local", receipt_text(kFile + R"(, "url": null)"), true, ""},
        {"missing files",
         R"({"manifest": {"format": 1, "id": "p", "version": "1", "minecraft": "1", "neoforge": "1"},
             "source_dir": "/s"})",
         false, "`files`"},
        {"manifest not an object", R"({"manifest": "x", "source_dir": "/s"})", false,
         "invalid type: string \"x\", expected struct Manifest"},
        {"a fault of the content is placed", R"({"manifest": "x", "source_dir": "/s"})", false,
         "expected struct Manifest at line 1 column "},
        {"format too large", with_format("4294967296"), false, ""},
        {"format negative", with_format("-1"), false, ""},
        {"format float", with_format("1.0"), false, ""},
        {"format 2 is read", with_format("2"), true, ""},
        {"size negative", receipt_text(R"("path": "m", "sha256": "a", "size": -1, "rule": "replace")"), false, ""},
        {"size as string", receipt_text(R"("path": "m", "sha256": "a", "size": "10", "rule": "replace")"), false,
         ""},
        {"size 0", receipt_text(R"("path": "m", "sha256": "a", "size": 0, "rule": "replace")"), true, ""},
        {"rule capital", receipt_text(R"("path": "m", "sha256": "a", "size": 1, "rule": "Replace")"), false,
         "expected one of `replace`, `backup`, `preserve`"},
        {"rule other", receipt_text(R"("path": "m", "sha256": "a", "size": 1, "rule": "keep")"), false, ""},
        {"rule preserve", receipt_text(R"("path": "m", "sha256": "a", "size": 1, "rule": "preserve")"), true, ""},
        {"two path keys", receipt_text(kFile + R"(, "path": "b")"), false, "path"},
        {"second value", receipt_text(kFile) + " {}", false, ""},
        {"white space after", receipt_text(kFile) + " \n\t", true, ""},
        {"null rule", receipt_text(R"("path": "m", "sha256": "a", "size": 1, "rule": null)"), false, ""},
    };
    for (const Case& c : cases) {
        auto read = read_receipt_bytes(c.text);
        EXPECT_EQ(read.has_value(), c.accepted) << c.name;
        // An empty `fault` means that only the refusal matters. The test on `read` is needed
        // because a failed EXPECT_EQ does not stop the loop, and a wrongly accepted text has no
        // error to look into.
        if (!read && !c.fault.empty()) {
            EXPECT_NE(read.error().description.find(c.fault), std::string::npos)
                << c.name << ": " << read.error().description;
        }
    }
}

// An absent list and an empty one mean the same: both read as empty and the key is left out on
// writing. An explicit null is refused. The member pointer lets one body check both lists.
TEST(PackRecordsRead, PendingListsOfNewArchivesAndCreatedFiles) {
    const std::string head =
        R"({"manifest": {"format": 1, "id": "p", "version": "1", "minecraft": "1", "neoforge": "1",
            "files": []}, "source_dir": "/s", "transaction": "t")";
    using List = std::pair<std::string, std::vector<std::string> PendingPackInstall::*>;
    for (const auto& [key, list] : {List{"new_archives", &PendingPackInstall::new_archives},
                                    List{"created_files", &PendingPackInstall::created_files}}) {
        // The first tail closes the record without the key, the second gives it as `[]`. The
        // explicit std::string keeps both elements of one type, without which the braced list
        // could not be deduced.
        for (const std::string& tail : {std::string("}"), R"(, ")" + key + R"(": []})"}) {
            auto read = read_pending_pack_bytes(head + tail);
            ASSERT_TRUE(read) << read.error().description;
            EXPECT_TRUE(((*read).*list).empty());
            auto text = record_to_json_text(*read);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->find(key), std::string::npos);
            // The manifest's own empty list is still written, unlike the two pending lists. The
            // opening quote in the pattern matters, as `created_files": []` would otherwise match
            // too.
            EXPECT_NE(text->find(R"("files": [])"), std::string::npos);
        }
        EXPECT_FALSE(read_pending_pack_bytes(head + R"(, ")" + key + R"(": null})")) << key;
        auto listed = read_pending_pack_bytes(head + R"(, ")" + key + R"(": ["resourcepacks/a.zip"]})");
        ASSERT_TRUE(listed) << key;
        EXPECT_EQ((*listed).*list, std::vector<std::string>{"resourcepacks/a.zip"});
        auto text = record_to_json_text(*listed);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(R"(")" + key + R"(": [)"), std::string::npos) << *text;
    }
}

// A missing mark reads as false. Writing puts out `"given_up": true` only for a record that has it
// set, and a string in its place is refused, not converted.
TEST(PackRecordsRead, PendingGivenUpMark) {
    const std::string head =
        R"({"manifest": {"format": 1, "id": "p", "version": "1", "minecraft": "1", "neoforge": "1",
            "files": []}, "source_dir": "/s", "transaction": "t")";
    for (const bool given_up : {false, true}) {
        auto read = read_pending_pack_bytes(head + (given_up ? R"(, "given_up": true})" : "}"));
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_EQ(read->given_up, given_up);
        auto text = record_to_json_text(*read);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find(R"("given_up": true)") != std::string::npos, given_up) << *text;
    }
    EXPECT_FALSE(read_pending_pack_bytes(head + R"(, "given_up": "yes"})"));
}

// The two files differ in their optional values: the first has no url but a local name, the second
// an empty url, no local name and an empty license. Together they show whether absent and empty
// stay distinct. `created_files` and `given_up` keep their defaults.
PendingPackInstall sample_pending() {
    PendingPackInstall pending;
    pending.manifest = PackManifest{1, "pack", "2.0", "1.21.1", "21.1.266", {}};
    pending.manifest.files.push_back(PackFile{"mods/a.jar", kRecordDigest, 5, std::nullopt, kRecordDigest, Rule::Replace, "MIT"});
    pending.manifest.files.push_back(PackFile{"config/b.toml", kRecordDigest, 6, "", std::nullopt, Rule::Backup, ""});
    pending.source_dir = "/game/cache/pack";
    pending.transaction = "0123456789abcdef";
    pending.new_archives = {"shaderpacks/s.zip"};
    return pending;
}

TEST(PackRecordsWrite, ExactPrettyFormAndRoundTrip) {
    const PendingPackInstall pending = sample_pending();
    test::TempDir dir;
    const auto path = dir.path() / "pending-pack.json";
    ASSERT_TRUE(write_json_file(path, pending));
    // An absent value loses its key, so the first file has no `url`, while an empty string is
    // written as `""`, as in the second. The defaulted `created_files` and `given_up` do not
    // appear either. Key order, the two-space indent and the lack of a final newline are all part
    // of the comparison.
    const std::string expected = "{\n"
                                 "  \"manifest\": {\n"
                                 "    \"format\": 1,\n"
                                 "    \"id\": \"pack\",\n"
                                 "    \"version\": \"2.0\",\n"
                                 "    \"minecraft\": \"1.21.1\",\n"
                                 "    \"neoforge\": \"21.1.266\",\n"
                                 "    \"files\": [\n"
                                 "      {\n"
                                 "        \"path\": \"mods/a.jar\",\n"
                                 "        \"sha256\": \"" + kRecordDigest + "\",\n"
                                 "        \"size\": 5,\n"
                                 "        \"local\": \"" + kRecordDigest + "\",\n"
                                 "        \"rule\": \"replace\",\n"
                                 "        \"license\": \"MIT\"\n"
                                 "      },\n"
                                 "      {\n"
                                 "        \"path\": \"config/b.toml\",\n"
                                 "        \"sha256\": \"" + kRecordDigest + "\",\n"
                                 "        \"size\": 6,\n"
                                 "        \"url\": \"\",\n"
                                 "        \"rule\": \"backup\",\n"
                                 "        \"license\": \"\"\n"
                                 "      }\n"
                                 "    ]\n"
                                 "  },\n"
                                 "  \"source_dir\": \"/game/cache/pack\",\n"
                                 "  \"transaction\": \"0123456789abcdef\",\n"
                                 "  \"new_archives\": [\n"
                                 "    \"shaderpacks/s.zip\"\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(test::read_file(path), expected);
    auto back = read_json_file<PendingPackInstall>(path);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, pending);

    Receipt receipt{pending.manifest, pending.source_dir};
    ASSERT_TRUE(write_json_file(dir.path() / "pack.json", receipt));
    auto receipt_back = read_json_file<Receipt>(dir.path() / "pack.json");
    ASSERT_TRUE(receipt_back);
    EXPECT_EQ(*receipt_back, receipt);

    // An unknown top-level key is read past and gone after the next write.
    test::write_file(dir.path() / "pack.json", R"({"extra": 1, "manifest": {"format": 1, "id": "p",
        "version": "1", "minecraft": "1", "neoforge": "1", "files": []}, "source_dir": "/s"})");
    auto skipped = read_json_file<Receipt>(dir.path() / "pack.json");
    ASSERT_TRUE(skipped);
    ASSERT_TRUE(write_json_file(dir.path() / "pack.json", *skipped));
    EXPECT_EQ(test::read_file(dir.path() / "pack.json").find("extra"), std::string::npos);
}

// The byte 0xff never occurs in valid UTF-8, so this path cannot become a JSON string. The write
// has to fail before it touches the target, which must still hold its earlier content.
TEST(PackRecordsWrite, SourceDirNotUnicodeFailsAndKeepsTheFile) {
    test::TempDir dir;
    const auto path = dir.path() / "pack.json";
    test::write_file(path, "old");
    Receipt receipt{sample_pending().manifest, std::filesystem::path("/bad\xff/dir")};
    auto written = write_json_file(path, receipt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Некорректные метаданные: path contains invalid UTF-8 characters");
    EXPECT_EQ(test::read_file(path), "old");
}

TEST(PackRecordsCompact, EqualOnlyForTheSameState) {
    const PackManifest base = sample_pending().manifest;
    auto compact = [](const PackManifest& m) { return *pack_manifest_compact_json(m); };
    // Works only while no value in the sample contains a space or newline, since the search does
    // not tell layout from content.
    EXPECT_EQ(compact(base).find_first_of(" \n"), std::string::npos);

    PackManifest reordered = base;
    std::swap(reordered.files[0], reordered.files[1]);
    EXPECT_NE(compact(base), compact(reordered));

    PackManifest no_license = base;
    // This license was an empty string, so the two manifests differ only in empty against absent,
    // and the compact text must keep them apart.
    no_license.files[1].license.reset();
    EXPECT_NE(compact(base), compact(no_license));

    // The same content indented differently reads to the same compact text.
    auto pretty = record_to_json_text(Receipt{base, "/s"});
    ASSERT_TRUE(pretty);
    auto from_pretty = read_receipt_bytes(*pretty);
    auto from_compact = read_receipt_bytes(*record_to_json_text(Receipt{base, "/s"}, JsonLayout::Compact));
    ASSERT_TRUE(from_pretty && from_compact);
    EXPECT_EQ(compact(from_pretty->manifest), compact(from_compact->manifest));
    EXPECT_EQ(compact(from_pretty->manifest), compact(base));
}

}  // namespace
}  // namespace veltra::game
