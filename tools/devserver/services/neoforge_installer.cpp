/*
 * Builds a NeoForge-shaped installer jar in memory from a spec. `standard_installer_spec` fills
 * the spec with libraries, data values, processors and patch entries, and `build_installer_jar`
 * turns it into two JSON documents plus those entries in one zip. Library entries in both
 * documents carry a path, hash and size derived from the spec's own coordinates and bytes, so a
 * server has to offer those same bytes under the same `maven_path`. Bad coordinates and unreadable
 * files surface as `std::runtime_error`, which callers must handle.
 */
#include "devserver/services/neoforge_installer.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "devserver/zip_builder.h"
#include "support/digest.h"

namespace veltra::devserver {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kRepository = "https://maven.neoforged.net/releases/";
// Shared through `tools` by the library list and the processors, so that both name the same
// coordinates.
constexpr const char* kToolsVersion = "2.1.2";
// Used for the loader's coordinate as well as the `--fml.fmlVersion` argument, which keeps the two
// in step.
constexpr const char* kLoaderVersion = "4.0.24";
// `standard_installer_spec` spells out the same number in its data values, so a change here has to
// be made there too.
constexpr const char* kNeoFormVersion = "20240808.144430";

json library_json(const MavenLibrary& library) {
    const auto path = maven_path(library.coordinate);
    return json{{"name", library.coordinate},
                {"downloads",
                 {{"artifact",
                   {{"path", path},
                    {"url", kRepository + path},
                    {"sha1", sha1_hex(library.bytes)},
                    {"size", library.bytes.size()}}}}}};
}

std::string tools(const char* artifact) {
    return std::string("net.neoforged.installertools:") + artifact + ":" + kToolsVersion;
}

}  // namespace

// Maps "group:artifact:version[:classifier][@extension]" to a repository path without a leading
// slash. For example, "net.minecraft:client:1.21.1:mappings@txt" becomes
// "net/minecraft/client/1.21.1/client-1.21.1-mappings.txt". Without "@" the extension is "jar".
std::string maven_path(const std::string& coordinate) {
    std::string body = coordinate;
    std::string extension = "jar";
    // The extension is taken off first; otherwise "@txt" would stay attached to the last part and
    // land in the file name.
    if (const auto at = coordinate.find('@'); at != std::string::npos) {
        body = coordinate.substr(0, at);
        extension = coordinate.substr(at + 1);
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = body.find(':', start);
        // The last part has no colon after it, so the rest of the string is taken and the loop
        // ends.
        parts.push_back(body.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3) throw std::runtime_error("bad coordinate " + coordinate);
    std::string group = parts[0];
    // Only the group's dots become directories; a version such as 21.1.72 keeps its dots.
    for (auto& c : group) {
        if (c == '.') c = '/';
    }
    std::string path = group + "/" + parts[1] + "/" + parts[2] + "/" + parts[1] + "-" + parts[2];
    // The fourth part is the classifier; parts after it are ignored.
    if (parts.size() > 3) path += "-" + parts[3];
    return path + "." + extension;
}

// Lists only `spec.libraries`, the jars the processors run from; the runtime libraries go into the
// version document. The "json" value points at the `version.json` entry that `build_installer_jar`
// writes.
json install_profile_json(const NeoForgeInstallerSpec& spec) {
    auto libraries = json::array();
    for (const auto& library : spec.libraries) libraries.push_back(library_json(library));
    return json{{"spec", 1},
                {"profile", "NeoForge"},
                {"version", "neoforge-" + spec.version},
                {"minecraft", spec.minecraft},
                {"json", "/version.json"},
                {"path", "net.neoforged:neoforge:" + spec.version},
                {"data", spec.data},
                {"processors", spec.processors},
                {"libraries", libraries}};
}

json neoforge_version_json(const NeoForgeInstallerSpec& spec) {
    auto libraries = json::array();
    for (const auto& library : spec.runtime_libraries) libraries.push_back(library_json(library));
    // As the real document: the loader's jars on a module path written with the launcher's
    // placeholders, the openings its jar handler needs, and the loader's own game arguments.
    std::string module_path;
    // The separator goes before each item but the first, so two jars a and b give
    // "${library_directory}/a${classpath_separator}${library_directory}/b". The placeholders stay
    // literal here for the launcher to fill in.
    for (const auto& coordinate : spec.module_path) {
        if (!module_path.empty()) module_path += "${classpath_separator}";
        module_path += "${library_directory}/" + maven_path(coordinate);
    }
    // Options and their values are separate, neighbouring elements, as with "-p" and the module
    // path, so keep each pair together when editing.
    const json jvm = json::array({"-Djava.net.preferIPv6Addresses=system",
                                  "-DignoreList=client-extra,${version_name}.jar",
                                  "-DlibraryDirectory=${library_directory}",
                                  "-p", module_path,
                                  "--add-modules", "ALL-MODULE-PATH",
                                  "--add-opens", "java.base/java.util.jar=cpw.mods.securejarhandler",
                                  "--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler",
                                  "--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler",
                                  "--add-exports", "jdk.naming.dns/com.sun.jndi.dns=java.naming"});
    const json game = json::array({"--fml.neoForgeVersion", spec.version, "--fml.fmlVersion", kLoaderVersion,
                                   "--fml.mcVersion", spec.minecraft, "--fml.neoFormVersion", kNeoFormVersion,
                                   "--launchTarget", "forgeclient"});
    // The id equals the "version" field of the install profile; change both together.
    return json{{"id", "neoforge-" + spec.version},
                {"inheritsFrom", spec.minecraft},
                {"type", "release"},
                {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                {"arguments", {{"game", game}, {"jvm", jvm}}},
                {"libraries", libraries}};
}

std::string build_installer_jar(const NeoForgeInstallerSpec& spec) {
    // `value_or` evaluates its argument even when `version_document` is set, so the generated
    // document is built either way and a bad coordinate in the spec throws in both cases.
    std::vector<ZipEntry> entries{
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: net.neoforged.installer.SimpleInstaller\r\n\r\n"},
        {"install_profile.json", install_profile_json(spec).dump(2)},
        {"version.json", spec.version_document.value_or(neoforge_version_json(spec)).dump(2)},
    };
    // Entries are appended, not merged: a name equal to one of the three above would be added a
    // second time.
    for (const auto& [name, bytes] : spec.entries) entries.emplace_back(name, bytes);
    return build_zip(entries);
}

// Binary mode keeps jar bytes unchanged on platforms that translate line ends. An empty file
// yields an empty string; only a failed open throws.
std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

NeoForgeInstallerSpec standard_installer_spec(const std::string& version, const fs::path& java_dir,
                                              const std::vector<MavenLibrary>& repeated) {
    NeoForgeInstallerSpec spec;
    spec.version = version;
    // Reads "standin-<name>.jar" from `java_dir`; one missing jar throws and no spec is returned.
    const auto jar = [&](const char* name) { return read_whole_file(java_dir / (std::string("standin-") + name + ".jar")); };
    // These must cover every coordinate that the processors below name as "jar" or in "classpath".
    spec.libraries = {
        {tools("installertools"), jar("installertools")},
        {tools("jarsplitter"), jar("jarsplitter")},
        {tools("binarypatcher"), jar("binarypatcher")},
        {tools("serverprocessor"), jar("serverprocessor")},
    };
    // The loader's module-path jars are the world's stand-ins: the entry point that loads the
    // patched client and the mods, the @Mod annotation, and the jar handler module.
    const std::string loader = std::string("net.neoforged.fancymodloader:loader:") + kLoaderVersion;
    // Each coordinate here needs its jar in `runtime_libraries` too, as the module path holds only
    // locations.
    spec.module_path = {loader, "cpw.mods:bootstraplauncher:2.0.2", "cpw.mods:securejarhandler:3.0.8"};
    spec.runtime_libraries = {
        {"net.neoforged:neoforge:" + version + ":universal",
         build_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                    {"neoforge.version", version + "\n"}})},
        {loader, jar("fml-loader")},
        {"cpw.mods:bootstraplauncher:2.0.2", jar("bootstraplauncher")},
        {"cpw.mods:securejarhandler:3.0.8", jar("securejarhandler")},
    };
    // The repeated libraries join the version document only; they are neither on the module path
    // nor in the install profile.
    spec.runtime_libraries.insert(spec.runtime_libraries.end(), repeated.begin(), repeated.end());
    const std::string mcp = "1.21.1-20240808.144430";
    // Each key has a client and a server value, and processor arguments refer to it as "{KEY}".
    // Square brackets hold a Maven coordinate, single quotes a literal, and a leading slash a file
    // inside the installer: "/data/client.lzma" is the "data/client.lzma" entry added below.
    spec.data = {
        {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
        {"MCP_VERSION", {{"client", "'20240808.144430'"}, {"server", "'20240808.144430'"}}},
        {"MC_EXTRA", {{"client", "[net.minecraft:client:" + mcp + ":extra]"}, {"server", "[net.minecraft:server:" + mcp + ":extra]"}}},
        {"MC_SLIM", {{"client", "[net.minecraft:client:" + mcp + ":slim]"}, {"server", "[net.minecraft:server:" + mcp + ":slim]"}}},
        {"MOJMAPS", {{"client", "[net.minecraft:client:1.21.1:mappings@txt]"}, {"server", "[net.minecraft:server:1.21.1:mappings@txt]"}}},
        {"PATCHED", {{"client", "[net.neoforged:neoforge:" + version + ":client]"}, {"server", "[net.neoforged:neoforge:" + version + ":server]"}}},
    };
    // Order matters: the jar splitter is given `{MC_SLIM}` as an output, and the binary patcher
    // takes it as its `--clean` input. The splitter has no "sides" key, unlike the others.
    // `json::array()` is spelled out because an empty brace pair would not become an array.
    spec.processors = json::array({
        {{"sides", {"server"}}, {"jar", tools("serverprocessor")}, {"classpath", json::array()},
         {"args", {"--task", "EXTRACT_FILES", "--archive", "{INSTALLER}"}}},
        {{"sides", {"client", "server"}}, {"jar", tools("installertools")}, {"classpath", json::array()},
         {"args", {"--task", "DOWNLOAD_MOJMAPS", "--version", "{MINECRAFT_VERSION}", "--side", "{SIDE}", "--output", "{MOJMAPS}"}}},
        {{"jar", tools("jarsplitter")}, {"classpath", json::array()},
         {"args", {"--input", "{MINECRAFT_JAR}", "--slim", "{MC_SLIM}", "--extra", "{MC_EXTRA}"}}},
        {{"sides", {"client"}}, {"jar", tools("binarypatcher")},
         {"classpath", {tools("binarypatcher"), tools("jarsplitter")}},
         {"args", {"--clean", "{MC_SLIM}", "--output", "{PATCHED}", "--apply", "{BINPATCH}"}}},
    });
    // The version in the text makes the patch entries differ between builds. "{MCP_VERSION}" is
    // written as it stands; nothing here replaces it.
    spec.entries = {
        {"data/client.lzma", "client patches of NeoForge " + version + " (mcp {MCP_VERSION})\n"},
        {"data/server.lzma", "server patches of NeoForge " + version + "\n"},
    };
    return spec;
}

}  // namespace veltra::devserver
