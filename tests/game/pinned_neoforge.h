#pragma once
// The NeoForge build the play card installs, served by the local world beside the builds its
// version list names.

#include <filesystem>
#include <string>

#include "devserver/services/neoforge_installer.h"
#include "game/install/install.h"
#include "support/digest.h"
#include "testing/world.h"

namespace veltra::game::testing {

inline constexpr const char* kPinnedNeoForgeVersion = "21.1.266";

inline void publish_pinned_neoforge(veltra::test::World& world) {
    constexpr std::string_view kHost = "maven.neoforged.net";
    const auto spec = devserver::standard_installer_spec(kPinnedNeoForgeVersion,
                                                         std::filesystem::path(VELTRA_TEST_BINARY_DIR) / "java");
    const std::string jar = devserver::build_installer_jar(spec);
    const std::string url = neoforge_installer_url(kPinnedNeoForgeVersion);
    // Taking what follows the host name in the install code's own URL keeps the served path in
    // step with it. The URL must contain kHost.
    const std::string path = url.substr(url.find(kHost) + kHost.size());
    world.site(kHost).put_file(path, jar);
    world.site(kHost).put_file(path + ".sha256", sha256_hex(jar));
    for (const auto* list : {&spec.libraries, &spec.runtime_libraries}) {
        for (const auto& library : *list) {
            world.site(kHost).put_file("/releases/" + devserver::maven_path(library.coordinate), library.bytes);
        }
    }
}

}  // namespace veltra::game::testing
