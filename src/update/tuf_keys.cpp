/*
 * Turns the JSON form of a public key into a TufKey, decides when two such keys are the same one,
 * and checks a single signature through OpenSSL. Parsing matches the key type against the scheme
 * but leaves PEM text undecoded, so a PEM that OpenSSL cannot read shows up later, as a failed
 * verification. Keys are decoded again on each check, and nothing is kept between calls.
 * Verification chooses its OpenSSL set-up from the scheme string and sends every known scheme
 * through one shared routine.
 */
#include "update/tuf_keys.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "support/hex.h"

namespace veltra::update {
namespace {

// The OpenSSL handles are held in unique_ptr with deleters like this one, so every early return
// releases them.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The BIO reads the string in place without copying it, so `pem` has to outlive it, as it does
// within this call. Text that holds no readable public key gives a null pointer, which the callers
// test.
Pkey pem_public_key(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// prime256v1 is OpenSSL's name for P-256. The curve has to be read from the key itself, because a
// PEM under the P-256 scheme may hold an EC key of another curve.
bool is_p256(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char curve[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve,
                                       &length) != 1) {
        return false;
    }
    return std::string_view(curve, length) == "prime256v1";
}

// `digest` is null for Ed25519, which does its own hashing. OpenSSL supports that algorithm only
// in one-shot form, hence EVP_DigestVerify instead of update and final calls.
bool digest_verify(EVP_PKEY* key, const EVP_MD* digest, bool pss, std::string_view message,
                   std::span<const std::uint8_t> signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context) return false;
    EVP_PKEY_CTX* key_context = nullptr;
    // `key_context` ends up pointing at an object owned by `context`, so it is not freed here. The
    // PSS settings need it and therefore come after this call.
    if (EVP_DigestVerifyInit(context.get(), &key_context, digest, nullptr, key) != 1) return false;
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_AUTO) != 1)) {
        return false;
    }
    // The call can also return a negative value on error, so only exactly 1 counts as valid.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool is_pem_scheme(const std::string& scheme) {
    return scheme == "ecdsa-sha2-nistp256" || scheme == "rsassa-pss-sha256";
}

}  // namespace

bool TufKey::same_key(const TufKey& other) const {
    if (scheme == "ed25519" && other.scheme == "ed25519") {
        const auto mine = from_hex(public_value);
        const auto theirs = from_hex(other.public_value);
        if (mine && theirs) return *mine == *theirs;
    } else if (is_pem_scheme(scheme) && is_pem_scheme(other.scheme)) {
        const Pkey mine = pem_public_key(public_value);
        const Pkey theirs = pem_public_key(other.public_value);
        // EVP_PKEY_eq returns a negative value for keys of different types, so comparing with 1
        // makes an RSA and an EC key simply different.
        if (mine && theirs) return EVP_PKEY_eq(mine.get(), theirs.get()) == 1;
        // Only one of the two decoded, so they differ; when neither does, the text comparison
        // below decides.
        if (mine || theirs) return false;
    }
    return scheme == other.scheme && public_value == other.public_value;
}

Result<TufKey, std::string> parse_tuf_key(const nlohmann::json& key) {
    if (!key.is_object()) return fail(std::string("key is not an object"));
    const auto keytype = key.find("keytype");
    const auto scheme = key.find("scheme");
    const auto keyval = key.find("keyval");
    if (keytype == key.end() || !keytype->is_string() || scheme == key.end() || !scheme->is_string() ||
        keyval == key.end() || !keyval->is_object()) {
        return fail(std::string("key lacks keytype, scheme or keyval"));
    }
    const auto public_value = keyval->find("public");
    if (public_value == keyval->end() || !public_value->is_string()) {
        return fail(std::string("key lacks its public value"));
    }
    TufKey parsed{keytype->get<std::string>(), scheme->get<std::string>(), public_value->get<std::string>()};
    if (parsed.scheme == "ed25519") {
        // 64 hexadecimal digits give the 32 raw bytes that verify_tuf_signature requires.
        if (parsed.keytype != "ed25519" || !is_hex(parsed.public_value, 64)) {
            return fail(std::string("malformed ed25519 key"));
        }
    } else if (parsed.scheme == "ecdsa-sha2-nistp256") {
        if (parsed.keytype != "ecdsa" && parsed.keytype != "ecdsa-sha2-nistp256") {
            return fail(std::string("malformed ecdsa key"));
        }
    } else if (parsed.scheme == "rsassa-pss-sha256") {
        if (parsed.keytype != "rsa") return fail(std::string("malformed rsa key"));
    } else {
        return fail("unknown signature scheme " + parsed.scheme);
    }
    return parsed;
}

bool verify_tuf_signature(const TufKey& key, std::string_view message,
                          std::span<const std::uint8_t> signature) {
    if (key.scheme == "ed25519") {
        const auto raw = from_hex(key.public_value);
        if (!raw || raw->size() != 32 || signature.size() != 64) return false;
        Pkey public_key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
        return public_key && digest_verify(public_key.get(), nullptr, false, message, signature);
    }
    const Pkey public_key = pem_public_key(key.public_value);
    if (!public_key) return false;
    if (key.scheme == "ecdsa-sha2-nistp256") {
        return is_p256(public_key.get()) &&
               digest_verify(public_key.get(), EVP_sha256(), false, message, signature);
    }
    if (key.scheme == "rsassa-pss-sha256") {
        return EVP_PKEY_get_base_id(public_key.get()) == EVP_PKEY_RSA &&
               digest_verify(public_key.get(), EVP_sha256(), true, message, signature);
    }
    return false;
}

}  // namespace veltra::update
