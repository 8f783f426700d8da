#pragma once
// Semantic versions (2.0.0), parsed strictly, ordered by precedence with the build part as
// the final tie-break.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the hyphen; empty: none
    std::string build;        // without the plus sign; empty: none

    /// "1.2.3-beta.1+abc".
    [[nodiscard]] std::string text() const;

    /// Precedence: numbers, then pre-release (none ranks above any), identifiers compared
    /// numerically or by bytes; then the build part by bytes. Equal only when all parts are.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

/// Nothing for anything but a strict semantic version (no leading zeros, no "v", no spaces).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace veltra::update
