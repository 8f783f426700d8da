/*
 * Builds, in memory, a P-256 CA and one server certificate signed by it, using OpenSSL.
 * generate_certificates makes both keys, fills each certificate through new_certificate, then sets
 * the issuer, adds the extensions and signs. The helpers report failure by a false, null or empty
 * result, which generate_certificates turns into a message taken from OpenSSL's error queue.
 */
#include "devserver/certificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace veltra::devserver {
namespace {

constexpr long kOneDay = 24L * 60 * 60;

// Reports the oldest queued error and then empties the queue, so that leftovers do not turn up in
// a later message.
std::string openssl_error(std::string_view what) {
    std::string message(what);
    if (unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        message += ": ";
        message += buffer;
    }
    ERR_clear_error();
    return message;
}

EvpPkeyPtr make_key() { return EvpPkeyPtr(EVP_EC_gen("P-256")); }

bool set_random_serial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // keep the serial positive
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (number == nullptr) return false;
    bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
    BN_free(number);
    return ok;
}

// The value is in the syntax of OpenSSL's configuration files. "hash" is computed from the public
// key of cert and "keyid" is read from issuer, so both must be in place before the call.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    // The certificate stores a copy, so ext is freed here either way.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

X509Ptr new_certificate(EVP_PKEY* key, const std::string& common_name) {
    X509Ptr cert(X509_new());
    if (!cert) return nullptr;
    X509_NAME* name = X509_NAME_new();
    // Version 2 means X.509 v3, as the field counts from zero; extensions need v3. The start a day
    // back tolerates clients with a slow clock. The && chain stops at the first failure, and name
    // is tested before it is used.
    bool ok = X509_set_version(cert.get(), 2) == 1 && set_random_serial(cert.get()) &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kOneDay) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * kOneDay) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1 && name != nullptr &&
              X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>("Veltra local world"),
                                         -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                         -1, -1, 0) == 1 &&
              X509_set_subject_name(cert.get(), name) == 1;
    // X509_set_subject_name copied the name, and freeing null does nothing.
    X509_NAME_free(name);
    return ok ? std::move(cert) : nullptr;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    std::string pem;
    if (PEM_write_bio_X509(bio, cert) == 1) {
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        // The pointer leads into the BIO's own buffer, so the text is copied out before BIO_free.
        if (size > 0) pem.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(bio);
    return pem;
}

}  // namespace

Result<Certificates, std::string> generate_certificates(const std::vector<std::string>& host_names) {
    EvpPkeyPtr ca_key = make_key();
    EvpPkeyPtr server_key = make_key();
    if (!ca_key || !server_key) return fail(openssl_error("could not generate keys"));

    X509Ptr ca = new_certificate(ca_key.get(), "Veltra local world CA");
    // Self-signed: issuer and subject are the same name. pathlen:0 lets this CA sign end
    // certificates but no further CAs. Signing comes last because the signature covers the
    // extensions.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
        return fail(openssl_error("could not make the CA certificate"));
    }

    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const std::string& host : host_names) names += ",DNS:" + host;
    X509Ptr server = new_certificate(server_key.get(), host_names.empty() ? "localhost" : host_names.front());
    // The issuer name and the signing key are the CA's, which links the two certificates for a
    // client that has the CA.
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        !add_extension(server.get(), ca.get(), NID_subject_alt_name, names) ||
        X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
        return fail(openssl_error("could not make the server certificate"));
    }

    std::string pem = to_pem(ca.get());
    if (pem.empty()) return fail(openssl_error("could not encode the CA certificate"));
    // ca_key is not handed out: it is freed on return, so nothing more can be signed by this CA.
    return Certificates{std::move(ca), std::move(server), std::move(server_key), std::move(pem)};
}

}  // namespace veltra::devserver
