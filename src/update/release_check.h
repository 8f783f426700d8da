#pragma once
// The release check with its rollback protection: from a verified repository, whether a new
// launcher version is offered, refusing an older root, an older version or another file
// under a version already seen. history.json and package-history.json only move forward.

#include <cstdint>
#include <optional>
#include <string>

#include "support/result.h"
#include "update/semver.h"
#include "update/tuf_client.h"
#include "update/update_layout.h"
#include "update/update_records.h"

namespace veltra::update {

/// The length of a launcher or installer target must be 1 to this (160 MiB).
inline constexpr std::uint64_t kMaxReleaseBytes = 167'772'160;

struct PackagePart {
    std::string sha256;
    std::uint64_t length = 0;
    friend bool operator==(const PackagePart&, const PackagePart&) = default;
};

/// The release to offer: its `Release` and the launcher target's length and SHA-256 (64
/// lower-case digits); `package` only for an installer-made install whose repository signs
/// the installer.
struct UpdateOffer {
    Release release;
    std::uint64_t length = 0;
    std::string sha256;
    std::optional<PackagePart> package;
    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

/// Decides on `repository` for the install of `layout`. `registered` is the version the
/// installer registered for this install (none: not an installer-made install); `own` the
/// running build's version. Writes both histories on success, before the decision, and
/// nothing when a check fails. Nothing: no newer release.
[[nodiscard]] Result<std::optional<UpdateOffer>, std::string> check_release(const TufRepository& repository,
                                                                           const InstallLayout& layout,
                                                                           const std::optional<SemVer>& registered,
                                                                           const SemVer& own);

}  // namespace veltra::update
