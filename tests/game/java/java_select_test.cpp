/*
 * Checks which Java is chosen for the game and what is remembered and logged about the choice.
 * Shell scripts printing a JVM's property listing stand in for real Javas, and the fixture points
 * PATH at a folder of its own so that the search meets known candidates. Tests either hand a
 * profile straight to the search or go through the calls that store the choice in the profile
 * under the root. They then compare the returned path with the logged events, which show which
 * sources were tried. The environment is changed for the whole process, so these tests must not
 * run in parallel threads.
 */
#include "game/java/java_select.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "game/diagnostics.h"
#include "game/java/java_candidates.h"
#include "diagnostics_folder_of.h"
#include "game/java_test_support.h"
#include "held_root.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;
using test::java_script;
using test::write_script;

// Javas laid out in a temporary folder; PATH names one folder of it and JAVA_HOME is unset
// while a test runs.
class JavaSelection : public ::testing::Test {
protected:
    // The old values are copied at once, because the pointer from getenv may stop being valid
    // after setenv or unsetenv. The optionals keep an unset variable apart from an empty one.
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        if (const char* home = std::getenv("JAVA_HOME")) saved_home_ = home;
        ::setenv("PATH", (dir_ / "path").c_str(), 1);
        ::unsetenv("JAVA_HOME");
        fs::create_directories(root_);
    }
    void TearDown() override {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        if (saved_home_) ::setenv("JAVA_HOME", saved_home_->c_str(), 1);
    }

    // Lies outside the PATH folder, so it can be chosen only when a profile or a call names it.
    // The path is made canonical to compare equal with the resolved paths the search returns.
    fs::path good(const std::string& name) {
        return fs::canonical(write_script(dir_ / name / "bin" / "java", java_script("21", "amd64")));
    }
    // Only the kJavaVersionProperty line differs from good(): java.version still says 21.0.5. A
    // rejection therefore proves that the decision rests on that property and not on the version
    // text.
    fs::path old(const std::string& name) {
        return fs::canonical(write_script(dir_ / name / "bin" / "java", java_script("17", "amd64")));
    }
    // The one candidate that the search can find unaided. It reports x86_64 where the others
    // report amd64, so both names of the architecture are covered.
    fs::path on_path() {
        return fs::canonical(write_script(dir_ / "path" / "java", java_script("21", "x86_64")));
    }

    /// The fields of every logged event of `stage`, in order.
    std::vector<nlohmann::json> events(const std::string& stage) {
        // If the log does not exist, the stream fails to open, the loop never runs and the list is
        // empty, which is what the cases without any check expect.
        std::vector<nlohmann::json> out;
        std::ifstream in(diagnostics_folder_of(root_) / std::string(kDiagnosticsFileName));
        for (std::string line; std::getline(in, line);) {
            auto event = nlohmann::json::parse(line);
            if (event["stage"] == stage) out.push_back(event["fields"]);
        }
        return out;
    }

    /// True when this machine's own JVM folder holds a Java 21 (it would be found last).
    static bool machine_has_java_21() {
        JavaSearchPlaces places;
        places.vendor_folders = {"/usr/lib/jvm"};
        auto found = list_java_candidates_in(places, CancelSignal());
        return found && !found->empty();
    }

    // Must stay ahead of root_, whose initialiser uses it; members are initialised in the order of
    // declaration.
    veltra::test::TempDir dir_;
    fs::path root_ = dir_ / "root";
    CancelSignal cancel_;
    std::optional<std::string> saved_path_, saved_home_;
};

TEST_F(JavaSelection, OrderOfPreference) {
    const fs::path a = good("a"), b = good("b"), c = old("c"), i = good("i"), p = on_path();
    const fs::path missing = dir_ / "missing" / "bin" / "java";
    const fs::path in_managed = root_ / "runtime" / "temurin21-0000/jdk/bin/java";
    struct Case {
        std::string name;
        std::optional<fs::path> preferred, override_java, installation;
        std::optional<fs::path> expected;
        std::vector<std::string> checked_sources;
    };
    // The order is preferred, override, installation, then installed candidates. The first two are
    // both logged as `saved`, and a broken one ends the search with no Java, even though the
    // installation has a good one. A broken installation Java does not: `c` is checked and
    // rejected, then `p` from PATH is returned. Installed candidates leave no java.check event,
    // nor does a choice inside a managed folder that has no record.
    const Case cases[] = {
        {"installed candidates", {}, {}, {}, p, {}},
        {"preferred before override", a, b, i, a, {"saved"}},
        {"override", {}, b, i, b, {"saved"}},
        {"broken choice stops the search", {}, c, i, {}, {"saved"}},
        {"missing choice stops the search", {}, missing, {}, {}, {"saved"}},
        {"choice inside a managed folder", {}, in_managed, i, {}, {}},
        {"installation's java", {}, {}, i, i, {"installation"}},
        {"broken installation falls through", {}, {}, c, p, {"installation"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an emptied root, since the events compared below must be those of
        // this case alone.
        fs::remove_all(root_);
        fs::create_directories(root_);
        GameProfile profile;
        profile.java_preferred = c.preferred;
        profile.java_override = c.override_java;
        if (c.installation) {
            profile.installation = Installation{};
            profile.installation->java = *c.installation;
        }
        // Finding no usable Java is a success holding an empty optional; a broken choice must not
        // surface as an error here.
        auto found = locate_java_runtime(veltra::test::held_root(root_), profile, cancel_);
        ASSERT_TRUE(found) << c.name << ": " << found.error().message;
        ASSERT_EQ(found->has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ((*found)->java, *c.expected) << c.name;
        }
        std::vector<std::string> sources;
        for (const auto& e : events("java.check")) sources.push_back(e["source"]);
        EXPECT_EQ(sources, c.checked_sources) << c.name;
    }
}

// The source label is passed in by the caller and logged unchanged. An accepted Java logs its
// version and architecture, a rejected one the error kind and the full message with its path.
TEST_F(JavaSelection, CheckEventsTellCompatibleFromRejected) {
    const fs::path a = good("a"), c = old("c");
    ASSERT_TRUE(check_java_candidate(veltra::test::held_root(root_), a, "manual", cancel_));
    ASSERT_FALSE(check_java_candidate(veltra::test::held_root(root_), c, "saved", cancel_));
    auto checks = events("java.check");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0], nlohmann::json({{"source", "manual"}, {"path", a.string()},
                                         {"result", "compatible"}, {"version", "21.0.5"},
                                         {"architecture", "amd64"}}));
    EXPECT_EQ(checks[1]["result"], "rejected");
    EXPECT_EQ(checks[1]["error_kind"], "Java");
    EXPECT_EQ(checks[1]["reason"], "Java «" + c.string() +
                                       "»: Нужна Java21; выбранный runtime имеет другую версию.");
}

TEST_F(JavaSelection, RememberedChoiceInTheProfile) {
    const fs::path a = good("a"), p = on_path();
    // The player's own choice sets both fields.
    auto manual = select_manual_java(veltra::test::held_root(root_), a, cancel_);
    ASSERT_TRUE(manual) << manual.error().message;
    auto profile = read_game_profile(root_);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->java_override, a);
    EXPECT_EQ(profile->java_preferred, a);

    // Without a rescan the remembered choice wins and stays.
    auto kept = find_java(veltra::test::held_root(root_), cancel_, false);
    // The outer value tells that the search did not fail, the inner one that it found something;
    // both are needed before the path is read.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->java, a);

    // A rescan stores the first installed Java and forgets the player's preference.
    auto rescanned = find_java(veltra::test::held_root(root_), cancel_, true);
    ASSERT_TRUE(rescanned && *rescanned) << (rescanned ? "" : rescanned.error().message);
    // `p` wins over `a` although `a` still works: a rescan ignores the remembered choice, and `a`
    // lies in no folder that is searched.
    EXPECT_EQ((*rescanned)->java, p);
    profile = read_game_profile(root_);
    ASSERT_TRUE(profile);
    // The result of the rescan is stored as the override alone. Were java_preferred left at `a`,
    // it would outrank `p` at the next search.
    EXPECT_EQ(profile->java_override, p);
    EXPECT_FALSE(profile->java_preferred);
    EXPECT_EQ(events("java.selected").size(), 3u);  // manual, unchanged choice, rescan
    EXPECT_EQ(events("java.selected").back(),
              nlohmann::json({{"path", p.string()}, {"version", "21.0.5"},
                              {"architecture", "x86_64"}, {"persisted", true}}));
}

TEST_F(JavaSelection, ManualChoiceInsideAManagedFolderNeedsItsRecord) {
    // Neither this java nor a record of it exists. The prefix alone makes the path managed, so the
    // error is about the damaged record and not about a missing file.
    const fs::path chosen = root_ / "runtime" / ("temurin21-" + std::string(16, 'a') + "-x") / "jdk/bin/java";
    auto refused = select_manual_java(veltra::test::held_root(root_), chosen, cancel_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              game_error(GameErrorKind::Java, "Повреждены сведения об управляемой Java 21."));
}

TEST_F(JavaSelection, NothingFoundIsRecordedOrCancelled) {
    if (machine_has_java_21()) GTEST_SKIP() << "this machine has a Java 21 of its own";
    // The PATH folder was never created in this test, so there is no candidate. That is reported
    // as an empty success plus one event naming what was required.
    auto none = find_java(veltra::test::held_root(root_), cancel_, true);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(events("java.unavailable"),
              std::vector<nlohmann::json>{nlohmann::json({{"required", "21 x64"}})});

    // The same search with the signal set must fail with Cancelled, so that a stopped search is
    // not mistaken for a machine without Java.
    cancel_.request_cancel();
    auto cancelled = find_java(veltra::test::held_root(root_), cancel_, false);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, GameErrorKind::Cancelled);
}

}  // namespace
}  // namespace veltra::game
