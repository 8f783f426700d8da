#pragma once
// The shape of one service of the local world (a game host, the account API, …).

#include "support/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::devserver {

class Server;

/// What a service gets from the server it is installed into.
struct ServiceContext {
    /// A folder the service may keep state in across runs; empty when state lives in
    /// memory only (tests).
    std::filesystem::path state_dir;
    /// Writes one line to the world's log (standard error by default).
    std::function<void(std::string_view line)> log;
    /// The repository's source folder, for services that build content from files in it.
    std::filesystem::path source_dir;
    /// How many asset objects the game hosts serve; unset: as many as game_hosts.json says
    /// (thousands). Tests that install the client set a few dozen.
    std::optional<std::size_t> game_asset_objects;
};

/// One stand-in for an outside service. A service adds its files and handlers to the sites
/// of the host names it answers for (`server.site(host)`); several services may share a
/// host. Its content is generated here, from small sources, never downloaded.
class Service {
public:
    virtual ~Service() = default;

    /// A short name for the log ("static", "account", …).
    [[nodiscard]] virtual std::string_view name() const = 0;

    /// Adds the service's files and handlers. Called once, before the server listens.
    /// Handlers may keep state in the service object, which outlives them.
    virtual Result<void, std::string> install(Server& server, const ServiceContext& context) = 0;
};

using ServiceFactory = std::unique_ptr<Service> (*)();

/// Every service of the world, in the order they are installed (services.cpp).
std::vector<ServiceFactory> registered_services();

}  // namespace veltra::devserver
