// Staging a release streams it: the largest allowed target is fetched, written and checked
// twice by a process whose memory grows by a small fraction of the target's size.

#include "update/release_download.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "devserver/update_service.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tuf_test_repository.h"
#include "update/release_marker.h"
#include "update/trusted_root.h"

namespace veltra::update {
namespace {
namespace staging_memory {

namespace fs = std::filesystem;

/// One figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::uint64_t status_kib(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
    }
    return 0;
}

TEST(ReleaseStaging, TheLargestTargetIsStagedWithLittleMemory) {
    veltra::test::TempDir temp;
    std::ofstream(temp / "veltra-launcher") << "launcher";
    const auto layout = layout_from_dir(temp.path()).value();

    std::string target = devserver::rewrite_release_marker(veltra::test::read_file(VELTRA_UPDATE_STAND_IN), "0.1.9", "0.2.0");
    ASSERT_LT(target.size(), kMaxReleaseBytes);
    target.resize(kMaxReleaseBytes, '\0');
    devserver::UpdateRepositoryOptions options;
    options.now = test::kNow;
    options.targets = {{kLauncherTarget, std::move(target), test::release_json("0.2.0"), std::nullopt}};
    auto transport = std::make_shared<test::MemoryTransport>();
    for (auto& [path, bytes] : devserver::build_update_repository(test::world_keys(), options)) {
        transport->files[std::string(test::kRepositoryUrl) + path] = std::move(bytes);
    }
    options.targets.clear();
    transport->chunk_size = 64 * 1024;

    TufSettings settings;
    settings.trusted_root = std::string(trusted_root());
    settings.metadata_base = std::string(test::kRepositoryUrl) + "metadata/";
    settings.targets_base = std::string(test::kRepositoryUrl) + "targets/";
    settings.store = temp / "store";
    settings.now = [] { return test::kNow; };
    auto repository = load_tuf_repository(settings, transport);
    ASSERT_TRUE(repository) << repository.error();
    const auto offer = check_release(*repository, layout, std::nullopt, *parse_semver("0.1.9")).value();
    ASSERT_TRUE(offer);
    ASSERT_EQ(offer->length, kMaxReleaseBytes);
    const auto transaction = new_transaction(layout).value();

    // The staging runs in a child whose peak resident size is reset first; what the parent
    // holds (the repository in memory) is shared and already resident.
    const fs::path report = temp / "report";
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t before = status_kib("VmRSS");
        float last = 0;
        auto staged = download_and_verify(*repository, *offer, transaction, [&](float fraction) { last = fraction; });
        const std::uint64_t peak = status_kib("VmHWM");
        std::ofstream(report) << (staged ? std::string("staged") : staged.error()) << " progress " << last
                              << " growth_kib " << (peak > before ? peak - before : 0) << "\n";
        _exit(staged && last == 1.0f ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string text = veltra::test::read_file(report);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    const auto growth_kib = std::stoull(text.substr(text.find("growth_kib ") + 11));
    EXPECT_LT(growth_kib, 48u * 1024) << text;  // under 30 % of the 160 MiB target
    EXPECT_EQ(fs::file_size(transaction.dir / "payload.exe"), kMaxReleaseBytes);
    // The staged program replaces the launcher as it is: it must be runnable.
    EXPECT_EQ(fs::status(transaction.dir / "payload.exe").permissions(), fs::perms(0755));
}

}  // namespace staging_memory
}  // namespace
}  // namespace veltra::update
