/*
 * Chooses folders from environment variables in a fixed order of preference. Each lookup takes the
 * first variable holding an absolute path; the data folders then fall back to a path under HOME,
 * the home folder to the password database. Nothing is created or checked for existence, so a
 * result may name a folder that is not there.
 */
#include "platform/data_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace veltra::platform {
namespace {

// A variable's value when it is set to an absolute path (XDG: relative values are ignored).
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> from_password_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is reported as return value 0 with `found` null, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

// Does not consult the password database: without an absolute HOME the data folders can be empty
// although home_dir finds one.
std::optional<std::filesystem::path> under_home(const char* relative) {
    auto home = absolute_variable("HOME");
    if (!home) return std::nullopt;
    return *home / relative;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto path = absolute_variable("APPDATA")) return path;
    if (auto path = absolute_variable("XDG_CONFIG_HOME")) return path;
    return under_home(".config");
}

std::optional<std::filesystem::path> local_data_dir() {
    if (auto path = absolute_variable("LOCALAPPDATA")) return path;
    if (auto path = absolute_variable("XDG_DATA_HOME")) return path;
    return under_home(".local/share");
}

std::optional<std::filesystem::path> home_dir() {
    if (auto path = absolute_variable("USERPROFILE")) return path;
    if (auto path = absolute_variable("HOME")) return path;
    return from_password_database();
}

}  // namespace veltra::platform
