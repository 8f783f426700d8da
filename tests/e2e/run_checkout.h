#pragma once
// A checkout where the whole scripts/run runs in a few seconds: the run's scripts and the
// world, with stand-ins for the package check, the build, the keyring daemon and the launcher.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/files.h"

namespace veltra::e2e {

/// The folder of the programs this test build made (the world, the fetch program).
inline std::string bin_dir() {
    return std::string(VELTRA_TEST_BINARY_DIR) + "/bin/";
}

/// A program at `path` with `text`, executable.
inline void write_program(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

/// A checkout under `dir`/checkout with the run's scripts and the world, stand-ins for the
/// package check and the build, for the keyring daemon in `dir`/stand-ins (to go first in
/// PATH), and `launcher` as the built launcher program.
inline void prepare_run_checkout(const std::filesystem::path& dir, const std::string& launcher) {
    namespace fs = std::filesystem;
    const fs::path checkout = dir / "checkout";
    const fs::path release = checkout / "build/release";
    fs::create_directories(checkout / "scripts");
    fs::create_directories(release / "bin");
    fs::create_directories(dir / "stand-ins");
    for (const char* script : {"run", "run-lock", "netns-run"}) {
        fs::copy_file(fs::path(VELTRA_TEST_SOURCE_DIR) / "scripts" / script,
                      checkout / "scripts" / script);
    }
    for (const fs::path& done : {checkout / "scripts/setup", checkout / "scripts/build-progress"}) {
        ASSERT_NO_FATAL_FAILURE(write_program(done, "#!/bin/sh\nexit 0\n"));
    }
    // As the real one, which ends what it says on finding the daemon its first call started
    // without a line end.
    ASSERT_NO_FATAL_FAILURE(
        write_program(dir / "stand-ins/gnome-keyring-daemon",
                      "#!/bin/sh\n[ \"$1\" != --start ] || printf 'discover_other_daemon: 1'\n"));
    std::ofstream(release / "build.ninja");
    fs::create_symlink(bin_dir() + "veltra-devserver", release / "bin/veltra-devserver");
    ASSERT_NO_FATAL_FAILURE(write_program(release / "bin/veltra-launcher", launcher));
}

/// Every file and folder under `root` with its modification time and a file's bytes.
inline std::string tree_state(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        state += fs::relative(entry.path(), root).string() + " " +
                 std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (entry.is_regular_file()) state += " " + test::read_file(entry.path());
        state += "\n";
    }
    return state;
}

/// `environment` with `entry` (NAME=value) in place of its NAME's.
inline void set_entry(std::vector<std::string>& environment, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& each) { return each.starts_with(name); });
    environment.push_back(entry);
}

}  // namespace veltra::e2e
