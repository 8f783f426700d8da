#pragma once
// The release marker every launcher build carries once, as plain bytes in a section of its
// own in its executable: "VELTRA-LAUNCHER/UPDATE/V1/<channel>/<platform>/<version>/release/".
// The running launcher takes its own version from it; a downloaded executable is accepted as
// a release only when it holds that release's marker.

#include <string>

#include "update/semver.h"

namespace veltra::update {

inline constexpr const char* kUpdateChannel = "beta";
inline constexpr const char* kUpdatePlatform = "linux-x64";
/// The signed targets of the launcher and of its installer.
inline constexpr const char* kLauncherTarget = "launcher-linux-x64";
inline constexpr const char* kInstallerTarget = "launcher-setup-linux-x64";
/// The ELF section that holds this build's marker and nothing else: the bytes the running
/// launcher reads its own version from, so the place to re-mark a copy of the executable.
inline constexpr const char* kReleaseMarkerSection = ".veltra.release";

/// This build's marker text, read from the bytes in the executable (so a copy whose marker
/// was rewritten reports the rewritten version).
[[nodiscard]] std::string own_release_marker();

/// This build's version, parsed from its marker. A marker that does not parse is a broken
/// build: the program stops with "invalid launcher application version".
[[nodiscard]] SemVer release_version();

/// The marker a release of `version` on this build's channel and platform carries.
[[nodiscard]] std::string release_marker_for(const SemVer& version);

}  // namespace veltra::update
