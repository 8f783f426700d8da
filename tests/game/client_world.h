#pragma once
// The local world as the client install of the controller's tests needs it: the NeoForge build
// the play card installs, and one asset object of the world's client to slow down.

#include <filesystem>
#include <string>

#include "devserver/services/game_hosts.h"
#include "devserver/services/neoforge_installer.h"
#include "game/install/install.h"
#include "support/digest.h"
#include "support/json.h"
#include "testing/world.h"

namespace veltra::game::testing {

inline constexpr const char* kPinnedNeoForgeVersion = "21.1.266";

inline void publish_pinned_neoforge(veltra::test::World& world) {
    constexpr std::string_view kHost = "maven.neoforged.net";
    const auto spec = devserver::standard_installer_spec(kPinnedNeoForgeVersion,
                                                         std::filesystem::path(VELTRA_TEST_BINARY_DIR) / "java");
    const std::string jar = devserver::build_installer_jar(spec);
    const std::string url = neoforge_installer_url(kPinnedNeoForgeVersion);
    const std::string path = url.substr(url.find(kHost) + kHost.size());
    world.site(kHost).put_file(path, jar);
    world.site(kHost).put_file(path + ".sha256", sha256_hex(jar));
    for (const auto* list : {&spec.libraries, &spec.runtime_libraries}) {
        for (const auto& library : *list) {
            world.site(kHost).put_file("/releases/" + devserver::maven_path(library.coordinate), library.bytes);
        }
    }
}

/// The hash of one asset object of the world's client (served on the object host at
/// "/<first two digits>/<hash>").
inline std::string some_asset_hash(veltra::test::World& world) {
    const auto read = [&](const std::string& url) {
        const auto host_end = url.find('/', 8);
        auto file = world.site(url.substr(8, host_end - 8)).file(url.substr(host_end));
        if (!file) return nlohmann::json();
        auto parsed = parse_json_strict(*file->bytes);
        return parsed ? *parsed : nlohmann::json();
    };
    const auto manifest = read(std::string("https://") + devserver::kGameManifestHost + devserver::kGameManifestPath);
    const auto version = read(manifest["versions"][0]["url"].get<std::string>());
    const auto index = read(version["assetIndex"]["url"].get<std::string>());
    return index["objects"].begin().value()["hash"].get<std::string>();
}

}  // namespace veltra::game::testing
