/*
 * Turns version text into three numbers and two identifier strings, and orders the results.
 * Parsing cuts from the right: the build part at the plus sign, then the pre-release at the
 * hyphen, then the dotted numbers. The ordering relies on what parsing let through, because it
 * ranks numeric identifiers by digit count without converting them.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace veltra::update {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" and "10" pass; "", "01" and "1a" give nothing. A number past 64 bits makes from_chars report
// an error, so it is refused rather than wrapped.
std::optional<std::uint64_t> numeric(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "1..2" gives three parts and "" gives one, which the callers then refuse.
// The views point into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// `numeric_rule` is set for the pre-release only: "beta.01" is refused there, while a build part
// "001" is fine.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    for (std::string_view part : split_dots(text)) {
        if (part.empty()) return false;
        const bool allowed = std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        });
        if (!allowed) return false;
        if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    // An empty pre-release is a finished release and ranks higher: 2.0.0 comes after 2.0.0-beta.1.
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const auto left = split_dots(a);
    const auto right = split_dots(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        // "beta.2" ranks below "beta.10" because "2" has fewer digits; a plain byte comparison
        // would turn the two round.
        const bool left_number = is_digits(left[i]);
        const bool right_number = is_digits(right[i]);
        if (left_number && right_number) {
            // Numbers without leading zeros: a longer one is larger.
            if (left[i].size() != right[i].size()) return left[i].size() <=> right[i].size();
            if (const auto order = left[i].compare(right[i]) <=> 0; order != 0) return order;
        } else if (left_number != right_number) {
            // A number ranks below a word: "1" comes before "beta".
            return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (const auto order = left[i].compare(right[i]) <=> 0; order != 0) {
            return order;
        }
    }
    // With all shared identifiers equal, the longer list wins: "beta" comes before "beta.1".
    return left.size() <=> right.size();
}

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
        return order;
    }
    if (const auto order = compare_pre_release(a.pre_release, b.pre_release); order != 0) return order;
    // Without this step, versions that differ only in the build part would order as equal while ==
    // calls them different.
    return a.build.compare(b.build) <=> 0;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // The build part goes first because it may contain hyphens: in "1.2.3+a-b" the hyphen must not
    // start a pre-release.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    const std::size_t hyphen = text.find('-');
    if (hyphen != std::string_view::npos) {
        version.pre_release = std::string(text.substr(hyphen + 1));
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        text = text.substr(0, hyphen);
    }
    const auto numbers = split_dots(text);
    if (numbers.size() != 3) return std::nullopt;
    const auto major = numeric(numbers[0]), minor = numeric(numbers[1]), patch = numeric(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace veltra::update
