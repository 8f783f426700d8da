/*
 * Runs batches of download jobs against a local test server and checks the rules that hold for a
 * batch as a whole: validation before any request, merging of equal targets, stopping on failure,
 * and thrift with descriptors and connections. Each test builds jobs with serve, passes them to
 * run, then compares the result, the progress reports and the server's request counters. Reports
 * and counters add up over several runs within one test, so a test that wants fresh counts resets
 * them.
 */
#include "game/download/download_batch.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <thread>

#include "download_world.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using testing::DownloadWorldTest;
using testing::file_bytes;
using testing::read_file;

class DownloadBatch : public DownloadWorldTest {
protected:
    // Blocks until the batch is over, so `reports` and the files on disk can be examined as soon
    // as it returns.
    GameResult<void> run(std::vector<DownloadJob> jobs, CancelSignal cancel = {}) {
        return download_files(std::move(jobs), client, "Библиотеки", cancel, recorder());
    }
};

TEST_F(DownloadBatch, EmptyBatchReportsTwice) {
    ASSERT_TRUE(run({}));
    // Even with nothing to fetch, a first and a last report are sent, with a known total of 0 and
    // not an unknown one.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].determinate);
    EXPECT_EQ(reports[0].total, 0u);
    EXPECT_EQ(reports[1].files_total, 0u);
    EXPECT_EQ(reports[1].status, "Библиотеки");
}

TEST_F(DownloadBatch, ChecksEveryJobBeforeTheFirstRequest) {
    std::vector<DownloadJob> jobs;
    // Five good jobs stand in front of each bad one. If checks were made job by job during the
    // transfer, these would already have caused requests.
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(serve("/f" + std::to_string(i), file_bytes(100, i), "f" + std::to_string(i)));
    }
    DownloadJob untrusted = jobs.back();
    untrusted.url = "https://downloads.example.org/f";
    auto with_untrusted = jobs;
    with_untrusted.push_back(untrusted);
    auto refused = run(with_untrusted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Источник загрузки не входит в список доверенных: downloads.example.org");

    auto bad_digest = jobs;
    // One hex digit short, so the text is malformed whatever file it belongs to.
    bad_digest.back().checksum.hex.pop_back();
    EXPECT_EQ(run(bad_digest).error().message, "Некорректная контрольная сумма.");

    auto contradicting = jobs;
    contradicting.push_back(jobs[0]);
    // Same target as the first job, but with no size: a known and an unknown size already count as
    // a contradiction.
    contradicting.back().size.reset();
    EXPECT_EQ(run(contradicting).error().message, "Противоречивые метаданные одного файла.");
    contradicting.back() = jobs[0];
    // The digest has the same value and differs just in the case of its letters. Metadata is
    // compared as text here, so this is refused as well.
    for (char& c : contradicting.back().checksum.hex) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(run(contradicting).error().message, "Противоречивые метаданные одного файла.");

    // Checked once after all four refused runs, so it covers every one of them.
    EXPECT_EQ(world.server().request_count(), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(DownloadBatch, SameTargetTwiceIsOneTransferFromTheFirstAddress) {
    const auto job = serve("/one.jar", file_bytes(1000), "one.jar");
    DownloadJob again = job;
    again.url = std::string("https://") + kHost + "/elsewhere.jar";
    // The extra "./" makes the path differ as text while it names the same file, so targets have
    // to be normalised before they are compared.
    again.target = dir / "./one.jar";
    ASSERT_TRUE(run({job, again}));
    EXPECT_EQ(world.server().request_count(kHost, "/one.jar"), 1u);
    EXPECT_EQ(world.server().request_count(kHost, "/elsewhere.jar"), 0u);
    EXPECT_EQ(reports.back().files_total, 1u);
    // The file counts once: 1000 bytes done, not 2000.
    EXPECT_EQ(reports.back().done, 1000u);
}

TEST_F(DownloadBatch, AFailedTransferStopsTheOthersBeforeReturning) {
    std::vector<DownloadJob> jobs;
    devserver::Fault slow;
    // At 50,000 bytes per second, a file of 1,000,000 bytes takes about 20 seconds. The 5-second
    // limit below can therefore be met just by stopping the running transfers.
    slow.bytes_per_second = 50'000;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/slow" + std::to_string(i);
        jobs.push_back(serve(path, file_bytes(1'000'000, i), "slow" + std::to_string(i)));
        world.server().set_fault(kHost, path, slow);
    }
    // The third file fails once two others are under way.
    jobs[2].url = std::string("https://") + kHost + "/gone.jar";
    devserver::Fault late_404;
    late_404.status = 404;
    late_404.response_delay = 300ms;
    world.server().set_fault(kHost, "/gone.jar", late_404);

    const auto started = std::chrono::steady_clock::now();
    auto result = run(jobs);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Сервер загрузки вернул HTTP 404.");

    // Nothing writes into the partial files once the batch has returned.
    auto sizes = [&] {
        std::vector<std::uintmax_t> out;
        for (int i = 0; i < 5; ++i) {
            std::error_code ignored;
            // A partial file that was never created gives an error value as its size. That value
            // is the same in both snapshots, so it doesn't disturb the comparison.
            out.push_back(std::filesystem::file_size(dir / (".slow" + std::to_string(i) + ".part"), ignored));
        }
        return out;
    };
    const auto before = sizes();
    const auto requests = world.server().request_count();
    // A transfer still running would add about 15,000 bytes in this time (0.3 s at 50,000 bytes
    // per second), enough to change the second snapshot.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sizes(), before);
    EXPECT_EQ(world.server().request_count(), requests);
    EXPECT_FALSE(std::filesystem::exists(dir / "slow4"));
}

TEST_F(DownloadBatch, ThousandsOfFilesWithFewDescriptorsAndFewConnections) {
    constexpr int kFiles = 4000;
    std::vector<DownloadJob> jobs;
    jobs.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = std::to_string(i);
        // Sizes run from 64 to 575 bytes and the first digit of the name picks the folder: file
        // 3999 has 64 + 415 = 479 bytes and lies in objects/3.
        jobs.push_back(serve("/objects/" + name, file_bytes(64 + i % 512, i),
                             "objects/" + name.substr(0, 1) + "/" + name));
    }
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit limited = original;
    // The soft limit may not exceed the hard one, hence the minimum. With 1024 descriptors at
    // most, 4000 files can't all be open at once.
    limited.rlim_cur = std::min<rlim_t>(1024, original.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
    auto result = run(jobs);
    // Restored before the first assertion on the result, since a failed ASSERT leaves the test at
    // once and the low limit would stay for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &original);

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(reports.back().files_done, static_cast<std::uint64_t>(kFiles));
    EXPECT_EQ(read_file(dir / "objects/3/3999"), file_bytes(64 + 3999 % 512, 3999));
    // Fewer than 200 connections for 4000 files, so each has to serve many requests.
    EXPECT_LT(client.http->stats().connections, static_cast<std::uint64_t>(kFiles / 20));
    EXPECT_EQ(world.server().request_count(kHost), static_cast<std::uint64_t>(kFiles));

    // Everything in place: the second run makes no request at all.
    world.server().reset_counters();
    ASSERT_TRUE(run(jobs));
    EXPECT_EQ(world.server().request_count(), 0u);
}

}  // namespace
}  // namespace veltra::game
