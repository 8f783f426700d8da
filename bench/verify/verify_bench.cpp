// Times the file part of the launch files check (every recorded file of an installation and
// of the asset store read and digested, with the check's progress reports) against
// `sha256sum -c` over the same files in one process, and prints both times and their ratio.
//
// Usage: veltra_bench_verify [folder] [total MiB] [files]
// Defaults: a temporary folder (removed afterwards), 1024 MiB, 5000 files.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/files/installation_files.h"
#include "game/install/launch_check.h"
#include "platform/cores.h"

namespace fs = std::filesystem;
using namespace veltra::game;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files of varied sizes around the average, with incompressible content: four in five in
// an installation folder (libraries), the rest in an asset store.
void generate(const fs::path& folder, std::uint64_t total_bytes, int count) {
    std::mt19937_64 random(42);
    const std::uint64_t average = total_bytes / static_cast<std::uint64_t>(count);
    std::vector<std::uint64_t> block(64 * 1024 / 8);
    for (int i = 0; i < count; ++i) {
        const auto size = average / 2 + random() % (average + 1);
        const auto path = i % 5 == 4 ? folder / "assets/objects" / std::to_string(i % 256) / ("object-" + std::to_string(i))
                                     : folder / "installation/libraries" / ("lib" + std::to_string(i % 50)) /
                                           ("file-" + std::to_string(i) + ".jar");
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t written = 0; written < size;) {
            for (auto& word : block) word = random();
            const auto piece = std::min<std::uint64_t>(size - written, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
            written += piece;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool temporary = argc < 2;
    const fs::path folder = temporary ? fs::temp_directory_path() / ("veltra-bench-verify-" + std::to_string(getpid()))
                                      : fs::path(argv[1]);
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const int count = argc > 3 ? std::atoi(argv[3]) : 5000;

    std::printf("generating %d files, about %llu MiB, in %s\n", count, static_cast<unsigned long long>(mib),
                folder.c_str());
    fs::create_directories(folder);
    // A generated temporary folder goes on every way out.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(
        temporary ? &folder : nullptr, [](const fs::path* path) {
            std::error_code ignored;
            fs::remove_all(*path, ignored);
        });
    generate(folder, mib * 1024 * 1024, count);

    auto anchor = open_root_anchor(folder);
    if (!anchor) {
        std::fprintf(stderr, "root failed: %s\n", anchor.error().message.c_str());
        return 1;
    }
    veltra::CancelSignal cancel;
    Installation installation;
    const fs::path installation_folder = folder / "installation";
    const fs::path assets = folder / "assets";
    for (auto [base, list] : {std::pair{&installation_folder, &installation.files},
                              std::pair{&assets, &installation.assets}}) {
        auto collected = collect_installation_files(*anchor, *base, cancel);
        if (!collected) {
            std::fprintf(stderr, "collect failed: %s\n", collected.error().message.c_str());
            return 1;
        }
        *list = std::move(*collected);
    }
    std::uint64_t bytes = 0;
    {
        std::ofstream list(folder / "sums.sha256list");
        for (const auto& file : installation.files) {
            bytes += file.size;
            list << file.sha256 << "  installation/" << file.path << "\n";
        }
        for (const auto& file : installation.assets) {
            bytes += file.size;
            list << file.sha256 << "  assets/" << file.path << "\n";
        }
    }
    const auto count_checked = installation.files.size() + installation.assets.size();

    // Both read warm files: the collection above has just read every one.
    const auto sha_start = Clock::now();
    const std::string command = "cd '" + folder.string() + "' && sha256sum --quiet -c sums.sha256list";
    const int status = std::system(command.c_str());
    const double sha_seconds = seconds_since(sha_start);
    if (status != 0) {
        std::fprintf(stderr, "sha256sum failed (%d)\n", status);
        return 1;
    }

    std::uint64_t reports = 0;
    const auto check_start = Clock::now();
    const auto verified = verify_installation_files(*anchor, installation, installation_folder, assets,
                                                    [&](const ProgressUpdate&) { ++reports; }, cancel);
    const double check_seconds = seconds_since(check_start);
    if (!verified) {
        std::fprintf(stderr, "check failed: %s\n", verified.error().message.c_str());
        return 1;
    }

    std::printf("files: %zu, bytes: %llu, cores: %u, progress reports: %llu\n", count_checked,
                static_cast<unsigned long long>(bytes), veltra::platform::usable_cores(),
                static_cast<unsigned long long>(reports));
    std::printf("launch files check: %.3f s\n", check_seconds);
    std::printf("sha256sum (one process): %.3f s\n", sha_seconds);
    std::printf("ratio sha256sum / check: %.2f\n", sha_seconds / check_seconds);
    return 0;
}
