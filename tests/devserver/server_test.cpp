// The local world as a libcurl client sees it: files, ranges, hosts, faults, counters.

#include "testing/fetch.h"
#include "testing/poll.h"
#include "testing/world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace veltra::test {
namespace {

using devserver::Fault;

// HTTPS only, so each transfer also passes a certificate check against the CA that the hook sets
// up.
const std::string kBase = "https://files.veltra.example";

/// The demo host's /blob.bin: 1 MiB where byte i is i % 251.
std::string blob_bytes(std::size_t offset, std::size_t length) {
    // 251 does not divide any power of two, so a body shifted by a whole block shows up: data
    // taken 4096 bytes too far starts with 80 (4096 % 251), not 0. The offset keeps slices
    // comparable: blob_bytes(1000, 5) gives 247, 248, 249, 250, 0.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
    return bytes;
}
// 1048576 bytes, the total in the Content-Range strings below; the last valid index is 1048575.
constexpr std::size_t kBlobSize = 1 << 20;

// These helpers each start from default options and change only what they are named for, so a
// table row or a fetch call can state its one difference inline.
FetchOptions method(std::string name) { FetchOptions o; o.method = std::move(name); return o; }
FetchOptions range(std::string bytes) { FetchOptions o; o.range = std::move(bytes); return o; }
FetchOptions resume_from(curl_off_t offset) { FetchOptions o; o.resume_from = offset; return o; }
FetchOptions timeout(long ms) { FetchOptions o; o.timeout_ms = ms; return o; }
FetchOptions post(std::string body) { FetchOptions o; o.method = "POST"; o.body = std::move(body); return o; }

// GoogleTest builds a new fixture object for each test, so each one starts with its own hook.
class ServerTest : public WorldTest {
protected:
    // Base classes are constructed before members, so the inherited world already exists when the
    // hook is made from it.
    CurlHandleHook hook = make_curl_hook(world);
};

TEST_F(ServerTest, ServesFilesWithExactLength) {
    FetchResult hello = fetch(kBase + "/hello.txt", hook);
    ASSERT_EQ(hello.code, CURLE_OK);
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "Hello from the local world.\n");
    EXPECT_EQ(hello.header("Content-Length"), "28");
    EXPECT_EQ(hello.header("Content-Type"), "text/plain; charset=utf-8");

    FetchResult blob = fetch(kBase + "/blob.bin", hook);
    ASSERT_EQ(blob.code, CURLE_OK);
    EXPECT_EQ(blob.content_length, static_cast<curl_off_t>(kBlobSize));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabytes of binary on a
    // mismatch.
    EXPECT_TRUE(blob.body == blob_bytes(0, kBlobSize));

    // An empty file is still a 200 with an explicit length of 0.
    FetchResult empty = fetch(kBase + "/empty.bin", hook);
    ASSERT_EQ(empty.code, CURLE_OK);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");

    // HEAD must announce the length of the full file while sending no body.
    FetchResult head = fetch(kBase + "/blob.bin", hook, method("HEAD"));
    ASSERT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(kBlobSize));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(ServerTest, AnswersRanges) {
    struct Case {
        std::string range;
        long status;
        std::string content_range;
        std::size_t offset, length;
    };
    // The blob ends at index 1048575. An open range runs to it (1048000- is 576 bytes), a suffix
    // counts back from it (-10 starts at 1048566), and an end beyond it is clamped
    // (1048570-2000000 leaves 6 bytes). A start at or past 1048576 selects nothing and gets 416
    // with only the total.
    const Case cases[] = {
        {"0-0", 206, "bytes 0-0/1048576", 0, 1},
        {"1000-1999", 206, "bytes 1000-1999/1048576", 1000, 1000},
        {"1048000-", 206, "bytes 1048000-1048575/1048576", 1048000, 576},
        {"-10", 206, "bytes 1048566-1048575/1048576", 1048566, 10},
        {"1048570-2000000", 206, "bytes 1048570-1048575/1048576", 1048570, 6},
        {"1048576-", 416, "bytes */1048576", 0, 0},
        {"5000000-5000001", 416, "bytes */1048576", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        FetchResult result = fetch(kBase + "/blob.bin", hook, range(c.range));
        ASSERT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.header("Content-Range"), c.content_range);
        // The 416 rows carry zeros for offset and length, so only a partial answer is compared
        // with the blob.
        if (c.status == 206) {
            EXPECT_EQ(result.header("Content-Length"), std::to_string(c.length));
            EXPECT_TRUE(result.body == blob_bytes(c.offset, c.length));
        }
    }
}

TEST_F(ServerTest, ResumesACutDownload) {
    // The count of 1 lets the first request use the fault up; otherwise the resumed transfer would
    // be cut as well.
    world.server().set_fault("files.veltra.example", "/blob.bin", Fault::cut(300'000, 1));
    FetchResult first = fetch(kBase + "/blob.bin", hook);
    EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
    // The resume offset below is fixed at 300000, so joining the two parts makes sense only if
    // exactly that much arrived.
    ASSERT_EQ(first.body.size(), 300'000u);

    FetchResult rest = fetch(kBase + "/blob.bin", hook, resume_from(300'000));
    ASSERT_EQ(rest.code, CURLE_OK);
    EXPECT_EQ(rest.status, 206);
    EXPECT_TRUE(first.body + rest.body == blob_bytes(0, kBlobSize));
}

TEST_F(ServerTest, InjectsFaults) {
    struct Case {
        std::string name;
        Fault fault;
        FetchOptions options;
        CURLcode code;
        long status;
        std::size_t body_size;
    };
    // With 10 bytes too many announced, libcurl receives the whole blob and still reports a
    // partial file; with 4096 announced it stops there and reports success. The last three rows
    // run into the 1000 ms limit, and their body size of 0 is not compared.
    const Case cases[] = {
        {"status", Fault::with_status(503), {}, CURLE_OK, 503, 15},
        {"status on a range", Fault::with_status(500), range("0-9"), CURLE_OK, 500, 15},
        {"cut body", Fault::cut(1000), {}, CURLE_PARTIAL_FILE, 200, 1000},
        {"cut range", Fault::cut(10), range("100-199"), CURLE_PARTIAL_FILE, 206, 10},
        {"longer length", Fault::wrong_length(kBlobSize + 10), {}, CURLE_PARTIAL_FILE, 200, kBlobSize},
        {"shorter length", Fault::wrong_length(4096), {}, CURLE_OK, 200, 4096},
        {"slow body", Fault::slow(10'000), timeout(1000), CURLE_OPERATION_TIMEDOUT, 200, 0},
        {"stalled body", Fault::stalled(std::chrono::seconds(30)), timeout(1000), CURLE_OPERATION_TIMEDOUT, 200, 0},
        {"late answer", Fault::late(std::chrono::seconds(30)), timeout(1000), CURLE_OPERATION_TIMEDOUT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty host makes the fault apply whatever host is asked. Nothing is cleared between
        // rounds, so each fault has to take the place of the one before.
        world.server().set_fault("", "/blob.bin", c.fault);
        FetchResult result = fetch(kBase + "/blob.bin", hook, c.options);
        EXPECT_EQ(result.code, c.code);
        if (c.code != CURLE_OPERATION_TIMEDOUT) {
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.body.size(), c.body_size);
        } else {
            // On a loaded machine the time may run out before the headers arrive.
            if (result.status != 0) {
                EXPECT_EQ(result.status, c.status);
            }
            // How much arrives before the timeout varies, so the check is only that less than half
            // the blob came through.
            EXPECT_LT(result.body.size(), kBlobSize / 2);
        }
    }
    // These faults were set without a count and would stay in force, so the last fetch succeeds
    // only if clearing works.
    world.server().clear_faults();
    EXPECT_EQ(fetch(kBase + "/blob.bin", hook).code, CURLE_OK);
}

TEST_F(ServerTest, FaultWithCountClearsItself) {
    world.server().set_fault("files.veltra.example", "/hello.txt", Fault::with_status(502, 2));
    EXPECT_EQ(fetch(kBase + "/hello.txt", hook).status, 502);
    EXPECT_EQ(fetch(kBase + "/hello.txt", hook).status, 502);
    EXPECT_EQ(fetch(kBase + "/hello.txt", hook).status, 200);
    // A fault for one host leaves the same path on another host alone.
    world.server().set_fault("github.com", "/hello.txt", Fault::with_status(500));
    EXPECT_EQ(fetch(kBase + "/hello.txt", hook).status, 200);
}

TEST_F(ServerTest, RoutesByHostName) {
    world.site("github.com").put_file("/same.txt", "github");
    world.site("cdn.modrinth.com").put_file("/same.txt", "modrinth");
    // The pattern takes digits only: /items/42 puts 42 in matches[1], while /items/x matches
    // nothing and falls through to 404.
    world.site("cdn.modrinth.com").post("/items/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 201;
        response.set_content("item " + request.matches[1].str() + ": " + request.body, "text/plain");
    });
    EXPECT_EQ(fetch("https://github.com/same.txt", hook).body, "github");
    EXPECT_EQ(fetch("https://cdn.modrinth.com/same.txt", hook).body, "modrinth");
    EXPECT_EQ(fetch("https://maven.neoforged.net/same.txt", hook).status, 404);

    FetchResult posted = fetch("https://cdn.modrinth.com/items/42", hook, post("hi"));
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "item 42: hi");
    EXPECT_EQ(fetch("https://cdn.modrinth.com/items/x", hook, post("")).status, 404);
    EXPECT_EQ(fetch("https://cdn.modrinth.com/items/42", hook).status, 404);  // GET has no handler
}

TEST_F(ServerTest, CountsRequestsAndConnections) {
    // The counts below are exact totals, so they must start from zero.
    world.server().reset_counters();
    // One handle: its connection is kept alive between the two transfers.
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    std::string sink;
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning the full size tells libcurl the data was consumed; a
    // smaller number would abort the transfer.
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
        return size * count;
    });
    hook(handle);
    for (const char* path : {"/hello.txt", "/empty.bin"}) {
        curl_easy_setopt(handle, CURLOPT_URL, (kBase + path).c_str());
        EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
    }
    curl_easy_cleanup(handle);
    // A separate transfer to another host adds one request and one connection, and its 404 is
    // counted like any other answer.
    fetch("https://github.com/none", hook);

    EXPECT_EQ(world.server().request_count("files.veltra.example"), 2u);
    EXPECT_EQ(world.server().request_count("files.veltra.example", "/hello.txt"), 1u);
    EXPECT_EQ(world.server().request_count("github.com"), 1u);
    EXPECT_EQ(world.server().request_count(), 3u);
    EXPECT_EQ(world.server().connection_count("files.veltra.example"), 1u);
    EXPECT_EQ(world.server().connection_count(), 2u);
    auto log = world.server().request_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].host, "github.com");
    EXPECT_EQ(log[2].status, 404);
}

TEST_F(ServerTest, TrustsOnlyTheWorldsCa) {
    EXPECT_NE(std::filesystem::file_size(world.ca_file()), 0u);
    // Without the world's CA (the system store), the certificate is refused.
    CurlHandleHook connect_only = [&](CURL* handle) {
        // The hook runs first so that the CA file set next replaces its choice; in the other order
        // the world's CA could be put back.
        hook(handle);
        curl_easy_setopt(handle, CURLOPT_CAINFO, "/etc/ssl/certs/ca-certificates.crt");
    };
    EXPECT_EQ(fetch(kBase + "/hello.txt", connect_only).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(WorldStopTest, StopEndsSlowTransfersPromptly) {
    World world;
    ASSERT_TRUE(world.ok());
    world.server().set_fault("", "/blob.bin", Fault::slow(1000));
    CurlHandleHook hook = make_curl_hook(world);
    // The thread uses world and hook by reference, so it must be joined before either goes out of
    // scope.
    std::thread client([&] {
        // The 20 s limit is far above the 3 s allowed for the stop, so a quick stop cannot be
        // explained by the client giving up.
        FetchResult result = fetch(kBase + "/blob.bin", hook, timeout(20'000));
        EXPECT_NE(result.code, CURLE_OK);
    });
    // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_TRUE(poll_until([&] { return world.server().request_count() > 0; }, std::chrono::seconds(10)))
        << "the world saw no request";
    auto begin = std::chrono::steady_clock::now();
    world.server().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    client.join();
}

}  // namespace
}  // namespace veltra::test
