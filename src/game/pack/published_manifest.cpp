/*
 * Converts the published manifest and the saved channel state between JSON and their structs.
 * Downloaded bytes pass a strict parse under a size limit, then the `decode_json` overloads, which
 * nest from the manifest to its file entries and on to the side and rule names. The writers follow
 * the same nesting and emit keys in a fixed order. The name tables serve both directions, so a
 * name that is written also reads back to the same value.
 */
#include "game/pack/published_manifest.h"

#include <array>

#include "support/json_record.h"

namespace veltra::game {
namespace {

// These names must match the `required` calls of the PublishedFile reader. A field added only
// there would be refused as unknown before the reader ran.
constexpr std::array<std::string_view, 7> kPublishedFileFields = {"path", "sha256", "size",   "url",
                                                                  "side", "rule",   "license"};

constexpr std::array<std::string_view, 7> kPublishedFields = {
    "format", "pack_id", "version", "minecraft", "neoforge", "min_launcher", "files"};

// A closed set of names read back into its enumeration, by exact text.
template <class Enum>
Result<void, JsonError> decode_name(const nlohmann::json& value, std::span<const std::string_view> names,
                                    Enum& out) {
    if (!value.is_string()) return fail(invalid_json_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text == names[i]) {
            // The position in the table becomes the enumeration value: "server" sits at index 1 of
            // `kSideNames` and so reads as `Side::Server`. On a mismatch `out` keeps its earlier
            // value.
            out = static_cast<Enum>(i);
            return {};
        }
    }
    return fail(JsonError{"unknown variant `" + text + "`, expected one of " + listed_names(names)});
}

// In declaration order, so that the index is the enumeration's value.
constexpr std::array<std::string_view, 3> kSideNames = {"client", "server", "both"};
// Reordering these names or the enumerators on one side only would silently swap rules: "preserve"
// must stay at index 2 to mean `Rule::Preserve`.
constexpr std::array<std::string_view, 3> kRuleNames = {"replace", "backup", "preserve"};

}  // namespace

// The value indexes the table without a range check, so it must be one of the declared
// enumerators.
std::string_view side_name(Side side) {
    return kSideNames[static_cast<std::size_t>(side)];
}
std::string_view rule_name(Rule rule) {
    return kRuleNames[static_cast<std::size_t>(rule)];
}

Result<void, JsonError> decode_json(const nlohmann::json& value, Side& out) {
    return decode_name(value, kSideNames, out);
}

Result<void, JsonError> decode_json(const nlohmann::json& value, Rule& out) {
    return decode_name(value, kRuleNames, out);
}

Result<void, JsonError> decode_json(const nlohmann::json& value, PublishedFile& out) {
    // Unknown keys are looked for before any field is read, so an entry with both a misspelt and a
    // missing key is reported for the misspelt one.
    if (auto known = refuse_unknown_fields(value, kPublishedFileFields); !known) return known;
    RecordReader reader(value, "struct PublishedFile");
    reader.required("path", out.path);
    reader.required("sha256", out.sha256);
    reader.required("size", out.size);
    reader.required("url", out.url);
    reader.required("side", out.side);
    reader.required("rule", out.rule);
    reader.required("license", out.license);
    // The results of the `required` calls are not looked at one by one; the outcome of the whole
    // record comes from `finish`, so it must be called and returned.
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, Published& out) {
    if (auto known = refuse_unknown_fields(value, kPublishedFields); !known) return known;
    RecordReader reader(value, "struct Published");
    reader.required("format", out.format);
    reader.required("pack_id", out.pack_id);
    reader.required("version", out.version);
    reader.required("minecraft", out.minecraft);
    reader.required("neoforge", out.neoforge);
    reader.required("min_launcher", out.min_launcher);
    reader.required("files", out.files);
    return reader.finish();
}

Result<void, JsonError> decode_json(const nlohmann::json& value, PackSourceState& out) {
    RecordReader reader(value, "struct Saved");
    // No unknown-key test runs at this level, so an extra key beside these three does not make a
    // saved state unreadable.
    reader.required("source", out.source);
    reader.required("checked", out.checked);
    reader.required("manifest", out.manifest);
    return reader.finish();
}

void encode_json(JsonWriter& out, Side value) { out.string(side_name(value)); }
void encode_json(JsonWriter& out, Rule value) { out.string(rule_name(value)); }

void encode_json(JsonWriter& out, const PublishedFile& value) {
    out.begin_object();
    out.key("path");
    out.string(value.path);
    out.key("sha256");
    out.string(value.sha256);
    out.key("size");
    out.unsigned_integer(value.size);
    out.key("url");
    out.string(value.url);
    out.key("side");
    encode_json(out, value.side);
    out.key("rule");
    encode_json(out, value.rule);
    out.key("license");
    out.string(value.license);
    out.end_object();
}

// The key order here is part of the written format; moving a pair changes the bytes produced for
// the same manifest.
void encode_json(JsonWriter& out, const Published& value) {
    out.begin_object();
    out.key("format");
    out.unsigned_integer(value.format);
    out.key("pack_id");
    out.string(value.pack_id);
    out.key("version");
    out.string(value.version);
    out.key("minecraft");
    out.string(value.minecraft);
    out.key("neoforge");
    out.string(value.neoforge);
    out.key("min_launcher");
    out.string(value.min_launcher);
    out.key("files");
    encode_json(out, value.files);
    out.end_object();
}

void encode_json(JsonWriter& out, const PackSourceState& value) {
    out.begin_object();
    out.key("source");
    out.string(value.source);
    out.key("checked");
    out.unsigned_integer(value.checked);
    out.key("manifest");
    encode_json(out, value.manifest);
    out.end_object();
}

Result<Published, JsonError> read_published_bytes(std::string_view bytes) {
    JsonReadOptions options;
    // The limit goes to the parser with the bytes, so oversized input fails there and no record is
    // built from it.
    options.max_bytes = kMaxPublishedManifestBytes;
    auto document = parse_json_strict(bytes, options);
    if (!document) return fail(std::move(document.error()));
    return from_json_value<Published>(*document);
}

}  // namespace veltra::game
