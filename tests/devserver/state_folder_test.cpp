// The world's state folder as anyone may have left it: a link anywhere in it (the lock, the
// account, add-on and skin folders, a file in them) or an entry of the wrong kind stops the
// world's start with a message naming it, and nothing outside the folder is read or changed
// through it.

#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace veltra::devserver {
std::unique_ptr<Service> make_addons_service();
std::unique_ptr<Service> make_skin_files_service();
}  // namespace veltra::devserver

namespace veltra::test {
namespace {

namespace fs = std::filesystem;

/// A Unix socket bound at `path`, left behind as a socket file.
void make_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

/// What stands in the state folder `state` beside the folder `outside`, whose files the world
/// must never touch.
struct HostileEntry {
    std::string_view what;
    std::function<void(const fs::path& state, const fs::path& outside)> make;
    /// The entry `make` puts there, below the state folder.
    fs::path entry;
    /// The start's error, the state folder written as "S/".
    std::string refusal;
};

/// An entry as the refusal must leave it: its kind, and a link's target or a file's bytes.
std::string entry_as_found(const fs::path& entry) {
    const auto kind = fs::symlink_status(entry).type();
    std::string described = std::to_string(static_cast<int>(kind));
    if (kind == fs::file_type::regular) described += " " + read_file(entry);
    if (kind == fs::file_type::symlink) described += " -> " + fs::read_symlink(entry).string();
    return described;
}

/// Every entry below `folder` (links not followed): its path, its kind and, for a regular
/// file, its bytes.
std::string tree_as_found(const fs::path& folder) {
    std::string described;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        described += it->path().lexically_relative(folder).string() + " " +
                     entry_as_found(it->path()) + "\n";
    }
    return described;
}

std::string with_state(const std::string& text, const fs::path& state) {
    std::string out = text;
    for (auto at = out.find("S/"); at != std::string::npos; at = out.find("S/", at)) {
        out.replace(at, 2, state.string() + "/");
        at += state.string().size() + 1;
    }
    return out;
}

TEST(StateFolderTest, ALinkOrAnEntryOfTheWrongKindStopsTheStartAndIsLeftAsItWas) {
    const fs::path account_state = fs::path("accounts") / (devserver::account_api_host() + ".json");
    const std::string account = "service account: the account state S/" + account_state.string();
    const std::string account_advice = "; move it away to start afresh, without the accounts in it";
    const std::string lock = "the lock of the state folder S/world.lock ";
    const std::string addon = "service addons: the add-on file S/addons/";
    const std::string advice = "; move it away to start the world";
    const std::string skin = "service skins: the skin file S/skins/";
    using Make = std::function<void(const fs::path& state, const fs::path& outside)>;
    const auto link = [](const fs::path& target, const fs::path& name) -> Make {
        return [=](const fs::path& state, const fs::path& outside) {
            fs::create_directories((state / name).parent_path());
            fs::create_symlink(outside / target, state / name);
        };
    };
    const HostileEntry cases[] = {
        {"the lock, a link to a file outside", link("lock", "world.lock"), "world.lock",
         lock + "is a symbolic link, not a regular file" + advice},
        {"the lock, a link to no file yet", link("new", "world.lock"), "world.lock",
         lock + "is a symbolic link, not a regular file" + advice},
        {"the lock, a second name of a file outside",
         [](const fs::path& state, const fs::path& outside) {
             fs::create_hard_link(outside / "lock", state / "world.lock");
         },
         "world.lock",
         lock + "has 2 names (hard links), and writing it would change the others" + advice},
        {"the lock, a folder",
         [](const fs::path& state, const fs::path&) { fs::create_directory(state / "world.lock"); },
         "world.lock", lock + "is a folder, not a regular file" + advice},
        {"the account folder, a link to a folder outside", link("", "accounts"), "accounts",
         account + " is refused: S/accounts is a symbolic link, not a folder" + account_advice},
        {"the account folder, a regular file",
         [](const fs::path& state, const fs::path&) { std::ofstream(state / "accounts") << "{}"; },
         "accounts",
         account + " is refused: S/accounts is a regular file, not a folder" + account_advice},
        {"the account state, a socket",
         [=](const fs::path& state, const fs::path&) {
             fs::create_directory(state / "accounts");
             make_socket(state / account_state);
         },
         account_state, account + " is a socket, not a regular file" + account_advice},
        {"the add-on folder, a link to a folder outside", link("", "addons"), "addons",
         addon + "Totem_Dorvask.zip is refused: S/addons is a symbolic link, not a folder" +
             advice},
        {"an add-on file, a link to a file outside", link("jei.jar", "addons/jei.jar"),
         "addons/jei.jar", addon + "jei.jar is a symbolic link, not a regular file" + advice},
        // Opening a FIFO for writing would wait for a reader for good.
        {"an add-on file, a FIFO",
         [](const fs::path& state, const fs::path&) {
             fs::create_directory(state / "addons");
             ASSERT_EQ(mkfifo((state / "addons" / "refused-not-a-zip.zip").c_str(), 0600), 0);
         },
         "addons/refused-not-a-zip.zip",
         addon + "refused-not-a-zip.zip is a FIFO, not a regular file" + advice},
        {"the skin folder, a link to a folder outside", link("", "skins"), "skins",
         skin + "classic-64x64.png is refused: S/skins is a symbolic link, not a folder" + advice},
    };
    for (const HostileEntry& change : cases) {
        TempDir dir;
        const fs::path state = dir / "state";
        const fs::path outside = dir / "outside";
        fs::create_directories(state);
        fs::create_directories(outside);
        std::ofstream(outside / "lock") << "outside\n";
        std::ofstream(outside / "jei.jar") << "not the world's";
        change.make(state, outside);
        const std::string outside_before = tree_as_found(outside);
        const std::string entry_before = entry_as_found(state / change.entry);

        devserver::ServerOptions options;
        options.state_dir = state;
        options.ca_out = dir / "ca.pem";
        options.install_services = false;
        options.log = [](std::string_view) {};
        devserver::Server server(std::move(options));
        server.add_service(devserver::make_addons_service());
        server.add_service(std::make_unique<devserver::AccountApiService>());
        server.add_service(devserver::make_skin_files_service());
        const auto started = server.start();
        ASSERT_FALSE(started) << change.what;
        EXPECT_EQ(started.error(), with_state(change.refusal, state)) << change.what;
        EXPECT_EQ(tree_as_found(outside), outside_before) << change.what;
        EXPECT_FALSE(fs::exists(dir / "ca.pem")) << change.what;
        EXPECT_EQ(entry_as_found(state / change.entry), entry_before) << change.what;
    }
}

// A file the world writes has a name of its own in the folder: an add-on file that shares its
// bytes with a file outside is replaced, not written; and an account change made while the
// account folder has become a link is kept in memory only.
TEST(StateFolderTest, WhatTheWorldWritesLaterNeverReachesOutside) {
    TempDir dir;
    const fs::path state = dir / "state";
    const fs::path outside = dir / "outside";
    fs::create_directories(state / "addons");
    fs::create_directories(outside);
    std::ofstream(outside / "jei.jar") << "not the world's";
    fs::create_hard_link(outside / "jei.jar", state / "addons" / "jei.jar");

    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    devserver::ServerOptions options;
    options.state_dir = state;
    options.install_services = false;
    options.log = [lines, mutex](std::string_view line) {
        std::lock_guard lock(*mutex);
        lines->emplace_back(line);
    };
    devserver::Server server(std::move(options));
    server.add_service(devserver::make_addons_service());
    auto accounts = std::make_unique<devserver::AccountApiService>();
    devserver::AccountApiService& api = *accounts;
    server.add_service(std::move(accounts));
    const auto started = server.start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(read_file(outside / "jei.jar"), "not the world's");
    EXPECT_EQ(fs::hard_link_count(state / "addons" / "jei.jar"), 1u);
    EXPECT_NE(read_file(state / "addons" / "jei.jar"), "not the world's");

    fs::remove_all(state / "accounts");
    fs::create_directory_symlink(outside, state / "accounts");
    const std::string before = tree_as_found(outside);
    api.add_account("new@veltra.test", "Newcomer", "пароль-123");
    EXPECT_EQ(tree_as_found(outside), before);
    const fs::path file = state / "accounts" / (devserver::account_api_host() + ".json");
    std::lock_guard lock(*mutex);
    EXPECT_NE(std::find(lines->begin(), lines->end(),
                        "account: a change is not written: the account state " + file.string() +
                            " is refused: " + (state / "accounts").string() +
                            " is a symbolic link, not a folder"),
              lines->end())
        << ::testing::PrintToString(*lines);
}

}  // namespace
}  // namespace veltra::test
