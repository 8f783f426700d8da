#pragma once
// The world's NeoForge installers: an installer jar (install_profile.json, the version
// document, data entries) whose processors are small Java programs of ours, and the
// libraries it names, served from the NeoForge Maven repository.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::devserver {

/// group:artifact:version[:classifier][@extension] as its path in a Maven repository.
[[nodiscard]] std::string maven_path(const std::string& coordinate);

/// A library named by the installer: its coordinate and its bytes.
struct MavenLibrary {
    std::string coordinate;
    std::string bytes;
};

struct NeoForgeInstallerSpec {
    std::string version;                     ///< "21.1.77"
    std::string minecraft = "1.21.1";        ///< the install profile's "minecraft"
    std::vector<MavenLibrary> libraries;     ///< the install profile's libraries (processor jars)
    std::vector<MavenLibrary> runtime_libraries;  ///< the version document's libraries
    std::vector<std::string> module_path;  ///< coordinates of the libraries on the `-p` module path
    nlohmann::json data = nlohmann::json::object();  ///< the install profile's "data"
    nlohmann::json processors = nlohmann::json::array();
    std::map<std::string, std::string> entries;  ///< further jar entries (data files)
    std::optional<nlohmann::json> version_document;  ///< in place of `neoforge_version_json`
};

/// The install profile of a spec, libraries with their download records.
[[nodiscard]] nlohmann::json install_profile_json(const NeoForgeInstallerSpec& spec);
/// The NeoForge version document of a spec.
[[nodiscard]] nlohmann::json neoforge_version_json(const NeoForgeInstallerSpec& spec);
/// The installer jar of a spec.
[[nodiscard]] std::string build_installer_jar(const NeoForgeInstallerSpec& spec);

/// The world's installer of `version`: the split, mappings, patch and server processors of
/// the stand-in jars in `java_dir` (the built standin-*.jar files). `repeated` are vanilla
/// libraries the version document names again, as the real one does.
[[nodiscard]] NeoForgeInstallerSpec standard_installer_spec(const std::string& version,
                                                            const std::filesystem::path& java_dir,
                                                            const std::vector<MavenLibrary>& repeated = {});

/// Reads a whole file; throws std::runtime_error when it cannot.
[[nodiscard]] std::string read_whole_file(const std::filesystem::path& path);

}  // namespace veltra::devserver
