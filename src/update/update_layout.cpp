#include "update/update_layout.h"

#include <curl/curl.h>
#include <memory>

#include "platform/fs_ops.h"
#include "platform/random.h"
#include "support/hex.h"
#include "update/release_marker.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotPlainFile = "Недопустимый файл в каталоге обновления.";
constexpr const char* kNotPlainDir = "Каталог обновления должен быть обычной папкой приложения.";
constexpr const char* kBadSource = "Недопустимый источник обновления приложения.";

std::string system_text(const std::error_code& error) { return error.message(); }

Result<platform::FileLock, std::string> open_lock(const fs::path& path) {
    if (auto plain = check_absent_or_plain_file(path); !plain) return fail(std::move(plain.error()));
    auto lock = platform::FileLock::try_acquire(path);
    if (!lock) {
        if (platform::is_lock_busy(lock.error())) return fail(std::string("Обновление уже выполняется другим процессом."));
        return fail(system_text(lock.error()));
    }
    return std::move(*lock);
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool is_ip_address(const std::string& host) {
    if (host.starts_with('[')) return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

Result<void, std::string> check_plain_file(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return fail(system_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    if ((*status)->is_link || (*status)->is_directory) return fail(std::string(kNotPlainFile));
    return {};
}

Result<void, std::string> check_plain_dir(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return fail(system_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    if ((*status)->is_link || !(*status)->is_directory) return fail(std::string(kNotPlainDir));
    return {};
}

Result<void, std::string> check_absent_or_plain_file(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return {};
    return check_plain_file(path);
}

Result<void, std::string> ensure_update_dir(const fs::path& path) {
    std::error_code error;
    fs::create_directory(path, error);
    if (error && error != std::errc::file_exists) return fail(system_text(error));
    return check_plain_dir(path);
}

Result<void, std::string> remove_plain_file(const fs::path& path) {
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return {};
    if (auto plain = check_plain_file(path); !plain) return plain;
    if (auto removed = platform::remove_file(path); !removed) return fail(system_text(removed.error()));
    return {};
}

Result<InstallLayout, std::string> install_layout() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return fail(system_text(error));
    if (auto plain = check_plain_file(exe); !plain) return fail(std::move(plain.error()));
    if (exe.filename() != kLauncherExeName) return fail(std::string("Недопустимое имя установленного лаунчера."));
    if (!exe.has_parent_path()) return fail(std::string("Не найдена папка лаунчера."));
    return layout_from_dir(exe.parent_path());
}

Result<InstallLayout, std::string> layout_from_dir(const fs::path& launcher_dir) {
    std::error_code error;
    const fs::path folder = fs::canonical(launcher_dir, error);
    if (error) return fail(system_text(error));
    InstallLayout layout{folder / kLauncherExeName, folder / kUpdatesDirName, folder / kUpdatesDirName / kUpdateChannel};
    if (auto plain = check_plain_file(layout.exe); !plain) return fail(std::move(plain.error()));
    if (auto made = ensure_update_dir(layout.updates_dir); !made) return fail(std::move(made.error()));
    if (auto made = ensure_update_dir(layout.channel_dir); !made) return fail(std::move(made.error()));
    return layout;
}

Result<platform::FileLock, std::string> open_operation_lock(const InstallLayout& layout) {
    return open_lock(layout.updates_dir / "operation.lock");
}

Result<platform::FileLock, std::string> open_setup_lock(const InstallLayout& layout) {
    return open_lock(layout.updates_dir / "setup.lock");
}

Result<fs::path, std::string> prepare_tuf_dir(const InstallLayout& layout) {
    const fs::path tuf = layout.channel_dir / "tuf";
    if (auto made = ensure_update_dir(tuf); !made) return fail(std::move(made.error()));
    std::error_code error;
    for (fs::directory_iterator it(tuf, error), end; !error && it != end; it.increment(error)) {
        if (auto plain = check_plain_file(it->path()); !plain) return fail(std::move(plain.error()));
    }
    if (error) return fail(system_text(error));
    return tuf;
}

Result<std::optional<platform::FileLock>, std::string> try_lock_game_files(const fs::path& game_root) {
    const fs::path path = game_root / "launcher.lock";
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(system_text(status.error()));
    if (!*status) return std::optional<platform::FileLock>();
    if (auto plain = check_plain_file(path); !plain) return fail(std::move(plain.error()));
    auto lock = platform::FileLock::try_acquire(path);
    if (!lock) {
        if (platform::is_lock_busy(lock.error())) return fail(std::string("Дождитесь завершения игровой операции."));
        return fail(system_text(lock.error()));
    }
    return std::optional<platform::FileLock>(std::move(*lock));
}

bool is_transaction_id(std::string_view id) {
    return id.size() == 32 &&
           id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<UpdateTransaction, std::string> open_transaction(const fs::path& updates_dir, std::string_view id) {
    if (!is_transaction_id(id)) return fail(std::string("Некорректный идентификатор обновления."));
    UpdateTransaction transaction{std::string(id), updates_dir / std::string(id)};
    if (auto plain = check_plain_dir(transaction.dir); !plain) return fail(std::move(plain.error()));
    return transaction;
}

Result<UpdateTransaction, std::string> new_transaction(const InstallLayout& layout) {
    std::uint8_t bytes[16];
    if (!platform::fill_random(bytes)) return fail(system_text(platform::last_system_error()));
    UpdateTransaction transaction{to_hex(bytes), {}};
    transaction.dir = layout.updates_dir / transaction.id;
    // A folder that exists already is an error here: the id must be new.
    std::error_code error;
    if (!fs::create_directory(transaction.dir, error)) {
        return fail(system_text(error ? error : std::make_error_code(std::errc::file_exists)));
    }
    return transaction;
}

Result<std::string, std::string> update_source_from(std::string_view base) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) {
        return fail(std::string(kBadSource));
    }
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    const auto host = url_part(url.get(), CURLUPART_HOST);
    const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string lower_host = host.value_or("");
    for (char& c : lower_host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool ok = scheme == "https" && host && !is_ip_address(lower_host) && lower_host != "localhost" &&
                    !lower_host.ends_with(".localhost") && port == "443" && !url_part(url.get(), CURLUPART_USER) &&
                    !url_part(url.get(), CURLUPART_PASSWORD) && !url_part(url.get(), CURLUPART_QUERY) &&
                    !url_part(url.get(), CURLUPART_FRAGMENT);
    if (!ok) return fail(std::string(kBadSource));
    auto path = url_part(url.get(), CURLUPART_PATH);
    if (!path || !path->starts_with('/')) return fail(std::string("Недопустимый каталог релизов."));
    if (path->ends_with('/')) path->pop_back();
    return "https://" + *host + *path + "/" + kUpdateChannel + "/";
}

Result<std::string, std::string> update_source() {
    return update_source_from(std::string(VELTRA_UPDATE_BASE_URL) + "/updates/");
}

}  // namespace veltra::update
