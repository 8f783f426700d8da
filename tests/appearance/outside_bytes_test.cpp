// Every truncation and one-byte change of a valid input through each reader of outside
// bytes of the add-ons: a clean error or success, never a crash (run under ASan).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "addon_archive/archive.h"
#include "appearance/catalog.h"
#include "appearance/settings_files.h"
#include "appearance/state.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_records.h"
#include "held_root.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::appearance {
namespace {

using addon_archive::parse_pack_mcmeta;

// Reads each prefix of the input, then each copy with one byte altered by one mask: n + 1 + 3n
// reads for n bytes. For the byte '{' (0x7B), mask 0x01 gives 'z', 0x20 gives '[' and 0x80 gives
// 0xFB, a byte outside ASCII.
void every_truncation_and_flip(const std::string& valid, const std::function<void(const std::string&)>& read) {
    // The bound is inclusive: length 0 reads the empty input, the last length the whole of it.
    for (std::size_t length = 0; length <= valid.size(); ++length) read(valid.substr(0, length));
    for (std::size_t at = 0; at < valid.size(); ++at) {
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            // A fresh copy for each mask, so that exactly one byte differs from the valid input.
            std::string changed = valid;
            changed[at] = static_cast<char>(changed[at] ^ mask);
            read(changed);
        }
    }
}

TEST(OutsideBytes, CatalogDocument) {
    // The Cyrillic letters take two bytes each in UTF-8, so some of the cuts fall inside a
    // character.
    const std::string valid = R"({"format":1,"items":[{"id":"a-1","title":"Т","description":"Автор: X\nd","source":"https://s.example/a",)"
                              R"("kind":"resource","recommended":true,"filename":"A.zip","category":"textures","image":"/i/a.png"}]})";
    // The unchanged document must pass first: if it were refused, its variants could all stop at
    // that same refusal and never reach the later checks.
    ASSERT_TRUE(validate_catalog_entries(valid, "https://content.veltra.example/appearance-catalog.json"));
    // The result is dropped because either answer is right: a changed letter in the title can
    // leave the document valid, a lost brace cannot.
    every_truncation_and_flip(valid, [](const std::string& bytes) {
        (void)validate_catalog_entries(bytes, "https://content.veltra.example/appearance-catalog.json");
    });
}

TEST(OutsideBytes, PackMcmetaAndPackRecords) {
    // The less common shapes are used here: a description that is an array and a format range
    // given as an object.
    every_truncation_and_flip(R"({"pack":{"pack_format":15,"description":[],"supported_formats":{"min_inclusive":1,"max_inclusive":40}}})",
                              [](const std::string& bytes) { (void)parse_pack_mcmeta(bytes); });
    const std::string receipt =
        R"({"manifest":{"format":1,"id":"p","version":"1","minecraft":"1.21.1","neoforge":"21.1.7","files":[)"
        R"({"path":"resourcepacks/A.zip","sha256":")" + std::string(64, 'a') + R"(","size":3,"local":"x","rule":"replace"}]},"source_dir":"/s"})";
    // The receipt has to be readable and its manifest has to pass the rules, so the variants start
    // from a record that is good at both levels.
    auto read = game::read_receipt_bytes(receipt);
    ASSERT_TRUE(read);
    EXPECT_TRUE(game::validate_pack_manifest(read->manifest));
    // A damaged receipt that can still be read goes one step further, into the code that works on
    // its manifest.
    every_truncation_and_flip(receipt, [](const std::string& bytes) {
        if (auto record = game::read_receipt_bytes(bytes)) (void)game::strip_iris_properties_entry(record->manifest);
    });
}

TEST(OutsideBytes, GameSettingsAndStateFiles) {
    test::TempDir dir;
    // One input joins a BOM, CRLF and LF endings, an escaped character and a last line without an
    // ending, so that cuts and flips hit each of them.
    every_truncation_and_flip("\xEF\xBB\xBFlang:ru\r\nresourcePacks:[\"file/\\u00e9.zip\",\"vanilla\"]\nincompatibleResourcePacks:[]",
                              [&](const std::string& bytes) {
                                  test::write_file(dir / "options.txt", bytes);
                                  if (auto snapshot = read_options_resource_packs(
                                          testing::held_root(dir.path()), dir.path())) {
                                      // The added pack makes the list differ from the one read; an
                                      // unchanged list would be written as nothing and leave the
                                      // rewriting untried.
                                      snapshot->resource_packs.push_back("file/x.zip");
                                      (void)write_options_resource_packs(
                                          testing::held_root(dir.path()), *snapshot);
                                  }
                              });
    every_truncation_and_flip("# c\\\r\nshaderPack = a\\\n  b\\u00e9\\ud83d\\ude00.zip\nenableShaders=false\n",
                              [&](const std::string& bytes) {
                                  test::write_file(dir / "config/iris.properties", bytes);
                                  if (auto snapshot = read_iris_settings(
                                          testing::held_root(dir.path()), dir.path()))
                                      (void)write_iris_settings(testing::held_root(dir.path()),
                                                                *snapshot, "z.zip");
                              });
    // The two records disagree on purpose: "b" is introduced without a choice, "c" has a choice
    // without being introduced.
    every_truncation_and_flip(R"({"introduced":["a","b"],"resource":{"a":true,"c":false}})", [&](const std::string& bytes) {
        test::write_file(dir / "appearance.json", bytes);
        (void)read_appearance_state(testing::held_root(dir.path()), dir / "appearance.json");
    });
}

}  // namespace
}  // namespace veltra::appearance
