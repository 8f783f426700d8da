// Downloads a generated batch (4,000 objects of 1-64 KiB and 50 libraries of 0.5-4 MiB)
// from the local world on loopback into an empty folder, then again into the filled folder,
// and prints files per second, MB/s and the connections (TLS handshakes) of each run.
// Exit status 1 when the first run opens a connection per file or the second makes any
// request.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devserver/server.h"
#include "game/download/download_batch.h"
#include "game/download/download_client.h"
#include "support/digest.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace {

using namespace veltra;

// Indices below kObjects are objects and the rest are libraries, so the batch loop tells the two
// apart by number alone.
constexpr int kObjects = 4000;
constexpr int kLibraries = 50;
constexpr const char* kObjectHost = "resources.download.minecraft.net";
constexpr const char* kLibraryHost = "libraries.minecraft.net";

// Takes the low byte of each xorshift state, so a seed gives the same content in every run. The +
// 1 starts seed 0 from state 1, since a state of zero would stay zero and yield only zero bytes.
std::string generated(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

struct Run {
    double seconds = 0;
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t connections = 0;
};

}  // namespace

int main() {
    test::World world([] {
        test::WorldOptions options;
        options.install_services = false;
        return options;
    }());
    // Status 2 means the setup failed; status 1 is kept for a failed run or a missed expectation.
    if (!world.ok()) return 2;
    test::TempDir dir;

    // Each job holds a pointer to this anchor, so it must stay in place until both runs are over.
    auto anchor = game::open_root_anchor(dir.path());
    if (!anchor) return 2;
    std::vector<game::DownloadJob> jobs;
    std::uint64_t total = 0;
    for (int i = 0; i < kObjects + kLibraries; ++i) {
        const bool library = i >= kObjects;
        // The remainder spreads the sizes without a random source: object 9 gets 1024 + 71271 %
        // 64512 = 7783 bytes, and the first library, i = 4000, gets 524288 + 2315872 = 2840160.
        const std::size_t size = library ? 512 * 1024 + (i * 7919ull) % (3584 * 1024)
                                         : 1024 + (i * 7919ull) % (63 * 1024);
        std::string bytes = generated(size, static_cast<std::uint64_t>(i));
        const std::string hash = sha1_hex(bytes);
        const std::string host = library ? kLibraryHost : kObjectHost;
        const std::string path = library ? "/lib/lib" + std::to_string(i) + ".jar"
                                         : "/" + hash.substr(0, 2) + "/" + hash;
        // `path` starts with a slash, so "files" is put before it as text; joining it to the
        // folder directly would replace the folder with an absolute path.
        jobs.push_back(game::DownloadJob{"https://" + host + path, dir.path() / ("files" + path), size,
                                         game::Checksum{game::ChecksumAlgorithm::Sha1, hash}, &*anchor});
        world.site(host).put_file(path, std::move(bytes));
        total += size;
    }

    auto run = [&](const char* name) -> std::optional<Run> {
        // The server is shared by both runs, so its counters restart here and the figures belong
        // to one run.
        world.server().reset_counters();
        auto files = game::build_download_client(dir.path(), test::make_curl_hook(world));
        if (!files) return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        auto result = game::download_files(jobs, files->client, "Загрузка", {}, {});
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            std::fprintf(stderr, "%s: %s\n", name, result.error().message.c_str());
            return std::nullopt;
        }
        // `total` is the size of the batch, not the bytes sent, so the MB/s of the second run
        // tells how fast present files are passed over.
        Run figures{seconds, total, world.server().request_count(), world.server().connection_count()};
        std::printf("%-7s %5zu files in %6.2f s: %8.1f files/s, %7.1f MB/s, %5llu requests, %3llu connections\n",
                    name, jobs.size(), seconds, static_cast<double>(jobs.size()) / seconds,
                    static_cast<double>(total) / 1e6 / seconds,
                    static_cast<unsigned long long>(figures.requests),
                    static_cast<unsigned long long>(figures.connections));
        return figures;
    };

    // The order matters: the first run leaves the files that the second must find.
    const auto empty = run("empty");
    const auto filled = run("filled");
    if (!empty || !filled) return 1;
    bool ok = true;
    // The limit is a tenth of the files: with 4050 jobs, 404 connections pass and 405 fail.
    if (empty->connections * 10 >= jobs.size()) {
        std::printf("FAIL: the first run opened about one connection per file\n");
        ok = false;
    }
    if (filled->requests != 0) {
        std::printf("FAIL: the second run made requests\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
