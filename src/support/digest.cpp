/*
 * Computes SHA-1 and SHA-256 piece by piece and returns the result as hexadecimal text. Both
 * classes pass their OpenSSL context and failure flag to the same helpers. Once an update has
 * failed or the digest is finished, the flag makes later updates do nothing and finish return an
 * empty string, so callers need to check only the final text.
 */
#include "support/digest.h"

#include <openssl/evp.h>

#include "support/hex.h"

namespace veltra {
namespace detail {

void DigestContextDeleter::operator()(void* context) const {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

}  // namespace detail

namespace {

EVP_MD_CTX* start(const EVP_MD* type, bool& failed) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, type, nullptr) != 1) failed = true;
    return context;
}

void feed(void* context, const void* data, std::size_t size, bool& failed) {
    // A moved-from object has a null context; it is recorded as a failure here and never reaches
    // OpenSSL.
    if (failed || context == nullptr) {
        failed = true;
        return;
    }
    // An empty piece cannot change the digest, and its data pointer may be null.
    if (size > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), data, size) != 1) {
        failed = true;
    }
}

std::string end(void* context, bool& failed) {
    if (failed || context == nullptr) {
        failed = true;
        return {};
    }
    // Sized for the largest digest OpenSSL produces; `length` receives the real size, 20 bytes for
    // SHA-1 and 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    failed = true;  // finished: later calls do nothing
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context), digest, &length) != 1) return {};
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

}  // namespace

Sha1::Sha1() : context_(start(EVP_sha1(), failed_)) {}
void Sha1::update(std::span<const std::uint8_t> bytes) {
    feed(context_.get(), bytes.data(), bytes.size(), failed_);
}
void Sha1::update(std::string_view bytes) {
    feed(context_.get(), bytes.data(), bytes.size(), failed_);
}
std::string Sha1::finish() {
    return end(context_.get(), failed_);
}

Sha256::Sha256() : context_(start(EVP_sha256(), failed_)) {}
void Sha256::update(std::span<const std::uint8_t> bytes) {
    feed(context_.get(), bytes.data(), bytes.size(), failed_);
}
void Sha256::update(std::string_view bytes) {
    feed(context_.get(), bytes.data(), bytes.size(), failed_);
}
std::string Sha256::finish() {
    return end(context_.get(), failed_);
}

std::string sha1_hex(std::string_view bytes) {
    Sha1 digest;
    digest.update(bytes);
    return digest.finish();
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

}  // namespace veltra
