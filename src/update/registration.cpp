/*
 * Reads and updates the JSON file in which an installer-made install is registered.
 * read_uninstall_entry first decides whether the file speaks of this launcher's folder and only
 * then checks the other values, so callers can tell a portable install from a damaged
 * registration. write_display_version changes the version alone, which a restore needs to bring
 * the registration back in line with the files.
 */
#include "update/registration.h"

#include "game/files/json_file.h"
#include "game/files/files.h"
#include "platform/data_folders.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

// A path holding a NUL cannot be resolved: the system would read it only up to the NUL.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (holds_nul(a) || holds_nul(b)) return false;
    std::error_code error;
    // Canonical paths have links and ".." resolved, so two spellings of one folder match. A folder
    // that does not exist cannot be resolved and matches nothing, not even itself.
    const fs::path left = fs::canonical(a, error);
    if (error) return false;
    const fs::path right = fs::canonical(b, error);
    return !error && left == right;
}

Result<std::string, std::string> string_value(const nlohmann::json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string()) return fail(std::string("registration value ") + name + " is missing");
    return found->get<std::string>();
}

}  // namespace

std::optional<fs::path> registration_path() {
    const auto local = platform::local_data_dir();
    if (!local) return std::nullopt;
    return *local / "VeltraLauncher" / "uninstall-registration.json";
}

Result<std::optional<UninstallEntry>, std::string> read_uninstall_entry(const fs::path& registration,
                                                                       const fs::path& launcher_exe) {
    auto status = platform::entry_status_no_follow(registration);
    if (!status) return fail(status.error().message());
    if (!*status) return std::optional<UninstallEntry>();
    auto document = game::read_json_file<nlohmann::json>(registration);
    if (!document) return fail(std::move(document.error().message));
    if (!document->is_object()) return fail(std::string("Некорректные метаданные: registration is not an object"));
    auto location = string_value(*document, "InstallLocation");
    if (!location) return fail(std::move(location.error()));
    const fs::path launcher_dir = launcher_exe.parent_path();
    // Compared before the remaining values are read, so a faulty uninstaller or version entry of
    // another install does not stop this one.
    if (!same_folder(*location, launcher_dir)) return std::optional<UninstallEntry>();
    auto uninstall = string_value(*document, "UninstallString");
    if (!uninstall) return fail(std::move(uninstall.error()));
    // The length test keeps a single quote character from passing as both the opening and the
    // closing one.
    if (uninstall->size() < 2 || uninstall->front() != '"' || uninstall->back() != '"') {
        return fail(std::string("Недопустимая запись деинсталлятора."));
    }
    const fs::path uninstaller = uninstall->substr(1, uninstall->size() - 2);
    const std::string name = uninstaller.filename();
    if (name.empty()) return fail(std::string("Не найдена запись деинсталлятора."));
    // "unins", three digits and ".exe" make 12 characters, as in unins000.exe. The length is
    // tested first, so positions 5 to 7 exist when they are read. isdigit needs the unsigned cast,
    // as a negative char is outside its range.
    const bool well_named = name.size() == 12 && name.starts_with("unins") && name.ends_with(".exe") &&
                            std::isdigit(static_cast<unsigned char>(name[5])) &&
                            std::isdigit(static_cast<unsigned char>(name[6])) &&
                            std::isdigit(static_cast<unsigned char>(name[7]));
    if (!well_named || !same_folder(uninstaller.parent_path(), launcher_dir)) {
        return fail(std::string("Деинсталлятор находится вне каталога приложения."));
    }
    auto display = string_value(*document, "DisplayVersion");
    if (!display) return fail(std::move(display.error()));
    auto version = parse_semver(*display);
    if (!version) return fail("unexpected version text: " + *display);
    // The uninstaller's path is built from the launcher's folder and the checked name, so backups
    // and restores use that folder however the registration spelled it.
    return std::optional<UninstallEntry>(UninstallEntry{*location, launcher_exe.parent_path() / name, *version});
}

// An unreadable or malformed registration is an error here and does not pass for a portable
// install.
Result<std::optional<SemVer>, std::string> registered_version(const InstallLayout& layout) {
    const auto path = registration_path();
    if (!path) return std::optional<SemVer>();
    auto entry = read_uninstall_entry(*path, layout.exe);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return std::optional<SemVer>();
    return std::optional<SemVer>((*entry)->version);
}

Result<void, std::string> write_display_version(const fs::path& registration, const SemVer& version) {
    auto status = platform::entry_status_no_follow(registration);
    if (!status) return fail(status.error().message());
    if (!*status) return fail(std::string("Не найдена запись установки."));
    auto document = game::read_json_file<nlohmann::json>(registration);
    if (!document) return fail(std::move(document.error().message));
    (*document)["DisplayVersion"] = version.text();
    // The whole document is written back, so InstallLocation, UninstallString and any other values
    // survive the change of version.
    auto written = game::write_file_atomic(registration, document->dump(2));
    if (!written) return fail(std::move(written.error().message));
    return {};
}

}  // namespace veltra::update
