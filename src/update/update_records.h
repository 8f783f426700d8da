#pragma once
// The self-update's records: the signed `Release` of a launcher target, the rollback
// histories, the transaction journal, the pending installer run, the last result and the
// ready.json number. Files are read with the state-file reader (32 MiB cap, strict JSON)
// and written atomically, indented by two spaces; unknown and repeated keys are refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json_record.h"
#include "support/result.h"
#include "update/semver.h"

namespace veltra::update {

struct Release {
    std::uint8_t format = 0;
    SemVer version;
    std::string channel;
    std::string platform;
    std::string notes;
    std::optional<SemVer> required_below;

    friend bool operator==(const Release&, const Release&) = default;
};

struct History {
    std::uint64_t root = 0;
    std::optional<SemVer> version;
    std::optional<std::string> sha256;
};

struct Journal {
    SemVer version;
    std::string sha256;
};

struct Pending {
    SemVer from;
    SemVer to;
    std::string sha256;
    std::uint64_t length = 0;
};

/// The outcome of the last transaction: failed, or installed with the version's text.
struct InstallResult {
    bool failed = true;
    std::string installed_version;

    [[nodiscard]] static InstallResult failure() { return {true, {}}; }
    [[nodiscard]] static InstallResult installed(std::string version) { return {false, std::move(version)}; }
    friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

Result<void, JsonError> decode_json(const nlohmann::json& value, SemVer& out);
void encode_json(JsonWriter& out, const SemVer& value);
Result<void, JsonError> decode_json(const nlohmann::json& value, Release& out);
Result<void, JsonError> decode_json(const nlohmann::json& value, History& out);
void encode_json(JsonWriter& out, const History& value);
Result<void, JsonError> decode_json(const nlohmann::json& value, Journal& out);
void encode_json(JsonWriter& out, const Journal& value);
Result<void, JsonError> decode_json(const nlohmann::json& value, Pending& out);
void encode_json(JsonWriter& out, const Pending& value);
Result<void, JsonError> decode_json(const nlohmann::json& value, InstallResult& out);
void encode_json(JsonWriter& out, const InstallResult& value);

/// Reads a record file; the error is the reader's text ("Ошибка файлов: …", "Слишком
/// большой файл метаданных.", "Некорректные метаданные: …").
template <class T>
[[nodiscard]] Result<T, std::string> read_update_record(const std::filesystem::path& path);
/// Writes a record file atomically; the error is the writer's text.
template <class T>
[[nodiscard]] Result<void, std::string> write_update_record(const std::filesystem::path& path, const T& value);

/// The custom object of a signed target as a `Release`.
[[nodiscard]] Result<Release, std::string> parse_release(const nlohmann::json& custom);

/// Passes only a release this launcher may take: format 1, the given channel and platform,
/// notes of at most 500 characters without control characters but line feeds, a version of
/// at most 48 bytes without build part (without pre-release on "stable"), `required_below`
/// without build part and not above the version. Else "Параметры подписанного релиза не
/// подходят для этого лаунчера.".
[[nodiscard]] Result<void, std::string> validate_release(const Release& release, std::string_view channel,
                                                         std::string_view platform);

}  // namespace veltra::update
