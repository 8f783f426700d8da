/*
 * Builds a signed update repository in memory as a map from relative path to file bytes. Keys are
 * read from PEM files into `UpdateKeys`, and each key's id is derived from its public half. The
 * body functions make unsigned JSON, and `sign_document` wraps a body with signatures over its
 * canonical bytes. `build_update_repository` works upwards from targets to snapshot to timestamp,
 * because each document states the version, and the timestamp also the hash, of the one below it.
 * `SigningKey` pointers passed between these functions point into the `UpdateKeys` object, which
 * must outlive them.
 */
#include "devserver/update_repository.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "support/canonical_json.h"
#include "support/digest.h"
#include "support/hex.h"

namespace veltra::devserver {
namespace {

using nlohmann::json;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string canonical(const json& value) { return canonical_json(value).value_or(std::string()); }

// An Ed25519 key is given as its raw 32 bytes in hexadecimal, the other kinds as PEM text. A key
// that is neither Ed25519 nor EC is labelled RSA. The key id is a hash of this object, so changing
// any member or spelling here changes the ids.
json public_key_json(EVP_PKEY* key) {
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_ED25519) {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        return json{{"keytype", "ed25519"},
                    {"keyval", {{"public", to_hex(std::span<const std::uint8_t>(raw, length))}}},
                    {"scheme", "ed25519"}};
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which is freed with `bio`, so the text is copied
    // out by its length.
    const long size = BIO_get_mem_data(bio.get(), &data);
    const std::string pem(data, static_cast<std::size_t>(size));
    if (type == EVP_PKEY_EC) {
        return json{{"keytype", "ecdsa"}, {"keyval", {{"public", pem}}}, {"scheme", "ecdsa-sha2-nistp256"}};
    }
    return json{{"keytype", "rsa"}, {"keyval", {{"public", pem}}}, {"scheme", "rsassa-pss-sha256"}};
}

// Keyed by key id, so a key listed twice gives one entry.
json keys_object(const std::vector<const SigningKey*>& keys) {
    json out = json::object();
    for (const SigningKey* key : keys) out[key->keyid] = key->public_json;
    return out;
}

json role(const std::vector<const SigningKey*>& keys, int threshold) {
    json ids = json::array();
    for (const SigningKey* key : keys) ids.push_back(key->keyid);
    return json{{"keyids", ids}, {"threshold", threshold}};
}

}  // namespace

// Stops at the first key that cannot be parsed. A missing file reads as empty text, which holds no
// PEM block, so it ends in the same error as a malformed one. On success all nine names are
// present, which the `at` lookups below rely on.
Result<UpdateKeys, std::string> UpdateKeys::load(const std::filesystem::path& folder) {
    UpdateKeys keys;
    for (const char* name : {"root-1", "root-2", "root-3", "root-4", "timestamp-1", "timestamp-2",
                             "snapshot-1", "targets-1", "targets-2"}) {
        std::ifstream in(folder / (std::string(name) + ".pem"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string pem = text.str();
        // This BIO reads `pem` in place without copying it, so `pem` has to stay alive and
        // unchanged until the key is parsed.
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
        if (key == nullptr) return fail("update key " + std::string(name) + " cannot be read");
        // The shared pointer takes over the key here, and copies of the `SigningKey` share it. The
        // id starts out empty because it is computed from the finished `public_json`.
        SigningKey signing{name, std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), public_key_json(key), {}};
        signing.keyid = sha256_hex(canonical(signing.public_json));
        keys.keys_.emplace(name, std::move(signing));
    }
    return keys;
}

// The folder is fixed at compile time by the macro, so the source tree must still be in that place
// when the program runs.
Result<UpdateKeys, std::string> UpdateKeys::load_default() {
    return load(std::filesystem::path(VELTRA_DEVSERVER_SOURCE_DIR) / "tools/devserver/update_keys");
}

// Ed25519 does its own hashing and must be given no digest, while ECDSA and RSA sign a SHA-256
// digest. The one-shot `EVP_DigestSign` is used because Ed25519 has no incremental form.
std::string sign_hex(const SigningKey& key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    const int type = EVP_PKEY_get_base_id(key.key.get());
    EVP_PKEY_CTX* key_context = nullptr;
    EVP_DigestSignInit(context.get(), &key_context, type == EVP_PKEY_ED25519 ? nullptr : EVP_sha256(), nullptr,
                       key.key.get());
    // RSA would otherwise sign with PKCS #1 v1.5 padding, so PSS is chosen after the init call and
    // before signing. `key_context` belongs to `context` and is not freed separately.
    if (type == EVP_PKEY_RSA) {
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_MAX);
    }
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    // The first call only asks for the largest possible size. The second signs and sets the real
    // length, which can be smaller: a DER signature for P-256 takes up to 72 bytes but is often 70
    // or 71, hence the `resize`.
    EVP_DigestSign(context.get(), nullptr, &length, data, message.size());
    std::vector<std::uint8_t> signature(length);
    EVP_DigestSign(context.get(), signature.data(), &length, data, message.size());
    signature.resize(length);
    return to_hex(signature);
}

// Every key signs the same canonical bytes of `signed_value`, not the text returned here, so a
// verifier has to canonicalize the "signed" member again. ECDSA and PSS signatures contain
// randomness, so signing the same value twice with such keys gives different file bytes.
std::string sign_document(const json& signed_value, const std::vector<const SigningKey*>& keys) {
    const std::string message = canonical(signed_value);
    json signatures = json::array();
    for (const SigningKey* key : keys) {
        signatures.push_back(json{{"keyid", key->keyid}, {"sig", sign_hex(*key, message)}});
    }
    // The file itself is plain JSON: canonical bytes are not JSON once a string holds a line
    // feed (PEM keys, release notes). Members sorted, no white space, UTF-8 as it is.
    return json{{"signatures", signatures}, {"signed", signed_value}}.dump();
}

// The result is always in UTC whatever the local time zone; 0 gives "1970-01-01T00:00:00Z".
std::string tuf_time(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Version 1 uses timestamp-1 and targets-1, version 2 timestamp-2 and targets-1, version 3
// timestamp-2 and targets-2. The snapshot key stays the same throughout.
RoleKeys role_keys(const UpdateKeys& keys, int root_version) {
    return RoleKeys{&keys.at(root_version >= 2 ? "timestamp-2" : "timestamp-1"), &keys.at("snapshot-1"),
                    &keys.at(root_version >= 3 ? "targets-2" : "targets-1")};
}

// Version 1 names root-1 and root-2 as root keys, any other version root-3 and root-4. The root
// role needs both of its keys to sign, each other role its single key.
json root_body(const UpdateKeys& keys, int version, std::int64_t expires) {
    const std::vector<const SigningKey*> root_keys =
        version == 1 ? std::vector{&keys.at("root-1"), &keys.at("root-2")}
                     : std::vector{&keys.at("root-3"), &keys.at("root-4")};
    const RoleKeys roles = role_keys(keys, version);
    std::vector<const SigningKey*> all = root_keys;
    // "keys" must define every key id that the roles below refer to, so the role keys join the
    // root keys.
    all.insert(all.end(), {roles.timestamp, roles.snapshot, roles.targets});
    return json{{"_type", "root"},
                {"spec_version", "1.0.31"},
                {"version", version},
                {"expires", tuf_time(expires)},
                {"consistent_snapshot", true},
                {"keys", keys_object(all)},
                {"roles",
                 {{"root", role(root_keys, 2)},
                  {"timestamp", role({roles.timestamp}, 1)},
                  {"snapshot", role({roles.snapshot}, 1)},
                  {"targets", role({roles.targets}, 1)}}}};
}

// Root 1 is signed by root-1 and root-2, root 2 by all four keys, root 3 by root-3 and root-4. A
// TUF client accepts a new root only if it meets the threshold of the root it already trusts as
// well as its own, so the version that swaps the keys needs both pairs.
std::string signed_root(const UpdateKeys& keys, int version, std::int64_t expires) {
    std::vector<const SigningKey*> signers;
    if (version <= 2) signers = {&keys.at("root-1"), &keys.at("root-2")};
    if (version >= 2) signers.insert(signers.end(), {&keys.at("root-3"), &keys.at("root-4")});
    return sign_document(root_body(keys, version, expires), signers);
}

std::string signed_root_one(const UpdateKeys& keys) { return signed_root(keys, 1, kRootOneExpires); }

json targets_body(const UpdateRepositoryOptions& options) {
    json targets = json::object();
    for (const UpdateTargetFile& file : options.targets) {
        // A `signed_length` replaces only the stated length; the hash is still that of the real
        // bytes.
        json entry{{"length", file.signed_length.value_or(file.bytes.size())}, {"hashes", {{"sha256", sha256_hex(file.bytes)}}}};
        if (!file.custom.is_null()) entry["custom"] = file.custom;
        targets[file.name] = entry;
    }
    return json{{"_type", "targets"},
                {"spec_version", "1.0.31"},
                {"version", options.targets_version},
                {"expires", tuf_time(options.now + options.expires_in)},
                {"targets", targets}};
}

// Lists the targets document by version alone, without length or hash, so a changed targets
// document is announced here only through a new `targets_version`.
json snapshot_body(const UpdateRepositoryOptions& options, const std::string& /*targets_bytes*/) {
    return json{{"_type", "snapshot"},
                {"spec_version", "1.0.31"},
                {"version", options.snapshot_version},
                {"expires", tuf_time(options.now + options.expires_in)},
                {"meta", {{"targets.json", {{"version", options.targets_version}}}}}};
}

// `snapshot_bytes` must be the signed snapshot exactly as served, since length and hash cover its
// signatures too.
json timestamp_body(const UpdateRepositoryOptions& options, const std::string& snapshot_bytes) {
    return json{{"_type", "timestamp"},
                {"spec_version", "1.0.31"},
                {"version", options.timestamp_version},
                {"expires", tuf_time(options.now + options.expires_in)},
                {"meta",
                 {{"snapshot.json",
                   {{"version", options.snapshot_version},
                    {"length", snapshot_bytes.size()},
                    {"hashes", {{"sha256", sha256_hex(snapshot_bytes)}}}}}}}};
}

std::map<std::string, std::string> build_update_repository(const UpdateKeys& keys,
                                                           const UpdateRepositoryOptions& options) {
    std::map<std::string, std::string> files;
    // Root 1 is the one every launcher of the world has built in.
    if (options.root_versions >= 1) files["metadata/1.root.json"] = signed_root_one(keys);
    // Every root from 2 up to the last is published, so a client holding root 1 can step through
    // them one at a time.
    for (int version = 2; version <= options.root_versions; ++version) {
        files["metadata/" + std::to_string(version) + ".root.json"] =
            signed_root(keys, version, options.now + options.root_expires_in);
    }
    // The other documents are signed with the keys of the last root, the one a client ends up
    // trusting.
    const RoleKeys roles = role_keys(keys, options.root_versions);
    const std::string targets = sign_document(targets_body(options), {roles.targets});
    // The snapshot is signed once and that string is both stored and hashed into the timestamp.
    // Signing it again could give other bytes, and the hash would no longer match.
    const std::string snapshot = sign_document(snapshot_body(options, targets), {roles.snapshot});
    files["metadata/" + std::to_string(options.targets_version) + ".targets.json"] = targets;
    files["metadata/" + std::to_string(options.snapshot_version) + ".snapshot.json"] = snapshot;
    files["metadata/timestamp.json"] = sign_document(timestamp_body(options, snapshot), {roles.timestamp});
    for (const UpdateTargetFile& file : options.targets) {
        // The hash prefix matches "consistent_snapshot" in the roots and keeps different contents
        // of one name apart. `timestamp.json` has no prefix, being the fixed name a client starts
        // from.
        files["targets/" + sha256_hex(file.bytes) + "." + file.name] = file.bytes;
    }
    return files;
}

}  // namespace veltra::devserver
