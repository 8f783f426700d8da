/*
 * Runs the metadata fetches, the batch download and the client update check against simulated
 * hosts instead of the network. The fixture builds a client whose curl hook is made from the
 * test's world; a test then changes the served files or sets faults, calls the code and compares
 * the result, often with the number of requests the server saw. Served files and request counters
 * are shared state within one test, so a file must be put in place before the fetch that reads it,
 * and counters are reset before a call whose requests are counted alone.
 */
#include "game/download/metadata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "devserver/services/game_hosts.h"
#include "download_world.h"
#include "game/download/download_batch.h"
#include "game/files/profile.h"
#include "game/install/install_steps.h"
#include "game/install/neoforge.h"
#include "game/install/update_check.h"
#include "support/digest.h"
#include "support/json.h"
#include "testing/poll.h"
#include "testing/temp_dir.h"
#include "testing/world.h"
#include "zip_fixture.h"
#include "stored_profile.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kLibraries = "libraries.minecraft.net";

// Gives each test a download client wired to its world and a temporary folder, with helpers to
// read and replace the served version manifest.
class MetadataTest : public test::WorldTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, because the curl hook below is made from the world.
        // If the client cannot be built, the fatal failure here keeps the test body from running.
        test::WorldTest::SetUp();
        auto files = build_download_client(dir.path(), test::make_curl_hook(world));
        ASSERT_TRUE(files);
        client = files->client;
    }

    // The path must start with a slash, as it is appended directly to the host name.
    std::string url(const std::string& path) const { return std::string("https://") + kLibraries + path; }

    // Parses the manifest as it is served at this moment, so after put_manifest it returns the
    // replacement. Tests that need the original read it first.
    json manifest() {
        auto file = world.site(devserver::kGameManifestHost).file(devserver::kGameManifestPath);
        return json::parse(*file->bytes);
    }
    void put_manifest(const json& value) {
        world.site(devserver::kGameManifestHost).put_file(devserver::kGameManifestPath, value.dump());
    }

    test::TempDir dir;
    DownloadClient client;
};

// Turns a url, sha1 and size record into a job, or nothing if the record does not parse. The
// target comes from the caller, not from the record's own path. The job takes the address of
// `root`, so the anchor must outlive the job.
std::optional<DownloadJob> sha1_job(const json& entry, const std::filesystem::path& target, const RootAnchor& root) {
    auto artifact = parse_artifact(entry);
    if (!artifact) return std::nullopt;
    return DownloadJob{artifact->url, target, artifact->size, Checksum{ChecksumAlgorithm::Sha1, artifact->sha1},
                       &root};
}

// Without rules a library is allowed. With rules it starts out refused and the last matching rule
// decides: an allow for all followed by a disallow for another system leaves it allowed on Linux,
// while a lone allow for another system leaves it refused.
bool allowed_on_linux(const json& library) {
    if (!library.contains("rules")) return true;
    bool allowed = false;
    for (const json& rule : library["rules"]) {
        // A rule without `os` matches all systems; an `os` without a name falls back to an empty
        // string and does not match.
        const bool matches = !rule.contains("os") || rule["os"].value("name", "") == "linux";
        if (matches) allowed = rule["action"] == "allow";
    }
    return allowed;
}

TEST_F(MetadataTest, VersionDocumentAndEveryFileItNamesDownload) {
    auto version = fetch_minecraft_version_json(client, "1.21.1", {});
    ASSERT_TRUE(version) << version.error().message;
    const json& document = version->document;
    EXPECT_EQ(version->ref.id, "1.21.1");
    EXPECT_EQ(document["javaVersion"]["majorVersion"], 21);
    // The last game argument is an object with rules rather than plain text, so conditional
    // arguments survive in the document that is returned.
    EXPECT_TRUE(document["arguments"]["game"].back().contains("rules"));

    std::vector<DownloadJob> jobs;
    const auto root = dir.path();
    // The anchor is opened before any job is made, since each job points to it.
    auto anchor = open_root_anchor(root);
    ASSERT_TRUE(anchor) << anchor.error().message;
    jobs.push_back(*sha1_job(document["downloads"]["client"], root / "versions/client.jar", *anchor));
    jobs.push_back(*sha1_job(document["downloads"]["client_mappings"], root / "versions/client.txt", *anchor));
    jobs.push_back(*sha1_job(document["logging"]["client"]["file"], root / "assets/log_configs/client.xml", *anchor));
    jobs.push_back(*sha1_job(document["assetIndex"], root / "assets/indexes/17.json", *anchor));
    std::set<std::string> natives;
    std::size_t on_linux = 0;
    for (const json& library : document["libraries"]) {
        const std::string name = library["name"];
        // This runs before the Linux filter, so classifiers of the other systems are collected
        // too. The text after the last colon is kept, for example "natives-macos-arm64".
        if (name.find(":natives-") != std::string::npos) natives.insert(name.substr(name.rfind(':') + 1));
        if (!allowed_on_linux(library)) continue;
        ++on_linux;
        const json& downloads = library["downloads"];
        // A library with a plain artifact uses that one. Otherwise its `natives` table gives the
        // classifier key for Linux, and the entry is looked up under that key.
        const json& entry = downloads.contains("artifact")
                                ? downloads["artifact"]
                                : downloads["classifiers"][library["natives"]["linux"].get<std::string>()];
        auto path = maven_coordinate_to_path(name);
        ASSERT_TRUE(path);
        // The path in the document has to agree with the one built from the library's name. This
        // is checked for artifacts alone; a classifier entry's path is used as given.
        if (downloads.contains("artifact")) {
            EXPECT_EQ(entry["path"], *path);
        }
        jobs.push_back(*sha1_job(entry, root / "libraries" / entry["path"].get<std::string>(), *anchor));
    }
    EXPECT_EQ(natives, (std::set<std::string>{"natives-linux", "natives-macos", "natives-macos-arm64", "natives-windows",
                                              "natives-windows-arm64", "natives-windows-x86"}));
    // The real document's list: 97 libraries, 56 of them for Linux.
    EXPECT_EQ(document["libraries"].size(), 97u);
    EXPECT_EQ(on_linux, 56u);
    // The batch holds 60 jobs: the 4 files named directly by the document and the 56 Linux
    // libraries, each with its size and SHA-1.
    ASSERT_TRUE(download_files(jobs, client, "Библиотеки", {}, {}));

    // The asset index names thousands of objects; a slice of them is enough to prove them.
    auto index = parse_json_strict(testing::read_file(root / "assets/indexes/17.json"));
    ASSERT_TRUE(index);
    EXPECT_GE((*index)["objects"].size(), 1000u);
    std::vector<DownloadJob> objects;
    // Objects are stored by hash, both on the server and on disk: a hash starting with "ab" lies
    // in the folder "ab" under its full hash. The object's name plays no part in either place.
    for (const auto& [name, object] : (*index)["objects"].items()) {
        const std::string hash = object["hash"];
        objects.push_back(DownloadJob{
            "https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash,
            root / "assets/objects" / hash.substr(0, 2) / hash, object["size"].get<std::uint64_t>(),
            Checksum{ChecksumAlgorithm::Sha1, hash}, &*anchor});
        if (objects.size() == 200) break;
    }
    ASSERT_TRUE(download_files(objects, client, "Ресурсы Minecraft", {}, {}));
}

// Each case serves its own version list and expects one exact error, which shows which check
// refused the input and in what order the checks apply.
TEST_F(MetadataTest, VersionDocumentChecks) {
    const json original = manifest();
    const json entry = original["versions"][0];
    struct Case {
        std::string name;
        json versions;
        std::string version_id;
        GameError error;
    };
    // Well formed but wrong, so it passes the format check and fails the comparison with the
    // downloaded bytes.
    json wrong_digest = entry;
    wrong_digest["sha1"] = std::string(40, 'a');
    json upper_digest = entry;
    std::string upper = entry["sha1"];
    // The digest has the same value in capitals. It counts as well formed, yet the case below
    // expects an integrity error, so the comparison is by exact text.
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    upper_digest["sha1"] = upper;
    // The entry claims 1.21.2 but still points to the document of 1.21.1, so the mismatch shows
    // only once the document's own id is read.
    json renamed = entry;
    renamed["id"] = "1.21.2";
    json short_digest = entry;
    short_digest["sha1"] = "abc";
    const GameError integrity =
        game_error(GameErrorKind::Integrity, "Не совпала контрольная сумма метаданных Minecraft.");
    const GameError unexpected =
        game_error(GameErrorKind::Invalid, "Неожиданная версия Minecraft/Java в метаданных.");
    const GameError missing =
        game_error(GameErrorKind::Invalid, "Версия Minecraft отсутствует в официальном манифесте.");
    // A malformed digest is an Invalid error, a differing one an Integrity error. A `versions`
    // value that is not a list gives the same answer as a list without the wanted id.
    const std::vector<Case> cases{
        {"wrong digest", json::array({wrong_digest}), "1.21.1", integrity},
        {"upper-case digest", json::array({upper_digest}), "1.21.1", integrity},
        {"malformed digest", json::array({short_digest}), "1.21.1",
         game_error(GameErrorKind::Invalid, "Некорректная контрольная сумма.")},
        {"other id in the document", json::array({renamed}), "1.21.2", unexpected},
        {"Java 17", original["versions"], "1.20.1", unexpected},
        {"absent", original["versions"], "9.9", missing},
        {"empty list", json::array(), "1.21.1", missing},
        {"not a list", json::object(), "1.21.1", missing},
    };
    for (const Case& c : cases) {
        put_manifest(json{{"versions", c.versions}});
        auto result = fetch_minecraft_version_json(client, c.version_id, {});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // The first of two entries for one id wins.
    put_manifest(json{{"versions", json::array({entry, wrong_digest})}});
    // Success proves the order: had the second entry been used, its wrong digest would have failed
    // the fetch.
    EXPECT_TRUE(fetch_minecraft_version_json(client, "1.21.1", {}));
}

TEST_F(MetadataTest, BodyCapAndStatusRules) {
    world.site(kLibraries).put_file("/cap", std::string(1000, 'x'));
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999.
    EXPECT_EQ(fetch_metadata_bytes(client, url("/cap"), 1000, {}).value().size(), 1000u);
    auto over = fetch_metadata_bytes(client, url("/cap"), 999, {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), game_error(GameErrorKind::Invalid, "Слишком большой файл метаданных."));

    devserver::Fault unavailable;
    unavailable.status = 503;
    // Two 503 answers are survived because the third attempt gets the file. With three faults the
    // attempts run out and the fetch reports the status.
    unavailable.times = 2;
    world.server().set_fault(kLibraries, "/cap", unavailable);
    EXPECT_TRUE(fetch_metadata_bytes(client, url("/cap"), 1000, {}));
    unavailable.times = 3;
    world.server().set_fault(kLibraries, "/cap", unavailable);
    // The counters still hold the requests made above; without the reset the count of 3 below
    // would not belong to this call alone.
    world.server().reset_counters();
    auto busy = fetch_metadata_bytes(client, url("/cap"), 1000, {});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), game_error(GameErrorKind::Network, "Сервер загрузки вернул HTTP 503."));
    EXPECT_EQ(world.server().request_count(kLibraries, "/cap"), 3u);

    world.server().reset_counters();
    auto missing = fetch_metadata_bytes(client, url("/nothing-here"), 1000, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), game_error(GameErrorKind::Invalid, "Сервер загрузки вернул HTTP 404."));
    // One request only: unlike a 503, a 404 is final, is not tried again, and is reported as
    // Invalid instead of Network.
    EXPECT_EQ(world.server().request_count(kLibraries), 1u);

    auto untrusted = fetch_metadata_bytes(client, "https://files.veltra.example/hello.txt", 1000, {});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, GameErrorKind::Invalid);
    // A host outside the client's sources is refused before anything is sent to it.
    EXPECT_EQ(world.server().request_count("files.veltra.example"), 0u);
}

TEST_F(MetadataTest, CancellationDuringThePauseEndsAtOnce) {
    devserver::Fault unavailable;
    unavailable.status = 503;
    world.site(kLibraries).put_file("/busy", "x");
    world.server().set_fault(kLibraries, "/busy", unavailable);
    CancelSignal cancel;
    auto running = std::async(std::launch::async,
                              [&] { return fetch_metadata_bytes(client, url("/busy"), 10, cancel); });
    // The cancel must come after the first request has arrived, or the count of 1 at the end would
    // prove nothing. This is an EXPECT so that a failure still reaches the cancel below; leaving
    // early would make the future's destructor wait for a fetch nobody cancelled.
    EXPECT_TRUE(veltra::test::poll_until([&] { return world.server().request_count(kLibraries, "/busy") > 0; }, 10s))
        << "the world saw no request";
    cancel.request_cancel();
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Cancelled);
    // The count stays at 1, so the cancelled fetch did not start its next attempt.
    EXPECT_EQ(world.server().request_count(kLibraries, "/busy"), 1u);
}

TEST_F(MetadataTest, RedirectsAreFollowedByHandAndChecked) {
    testing::serve_redirect_chain(world, kLibraries);
    world.site(kLibraries).get("/away", [](const httplib::Request&, httplib::Response& response) {
        response.status = 307;
        response.set_header("Location", "https://files.veltra.example/hello.txt");
    });
    // The number in the path is how many redirects lie ahead of the final body. Five are followed
    // and six are too many.
    auto five = fetch_metadata_bytes(client, url("/hop/5"), 100, {});
    ASSERT_TRUE(five) << five.error().message;
    EXPECT_EQ(*five, "arrived");

    auto too_many = fetch_metadata_bytes(client, url("/hop/6"), 100, {});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), game_error(GameErrorKind::Network,
                                           "Не удалось получить файл по сети: Too many redirects"));
    auto away = fetch_metadata_bytes(client, url("/away"), 100, {});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error(), game_error(GameErrorKind::Network,
                                       "Не удалось получить файл по сети: Untrusted redirect destination"));
    // The redirect's target is checked before it is contacted, so the foreign host sees no
    // request.
    EXPECT_EQ(world.server().request_count("files.veltra.example"), 0u);

    // A client that follows no redirects sees the redirect as a status.
    HttpSettings settings = game_download_settings();
    settings.follow_trusted_redirects = false;
    // This client is limited to the origin of the given address and has redirects switched off, so
    // the 302 is handled like any other unexpected status.
    auto direct = make_download_client(SourcePolicy::origin_of(url("/")), settings,
                                       test::make_curl_hook(world));
    ASSERT_TRUE(direct);
    auto status = fetch_metadata_bytes(*direct, url("/hop/1"), 100, {});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), game_error(GameErrorKind::Invalid, "Сервер загрузки вернул HTTP 302."));
}

TEST_F(MetadataTest, JsonDocumentIsOneValue) {
    // Whitespace after the value is accepted, including line breaks; a second value after it, as
    // in the next file, is an error.
    world.site(kLibraries).put_file("/one.json", "{\"a\": 1}\n  \n");
    world.site(kLibraries).put_file("/two.json", "{\"a\": 1} {\"b\": 2}");
    EXPECT_EQ(fetch_json_document(client, url("/one.json"), {}).value(), json({{"a", 1}}));
    auto two = fetch_json_document(client, url("/two.json"), {});
    ASSERT_FALSE(two);
    EXPECT_TRUE(two.error().message.starts_with("Некорректные метаданные: ")) << two.error().message;
}

// JSON leaves open which of two equal member names counts. The readers tested here must all keep
// the later one, so each case puts a wrong value first and the right one second.
TEST_F(MetadataTest, EveryKindOfOutsideDocumentKeepsTheLaterOfARepeatedMember) {
    const json entry = manifest()["versions"][0];
    const std::string address = entry["url"];
    const std::string host = address.substr(8, address.find('/', 8) - 8);
    const std::string document = *world.site(host).file(address.substr(8 + host.size()))->bytes;
    // The version document with an earlier Java ahead of its own, served under its own digest.
    const std::string repeated = R"({"javaVersion": {"majorVersion": 17}, )" + document.substr(document.find('{') + 1);
    world.site(host).put_file("/twice/1.21.1.json", repeated);
    json twice = entry;
    twice["url"] = "https://" + host + "/twice/1.21.1.json";
    // The digest is taken from the altered text; with the original one the fetch would stop at the
    // checksum and never reach the repeated member.
    twice["sha1"] = sha1_hex(repeated);
    // Takes the manifest as raw text, since put_manifest takes a parsed value, which would already
    // have lost the repeated member.
    const auto version = [&](const std::string& manifest_text) -> GameResult<MinecraftVersion> {
        world.site(devserver::kGameManifestHost).put_file(devserver::kGameManifestPath, manifest_text);
        return fetch_minecraft_version_json(client, "1.21.1", {});
    };
    auto anchor = open_root_anchor(dir.path());
    ASSERT_TRUE(anchor) << anchor.error().message;
    // Every call writes the same installer.jar again with a single entry, so the cases that use it
    // must run one after another.
    const auto installer_entry = [&](const std::string& name, const std::string& text) {
        const auto jar = dir.path() / "installer.jar";
        write_test_zip(jar, {{name, text}});
        return read_install_profile(*anchor, jar, name);
    };
    // `read` puts its input in place and then reads it, so nothing is prepared until the loop
    // calls it. `pointer` says where in the returned JSON the deciding value lies.
    struct Case {
        const char* name;
        std::function<GameResult<json>()> read;
        const char* pointer;
        json later;
    };
    // Where the reader returns no JSON of its own, the case wraps one telling value. For the
    // manifest, keeping the earlier empty list would leave no version to find; for the asset
    // index, the earlier empty object would give 0 jobs instead of 1.
    const std::vector<Case> cases = {
        {"a JSON document (the Java release query)",
         [&]() -> GameResult<json> {
             world.site(kLibraries).put_file("/twice.json", R"({"a": 1, "a": 2})");
             return fetch_json_document(client, url("/twice.json"), {});
         },
         "/a", 2},
        {"Mojang's version manifest",
         [&]() -> GameResult<json> {
             auto found = version(R"({"versions": [], "versions": )" + json::array({entry}).dump() + "}");
             if (!found) return fail(found.error());
             return json{{"id", found->ref.id}};
         },
         "/id", "1.21.1"},
        {"the version document",
         [&]() -> GameResult<json> {
             auto found = version(json{{"versions", json::array({twice})}}.dump());
             if (!found) return fail(found.error());
             return found->document;
         },
         "/javaVersion/majorVersion", 21},
        {"the asset index",
         [&]() -> GameResult<json> {
             const auto index = dir.path() / "index.json";
             std::ofstream(index) << R"({"objects": {}, "objects": {"a": {"hash": ")" << std::string(40, 'a')
                                  << R"(", "size": 1}}})";
             auto plan = plan_asset_jobs(*anchor, index);
             if (!plan) return fail(plan.error());
             return json{{"jobs", plan->jobs.size()}};
         },
         "/jobs", 1},
        {"NeoForge's install profile",
         [&] { return installer_entry("install_profile.json", R"({"minecraft": "1.20.1", "minecraft": "1.21.1"})"); },
         "/minecraft", "1.21.1"},
        {"NeoForge's version document",
         [&] { return installer_entry("version.json", R"({"inheritsFrom": "1.20.1", "inheritsFrom": "1.21.1"})"); },
         "/inheritsFrom", "1.21.1"},
    };
    for (const Case& c : cases) {
        auto read = c.read();
        ASSERT_TRUE(read) << c.name << ": " << read.error().message;
        EXPECT_EQ(read->at(json::json_pointer(c.pointer)), c.later) << c.name;
    }
}

// The expected value is the NeoForge build to offer, or nothing when the client is up to date.
TEST_F(MetadataTest, ClientUpdateCheck) {
    const std::string published_sha1 = manifest()["versions"][0]["sha1"];
    using Inputs = ClientUpdateInputs;
    struct Case {
        const char* name;
        Inputs inputs;
        std::optional<std::string> expected;
    };
    // With no build, an older one or one from another line, the newest build is offered. When the
    // chosen build is current but the installed metadata digest differs from the published one,
    // the answer is the installed build, 21.1.70, and not the newest.
    const std::vector<Case> cases{
        {"default profile", Inputs{"1.21.1", std::nullopt, std::nullopt}, "21.1.72"},
        {"older build", Inputs{"1.21.1", "21.1.10", std::nullopt}, "21.1.72"},
        {"other line counts as 0", Inputs{"1.21.1", "20.4.5", std::nullopt}, "21.1.72"},
        {"current, nothing installed", Inputs{"1.21.1", "21.1.72", std::nullopt}, std::nullopt},
        {"current, same metadata",
         Inputs{"1.21.1", "21.1.72", Inputs::Installation{"21.1.72", published_sha1}}, std::nullopt},
        {"current, metadata changed",
         Inputs{"1.21.1", "21.1.72", Inputs::Installation{"21.1.70", std::string(40, 'b')}},
         "21.1.70"},
    };
    for (const Case& c : cases) {
        auto result = check_client_updates(c.inputs, client, {});
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.name;
    }
    // One byte over the limit is enough to be refused. This replaces the good list for the rest of
    // the test, so it has to come after the cases above.
    world.site(devserver::kNeoForgeHost)
        .put_file(devserver::kNeoForgeMetadataPath, std::string(kNeoForgeMetadataLimit + 1, ' '));
    // The same inputs succeeded in the loop, so the size of the list is the only thing that can
    // fail here.
    auto oversized = check_client_updates(cases[0].inputs, client, {});
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().message, "Слишком большой файл метаданных.");
}

// Covers the overload that takes a folder and reads the inputs from the profile saved there. The
// profile is stored again after each change, because the check sees only what is on disk.
TEST_F(MetadataTest, ClientUpdateCheckReadsTheStoredProfile) {
    GameProfile profile = default_game_profile();
    profile.neoforge = "21.1.72";
    Installation installation;
    installation.directory = "installations/1.21.1-neoforge-21.1.72-0123456789abcdef";
    installation.minecraft = "1.21.1";
    installation.neoforge = "21.1.72";
    // The digest has to be the published one; a different one would count as changed metadata and
    // the first check would report an update.
    installation.minecraft_metadata_sha1 = manifest()["versions"][0]["sha1"];
    profile.installation = installation;
    ASSERT_TRUE(testing::store_profile(dir.path(), profile));
    auto current = check_client_updates(dir.path(), client, {});
    ASSERT_TRUE(current) << current.error().message;
    EXPECT_EQ(*current, std::nullopt);

    profile.neoforge = "21.1.10";
    // The installed build is lowered together with the chosen one, so the profile stays consistent
    // and the older build is the one reason for an update.
    profile.installation->neoforge = "21.1.10";
    ASSERT_TRUE(testing::store_profile(dir.path(), profile));
    auto older = check_client_updates(dir.path(), client, {});
    ASSERT_TRUE(older) << older.error().message;
    EXPECT_EQ(*older, "21.1.72");

    profile.minecraft = "1.20.1";
    ASSERT_TRUE(testing::store_profile(dir.path(), profile));
    auto unsupported = check_client_updates(dir.path(), client, {});
    ASSERT_FALSE(unsupported);
    // A profile that cannot be read ends the check with the reader's own error, passed on
    // unchanged.
    EXPECT_EQ(unsupported.error(), read_game_profile(dir.path()).error());
}

}  // namespace
}  // namespace veltra::game
