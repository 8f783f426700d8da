// The skin files the world writes to its state folder for trying the profile page's upload by
// hand, checked with the launcher's own skin check: a classic and a slim skin and a legacy one
// for Classic are accepted, the one named "refused-" is refused for either model.

#include "devserver/server.h"
#include "profile/skin_png.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace veltra::devserver {
std::unique_ptr<Service> make_skin_files_service();
}  // namespace veltra::devserver

namespace veltra::test {
namespace {

namespace fs = std::filesystem;

TEST(SkinFilesTest, TheLauncherAcceptsEachButTheRefusedOne) {
    TempDir dir;
    const fs::path skins = dir / "state/skins";
    // A file left from an earlier start is written afresh.
    write_file(skins / "classic-64x64.png", "an earlier file");
    devserver::ServerOptions options;
    options.state_dir = dir / "state";
    options.install_services = false;
    options.log = [](std::string_view) {};
    devserver::Server server(std::move(options));
    server.add_service(devserver::make_skin_files_service());
    const auto started = server.start();
    ASSERT_TRUE(started) << started.error();

    struct Case {
        const char* file;
        bool slim;
        const char* refusal;  // "" when accepted
    };
    const Case cases[] = {
        {"classic-64x64.png", false, ""},
        {"slim-64x64.png", true, ""},
        {"legacy-64x32.png", false, ""},
        {"legacy-64x32.png", true, "Скин 64×32 поддерживает Classic. Для Slim нужен скин 64×64."},
        {"refused-65x64.png", false, "Размер скина должен быть 64×64 или 64×32."},
        {"refused-65x64.png", true, "Размер скина должен быть 64×64 или 64×32."},
    };
    std::set<std::string> named;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.slim ? " as Slim" : " as Classic"));
        named.insert(c.file);
        const auto checked = profile::validate_skin_png(read_file(skins / c.file), c.slim);
        EXPECT_EQ(checked ? "" : checked.error().message, c.refusal);
    }
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(skins))
        written.insert(entry.path().filename().string());
    EXPECT_EQ(written, named);
}

}  // namespace
}  // namespace veltra::test
