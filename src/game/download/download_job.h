#pragma once
// One file the download engine brings into place, and the digest it must have.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "game/error.h"
#include "game/files/root_anchor.h"

namespace veltra::game {

enum class ChecksumAlgorithm { Sha1, Sha256 };

/// The expected digest of a file: 40 hexadecimal digits for SHA-1, 64 for SHA-256, letters in
/// either case (checked by `validate_checksum`).
struct Checksum {
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::Sha256;
    std::string hex;

    friend bool operator==(const Checksum&, const Checksum&) = default;
};

/// One file to download: built by the installation, Java and modpack code.
struct DownloadJob {
    std::string url;                    ///< absolute address, checked against the source policy
    std::filesystem::path target;       ///< final location; its folder is created when missing
    std::optional<std::uint64_t> size;  ///< expected length, when the source publishes one
    Checksum checksum;
    /// When set, `target` lies below this game root held open, which outlives the download:
    /// its folder is reached and made from the root one name at a time, never through a link.
    const RootAnchor* root = nullptr;
};

/// Nothing when the digest text has the algorithm's length and only hexadecimal digits;
/// otherwise Invalid "Некорректная контрольная сумма.". Nothing is trimmed.
[[nodiscard]] GameResult<void> validate_checksum(const Checksum& checksum);

}  // namespace veltra::game
