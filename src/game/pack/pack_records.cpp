/*
 * Turns the pack records into JSON text and back, and builds the paths of their files. Reading
 * goes from the outside in: a byte reader sets the size limit, then the record's own decode_json
 * runs, and its manifest and file entries are decoded by the overloads for those types. Writing
 * follows the same nesting, key by key. A new struct field therefore needs a line in the decoder
 * and one in the encoder and, for PackFile and PackManifest, its name in the list of known fields.
 */
#include "game/pack/pack_records.h"

#include <array>

#include "game/files/json_file.h"
#include "game/folder_names.h"
#include "support/json_record.h"

namespace veltra::game {
namespace {

// Must name each key the PackFile decoder reads, since a key missing here makes a record that
// carries it fail before any field is looked at. The array size is written out, so it changes
// together with the names.
constexpr std::array<std::string_view, 7> kPackFileFields = {"path", "sha256", "size",   "url",
                                                             "local", "rule",  "license"};
constexpr std::array<std::string_view, 6> kPackManifestFields = {"format",    "id",       "version",
                                                                 "minecraft", "neoforge", "files"};

// The type argument alone selects which record is decoded, so both public byte readers share one
// size limit.
template <class T>
Result<T, JsonError> read_record_bytes(std::string_view bytes) {
    JsonReadOptions options;
    options.max_bytes = kMaxStateFileBytes;
    return read_json_text<T>(bytes, options);
}

// An absent value writes no key at all, while a present empty string still writes one ("url":""),
// so the two stay different after a round trip.
void optional_text(JsonWriter& out, std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    out.key(name);
    out.string(*value);
}

}  // namespace

Result<void, JsonError> decode_json(const nlohmann::json& value, PackFile& out) {
    // Runs before the first field is read, so a record with an unknown key leaves `out` untouched.
    if (auto known = refuse_unknown_fields(value, kPackFileFields); !known) return known;
    RecordReader reader(value, "struct PackFile");
    reader.required("path", out.path);
    reader.required("sha256", out.sha256);
    reader.required("size", out.size);
    reader.optional("url", out.url);
    reader.optional("local", out.local);
    // Required although the struct starts with Rule::Replace: a record without a rule is an error,
    // not a silent Replace.
    reader.required("rule", out.rule);
    reader.optional("license", out.license);
    // The calls above are not checked one by one; a failure in any of them reaches the caller only
    // through this result.
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, PackManifest& out) {
    if (auto known = refuse_unknown_fields(value, kPackManifestFields); !known) return known;
    RecordReader reader(value, "struct Manifest");
    // The number is stored as read and not compared with 1, the struct's default.
    reader.required("format", out.format);
    reader.required("id", out.id);
    reader.required("version", out.version);
    reader.required("minecraft", out.minecraft);
    reader.required("neoforge", out.neoforge);
    reader.required("files", out.files);
    return reader.finish();
}

// No list of known fields here, but the nested manifest keeps its own: an extra key beside
// "manifest" is skipped, the same key inside it fails the whole read.
Result<void, JsonError> decode_json(const nlohmann::json& value, PendingPackInstall& out) {
    RecordReader reader(value, "struct Pending");
    reader.required("manifest", out.manifest);
    reader.required("source_dir", out.source_dir);
    reader.required("transaction", out.transaction);
    // The encoder omits this key and the next two when they are empty or false, so requiring them
    // would reject records it wrote itself.
    reader.with_default("new_archives", out.new_archives);
    reader.with_default("created_files", out.created_files);
    reader.with_default("given_up", out.given_up);
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, Receipt& out) {
    RecordReader reader(value, "struct Receipt");
    reader.required("manifest", out.manifest);
    reader.required("source_dir", out.source_dir);
    return reader.finish();
}

void encode_json(JsonWriter& out, const PackFile& value) {
    out.begin_object();
    out.key("path");
    out.string(value.path);
    out.key("sha256");
    out.string(value.sha256);
    out.key("size");
    out.unsigned_integer(value.size);
    optional_text(out, "url", value.url);
    optional_text(out, "local", value.local);
    out.key("rule");
    encode_json(out, value.rule);
    optional_text(out, "license", value.license);
    out.end_object();
}

void encode_json(JsonWriter& out, const PackManifest& value) {
    out.begin_object();
    out.key("format");
    out.unsigned_integer(value.format);
    out.key("id");
    out.string(value.id);
    out.key("version");
    out.string(value.version);
    out.key("minecraft");
    out.string(value.minecraft);
    out.key("neoforge");
    out.string(value.neoforge);
    out.key("files");
    encode_json(out, value.files);
    out.end_object();
}

void encode_json(JsonWriter& out, const PendingPackInstall& value) {
    out.begin_object();
    out.key("manifest");
    encode_json(out, value.manifest);
    out.key("source_dir");
    out.path(value.source_dir);
    out.key("transaction");
    out.string(value.transaction);
    if (!value.new_archives.empty()) {
        out.key("new_archives");
        encode_json(out, value.new_archives);
    }
    if (!value.created_files.empty()) {
        out.key("created_files");
        encode_json(out, value.created_files);
    }
    // Only true is ever written, because a missing key already reads back as false.
    if (value.given_up) {
        out.key("given_up");
        out.boolean(true);
    }
    out.end_object();
}

void encode_json(JsonWriter& out, const Receipt& value) {
    out.begin_object();
    out.key("manifest");
    encode_json(out, value.manifest);
    out.key("source_dir");
    out.path(value.source_dir);
    out.end_object();
}

Result<Receipt, JsonError> read_receipt_bytes(std::string_view bytes) { return read_record_bytes<Receipt>(bytes); }

Result<PendingPackInstall, JsonError> read_pending_pack_bytes(std::string_view bytes) {
    return read_record_bytes<PendingPackInstall>(bytes);
}

// File order counts in a comparison of these texts: the same two files listed as A, B and as B, A
// give different texts.
Result<std::string, JsonError> pack_manifest_compact_json(const PackManifest& manifest) {
    return record_to_json_text(manifest, JsonLayout::Compact);
}

std::filesystem::path installed_pack_path(const std::filesystem::path& root) { return profile_dir(root) / "pack.json"; }
std::filesystem::path pending_pack_path(const std::filesystem::path& root) {
    return profile_dir(root) / "pending-pack.json";
}
std::filesystem::path pack_cache_dir(const std::filesystem::path& root) { return cache_dir(root) / "pack"; }
// Built on pack_cache_dir, so moving the cache folder moves this record with it.
std::filesystem::path auto_manifest_path(const std::filesystem::path& root) {
    return pack_cache_dir(root) / "auto-manifest.json";
}
std::filesystem::path distribution_path(const std::filesystem::path& root) {
    return profile_dir(root) / "distribution.json";
}
std::filesystem::path distribution_pending_path(const std::filesystem::path& root) {
    return profile_dir(root) / "distribution-pending.json";
}

}  // namespace veltra::game
