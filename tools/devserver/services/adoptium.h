#pragma once
// The Java runtime of the local world: Adoptium's release query on api.adoptium.net and a
// Temurin-shaped .tar.gz on GitHub's release hosts. The archive's bin/java is a shell
// wrapper that answers the launcher's probe as Java 21 x64 and otherwise runs the machine's
// own JDK, so that "managed runtime" Java children really run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::devserver {

inline constexpr std::string_view kAdoptiumHost = "api.adoptium.net";
inline constexpr std::string_view kAdoptiumQueryPath = "/v3/assets/latest/21/hotspot";
/// The file behind the query: tests replace it to change the answer.
inline constexpr std::string_view kAdoptiumAnswerFile = "/.world/temurin21-linux-x64.json";
inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kReleaseAssetsHost = "release-assets.githubusercontent.com";
/// Where the world's runtime archive is published (on the GitHub web host).
inline constexpr std::string_view kRuntimeArchivePath =
    "/adoptium/temurin21-binaries/releases/download/jdk-21.0.5%2B11/"
    "OpenJDK21U-jdk_x64_linux_hotspot_21.0.5_11.tar.gz";
/// Where the asset really lies: GitHub answers the release address with a redirect there.
inline constexpr std::string_view kRuntimeAssetPath =
    "/github-production-release-asset/602574963/8c7d6a6e-5b41-4c38-9d1f-2f0c8e1a7d21";
/// The top folder of the world's runtime archive.
inline constexpr std::string_view kRuntimeTopFolder = "jdk-21.0.5+11";

/// One entry of a generated .tar.gz.
struct TarEntry {
    enum class Type { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string content;  ///< a file's bytes
    unsigned mode = 0644;
    Type type = Type::File;
    std::string link_target;  ///< for links
};

/// A gzip-compressed tar (pax) archive of the entries, in order.
[[nodiscard]] std::string make_tar_gz(const std::vector<TarEntry>& entries);

/// The machine's own java (default-java, else the one on PATH), resolved; empty when none.
[[nodiscard]] std::filesystem::path machine_java();

/// The shell wrapper bin/java of the world's runtime.
[[nodiscard]] std::string java_wrapper_script(const std::filesystem::path& real_java);

/// The entries of the world's runtime archive (top folder kRuntimeTopFolder).
[[nodiscard]] std::vector<TarEntry> runtime_archive_entries();

/// A release answer whose one package is the archive at `link`.
[[nodiscard]] std::string java_release_answer(std::string_view checksum, std::string_view link,
                                              std::uint64_t size);

/// Publishes `archive` as the world's runtime: the asset on the release-assets host, the
/// GitHub address redirecting to it, and the answer of the release query.
void publish_runtime_archive(class Server& server, const std::string& archive);

}  // namespace veltra::devserver
