/*
 * Moves skins between three forms: JSON, the StoredSkin struct and raw PNG bytes. Reading splits
 * in two steps: parse_stored_skin looks only at the presence and JSON types of the members, and
 * decode_stored_skin later judges their values. A parsed skin is therefore not yet fit for use
 * until decoding succeeds. The built-in skin comes from bytes compiled into the program.
 */
#include "profile/stored_skin.h"

#include "profile/skin_png.h"
#include "support/base64.h"
#include "support/digest.h"

namespace veltra::profile {
namespace {

constexpr unsigned char kDefaultSkinPng[] = {
#include "profile/default_skin_png.inc"
};

}  // namespace

std::string_view default_skin_png() {
    return {reinterpret_cast<const char*>(kDefaultSkinPng), sizeof kDefaultSkinPng};
}

// Base64 text and digest are both computed from the same embedded bytes on each call, so they
// agree whatever picture is compiled in.
StoredSkin default_stored_skin(std::int64_t revision) {
    return StoredSkin{base64_encode(default_skin_png()), "classic", sha256_hex(default_skin_png()), revision, false};
}

std::optional<StoredSkin> parse_stored_skin(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto member = [&](const char* name) -> const nlohmann::json* {
        auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    const auto* png = member("png_base64");
    const auto* model = member("model");
    const auto* digest = member("sha256");
    const auto* revision = member("revision");
    const auto* custom = member("custom");
    if (png == nullptr || !png->is_string() || model == nullptr || !model->is_string() || digest == nullptr ||
        !digest->is_string() || revision == nullptr || !revision->is_number_integer() || custom == nullptr ||
        !custom->is_boolean()) {
        return std::nullopt;
    }
    // is_number_integer also accepts unsigned values, and reading 9223372036854775808 as a signed
    // 64-bit number would turn it negative, so such revisions are refused first.
    if (revision->is_number_unsigned() && revision->get<std::uint64_t>() > std::uint64_t{INT64_MAX}) return std::nullopt;
    return StoredSkin{png->get<std::string>(), model->get<std::string>(), digest->get<std::string>(),
                      revision->get<std::int64_t>(), custom->get<bool>()};
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json stored_skin_json(const StoredSkin& skin) {
    nlohmann::ordered_json out;
    out["png_base64"] = skin.png_base64;
    out["model"] = skin.model;
    out["sha256"] = skin.sha256;
    out["revision"] = skin.revision;
    out["custom"] = skin.custom;
    return out;
}

auth::AuthResult<std::string> decode_stored_skin(const StoredSkin& skin) {
    // The length is tested before decoding, so oversized text costs no decoding work. The limit
    // follows from 262144 bytes: 87382 groups of three, four characters each, make 349528.
    if ((skin.model != "classic" && skin.model != "slim") || skin.revision < 0 ||
        skin.png_base64.size() > kMaxSkinBase64Chars) {
        return fail(auth::local_error("Некорректный ответ системы скинов."));
    }
    auto bytes = base64_decode_to_string(skin.png_base64);
    if (!bytes) return fail(auth::local_error("Некорректные данные скина."));
    // This is an exact text comparison, so a digest in upper-case hex fails.
    if (sha256_hex(*bytes) != skin.sha256) return fail(auth::local_error("Не совпала контрольная сумма скина."));
    // Only the verdict is used here: the decoded picture is dropped and the caller gets the
    // original PNG bytes.
    if (auto checked = validate_skin_png(*bytes, skin.model == "slim"); !checked) return fail(std::move(checked.error()));
    return std::move(*bytes);
}

}  // namespace veltra::profile
