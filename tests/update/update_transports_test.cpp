// The repository transports against the local world: scope, statuses, size caps, deadlines;
// and the saved-metadata transport's names.

#include "update/update_transports.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "devserver/update_service.h"
#include "testing/world.h"
#include "update/release_download.h"
#include "update/update_repository.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;
using devserver::UpdateService;
using std::chrono::milliseconds;

// Drives the network and saved-metadata transports, and the repository load and download built on
// them, against a local test world. The first fixture passes the world's curl hook to its
// NetworkTransport objects, so tests can plant files or faults on the server and then compare
// error kind, source text, delivered bytes and request count. The saved-metadata test needs no
// server and reads a temporary folder. The second fixture adds an update service, so a repository
// can be loaded, saved and loaded again from disk, with an unchanged request count proving that
// the network was left alone. Looping tests that switch files clear their faults after each case.
class UpdateTransportTest : public ::testing::Test {
protected:
    UpdateTransportTest() : world_(make_options()) {}

    // Static because it runs in the constructor's initializer list, before world_ exists, so it
    // has no members to rely on.
    static veltra::test::WorldOptions make_options() {
        veltra::test::WorldOptions options;
        // With no services in the world, a path that no test has put there is missing; the 404
        // cases for 2.root.json and 4.root.json rely on this.
        options.install_services = false;
        return options;
    }
    void SetUp() override {
        // A constructor cannot hold a fatal assertion, so the world is checked here; a failure in
        // SetUp also keeps the test body from running.
        ASSERT_TRUE(world_.ok());
    }
    NetworkSettings settings() {
        NetworkSettings out;
        out.hook = veltra::test::make_curl_hook(world_);
        return out;
    }
    // Builds a new transport for each call, so no transport state passes from one fetch to the
    // next. A null `body` discards the bytes. The sink accepts every chunk, so a failed fetch is
    // the transport's own verdict and not a refusal by the receiver.
    Result<void, FetchError> fetch(const std::string& relative, std::string* body = nullptr,
                                   NetworkSettings network = {}) {
        // Callers that only want a time limit pass settings without a hook; without this line
        // their requests would not go through the world.
        if (!network.hook) network.hook = veltra::test::make_curl_hook(world_);
        NetworkTransport transport(UpdateService::repository_url(), std::move(network));
        return transport.fetch(UpdateService::repository_url() + relative, [&](std::string_view chunk) {
            if (body != nullptr) body->append(chunk);
            return true;
        });
    }
    // The server names files and faults by full path, while fetch() takes a name relative to the
    // repository address; both must be given the same relative name to meet at the same file.
    std::string path(const std::string& relative) { return devserver::kUpdateRepositoryPath + relative; }

    veltra::test::World world_;
};

TEST_F(UpdateTransportTest, RefusesAddressesOutsideTheRepositoryWithoutARequest) {
    const std::string host = UpdateService::host();
    NetworkTransport transport(UpdateService::repository_url(), settings());
    const auto sink = [](std::string_view) { return true; };
    // Each address leaves the repository in one respect: another folder on the same host, a query,
    // a fragment, another host, or plain http.
    for (const std::string& url : std::vector<std::string>{"https://" + host + "/updates/other/metadata/1.root.json",
                                  UpdateService::repository_url() + "metadata/timestamp.json?v=1",
                                  UpdateService::repository_url() + "metadata/timestamp.json#x",
                                  "https://other." + host + "/updates/beta/metadata/timestamp.json",
                                  "http://" + host + "/updates/beta/metadata/timestamp.json"}) {
        SCOPED_TRACE(url);
        auto fetched = transport.fetch(url, sink);
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind, FetchErrorKind::UnsupportedAddress);
    }
    // Counted over the whole test: zero shows that the refusals came from looking at the address
    // and not from an answer.
    EXPECT_EQ(world_.server().request_count(), 0u);
}

TEST_F(UpdateTransportTest, MapsStatusesAndNeverFollowsRedirects) {
    world_.site(UpdateService::host()).put_file(path("metadata/timestamp.json"), "{}", "application/json");
    std::string body;
    ASSERT_TRUE(fetch("metadata/timestamp.json", &body));
    EXPECT_EQ(body, "{}");
    auto missing = fetch("metadata/2.root.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FetchErrorKind::NotFound);
    // The file is still in place, so the injected status alone causes the refusal. 410 also says
    // that a file is gone, yet it maps to Other; of the statuses tried here only 404 becomes
    // NotFound.
    for (int status : {301, 410, 500}) {
        SCOPED_TRACE(status);
        world_.server().set_fault(UpdateService::host(), path("metadata/timestamp.json"),
                                  devserver::Fault::with_status(status));
        auto refused = fetch("metadata/timestamp.json");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, FetchErrorKind::Other);
    }
}

TEST_F(UpdateTransportTest, CapsMetadataAt512KiB) {
    auto& site = world_.site(UpdateService::host());
    // The cap itself is allowed and one byte more is not: with the 512 KiB of the test's name,
    // 524,288 bytes pass and 524,289 fail.
    site.put_file(path("metadata/exact.json"), std::string(kMetadataCapBytes, ' '), "application/json");
    site.put_file(path("metadata/over.json"), std::string(kMetadataCapBytes + 1, ' '), "application/json");
    site.put_file(path("metadata/over.JSON"), std::string(kMetadataCapBytes + 1, ' '), "application/json");
    std::string body;
    ASSERT_TRUE(fetch("metadata/exact.json", &body));
    EXPECT_EQ(body.size(), kMetadataCapBytes);
    // The sink appends, so the bytes of the previous fetch must go before the emptiness check can
    // say anything about the next one.
    body.clear();
    EXPECT_FALSE(fetch("metadata/over.json", &body));
    EXPECT_TRUE(body.empty());  // the declared length is refused before any byte
    // A path ending in ".JSON" is a target: the target cap applies.
    EXPECT_TRUE(fetch("metadata/over.JSON"));
    // Without a declared length the body streams until the chunk that crosses the cap, which
    // is held back; nothing but the length went wrong, so the error has no source.
    world_.server().set_fault(UpdateService::host(), path("metadata/over.json"),
                              devserver::Fault::without_length());
    body.clear();
    auto streamed = fetch("metadata/over.json", &body);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, FetchErrorKind::Other);
    EXPECT_EQ(streamed.error().source, "");
    // An upper bound and not an equality, because the division into chunks is not fixed: how much
    // arrives before the crossing chunk can vary.
    EXPECT_LE(body.size(), kMetadataCapBytes);
}

TEST_F(UpdateTransportTest, JudgesStatusAndDeclaredLengthWhenTheHeadersEnd) {
    // Each answer's body waits a minute after the headers; the request limit is shortened to
    // 15 s, so an answer judged only at its first body byte ends as a time-out instead.
    auto& site = world_.site(UpdateService::host());
    site.put_file(path("metadata/over.json"), std::string(kMetadataCapBytes + 1, ' '),
                  "application/json");
    // With nullopt the server's natural status stays, such as 404 for a file never put there; a
    // number replaces it.
    const auto stalled = [](std::optional<int> status) {
        auto fault = devserver::Fault::stalled(std::chrono::minutes(1));
        fault.status = status;
        return fault;
    };
    const struct {
        const char* name;
        const char* file;
        devserver::Fault fault;
        FetchErrorKind kind;
        const char* source;
    } cases[] = {
        {"a missing file whose 404 body stalls", "metadata/4.root.json", stalled(std::nullopt),
         FetchErrorKind::NotFound, ""},
        {"an injected 404 whose body stalls", "metadata/timestamp.json", stalled(404),
         FetchErrorKind::NotFound, ""},
        {"a 500 whose body stalls", "metadata/timestamp.json", stalled(500), FetchErrorKind::Other,
         ""},
        {"a declared length above the cap, its body stalled", "metadata/over.json",
         stalled(std::nullopt), FetchErrorKind::Other, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_.server().set_fault(UpdateService::host(), path(c.file), c.fault);
        NetworkSettings network;
        network.request_timeout = std::chrono::seconds(15);
        std::string body;
        const auto started = std::chrono::steady_clock::now();
        auto fetched = fetch(c.file, &body, std::move(network));
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind, c.kind);
        EXPECT_EQ(fetched.error().source, c.source);
        EXPECT_TRUE(body.empty());
        // Ten seconds lies below the 15 s request limit, so an answer that was only settled by the
        // time-out cannot pass.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // Two cases share timestamp.json and each needs its own status, so no fault may outlive
        // its case.
        world_.server().clear_faults();
    }
}

TEST_F(UpdateTransportTest, TheDeadlineStopsASlowServer) {
    world_.site(UpdateService::host()).put_file(path("metadata/timestamp.json"), std::string(4096, ' '), "application/json");
    world_.server().set_fault(UpdateService::host(), path("metadata/timestamp.json"), devserver::Fault::slow(100));
    NetworkSettings network;
    // The deadline is a point in time, not a duration, so building the transport and connecting
    // use up part of the 500 ms too.
    network.deadline = std::chrono::steady_clock::now() + milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    auto fetched = fetch("metadata/timestamp.json", nullptr, std::move(network));
    ASSERT_FALSE(fetched);
    // A passed deadline names itself in the source text, unlike refusals by status or size, which
    // leave the source empty.
    EXPECT_EQ(fetched.error().source, "deadline has elapsed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(SnapshotTransport, ServesPlainMetadataNamesOnly) {
    veltra::test::TempDir dir;
    for (const char* name : {"1.root.json", "timestamp.json", "3.snapshot.json", "a b.json", "notes.txt"}) {
        std::ofstream(dir / name) << "{}";
    }
    fs::create_directory(dir / "folder.json");
    // The link points to a valid metadata file, so following it would give a successful fetch and
    // fail the case below.
    fs::create_symlink(dir / "timestamp.json", dir / "link.json");
    std::ofstream(dir / "big.json") << std::string(kMetadataCapBytes + 1, ' ');
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here: a
    // transport that opened the entry before checking its type would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    SnapshotTransport transport(dir.path());
    const std::string base = "https://updates.veltra.example/updates/beta/metadata/";
    // Taken from the system at run time, since the wording of the message depends on the C
    // library.
    const std::string missing =
        std::make_error_code(std::errc::no_such_file_or_directory).message();
    // The kind tells how far a request got. "a b.json" exists, yet "a%20b.json" gives Other:
    // decoding the name would have found the file, and looking it up undecoded would have given
    // NotFound, so the name itself is refused. TIMESTAMP.JSON is refused in the same way on a
    // case-sensitive file system. ".json" passes the name rule and fails only because no such file
    // exists.
    const struct {
        const char* name;
        // nullopt means that the fetch must succeed and deliver "{}".
        std::optional<FetchErrorKind> error;
        std::string source;  // only a failure to read the entry's attributes has one
    } cases[] = {
        {"1.root.json", std::nullopt, ""},
        {"timestamp.json", std::nullopt, ""},
        {"3.snapshot.json", std::nullopt, ""},
        {"2.root.json", FetchErrorKind::NotFound, missing},
        {"a%20b.json", FetchErrorKind::Other, ""},
        {"notes.txt", FetchErrorKind::Other, ""},
        {"TIMESTAMP.JSON", FetchErrorKind::Other, ""},
        {"folder.json", FetchErrorKind::Other, ""},
        {"link.json", FetchErrorKind::Other, ""},
        {".json", FetchErrorKind::NotFound, missing},
        {"big.json", FetchErrorKind::Other, ""},
        // No FIFO on the other system; here it is refused at once, never waited on.
        {"fifo.json", FetchErrorKind::Other, ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        std::string body;
        auto fetched = transport.fetch(base + item.name, [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        });
        if (!item.error) {
            ASSERT_TRUE(fetched) << fetched.error().text();
            EXPECT_EQ(body, "{}");
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error().kind, *item.error);
            EXPECT_EQ(fetched.error().source, item.source);
        }
    }
}

/// The world's repository as the launcher loads it.
class WorldRepository : public ::testing::Test {
protected:
    WorldRepository() {
        veltra::test::WorldOptions options;
        options.install_services = false;
        auto service = std::make_unique<UpdateService>();
        // The raw pointer is taken before the move, because the world owns the service afterwards;
        // service_ is usable only as long as world_ lives.
        service_ = service.get();
        options.services.push_back(std::move(service));
        world_ = std::make_unique<veltra::test::World>(std::move(options));
    }
    NetworkSettings settings() {
        NetworkSettings out;
        out.hook = veltra::test::make_curl_hook(*world_);
        return out;
    }

    std::unique_ptr<veltra::test::World> world_;
    UpdateService* service_ = nullptr;
    veltra::test::TempDir temp_;
};

TEST_F(WorldRepository, LoadsOverHttpsAndAgainFromTheSavedMetadata) {
    ASSERT_TRUE(world_->ok());
    auto loaded = fetch_repository(UpdateService::repository_url(), temp_ / "tuf", settings());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->repository.root_version(), 3u);
    ASSERT_NE(loaded->repository.find_target("launcher-linux-x64"), nullptr);
    std::uint64_t received = 0;
    // Adds up the streamed chunks, so the total can be compared with the length that the verified
    // metadata gives for the target.
    ASSERT_TRUE(loaded->repository.read_target("launcher-linux-x64", [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    }));
    EXPECT_EQ(received, loaded->repository.find_target("launcher-linux-x64")->length);

    fs::create_directory(temp_ / "metadata");
    // The largest time point means that this save has no effective time limit.
    ASSERT_TRUE(loaded->repository.save_metadata(temp_ / "metadata",
                                                 std::chrono::steady_clock::time_point::max()));
    // Taken after the save, so that only requests made by the offline loads would change the
    // count.
    const auto requests = world_->server().request_count();
    auto saved = load_saved_repository(UpdateService::repository_url(), temp_ / "tuf", temp_ / "metadata");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(world_->server().request_count(), requests);
    EXPECT_EQ(saved->repository.root_version(), 3u);

    // Without the timestamp the saved load fails; it never turns to the network.
    fs::remove(temp_ / "metadata/timestamp.json");
    EXPECT_FALSE(load_saved_repository(UpdateService::repository_url(), temp_ / "tuf", temp_ / "metadata"));
    EXPECT_EQ(world_->server().request_count(), requests);
}

// Carries the refusal of redirects up to a whole load: one redirected metadata file leaves no
// repository at all, not a partial one.
TEST_F(WorldRepository, ARedirectedMetadataFileFailsTheLoad) {
    ASSERT_TRUE(world_->ok());
    world_->server().set_fault(UpdateService::host(), std::string(devserver::kUpdateRepositoryPath) + "metadata/timestamp.json",
                               devserver::Fault::with_status(302));
    auto loaded = fetch_repository(UpdateService::repository_url(), temp_ / "tuf", settings());
    ASSERT_FALSE(loaded);
}

// The download saves the metadata its load verified: a release the world publishes between
// the load and the download is not what the folder holds, no request follows the launcher
// file, and the folder loads offline with the release that was offered. The save has its own
// deadline: once it has passed the download ends with "deadline has elapsed", after the
// launcher file was written and checked.
TEST_F(WorldRepository, TheDownloadSavesTheMetadataItsLoadVerified) {
    ASSERT_TRUE(world_->ok());
    std::ofstream(temp_ / "veltra-launcher") << "launcher";
    const auto layout = layout_from_dir(temp_.path()).value();
    auto loaded = fetch_repository(UpdateService::repository_url(), temp_ / "tuf", settings());
    ASSERT_TRUE(loaded) << loaded.error();
    // The outer value says that the check itself worked, the optional inside that it found a
    // release for a launcher at 0.1.9; hence value() here and a separate assertion on the offer.
    const auto offer =
        check_release(loaded->repository, layout, std::nullopt, *parse_semver("0.1.9")).value();
    ASSERT_TRUE(offer);
    // All three versions rise together, so the new release is a proper successor that a fresh load
    // would accept. A download that fetched metadata again would therefore save 0.3.0 without any
    // error, and only the comparison with the offer would reveal it.
    auto newer = service_->default_options();
    ++newer.timestamp_version;
    ++newer.snapshot_version;
    ++newer.targets_version;
    // Only the release description changes; the launcher's bytes stay as they were, so the file
    // still matches the metadata verified before the publication.
    newer.targets.at(0).custom = devserver::launcher_release_json("0.3.0");
    service_->publish(newer);
    ProgressSink progress([](float) {});

    const auto staged = new_transaction(layout).value();
    const auto before = world_->server().request_count();
    ASSERT_TRUE(download_release(*loaded, *offer, staged, progress));
    EXPECT_EQ(world_->server().request_count() - before, 1u);
    auto saved = load_saved_repository(UpdateService::repository_url(), temp_ / "tuf",
                                       staged.dir / "metadata");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(world_->server().request_count() - before, 1u);
    const auto again =
        check_release(saved->repository, layout, std::nullopt, *parse_semver("0.1.9"));
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(*again);
    // The first dereference opens the result, the second the optional. Equality with the first
    // offer rules out the 0.3.0 published in between.
    EXPECT_EQ(**again, *offer);

    // A separate transaction, so that the payload checked below cannot be the one left by the
    // first download.
    const auto late_one = new_transaction(layout).value();
    // With 0 ms the save's deadline has passed as soon as it is set, while the transfer of the
    // launcher file is not bound by it; this is why the full payload is expected next to the
    // error.
    auto late = download_release(*loaded, *offer, late_one, progress, milliseconds(0));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "deadline has elapsed");
    EXPECT_EQ(fs::file_size(late_one.dir / "payload.exe"), offer->length);
}

// A load that fails for a cause of its own ends with that cause's text alone: the deadline's
// exactly, the store folder's the system's.
TEST_F(WorldRepository, AFailedLoadEndsWithItsCausesOwnText) {
    ASSERT_TRUE(world_->ok());
    // A regular file where the second case needs a folder: "file/tuf" cannot be created below it,
    // which the system reports as "not a directory".
    std::ofstream(temp_ / "file") << "";
    const struct {
        const char* name;
        std::optional<devserver::Fault> timestamp_fault;
        fs::path store;
        milliseconds deadline;
        std::string text;
    } cases[] = {
        {"the deadline passes while the timestamp trickles in", devserver::Fault::slow(100),
         temp_ / "tuf", milliseconds(1'000), "deadline has elapsed"},
        {"the store folder cannot be created", std::nullopt, temp_ / "file" / "tuf",
         milliseconds(25'000), std::make_error_code(std::errc::not_a_directory).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.timestamp_fault) {
            world_->server().set_fault(
                UpdateService::host(),
                std::string(devserver::kUpdateRepositoryPath) + "metadata/timestamp.json",
                *c.timestamp_fault);
        }
        // The deadline is worked out inside the loop because it is an absolute time; fixed in the
        // table, it would be shortened by the cases that ran before.
        NetworkSettings network = settings();
        network.deadline = std::chrono::steady_clock::now() + c.deadline;
        const auto started = std::chrono::steady_clock::now();
        auto loaded =
            fetch_repository(UpdateService::repository_url(), c.store, std::move(network));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.text);
        // For the folder case 10 s is well under its 25 s deadline, so the error must come at once
        // and not after waiting the deadline out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // The folder case must run without the slow timestamp, or its failure could have a second
        // cause.
        world_->server().clear_faults();
    }
}

}  // namespace
}  // namespace veltra::update
