/*
 * Downloads single files from a local test server and checks what happens to the target and to its
 * partial file, which lies beside it as a dot name ending in .part. A typical test prepares one or
 * both on disk, sets a fault on the server, calls download, then compares the bytes, the error
 * text and the Range headers the server saw. The tests at the end check two helpers directly,
 * without a server: the Content-Range rules and the comparison of a file with its checksum.
 */
#include "game/download/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "download_world.h"
#include "game/download/download_progress.h"
#include "platform/unique_fd.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using testing::DownloadWorldTest;
using testing::file_bytes;
using testing::read_file;
using testing::write_file;

class DownloadOneFile : public DownloadWorldTest {
protected:
    // Gives every call its own progress for one file. It lives on this stack frame, which is
    // enough because the call returns after the transfer has ended.
    GameResult<void> download(const DownloadJob& job, CancelSignal cancel = {}) {
        DownloadProgress progress("Файлы", job.size, 1, recorder());
        return download_one_file(client, job, cancel, progress);
    }
};

TEST_F(DownloadOneFile, FetchesVerifiesAndThenReusesTheFile) {
    const auto job = serve("/a/lib.jar", file_bytes(300'000), "libraries/a/lib.jar");
    ASSERT_TRUE(download(job));
    EXPECT_EQ(read_file(job.target), file_bytes(300'000));
    EXPECT_FALSE(std::filesystem::exists(dir / "libraries/a/.lib.jar.part"));

    // A valid target costs no request, also without a known size.
    DownloadJob unsized = job;
    // Without a size, the checksum alone has to prove that the file on disk is the right one.
    unsized.size.reset();
    ASSERT_TRUE(download(unsized));
    EXPECT_EQ(world.server().request_count(kHost, "/a/lib.jar"), 1u);
}

TEST_F(DownloadOneFile, RefetchesAFileWithTheRightSizeButWrongBytes) {
    const auto job = serve("/b.jar", file_bytes(5000, 1), "b.jar");
    // The size matches and the bytes don't, so a check of the size alone would wrongly keep this
    // file.
    write_file(job.target, file_bytes(5000, 2));
    ASSERT_TRUE(download(job));
    EXPECT_EQ(read_file(job.target), file_bytes(5000, 1));
    // An empty entry stands for a request without a Range header: one request, for the whole file.
    EXPECT_EQ(ranges("/b.jar"), std::vector<std::string>{""});
}

TEST_F(DownloadOneFile, ResumesACutBodyFromWhereItStopped) {
    const auto job = serve("/cut.jar", file_bytes(200'000), "cut.jar");
    devserver::Fault cut;
    cut.cut_after = 70'000;
    // The fault hits one response and then ends, so the retry inside the same download call can
    // finish the file.
    cut.times = 1;
    world.server().set_fault(kHost, "/cut.jar", cut);
    ASSERT_TRUE(download(job));
    EXPECT_EQ(read_file(job.target), file_bytes(200'000));
    // The second request starts at byte 70000, exactly the number of bytes that arrived before the
    // cut.
    EXPECT_EQ(ranges("/cut.jar"), (std::vector<std::string>{"", "bytes=70000-"}));
}

TEST_F(DownloadOneFile, RestartsFromZeroWhenTheServerIgnoresRange) {
    const std::string bytes = file_bytes(50'000);
    // serve is used here for the size, checksum and target it fills in; the address is replaced on
    // the next line.
    DownloadJob job = serve("/unused", bytes, "whole.jar");
    job.url = std::string("https://") + kHost + "/no-ranges.jar";
    world.site(kHost).get("/no-ranges.jar", [bytes](const httplib::Request&, httplib::Response& response) {
        response.set_content(bytes, "application/octet-stream");
    });
    // Leftover bytes that aren't the start of this file. If they stayed in front of the new body,
    // the checksum would fail, so the result has to be the served bytes alone.
    write_file(dir / ".whole.jar.part", "garbage that is not the file");
    ASSERT_TRUE(download(job));
    EXPECT_EQ(read_file(job.target), bytes);
}

TEST_F(DownloadOneFile, RangeRefusedEmptiesThePartialFileAndFetchesItWhole) {
    const auto job = serve("/full.jar", file_bytes(4000, 1), "full.jar");
    write_file(dir / ".full.jar.part", file_bytes(4000, 2));  // complete length, wrong bytes
    ASSERT_TRUE(download(job));
    EXPECT_EQ(read_file(job.target), file_bytes(4000, 1));
    // The partial file already has all 4000 bytes, so the first request asks from byte 4000 on,
    // past the last byte, 3999. After the refusal the file is emptied and the second request has
    // no range.
    EXPECT_EQ(ranges("/full.jar"), (std::vector<std::string>{"bytes=4000-", ""}));
}

TEST_F(DownloadOneFile, CompletePartialFileIsVerifiedWithoutARequest) {
    const auto job = serve("/done.jar", file_bytes(4000), "done.jar");
    // Same length as in the test above, but with the right bytes: the checksum settles it and the
    // server is not asked.
    write_file(dir / ".done.jar.part", file_bytes(4000));
    ASSERT_TRUE(download(job));
    EXPECT_EQ(read_file(job.target), file_bytes(4000));
    EXPECT_EQ(world.server().request_count(kHost, "/done.jar"), 0u);
}

TEST_F(DownloadOneFile, WrongDigestIsRetriedThenFails) {
    DownloadJob job = serve("/bad.jar", file_bytes(1000), "bad.jar");
    // Well formed but not the digest of the served bytes, so the failure comes from comparing the
    // file and not from checking the text.
    job.checksum.hex = std::string(40, '0');
    auto result = download(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Integrity,
                                         "Контрольная сумма файла не совпала: bad.jar"));
    // Three attempts in all. The partial file is emptied after the last one as well, so that a
    // later download doesn't resume from wrong bytes.
    EXPECT_EQ(world.server().request_count(kHost, "/bad.jar"), 3u);
    EXPECT_EQ(std::filesystem::file_size(dir / ".bad.jar.part"), 0u);
    EXPECT_FALSE(std::filesystem::exists(job.target));
}

TEST_F(DownloadOneFile, StatusRules) {
    // 404: no second attempt.
    DownloadJob missing = serve("/x", "x", "missing.jar");
    // Nothing is served at this path, so the server answers 404 by itself.
    missing.url = std::string("https://") + kHost + "/missing.jar";
    auto not_found = download(missing);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(),
              game_error(GameErrorKind::Invalid, "Сервер загрузки вернул HTTP 404."));
    EXPECT_EQ(world.server().request_count(kHost, "/missing.jar"), 1u);

    // A 404 whose body breaks off while it is drained is still the 404.
    devserver::Fault cut_404 = devserver::Fault::cut(3);
    cut_404.status = 404;
    world.server().set_fault(kHost, "/missing.jar", cut_404);
    auto cut_not_found = download(missing);
    ASSERT_FALSE(cut_not_found);
    EXPECT_EQ(cut_not_found.error(),
              game_error(GameErrorKind::Invalid, "Сервер загрузки вернул HTTP 404."));

    // 503 twice, then the file.
    const auto busy = serve("/busy.jar", file_bytes(3000), "busy.jar");
    devserver::Fault unavailable;
    unavailable.status = 503;
    // Two refusals and then the file: three requests, which just fits in the three attempts that
    // the wrong digest above also gets.
    unavailable.times = 2;
    world.server().set_fault(kHost, "/busy.jar", unavailable);
    ASSERT_TRUE(download(busy));
    EXPECT_EQ(world.server().request_count(kHost, "/busy.jar"), 3u);
}

TEST_F(DownloadOneFile, LongerBodyThanExpectedIsRefused) {
    DownloadJob job = serve("/long.jar", file_bytes(3000), "long.jar");
    // The server sends 3000 bytes where the job promises 2000; the excess is an integrity error.
    job.size = 2000;
    auto result = download(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Integrity,
                                         "Размер ответа не совпадает с метаданными."));
}

TEST_F(DownloadOneFile, LinksAreRefused) {
    const auto job = serve("/linked.jar", file_bytes(100), "linked.jar");
    write_file(dir / "elsewhere.jar", "x");
    std::filesystem::create_symlink(dir / "elsewhere.jar", job.target);
    auto link = download(job);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "Переход через ссылку в управляемой папке запрещён.");
    // The link at the target is found before any request is made.
    EXPECT_EQ(world.server().request_count(kHost, "/linked.jar"), 0u);

    // A folder on the way that is a link to a folder outside the root: refused, nothing made there.
    const test::TempDir outside;
    std::filesystem::create_directory_symlink(outside.path(), dir / "lib");
    // The target needs a new folder "a" below the link. Following the link would create it in the
    // outside folder, which has to stay empty.
    auto below = serve("/below.jar", file_bytes(100), "lib/a/below.jar");
    auto on_the_way = download(below);
    ASSERT_FALSE(on_the_way);
    EXPECT_EQ(on_the_way.error().message, "Переход через ссылку в управляемой папке запрещён.");
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    // Without a root held open there is no folder to go to.
    below.root = nullptr;
    auto rootless = download(below);
    ASSERT_FALSE(rootless);
    EXPECT_EQ(rootless.error().message, "Не задана папка загрузки.");
    EXPECT_EQ(world.server().request_count(kHost, "/below.jar"), 0u);

    // With the link gone from the target, the refusals that follow can come from the partial file
    // alone.
    std::filesystem::remove(job.target);
    write_file(dir / "other.part", "abc");
    // A hard link is a second name for the same data, so writing or emptying the partial file
    // would also change other.part. Its content is compared after the refusal.
    std::filesystem::create_hard_link(dir / "other.part", dir / ".linked.jar.part");
    auto hard = download(job);
    ASSERT_FALSE(hard);
    EXPECT_EQ(hard.error().message, "У частичной загрузки обнаружена жёсткая ссылка.");
    EXPECT_EQ(read_file(dir / "other.part"), "abc");

    // A FIFO in the partial file's place, with no reader and with one: refused at once, never
    // waited on (the open happens on the transfer engine's only thread).
    const auto part = dir / ".linked.jar.part";
    std::filesystem::remove(part);
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader. With a reader the open can succeed
    // at once, and then the type of the file has to be checked to refuse it.
    for (const bool with_reader : {false, true}) {
        platform::UniqueFd reader;
        if (with_reader) reader.reset(::open(part.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // Runs on another thread so that the wait can be limited; a direct call that blocked would
        // hang the whole test.
        auto fifo = std::async(std::launch::async, [&] { return download(job); });
        const bool at_once = fifo.wait_for(60s) == std::future_status::ready;
        // A download that waits is let go by a reader, so that the test ends.
        if (!at_once) reader.reset(::open(part.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        auto refused = fifo.get();
        EXPECT_TRUE(at_once) << "the download waited on the FIFO, with a reader: " << with_reader;
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Частичная загрузка должна быть обычным файлом.");
    }
}

TEST_F(DownloadOneFile, CancellationStopsARunningTransferAndKeepsThePart) {
    const auto job = serve("/slow.jar", file_bytes(2'000'000), "slow.jar");
    devserver::Fault slow;
    // At 100,000 bytes per second, 2,000,000 bytes take about 20 seconds, so the transfer is still
    // running when it is cancelled.
    slow.bytes_per_second = 100'000;
    world.server().set_fault(kHost, "/slow.jar", slow);
    CancelSignal cancel;
    auto running = std::async(std::launch::async, [&] { return download(job, cancel); });
    const auto part = dir / ".slow.jar.part";
    // Waits up to 5 seconds (500 times 10 ms) for the first bytes on disk. Cancelling earlier
    // could leave no part to keep, and the size check below would fail.
    for (int i = 0; i < 500 && !(std::filesystem::exists(part) && std::filesystem::file_size(part) > 0);
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    // The download was given a copy of this signal, so copies have to share their state for the
    // request to reach it.
    cancel.request_cancel();
    auto result = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Cancelled);
    EXPECT_EQ(result.error().message, "Операция отменена. Загруженные части сохранены.");
    EXPECT_GT(std::filesystem::file_size(part), 0u);
    EXPECT_FALSE(std::filesystem::exists(job.target));
}

TEST(ContentRange, Rules) {
    struct Case {
        const char* value;
        std::uint64_t offset;
        std::optional<std::uint64_t> size;
        const char* error;  // nullptr: accepted
    };
    // The last position is included, so 100-199/200 is the exact rest of a 200-byte file from byte
    // 100. An end of 200 lies past the last byte, 199, and an end of 99 comes before the start. A
    // total of "*" is refused when the size is known. A value that can't be read as a byte range
    // gets the other message.
    const Case cases[] = {
        {"bytes 100-199/200", 100, 200, nullptr},
        {"bytes 100-199/200", 100, std::nullopt, nullptr},
        {"bytes +100-199/200", 100, 200, nullptr},
        {"bytes 0-199/200", 100, 200, "Сервер вернул другой диапазон файла."},
        {"bytes 100-199/300", 100, 200, "Сервер вернул другой диапазон файла."},
        {"bytes 100-200/200", 100, 200, "Сервер вернул другой диапазон файла."},
        {"bytes 100-99/200", 100, 200, "Сервер вернул другой диапазон файла."},
        {"bytes 100-199/*", 100, 200, "Сервер вернул другой диапазон файла."},
        {"bytes */200", 100, 200, "Недопустимый Content-Range."},
        {"items 100-199/200", 100, 200, "Недопустимый Content-Range."},
        {"bytes", 100, 200, "Недопустимый Content-Range."},
    };
    for (const Case& c : cases) {
        auto result = check_content_range(c.value, c.offset, c.size);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << c.value;
        } else {
            ASSERT_FALSE(result) << c.value;
            EXPECT_EQ(result.error(), game_error(GameErrorKind::Integrity, c.error)) << c.value;
        }
    }
}

TEST(FileMatchesChecksum, RefusesMalformedTextAndTreatsMissingFilesAsDifferent) {
    test::TempDir dir;
    // The file doesn't exist either, but the malformed text is reported first, as an error and not
    // as "different".
    auto malformed = file_matches_checksum({ChecksumAlgorithm::Sha1, "abc"}, dir / "x", {});
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().message, "Некорректная контрольная сумма.");
    // Here the digest is well formed, so the missing file gives a plain false that a caller can
    // treat as "fetch it".
    EXPECT_EQ(file_matches_checksum({ChecksumAlgorithm::Sha1, std::string(40, 'a')}, dir / "x", {})
                  .value(),
              false);
    write_file(dir / "y", "hello");
    // The digest is in capitals and still matches: letter case is ignored when a file is checked,
    // unlike when the metadata of two jobs in a batch is compared.
    EXPECT_TRUE(file_matches_checksum({ChecksumAlgorithm::Sha256,
                                       "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824"},
                                      dir / "y", {})
                    .value());
}

}  // namespace
}  // namespace veltra::game
