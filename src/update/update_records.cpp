/*
 * Turns the self-update's records into JSON and back, and judges a signed release before it is
 * used. A file read goes through the JSON reader into the decode_json overload of the record's
 * type, and a write goes through the matching encode_json, so the two must agree on key names.
 * Release can only be decoded here: parse_release settles its shape, and validate_release has to
 * be called after it to settle whether the values suit this launcher. Failures travel as JsonError
 * inside the decoders and leave the file and release functions as plain text.
 */
#include "update/update_records.h"

#include <algorithm>
#include <array>

#include "game/files/json_file.h"
#include "support/utf8.h"

namespace veltra::update {
using nlohmann::json;

// A number fails as a wrong type and an unparsable string as a wrong value. `out` is assigned only
// after parsing succeeds, so a failure leaves it as it was.
Result<void, JsonError> decode_json(const json& value, SemVer& out) {
    if (!value.is_string()) return fail(invalid_json_type(value, "a semantic version"));
    auto parsed = parse_semver(value.get_ref<const std::string&>());
    if (!parsed) return fail(invalid_json_value(value, "a semantic version"));
    out = std::move(*parsed);
    return {};
}

void encode_json(JsonWriter& out, const SemVer& value) { out.string(value.text()); }

Result<void, JsonError> decode_json(const json& value, Release& out) {
    // A new field needs an entry here as well as a reader call below; with the call alone, a
    // document carrying the field would be refused as having an unknown one.
    constexpr std::array<std::string_view, 6> fields = {"format", "version", "channel", "platform", "notes", "required_below"};
    if (auto known = refuse_unknown_fields(value, fields); !known) return known;
    RecordReader reader(value, "struct Release", true);
    reader.required("format", out.format);
    reader.required("version", out.version);
    reader.required("channel", out.channel);
    reader.required("platform", out.platform);
    reader.required("notes", out.notes);
    reader.optional("required_below", out.required_below);
    // The calls above return nothing that is checked here; their outcome surfaces in finish().
    // After a failure `out` may be partly filled and must not be used.
    return reader.finish();
}

Result<void, JsonError> decode_json(const json& value, History& out) {
    constexpr std::array<std::string_view, 3> fields = {"root", "version", "sha256"};
    if (auto known = refuse_unknown_fields(value, fields); !known) return known;
    RecordReader reader(value, "struct History", true);
    // Only `root` is demanded, so {"root": 3} is a complete history without a version or a hash.
    reader.required("root", out.root);
    reader.optional("version", out.version);
    reader.optional("sha256", out.sha256);
    return reader.finish();
}

void encode_json(JsonWriter& out, const History& value) {
    out.begin_object();
    out.key("root");
    out.unsigned_integer(value.root);
    // Both optional keys are written even when their values are unset; the encode_json overload
    // for optionals decides what stands there.
    out.key("version");
    encode_json(out, value.version);
    out.key("sha256");
    encode_json(out, value.sha256);
    out.end_object();
}

Result<void, JsonError> decode_json(const json& value, Journal& out) {
    constexpr std::array<std::string_view, 2> fields = {"version", "sha256"};
    if (auto known = refuse_unknown_fields(value, fields); !known) return known;
    RecordReader reader(value, "struct Journal", true);
    reader.required("version", out.version);
    reader.required("sha256", out.sha256);
    return reader.finish();
}

void encode_json(JsonWriter& out, const Journal& value) {
    out.begin_object();
    out.key("version");
    encode_json(out, value.version);
    out.key("sha256");
    out.string(value.sha256);
    out.end_object();
}

Result<void, JsonError> decode_json(const json& value, Pending& out) {
    constexpr std::array<std::string_view, 4> fields = {"from", "to", "sha256", "length"};
    if (auto known = refuse_unknown_fields(value, fields); !known) return known;
    RecordReader reader(value, "struct Pending", true);
    reader.required("from", out.from);
    reader.required("to", out.to);
    reader.required("sha256", out.sha256);
    // Being required, a missing length is an error and never passes as the struct's default of 0.
    reader.required("length", out.length);
    return reader.finish();
}

void encode_json(JsonWriter& out, const Pending& value) {
    out.begin_object();
    out.key("from");
    encode_json(out, value.from);
    out.key("to");
    encode_json(out, value.to);
    out.key("sha256");
    out.string(value.sha256);
    out.key("length");
    out.unsigned_integer(value.length);
    out.end_object();
}

// Accepts three forms: the string "Failed", {"Failed": null} and {"Installed": "1.2.3"}. A bare
// "Installed" is refused, since it would carry no version.
Result<void, JsonError> decode_json(const json& value, InstallResult& out) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == "Failed") {
            out = InstallResult::failure();
            return {};
        }
        return fail(invalid_json_value(value, "variant `Failed`"));
    }
    // The size check must come before begin() is read: an empty object has no first member to
    // refer to.
    if (!value.is_object() || value.size() != 1) return fail(invalid_json_type(value, "enum InstallResult"));
    const std::string& name = value.begin().key();
    const json& member = value.begin().value();
    if (name == "Installed" && member.is_string()) {
        // The text is taken as it is, without parsing it as a semantic version.
        out = InstallResult::installed(member.get<std::string>());
        return {};
    }
    if (name == "Failed" && member.is_null()) {
        out = InstallResult::failure();
        return {};
    }
    return fail(JsonError{"unknown variant `" + name + "`, expected `Installed` or `Failed`"});
}

// Failure becomes the bare string and success a one-member object, both of which the decoder above
// accepts. `installed_version` is not written for a failure.
void encode_json(JsonWriter& out, const InstallResult& value) {
    if (value.failed) {
        out.string("Failed");
        return;
    }
    out.begin_object();
    out.key("Installed");
    out.string(value.installed_version);
    out.end_object();
}

// Only the message of the reader's error is kept, so callers can show the failure but get nothing
// more to branch on.
template <class T>
Result<T, std::string> read_update_record(const std::filesystem::path& path) {
    auto record = game::read_json_file<T>(path);
    if (!record) return fail(std::move(record.error().message));
    return std::move(*record);
}

template <class T>
Result<void, std::string> write_update_record(const std::filesystem::path& path, const T& value) {
    auto written = game::write_json_file(path, value);
    if (!written) return fail(std::move(written.error().message));
    return {};
}

// The template bodies live in this source file, so other sources can link only against the types
// listed here. A new record type needs its own line; std::uint32_t is listed for reading only.
template Result<History, std::string> read_update_record<History>(const std::filesystem::path&);
template Result<Journal, std::string> read_update_record<Journal>(const std::filesystem::path&);
template Result<Pending, std::string> read_update_record<Pending>(const std::filesystem::path&);
template Result<InstallResult, std::string> read_update_record<InstallResult>(const std::filesystem::path&);
template Result<std::uint32_t, std::string> read_update_record<std::uint32_t>(const std::filesystem::path&);
template Result<void, std::string> write_update_record<History>(const std::filesystem::path&, const History&);
template Result<void, std::string> write_update_record<Journal>(const std::filesystem::path&, const Journal&);
template Result<void, std::string> write_update_record<Pending>(const std::filesystem::path&, const Pending&);
template Result<void, std::string> write_update_record<InstallResult>(const std::filesystem::path&,
                                                                      const InstallResult&);

// Proves the shape only: a release with format 2 or for another channel still decodes.
Result<Release, std::string> parse_release(const json& custom) {
    auto release = from_json_value<Release>(custom);
    if (!release) return fail("Некорректные метаданные: " + release.error().description);
    return std::move(*release);
}

Result<void, std::string> validate_release(const Release& release, std::string_view channel,
                                           std::string_view platform) {
    // Covers the C0 range, DEL and the C1 range. Only the line feed is spared, so a tab or the
    // carriage return of a "\r\n" line end fails the notes.
    const auto control = [](char32_t c) { return c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F)); };
    // Counts code points, not bytes: 500 Cyrillic letters take 1000 bytes and still pass.
    bool notes_ok = count_code_points(release.notes) <= 500;
    for (std::size_t at = 0; notes_ok && at < release.notes.size();) {
        // next_code_point moves `at` forward, which is what ends the loop; the first control
        // character ends it early.
        notes_ok = !control(next_code_point(release.notes, at));
    }
    // On "stable" 2.0.0-beta.1 fails, while another matching channel admits it. With version
    // 1.4.0, a `required_below` of 1.4.0 passes and 1.5.0 fails. The installed version is not an
    // input, so passing says nothing about the release being newer.
    const bool ok =
        release.format == 1 && release.channel == channel && release.platform == platform && notes_ok && release.version.text().size() <= 48 &&
        release.version.build.empty() && (channel != "stable" || release.version.pre_release.empty()) &&
        (!release.required_below ||
         (release.required_below->build.empty() && *release.required_below <= release.version));
    if (!ok) return fail(std::string("Параметры подписанного релиза не подходят для этого лаунчера."));
    return {};
}

}  // namespace veltra::update
