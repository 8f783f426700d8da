#pragma once
// NeoForge: which 21.1 build to install, and everything that turns the installer's
// install_profile.json into concrete processor inputs (variables, arguments, sides, main
// classes).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/download/download_job.h"
#include "game/error.h"
#include "game/files/root_anchor.h"

namespace veltra::game {

/// The NeoForge Maven repository (the releases live under "/releases").
inline constexpr std::string_view kNeoForgeMavenBase = "https://maven.neoforged.net";
/// Largest JSON entry read from an installer jar.
inline constexpr std::uint64_t kMaxInstallerJsonBytes = 8ull * 1024 * 1024;
/// Bytes of a processor jar's manifest that are read.
inline constexpr std::uint64_t kMaxManifestBytes = 128ull * 1024;

/// One stable build found in the Maven metadata: its build number and version text as
/// written ("21.1." + digits).
struct NeoForgeCandidate {
    std::uint32_t build = 0;
    std::string version;
};

/// The next stable version element "<version>21.1.DIGITS</version>" (ASCII digits, at least
/// one) of a maven-metadata.xml body at or after `from`: its version text ("21.1." and the
/// digits, as written), with `from` moved past the element; nothing when none is left. The
/// body is scanned once, in order, elements never overlapping.
[[nodiscard]] std::optional<std::string_view> next_stable_version(std::string_view text,
                                                                  std::size_t& from);

/// True for "21.1." followed by one or more decimal digits (of any script: "21.1.٥" too) and
/// nothing else.
[[nodiscard]] bool is_stable_version(std::string_view version);

/// A stable version text as a candidate; nothing when its digits are not an unsigned 32-bit
/// decimal number.
[[nodiscard]] std::optional<NeoForgeCandidate> parse_neoforge_candidate(std::string_view version);

/// Walks the stable version elements of `text` from `from` on and keeps the best: a higher or
/// equal build number wins, so on a tie the later element wins.
[[nodiscard]] std::optional<NeoForgeCandidate> select_latest_candidate(
    std::optional<NeoForgeCandidate> best, std::string_view text, std::size_t from);

/// The newest stable 21.1 version in a maven-metadata.xml body (the part of the version
/// choice after the fetch).
[[nodiscard]] GameResult<std::string> newest_neoforge_version(std::string_view metadata);

/// The NeoForge installer once downloaded and checked.
struct NeoForgeInstaller {
    std::filesystem::path installer_path;
    std::string version;
    nlohmann::json install_profile;
    nlohmann::json version_document;
};

/// Reads one JSON entry of the installer jar at `jar` below `root` (at most 8 MiB, recorded and
/// read) as a generic JSON value (a member repeated in one object keeps its later value).
[[nodiscard]] GameResult<nlohmann::json> read_install_profile(const RootAnchor& root, const std::filesystem::path& jar,
                                                              std::string_view entry);

/// Installer variables by name, in byte order of the names.
using InstallerVariables = std::map<std::string, std::string>;

/// The six built-in variables plus the client value of every data entry, for the
/// installation root `staging` being prepared. The installation root and the installer jar must
/// exist below `root` (the game root held open, whose path is the system's final one): they are
/// looked at from there, never through a link, and so are the paths the values name.
[[nodiscard]] GameResult<InstallerVariables> installer_data_variables(const NeoForgeInstaller& installer,
                                                                      const RootAnchor& root,
                                                                      const std::filesystem::path& staging);

/// The longest text an expanded processor argument may reach.
inline constexpr std::size_t kMaxExpandedArgumentBytes = 64 * 1024;

/// Expands one processor argument: "[coordinate]" becomes its path under `libraries`,
/// anything else has its "{NAME}" references replaced (at most 8 passes). A text that
/// grows past kMaxExpandedArgumentBytes (a variable that refers to itself) is refused as
/// an unknown variable, its message quoting the start of the text only.
[[nodiscard]] GameResult<std::string> expand_processor_argument(std::string_view argument,
                                                                const InstallerVariables& variables,
                                                                const RootAnchor& root,
                                                                const std::filesystem::path& libraries);

/// Expands every element of a processor's "args" array, in order.
[[nodiscard]] GameResult<std::vector<std::string>> collect_processor_arguments(
    const nlohmann::json& arguments, const InstallerVariables& variables, const RootAnchor& root,
    const std::filesystem::path& libraries);

[[nodiscard]] GameError invalid_processor_argument_error();

/// Whether a processor entry runs on the client (no "sides", or "sides" holding "client").
[[nodiscard]] bool is_client_processor(const nlohmann::json& processor);

/// The Main-Class of a manifest's text (continuation lines joined).
[[nodiscard]] GameResult<std::string> manifest_main_class(std::string_view manifest);

/// The Main-Class of the processor jar at `jar` below `root`, from the first 128 KiB of
/// META-INF/MANIFEST.MF.
[[nodiscard]] GameResult<std::string> read_processor_main_class(const RootAnchor& root,
                                                                const std::filesystem::path& jar);

/// The download of Mojang's client mappings (from the Minecraft version document's
/// "downloads"."client_mappings") to the path of the installer variable MOJMAPS, below `root`.
[[nodiscard]] GameResult<DownloadJob> mojang_mappings_job(const NeoForgeInstaller& installer,
                                                          const RootAnchor& root,
                                                          const std::filesystem::path& staging,
                                                          const nlohmann::json& minecraft_document);

/// The file a Maven coordinate names under a libraries folder below `root`, with no link on
/// the way (`RootAnchor::join`).
[[nodiscard]] GameResult<std::filesystem::path> maven_library_path(
    const RootAnchor& root, const std::filesystem::path& libraries, std::string_view coordinate);

/// An installer data path ("/data/client.lzma") without its leading slashes: the name of
/// its entry in the installer jar and its place below the processor data folder.
[[nodiscard]] std::string without_leading_slashes(std::string_view text);

}  // namespace veltra::game
