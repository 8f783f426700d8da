/*
 * Starts a devserver inside the test process and builds the libcurl hook that redirects requests
 * to it. World fills the server options, adds the caller's services, then starts the server; ok()
 * turns true only after a successful start. The hook carries its own host list and CA path, so it
 * holds no reference to the World it was made from.
 */
#include "testing/world.h"

#include <curl/curl.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>

namespace veltra::test {

// dir_ is declared before the paths and the server, so it exists when they are built and its
// folder is removed after the server is destroyed.
World::World(WorldOptions options) : ca_file_(dir_ / "world-ca.pem"), state_dir_(dir_ / "state") {
    std::filesystem::create_directories(state_dir_);
    devserver::ServerOptions server_options;
    server_options.port = 0;
    server_options.ca_out = ca_file_;
    server_options.state_dir = state_dir_;
    server_options.install_services = options.install_services;
    server_options.extra_hosts = std::move(options.extra_hosts);
    server_options.game_asset_objects = options.game_asset_objects;
    if (options.log_to_stderr) {
        server_options.log = [](std::string_view line) { std::cerr << "world: " << line << std::endl; };
    } else {
        server_options.log = [](std::string_view) {};
    }
    server_ = std::make_unique<devserver::Server>(std::move(server_options));
    for (auto& service : options.services) server_->add_service(std::move(service));
    auto started = server_->start();
    if (!started) {
        // This marks the test failed but does not throw, so the object still exists with ok_ false
        // and its destructor still calls stop().
        ADD_FAILURE() << "the local world did not start: " << started.error();
        return;
    }
    ok_ = true;
}

World::~World() { server_->stop(); }

AccountApiWorld make_account_api_world(const std::string& prefix) {
    AccountApiWorld out;
    std::random_device random;
    // With prefix "a-", process 4242 and a random value of 1234567, the host becomes
    // "a-4242-34567.auth.veltra.example".
    out.host = prefix + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000) + ".auth.veltra.example";
    out.base = "https://" + out.host + "/api/";
    auto service = std::make_unique<devserver::AccountApiService>(out.host);
    // The raw pointer is taken before ownership moves into the options, and it must not be used
    // after the world is gone.
    out.api = service.get();
    WorldOptions options;
    options.install_services = false;
    options.extra_hosts = {out.host};
    options.services.push_back(std::move(service));
    out.world = std::make_unique<World>(std::move(options));
    return out;
}

void use_data_folders(const std::filesystem::path& folder) {
    // The change affects the whole process, replaces existing values and is not undone here.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        ::setenv(name, folder.c_str(), 1);
    }
}

namespace {

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlHandleHook make_curl_hook(const World& world) {
    return make_curl_hook(world.hosts(), world.port(), world.ca_file());
}

CurlHandleHook make_curl_hook(const std::vector<std::string>& hosts, std::uint16_t port_number,
                              const std::filesystem::path& ca_path) {
    curl_slist* list = nullptr;
    std::string port = std::to_string(port_number);
    for (const std::string& host : hosts) {
        std::string entry = host + ":443:127.0.0.1:" + port;
        // A failed append returns null and leaves the old list intact, so the result is checked
        // before it replaces the head.
        curl_slist* extended = curl_slist_append(list, entry.c_str());
        if (extended == nullptr) break;
        list = extended;
    }
    // libcurl does not copy this list, so a copy of the hook must live as long as the handle uses
    // it. Copies share one list, freed with the last of them.
    std::shared_ptr<curl_slist> connect_to(list, SlistFree{});
    std::string ca_file = ca_path.string();
    return [connect_to, ca_file](CURL* handle) {
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    };
}

}  // namespace veltra::test
