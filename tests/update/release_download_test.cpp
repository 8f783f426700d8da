// Staging a release: its own texts for a target unlike the offer; and it streams: the largest
// allowed target is fetched, written and checked twice by a process whose memory grows by a
// small fraction of the target's size.

#include "update/release_download.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/update_service.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tuf_test_repository.h"
#include "update/release_marker.h"
#include "update/trusted_root.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

namespace staging_memory {

/// One figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::uint64_t status_kib(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
    }
    return 0;
}

// Stages the largest allowed target for the install in <folder>, from a repository held in
// memory; the process's peak resident size is reset first, so what the repository holds is
// already counted. Prints "<staged or the error> progress <last> growth_kib <n>", then the
// transaction's folder.
const veltra::test::ChildRole largest_release_stager("stage-largest-release", [](const std::vector<std::string>& args) {
    const auto layout = layout_from_dir(args.at(0)).value();
    std::string target = devserver::rewrite_release_marker(veltra::test::read_file(VELTRA_UPDATE_STAND_IN), "0.1.9", "0.2.0");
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
    settings.store = fs::path(args.at(0)) / "store";
    settings.now = [] { return test::kNow; };
    auto repository = load_tuf_repository(settings, transport);
    if (!repository) {
        std::cout << "no repository: " << repository.error() << "\n";
        return 2;
    }
    const auto offer = check_release(*repository, layout, std::nullopt, *parse_semver("0.1.9")).value();
    if (!offer || offer->length != kMaxReleaseBytes) {
        std::cout << "no offer of the largest target\n";
        return 2;
    }
    const auto transaction = new_transaction(layout).value();
    const LoadedRepository loaded{std::move(*repository), nullptr};

    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS");
    float last = 0;
    auto staged =
        download_and_verify(loaded, *offer, transaction, [&](float fraction) { last = fraction; });
    const std::uint64_t peak = status_kib("VmHWM");
    std::cout << (staged ? std::string("staged") : staged.error()) << " progress " << last << " growth_kib "
              << (peak > before ? peak - before : 0) << "\n"
              << transaction.dir.string() << "\n";
    return staged && last == 1.0f ? 0 : 1;
});

TEST(ReleaseStaging, TheLargestTargetIsStagedWithLittleMemory) {
    ASSERT_LT(veltra::test::read_file(VELTRA_UPDATE_STAND_IN).size(), kMaxReleaseBytes);
    veltra::test::TempDir temp;
    std::ofstream(temp / "veltra-launcher") << "launcher";

    veltra::test::TestChild stager("stage-largest-release", {temp.path()});
    const auto staged = stager.wait(std::chrono::seconds(100));
    const std::string report = stager.read_line(std::chrono::milliseconds(0)).value_or("");
    const fs::path transaction = stager.read_line(std::chrono::milliseconds(0)).value_or("");
    ASSERT_TRUE(staged && staged->success()) << veltra::test::describe_end(staged) << ": " << stager.output();
    const auto growth_kib = std::stoull(report.substr(report.find("growth_kib ") + 11));
    EXPECT_LT(growth_kib, 48u * 1024) << report;  // under 30 % of the 160 MiB target
    EXPECT_EQ(fs::file_size(transaction / "payload.exe"), kMaxReleaseBytes);
    // The staged program replaces the launcher as it is: it must be runnable.
    EXPECT_EQ(fs::status(transaction / "payload.exe").permissions(), fs::perms(0755));
}

}  // namespace staging_memory

// A target whose bytes are not the offered ones ends with the download's own texts for a
// wrong length, which win over the repository client's: the chunk that crosses the length is
// not written; a stream that ends short is judged by its count alone. Another file of the
// right length is the client's to refuse.
TEST(ReleaseStaging, ATargetUnlikeTheOfferEndsWithItsText) {
    const auto upper = [](UpdateOffer& offer) {
        for (char& c : offer.sha256) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    };
    const auto one_more = [](std::string& bytes) { bytes += 'x'; };
    const auto one_short = [](std::string& bytes) { bytes.pop_back(); };
    const auto first_changed = [](std::string& bytes) { bytes[0] = 'y'; };
    constexpr const char* kMismatch = "Не совпал размер или SHA-256 файла обновления.";
    const struct {
        const char* name;
        std::function<void(std::string&)> serve;  // what the server does to the target's bytes
        std::function<void(UpdateOffer&)> change;
        std::string text;
        std::uintmax_t written;  // of payload.exe's 10,000 bytes, in chunks of 4,096
    } cases[] = {
        {"one byte more", one_more, {}, "Превышен подписанный размер файла.", 8'192},
        {"one byte short", one_short, {}, kMismatch, 9'999},
        {"the offered digest in upper case", {}, upper, kMismatch, 10'000},
        {"another file of the signed length", first_changed, {},
         "target launcher-linux-x64 differs from its signed sha256", 10'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        veltra::test::TempDir temp;
        std::ofstream(temp / "veltra-launcher") << "launcher";
        const auto layout = layout_from_dir(temp.path()).value();
        auto transport = std::make_shared<test::MemoryTransport>();
        transport->publish(
            devserver::build_update_repository(test::world_keys(), test::repository_options()));
        TufSettings settings;
        settings.trusted_root = std::string(trusted_root());
        settings.metadata_base = std::string(test::kRepositoryUrl) + "metadata/";
        settings.targets_base = std::string(test::kRepositoryUrl) + "targets/";
        settings.store = temp / "store";
        settings.now = [] { return test::kNow; };
        auto repository = load_tuf_repository(settings, transport);
        ASSERT_TRUE(repository) << repository.error();
        auto offer =
            check_release(*repository, layout, std::nullopt, *parse_semver("0.1.9")).value();
        ASSERT_TRUE(offer);
        if (c.change) c.change(*offer);
        for (auto& [url, bytes] : transport->files) {
            if (c.serve && url.find("/targets/") != std::string::npos) c.serve(bytes);
        }
        const LoadedRepository loaded{std::move(*repository), nullptr};
        const auto transaction = new_transaction(layout).value();
        ProgressSink progress([](float) {});
        auto staged = download_release(loaded, *offer, transaction, progress);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.text);
        EXPECT_EQ(fs::file_size(transaction.dir / "payload.exe"), c.written);
        EXPECT_FALSE(fs::exists(transaction.dir / "metadata"));
    }
}

// The end of every file is reported at once, also the launcher's before an installer, so the
// bar reaches the launcher's share of the release before the installer's bytes go on from it.
TEST(ReleaseStaging, EachFileReportsItsLastBytes) {
    std::vector<float> sent;
    ProgressSink sink([&](float fraction) { sent.push_back(fraction); });
    sink.report(10, 300, 0, 400);     // the first report always goes
    sink.report(300, 300, 0, 400);    // the launcher complete, however soon after
    sink.report(100, 100, 300, 400);  // the installer complete
    // Each count a float first: 2^24 + 1 bytes before are 2^24 as a float, and so is the sum.
    sink.report(1, 1, 16'777'217, 33'554'432);
    EXPECT_EQ(sent, (std::vector<float>{10.0f / 400.0f, 0.75f, 1.0f, 0.5f}));
}

}  // namespace
}  // namespace veltra::update
