// Times what every background modpack check costs when nothing is new: a forced distribution
// check (the manifest fetched from the local world, the installed pack verified, the state
// confirmed), and `verify_installed_pack` alone, beside `sha256sum -c` over the same files in
// one process. Prints the times, the ratio and the cores.
//
// Usage: veltra_bench_pack [total MiB] [files]
// Defaults: 1024 MiB in 400 files, in a temporary folder removed afterwards.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "devserver/services/modpack.h"
#include "game/files/json_file.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/install/pack_sync.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_verify.h"
#include "platform/cores.h"
#include "support/digest.h"
#include "testing/world.h"

namespace fs = std::filesystem;
using namespace veltra;
using namespace veltra::game;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Incompressible content of about `total` bytes in `count` mods; each file lands in the game
// directory and in the pack cache, and is described in the published manifest.
Published generate(const fs::path& root, std::uint64_t total, int count, const std::string& host) {
    Published published{2, "bench-pack", "1.0.0", "1.21.1", "21.1.266", "0.1.0", {}};
    // The fixed seed makes sizes and contents repeat from run to run for the same arguments.
    std::mt19937_64 random(7);
    const std::uint64_t average = total / static_cast<std::uint64_t>(count);
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        // Sizes run from half the average to one and a half times it, so the sum only comes near
        // `total`. With the defaults the average is 2684354 bytes and a file has between 1342177
        // and 4026531.
        const std::uint64_t size = average / 2 + random() % (average + 1);
        bytes.resize(size);
        // Only whole words are written, so up to seven bytes at the end keep what the reused
        // buffer held or the zeros `resize` added. The digest is taken afterwards and covers them
        // too.
        for (std::uint64_t at = 0; at + 8 <= size; at += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + at, &word, 8);
        }
        const std::string path = "mods/mod-" + std::to_string(i) + ".jar";
        const std::string digest = sha256_hex(bytes);
        // The cache copy is named by its digest, the game copy by its path in the manifest; both
        // hold the same bytes.
        for (const fs::path& target : {game_dir(root) / path, pack_cache_dir(root) / digest}) {
            fs::create_directories(target.parent_path());
            std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        }
        published.files.push_back(PublishedFile{path, digest, size, "https://" + host + "/modpack/files/" + digest,
                                                Side::Both, Rule::Replace, "MIT"});
    }
    return published;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int count = argc > 2 ? std::atoi(argv[2]) : 400;
    const fs::path root = fs::temp_directory_path() / ("veltra-bench-pack-" + std::to_string(getpid()));
    // Owns no memory: its deleter removes the folder on each return from here on. Being declared
    // before the world and the download client, it is destroyed after them, and it must come after
    // `root`, which it points to.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&root, [](const fs::path* path) {
        std::error_code ignored;
        fs::remove_all(*path, ignored);
    });

    test::WorldOptions options;
    options.install_services = false;
    test::World world(std::move(options));
    if (!world.ok()) return 1;
    const std::string host = devserver::content_server_host();
    std::printf("generating %d files, about %llu MiB, in %s\n", count, static_cast<unsigned long long>(mib),
                root.c_str());
    const Published published = generate(root, mib * 1024 * 1024, count, host);
    std::string manifest_text;
    {
        auto text = record_to_json_text(published);
        if (!text) return 1;
        manifest_text = *text;
    }
    // Only the manifest is put on the site. The files already lie in the game directory and the
    // cache with matching digests, so a check that finds nothing new has none to fetch.
    world.site(host).put_file("/manifest.json", manifest_text, "application/json");

    const auto hook = test::make_curl_hook(world);
    auto files = build_download_client(root, hook);
    auto source = validate_pack_source("https://" + host + "/manifest.json", false);
    if (!files || !source) return 1;
    GameProfile profile = default_game_profile();
    Installation installation;
    // The two versions below repeat those `generate` writes into the manifest; change them
    // together.
    installation.directory = "installations/bench";
    installation.minecraft = "1.21.1";
    installation.neoforge = "21.1.266";
    profile.installation = installation;
    std::filesystem::create_directories(root);
    auto anchor = open_root_anchor(root);
    // The chain stops at the first failure, so the profile is saved only with an open anchor. The
    // receipt and the distribution state are both made from the same `published` value as the
    // served manifest, and the state carries the source text later given to the check. This
    // agreement is what leaves the check nothing new to find.
    const bool recorded =
        anchor && save_game_profile(*anchor, profile) &&
        write_json_file(installed_pack_path(root), Receipt{published_to_manifest(published), pack_cache_dir(root)}) &&
        write_json_file(distribution_path(root), PackSourceState{source->text, unix_now_secs(), published});
    if (!recorded) return 1;

    // Counts the real bytes, which differ from the requested MiB because the sizes are random.
    std::uint64_t bytes = 0;
    {
        // The inner block closes the list, and so flushes it, before sha256sum reads it.
        std::ofstream list(root / "sums.sha256list");
        for (const auto& file : published.files) {
            bytes += file.size;
            // sha256sum expects the digest, two spaces and a path. The paths are relative to
            // `root`, hence the `cd` in the command, and their prefix must match the folder
            // `game_dir` gives, where `generate` wrote the files.
            list << file.sha256 << "  profiles/main/game/" << file.path << "\n";
        }
    }
    // Every run reads warm files: the generation has just written them.
    const auto sha_start = Clock::now();
    // With --quiet only mismatches are printed, and any of them makes the status nonzero and ends
    // the benchmark. The time includes starting the shell and the program.
    const int status = std::system(("cd '" + root.string() + "' && sha256sum --quiet -c sums.sha256list").c_str());
    const double sha_seconds = seconds_since(sha_start);
    if (status != 0) return 1;

    // Nothing here cancels it, so both timed calls run to their end.
    CancelSignal cancel;
    const auto verify_start = Clock::now();
    const auto verified = verify_installed_pack(root, cancel);
    // The clock is read before the result is looked at, so reporting a failure is not timed.
    const double verify_seconds = seconds_since(verify_start);
    if (!verified) {
        std::fprintf(stderr, "verify failed: %s\n", verified.error().message.c_str());
        return 1;
    }

    // Timed last, over the same files that sha256sum and the verification have just read.
    const auto check_start = Clock::now();
    const auto checked = check_pack_distribution({}, *files, *source, cancel, false, true, hook);
    const double check_seconds = seconds_since(check_start);
    if (!checked) {
        std::fprintf(stderr, "check failed: %s\n", checked.error().message.c_str());
        return 1;
    }

    std::printf("files: %zu, bytes: %llu, cores: %u\n", published.files.size(), static_cast<unsigned long long>(bytes),
                veltra::platform::usable_cores());
    std::printf("forced check, nothing new: %.3f s (%s)\n", check_seconds, checked->c_str());
    std::printf("verify_installed_pack: %.3f s\n", verify_seconds);
    std::printf("sha256sum (one process): %.3f s\n", sha_seconds);
    // Above 1 means faster than sha256sum: 4 s against a check of 2 s prints 2.00. Since sha256sum
    // runs as one process, read the ratios together with the number of cores.
    std::printf("ratio sha256sum / check: %.2f, sha256sum / verify: %.2f\n", sha_seconds / check_seconds,
                sha_seconds / verify_seconds);
    return 0;
}
