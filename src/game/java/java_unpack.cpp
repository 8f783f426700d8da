#include "game/java/java_unpack.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/installation_files.h"
#include "game/java/java_archive.h"
#include "game/java/java_select.h"
#include "game/files/paths.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

// Removes a folder with everything in it when dropped while armed; failures are ignored.
class RemovalGuard {
public:
    explicit RemovalGuard(fs::path folder) : folder_(std::move(folder)) {}
    RemovalGuard(const RemovalGuard&) = delete;
    RemovalGuard& operator=(const RemovalGuard&) = delete;
    ~RemovalGuard() {
        if (!armed_) return;
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    void disarm() { armed_ = false; }

private:
    fs::path folder_;
    bool armed_ = true;
};

bool is_hex_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// True for the names the unpack itself gives a runtime folder,
// "temurin21-<16 hex digits>-<16 hex digits>", with ".staging" while it is filled.
bool is_unpack_folder_name(std::string_view name, bool staging) {
    constexpr std::string_view prefix = "temurin21-";
    constexpr std::string_view suffix = ".staging";
    if (staging != name.ends_with(suffix)) return false;
    if (staging) name.remove_suffix(suffix.size());
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    return name.size() == 33 && name[16] == '-' && is_hex_text(name.substr(0, 16)) &&
           is_hex_text(name.substr(17));
}

// Removes the folders under `runtime_dir` that an unpack made and nothing uses: every
// staging folder (left by an unpack that was killed), and with `keep` every finished
// runtime folder but that one (runtimes replaced after a failed check). Only real folders
// are removed, never a link's target; failures are ignored.
void remove_unused_unpack_folders(const fs::path& runtime_dir, const std::optional<fs::path>& keep) {
    std::error_code ec;
    std::vector<fs::path> unused;
    for (fs::directory_iterator it(runtime_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool staging = is_unpack_folder_name(name, true);
        if (!staging && !(keep && is_unpack_folder_name(name, false) && it->path() != *keep)) continue;
        std::error_code status_error;
        if (!it->is_symlink(status_error) && !status_error && it->is_directory(status_error)) {
            unused.push_back(it->path());
        }
    }
    for (const auto& folder : unused) fs::remove_all(folder, ec);
}

}  // namespace

GameResult<std::optional<fs::path>> find_unpacked_java(const fs::path& staging) {
    std::error_code ec;
    fs::directory_iterator it(staging, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path candidate = it->path() / "bin" / "java";
        std::error_code status_error;
        auto status = fs::symlink_status(candidate, status_error);
        if (!status_error && fs::is_regular_file(status)) return std::optional<fs::path>(candidate);
    }
    return std::optional<fs::path>{};
}

GameResult<Runtime> unpack_managed_java(const std::string& checksum, const fs::path& root,
                                        const fs::path& archive, const CancelSignal& cancel) {
    auto runtime_dir = join_managed_path(root, "runtime");
    if (!runtime_dir) return fail(runtime_dir.error());
    auto record_path = join_managed_path(*runtime_dir, "selected.json");
    if (!record_path) return fail(record_path.error());
    auto id = random_id();
    if (!id) return fail(id.error());
    const std::string name = "temurin21-" + checksum.substr(0, 16) + "-" + *id;
    const fs::path final_dir = *runtime_dir / name;
    const fs::path staging = *runtime_dir / (name + ".staging");

    std::error_code ec;
    fs::create_directories(*runtime_dir, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    remove_unused_unpack_folders(*runtime_dir, std::nullopt);
    if (!fs::create_directory(staging, ec)) {
        return fail(io_error_to_game_error(ec ? ec : std::make_error_code(std::errc::file_exists)));
    }
    RemovalGuard staging_guard(staging);

    if (auto extracted = extract_java_archive(archive, staging, cancel); !extracted) {
        return fail(extracted.error());
    }
    // Links the archive brings stay inside the runtime (the unpack made sure) and are not
    // files of their own.
    auto files = collect_installation_files(staging, cancel, LinksBelow::PassOver);
    if (!files) return fail(files.error());

    auto found = find_unpacked_java(staging);
    if (!found) return fail(found.error());
    if (!*found) return fail(game_error(GameErrorKind::Invalid, "В архиве не найдена Java21."));
    const fs::path& java = **found;
    auto relative = relative_to_base(staging, java);
    if (!relative) return fail(game_error(GameErrorKind::Invalid, "Некорректный архив Java21."));

    auto runtime = check_java_candidate(root, java, "private-staging", cancel);
    if (!runtime) return fail(runtime.error());
    if (cancel.is_cancelled()) return fail(cancelled_error());

    fs::rename(staging, final_dir, ec);
    if (ec) return fail(io_error_to_game_error(ec));
    RemovalGuard final_guard(final_dir);
    auto resolved = fs::canonical(final_dir, ec);
    if (ec) return fail(io_error_to_game_error(ec));

    runtime->java = resolved / *relative;
    runtime->package_sha256 = checksum;
    ManagedRuntime record{*runtime, std::move(*files)};
    if (auto written = write_managed_runtime_json(*record_path, record); !written) {
        return fail(written.error());
    }
    final_guard.disarm();
    remove_unused_unpack_folders(*runtime_dir, final_dir);
    return runtime;
}

}  // namespace veltra::game
