/*
 * Checks the TUF client against a signed repository served from memory: the built-in root, the
 * walk from root to timestamp, snapshot and targets, the store that carries trust from one load to
 * the next, and the signature rules for keys. A typical test publishes a repository, loads it once
 * to fill the store, then changes the served files or the store and loads again. The second load
 * must either be refused with a given text and leave the store as it was, or go on from the
 * trusted state. Documents the builder would not make are built by hand, signed with chosen keys
 * and put over the published ones.
 */
#include "update/tuf_client.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tuf_test_repository.h"
#include "support/canonical_json.h"
#include "support/hex.h"
#include "update/trusted_root.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;
using devserver::sign_document;
using nlohmann::json;
using test::kNow;
using test::kRepositoryUrl;
using test::kRootExpires;
using test::world_keys;

using veltra::test::read_file;

/// Every file of the store, by name.
std::map<std::string, std::string> store_files(const fs::path& store) {
    // The folder must exist, since directory_iterator throws otherwise. The map is ordered by
    // name, so comparing two of them does not depend on the order in which the system lists files.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(store)) files[entry.path().filename()] = read_file(entry.path());
    return files;
}

// One store and one server last for a whole test, so repeated loads act like restarts of one
// client: what a load accepted is what the next one starts from.
class TufClient : public ::testing::Test {
protected:
    TufSettings settings(std::int64_t now = kNow) {
        TufSettings out;
        out.trusted_root = std::string(trusted_root());
        out.metadata_base = std::string(kRepositoryUrl) + "metadata/";
        out.targets_base = std::string(kRepositoryUrl) + "targets/";
        out.store = temp_ / "tuf";
        // The clock stands still at the given second, so expiry depends on the numbers in a test
        // and not on when it runs.
        out.now = [now] { return now; };
        return out;
    }
    Result<TufRepository, std::string> load(std::int64_t now = kNow) { return load_tuf_repository(settings(now), transport_); }
    // Files of an earlier publish stay on the server unless their path is written again. Tests
    // that need the old ones gone clear transport_->files first.
    void publish(const devserver::UpdateRepositoryOptions& options) {
        transport_->publish(devserver::build_update_repository(world_keys(), options));
    }
    /// Loads and expects a refusal naming `expected` that leaves the store as it was.
    void expect_refused(const char* expected, std::int64_t now = kNow) {
        SCOPED_TRACE(expected);
        // Before a first load there is no store folder, which counts as an empty store.
        const auto before = fs::exists(temp_ / "tuf") ? store_files(temp_ / "tuf") : std::map<std::string, std::string>{};
        auto loaded = load(now);
        // An ASSERT leaves this helper but not the test that called it, so the caller's later
        // steps still run after a failure here.
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(expected), std::string::npos) << loaded.error();
        auto after = store_files(temp_ / "tuf");
        // The clock record moves forward on every load; everything else stays.
        after.erase("latest_known_time.json");
        auto before_without_clock = before;
        before_without_clock.erase("latest_known_time.json");
        EXPECT_EQ(after, before_without_clock) << loaded.error();
    }

    veltra::test::TempDir temp_;
    // Shared with the loaded repository, which reads its targets through it: changing the files
    // after a load changes what a later read_target receives.
    std::shared_ptr<test::MemoryTransport> transport_ = std::make_shared<test::MemoryTransport>();
};

// The built-in root is root 1 of the world, one fixed document of 2,043 bytes in canonical
// form that expires at a fixed time, whenever the launcher was built.
TEST(TrustedRoot, IsTheWorldsFixedRootOne) {
    const std::string_view root = trusted_root();
    EXPECT_EQ(root.size(), 2'043u);
    // The world builds its root 1 anew and must arrive at the same bytes; otherwise roots signed
    // by the world's keys would not chain to the launcher's built-in one.
    EXPECT_EQ(root, devserver::build_update_repository(world_keys(), test::repository_options()).at("metadata/1.root.json"));
    const json document = json::parse(root);
    EXPECT_EQ(canonical_json(document).value(), root);
    const json& body = document["signed"];
    EXPECT_EQ(body["_type"], "root");
    EXPECT_EQ(body["spec_version"], "1.0.31");
    EXPECT_EQ(body["version"], 1);
    EXPECT_EQ(body["expires"], "2027-11-20T18:31:53Z");
    EXPECT_EQ(body["consistent_snapshot"], true);
    // Two root keys and one for each of the other three roles: 2 + 3 = 5, the count when no role
    // shares a key.
    EXPECT_EQ(body["keys"].size(), 5u);
    EXPECT_EQ(document["signatures"].size(), 2u);
    EXPECT_EQ(body["roles"]["root"]["keyids"].size(), 2u);
    EXPECT_EQ(body["roles"]["root"]["threshold"], 2);
    for (const char* role : {"timestamp", "snapshot", "targets"}) {
        EXPECT_EQ(body["roles"][role]["keyids"].size(), 1u) << role;
        EXPECT_EQ(body["roles"][role]["threshold"], 1) << role;
    }
}

TEST_F(TufClient, LoadsTheWholeChainAndStoresWhatItAccepted) {
    publish(test::repository_options());
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    // The client starts from the built-in root 1 and takes 2 and 3 in turn.
    EXPECT_EQ(loaded->root_version(), 3u);
    const TargetInfo* target = loaded->find_target("launcher-linux-x64");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->length, 10'000u);
    EXPECT_EQ(target->custom["version"], "0.2.0");
    // A name the signed targets do not list gives a null pointer, so a caller must test for it
    // before use.
    EXPECT_EQ(loaded->find_target("launcher-setup-linux-x64"), nullptr);

    std::string body;
    ASSERT_TRUE(loaded->read_target("launcher-linux-x64", [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    }));
    EXPECT_EQ(body, std::string(10'000, 'x'));

    const auto files = store_files(temp_ / "tuf");
    // Roots are stored under their versions, as later loads and saves need them one by one; the
    // other roles keep a single current file without a version.
    for (const char* name : {"2.root.json", "3.root.json", "timestamp.json", "snapshot.json", "targets.json",
                             "latest_known_time.json"}) {
        EXPECT_TRUE(files.contains(name)) << name;
    }
    // Consistent snapshots: version-prefixed metadata, digest-prefixed target.
    EXPECT_EQ(transport_->requests.back().find(std::string(kRepositoryUrl) + "targets/"), 0u);
}

// The save writes the bytes the load verified, every root from the built-in one on, and
// fetches nothing: a release published between the load and the save (timestamp, snapshot
// and targets 2) is not in the folder, which loads offline, into a fresh store as into the
// client's own, and offers the release the load offered.
TEST_F(TufClient, SavesWhatTheLoadVerifiedWhateverWasPublishedSince) {
    const auto verified =
        devserver::build_update_repository(world_keys(), test::repository_options("0.2.0"));
    transport_->publish(verified);
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto newer = test::repository_options("0.3.0", 'y');
    // Higher versions make this a proper successor that a refetch would accept, so its absence
    // from the folder shows that the save used what the load held.
    newer.timestamp_version = newer.snapshot_version = newer.targets_version = 2;
    publish(newer);
    // Cleared after the load, so any request found below was made by the save.
    transport_->requests.clear();
    fs::create_directory(temp_ / "saved");
    ASSERT_TRUE(
        loaded->save_metadata(temp_ / "saved", std::chrono::steady_clock::time_point::max()));
    EXPECT_EQ(transport_->requests, std::vector<std::string>{});
    std::map<std::string, std::string> expected;
    // The names are those the server uses, with versions before snapshot and targets, unlike the
    // store's. That lets the folder be served as a repository. Comparing the whole map also rules
    // out extra files, such as a 2.snapshot.json.
    for (const char* name : {"1.root.json", "2.root.json", "3.root.json", "timestamp.json",
                             "1.snapshot.json", "1.targets.json"}) {
        expected[name] = verified.at(std::string("metadata/") + name);
    }
    EXPECT_EQ(store_files(temp_ / "saved"), expected);

    // This server holds the saved metadata and nothing else; a load that asked for a file the save
    // left out would fail here.
    auto saved = std::make_shared<test::MemoryTransport>();
    for (const auto& [name, bytes] : expected) saved->put("metadata/" + name, bytes);
    TufSettings fresh = settings();
    fresh.store = temp_ / "other-store";
    // The fresh store begins at the built-in root 1 and needs the saved roots 2 and 3 to get on,
    // while the client's own store is already at root 3.
    for (const TufSettings& store : {fresh, settings()}) {
        SCOPED_TRACE(store.store.string());
        auto again = load_tuf_repository(store, saved);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->root_version(), 3u);
        ASSERT_NE(again->find_target("launcher-linux-x64"), nullptr);
        EXPECT_EQ(again->find_target("launcher-linux-x64")->custom["version"], "0.2.0");
    }
}

// A load that starts from the store's newest root saves the older roots from the store, each
// verified by the one before it; a store root that is gone or does not verify ends the save
// with its error instead of a folder that a fresh store cannot load.
TEST_F(TufClient, SavesTheOlderRootsFromTheStoreVerified) {
    const auto verified =
        devserver::build_update_repository(world_keys(), test::repository_options());
    const json forged_body = devserver::root_body(world_keys(), 2, kRootExpires);
    // Root 2 lists root-3 and root-4, so the forgery satisfies its own root role. It lacks root-1
    // and root-2, the keys of the root before it, hence the 0 of 2 in the expected error.
    const std::string forged =
        sign_document(forged_body, {&world_keys().at("root-3"), &world_keys().at("root-4")});
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;  // to the store after the first load
        std::string error;                            // empty: saved
    } cases[] = {
        {"store intact", [](const fs::path&) {}, ""},
        {"root 2 gone", [](const fs::path& store) { fs::remove(store / "2.root.json"); },
         "update store: 2.root.json is missing"},
        {"root 2 signed by other keys",
         [&](const fs::path& store) {
             std::ofstream(store / "2.root.json", std::ios::trunc) << forged;
         },
         "update store: 2.root.json: root metadata: signature threshold of the root role not met "
         "(0 of 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without a store, so the first load walks from root 1 and writes roots 2
        // and 3 again before the damage is done.
        fs::remove_all(temp_ / "tuf");
        fs::remove_all(temp_ / "saved");
        transport_->files.clear();
        transport_->publish(verified);
        ASSERT_TRUE(load());
        c.damage(temp_ / "tuf");
        // This load succeeds in all three cases, since it starts from the stored root 3 and does
        // not look at root 2. The damage shows when the save goes back over the older roots.
        auto loaded = load();
        ASSERT_TRUE(loaded) << loaded.error();
        fs::create_directory(temp_ / "saved");
        // The server still offers a good root 2, so an empty request list shows that the save
        // reports the store's fault and does not fetch a replacement.
        transport_->requests.clear();
        auto saved =
            loaded->save_metadata(temp_ / "saved", std::chrono::steady_clock::time_point::max());
        EXPECT_EQ(transport_->requests, std::vector<std::string>{});
        if (!c.error.empty()) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), c.error);
            continue;
        }
        ASSERT_TRUE(saved) << saved.error();
        for (const char* name : {"1.root.json", "2.root.json", "3.root.json"}) {
            EXPECT_EQ(read_file(temp_ / "saved" / name),
                      verified.at(std::string("metadata/") + name))
                << name;
        }
    }
}

TEST_F(TufClient, RefusesRollbackOfEachRole) {
    auto newer = test::repository_options();
    // Version 5 for all three roles leaves room to go down to 4 and up to 6.
    newer.timestamp_version = newer.snapshot_version = newer.targets_version = 5;
    publish(newer);
    ASSERT_TRUE(load());

    auto older_timestamp = newer;
    older_timestamp.timestamp_version = 4;
    transport_->files.clear();
    publish(older_timestamp);
    expect_refused("timestamp metadata: version older than the stored one");

    auto older_snapshot = newer;
    // Timestamp 6 gets past the timestamp's own rule, so the snapshot's step from 5 to 4 is what
    // is refused.
    older_snapshot.timestamp_version = 6;
    older_snapshot.snapshot_version = 4;
    transport_->files.clear();
    publish(older_snapshot);
    expect_refused("snapshot version older than the stored one");

    auto older_targets = newer;
    // Again 6, and again newer than the stored 5, because the refused load before this one stored
    // nothing. With the snapshot raised too, targets is the one role that goes back.
    older_targets.timestamp_version = 6;
    older_targets.snapshot_version = 6;
    older_targets.targets_version = 4;
    transport_->files.clear();
    publish(older_targets);
    expect_refused("targets.json rolled back");
}

TEST_F(TufClient, RefusesAFrozenRepositoryAndAClockGoneBack) {
    auto options = test::repository_options();
    options.expires_in = 60;
    options.root_expires_in = 600;
    publish(options);
    ASSERT_TRUE(load());
    // At 120 seconds the timestamp's 60 are over but the root's 600 are not. At 700 both have
    // expired and the error names the root, which is judged first.
    expect_refused("timestamp metadata has expired", kNow + 120);
    expect_refused("root metadata has expired", kNow + 700);
    // The loads above have recorded kNow or later, so an hour before kNow is behind the record.
    // This step has to follow a load, since a new store has no time to compare with.
    expect_refused("clock is behind the latest known time", kNow - 3600);
}

TEST_F(TufClient, RefusesMixAndMatch) {
    auto first = test::repository_options();
    publish(first);
    // The snapshot of another timestamp: its digest differs from the listed one.
    auto other = first;
    // The snapshot lists the targets version, so this changes its bytes while its own version and
    // file name stay the same. The digest in the timestamp is then what tells the two apart.
    other.targets_version = 2;
    const auto mixed = devserver::build_update_repository(world_keys(), other);
    transport_->put("metadata/1.snapshot.json", mixed.at("metadata/1.snapshot.json"));
    expect_refused("snapshot metadata: sha256 differs");

    // Targets of another version served under the listed name.
    transport_->files.clear();
    publish(other);
    // The snapshot now asks for targets 2 and gets, under that name, a correctly signed document
    // that says version 1 inside. The file name alone proves nothing.
    transport_->put("metadata/2.targets.json",
                    devserver::build_update_repository(world_keys(), first).at("metadata/1.targets.json"));
    expect_refused("targets metadata: version differs from the snapshot's");
}

TEST_F(TufClient, StopsEndlessData) {
    publish(test::repository_options());
    // One byte above the limit of 524,288, which is 512 KiB.
    transport_->put("metadata/timestamp.json", std::string(524'289, ' '));
    expect_refused("timestamp.json (longer than 524288 bytes)");

    transport_->files.clear();
    auto options = test::repository_options();
    publish(options);
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    // The server appends bytes to the target: the read stops at the signed length.
    for (auto& [url, bytes] : transport_->files) {
        // The slashes matter: they match files in the targets folder and leave out metadata such
        // as 1.targets.json. The metadata was accepted before this change, so the signed length of
        // 10,000 still holds for the read.
        if (url.find("/targets/") != std::string::npos) bytes += std::string(1 << 20, 'y');
    }
    std::uint64_t delivered = 0;
    auto read = loaded->read_target("launcher-linux-x64", [&](std::string_view chunk) {
        delivered += chunk.size();
        return true;
    });
    EXPECT_FALSE(read);
    // An upper bound and not an equality: the read may end before the chunk that crosses the
    // signed length, so fewer bytes can arrive, but not more.
    EXPECT_LE(delivered, 10'000u);
}

TEST_F(TufClient, FastForwardedMetadataBlocksUntilTheTimestampKeyRotates) {
    auto attacked = test::repository_options();
    // A store that has accepted version 1000 refuses any lower number, including the repository's
    // ordinary 2.
    attacked.timestamp_version = attacked.snapshot_version = attacked.targets_version = 1000;
    publish(attacked);
    ASSERT_TRUE(load());

    auto honest = test::repository_options();
    honest.timestamp_version = honest.snapshot_version = honest.targets_version = 2;
    transport_->files.clear();
    publish(honest);
    expect_refused("timestamp metadata: version older than the stored one");

    // Root 4 gives the timestamp role alone a new key: the stored timestamp and snapshot no
    // longer count, so the inflated snapshot no longer blocks the honest targets.
    json root4 = devserver::root_body(world_keys(), 3, kRootExpires);
    // The body of root 3 is reused with the next version number, so the root role keeps its keys
    // and the same two signatures satisfy both root 3 and root 4.
    root4["version"] = 4;
    // This key signed timestamps under root 1 and is not the one root 3 lists, so for a client
    // moving from root 3 to root 4 it counts as a change of key.
    const auto& fresh_key = world_keys().at("timestamp-1");
    root4["keys"][fresh_key.keyid] = fresh_key.public_json;
    root4["keys"].erase(world_keys().at("timestamp-2").keyid);
    root4["roles"]["timestamp"]["keyids"] = json::array({fresh_key.keyid});
    transport_->put("metadata/4.root.json",
                    sign_document(root4, {&world_keys().at("root-3"), &world_keys().at("root-4")}));
    const auto files = devserver::build_update_repository(world_keys(), honest);
    // The published timestamp is signed by the key that root 4 drops, so the same body is signed
    // again with the new key. Its version is 2, below the stored 1000, and passes because of the
    // rotation.
    transport_->put("metadata/timestamp.json",
                    sign_document(devserver::timestamp_body(honest, files.at("metadata/2.snapshot.json")), {&fresh_key}));
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->root_version(), 4u);
    // And the next load goes on from there.
    EXPECT_TRUE(load());
}

TEST_F(TufClient, AnEqualTimestampVersionKeepsTheTrustedMetadata) {
    auto first = test::repository_options("0.2.0");
    first.timestamp_version = first.snapshot_version = first.targets_version = 5;
    // The same timestamp version listing other snapshot and targets, with a later expiry.
    auto same_version = test::repository_options("0.2.1", 'y');
    // The equal number 5 must not let the new contents in: every case below ends with release
    // 0.2.0, not 0.2.1.
    same_version.timestamp_version = 5;
    same_version.snapshot_version = same_version.targets_version = 6;
    same_version.expires_in += 3600;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;  // to the store after the first load
        std::vector<std::string> fetched;              // metadata fetched after the timestamp
    } cases[] = {
        {"stored files intact", [](const fs::path&) {}, {}},
        {"stored snapshot missing", [](const fs::path& store) { fs::remove(store / "snapshot.json"); },
         {"5.snapshot.json"}},
        {"stored targets damaged",
         [](const fs::path& store) { std::ofstream(store / "targets.json", std::ios::trunc) << "{}"; },
         {"5.targets.json"}},
        {"stored snapshot of another version",
         [](const fs::path& store) {
             // This snapshot is correctly signed, but its version is 4 where the trusted timestamp
             // lists 5, so the stored copy is not used and 5 is fetched again.
             auto other = test::repository_options();
             other.snapshot_version = 4;
             std::ofstream(store / "snapshot.json", std::ios::trunc)
                 << devserver::build_update_repository(world_keys(), other).at("metadata/4.snapshot.json");
         },
         {"5.snapshot.json"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(temp_ / "tuf");
        transport_->files.clear();
        publish(first);
        ASSERT_TRUE(load());
        const std::string trusted = read_file(temp_ / "tuf" / "timestamp.json");
        item.damage(temp_ / "tuf");
        // Published over the first repository without clearing it, so the server still has
        // 5.snapshot.json and 5.targets.json for the cases that must fetch them.
        publish(same_version);
        transport_->requests.clear();
        auto loaded = load();
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_NE(loaded->find_target("launcher-linux-x64"), nullptr);
        EXPECT_EQ(loaded->find_target("launcher-linux-x64")->custom["version"], "0.2.0");
        // The later expiry is not taken over either: the stored timestamp stays the same byte for
        // byte.
        EXPECT_EQ(read_file(temp_ / "tuf" / "timestamp.json"), trusted);
        std::vector<std::string> fetched;
        for (const std::string& url : transport_->requests) {
            const std::string name = url.substr(url.rfind('/') + 1);
            // The leading dot picks names with a version before it, such as 5.snapshot.json;
            // requests for roots and the timestamp are left out of the comparison.
            if (name.find(".snapshot.json") != std::string::npos || name.find(".targets.json") != std::string::npos) {
                fetched.push_back(name);
            }
        }
        // The fetched names carry version 5 from the trusted timestamp, not the 6 that the served
        // one lists, and a stored file that still fits is not fetched at all.
        EXPECT_EQ(fetched, item.fetched);
    }
}

TEST_F(TufClient, RefusesRootsBelowTheThreshold) {
    const auto& keys = world_keys();
    const json body = devserver::root_body(keys, 2, kRootExpires);
    // Root 2 needs two signatures by root 1's keys, root-1 and root-2, and two by its own, root-3
    // and root-4. The first three cases meet the new pair but have one valid old key; the last
    // meets the old pair and has one new key. All four therefore end at 1 of 2.
    const struct {
        const char* name;
        std::vector<const devserver::SigningKey*> signers;
    } cases[] = {
        {"one of the two old root keys", {&keys.at("root-1"), &keys.at("root-3"), &keys.at("root-4")}},
        {"one old key twice", {&keys.at("root-1"), &keys.at("root-1"), &keys.at("root-3"), &keys.at("root-4")}},
        {"another role's key", {&keys.at("root-1"), &keys.at("timestamp-1"), &keys.at("root-3"), &keys.at("root-4")}},
        {"one of the two new root keys", {&keys.at("root-1"), &keys.at("root-2"), &keys.at("root-3")}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        transport_->files.clear();
        publish(test::repository_options());
        // Put after publish, so that it replaces the good root 2. No case leaves a root in the
        // store, so each starts again from the built-in one.
        transport_->put("metadata/2.root.json", sign_document(body, item.signers));
        expect_refused("threshold of the root role not met (1 of 2)");
    }
}

/// The public object of `key` with its public value written another way.
json respelled(const devserver::SigningKey& key, const std::function<std::string(std::string)>& spelling) {
    // A copy, so the world's shared key keeps its own spelling for the other tests.
    json other = key.public_json;
    other["keyval"]["public"] = spelling(other["keyval"]["public"].get<std::string>());
    return other;
}

std::string upper_case(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. On hex digits the change of case leaves the encoded bytes the same.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string without_final_newline(std::string pem) {
    while (!pem.empty() && pem.back() == '\n') pem.pop_back();
    return pem;
}

/// The same PEM with CR LF line ends and the base64 body on lines of 76 characters.
std::string other_line_breaks(std::string pem) {
    // The base64 body lies between the first line break and the END line. The input is expected to
    // have LF line ends; a CR would remain in the joined body.
    const auto body_start = pem.find('\n') + 1;
    const auto body_end = pem.rfind("-----END");
    std::string body;
    for (char c : pem.substr(body_start, body_end - body_start)) {
        if (c != '\n') body += c;
    }
    std::string out = pem.substr(0, body_start - 1) + "\r\n";
    // A body of 124 characters, on lines of 64 and 60, becomes lines of 76 and 48. The joined text
    // is the same, so the key is too.
    for (std::size_t at = 0; at < body.size(); at += 76) out += body.substr(at, 76) + "\r\n";
    return out + without_final_newline(pem.substr(body_end)) + "\r\n";
}

// Changes nothing; it gives the first row of the table a function like the others have.
std::string as_written(std::string value) { return value; }

TEST_F(TufClient, OneKeyUnderTwoIdsCountsOnce) {
    // The rows cover the three schemes, since each writes its public value in a form that allows
    // several spellings of one key. Comparing the text, or the key ids, would count such a key
    // twice.
    const struct {
        const char* name;
        const char* key;
        std::string (*spell)(std::string);
    } spellings[] = {
        {"the same object", "root-1", as_written},
        {"ed25519 in upper-case hex", "root-1", upper_case},
        {"ecdsa PEM without its final newline", "timestamp-2", without_final_newline},
        {"ecdsa PEM with other line breaks", "timestamp-2", other_line_breaks},
        {"rsa PEM without its final newline", "targets-2", without_final_newline},
        {"rsa PEM with other line breaks", "targets-2", other_line_breaks},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.name);
        const auto& key = world_keys().at(spelling.key);
        const json second = respelled(key, spelling.spell);
        auto parsed = parse_tuf_key(second);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_TRUE(parsed->same_key(parse_tuf_key(key.public_json).value()));
        json body = devserver::root_body(world_keys(), 1, kRootExpires);
        // Root 1 does not list every key used here, timestamp-2 for one, so the key is added
        // beside its second spelling.
        body["keys"][key.keyid] = key.public_json;
        body["keys"]["second-id"] = second;
        // The root role now has two ids for one key, while its threshold stays at 2.
        body["roles"]["root"]["keyids"] = json::array({key.keyid, "second-id"});
        const std::string message = canonical_json(body).value();
        // Both entries are genuine signatures over the canonical body, so neither is dropped as
        // invalid. What keeps the count at one is that the two ids stand for the same key.
        json document{{"signatures", json::array({json{{"keyid", key.keyid}, {"sig", devserver::sign_hex(key, message)}},
                                                  json{{"keyid", "second-id"}, {"sig", devserver::sign_hex(key, message)}}})},
                      {"signed", body}};
        auto root = parse_root(document.dump());
        ASSERT_TRUE(root) << root.error();
        auto verified = verify_role(*root, "root", root->document);
        ASSERT_FALSE(verified);
        EXPECT_NE(verified.error().find("(1 of 2)"), std::string::npos) << verified.error();
    }
    // Two different keys of one scheme stay two keys.
    EXPECT_FALSE(parse_tuf_key(world_keys().at("root-1").public_json)
                     ->same_key(parse_tuf_key(world_keys().at("root-2").public_json).value()));
}

TEST_F(TufClient, AKeyListedTwiceCannotHandTheRootToOneKey) {
    publish(test::repository_options());
    ASSERT_TRUE(load());
    // Root 4, signed by both keys of root 3, lists root-3 twice (once in upper-case hex) with
    // a threshold of 2; root 5, signed by that key alone, hands every role to another key.
    const auto& keys = world_keys();
    const auto& key = keys.at("root-3");
    // The copy has the same private key under another id, so sign_document writes a second
    // signature that names the second id.
    auto again = key;
    again.keyid = "root-3-again";
    json root4 = devserver::root_body(keys, 3, kRootExpires);
    root4["version"] = 4;
    root4["keys"].erase(keys.at("root-4").keyid);
    root4["keys"][again.keyid] = respelled(key, upper_case);
    root4["roles"]["root"]["keyids"] = json::array({key.keyid, again.keyid});
    // The signatures of root-3 and root-4 satisfy root 3. By its own role root 4 has just root-3
    // and its other spelling, which count as one of the two required.
    transport_->put("metadata/4.root.json", sign_document(root4, {&key, &again, &keys.at("root-4")}));

    const auto& taker = keys.at("timestamp-1");
    json root5 = devserver::root_body(keys, 3, kRootExpires);
    root5["version"] = 5;
    root5["keys"] = json{{taker.keyid, taker.public_json}};
    for (const char* role : {"root", "timestamp", "snapshot", "targets"}) {
        root5["roles"][role] = json{{"keyids", json::array({taker.keyid})}, {"threshold", 1}};
    }
    // This root would pass if the two ids counted as two keys under root 4, and its single new key
    // meets its own threshold of 1. The refusal of root 4 stops the chain before it.
    transport_->put("metadata/5.root.json", sign_document(root5, {&key, &again, &taker}));
    expect_refused("threshold of the root role not met (1 of 2)");
}

TEST_F(TufClient, ARespelledTimestampKeyIsNoRotation) {
    auto options = test::repository_options();
    options.timestamp_version = options.snapshot_version = options.targets_version = 5;
    publish(options);
    ASSERT_TRUE(load());
    // Root 4 writes the timestamp key's PEM without its final newline: the stored timestamp
    // still guards against an older one.
    const auto& keys = world_keys();
    const auto& timestamp_key = keys.at("timestamp-2");
    json root4 = devserver::root_body(keys, 3, kRootExpires);
    root4["version"] = 4;
    // The id stays the same and the text of the key changes. If that counted as a new key, the
    // stored timestamp 5 would be set aside and the older 4 below would be accepted.
    root4["keys"][timestamp_key.keyid] = respelled(timestamp_key, without_final_newline);
    transport_->put("metadata/4.root.json", sign_document(root4, {&keys.at("root-3"), &keys.at("root-4")}));
    auto older = options;
    older.timestamp_version = 4;
    // The snapshot keeps version 5, so the timestamp is the one role that goes back.
    const auto files = devserver::build_update_repository(keys, older);
    transport_->put("metadata/timestamp.json",
                    sign_document(devserver::timestamp_body(older, files.at("metadata/5.snapshot.json")), {&timestamp_key}));
    expect_refused("timestamp metadata: version older than the stored one");
}

TEST_F(TufClient, RevokedKeysSignNothing) {
    publish(test::repository_options());
    ASSERT_TRUE(load());
    const auto& keys = world_keys();
    const auto options = test::repository_options();
    const auto files = devserver::build_update_repository(keys, options);

    // A timestamp signed by the timestamp key of root 1.
    auto old_timestamp = options;
    // Version 2 is newer than the stored 1, so the old key is the sole ground for the refusal.
    old_timestamp.timestamp_version = 2;
    transport_->put("metadata/timestamp.json",
                    sign_document(devserver::timestamp_body(old_timestamp, files.at("metadata/1.snapshot.json")),
                                  {&keys.at("timestamp-1")}));
    expect_refused("threshold of the timestamp role not met");

    // A chain forged with the revoked root keys: root 4 signed by root 1's keys, and a
    // second root 2 that the client, starting from its stored root 3, never asks for.
    transport_->files.clear();
    publish(options);
    // The body of root 1 names root-1 and root-2 as its root keys, so the forged root agrees with
    // its own signatures. Root 3 lists neither, which gives 0 of 2.
    json forged = devserver::root_body(keys, 1, kRootExpires);
    forged["version"] = 4;
    transport_->put("metadata/4.root.json", sign_document(forged, {&keys.at("root-1"), &keys.at("root-2")}));
    forged["version"] = 2;
    transport_->put("metadata/2.root.json", sign_document(forged, {&keys.at("root-1"), &keys.at("root-2")}));
    // Cleared just before the load, so the loop below sees the requests of that load alone.
    transport_->requests.clear();
    expect_refused("threshold of the root role not met (0 of 2)");
    for (const std::string& url : transport_->requests) EXPECT_EQ(url.find("2.root.json"), std::string::npos) << url;
}

TEST_F(TufClient, FollowsAtMostTheRootRotationLimit) {
    publish(test::repository_options());
    TufSettings limited = settings();
    // From the built-in root 1 to root 3 takes two rotations. With a limit of 1 the load fails
    // instead of settling for root 2; a limit of 2 is just enough.
    limited.limits.max_root_rotations = 1;
    EXPECT_FALSE(load_tuf_repository(limited, transport_));
    limited.limits.max_root_rotations = 2;
    EXPECT_TRUE(load_tuf_repository(limited, transport_));
}

TEST(TufKeys, EachSchemeVerifiesItsOwnSignatureOnly) {
    // One key of each scheme: ed25519, ecdsa and rsa.
    for (const char* name : {"root-1", "timestamp-2", "targets-2"}) {
        SCOPED_TRACE(name);
        const auto& signer = world_keys().at(name);
        auto key = parse_tuf_key(signer.public_json);
        ASSERT_TRUE(key) << key.error();
        // The world gives signatures in hex, while the verifier takes the raw bytes.
        const auto signature = from_hex(devserver::sign_hex(signer, "message")).value();
        EXPECT_TRUE(verify_tuf_signature(*key, "message", signature));
        EXPECT_FALSE(verify_tuf_signature(*key, "messagE", signature));
        // An ed25519 key that is none of the three signers: for root-1 it is a wrong key of the
        // same scheme, for the other two also a wrong scheme.
        auto other = parse_tuf_key(world_keys().at("root-2").public_json).value();
        EXPECT_FALSE(verify_tuf_signature(other, "message", signature));
    }
    // keytype "ecdsa-sha2-nistp256" names the same ecdsa key.
    json ecdsa = world_keys().at("timestamp-2").public_json;
    ecdsa["keytype"] = "ecdsa-sha2-nistp256";
    EXPECT_TRUE(parse_tuf_key(ecdsa));
    // The scheme and the key still say ecdsa, so a keytype that contradicts them is refused when
    // the key is parsed, before any signature is checked.
    ecdsa["keytype"] = "rsa";
    EXPECT_FALSE(parse_tuf_key(ecdsa));
}

}  // namespace
}  // namespace veltra::update
