#include <ctime>
#include <fstream>
#include <optional>

#include "devserver/server.h"
#include "devserver/update_service.h"
#include "update/release_marker.h"

namespace veltra::devserver {
namespace {

std::string marker(const std::string& version) {
    return "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/" + version + "/release/";
}

// The little-endian field of `width` bytes at `at`; the caller checks the bounds.
std::uint64_t elf_field(std::string_view bytes, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct FileSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The launcher's marker section in a 64-bit little-endian ELF file, from its section headers;
// none when the file has no such section or its headers point outside it.
std::optional<FileSpan> marker_section(std::string_view elf) {
    const auto inside = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= elf.size() && size <= elf.size() - offset;
    };
    if (elf.size() < 64 || elf.substr(0, 6) != std::string_view("\x7f" "ELF\x02\x01", 6)) return std::nullopt;
    const std::uint64_t table = elf_field(elf, 0x28, 8);
    const std::uint64_t entry = elf_field(elf, 0x3a, 2);
    const std::uint64_t count = elf_field(elf, 0x3c, 2);
    const std::uint64_t names_index = elf_field(elf, 0x3e, 2);
    if (entry < 64 || names_index >= count || !inside(table, count * entry)) return std::nullopt;
    // A section header: name (4 bytes), type (4), ..., offset at 24 (8), size at 32 (8).
    const auto field = [&](std::uint64_t index, std::uint64_t at, int width) {
        return elf_field(elf, table + index * entry + at, width);
    };
    const std::uint64_t names = field(names_index, 24, 8);
    const std::uint64_t names_size = field(names_index, 32, 8);
    if (!inside(names, names_size)) return std::nullopt;
    const std::string_view name_table = elf.substr(names, names_size);
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t name = field(index, 0, 4);
        if (name >= name_table.size()) continue;
        const std::string_view rest = name_table.substr(name);
        if (rest.substr(0, rest.find('\0')) != update::kReleaseMarkerSection) continue;
        const std::uint64_t offset = field(index, 24, 8);
        const std::uint64_t size = field(index, 32, 8);
        constexpr std::uint64_t kNoBits = 8;  // a section with no bytes in the file
        if (field(index, 4, 4) == kNoBits || !inside(offset, size)) return std::nullopt;
        return FileSpan{offset, size};
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json launcher_release_json(const std::string& version) {
    return nlohmann::json{{"format", 1},
                          {"version", version},
                          {"channel", "beta"},
                          {"platform", "linux-x64"},
                          {"notes", "Исправлены ошибки запуска.\nНовое окно обновления лаунчера."}};
}

std::string release_marker_in(std::string_view executable) {
    const auto section = marker_section(executable);
    if (!section) return {};
    const std::string_view bytes = executable.substr(section->offset, section->size);
    return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string rewrite_release_marker(std::string bytes, const std::string& from, const std::string& to) {
    const std::string old_marker = marker(from);
    const std::string new_marker = marker(to);
    const auto section = marker_section(bytes);
    if (section && release_marker_in(bytes) == old_marker && old_marker.size() == new_marker.size()) {
        bytes.replace(section->offset, old_marker.size(), new_marker);
    }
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
    // A client walks the roots up from its own until one is missing: the served roots are
    // files, which come first; the next one is this answer, the normal end of the walk.
    server.site(host()).get(
        std::string(kUpdateRepositoryPath) + "metadata/[0-9]+\\.root\\.json",
        [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not found", "text/plain; charset=utf-8");
        },
        Traffic::Probe);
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
    // The metadata is read at every update check; a target is what an update downloads.
    const Traffic traffic = relative.starts_with("targets/") ? Traffic::Download : Traffic::Read;
    server_->site(host()).put_file(kUpdateRepositoryPath + relative, std::move(bytes),
                                   "application/octet-stream", traffic);
}

void UpdateService::remove(const std::string& relative) {
    server_->site(host()).remove_file(kUpdateRepositoryPath + relative);
}

}  // namespace veltra::devserver
