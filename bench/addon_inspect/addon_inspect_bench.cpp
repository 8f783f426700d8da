// Times the add-on archive check and measures its peak memory on three archives: a resource
// pack of 256 MiB, one of 30,000 entries, and a liar declaring 1,000 bytes whose entry
// inflates to 4 GiB. Each check runs in a fresh process (this program run again with
// "--inspect"), so the peak resident size is the check's own.
//
// Usage: veltra_bench_addon_inspect [folder]   (default: a temporary folder, removed afterwards)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "addon_archive/archive.h"
#include "raw_zip.h"

namespace fs = std::filesystem;
using veltra::appearance::testing::RawEntry;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<RawEntry> pack_metadata() {
    return {{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":34,"description":"bench"}})"}};
}

void generate(const fs::path& folder) {
    {  // 256 MiB: one stored texture of random bytes filling the archive to its limit
        std::mt19937_64 random(7);
        std::string texture(268'435'456 - 512, '\0');
        for (std::size_t i = 0; i + 8 <= texture.size(); i += 8) {
            const auto word = random();
            std::memcpy(texture.data() + i, &word, 8);
        }
        auto entries = pack_metadata();
        entries.push_back({.name = "assets/minecraft/textures/big.png", .data = std::move(texture)});
        write(folder / "pack-256mib.zip", veltra::appearance::testing::build_raw_zip(entries));
    }
    {
        auto entries = pack_metadata();
        for (int i = 1; i < 30'000; ++i) {
            entries.push_back({.name = "assets/minecraft/textures/t" + std::to_string(i) + ".png", .data = "png"});
        }
        write(folder / "pack-30000.zip", veltra::appearance::testing::build_raw_zip(entries));
    }
    {
        std::uint32_t crc = 0;
        std::string zeros = veltra::appearance::testing::deflated_zeros(4ull << 30, crc);
        auto entries = pack_metadata();
        entries.push_back({.name = "assets/minecraft/textures/liar.png", .method = 8, .size = 1000u, .crc = crc,
                           .stored = std::move(zeros)});
        write(folder / "liar-4gib.zip", veltra::appearance::testing::build_raw_zip(entries));
    }
}

int inspect(const char* path) {
    // The archive is read as the launcher reads one below the game root: from its folder held open.
    const fs::path archive = fs::absolute(path);
    const auto folder = veltra::game::open_root_anchor(archive.parent_path());
    if (!folder) {
        std::printf("    result: %s\n", folder.error().message.c_str());
        return 0;
    }
    const auto check = veltra::addon_archive::inspect_addon_archive_below(*folder, archive,
                                                                          veltra::addon_archive::AddonKind::Resource);
    std::printf("    result: %s\n", check ? "accepted" : check.error().message.c_str());
    return 0;
}

void measure(const fs::path& archive) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "veltra_bench_addon_inspect", "--inspect", archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-18s %8.1f MiB  %7.3f s  peak RSS %6.1f MiB\n", archive.filename().c_str(),
                static_cast<double>(fs::file_size(archive)) / (1 << 20), seconds, static_cast<double>(usage.ru_maxrss) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--inspect") == 0) return inspect(argv[2]);
    const bool temporary = argc < 2;
    const fs::path folder = temporary ? fs::temp_directory_path() / ("veltra-bench-addon-" + std::to_string(getpid())) : fs::path(argv[1]);
    fs::create_directories(folder);
    std::printf("generating archives in %s\n", folder.c_str());
    generate(folder);
    for (const char* name : {"pack-256mib.zip", "pack-30000.zip", "liar-4gib.zip"}) measure(folder / name);
    if (temporary) fs::remove_all(folder);
    return 0;
}
