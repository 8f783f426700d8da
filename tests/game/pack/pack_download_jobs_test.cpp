#include "game/pack/pack_download_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/files/root_anchor.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {
namespace fs = std::filesystem;

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

PublishedFile entry(const std::string& sha256, Side side, std::uint64_t size = 10) {
    return PublishedFile{"mods/" + sha256.substr(0, 4) + ".jar",
                         sha256,
                         size,
                         "https://content.veltra.example/pack/" + sha256,
                         side,
                         Rule::Replace,
                         "MIT"};
}

TEST(PackDownloadJobs, ClientFilesInManifestOrder) {
    test::TempDir cache;
    const RootAnchor root = open_root_anchor(cache.path()).value();
    struct Case {
        const char* name;
        std::vector<PublishedFile> files;
        std::vector<std::string> targets;  // file names of the jobs, in order
    };
    const std::vector<Case> cases{
        {"empty manifest", {}, {}},
        {"only server files", {entry(kDigestA, Side::Server), entry(kDigestB, Side::Server)}, {}},
        {"client and both taken, server passed over",
         {entry(kDigestA, Side::Server), entry(kDigestB, Side::Client),
          entry(kDigestA, Side::Both)},
         {kDigestB, kDigestA}},
        {"same digest twice gives two jobs",
         {entry(kDigestA, Side::Client), entry(kDigestA, Side::Both)},
         {kDigestA, kDigestA}},
    };
    for (const Case& c : cases) {
        auto jobs = collect_pack_download_jobs(c.files, root, cache.path());
        ASSERT_TRUE(jobs) << c.name << ": " << jobs.error().message;
        std::vector<std::string> targets;
        for (const DownloadJob& job : *jobs) {
            EXPECT_EQ(job.target.parent_path(), cache.path()) << c.name;
            EXPECT_EQ(job.root, &root) << c.name;
            targets.push_back(job.target.filename().string());
        }
        EXPECT_EQ(targets, c.targets) << c.name;
    }
}

TEST(PackDownloadJobs, JobCarriesTheEntrysAddressSizeAndDigest) {
    test::TempDir cache;
    const RootAnchor root = open_root_anchor(cache.path()).value();
    const std::vector<PublishedFile> files{entry(kDigestB, Side::Both, 12345)};
    std::span<const PublishedFile> remaining(files);
    auto job = next_pack_download_job(remaining, root, cache.path());
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->url, files[0].url);
    EXPECT_EQ((*job)->target, cache / kDigestB);
    EXPECT_EQ((*job)->size, 12345u);
    EXPECT_EQ((*job)->checksum, (Checksum{ChecksumAlgorithm::Sha256, kDigestB}));
    EXPECT_TRUE(remaining.empty());
    auto end = next_pack_download_job(remaining, root, cache.path());
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(PackDownloadJobs, OneUnsafeDigestFailsTheWholeList) {
    test::TempDir cache;
    const RootAnchor root = open_root_anchor(cache.path()).value();
    fs::create_directories(cache / "a");
    fs::create_symlink(cache / "a", cache / "link");
    const std::pair<const char*, const char*> cases[] = {
        {"../x", "Путь выходит за папку профиля."},
        {"a/b", "Недопустимое имя файла Windows."},
        {"CON", "Недопустимое имя файла Windows."},
        {"", "Недопустимый относительный путь."},
        {"link", "Переход через ссылку в управляемой папке запрещён."},
    };
    for (const auto& [digest, message] : cases) {
        const std::vector<PublishedFile> files{entry(kDigestA, Side::Client),
                                               entry(digest, Side::Client),
                                               entry(kDigestB, Side::Client)};
        auto jobs = collect_pack_download_jobs(files, root, cache.path());
        ASSERT_FALSE(jobs) << digest;
        EXPECT_EQ(jobs.error(), game_error(GameErrorKind::Invalid, message)) << digest;
    }
    // A bad entry that the client does not need is never looked at.
    const std::vector<PublishedFile> server_only{entry("../x", Side::Server)};
    EXPECT_TRUE(collect_pack_download_jobs(server_only, root, cache.path()));
}

}  // namespace
}  // namespace veltra::game
