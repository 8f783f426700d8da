/*
 * Checks which signed release the launcher is offered and what is remembered of it between checks.
 * A test describes a repository, which check() signs, serves from memory, loads through the TUF
 * client and passes to check_release with the install's registered and own versions. The client's
 * store and the two history files in the channel folder outlive a check, so a later check in the
 * same test is judged against the earlier ones. The cases cover new, equal, older and replaced
 * releases, size limits, the installer target and a history that does not parse.
 */
#include "update/release_check.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tuf_test_repository.h"
#include "update/trusted_root.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

SemVer version(const char* text) { return parse_semver(text).value(); }

using veltra::test::read_file;

class ReleaseCheck : public ::testing::Test {
protected:
    ReleaseCheck() {
        std::ofstream(temp_ / "veltra-launcher") << "launcher";
        layout_ = layout_from_dir(temp_.path()).value();
    }

    /// Loads `options` as the repository and runs the check.
    Result<std::optional<UpdateOffer>, std::string> check(const devserver::UpdateRepositoryOptions& options,
                                                         std::optional<SemVer> registered = std::nullopt,
                                                         const char* own = "0.1.9") {
        // Each check sees newer metadata, as after every change the repository publishes.
        auto published = options;
        // The count of earlier checks is added to all three versions: the first check leaves them
        // as given, the third adds 2. The client's own rollback rules then stay quiet, and a
        // refusal comes from check_release.
        published.timestamp_version += checks_;
        published.snapshot_version += checks_;
        published.targets_version += checks_;
        ++checks_;
        auto transport = std::make_shared<test::MemoryTransport>();
        transport->publish(devserver::build_update_repository(test::world_keys(), published));
        TufSettings settings;
        settings.trusted_root = std::string(trusted_root());
        settings.metadata_base = std::string(test::kRepositoryUrl) + "metadata/";
        settings.targets_base = std::string(test::kRepositoryUrl) + "targets/";
        settings.store = temp_ / "store";
        settings.now = [] { return test::kNow; };
        auto repository = load_tuf_repository(settings, transport);
        // The prefix sets the client's errors apart: expect_refused compares the whole text, so a
        // repository that fails to load cannot pass for a refused release.
        if (!repository) return fail("load: " + repository.error());
        return check_release(*repository, layout_, registered, version(own));
    }

    /// Runs a check that must fail with `text` and leave both histories as they were.
    void expect_refused(const devserver::UpdateRepositoryOptions& options, const char* text,
                        std::optional<SemVer> registered = std::nullopt) {
        SCOPED_TRACE(text);
        const auto history = read_file(layout_.channel_dir / "history.json");
        const auto package_history = read_file(layout_.channel_dir / "package-history.json");
        auto result = check(options, registered);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
        EXPECT_EQ(read_file(layout_.channel_dir / "history.json"), history);
        EXPECT_EQ(read_file(layout_.channel_dir / "package-history.json"), package_history);
    }

    History history() { return read_update_record<History>(layout_.channel_dir / "history.json").value(); }

    veltra::test::TempDir temp_;
    InstallLayout layout_;
    std::uint64_t checks_ = 0;
};

TEST_F(ReleaseCheck, FirstRunOffersANewerReleaseAndRecordsIt) {
    auto offer = check(test::repository_options("0.2.0"));
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->release.version, version("0.2.0"));
    EXPECT_EQ((*offer)->length, 10'000u);
    EXPECT_EQ((*offer)->sha256, sha256_hex(std::string(10'000, 'x')));
    EXPECT_FALSE((*offer)->package);
    EXPECT_EQ(history().root, 3u);
    EXPECT_EQ(history().version, version("0.2.0"));
    EXPECT_EQ(history().sha256, (*offer)->sha256);
}

TEST_F(ReleaseCheck, WithoutTheLauncherTargetOnlyTheRootMoves) {
    auto options = test::repository_options();
    options.targets.clear();
    auto offer = check(options);
    // A repository without targets is a valid answer, not an error: root 3 is recorded and the
    // version stays empty.
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer);
    EXPECT_EQ(history().root, 3u);
    EXPECT_FALSE(history().version);
}

TEST_F(ReleaseCheck, TheSameVersionOnAPortableInstallIsNotOfferedButRecorded) {
    auto offer = check(test::repository_options("0.1.9"));
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(*offer);
    EXPECT_EQ(history().version, version("0.1.9"));
}

TEST_F(ReleaseCheck, RefusesWhatGoesBack) {
    ASSERT_TRUE(check(test::repository_options("0.2.0")));
    // Refused checks leave the histories alone, so all three are judged against 0.2.0. A
    // pre-release sorts before its release, which makes 0.2.0-beta.1 a step back, and 'z' changes
    // the bytes and digest under an unchanged version.
    expect_refused(test::repository_options("0.1.9"), "Источник попытался вернуть старую версию лаунчера.");
    expect_refused(test::repository_options("0.2.0-beta.1"), "Источник попытался вернуть старую версию лаунчера.");
    expect_refused(test::repository_options("0.2.0", 'z'), "Файл уже опубликованной версии был заменён.");

    History older_root = history();
    // The repository ends at root 3; with 4 on record, a release that is otherwise acceptable
    // comes from an older root.
    older_root.root = 4;
    ASSERT_TRUE(write_update_record(layout_.channel_dir / "history.json", older_root));
    expect_refused(test::repository_options("0.2.0"), "Источник попытался вернуть старый корень доверия.");
}

TEST_F(ReleaseCheck, TargetLengthLimits) {
    const struct {
        std::uint64_t length;
        bool passes;
    } cases[] = {{0, false}, {1, true}, {kMaxReleaseBytes, true}, {kMaxReleaseBytes + 1, false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.length);
        // Without a history each case is a first run, so its length alone decides.
        fs::remove(layout_.channel_dir / "history.json");
        auto options = test::repository_options();
        // Just the signed figure changes, not the bytes served: lengths 1 and 160 MiB can both
        // pass because the check judges the metadata and leaves the bytes to the download.
        options.targets[0].signed_length = item.length;
        auto offer = check(options);
        EXPECT_EQ(static_cast<bool>(offer), item.passes);
        if (!offer) {
            EXPECT_EQ(offer.error(), "Некорректный размер или SHA-256 релиза.");
        }
    }
}

TEST_F(ReleaseCheck, InstallerTargetOfAnInstallerMadeInstall) {
    auto options = test::repository_options("0.1.9");
    options.targets.push_back({"launcher-setup-linux-x64", std::string(5'000, 's'), test::release_json("0.1.9"),
                               std::nullopt});
    // The executable is current but the registration lags behind: the installer is offered.
    auto offer = check(options, version("0.1.8"));
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    ASSERT_TRUE((*offer)->package);
    EXPECT_EQ((*offer)->package->length, 5'000u);
    EXPECT_TRUE(fs::exists(layout_.channel_dir / "package-history.json"));

    auto replaced = options;
    // Same version and length but other bytes, so the digest is what gives the replacement away.
    replaced.targets[1].bytes = std::string(5'000, 't');
    expect_refused(replaced, "Установщик уже опубликованной версии был заменён.", version("0.1.8"));

    auto mismatched = options;
    // The installer's bytes are the accepted ones again, but its notes now differ from the
    // launcher target's, and the two must describe the same release.
    mismatched.targets[1].custom["notes"] = "Другие заметки.";
    expect_refused(mismatched, "Установщик не соответствует подписанному релизу.", version("0.1.8"));
}

TEST_F(ReleaseCheck, ACorruptHistoryFailsEveryCheck) {
    std::ofstream(layout_.channel_dir / "history.json") << "{";
    auto offer = check(test::repository_options());
    ASSERT_FALSE(offer);
    // A history cut short is an error, not a first run, which would forget the versions already
    // seen. The parser's own words follow the prefix, so the prefix alone is compared.
    EXPECT_TRUE(offer.error().starts_with("Некорректные метаданные: ")) << offer.error();
}

}  // namespace
}  // namespace veltra::update
