#include "update/release_marker.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace veltra::update {
namespace {

// Kept whole and referenced, read through a volatile pointer so the compiler neither folds
// the version out of it nor drops or splits the bytes. Its own section says where it is in
// the file: debug information may keep a copy of the text elsewhere, never read at run time.
[[gnu::used, gnu::section(".veltra.release")]] const char kMarker[] =
    "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/" VELTRA_RELEASE_VERSION "/release/";
static_assert(std::string_view(kReleaseMarkerSection) == ".veltra.release");

}  // namespace

std::string own_release_marker() {
    const volatile char* bytes = kMarker;
    std::string text;
    for (std::size_t i = 0; i + 1 < sizeof kMarker; ++i) text.push_back(bytes[i]);
    return text;
}

SemVer release_version() {
    const std::string marker = own_release_marker();
    // Fields: VELTRA-LAUNCHER, UPDATE, V1, channel, platform, version, release.
    std::size_t start = 0;
    for (int field = 0; field < 5 && start != std::string::npos; ++field) {
        start = marker.find('/', start);
        if (start != std::string::npos) ++start;
    }
    const std::size_t end = start == std::string::npos ? start : marker.find('/', start);
    const auto version = end == std::string::npos ? std::nullopt : parse_semver(marker.substr(start, end - start));
    if (!version) {
        std::fputs("invalid launcher application version\n", stderr);
        std::abort();
    }
    return *version;
}

std::string release_marker_for(const SemVer& version) {
    return std::string("VELTRA-LAUNCHER/UPDATE/V1/") + kUpdateChannel + "/" + kUpdatePlatform + "/" + version.text() +
           "/release/";
}

}  // namespace veltra::update
