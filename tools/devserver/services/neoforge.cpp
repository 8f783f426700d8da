// The NeoForge installers of the local world: for every stable 21.1 build that
// maven-metadata.xml lists and the build the modpack pins, the installer jar with its ".sha256" file and every library it
// names, on the NeoForge Maven repository.

#include <regex>

#include "devserver/server.h"
#include "devserver/services/neoforge_installer.h"
#include "support/digest.h"

namespace veltra::devserver {
namespace {

constexpr const char* kHost = "maven.neoforged.net";
constexpr const char* kMetadataPath = "/releases/net/neoforged/neoforge/maven-metadata.xml";

// The version list when no other service has published one.
std::string default_metadata_xml() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>net.neoforged</groupId>\n"
        "  <artifactId>neoforge</artifactId>\n  <versioning>\n    <versions>\n";
    for (const char* version : {"21.0.167", "21.1.9", "21.1.10", "21.1.11-beta", "21.1.72"}) {
        xml += std::string("      <version>") + version + "</version>\n";
    }
    return xml + "    </versions>\n  </versioning>\n</metadata>\n";
}

// The build the world's modpack pins; served even when the version list leaves it out.
constexpr const char* kPackNeoForge = "21.1.266";

// Every stable 21.1 build the list names, and the modpack's.
std::vector<std::string> stable_versions(const std::string& metadata) {
    static const std::regex pattern(R"(<version>(21\.1\.\d+)</version>)");
    std::vector<std::string> versions{kPackNeoForge};
    for (std::sregex_iterator it(metadata.begin(), metadata.end(), pattern), end; it != end; ++it) {
        if ((*it)[1].str() != kPackNeoForge) versions.push_back((*it)[1].str());
    }
    return versions;
}

// Vanilla libraries the real NeoForge document names again; the same bytes as the game
// hosts serve, so both documents agree on each file.
std::vector<MavenLibrary> vanilla_repeats(Server& server) {
    std::vector<MavenLibrary> repeats;
    Site& vanilla = server.site("libraries.minecraft.net");
    for (const char* coordinate : {"com.google.guava:guava:32.1.2-jre", "org.slf4j:slf4j-api:2.0.9"}) {
        std::string path = "/";  // appended: GCC 12 warns of a false overlap in `"/" + string`
        path += maven_path(coordinate);
        if (auto file = vanilla.file(path)) repeats.push_back({coordinate, *file->bytes});
    }
    return repeats;
}

class NeoForgeService final : public Service {
public:
    std::string_view name() const override { return "neoforge"; }

    Result<void, std::string> install(Server& server, const ServiceContext&) override {
        try {
            Site& site = server.site(kHost);
            const std::string releases = "/releases/";
            if (!site.file(kMetadataPath)) site.put_file(kMetadataPath, default_metadata_xml(), "application/xml");
            const auto repeats = vanilla_repeats(server);
            for (const auto& version : stable_versions(*site.file(kMetadataPath)->bytes)) {
                const auto spec = standard_installer_spec(version, VELTRA_DEVSERVER_JAVA_DIR, repeats);
                const auto jar = build_installer_jar(spec);
                const auto path = releases + maven_path("net.neoforged:neoforge:" + version + ":installer");
                site.put_download(path + ".sha256", sha256_hex(jar), "text/plain");
                site.put_download(path, jar, "application/java-archive");
                for (const auto* list : {&spec.libraries, &spec.runtime_libraries}) {
                    for (const auto& library : *list) {
                        site.put_download(releases + maven_path(library.coordinate), library.bytes,
                                          "application/java-archive");
                    }
                }
            }
        } catch (const std::exception& error) {
            return fail(std::string("neoforge: ") + error.what());
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Service> make_neoforge_service() { return std::make_unique<NeoForgeService>(); }

}  // namespace veltra::devserver
