/*
 * Loads signed update metadata through a transport, checks it against a trusted root and a local
 * store, and yields a repository that streams targets and saves the metadata it was built from. A
 * load runs fixed steps: clock, starting root, newer roots, timestamp, snapshot, targets. Each
 * step relies on members the earlier ones set, above all the current root, whose keys judge the
 * later signatures. Store changes gather in a pending map and are written only once the last step
 * has passed. The verified bytes then move into the repository, so saving them later needs no new
 * metadata download.
 */
#include "update/tuf_client.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "game/files/files.h"
#include "game/files/json_file.h"
#include "platform/fs_ops.h"
#include "support/digest.h"
#include "support/json.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

// Bounds what is read back from the store, apart from the download limits in the settings. A
// larger store file is an error, not an absent file.
constexpr std::uint64_t kStoreFileMaxBytes = 524'288;
constexpr std::string_view kRootSuffix = ".root.json";

std::string fetch_text(const FetchError& error) { return "update repository: " + error.text(); }

/// The whole body of a metadata file, refused beyond `max_bytes`.
Result<std::string, FetchError> fetch_limited(TufTransport& transport, const std::string& url,
                                              std::uint64_t max_bytes) {
    std::string body;
    bool too_long = false;
    auto fetched = transport.fetch(url, [&](std::string_view chunk) {
        // Checked before the append, so the body never grows past the limit; a body of exactly
        // `max_bytes` passes.
        if (body.size() + chunk.size() > max_bytes) {
            too_long = true;
            return false;
        }
        body.append(chunk);
        return true;
    });
    // Looked at before the fetch result, so the length is given as the reason however the
    // transport reports a sink that stopped it.
    if (too_long) {
        return fail(FetchError{FetchErrorKind::Other, url,
                               "longer than " + std::to_string(max_bytes) + " bytes"});
    }
    if (!fetched) return fail(std::move(fetched.error()));
    return body;
}

/// A file of the store: its bytes, nothing when absent, or an error (a link or anything
/// but a plain file, an unreadable or oversized file).
Result<std::optional<std::string>, std::string> read_store_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting on a named pipe. The file type is then asked of the
    // open descriptor, so the file checked is the file read.
    auto file = platform::open_no_follow(path, O_RDONLY | O_NONBLOCK);
    if (!file) {
        if (platform::is_not_found(file.error())) return std::optional<std::string>();
        return fail("update store: " + path.filename().string() + ": " + file.error().message());
    }
    auto status = platform::open_file_status(file->get());
    if (!status || !status->is_regular_file) return fail("update store: " + path.filename().string() + " is not a plain file");
    auto text = game::read_capped(file->get(), kStoreFileMaxBytes);
    if (!text) return fail("update store: " + path.filename().string() + ": " + text.error().message());
    if (!*text) return fail("update store: " + path.filename().string() + " is too large");
    return std::move(*text);
}

Result<void, std::string> write_store_file(const fs::path& path, std::string_view bytes) {
    auto written = game::write_file_atomic(path, bytes);
    if (!written) return fail("update store: " + written.error().message);
    return {};
}

Result<void, std::string> remove_store_file(const fs::path& path) {
    auto removed = platform::remove_file(path);
    if (!removed) return fail("update store: " + removed.error().message());
    return {};
}

// "12.root.json" gives 12. "0.root.json", "012.root.json", ".root.json" and a number past 64 bits
// give nothing, so each version has one possible name and the store's other files are passed over.
std::optional<std::uint64_t> stored_root_version(const std::string& name) {
    if (!name.ends_with(kRootSuffix) || name.size() == kRootSuffix.size()) return std::nullopt;
    std::uint64_t version = 0;
    const char* end = name.data() + name.size() - kRootSuffix.size();
    const auto [stop, error] = std::from_chars(name.data(), end, version);
    if (error != std::errc() || stop != end || version == 0 || name[0] == '0') return std::nullopt;
    return version;
}

/// The distinct key materials a role lists (a key under two ids or spellings once).
std::vector<const TufKey*> role_keys(const RootMetadata& root, const std::string& role) {
    // The pointers lead into `root.keys`, so the root must outlive the list. A key id without a
    // key in the root is skipped.
    std::vector<const TufKey*> keys;
    for (const std::string& keyid : root.roles.at(role).keyids) {
        const auto key = root.keys.find(keyid);
        if (key == root.keys.end()) continue;
        const bool seen = std::any_of(keys.begin(), keys.end(), [&](const TufKey* other) { return other->same_key(key->second); });
        if (!seen) keys.push_back(&key->second);
    }
    return keys;
}

/// The same threshold over the same key materials: a key written another way is no rotation.
bool same_role(const RootMetadata& a, const RootMetadata& b, const std::string& role) {
    if (a.roles.at(role).threshold != b.roles.at(role).threshold) return false;
    const auto first = role_keys(a, role);
    const auto second = role_keys(b, role);
    const auto listed_in = [](const std::vector<const TufKey*>& keys, const TufKey* key) {
        return std::any_of(keys.begin(), keys.end(), [&](const TufKey* other) { return other->same_key(*key); });
    };
    // Neither list holds the same key twice, so equal sizes and every first key found in the
    // second mean the same set, whatever the order.
    return first.size() == second.size() &&
           std::all_of(first.begin(), first.end(), [&](const TufKey* key) { return listed_in(second, key); });
}

// The moment of expiry already counts as expired: with `expires` 100, a `now` of 99 passes and 100
// fails.
Result<void, std::string> check_expiry(const SignedDocument& document, std::int64_t now) {
    if (document.expires <= now) return fail(document.type + " metadata has expired");
    return {};
}

/// Root `version` from `bytes`: signed by the threshold of the root keys of `trusted` and of
/// its own, and carrying the version of its name. Expiry is the caller's to judge.
Result<RootMetadata, std::string> next_root(const RootMetadata& trusted, std::string_view bytes,
                                            std::uint64_t version) {
    auto next = parse_root(bytes);
    if (!next) return fail(std::move(next.error()));
    // The trusted root's keys link the new root to the chain; its own keys show that the new set
    // can meet its own threshold, on which the next link will depend.
    if (auto by_old = verify_role(trusted, "root", next->document); !by_old)
        return fail(std::move(by_old.error()));
    if (auto by_new = verify_role(*next, "root", next->document); !by_new)
        return fail(std::move(by_new.error()));
    // Without this, a validly signed root of another version could be served under this name and
    // break the one-by-one count.
    if (next->document.version != version)
        return fail(std::string("root metadata: version differs from its name"));
    return next;
}

/// The file name of a snapshot or targets version: version-prefixed under consistent snapshots.
std::string metadata_name(const RootMetadata& root, std::uint64_t version, std::string_view role) {
    // Snapshot version 7 is "7.snapshot.json" with consistent snapshots and "snapshot.json"
    // without.
    if (!root.consistent_snapshot) return std::string(role) + ".json";
    return std::to_string(version) + "." + std::string(role) + ".json";
}

/// A target name as a file name on the server: plain characters only, no folders.
bool plain_target_name(const std::string& name) {
    // The name is appended to an address, so characters such as '/', '?' and '%' that would change
    // its path or meaning are refused. The dot is an allowed character, hence the separate test
    // for "." and "..".
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

}  // namespace

namespace detail {

// The state of a single load. `run` moves the results out at the end, so a loader serves once.
class TufLoader {
public:
    TufLoader(const TufSettings& settings, std::shared_ptr<TufTransport> transport)
        : settings_(settings), transport_(std::move(transport)) {}

    Result<TufRepository, std::string> run(TufRepository& repository);

private:
    Result<void, std::string> check_clock();
    Result<void, std::string> load_trusted_root();
    Result<void, std::string> update_root();
    Result<void, std::string> update_timestamp();
    Result<void, std::string> update_snapshot();
    Result<void, std::string> update_targets();
    // Meaningful only after `update_root`: the newest root decides whether names carry a version.
    std::string metadata_url(std::uint64_t version, std::string_view role) const {
        return settings_.metadata_base + metadata_name(root_, version, role);
    }
    fs::path store(std::string_view name) const { return settings_.store / std::string(name); }
    /// A store file as this load left it so far (pending changes first).
    Result<std::optional<std::string>, std::string> stored(const std::string& name) const {
        // Needed after a key rotation: `update_root` marks timestamp.json as removed while the old
        // file is still on disk, and the later steps must see it as absent.
        const auto pending = pending_.find(name);
        if (pending != pending_.end()) return pending->second;
        return read_store_file(store(name));
    }
    /// Store changes wait for the end of the load: a refused load leaves the store as it was.
    void keep(const std::string& name, std::optional<std::string> bytes) { pending_[name] = std::move(bytes); }
    Result<void, std::string> commit();
    /// A stored file still good for `listed` under the current root: the listed length,
    /// digests and version, the role's signatures and an expiry ahead; nothing otherwise.
    template <typename Metadata>
    std::optional<Metadata> reusable(const std::string& name, const MetaFile& listed,
                                     Result<Metadata, std::string> (*parse)(std::string_view),
                                     std::string_view role) const {
        // An unreadable or unfit file is no error here: the caller downloads a copy instead.
        // Signatures are checked again because the root may have changed since the file was
        // stored.
        auto bytes = stored(name);
        if (!bytes || !*bytes || !check_meta_file(listed, name, **bytes)) return std::nullopt;
        auto parsed = parse(**bytes);
        if (!parsed || parsed->document.version != listed.version || !verify_role(root_, role, parsed->document) ||
            !check_expiry(parsed->document, now_)) {
            return std::nullopt;
        }
        return std::move(*parsed);
    }

    // Held by reference: the settings must outlive the loader.
    const TufSettings& settings_;
    std::shared_ptr<TufTransport> transport_;
    // Read once in `check_clock`, so every expiry check of a load uses the same moment.
    std::int64_t now_ = 0;
    std::uint64_t first_root_version_ = 1;  // the built-in root's: the saved chain starts there
    /// The bytes of every root this load held: the built-in one, the one it started from and
    /// each newer one it accepted.
    std::map<std::uint64_t, std::string> root_chain_;
    // The newest root accepted so far; `update_root` replaces it link by link before any other
    // role is checked.
    RootMetadata root_;
    TimestampMetadata timestamp_;
    SnapshotMetadata snapshot_;
    TargetsMetadata targets_;
    /// The repository's timestamp had the trusted one's version: the trusted one was kept.
    bool timestamp_kept_ = false;
    // File name to new bytes; an empty value means the file is to be removed, which differs from a
    // name not listed at all.
    std::map<std::string, std::optional<std::string>> pending_;
};

}  // namespace detail

Result<void, std::string> detail::TufLoader::check_clock() {
    // Expiry checks are worth only as much as the clock, so time may not run backwards between
    // loads: after a recorded 1000, a clock at 999 is refused and 1000 passes.
    now_ = settings_.now();
    const fs::path path = store("latest_known_time.json");
    auto recorded = read_store_file(path);
    if (!recorded) return fail(std::move(recorded.error()));
    if (*recorded) {
        // A malformed record ends the load; taking it for absent would drop the lower bound on the
        // time.
        auto parsed = parse_json_strict(**recorded);
        if (!parsed || !parsed->is_object() || !parsed->contains("time") || !(*parsed)["time"].is_number_integer()) {
            return fail(std::string("update store: malformed latest_known_time.json"));
        }
        const std::int64_t latest = (*parsed)["time"].get<std::int64_t>();
        if (now_ < latest) return fail(std::string("the system clock is behind the latest known time"));
    }
    // Pending like the rest, so a load that fails later does not move the recorded time.
    keep("latest_known_time.json", "{\"time\":" + std::to_string(now_) + "}");
    return {};
}

Result<void, std::string> detail::TufLoader::load_trusted_root() {
    auto built_in = parse_root(settings_.trusted_root);
    if (!built_in) return fail("built-in root: " + built_in.error());
    // The newest root this client verified before is the starting point: starting again from
    // the built-in one would let revoked root keys sign another chain.
    std::optional<std::uint64_t> newest;
    std::error_code error;
    // An error in opening or advancing the listing ends the loop and is reported below. Going on
    // with a partial listing could miss the newest root.
    for (fs::directory_iterator it(settings_.store, error), end; !error && it != end; it.increment(error)) {
        const auto version = stored_root_version(it->path().filename().string());
        if (version && (!newest || *version > *newest)) newest = version;
    }
    if (error) return fail("update store: " + error.message());
    first_root_version_ = built_in->document.version;
    root_chain_.emplace(first_root_version_, settings_.trusted_root);
    // A stored root counts only when newer than the built-in one. With built-in 5, a store holding
    // 3 and 4 starts at 5; a store holding 7 starts at 7, and the next root asked for is 8.
    if (newest && *newest > built_in->document.version) {
        auto bytes = read_store_file(store(std::to_string(*newest) + std::string(kRootSuffix)));
        if (!bytes) return fail(std::move(bytes.error()));
        if (!*bytes) return fail(std::string("update store: the newest root vanished"));
        auto stored = parse_root(**bytes);
        if (!stored) return fail("update store: " + stored.error());
        if (stored->document.version != *newest) return fail(std::string("update store: root version differs from its name"));
        // Here the root is checked against its own keys; `verified_root_chain` walks the links
        // from the built-in root up to it when the metadata is saved.
        if (auto signed_ok = verify_role(*stored, "root", stored->document); !signed_ok) {
            return fail("update store: " + signed_ok.error());
        }
        root_chain_.emplace(*newest, **bytes);
        root_ = std::move(*stored);
    } else {
        root_ = std::move(*built_in);
    }
    return {};
}

Result<void, std::string> detail::TufLoader::update_root() {
    const std::uint64_t first = root_.document.version + 1;
    for (std::uint64_t version = first;; ++version) {
        const std::string url = settings_.metadata_base + std::to_string(version) + std::string(kRootSuffix);
        auto bytes = fetch_limited(*transport_, url, settings_.limits.root_max_bytes);
        if (!bytes) {
            // Only "not found" marks the end of the chain. Taking another failure for the end
            // would let the load go on with an outdated root.
            if (bytes.error().kind == FetchErrorKind::NotFound) break;
            return fail(fetch_text(bytes.error()));
        }
        // Tested after the download, so a chain of exactly the limit still passes. From root 5
        // with a limit of 3, versions 6, 7 and 8 are accepted; "not found" for 9 ends the loop,
        // while an existing 9 fails the load.
        if (version - first >= settings_.limits.max_root_rotations) {
            return fail("update repository: more than " + std::to_string(settings_.limits.max_root_rotations) +
                        " root versions in one load");
        }
        auto next = next_root(root_, *bytes, version);
        if (!next) return fail(std::move(next.error()));
        // Rotated timestamp or snapshot keys void what the old keys signed (and so end a
        // fast-forward attack that left an inflated version in the store).
        const bool timestamp_rotated = !same_role(root_, *next, "timestamp");
        const bool snapshot_rotated = !same_role(root_, *next, "snapshot");
        if (timestamp_rotated || snapshot_rotated) {
            // With the stored files marked as removed, the next steps find no earlier version to
            // compare with and accept a lower number signed by the new keys.
            keep("timestamp.json", std::nullopt);
            keep("snapshot.json", std::nullopt);
        }
        // The store gets a copy before the bytes move into the chain. `root_` is replaced last,
        // because the checks above compare the new root with it.
        keep(std::to_string(version) + std::string(kRootSuffix), *bytes);
        root_chain_[version] = std::move(*bytes);
        root_ = std::move(*next);
    }
    // Only the last root must be unexpired. Those in between may have expired, so a client that
    // was away for long can still follow the chain.
    return check_expiry(root_.document, now_);
}

Result<void, std::string> detail::TufLoader::update_timestamp() {
    // Nothing lists this file's version or length beforehand, so its name carries no number and
    // the settings alone bound its size.
    auto bytes = fetch_limited(*transport_, settings_.metadata_base + "timestamp.json",
                               settings_.limits.timestamp_max_bytes);
    if (!bytes) return fail(fetch_text(bytes.error()));
    auto next = parse_timestamp(*bytes);
    if (!next) return fail(std::move(next.error()));
    if (auto signed_ok = verify_role(root_, "timestamp", next->document); !signed_ok) return signed_ok;
    auto stored_bytes = stored("timestamp.json");
    if (!stored_bytes) return fail(std::move(stored_bytes.error()));
    if (*stored_bytes) {
        auto previous = parse_timestamp(**stored_bytes);
        // A stored file the current keys do not sign is ignored, as after a key rotation.
        if (previous && verify_role(root_, "timestamp", previous->document)) {
            // With version 12 stored, a fetched 11 is refused, 12 keeps the stored file, and 13
            // goes on to the snapshot comparison.
            if (next->document.version < previous->document.version) {
                return fail(std::string("timestamp metadata: version older than the stored one"));
            }
            if (next->document.version == previous->document.version) {
                // The same version with other content (a new expiry, another snapshot) is
                // not news: the trusted timestamp stays, and so do its snapshot and targets.
                if (auto fresh = check_expiry(previous->document, now_); !fresh) return fresh;
                timestamp_ = std::move(*previous);
                timestamp_kept_ = true;
                return {};
            }
            // A newer timestamp may not point back: if the stored one lists snapshot 8, a new one
            // listing 7 is refused and one listing 8 passes.
            if (next->snapshot.version < previous->snapshot.version) {
                return fail(std::string("timestamp metadata: snapshot version older than the stored one"));
            }
        }
    }
    if (auto fresh = check_expiry(next->document, now_); !fresh) return fresh;
    keep("timestamp.json", *bytes);
    timestamp_ = std::move(*next);
    return {};
}

Result<void, std::string> detail::TufLoader::update_snapshot() {
    const MetaFile& listed = timestamp_.snapshot;
    // An unchanged timestamp lists the same snapshot as before, so the stored copy can save a
    // download. If it is missing or unfit, the normal path below fetches it under the full checks.
    if (timestamp_kept_) {
        if (auto kept = reusable("snapshot.json", listed, &parse_snapshot, "snapshot")) {
            snapshot_ = std::move(*kept);
            return {};
        }
    }
    // A listed length bounds the download more tightly than the general limit, which applies only
    // when the timestamp gives none.
    auto bytes = fetch_limited(*transport_, metadata_url(listed.version, "snapshot"),
                               listed.length.value_or(settings_.limits.snapshot_max_bytes));
    if (!bytes) return fail(fetch_text(bytes.error()));
    // Compared before parsing, so bytes that differ from the listed length or digests do not reach
    // the parser.
    if (auto matches = check_meta_file(listed, "snapshot metadata", *bytes); !matches) return matches;
    auto next = parse_snapshot(*bytes);
    if (!next) return fail(std::move(next.error()));
    if (auto signed_ok = verify_role(root_, "snapshot", next->document); !signed_ok) return signed_ok;
    if (next->document.version != listed.version) {
        return fail(std::string("snapshot metadata: version differs from the timestamp's"));
    }
    auto stored_bytes = stored("snapshot.json");
    if (!stored_bytes) return fail(std::move(stored_bytes.error()));
    if (*stored_bytes) {
        auto previous = parse_snapshot(**stored_bytes);
        if (previous && verify_role(root_, "snapshot", previous->document)) {
            // Each file the stored snapshot named must still be listed at the same version or a
            // later one. With targets.json stored at 5, a new list with 4 or without the name
            // fails, and 5 or 6 passes. Names that are new are not restricted.
            for (const auto& [name, old] : previous->meta) {
                const auto now_listed = next->meta.find(name);
                if (now_listed == next->meta.end() || now_listed->second.version < old.version) {
                    return fail("snapshot metadata: " + name + " rolled back or removed");
                }
            }
        }
    }
    if (auto fresh = check_expiry(next->document, now_); !fresh) return fresh;
    keep("snapshot.json", *bytes);
    snapshot_ = std::move(*next);
    return {};
}

Result<void, std::string> detail::TufLoader::update_targets() {
    // No stored targets version is compared in this step: `update_snapshot` has already refused a
    // snapshot that lists an older one, and the version check below ties the file to that listing.
    const MetaFile& listed = snapshot_.meta.at("targets.json");
    if (timestamp_kept_) {
        if (auto kept = reusable("targets.json", listed, &parse_targets, "targets")) {
            targets_ = std::move(*kept);
            return {};
        }
    }
    auto bytes = fetch_limited(*transport_, metadata_url(listed.version, "targets"),
                               listed.length.value_or(settings_.limits.targets_max_bytes));
    if (!bytes) return fail(fetch_text(bytes.error()));
    if (auto matches = check_meta_file(listed, "targets metadata", *bytes); !matches) return matches;
    auto next = parse_targets(*bytes);
    if (!next) return fail(std::move(next.error()));
    if (auto signed_ok = verify_role(root_, "targets", next->document); !signed_ok) return signed_ok;
    if (next->document.version != listed.version) {
        return fail(std::string("targets metadata: version differs from the snapshot's"));
    }
    if (auto fresh = check_expiry(next->document, now_); !fresh) return fresh;
    // Stored so that a later load with an unchanged timestamp can reuse it without a download.
    keep("targets.json", *bytes);
    targets_ = std::move(*next);
    return {};
}

Result<void, std::string> detail::TufLoader::commit() {
    // The map goes in byte order of the names, so timestamp.json comes after snapshot.json and
    // targets.json. A failure partway leaves the earlier changes in place and the old timestamp
    // beside them.
    for (const auto& [name, bytes] : pending_) {
        auto done = bytes ? write_store_file(store(name), *bytes) : remove_store_file(store(name));
        if (!done) return done;
    }
    return {};
}

Result<TufRepository, std::string> detail::TufLoader::run(TufRepository& repository) {
    std::error_code error;
    // Created before the steps because `load_trusted_root` lists this folder and treats a missing
    // one as an error.
    fs::create_directories(settings_.store, error);
    if (error) return fail(error.message());
    // The order is fixed: signatures need the final root, the timestamp names the snapshot, and
    // the snapshot names the targets. The first failure returns before `commit`.
    for (auto step : {&detail::TufLoader::check_clock, &detail::TufLoader::load_trusted_root, &detail::TufLoader::update_root,
                      &detail::TufLoader::update_timestamp, &detail::TufLoader::update_snapshot, &detail::TufLoader::update_targets}) {
        if (auto done = (this->*step)(); !done) return fail(std::move(done.error()));
    }
    // A failed write fails the whole load even though the metadata was verified: without the
    // record, a later load could accept older versions than this one saw.
    if (auto committed = commit(); !committed) return fail(std::move(committed.error()));
    repository.transport_ = transport_;
    repository.targets_base_ = settings_.targets_base;
    repository.store_ = settings_.store;
    repository.first_root_version_ = first_root_version_;
    repository.root_chain_ = std::move(root_chain_);
    repository.root_ = std::move(root_);
    repository.timestamp_ = std::move(timestamp_);
    repository.snapshot_ = std::move(snapshot_);
    repository.targets_ = std::move(targets_);
    // `repository` is a reference, so without the explicit move the return would need a copy.
    return std::move(repository);
}

// Kinds other than the two named here read "fetch failed"; the source is added in brackets only
// when there is one.
std::string FetchError::text() const {
    std::string kind_text = kind == FetchErrorKind::UnsupportedAddress ? "unsupported address"
                            : kind == FetchErrorKind::NotFound         ? "not found"
                                                                       : "fetch failed";
    std::string line = kind_text + ": " + url;
    if (!source.empty()) line += " (" + source + ")";
    return line;
}

// The pointer leads into this repository's target list and must not outlive it; null means the
// name is not listed.
const TargetInfo* TufRepository::find_target(const std::string& name) const {
    const auto found = targets_.targets.find(name);
    return found == targets_.targets.end() ? nullptr : &found->second;
}

// The sink receives chunks before the whole file can be checked, so what it wrote counts only once
// this returns success. Until then the data may still prove too short or differ in its digest.
Result<void, TargetError> TufRepository::read_target(const std::string& name,
                                                     const ChunkSink& sink) const {
    const auto other = [](std::string text) {
        return fail(TargetError{TargetFault::Other, std::move(text)});
    };
    const TargetInfo* info = find_target(name);
    if (info == nullptr) return other("target " + name + " is not listed");
    // Other listed digests are not a substitute: the sha256 serves both the address and the final
    // comparison.
    const auto digest = info->hashes.find("sha256");
    if (digest == info->hashes.end()) return other("target " + name + " has no sha256");
    if (!plain_target_name(name)) return other("target name " + name + " is not supported");
    // With consistent snapshots the digest goes before the name, as in
    // "<sha256>.launcher-linux-x64".
    const std::string url = root_.consistent_snapshot ? targets_base_ + digest->second + "." + name
                                                      : targets_base_ + name;
    Sha256 hasher;
    std::uint64_t received = 0;
    bool too_long = false;
    bool stopped = false;
    auto fetched = transport_->fetch(url, [&](std::string_view chunk) {
        // `received` never passes the signed length, so the subtraction cannot wrap. With length
        // 100 and 90 received, a chunk of 10 passes; a chunk of 11 is refused whole and the sink
        // sees none of it.
        if (chunk.size() > info->length - received) {
            too_long = true;
            return false;
        }
        received += chunk.size();
        hasher.update(chunk);
        if (!sink(chunk)) {
            stopped = true;
            return false;
        }
        return true;
    });
    // The two flags are judged before the fetch result, since both end the fetch early and the
    // transport cannot tell which one did.
    if (too_long) {
        return fail(TargetError{TargetFault::Longer,
                                "target " + name + " is longer than its signed length"});
    }
    if (stopped) return other("target " + name + ": reading stopped");
    if (!fetched) return other(fetch_text(fetched.error()));
    // Reported before the digest, which would differ as well: `Shorter` is a fault of its own that
    // callers can tell apart from wrong content.
    if (received != info->length) {
        return fail(TargetError{TargetFault::Shorter,
                                "target " + name + " is shorter than its signed length"});
    }
    if (hasher.finish() != digest->second) {
        return other("target " + name + " differs from its signed sha256");
    }
    return {};
}

// Proves every link again from the built-in root to the current one, with no gap allowed. If the
// built-in root is 1 and the load started at 4 and accepted 5, then 1, 4 and 5 are held in memory,
// and 2 and 3 are read from the store.
Result<std::map<std::uint64_t, std::string>, std::string> TufRepository::verified_root_chain()
    const {
    std::map<std::uint64_t, std::string> chain;
    auto trusted = parse_root(root_chain_.at(first_root_version_));
    if (!trusted) return fail("built-in root: " + trusted.error());
    chain.emplace(first_root_version_, trusted->document.bytes);
    for (auto version = first_root_version_ + 1; version <= root_.document.version; ++version) {
        const std::string name = std::to_string(version) + std::string(kRootSuffix);
        std::string bytes;
        if (const auto held = root_chain_.find(version); held != root_chain_.end()) {
            bytes = held->second;
        } else {
            // A root between the built-in one and the one this load started from: the store
            // kept it when an earlier load accepted it.
            auto stored = read_store_file(store_ / name);
            if (!stored) return fail(std::move(stored.error()));
            if (!*stored) return fail("update store: " + name + " is missing");
            bytes = std::move(**stored);
        }
        // Held roots go through the check too: the one the load started from has not yet been tied
        // to its predecessor. Expiry is not judged, since older links may well have expired.
        auto next = next_root(*trusted, bytes, version);
        if (!next) return fail("update store: " + name + ": " + next.error());
        chain.emplace(version, std::move(bytes));
        trusted = std::move(next);
    }
    return chain;
}

Result<void, std::string> TufRepository::save_metadata(
    const fs::path& folder, std::chrono::steady_clock::time_point deadline) const {
    const auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
    auto chain = verified_root_chain();
    if (!chain) return fail(std::move(chain.error()));
    // Pairs of file name and pointer to bytes owned by `chain` or by this repository; both outlive
    // the loop below.
    std::vector<std::pair<std::string, const std::string*>> files;
    for (const auto& [version, bytes] : *chain)
        files.emplace_back(std::to_string(version) + std::string(kRootSuffix), &bytes);
    files.emplace_back("timestamp.json", &timestamp_.document.bytes);
    // The names follow the server's scheme, so a reader that takes its file names from the same
    // root finds each file in the folder.
    files.emplace_back(metadata_name(root_, snapshot_.document.version, "snapshot"),
                       &snapshot_.document.bytes);
    files.emplace_back(metadata_name(root_, targets_.document.version, "targets"),
                       &targets_.document.bytes);
    for (const auto& [name, bytes] : files) {
        // Time is checked between writes, so a write under way is not cut short. Passing the
        // deadline fails the call but leaves the files already written in the folder.
        if (!in_time()) return fail(std::string(kDeadlineElapsed));
        if (auto written = write_store_file(folder / name, *bytes); !written) return written;
    }
    // Catches a last write that ended too late, which the check at the top of the loop cannot see.
    if (!in_time()) return fail(std::string(kDeadlineElapsed));
    return {};
}

// The settings are needed only during the call: the repository takes its own copies of the
// addresses and paths and shares ownership of the transport for later target reads.
Result<TufRepository, std::string> load_tuf_repository(const TufSettings& settings,
                                                       std::shared_ptr<TufTransport> transport) {
    TufRepository repository;
    detail::TufLoader loader(settings, std::move(transport));
    return loader.run(repository);
}

}  // namespace veltra::update
