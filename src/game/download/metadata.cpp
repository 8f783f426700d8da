/*
 * Fetches small documents whole into memory and turns them into checked values. A request passes
 * the source policy once, then runs through up to three single fetches, each filling a fresh
 * capped sink; the kind of the resulting error decides whether another try follows. The JSON and
 * Minecraft version functions build on that path, the latter chaining two downloads, where the
 * manifest entry supplies the address and SHA-1 of the second. The record parsers and the Maven
 * rule touch no network and only convert their input. Failures come back as GameError values, and
 * a result is handed out only after its last check has passed.
 */
#include "game/download/metadata.h"

#include <chrono>
#include <vector>

#include "game/download/download_job.h"
#include "game/download/transfer_rules.h"
#include "game/errors.h"
#include "game/files/paths.h"
#include "support/digest.h"
#include "support/json_record.h"

namespace veltra::game {
namespace {

using nlohmann::json;

/// Keeps a whole reply body in memory, up to the caller's cap.
class MemorySink final : public HttpSink {
public:
    explicit MemorySink(std::uint64_t limit) : limit_(limit) {}

    bool on_head(const HttpHead& head) override {
        // With error_ set here, on_body discards what follows instead of storing it, so an error
        // page never mixes with a document.
        if (head.status < 200 || head.status > 299) {
            error_ = http_status_error(static_cast<std::uint16_t>(head.status));
            return true;  // the body is dropped so the connection stays usable
        }
        // An early refusal for an announced length. A reply without Content-Length gets past this,
        // so on_body counts again.
        if (head.content_length && *head.content_length > limit_) {
            error_ = oversized_metadata_error();
            return false;
        }
        return true;
    }

    bool on_body(std::string_view piece) override {
        // The drain has its own bound: past kDroppedBodyLimit the transfer is stopped, and the
        // status error recorded earlier is still the one reported.
        if (error_) {
            dropped_ += piece.size();
            return dropped_ <= kDroppedBodyLimit;
        }
        // Written as a subtraction so that the sum cannot wrap; body_ never exceeds limit_, so the
        // difference cannot go below zero. With a limit of 10 and 8 bytes held, a piece of 3 is
        // refused (3 > 2) and a piece of 2 fits.
        if (piece.size() > limit_ - body_.size()) {
            error_ = oversized_metadata_error();
            return false;
        }
        body_.append(piece);
        return true;
    }

    [[nodiscard]] const std::optional<GameError>& error() const { return error_; }
    [[nodiscard]] std::string take_body() { return std::move(body_); }

private:
    std::uint64_t limit_;
    std::string body_;
    std::optional<GameError> error_;
    std::uint64_t dropped_ = 0;
};

GameResult<std::string> fetch_once(const DownloadClient& client, const std::string& url,
                                   std::uint64_t limit, const CancelSignal& cancel) {
    MemorySink sink(limit);
    // A stop wakes the engine at once, also while the connection is stalled.
    const auto waker = cancel.add_waker([&engine = *client.http] { engine.wake(); });
    // Identity asks for the body without compression, so the bytes counted against the cap and
    // hashed later are the document's own.
    const HttpResult result = client.http->get(url, {"Accept-Encoding: identity"}, sink,
                                               [&cancel] { return cancel.is_cancelled(); });
    // The order matters. A cancel wins over everything; then the sink's own reason, because a
    // transfer it ended would otherwise look like a network failure and be tried again; only what
    // remains is a transport error.
    if (result.outcome == HttpOutcome::Stopped) return fail(cancelled_error());
    if (sink.error()) return fail(*sink.error());
    if (result.outcome != HttpOutcome::Completed) return fail(network_error(result.error));
    return sink.take_body();
}

}  // namespace

GameResult<std::string> fetch_metadata_bytes(const DownloadClient& client, std::string_view url,
                                             std::uint64_t limit, const CancelSignal& cancel) {
    if (auto allowed = check_download_source(client.policy, url); !allowed) {
        return fail(allowed.error());
    }
    const std::string address(url);
    // Attempts 0 and 1 are followed by pauses of 500 ms * 1 and 500 ms * 2; attempt 2 returns its
    // error without waiting. Only the Network kind loops, so a 503 is tried again while a 404 or
    // an oversized body returns at once. A cancel during a pause ends the wait and replaces the
    // network error.
    for (int attempt = 0;; ++attempt) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        auto body = fetch_once(client, address, limit, cancel);
        if (body) return body;
        if (body.error().kind != GameErrorKind::Network || attempt + 1 == kTransferAttempts) return body;
        if (cancel.wait_for(kTransferFirstPause * (1 << attempt))) return fail(cancelled_error());
    }
}

GameResult<nlohmann::json> fetch_json_document(const DownloadClient& client,
                                               std::string_view url, const CancelSignal& cancel) {
    auto bytes = fetch_metadata_bytes(client, url, kJsonDocumentLimit, cancel);
    if (!bytes) return fail(bytes.error());
    JsonReadOptions options;
    options.max_bytes = kJsonDocumentLimit;
    auto value = parse_json_value(*bytes, options);
    if (!value) return fail(invalid_metadata_error(value.error()));
    return std::move(*value);
}

// The order of the required calls is part of the format: an array is read by position as id, url,
// sha1. Field failures surface only in finish(), so ref must not be used before it succeeds.
GameResult<VersionRef> parse_version_ref(const nlohmann::json& value) {
    VersionRef ref;
    RecordReader reader(value, "struct VersionRef", true);
    reader.required("id", ref.id);
    reader.required("url", ref.url);
    reader.required("sha1", ref.sha1);
    if (auto read = reader.finish(); !read) return fail(invalid_metadata_error(read.error()));
    return ref;
}

GameResult<Artifact> parse_artifact(const nlohmann::json& value) {
    Artifact artifact;
    std::string path;
    RecordReader reader(value, "struct Artifact", true);
    reader.required("url", artifact.url);
    reader.required("sha1", artifact.sha1);
    reader.required("size", artifact.size);
    // An absent path is empty; a null one is a wrong type like any other.
    reader.with_default("path", path);
    if (auto read = reader.finish(); !read) return fail(invalid_metadata_error(read.error()));
    // The reader leaves path empty both when it is absent and when it is an empty string, so
    // presence is taken from the value itself. An array of three (url, sha1, size) leaves
    // artifact.path unset; a fourth element sets it, even if empty.
    const bool has_path = value.is_object() ? value.contains("path") : value.size() > 3;
    if (has_path) artifact.path = std::move(path);
    return artifact;
}

GameResult<MinecraftVersion> fetch_minecraft_version_json(const DownloadClient& client,
                                                          std::string_view version_id,
                                                          const CancelSignal& cancel) {
    auto manifest = fetch_json_document(client, kVersionManifestUrl, cancel);
    if (!manifest) return fail(manifest.error());

    // Points into manifest, which has to outlive it. The first entry with the wanted id wins, and
    // entries of another shape are skipped rather than failing the whole manifest.
    const json* entry = nullptr;
    if (manifest->is_object()) {
        auto versions = manifest->find("versions");
        if (versions != manifest->end() && versions->is_array()) {
            for (const json& candidate : *versions) {
                if (!candidate.is_object()) continue;
                auto id = candidate.find("id");
                if (id != candidate.end() && id->is_string() &&
                    id->get_ref<const std::string&>() == version_id) {
                    entry = &candidate;
                    break;
                }
            }
        }
    }
    if (entry == nullptr) {
        return fail(game_error(GameErrorKind::Invalid,
                               "Версия Minecraft отсутствует в официальном манифесте."));
    }
    auto ref = parse_version_ref(*entry);
    if (!ref) return fail(ref.error());
    // Checked before the second download, so an unusable digest costs no further request.
    if (auto valid = validate_checksum(Checksum{ChecksumAlgorithm::Sha1, ref->sha1}); !valid) {
        return fail(valid.error());
    }

    auto bytes = fetch_metadata_bytes(client, ref->url, kVersionDocumentLimit, cancel);
    if (!bytes) return fail(bytes.error());
    // The hash covers the raw bytes and is compared before parsing, so a document that differs
    // from the manifest never reaches the JSON reader.
    if (sha1_hex(*bytes) != ref->sha1) {
        return fail(game_error(GameErrorKind::Integrity,
                               "Не совпала контрольная сумма метаданных Minecraft."));
    }
    JsonReadOptions options;
    options.max_bytes = kVersionDocumentLimit;
    auto document = parse_json_value(*bytes, options);
    if (!document) return fail(invalid_metadata_error(document.error()));

    const json& doc = *document;
    const json::json_pointer java_major("/javaVersion/majorVersion");
    // The contains test must precede doc["id"]: on a const json, operator[] with a missing key is
    // undefined behaviour.
    const bool id_matches = doc.is_object() && doc.contains("id") && doc["id"].is_string() &&
                            doc["id"].get_ref<const std::string&>() == version_id;
    bool java_21 = false;
    if (doc.is_object() && doc.contains(java_major)) {
        const json& major = doc.at(java_major);
        // Accepts a JSON integer only; 21.0 or "21" leaves java_21 false.
        java_21 = (major.is_number_unsigned() && major.get<std::uint64_t>() == 21) ||
                  (major.is_number_integer() && major.get<std::int64_t>() == 21);
    }
    if (!id_matches || !java_21) {
        return fail(game_error(GameErrorKind::Invalid,
                               "Неожиданная версия Minecraft/Java в метаданных."));
    }
    // doc refers to the value moved out here, so nothing may read it afterwards.
    return MinecraftVersion{std::move(*document), std::move(*ref)};
}

// Splits off the extension at the first '@', then the rest at each colon. For example
// "net.a:lib:1.0:natives@zip" becomes net/a/lib/1.0/lib-1.0-natives.zip; without '@' the extension
// is jar.
GameResult<std::string> maven_coordinate_to_path(std::string_view coordinate) {
    const GameError malformed = game_error(GameErrorKind::Invalid, "Некорректная координата Maven.");
    std::string_view extension = "jar";
    std::string_view rest = coordinate;
    if (const auto at = coordinate.find('@'); at != std::string_view::npos) {
        extension = coordinate.substr(at + 1);
        rest = coordinate.substr(0, at);
    }
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() < 3 || parts.size() > 4) return fail(malformed);
    // A separator inside a part would add path levels of its own. Empty parts fail too, which
    // covers doubled or trailing colons and a bare '@' at the end.
    auto clean = [](std::string_view part) {
        return !part.empty() && part.find_first_of("/:\\") == std::string_view::npos;
    };
    for (std::string_view part : parts) {
        if (!clean(part) || part == "..") return fail(malformed);
    }
    if (!clean(extension)) return fail(malformed);

    std::string group(parts[0]);
    // Only the group's dots become directories; those in the artifact and version stay, as in 1.0.
    for (char& c : group) {
        if (c == '.') c = '/';
    }
    const std::string artifact(parts[1]);
    const std::string version(parts[2]);
    std::string path = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version;
    if (parts.size() == 4) path += "-" + std::string(parts[3]);
    path += "." + std::string(extension);
    if (auto valid = validate_relative_path(path); !valid) return fail(valid.error());
    return path;
}

}  // namespace veltra::game
