// The game hosts of the local world, generated at start from game_hosts.json: every file has
// deterministic bytes, and every document names them with their true sizes and SHA-1s.

#include "devserver/services/game_hosts.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devserver/server.h"
#include "support/digest.h"
#include "support/json.h"

namespace veltra::devserver {
namespace {

using ordered = nlohmann::ordered_json;
using nlohmann::json;

// Each host has its own way of naming files: this one by digest and file name, the libraries host
// by Maven path, and the resources host by digest under a folder of its first two digits.
constexpr const char* kDataHost = "piston-data.mojang.com";
constexpr const char* kLibrariesHost = "libraries.minecraft.net";
constexpr const char* kResourcesHost = "resources.download.minecraft.net";

/// Bytes that depend on the seed and on their offset (splitmix64), so every file differs.
std::string generated_bytes(std::string_view seed, std::size_t size) {
    // Folds the seed into 64 bits in the FNV-1a manner, exclusive or with a byte and then a
    // multiplication. The cast to unsigned char makes letters beyond ASCII count the same whether
    // or not char is signed.
    std::uint64_t state = 1469598103934665603ull;
    for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // Each 64-bit value gives eight bytes, lowest first by shifting, so the result does not
        // depend on the machine's byte order. The second bound cuts the last value short: a size
        // of 13 takes 8 bytes and then 5.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>(z >> (8 * k));
        }
    }
    return bytes;
}

// What put reports of a published file, so that a document written later can name it by its true
// address, digest and size.
struct Served {
    std::string url;
    std::string sha1;
    std::size_t size = 0;
};

class GameHostsService final : public Service {
public:
    std::string_view name() const override { return "game-hosts"; }

    // Reads the description and publishes everything it calls for. An unreadable file, a strict
    // parsing error and a missing or mistyped member all come back as an error text naming the
    // file.
    Result<void, std::string> install(Server& server, const ServiceContext& context) override {
        // Set before anything is published, because put and asset_index reach the server through
        // it.
        server_ = &server;
        const auto path = context.source_dir / "tools/devserver/services/game_hosts.json";
        std::ifstream in(path, std::ios::binary);
        if (!in) return tl::unexpected("cannot read " + path.string());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        auto parsed = parse_json_strict(text);
        if (!parsed) return tl::unexpected("game_hosts.json: " + parsed.error().description);
        // at() and get() throw on a missing member or a wrong type, and this one place turns that
        // into the error result. Files put before the throw are not taken back.
        try {
            const json& description = *parsed;
            install_minecraft(description.at("minecraft"));
            install_neoforge(description.at("neoforge"));
        } catch (const std::exception& error) {
            return tl::unexpected(std::string("game_hosts.json: ") + error.what());
        }
        return {};
    }

private:
    Served put(const std::string& host, const std::string& path, std::string bytes,
               const std::string& content_type = "application/octet-stream") {
        // Taken before `bytes` is moved into the site, since the digest and size could not be read
        // from it afterwards.
        Served served{"https://" + host + path, sha1_hex(bytes), bytes.size()};
        server_->site(host).put_file(path, std::move(bytes), content_type);
        return served;
    }

    /// A file on the data host under its digest, the way Mojang publishes them.
    Served put_object(const std::string& host, const std::string& prefix,
                      const std::string& name, std::string bytes,
                      const std::string& content_type = "application/octet-stream") {
        // The digest is needed here for the path, before put works it out again for its own
        // result. With the prefix "/v1/objects/" the jar lies at /v1/objects/<sha1>/client.jar.
        const std::string sha1 = sha1_hex(bytes);
        return put(host, prefix + sha1 + "/" + name, std::move(bytes), content_type);
    }

    // The three members shared by all download entries. Callers that need a "path" or an "id" as
    // well start with that member and add these with update.
    static ordered download_entry(const Served& served) {
        return ordered{{"sha1", served.sha1}, {"size", served.size}, {"url", served.url}};
    }

    // Turns group:name:version[:classifier] into a repository path:
    // "org.lwjgl:lwjgl:3.3.3:natives-linux" becomes
    // org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar. With fewer than three parts at()
    // throws, which install reports as an error; parts after the fourth are ignored.
    static std::string maven_path(const std::string& coordinate) {
        std::vector<std::string> parts;
        std::stringstream stream(coordinate);
        for (std::string part; std::getline(stream, part, ':');) parts.push_back(part);
        std::string group = parts.at(0);
        for (char& c : group) {
            // Only the group's dots become folders; those of the version stay.
            if (c == '.') c = '/';
        }
        std::string path = group + "/" + parts.at(1) + "/" + parts.at(2) + "/" + parts.at(1) +
                           "-" + parts.at(2);
        if (parts.size() > 3) path += "-" + parts[3];
        return path + ".jar";
    }

    ordered library_artifact(const std::string& coordinate, std::size_t size) {
        const std::string path = maven_path(coordinate);
        // The coordinate is the seed, so a library and each of its natives get different bytes.
        // The address needs a leading slash, which the "path" member goes without.
        const Served served = put(kLibrariesHost, "/" + path, generated_bytes(coordinate, size));
        ordered entry{{"path", path}};
        entry.update(download_entry(served));
        return entry;
    }

    // A list with a single "allow" rule: what carries it applies on the named system and on no
    // other.
    static ordered os_rule(const std::string& os) {
        return ordered::array({ordered{{"action", "allow"}, {"os", {{"name", os}}}}});
    }

    // Publishes the jars of each library and returns the list for the version document. A library
    // gives one entry, or one more for each system when it has "natives" in the newer form.
    ordered libraries(const json& list) {
        ordered out = ordered::array();
        for (const json& library : list) {
            const std::string name = library.at("name").get<std::string>();
            // Required of every library, even one in the older form, whose own jar is not
            // published and whose size is not used.
            const std::size_t size = library.at("size").get<std::size_t>();
            if (library.contains("legacy_natives")) {
                // The older form: one entry with a classifier per system.
                ordered classifiers = ordered::object();
                ordered natives = ordered::object();
                for (const auto& [os, native_size] : library["legacy_natives"].items()) {
                    const std::string classifier = "natives-" + os;
                    classifiers[classifier] =
                        library_artifact(name + ":" + classifier, native_size.get<std::size_t>());
                    // Tells a launcher which classifier to take on this system: "linux" leads to
                    // "natives-linux", the key used in `classifiers`.
                    natives[os] = classifier;
                }
                ordered entry{{"downloads", {{"classifiers", classifiers}}},
                              {"extract", {{"exclude", {"META-INF/"}}}},
                              {"name", name},
                              {"natives", natives}};
                out.push_back(std::move(entry));
                continue;
            }
            ordered entry{{"downloads", {{"artifact", library_artifact(name, size)}}},
                          {"name", name}};
            // contains() is asked first because [] on a const json must not be used for a member
            // that is absent.
            if (library.contains("os")) entry["rules"] = os_rule(library["os"].get<std::string>());
            out.push_back(std::move(entry));
            if (!library.contains("natives")) continue;
            for (const auto& [os, native_size] : library["natives"].items()) {
                // In this form the rules still call the system "osx" while the classifier says
                // "macos"; the older form above keeps "natives-osx".
                const std::string classifier = os == "osx" ? "natives-macos" : "natives-" + os;
                const std::string coordinate = name + ":" + classifier;
                out.push_back(ordered{
                    {"downloads",
                     {{"artifact", library_artifact(coordinate, native_size.get<std::size_t>())}}},
                    {"name", coordinate},
                    {"rules", os_rule(os)}});
            }
        }
        return out;
    }

    // The ${...} names stay in the text as they are, for the launcher to fill in at start. Plain
    // strings always apply, and objects only where their rules allow.
    static ordered arguments() {
        // Wraps a value, one string or a list of them, in a rule that holds only when the named
        // feature is true.
        auto feature = [](const char* name, ordered value) {
            return ordered{
                {"rules", ordered::array({ordered{{"action", "allow"}, {"features", {{name, true}}}}})},
                {"value", std::move(value)}};
        };
        ordered game = ordered::array(
            {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
             "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
             "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken",
             "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
             "--userType", "${user_type}", "--versionType", "${version_type}"});
        game.push_back(feature("is_demo_user", "--demo"));
        game.push_back(feature("has_custom_resolution",
                               {"--width", "${resolution_width}", "--height", "${resolution_height}"}));
        game.push_back(feature("has_quick_plays_support", {"--quickPlayPath", "${quick_play_path}"}));
        game.push_back(feature("is_quick_play_singleplayer",
                               {"--quickPlaySingleplayer", "${quick_play_singleplayer}"}));
        game.push_back(feature("is_quick_play_multiplayer",
                               {"--quickPlayMultiplayer", "${quick_play_multiplayer}"}));
        game.push_back(feature("is_quick_play_realms", {"--quickPlayRealms", "${quick_play_realms}"}));
        ordered jvm = ordered::array();
        jvm.push_back(ordered{{"rules", os_rule("osx")}, {"value", {"-XstartOnFirstThread"}}});
        jvm.push_back(ordered{
            {"rules", os_rule("windows")},
            {"value", "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"}});
        jvm.push_back(ordered{
            {"rules", ordered::array({ordered{{"action", "allow"}, {"os", {{"arch", "x86"}}}}})},
            {"value", "-Xss1M"}});
        // These apply on every system and follow the ruled entries. "-cp" and "${classpath}" are
        // two separate arguments and must stay next to each other in this order.
        for (const char* item :
             {"-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
              "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
              "-Dio.netty.native.workdir=${natives_directory}",
              "-Dminecraft.launcher.brand=${launcher_name}",
              "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}) {
            jvm.push_back(item);
        }
        return ordered{{"game", game}, {"jvm", jvm}};
    }

    // Publishes the asset objects and then their index, and returns the entry that the version
    // document holds for it.
    ordered asset_index(const json& minecraft) {
        const std::size_t count = minecraft.at("asset_objects").get<std::size_t>();
        // "asset_size" is a pair with the smaller size first; the modulus below relies on that
        // order. Two equal numbers give every object the same size.
        const std::size_t min_size = minecraft.at("asset_size").at(0).get<std::size_t>();
        const std::size_t max_size = minecraft.at("asset_size").at(1).get<std::size_t>();
        static const char* const kFolders[] = {"minecraft/sounds/ambient/cave", "minecraft/sounds/block",
                                               "minecraft/lang", "minecraft/textures/gui",
                                               "minecraft/sounds/music/game", "icons"};
        static const char* const kExtensions[] = {".ogg", ".ogg", ".json", ".png", ".ogg", ".png"};
        ordered objects = ordered::object();
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Picks the folder and the extension by the same number, so the two tables must stay
            // in step, with six entries each.
            const std::size_t kind = i % 6;
            const std::string name = std::string(kFolders[kind]) + "/object" + std::to_string(i) +
                                     kExtensions[kind];
            // Spreads the sizes over the whole range without chance: with sizes from 100 to 199,
            // object 1 gets 100 + 7919 % 100 = 119 and object 2 gets 138.
            const std::size_t size = min_size + (i * 7919) % (max_size - min_size + 1);
            std::string bytes = generated_bytes(name, size);
            const std::string hash = sha1_hex(bytes);
            // An object with the digest ab12... lies at /ab/ab12.... The index holds no addresses,
            // so this layout is how a launcher finds the file.
            server_->site(kResourcesHost).put_file("/" + hash.substr(0, 2) + "/" + hash, std::move(bytes));
            objects[name] = ordered{{"hash", hash}, {"size", size}};
            total += size;
        }
        const std::string id = minecraft.at("asset_index").get<std::string>();
        // The index text is complete only now, and its digest becomes part of its own address.
        const Served index = put_object(kGameManifestHost, "/v1/packages/", id + ".json",
                                        ordered{{"objects", objects}}.dump(), "application/json");
        return ordered{{"id", id},
                       {"sha1", index.sha1},
                       {"size", index.size},
                       {"totalSize", total},
                       {"url", index.url}};
    }

    std::string client_jar(const json& client) {
#ifdef VELTRA_DEVSERVER_JAVA_DIR
        // The stand-in game built from java/ when it is there; generated bytes otherwise.
        std::ifstream jar(std::string(VELTRA_DEVSERVER_JAVA_DIR) + "/" +
                              client.at("jar").get<std::string>(),
                          std::ios::binary);
        // When the jar cannot be opened, control goes on to the generated bytes. "size" is read
        // only then, while a build with the Java folder set always needs "jar".
        if (jar) return std::string{std::istreambuf_iterator<char>(jar), {}};
#endif
        return generated_bytes("client.jar", client.at("size").get<std::size_t>());
    }

    static std::string logging_config(std::size_t size) {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\">\n"
            "  <Appenders><Console name=\"SysOut\" target=\"SYSTEM_OUT\">"
            "<PatternLayout pattern=\"[%d{HH:mm:ss}] [%t/%level]: %msg{nolookups}%n\"/>"
            "</Console></Appenders>\n  <Loggers><Root level=\"info\">"
            "<AppenderRef ref=\"SysOut\"/></Root></Loggers>\n</Configuration>\n";
        // Fills the text up to the size asked for: the comment's marks and line end take 8 bytes
        // and dashes the rest, so 400 bytes with a size of 450 get 42 dashes. When there is no
        // room for two dashes the text keeps its own length; the version document takes the size
        // from the published bytes and stays true either way.
        if (xml.size() + 9 < size) xml += "<!--" + std::string(size - xml.size() - 8, '-') + "-->\n";
        return xml;
    }

    static ordered manifest_entry(const std::string& id, const Served& document,
                                  const std::string& time) {
        return ordered{{"id", id},           {"type", "release"}, {"url", document.url},
                       {"time", time},       {"releaseTime", time}, {"sha1", document.sha1},
                       {"complianceLevel", 1}};
    }

    // Publishes from the bottom up: first the files, then the version document with their digests,
    // then the manifest with the document's digest. A change to any file therefore changes the
    // addresses above it, up to the manifest, whose path is fixed.
    void install_minecraft(const json& minecraft) {
        const std::string id = minecraft.at("id").get<std::string>();
        const std::string time = minecraft.at("time").get<std::string>();
        const Served client = put_object(kDataHost, "/v1/objects/", "client.jar",
                                         client_jar(minecraft.at("client")), "application/java-archive");
        const Served mappings = put_object(
            kDataHost, "/v1/objects/", "client.txt",
            generated_bytes("client.txt", minecraft.at("client_mappings_size").get<std::size_t>()),
            "text/plain");
        const Served logging = put_object(kDataHost, "/v1/objects/", "client-1.21.2.xml",
                                          logging_config(minecraft.at("logging_size").get<std::size_t>()),
                                          "text/xml");
        ordered document{
            {"arguments", arguments()},
            {"assetIndex", asset_index(minecraft)},
            {"assets", minecraft.at("asset_index").get<std::string>()},
            {"complianceLevel", 1},
            {"downloads", {{"client", download_entry(client)}, {"client_mappings", download_entry(mappings)}}},
            {"id", id},
            {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", minecraft.at("java_major")}}},
            {"libraries", libraries(minecraft.at("libraries"))},
            {"logging",
             {{"client",
               {{"argument", "-Dlog4j.configurationFile=${path}"},
                {"file", nullptr},
                {"type", "log4j2-xml"}}}}},
            {"mainClass", "net.minecraft.client.main.Main"},
            {"minimumLauncherVersion", 21},
            {"releaseTime", time},
            {"time", time},
            {"type", "release"}};
        // Replaces the null left in the literal above, since the entry is put together from the id
        // and the download members. The id repeats the name under which the file was published.
        document["logging"]["client"]["file"] = ordered{{"id", "client-1.21.2.xml"}};
        document["logging"]["client"]["file"].update(download_entry(logging));
        const Served version = put_object(kGameManifestHost, "/v1/packages/", id + ".json",
                                          document.dump(2), "application/json");

        // The described version comes first in the list, before the older ones.
        ordered versions = ordered::array({manifest_entry(id, version, time)});
        for (const json& older : minecraft.at("older_versions")) {
            const std::string older_id = older.at("id").get<std::string>();
            // Older versions get a short document without downloads, libraries or arguments: it is
            // there to be listed and to tell which Java the version needs, not to be started.
            ordered older_document{
                {"id", older_id},
                {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", older.at("java_major")}}},
                {"mainClass", "net.minecraft.client.main.Main"},
                {"type", "release"}};
            const Served served = put_object(kGameManifestHost, "/v1/packages/", older_id + ".json",
                                             older_document.dump(2), "application/json");
            versions.push_back(manifest_entry(older_id, served, time));
        }
        // Release and snapshot both name the described version, whatever older ones are listed.
        const ordered manifest{{"latest", {{"release", id}, {"snapshot", id}}}, {"versions", versions}};
        put(kGameManifestHost, kGameManifestPath, manifest.dump(), "application/json");
    }

    void install_neoforge(const json& neoforge) {
        const auto& versions = neoforge.at("versions");
        // The last version in the list counts as the latest, so the description must list them
        // from oldest to newest and name at least one.
        std::string latest = versions.back().get<std::string>();
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>net.neoforged</groupId>\n"
            "  <artifactId>neoforge</artifactId>\n  <versioning>\n    <latest>" + latest +
            "</latest>\n    <release>" + latest + "</release>\n    <versions>\n";
        for (const json& version : versions) {
            xml += "      <version>" + version.get<std::string>() + "</version>\n";
        }
        xml += "    </versions>\n    <lastUpdated>20240901120000</lastUpdated>\n  </versioning>\n</metadata>\n";
        put(kNeoForgeHost, kNeoForgeMetadataPath, std::move(xml), "application/xml");
    }

    // Borrowed from install, which sets it first; it is null until then, so the publishing methods
    // must not be called earlier.
    Server* server_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_game_hosts_service() { return std::make_unique<GameHostsService>(); }

}  // namespace veltra::devserver
