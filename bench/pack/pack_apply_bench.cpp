// Times the pack roads' file work on a pack of many small files: the apply of a first install
// (every file new), the apply of an update over it (two thirds changed and saved aside first,
// a tenth dropped, a tenth new; stopped right before its receipt), and the undo of that
// update (saved copies back, new files moved aside). Small files keep the reading and writing
// cheap, so what shows is the cost of reaching each file: run a phase under `strace -c -f` for
// its system calls per file.
//
// Usage: veltra_bench_pack_apply [files]           all phases in a temporary folder
//        veltra_bench_pack_apply prepare <dir> [files] | install <dir> | update <dir> | undo <dir>
//                                                  one phase each on <dir>, in this order
// Defaults: 2000 files; the temporary folder lies in $TMPDIR (a folder in memory shows the
// calls rather than the disk's flushes).

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "game/files/json_file.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_undo.h"
#include "support/digest.h"

namespace fs = std::filesystem;
using namespace veltra;
using namespace veltra::game;
using Clock = std::chrono::steady_clock;

namespace {

// The roads' view of the root they work below.
auto open_road(const fs::path& root) { return open_root_anchor(root); }

// The disk, except that the receipt is never written: the update stops right before it, staged.
class WithoutReceipt final : public PackFileChanges {
public:
    GameResult<void> make(const RootAnchor& root, const PackFileChange& change, const CancelSignal& cancel) override {
        const auto* write = std::get_if<WritePackRecord>(&change);
        if (write != nullptr && write->path == installed_pack_path(root.path())) {
            return fail(game_error(GameErrorKind::Io, "stopped before the receipt"));
        }
        return PackFileChanges::make(root, change, cancel);
    }
};

// Pack version `generation` of `count` files, their bytes put into the pack cache. From the
// second generation on, two thirds of the files change, the last tenth is dropped and a tenth
// is new. Mods, configs at the top and configs a folder deeper.
PackManifest generate(const fs::path& root, int count, int generation) {
    PackManifest manifest{1, "bench-pack", "v" + std::to_string(generation), "1.21.1", "21.1.266", {}};
    const fs::path cache = pack_cache_dir(root);
    fs::create_directories(cache);
    auto add = [&](const std::string& path, const std::string& bytes, Rule rule) {
        const std::string digest = sha256_hex(bytes);
        std::ofstream(cache / digest, std::ios::binary) << bytes;
        manifest.files.push_back(PackFile{path, digest, bytes.size(), std::nullopt, digest, rule, std::nullopt});
    };
    for (int i = 0; i < count; ++i) {
        if (generation > 1 && i >= count - count / 10) break;
        const int content = i % 3 == 0 ? 1 : generation;
        std::string path = "mods/m" + std::to_string(i) + ".jar";
        Rule rule = Rule::Replace;
        if (i % 7 == 0) {
            path = "config/c" + std::to_string(i) + ".toml";
            rule = Rule::Backup;
        } else if (i % 11 == 0) {
            path = "config/group" + std::to_string(i % 5) + "/c" + std::to_string(i) + ".toml";
            rule = Rule::Backup;
        }
        add(path, path + " generation " + std::to_string(content) + std::string(static_cast<std::size_t>(i % 50), '#'),
            rule);
    }
    if (generation > 1) {
        for (int i = 0; i < count / 10; ++i) {
            const std::string path = "mods/new" + std::to_string(i) + ".jar";
            add(path, path + " generation " + std::to_string(generation), Rule::Replace);
        }
    }
    return manifest;
}

bool stage(const fs::path& root, PackManifest manifest, const std::string& transaction) {
    return static_cast<bool>(write_json_file(
        pending_pack_path(root), PendingPackInstall{std::move(manifest), pack_cache_dir(root), transaction, {}}));
}

bool prepare(const fs::path& root, int count) {
    fs::create_directories(root / "profiles/main/game");
    const PackManifest v1 = generate(root, count, 1);
    const PackManifest v2 = generate(root, count, 2);
    std::printf("files: %zu in the first install, %zu in the update\n", v1.files.size(), v2.files.size());
    return write_json_file(root / "v2.json", v2) && stage(root, v1, "aaaaaaaaaaaaaaaa");
}

// The processor time this process has used so far, user and system.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One phase on the prepared `root`: its time and its files.
bool run_phase(const std::string& phase, const fs::path& root) {
    auto anchor = open_road(root);
    if (!anchor) {
        std::fprintf(stderr, "%s: the prepared folder cannot be read: %s\n", phase.c_str(),
                     anchor.error().message.c_str());
        return false;
    }
    auto pending = read_pending_pack(*anchor);
    auto installed = read_installed_pack(*anchor);
    if (!pending || !installed) {
        const GameError& error = !pending ? pending.error() : installed.error();
        std::fprintf(stderr, "%s: the prepared folder cannot be read: %s\n", phase.c_str(), error.message.c_str());
        return false;
    }
    const std::size_t files = pending->manifest.files.size();
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    bool ok = false;
    if (phase == "install") {
        ok = static_cast<bool>(apply_pending_pack(*anchor, *pending, *installed, CancelSignal(), {}));
    } else if (phase == "update") {
        WithoutReceipt changes;
        auto applied = apply_pending_pack(*anchor, *pending, *installed, CancelSignal(), {}, changes);
        ok = !applied && applied.error().message == "stopped before the receipt";
    } else if (phase == "undo") {
        auto ended = end_unfinishable_pack(*anchor, *pending, *installed, CancelSignal(), {}, disk_pack_file_changes());
        ok = ended && *ended == PackTransactionEnd::Undone;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", phase.c_str());
        return false;
    }
    std::printf("%-8s %zu files: %.3f s, %.1f us a file; processor %.3f s, %.1f us a file\n", phase.c_str(), files,
                seconds, seconds * 1e6 / files, cpu, cpu * 1e6 / files);
    if (phase == "install") {
        auto v2 = read_json_file<PackManifest>(root / "v2.json");
        return v2 && stage(root, *v2, "bbbbbbbbbbbbbbbb");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc >= 3) return prepare(argv[2], argc > 3 ? std::atoi(argv[3]) : 2000) ? 0 : 1;
    if ((mode == "install" || mode == "update" || mode == "undo") && argc == 3) return run_phase(mode, argv[2]) ? 0 : 1;
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: see the comment at the top of pack_apply_bench.cpp\n");
        return 2;
    }
    const fs::path root = fs::temp_directory_path() / ("veltra-bench-pack-apply-" + std::to_string(getpid()));
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&root, [](const fs::path* path) {
        std::error_code ignored;
        fs::remove_all(*path, ignored);
    });
    if (!prepare(root, count)) return 1;
    for (const char* phase : {"install", "update", "undo"}) {
        if (!run_phase(phase, root)) return 1;
    }
    return 0;
}
