#pragma once
// The local world for tests: the devserver running in this process on a free port, with
// its CA in a temporary file, and the libcurl hook that sends every host to it.

#include "devserver/server.h"
#include "devserver/services/account_api.h"
#include "support/curl_hook.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltra::test {

struct WorldOptions {
    /// Install every registered service; off for a bare world that a test fills itself.
    bool install_services = true;
    /// Host names served besides the built-in list.
    std::vector<std::string> extra_hosts;
    /// Services installed after the registered ones.
    std::vector<std::unique_ptr<devserver::Service>> services;
    /// Log lines of the world go to standard error when set, else nowhere.
    bool log_to_stderr = false;
    /// Asset objects of the game hosts; unset: the thousands of game_hosts.json.
    std::optional<std::size_t> game_asset_objects;
};

/// A running world. Construction starts it (a failure fails the current test and leaves
/// `ok()` false); destruction stops it and removes its files. Faults, files and handlers
/// may be changed through `server()` at any time.
class World {
public:
    explicit World(WorldOptions options = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] devserver::Server& server() { return *server_; }
    [[nodiscard]] const devserver::Server& server() const { return *server_; }
    [[nodiscard]] std::uint16_t port() const { return server_->port(); }
    /// The world's CA certificate (PEM file).
    [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }
    [[nodiscard]] std::vector<std::string> hosts() const { return server_->hosts(); }
    /// A folder the world's services keep their state in, removed with the world.
    [[nodiscard]] const std::filesystem::path& state_dir() const { return state_dir_; }

    /// Shorthand for `server().site(host)`.
    devserver::Site& site(std::string_view host) { return server_->site(host); }

private:
    TempDir dir_;
    std::filesystem::path ca_file_;
    std::filesystem::path state_dir_;
    std::unique_ptr<devserver::Server> server_;
    bool ok_ = false;
};

/// The hook a test passes to a libcurl client: every host the world serves, at port 443,
/// connects to the world's port on 127.0.0.1 (CURLOPT_CONNECT_TO), and the world's CA is
/// the only one trusted (CURLOPT_CAINFO). Proxies from the environment are ignored. The
/// hook may outlive the world (its transfers then fail to connect).
CurlHandleHook make_curl_hook(const World& world);

/// The same for a world running elsewhere (the veltra-devserver program).
CurlHandleHook make_curl_hook(const std::vector<std::string>& hosts, std::uint16_t port,
                              const std::filesystem::path& ca_file);

/// A world that serves only the account API, on a host of its own ("<prefix><pid>-<n>.auth.
/// veltra.example"), so that parallel tests never share a stored session.
struct AccountApiWorld {
    std::string host;
    std::string base;  ///< the account base address, "https://<host>/api/"
    devserver::AccountApiService* api = nullptr;  ///< owned by `world`
    std::unique_ptr<World> world;
};
[[nodiscard]] AccountApiWorld make_account_api_world(const std::string& prefix);

/// Points HOME and the XDG data folders at `folder`, so that nothing a test runs writes
/// outside it.
void use_data_folders(const std::filesystem::path& folder);

/// A GoogleTest fixture with a running world in `world`.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.ok()); }

    World world;
};

}  // namespace veltra::test
