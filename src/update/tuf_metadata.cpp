/*
 * Parses the four kinds of signed update metadata and checks them against signatures, listed
 * lengths and listed hashes. Each parser first runs the shared parse_signed step, which checks the
 * common fields and keeps the canonical form of the signed part, then reads the fields of its own
 * kind. Parsing proves nothing about who signed: a caller has to pass the document to verify_role
 * with a root it trusts. check_meta_file separately ties raw bytes to the entry another document
 * lists for them. Expiry is parsed here but not compared with a clock, and nothing is kept between
 * calls.
 */
#include "update/tuf_metadata.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "support/canonical_json.h"
#include "support/digest.h"
#include "support/hex.h"
#include "support/json.h"

namespace veltra::update {
namespace {

using nlohmann::json;

// Caps the input of all four parsers. The TufLimits defaults have the same value but are set
// separately, so raising a limit there does not raise this one.
constexpr std::size_t kMaxMetadataBytes = 524'288;

Result<void, std::string> invalid(std::string_view what, std::string_view detail) {
    return fail(std::string(what) + ": " + std::string(detail));
}

// The result points into `object` and is valid only while that value lives unchanged. Null means
// the member is absent; a member holding JSON null still gives a pointer.
const json* member(const json& object, std::string_view name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// An absent member and one of the wrong type both give nothing, so a caller that must tell them
// apart tests with member first, as parse_meta_file does for the length.
std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view name) {
    // The strict reader keeps every non-negative integer unsigned.
    const json* value = member(object, name);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// Checks the envelope and the fields common to all kinds. The signatures are only decoded here,
// not verified.
Result<SignedDocument, std::string> parse_signed(std::string_view bytes, std::string_view type) {
    const std::string what = std::string(type) + " metadata";
    JsonReadOptions options;
    options.max_bytes = kMaxMetadataBytes;
    auto parsed = parse_json_strict(bytes, options);
    if (!parsed) return fail(what + ": " + parsed.error().description);
    const json& top = *parsed;
    const json* signatures = top.is_object() ? member(top, "signatures") : nullptr;
    const json* signed_value = top.is_object() ? member(top, "signed") : nullptr;
    if (signatures == nullptr || !signatures->is_array() || signed_value == nullptr ||
        !signed_value->is_object()) {
        return fail(what + ": no signed object or signature list");
    }
    SignedDocument document;
    document.bytes = std::string(bytes);
    // Entries keep their order and repeats are kept as well; verify_role sorts out which ones
    // count. A single malformed entry refuses the whole document.
    for (const json& entry : *signatures) {
        const json* keyid = entry.is_object() ? member(entry, "keyid") : nullptr;
        const json* sig = entry.is_object() ? member(entry, "sig") : nullptr;
        if (keyid == nullptr || !keyid->is_string() || sig == nullptr || !sig->is_string()) {
            return fail(what + ": malformed signature entry");
        }
        auto raw = from_hex(sig->get<std::string>());
        if (!raw) return fail(what + ": signature is not hexadecimal");
        document.signatures.emplace_back(keyid->get<std::string>(), std::move(*raw));
    }
    // Signatures cover the canonical form of the signed object, not the bytes as received, so
    // whitespace or member order in the file does not affect them. verify_role uses this string as
    // the message.
    auto canonical = canonical_json(*signed_value);
    if (!canonical) return fail(what + ": " + canonical.error().description);
    document.canonical_signed = std::move(*canonical);
    // The kind is part of the signed content, so a document signed as one kind cannot be read as
    // another, even where two roles share a key.
    const json* kind = member(*signed_value, "_type");
    if (kind == nullptr || !kind->is_string() || kind->get<std::string>() != type) {
        return fail(what + ": wrong _type");
    }
    document.type = std::string(type);
    const json* spec = member(*signed_value, "spec_version");
    // The dot matters: "1.0.31" is accepted, while "10.0" is refused.
    if (spec == nullptr || !spec->is_string() || !spec->get<std::string>().starts_with("1.")) {
        return fail(what + ": unsupported spec_version");
    }
    const auto version = unsigned_member(*signed_value, "version");
    if (!version || *version == 0) return fail(what + ": version is not a positive integer");
    document.version = *version;
    const json* expires = member(*signed_value, "expires");
    const auto when = expires != nullptr && expires->is_string()
                          ? parse_tuf_time(expires->get<std::string>())
                          : std::nullopt;
    if (!when) return fail(what + ": malformed expires");
    document.expires = *when;
    document.signed_value = *signed_value;
    return document;
}

// Decoding and encoding again brings every digest to the one spelling to_hex writes, so
// check_meta_file can compare plain strings. Algorithm names are not judged here; an unknown one
// is refused when the file is checked. An empty object is an error.
Result<std::map<std::string, std::string>, std::string> parse_hashes(const json& hashes,
                                                                     std::string_view what) {
    if (!hashes.is_object() || hashes.empty()) return fail(std::string(what) + ": malformed hashes");
    std::map<std::string, std::string> out;
    for (const auto& [algorithm, digest] : hashes.items()) {
        if (!digest.is_string()) return fail(std::string(what) + ": malformed hashes");
        const auto bytes = from_hex(digest.get<std::string>());
        if (!bytes) return fail(std::string(what) + ": hash is not hexadecimal");
        out.emplace(algorithm, to_hex(*bytes));
    }
    return out;
}

// The version is required, while length and hashes are optional and stay empty when not listed.
Result<MetaFile, std::string> parse_meta_file(const json& value, std::string_view what) {
    MetaFile file;
    const auto version = value.is_object() ? unsigned_member(value, "version") : std::nullopt;
    if (!version || *version == 0) return fail(std::string(what) + ": malformed version");
    file.version = *version;
    // A length that is present but malformed has to be an error. Treated as absent, it would make
    // check_meta_file skip the length comparison.
    if (member(value, "length") != nullptr) {
        file.length = unsigned_member(value, "length");
        if (!file.length) return fail(std::string(what) + ": malformed length");
    }
    if (const json* hashes = member(value, "hashes")) {
        auto parsed = parse_hashes(*hashes, what);
        if (!parsed) return fail(std::move(parsed.error()));
        file.hashes = std::move(*parsed);
    }
    return file;
}

// An empty result means that the algorithm is not supported or that hashing failed; a real digest
// has 64 digits for sha256 and 128 for sha512.
std::string digest_hex(std::string_view algorithm, std::string_view bytes) {
    if (algorithm == "sha256") return sha256_hex(bytes);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (algorithm != "sha512" ||
        EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha512(), nullptr) != 1) {
        return {};
    }
    return to_hex(std::span<const std::uint8_t>(out, length));
}

}  // namespace

std::optional<std::int64_t> parse_tuf_time(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    // Accepts digits only, so signs and spaces are refused. For "2031-07-04T00:00:00Z", number(5,
    // 2) reads '0' and then '7' and gives 0 * 10 + 7 = 7.
    auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so July 2031 becomes 131 and 6.
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    // "1970-01-02T00:00:00Z" gives 86400.
    return static_cast<std::int64_t>(timegm(&parts));
}

Result<RootMetadata, std::string> parse_root(std::string_view bytes) {
    auto document = parse_signed(bytes, "root");
    if (!document) return fail(std::move(document.error()));
    RootMetadata root;
    const json& signed_value = document->signed_value;
    const json* consistent = member(signed_value, "consistent_snapshot");
    // An absent or non-boolean member counts as false.
    root.consistent_snapshot = consistent != nullptr && consistent->is_boolean() && consistent->get<bool>();
    const json* keys = member(signed_value, "keys");
    const json* roles = member(signed_value, "roles");
    if (keys == nullptr || !keys->is_object() || roles == nullptr || !roles->is_object()) {
        return fail(std::string("root metadata: no keys or roles"));
    }
    for (const auto& [keyid, key] : keys->items()) {
        auto parsed = parse_tuf_key(key);
        // A key of an unknown kind can sign nothing here; the roles that need it fail their
        // threshold instead of the whole root.
        if (parsed) root.keys.emplace(keyid, std::move(*parsed));
    }
    // All four roles must be present and well formed; other roles are ignored. A key id without an
    // entry in `keys` is accepted here, because unknown kinds of key were dropped above, and
    // verify_role passes over it.
    for (const char* name : {"root", "timestamp", "snapshot", "targets"}) {
        const json* role = member(*roles, name);
        const json* keyids = role != nullptr && role->is_object() ? member(*role, "keyids") : nullptr;
        const auto threshold = role != nullptr && role->is_object() ? unsigned_member(*role, "threshold")
                                                                      : std::nullopt;
        const std::uint64_t required = threshold.value_or(0);  // 0 is no valid threshold either
        if (keyids == nullptr || !keyids->is_array() || required == 0) {
            return fail(std::string("root metadata: malformed role ") + name);
        }
        TufRole parsed{{}, required};
        for (const json& keyid : *keyids) {
            if (!keyid.is_string()) return fail(std::string("root metadata: malformed role ") + name);
            parsed.keyids.push_back(keyid.get<std::string>());
        }
        root.roles.emplace(name, std::move(parsed));
    }
    // `signed_value` refers into `document`, so the move has to come after the last read through
    // it.
    root.document = std::move(*document);
    return root;
}

Result<TimestampMetadata, std::string> parse_timestamp(std::string_view bytes) {
    auto document = parse_signed(bytes, "timestamp");
    if (!document) return fail(std::move(document.error()));
    const json* meta = member(document->signed_value, "meta");
    // Of the listed files only the snapshot is read; other entries are ignored.
    const json* snapshot = meta != nullptr && meta->is_object() ? member(*meta, "snapshot.json") : nullptr;
    if (snapshot == nullptr) return fail(std::string("timestamp metadata: no snapshot.json"));
    auto file = parse_meta_file(*snapshot, "timestamp metadata");
    if (!file) return fail(std::move(file.error()));
    return TimestampMetadata{std::move(*document), std::move(*file)};
}

Result<SnapshotMetadata, std::string> parse_snapshot(std::string_view bytes) {
    auto document = parse_signed(bytes, "snapshot");
    if (!document) return fail(std::move(document.error()));
    const json* meta = member(document->signed_value, "meta");
    if (meta == nullptr || !meta->is_object() || !meta->contains("targets.json")) {
        return fail(std::string("snapshot metadata: no targets.json"));
    }
    SnapshotMetadata snapshot;
    // Every listed file is parsed, not just the required "targets.json", so one malformed entry
    // refuses the whole snapshot.
    for (const auto& [name, value] : meta->items()) {
        auto file = parse_meta_file(value, "snapshot metadata");
        if (!file) return fail(std::move(file.error()));
        snapshot.meta.emplace(name, std::move(*file));
    }
    snapshot.document = std::move(*document);
    return snapshot;
}

// Unlike a file entry in the snapshot or timestamp, a target must list both its length and its
// hashes. One malformed target refuses the whole document.
Result<TargetsMetadata, std::string> parse_targets(std::string_view bytes) {
    auto document = parse_signed(bytes, "targets");
    if (!document) return fail(std::move(document.error()));
    const json* targets = member(document->signed_value, "targets");
    if (targets == nullptr || !targets->is_object()) return fail(std::string("targets metadata: no targets"));
    TargetsMetadata parsed;
    for (const auto& [name, value] : targets->items()) {
        const auto length = value.is_object() ? unsigned_member(value, "length") : std::nullopt;
        const json* hashes = value.is_object() ? member(value, "hashes") : nullptr;
        if (!length || hashes == nullptr) return fail("targets metadata: malformed target " + name);
        auto digests = parse_hashes(*hashes, "targets metadata");
        if (!digests) return fail(std::move(digests.error()));
        // `custom` stays JSON null when the target lists none; its content is passed on unchecked.
        TargetInfo info{*length, std::move(*digests), nullptr};
        if (const json* custom = member(value, "custom")) info.custom = *custom;
        parsed.targets.emplace(name, std::move(info));
    }
    parsed.document = std::move(*document);
    return parsed;
}

// Counts distinct keys of the role with a valid signature, not signatures. With a threshold of 2
// and one key listed under two key ids, two valid signatures still count as 1 and the result is "1
// of 2". Signatures by other keys are passed over without an error, so a document may carry extra
// ones.
Result<void, std::string> verify_role(const RootMetadata& root, std::string_view role,
                                      const SignedDocument& document) {
    const auto found = root.roles.find(std::string(role));
    if (found == root.roles.end()) return invalid(role, "role missing from the root");
    const TufRole& listed = found->second;
    // Points into `root.keys`, which stays unchanged during the call.
    std::vector<const TufKey*> counted;
    for (const auto& [keyid, signature] : document.signatures) {
        if (std::find(listed.keyids.begin(), listed.keyids.end(), keyid) == listed.keyids.end()) continue;
        const auto key = root.keys.find(keyid);
        if (key == root.keys.end()) continue;
        // Only keys that already verified are in `counted`, so a bad signature does not keep a
        // later good one by the same key from counting. The comparison is by key material, since
        // key ids may differ for one key.
        const bool seen = std::any_of(counted.begin(), counted.end(),
                                      [&](const TufKey* other) { return other->same_key(key->second); });
        if (seen) continue;
        if (verify_tuf_signature(key->second, document.canonical_signed, signature)) {
            counted.push_back(&key->second);
        }
    }
    // parse_root refuses a threshold of 0, so a document without signatures fails against any root
    // it produced.
    if (counted.size() < listed.threshold) {
        return fail(document.type + " metadata: signature threshold of the " + std::string(role) +
                    " role not met (" + std::to_string(counted.size()) + " of " +
                    std::to_string(listed.threshold) + ")");
    }
    return {};
}

// Compares only what the entry lists: an absent length or hash list is not an error. The version
// in the entry is not compared here, so that is left to the caller.
Result<void, std::string> check_meta_file(const MetaFile& listed, std::string_view name,
                                          std::string_view bytes) {
    if (listed.length && *listed.length != bytes.size()) return invalid(name, "length differs from the listed one");
    // Every listed hash has to match. An unsupported algorithm is refused even when a sha256
    // beside it matches, so no listed digest goes unchecked in a successful result.
    for (const auto& [algorithm, digest] : listed.hashes) {
        const std::string actual = digest_hex(algorithm, bytes);
        if (actual.empty()) return invalid(name, "unsupported hash algorithm " + algorithm);
        if (actual != digest) return invalid(name, algorithm + " differs from the listed one");
    }
    return {};
}

}  // namespace veltra::update
