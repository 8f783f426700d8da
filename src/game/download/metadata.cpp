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
        if (head.status < 200 || head.status > 299) {
            error_ = http_status_error(static_cast<std::uint16_t>(head.status));
            return true;  // the body is dropped so the connection stays usable
        }
        if (head.content_length && *head.content_length > limit_) {
            error_ = oversized_metadata_error();
            return false;
        }
        return true;
    }

    bool on_body(std::string_view piece) override {
        if (error_) {
            dropped_ += piece.size();
            return dropped_ <= kDroppedBodyLimit;
        }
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
    const HttpResult result = client.http->get(url, {"Accept-Encoding: identity"}, sink,
                                               [&cancel] { return cancel.is_cancelled(); });
    if (result.outcome == HttpOutcome::Stopped) return fail(cancelled_error());
    if (sink.error()) return fail(*sink.error());
    if (result.outcome != HttpOutcome::Completed) return fail(network_error(result.error));
    return sink.take_body();
}

std::string type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

/// Reads named fields from an object, or the same fields by position from an array.
class RecordReader {
public:
    RecordReader(const json& value, std::string_view record, std::size_t required,
                 std::size_t optional)
        : value_(value), record_(record), required_(required), optional_(optional) {}

    GameResult<void> check_shape() const {
        if (value_.is_object()) return {};
        if (value_.is_array()) {
            const std::size_t n = value_.size();
            if (n >= required_ && n <= required_ + optional_) return {};
            return fail(invalid_metadata_error("invalid length " + std::to_string(n) +
                                               ", expected " + std::string(record_) + " with " +
                                               std::to_string(required_) + " elements"));
        }
        return fail(invalid_metadata_error("invalid type: " + type_name(value_) +
                                           ", expected " + std::string(record_)));
    }

    /// The field, or null when it is absent (arrays: past the end).
    [[nodiscard]] const json* field(std::string_view name, std::size_t index) const {
        if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
        auto it = value_.find(name);
        return it == value_.end() ? nullptr : &*it;
    }

    GameResult<std::string> text(std::string_view name, std::size_t index) const {
        const json* item = field(name, index);
        if (item == nullptr) return fail(missing(name));
        if (!item->is_string()) return fail(wrong_type(*item, "a string"));
        return item->get<std::string>();
    }

    GameResult<std::uint64_t> unsigned_number(std::string_view name, std::size_t index) const {
        const json* item = field(name, index);
        if (item == nullptr) return fail(missing(name));
        if (item->is_number_unsigned()) return item->get<std::uint64_t>();
        if (item->is_number_integer() && item->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(item->get<std::int64_t>());
        }
        return fail(wrong_type(*item, "u64"));
    }

private:
    static GameError missing(std::string_view name) {
        return invalid_metadata_error("missing field `" + std::string(name) + "`");
    }
    static GameError wrong_type(const json& item, std::string_view expected) {
        return invalid_metadata_error("invalid type: " + type_name(item) + ", expected " +
                                      std::string(expected));
    }

    const json& value_;
    std::string_view record_;
    std::size_t required_;
    std::size_t optional_;
};

}  // namespace

GameResult<std::string> fetch_metadata_bytes(const DownloadClient& client, std::string_view url,
                                             std::uint64_t limit, const CancelSignal& cancel) {
    if (auto allowed = check_download_source(client.policy, url); !allowed) {
        return fail(allowed.error());
    }
    const std::string address(url);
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

GameResult<VersionRef> parse_version_ref(const nlohmann::json& value) {
    const RecordReader reader(value, "struct VersionRef", 3, 0);
    if (auto shape = reader.check_shape(); !shape) return fail(shape.error());
    auto id = reader.text("id", 0);
    if (!id) return fail(id.error());
    auto url = reader.text("url", 1);
    if (!url) return fail(url.error());
    auto sha1 = reader.text("sha1", 2);
    if (!sha1) return fail(sha1.error());
    return VersionRef{std::move(*id), std::move(*url), std::move(*sha1)};
}

GameResult<Artifact> parse_artifact(const nlohmann::json& value) {
    const RecordReader reader(value, "struct Artifact", 3, 1);
    if (auto shape = reader.check_shape(); !shape) return fail(shape.error());
    auto url = reader.text("url", 0);
    if (!url) return fail(url.error());
    auto sha1 = reader.text("sha1", 1);
    if (!sha1) return fail(sha1.error());
    auto size = reader.unsigned_number("size", 2);
    if (!size) return fail(size.error());
    Artifact artifact{std::move(*url), std::move(*sha1), *size, std::nullopt};
    // An absent path is empty; a null one is a wrong type like any other.
    if (reader.field("path", 3) != nullptr) {
        auto text = reader.text("path", 3);
        if (!text) return fail(text.error());
        artifact.path = std::move(*text);
    }
    return artifact;
}

GameResult<MinecraftVersion> fetch_minecraft_version_json(const DownloadClient& client,
                                                          std::string_view version_id,
                                                          const CancelSignal& cancel) {
    auto manifest = fetch_json_document(client, kVersionManifestUrl, cancel);
    if (!manifest) return fail(manifest.error());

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
    if (auto valid = validate_checksum(Checksum{ChecksumAlgorithm::Sha1, ref->sha1}); !valid) {
        return fail(valid.error());
    }

    auto bytes = fetch_metadata_bytes(client, ref->url, kVersionDocumentLimit, cancel);
    if (!bytes) return fail(bytes.error());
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
    const bool id_matches = doc.is_object() && doc.contains("id") && doc["id"].is_string() &&
                            doc["id"].get_ref<const std::string&>() == version_id;
    bool java_21 = false;
    if (doc.is_object() && doc.contains(java_major)) {
        const json& major = doc.at(java_major);
        java_21 = (major.is_number_unsigned() && major.get<std::uint64_t>() == 21) ||
                  (major.is_number_integer() && major.get<std::int64_t>() == 21);
    }
    if (!id_matches || !java_21) {
        return fail(game_error(GameErrorKind::Invalid,
                               "Неожиданная версия Minecraft/Java в метаданных."));
    }
    return MinecraftVersion{std::move(*document), std::move(*ref)};
}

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
    auto clean = [](std::string_view part) {
        return !part.empty() && part.find_first_of("/:\\") == std::string_view::npos;
    };
    for (std::string_view part : parts) {
        if (!clean(part) || part == "..") return fail(malformed);
    }
    if (!clean(extension)) return fail(malformed);

    std::string group(parts[0]);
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
