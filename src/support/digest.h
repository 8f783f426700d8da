#pragma once
// Streaming SHA-1 and SHA-256 digests (OpenSSL EVP).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace veltra {

namespace detail {
struct DigestContextDeleter {
    void operator()(void* context) const;
};
}  // namespace detail

/// One digest computation fed in pieces. Not copyable; movable. `finish` ends it: further
/// calls to `update` or `finish` are ignored and return nothing useful.
class Sha1 {
public:
    Sha1();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    /// 40 lower-case hexadecimal digits; an empty string if the digest library failed (an
    /// empty string never equals an expected digest).
    [[nodiscard]] std::string finish();

private:
    std::unique_ptr<void, detail::DigestContextDeleter> context_;
    bool failed_ = false;
};

class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    /// 64 lower-case hexadecimal digits; an empty string if the digest library failed.
    [[nodiscard]] std::string finish();

private:
    std::unique_ptr<void, detail::DigestContextDeleter> context_;
    bool failed_ = false;
};

/// Digests of a whole byte sequence, as lower-case hexadecimal digits.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace veltra
