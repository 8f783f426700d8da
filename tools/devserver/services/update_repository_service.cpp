#include <ctime>
#include <fstream>

#include "devserver/server.h"
#include "devserver/update_service.h"

namespace veltra::devserver {
namespace {

std::string marker(const std::string& version) {
    return "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/" + version + "/release/";
}

}  // namespace

nlohmann::json launcher_release_json(const std::string& version) {
    return nlohmann::json{{"format", 1},
                          {"version", version},
                          {"channel", "beta"},
                          {"platform", "linux-x64"},
                          {"notes", "Исправлены ошибки запуска.\nНовое окно обновления лаунчера."}};
}

std::string rewrite_release_marker(std::string bytes, const std::string& from, const std::string& to) {
    const std::string old_marker = marker(from);
    const std::string new_marker = marker(to);
    const std::size_t at = bytes.find(old_marker);
    if (at != std::string::npos && old_marker.size() == new_marker.size()) bytes.replace(at, old_marker.size(), new_marker);
    return bytes;
}

UpdateService::UpdateService(std::filesystem::path launcher) : launcher_(std::move(launcher)) {}

std::string UpdateService::host() {
    const std::string base = VELTRA_UPDATE_BASE_URL;
    const std::string prefix = "https://";
    std::string rest = base.substr(base.rfind(prefix, 0) == 0 ? prefix.size() : 0);
    return rest.substr(0, rest.find_first_of("/:"));
}

std::string UpdateService::repository_url() { return "https://" + host() + kUpdateRepositoryPath; }

Result<void, std::string> UpdateService::install(Server& server, const ServiceContext&) {
    server_ = &server;
    auto keys = UpdateKeys::load_default();
    if (!keys) return fail(std::move(keys.error()));
    keys_ = std::make_unique<UpdateKeys>(std::move(*keys));
    std::error_code error;
    const auto size = launcher_.empty() ? 0 : std::filesystem::file_size(launcher_, error);
    std::string bytes(error ? 0 : size, '\0');
    std::ifstream built(launcher_, std::ios::binary);
    const bool read = !bytes.empty() && built.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    launcher_bytes_ = read ? rewrite_release_marker(std::move(bytes), "0.1.9", "0.2.0")
                           : "stand-in launcher " + marker("0.2.0") + "\n";
    started_ = static_cast<std::uint64_t>(std::time(nullptr));
    publish(default_options());
    return {};
}

UpdateRepositoryOptions UpdateService::default_options() const {
    UpdateRepositoryOptions options;
    options.now = static_cast<std::int64_t>(std::time(nullptr));
    // A launcher's store outlives the world: every start publishes higher versions than the
    // last, since a timestamp of a version the launcher already trusts is not news to it.
    options.timestamp_version = options.snapshot_version = options.targets_version = started_;
    options.targets = {{"launcher-linux-x64", launcher_bytes_, launcher_release_json("0.2.0"), std::nullopt}};
    return options;
}

void UpdateService::publish(const UpdateRepositoryOptions& options) {
    for (const auto& [path, bytes] : build_update_repository(*keys_, options)) put(path, bytes);
}

void UpdateService::put(const std::string& relative, std::string bytes) {
    server_->site(host()).put_file(kUpdateRepositoryPath + relative, std::move(bytes), "application/octet-stream");
}

void UpdateService::remove(const std::string& relative) {
    server_->site(host()).remove_file(kUpdateRepositoryPath + relative);
}

}  // namespace veltra::devserver
