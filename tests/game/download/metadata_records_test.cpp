/*
 * Feeds literal strings and JSON values to the parsers and validators that the downloads rely on,
 * and compares the returned value, the error kind or the exact Russian message. The tests share no
 * state and need no server or files, so they can run in any order. They pin down the limits of
 * accepted input: what a coordinate may contain, how records may be shaped, which checksums are
 * well formed and which NeoForge builds count as stable. A change to a message or to a limit has
 * to be made here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/download/download_job.h"
#include "game/download/metadata.h"
#include "game/install/update_check.h"

namespace veltra::game {
namespace {

using nlohmann::json;

TEST(MavenCoordinate, BuildsRepositoryPaths) {
    // The group's dots become folders while the version's dots stay. The file name repeats
    // artifact and version, then adds the classifier, and the extension is jar unless given.
    EXPECT_EQ(maven_coordinate_to_path("grp.sub:art:1.2.3:cls").value(),
              "grp/sub/art/1.2.3/art-1.2.3-cls.jar");
    // The part after "@" replaces jar as the extension and stays out of the version folder.
    EXPECT_EQ(maven_coordinate_to_path("grp.sub:art:1.2.3@zip").value(),
              "grp/sub/art/1.2.3/art-1.2.3.zip");
    EXPECT_EQ(maven_coordinate_to_path("net.neoforged:neoforge:21.1.72:installer").value(),
              "net/neoforged/neoforge/21.1.72/neoforge-21.1.72-installer.jar");
}

TEST(MavenCoordinate, RefusesMalformedCoordinates) {
    // The entries cover too few and too many parts, empty parts, "..", an "@" with no extension
    // after it, slashes and a backslash inside a part, and empty input.
    for (const char* coordinate :
         {"grp:art", "a:b:c:d:e", "grp::1.0", ":art:1.0", "grp:..:1.0", "grp:art:1.0@",
          "grp:a/rt:1.0", "grp:art:1.0@z/ip", "grp:art:1.0:cl\\s", ""}) {
        auto path = maven_coordinate_to_path(coordinate);
        ASSERT_FALSE(path) << coordinate;
        EXPECT_EQ(path.error().kind, GameErrorKind::Invalid);
        EXPECT_EQ(path.error().message, "Некорректная координата Maven.") << coordinate;
    }
    // "." passes the coordinate rules and is refused as a path.
    auto dot = maven_coordinate_to_path(".:art:1.0");
    ASSERT_FALSE(dot);
    EXPECT_EQ(dot.error().kind, GameErrorKind::Invalid);
    EXPECT_NE(dot.error().message, "Некорректная координата Maven.");
}

TEST(MetadataRecords, ReadObjectsAndArrays) {
    // The unknown member `extra` is ignored rather than refused.
    const auto ref = parse_version_ref(
        json{{"id", "1.21.1"}, {"url", "https://x/1.json"}, {"sha1", "ab"}, {"extra", 1}});
    ASSERT_TRUE(ref);
    EXPECT_EQ(*ref, (VersionRef{"1.21.1", "https://x/1.json", "ab"}));
    // The array form takes the fields by position: id, url, sha1.
    EXPECT_EQ(parse_version_ref(json::array({"1", "u", "s"})).value(), (VersionRef{"1", "u", "s"}));

    const auto artifact = parse_artifact(json::array({"u", "s", 12, "a/b.jar"}));
    ASSERT_TRUE(artifact);
    EXPECT_EQ(*artifact, (Artifact{"u", "s", 12, "a/b.jar"}));
    // A left-out path is allowed and reads as no value; the explicit null tested below is an
    // error.
    EXPECT_EQ(parse_artifact(json{{"url", "u"}, {"sha1", "s"}, {"size", 3}})->path, std::nullopt);

    for (const json& bad : {json{{"id", "1"}, {"url", "u"}}, json::array({"1", "u"}),
                            json{{"id", 1}, {"url", "u"}, {"sha1", "s"}}, json("text")}) {
        auto refused = parse_version_ref(bad);
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_TRUE(refused.error().message.starts_with("Некорректные метаданные: "));
    }
    // A size has to be a whole number that is not negative.
    EXPECT_FALSE(parse_artifact(json{{"url", "u"}, {"sha1", "s"}, {"size", -1}}));
    EXPECT_FALSE(parse_artifact(json{{"url", "u"}, {"sha1", "s"}, {"size", 1.5}}));
    auto null_path = parse_artifact(json{{"url", "u"}, {"sha1", "s"}, {"size", 3}, {"path", nullptr}});
    ASSERT_FALSE(null_path);
    EXPECT_EQ(null_path.error().message, "Некорректные метаданные: invalid type: null, expected a string");
    // A short array is reported by the name of the first field it lacks, not by its length.
    EXPECT_EQ(parse_version_ref(json::array({"1", "u"})).error().message,
              "Некорректные метаданные: missing field `sha1`");

    // A wrong type wins over a missing field, whatever their order in the record.
    for (const auto& [bad, record] : {std::pair{json{{"url", "u"}, {"sha1", 5}}, "VersionRef"},
                                      std::pair{json{{"url", "u"}, {"size", "3"}}, "Artifact"}}) {
        // The two parsers return different types, so the tag picks one and only the message is
        // kept. The first record lacks `id` and has a number for `sha1`; the number is what must
        // be reported.
        const auto refused = std::string(record) == "VersionRef"
                                 ? parse_version_ref(bad).error().message
                                 : parse_artifact(bad).error().message;
        EXPECT_TRUE(refused.starts_with("Некорректные метаданные: invalid type: "))
            << bad.dump() << ": " << refused;
    }
}

TEST(ValidateChecksum, ChecksLengthAndDigits) {
    // Capital A passes, so hex digits are accepted in upper case as well as lower.
    const std::string sha1(40, 'A');
    const std::string sha256(64, 'f');
    EXPECT_TRUE(validate_checksum({ChecksumAlgorithm::Sha1, sha1}));
    EXPECT_TRUE(validate_checksum({ChecksumAlgorithm::Sha256, sha256}));
    // The first two have the other algorithm's length. The next three drop one character and add
    // one, so the length stays right (40 or 64) and the digit check alone can refuse them.
    for (const Checksum& bad : {Checksum{ChecksumAlgorithm::Sha256, sha1},
                                Checksum{ChecksumAlgorithm::Sha1, sha256},
                                Checksum{ChecksumAlgorithm::Sha1, sha1.substr(1) + " "},
                                Checksum{ChecksumAlgorithm::Sha1, sha1.substr(1) + "\n"},
                                Checksum{ChecksumAlgorithm::Sha256, sha256.substr(1) + "g"},
                                Checksum{ChecksumAlgorithm::Sha1, ""}}) {
        auto refused = validate_checksum(bad);
        ASSERT_FALSE(refused) << bad.hex;
        EXPECT_EQ(refused.error().message, "Некорректная контрольная сумма.");
    }
}

TEST(NeoForgeVersions, PicksTheHighestStableBuild) {
    // The answer 21.1.10 needs builds compared as numbers, since as text "9" sorts above "10". The
    // beta and the 21.0 line are skipped, and 99999999999 does not fit 32 bits, so it must not win
    // either.
    const std::string list =
        "<metadata><versioning><versions><version>21.1.9</version><version>21.1.10</version>"
        "<version>21.1.11-beta</version><version>21.0.200</version>"
        "<version>21.1.99999999999</version></versions></versioning></metadata>";
    EXPECT_EQ(newest_stable_neoforge(list).value(), "21.1.10");

    auto none = newest_stable_neoforge("<version>21.1.5-beta</version><version>20.4.1</version>");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Не найдена стабильная NeoForge для1.21.1.");

    // The byte 0xff is never valid UTF-8, and it spoils the whole text although a usable version
    // stands before it.
    auto not_text = newest_stable_neoforge("<version>21.1.1</version>\xff");
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().message, "Некорректные метаданные NeoForge.");

    EXPECT_EQ(neoforge_build_number("21.1.72"), 72u);
    EXPECT_EQ(neoforge_build_number("21.1.+7"), 7u);
    // Zero stands for "no stable build of the 21.1 line": another line, a beta suffix, or
    // 4294967296, which is one more than 32 bits can hold.
    EXPECT_EQ(neoforge_build_number("20.4.5"), 0u);
    EXPECT_EQ(neoforge_build_number("21.1.5-beta"), 0u);
    EXPECT_EQ(neoforge_build_number("21.1.4294967296"), 0u);
}

}  // namespace
}  // namespace veltra::game
