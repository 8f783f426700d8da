// Which NeoForge build the launcher installs: the newest stable 21.1 build in the Maven
// metadata, compared by build number.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game/install/neoforge.h"

namespace veltra::game {
namespace {

// Feeds version lists to the chooser and single version texts to the stability check, and pins
// where the two differ. This helper wraps each version in its own element and line, in the order
// given, which matters because a later equal build wins. Cases that need another layout write
// their body by hand. The long builds try both functions on very long input.
std::string versions(std::initializer_list<const char*> list) {
    std::string body = "<metadata><versioning><versions>\n";
    for (const char* version : list) body += std::string("<version>") + version + "</version>\n";
    return body + "</versions></versioning></metadata>\n";
}

/// "21.1." and 30,000 times `digit`, then 8 (a build of 8 when the digits are zeros).
std::string long_build(char digit) {
    // With '0' the build is 8 despite its length, so it beats 7 and 6; with '9' it is far beyond
    // 32 bits.
    return "21.1." + std::string(30'000, digit) + "8";
}

struct VersionCase {
    const char* name;
    std::string body;
    std::optional<std::string> expected;  // nothing: the not-found failure
};

TEST(NeoForgeVersionChoice, PicksTheNewestStableBuild) {
    // Builds compare as numbers: 10 beats 9, though as text "21.1.9" sorts later. The largest that
    // counts is 4294967295; one more is skipped, not wrapped to 0 or reported as an error.
    const VersionCase cases[] = {
        {"numeric order", versions({"21.1.9", "21.1.10"}), "21.1.10"},
        {"numeric order reversed", versions({"21.1.10", "21.1.9"}), "21.1.10"},
        {"pre-release ignored", versions({"21.1.3", "21.1.5-beta"}), "21.1.3"},
        {"only a pre-release", versions({"21.1.5-beta"}), std::nullopt},
        {"equal builds: later wins", versions({"21.1.05", "21.1.5"}), "21.1.5"},
        {"equal builds: later wins again", versions({"21.1.5", "21.1.05"}), "21.1.05"},
        {"build above 32 bits skipped", versions({"21.1.7", "21.1.4294967296"}), "21.1.7"},
        {"largest 32-bit build counts", versions({"21.1.7", "21.1.4294967295"}), "21.1.4294967295"},
        {"build of Arabic-Indic digits skipped", versions({"21.1.7", "21.1.\u0668"}), "21.1.7"},
        {"only a build of Arabic-Indic digits", versions({"21.1.\u0668"}), std::nullopt},
        {"other lines never match", versions({"21.10.3", "121.1.3", " 21.1.3", "21.0.99", "20.4.1"}), std::nullopt},
        {"two elements on one line", "<version>21.1.2</version><version>21.1.3</version>", "21.1.3"},
        {"element split by a line break", "<version>21.1.\n4</version><version>21.1.2</version>", "21.1.2"},
        {"other elements ignored", "<latest>21.1.99</latest><release>21.1.98</release><version>21.1.1</version>",
         "21.1.1"},
        {"empty body", "", std::nullopt},
        // A build of 30,000 digits, well within the list's size cap, is scanned like any other.
        {"build of 30,000 digits skipped", versions({"21.1.7", long_build('9').c_str()}), "21.1.7"},
        {"30,000 leading zeros count", versions({"21.1.7", long_build('0').c_str(), "21.1.6"}),
         long_build('0')},
        {"30,000 digits without the element's end",
         "<version>21.1." + std::string(30'000, '1') + "<version>21.1.2</version>", "21.1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = newest_neoforge_version(c.body);
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().message;
            // The version comes back as written in the list, so a winning "21.1.05" keeps its
            // zero.
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, GameErrorKind::Invalid);
            EXPECT_EQ(result.error().message, "Не найдена стабильная NeoForge для1.21.1.");
        }
    }
}

TEST(NeoForgeVersionChoice, TellsAStableVersionText) {
    // This check looks only at the form of the text and sets no bound on the build. The 30,000
    // nines and the Arabic-Indic digits are stable here, while the chooser above skips such builds
    // because it finds no 32-bit number in them.
    const struct {
        std::string version;
        bool stable;
    } cases[] = {
        {"21.1.5", true},  {"21.1.05", true},      {long_build('9'), true},
        {"21.1.", false},  {"21.1.5-beta", false}, {"21.1.+5", false},
        {"21.2.0", false}, {" 21.1.5", false},     {"21.1", false},
        // Decimal digits of other scripts count (Arabic-Indic, fullwidth); other numbers
        // (superscript two, Roman five) and an ill-formed byte do not.
        {"21.1.\u0665\u0660\u0661", true}, {"21.1.\uff15", true}, {"21.1.5\u0663", true},
        {"21.1.\u00b2", false}, {"21.1.\u2164", false}, {"21.1.5\xff", false},
    };
    for (const auto& c : cases) {
        // Cut to 20 bytes so that a failure does not print 30,000 digits.
        SCOPED_TRACE(c.version.substr(0, 20));
        EXPECT_EQ(is_stable_version(c.version), c.stable);
    }
}

TEST(NeoForgeVersionChoice, RefusesABodyThatIsNotUtf8) {
    // The bad bytes come after a complete list with a usable 21.1.9. The whole body is still
    // refused, with a message other than the not-found one.
    const auto result = newest_neoforge_version(versions({"21.1.9"}) + "\xff\xfe");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Invalid);
    EXPECT_EQ(result.error().message, "Некорректные метаданные NeoForge.");
}

}  // namespace
}  // namespace veltra::game
