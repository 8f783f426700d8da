#pragma once
// A bare local world (no services) with a game download client that reaches it, for the
// download engine's tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "game/progress.h"
#include "game/download/download_client.h"
#include "game/download/download_job.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::game::testing {

inline test::WorldOptions bare_world() {
    test::WorldOptions options;
    options.install_services = false;
    return options;
}

using veltra::test::read_file;
using veltra::test::write_file;

/// Bytes that differ at every offset of a file and between files.
inline std::string file_bytes(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) % 251);
    return bytes;
}

/// Answers /hop/N on `host` with a redirect to /hop/(N - 1), and /hop/0 with "arrived".
inline void serve_redirect_chain(test::World& world, const std::string& host) {
    world.site(host).get("/hop/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1].str());
        if (left == 0) {
            response.set_content("arrived", "text/plain");
            return;
        }
        response.status = 302;
        response.set_header("Location", "/hop/" + std::to_string(left - 1));
    });
}

class DownloadWorldTest : public ::testing::Test {
protected:
    static constexpr const char* kHost = "libraries.minecraft.net";

    DownloadWorldTest() : world(bare_world()) {}

    void SetUp() override {
        ASSERT_TRUE(world.ok());
        auto files = build_download_client(dir.path(), test::make_curl_hook(world));
        ASSERT_TRUE(files);
        client = files->client;
        auto anchor = open_root_anchor(dir.path());
        ASSERT_TRUE(anchor) << anchor.error().message;
        root.emplace(std::move(*anchor));
    }

    /// Serves `bytes` at `path` on the libraries host and describes it as a job into `target`
    /// (relative to the test folder, the job's root).
    DownloadJob serve(const std::string& path, std::string bytes, const std::string& target) {
        DownloadJob job;
        job.url = std::string("https://") + kHost + path;
        job.target = dir / target;
        job.size = bytes.size();
        job.checksum = Checksum{ChecksumAlgorithm::Sha1, sha1_hex(bytes)};
        job.root = &*root;
        world.site(kHost).put_file(path, std::move(bytes));
        return job;
    }

    /// The Range headers of the requests for `path`, in order ("" for none).
    std::vector<std::string> ranges(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& record : world.server().request_log()) {
            if (record.path == path) out.push_back(record.range);
        }
        return out;
    }

    ProgressReporter recorder() {
        return [this](const ProgressUpdate& update) { reports.push_back(update); };
    }

    test::World world;
    test::TempDir dir;
    std::optional<RootAnchor> root;  ///< the test folder held open
    DownloadClient client;
    std::vector<ProgressUpdate> reports;
};

}  // namespace veltra::game::testing
