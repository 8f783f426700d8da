/*
 * Settles which game server a launch uses and turns its "host:port" text into socket addresses.
 * load_game_auth_config picks the path, reads the file or falls back to the built-in default, and
 * gives out a configuration that has passed validate_game_auth_config. resolve_game_server then
 * splits the address text of such a configuration and asks the system's resolver when the host is
 * not a literal. local_test_gate stands apart and looks at the environment alone. Nothing is
 * cached between calls, so a changed variable or file counts from the next call on.
 */
#include "game/launch/game_auth_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "game/download/sources.h"
#include "game/errors.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "platform/launcher_folders.h"
#include "platform/thread_start.h"
#include "support/decimal.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOfficialServerId = "veltramine";
constexpr std::string_view kConfigVariable = "VELTRA_GAME_AUTH_CONFIG";
// Server ids of old developer files, compared whole. An id from here is not enough for a
// migration: load_game_auth_config also wants a loopback address.
constexpr std::array<std::string_view, 4> kLegacyTestServers = {"native-veltra", "veltra-local-test",
                                                                 "veltra-skins-fixture", "veltra-working-local-test"};

GameError invalid_configuration() {
    return configuration_error(
        "Проверьте конфигурацию игрового сервера: format=1, server_id и адрес host:port (без URL и секретов).");
}

// Keeps an unset variable (nullopt) apart from one set to empty text, which counts as set. The
// value is copied because getenv's pointer may not survive a later change of the environment.
std::optional<std::string> environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// The ranges are compared by hand so that the locale has no say; capitals are refused, not folded.
bool valid_server_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// next_code_point moves `at` forward, so the loop has no step of its own. Going by code points
// also finds spaces outside ASCII, such as U+00A0.
bool has_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (is_unicode_white_space(next_code_point(text, at))) return true;
    }
    return false;
}

}  // namespace

Result<void, JsonError> decode_json(const nlohmann::json& value, GameAuthConfig& out) {
    constexpr std::array<std::string_view, 3> fields = {"format", "server_id", "address"};
    // Unknown fields are refused before any is read, so a misspelt key is an error and is not
    // silently dropped.
    if (auto known = refuse_unknown_fields(value, fields); !known) return known;
    RecordReader reader(value, "struct Config");
    reader.required("format", out.format);
    reader.required("server_id", out.server_id);
    reader.required("address", out.address);
    return reader.finish();
}

// The keys must stay the three that decode_json accepts, or a file written by the migration could
// not be read back.
void encode_json(JsonWriter& out, const GameAuthConfig& value) {
    out.begin_object();
    out.key("format");
    out.unsigned_integer(value.format);
    out.key("server_id");
    out.string(value.server_id);
    out.key("address");
    out.string(value.address);
    out.end_object();
}

GameAuthConfig default_game_auth_config() {
    return GameAuthConfig{1, std::string(kOfficialServerId), VELTRA_GAME_SERVER_ADDRESS};
}

// Compares text, not meaning: the same server with its port written "025565" instead of "25565"
// does not count as official.
bool is_official_server(const GameAuthConfig& config) {
    return config.server_id == kOfficialServerId && config.address == VELTRA_GAME_SERVER_ADDRESS;
}

GameResult<fs::path> game_auth_config_path() {
    if (auto path = environment(kConfigVariable)) return fs::path(*path);
    auto local = platform::launcher_data_dir();
    if (!local) return fail(game_error(GameErrorKind::Io, "Ошибка файлов: " + local.error().message));
    return *local / "game-auth.json";
}

GameResult<void> validate_game_auth_config(const GameAuthConfig& config) {
    // The '/' is refused here because the URL test below looks at host, user, password, port,
    // query and fragment, but not at a path.
    if (config.format != 1 || !valid_server_id(config.server_id) || config.address.size() > 300 ||
        config.address.find('/') != std::string::npos || has_white_space(config.address)) {
        return fail(invalid_configuration());
    }
    // A scheme is put in front so that the URL parser can split the text. This scheme has no
    // default port, so an address without ":port" comes back with no port and is refused.
    const auto url = parse_url("minecraft://" + config.address);
    if (!url || url->host.empty() || url->has_user || url->has_password || !url->port || *url->port == 0 ||
        url->has_query || url->has_fragment) {
        return fail(invalid_configuration());
    }
    return {};
}

GameResult<GameAuthConfig> load_game_auth_config() {
    auto path = game_auth_config_path();
    if (!path) return fail(path.error());
    // The default and the migration apply when the variable is unset. Someone who names a file
    // gets an error if it is missing, not another server.
    const bool default_available = !environment(kConfigVariable).has_value();
    auto entry = ensure_no_link_in_path(*path);
    if (!entry) return fail(entry.error());
    if (!*entry && default_available) {
        const GameAuthConfig fallback = default_game_auth_config();
        // The default's address comes from the build, so it passes the same check as one from a
        // file.
        if (auto valid = validate_game_auth_config(fallback); !valid) return fail(valid.error());
        return fallback;
    }
    // A missing file gets here when the variable names it, and ends in the same error as one that
    // cannot be read or decoded.
    auto config = read_json_file<GameAuthConfig>(*path);
    if (!config) {
        return fail(configuration_error("Игровой сервер Veltra ещё не настроен. Укажите server_id и address в «" +
                                        path_to_utf8(*path) + "». Адрес сервера не был предоставлен."));
    }
    if (auto valid = validate_game_auth_config(*config); !valid) return fail(valid.error());
    const bool legacy = std::find(kLegacyTestServers.begin(), kLegacyTestServers.end(), config->server_id) !=
                        kLegacyTestServers.end();
    // Example: "veltra-local-test" at a 127.x.y.z address is replaced by the default, while the
    // same id with any other host is kept and returned as it stands.
    if (default_available && legacy) {
        const auto url = parse_url("minecraft://" + config->address);
        if (url && is_loopback_host(url->host)) {
            const GameAuthConfig fallback = default_game_auth_config();
            // The default is returned once it is on disk; a failed write fails the load, so the
            // file and the launch agree.
            if (auto written = write_json_file(*path, fallback); !written) return fail(written.error());
            return fallback;
        }
    }
    return config;
}

namespace {

// getaddrinfo's own error numbers, worded by gai_strerror.
class ResolverCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

std::error_code resolver_error(int code) {
    // EAI_SYSTEM says that the reason is in errno, so this must run right after getaddrinfo,
    // before another call can change it.
    if (code == EAI_SYSTEM) return std::error_code(errno, std::system_category());
    // An error_code keeps a pointer to its category and categories compare by address, hence one
    // static object that outlives every code made here.
    static const ResolverCategory category;
    return std::error_code(code, category);
}

GameError unresolved_error() { return connection_auth_error("Не удалось определить адрес игрового сервера."); }

using Lookup = Result<std::vector<GameServerAddress>, std::error_code>;

Lookup lookup_host(const std::string& host, std::uint16_t port) {
    // The resolver reads a C string: a host with a NUL (the address check lets a leading one
    // through, as the URL standard strips it) would look up its text before the NUL.
    if (host.find('\0') != std::string::npos) return fail(std::make_error_code(std::errc::invalid_argument));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list an address once for each type, which would give
    // duplicates.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Every refusal of the resolver is a failed lookup, an unknown name (EAI_NONAME) and a
    // name without addresses (EAI_NODATA) included; only a lookup that answers with no
    // address of ours is an empty result.
    if (const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); code != 0) {
        return fail(resolver_error(code));
    }
    // Frees the resolver's list on every way out, an exception from push_back included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<GameServerAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        GameServerAddress address;
        address.port = port;
        if (entry->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            // An IPv4 address takes the first 4 of the bytes, laid out as game_server_address does
            // it, so that check_prove_request can compare the two.
            std::memcpy(address.address.data(), &in->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            address.ipv6 = true;
            std::memcpy(address.address.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        addresses.push_back(address);
    }
    return addresses;
}

}  // namespace

GameResult<std::vector<GameServerAddress>> resolve_game_server(const std::string& address,
                                                               std::chrono::milliseconds limit) {
    // Splits at the last colon because an IPv6 host has its own: "[::1]:25565" gives "[::1]" and
    // "25565".
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return fail(unresolved_error());
    std::string host = address.substr(0, colon);
    const std::string port_text = address.substr(colon + 1);
    // The port by its value, as the address check read it: "025565" is 25565.
    const auto parsed_port = parse_decimal<std::uint16_t>(port_text);
    if (!parsed_port) return fail(unresolved_error());
    const std::uint16_t port = *parsed_port;
    // Literals need no lookup: a dotted IPv4 address, or an IPv6 address in brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto literal = game_server_address(std::string_view(host).substr(1, host.size() - 2), port);
        if (literal && literal->ipv6) return std::vector<GameServerAddress>{*literal};
        return fail(unresolved_error());
    }
    if (auto literal = game_server_address(host, port); literal && !literal->ipv6) {
        return std::vector<GameServerAddress>{*literal};
    }
    // The resolver cannot be interrupted: a lookup that outlives the limit ends on its own
    // thread and its answer is dropped.
    auto promise = std::make_shared<std::promise<Lookup>>();
    auto answer = promise->get_future();
    // Everything is captured by value: after a timeout this thread goes on without its caller, and
    // the shared promise must still be there for set_value.
    auto lookup = platform::start_thread([promise, host = std::move(host), port] {
        promise->set_value(lookup_host(host, port));
    });
    if (!lookup) return fail(io_error_to_game_error(lookup.error()));
    lookup->detach();
    if (answer.wait_for(limit) != std::future_status::ready) return fail(unresolved_error());
    auto addresses = answer.get();
    if (!addresses) return fail(io_error_to_game_error(addresses.error()));
    if (addresses->empty()) return fail(connection_auth_error("Адрес игрового сервера не найден."));
    return std::move(*addresses);
}

GameResult<void> local_test_gate() {
    const auto local = environment("VELTRA_LOCAL_TEST");
    bool requested = false;
    // Unset, empty, "0" and text that is not UTF-8 all count as not requested; a value such as
    // "true" is refused with a hint of its own.
    if (local && is_valid_utf8(*local) && !local->empty() && *local != "0") {
        if (*local != "1") {
            return fail(configuration_error("Для developer-режима задайте VELTRA_LOCAL_TEST=1 или удалите переменную."));
        }
        requested = true;
    }
    // Tested before `requested` is acted on, so with both variables set to "1" the skins message
    // is the one shown.
    if (environment("VELTRA_SKINS_TEST") == "1") {
        return fail(configuration_error(
            "Изолированная проверка скинов требует отдельную fixture-сборку, HTTPS 127.0.0.1:38841 и тестовый "
            "сервер 127.0.0.1:25580."));
    }
    if (requested) {
        return fail(configuration_error(
            "Veltra Local Test требует отдельную developer-сборку, HTTPS backend 127.0.0.1:38741 и "
            "зарегистрированный private-test сервер 127.0.0.1:25579. Публичный запуск не изменён."));
    }
    return {};
}

bool is_loopback_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    const std::string text(host);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // A mapped address holds its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace veltra::game
