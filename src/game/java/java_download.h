#pragma once
// The step that guarantees a Java 21 x64 before the client is installed or launched: a
// usable Java found by the selection, else the launcher's own Temurin 21 — unpacked again
// from the cached archive, or fetched from Adoptium and unpacked.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cancel.h"
#include "game/progress.h"
#include "game/download/download_client.h"
#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/java/java_runtime.h"

namespace veltra::game {

/// Adoptium's query for the latest Temurin 21 JDK for Linux x64.
inline constexpr std::string_view kJavaReleaseQueryUrl =
    "https://api.adoptium.net/v3/assets/latest/21/hotspot"
    "?architecture=x64&image_type=jdk&os=linux&vendor=eclipse";

/// The package of the release answer the launcher downloads.
struct JavaRelease {
    std::string checksum;  ///< SHA-256, lower case
    std::string link;      ///< the archive's address, unchanged
    std::uint64_t size = 0;

    friend bool operator==(const JavaRelease&, const JavaRelease&) = default;
};

/// Reads the first package of the release answer and checks it (an archive of the Temurin
/// 21 releases on the GitHub web host, a SHA-256, a size from 1 byte to 2 GiB). Kind
/// `Invalid` with the reason.
[[nodiscard]] GameResult<JavaRelease> parse_java_release(const nlohmann::json& answer);

/// A Java 21 x64 for the installation and the launch, remembered in the game profile.
/// Blocking; reports its own status texts and the download's progress through `progress`.
/// A failure of the fallback is kind `Java` ("Совместимая Java 21 x64 недоступна. ..."),
/// a cancellation stays `Cancelled`; profile failures are returned unchanged. Every file below
/// the game root is reached from the root held open, never through a link.
[[nodiscard]] GameResult<Runtime> ensure_java_21(const RootAnchor& root, const DownloadClient& client,
                                                 const CancelSignal& cancel, const ProgressReporter& progress);

}  // namespace veltra::game
