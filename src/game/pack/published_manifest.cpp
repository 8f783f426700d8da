#include "game/pack/published_manifest.h"

#include <array>

#include "support/json_record.h"

namespace veltra::game {
namespace {

constexpr std::array<std::string_view, 7> kPublishedFileFields = {"path", "sha256", "size",   "url",
                                                                  "side", "rule",   "license"};

// "`a`, `b`, `c`": the accepted names as a fault lists them.
template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& names) {
    std::string text;
    for (std::string_view name : names) {
        if (!text.empty()) text += ", ";
        text += "`" + std::string(name) + "`";
    }
    return text;
}

// A closed set of names read back into its enumeration, by exact text.
template <class Enum, std::size_t N>
Result<void, JsonError> decode_name(const nlohmann::json& value,
                                    const std::array<std::string_view, N>& names, Enum& out) {
    if (!value.is_string()) return fail(invalid_json_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            out = static_cast<Enum>(i);
            return {};
        }
    }
    return fail(JsonError{"unknown variant `" + text + "`, expected one of " + listed(names)});
}

// In declaration order, so that the index is the enumeration's value.
constexpr std::array<std::string_view, 3> kSideNames = {"client", "server", "both"};
constexpr std::array<std::string_view, 3> kRuleNames = {"replace", "backup", "preserve"};

}  // namespace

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
    if (value.is_object()) {
        for (const auto& item : value.items()) {
            const std::string& key = item.key();
            bool known = false;
            for (std::string_view field : kPublishedFileFields) known = known || key == field;
            if (!known) {
                return fail(JsonError{"unknown field `" + key + "`, expected one of " +
                                      listed(kPublishedFileFields)});
            }
        }
    }
    RecordReader reader(value, "struct PublishedFile");
    reader.required("path", out.path);
    reader.required("sha256", out.sha256);
    reader.required("size", out.size);
    reader.required("url", out.url);
    reader.required("side", out.side);
    reader.required("rule", out.rule);
    reader.required("license", out.license);
    return reader.finish();
}

}  // namespace veltra::game
