#include "game/java/java_unpack.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "game/java/java_archive.h"
#include "game/java/java_select.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"

namespace veltra::game {
namespace {

namespace fs = std::filesystem;

GameError folder_error(const std::error_code& error) {
    if (platform::is_link_refused(error)) return link_in_managed_folder_error();
    return io_error_to_game_error(error);
}

void remove_held_tree(int parent, const std::string& name, int held);

// Removes every entry of the folder held open as `held`: a folder with everything in it, a
// link itself and never what it leads to. Failures are ignored.
void empty_held_folder(int held) {
    auto entries = platform::list_folder(held);
    if (!entries) return;
    for (const platform::FolderEntry& entry : *entries) {
        if (!entry.is_folder) {
            (void)platform::remove_file_at(held, entry.name);
            continue;
        }
        // A folder swapped for a link since the listing is refused here and stays.
        if (auto below = platform::open_folder_beneath(held, entry.name, false)) {
            remove_held_tree(held, entry.name, below->get());
        }
    }
}

// Removes the folder held open as `held`, named `name` in the open folder `parent`, with
// everything in it: its entries through the folder held, its name only while that name is the
// folder itself. Failures are ignored.
void remove_held_tree(int parent, const std::string& name, int held) {
    empty_held_folder(held);
    (void)platform::remove_held_folder_at(parent, name, held);
}

// Removes a folder held open with everything in it when dropped while armed.
class RemovalGuard {
public:
    RemovalGuard(int parent, std::string name, int held) : parent_(parent), name_(std::move(name)), held_(held) {}
    RemovalGuard(const RemovalGuard&) = delete;
    RemovalGuard& operator=(const RemovalGuard&) = delete;
    ~RemovalGuard() {
        if (armed_) remove_held_tree(parent_, name_, held_);
    }
    void disarm() { armed_ = false; }

private:
    int parent_;
    std::string name_;
    int held_;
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

// Removes the folders in the runtime folder held open as `runtime` that an unpack made and
// nothing uses: every staging folder (left by an unpack that was killed), and with `keep` every
// finished runtime folder but that one (runtimes replaced after a failed check). Only real
// folders are removed, never a link's target; failures are ignored.
void remove_unused_unpack_folders(int runtime, const std::optional<std::string>& keep) {
    auto entries = platform::list_folder(runtime);
    if (!entries) return;
    for (const platform::FolderEntry& entry : *entries) {
        if (!entry.is_folder) continue;
        const bool staging = is_unpack_folder_name(entry.name, true);
        if (!staging && !(keep && is_unpack_folder_name(entry.name, false) && entry.name != *keep)) continue;
        if (auto held = platform::open_folder_beneath(runtime, entry.name, false)) {
            remove_held_tree(runtime, entry.name, held->get());
        }
    }
}

// Nothing when `name` in the open folder `parent` is the folder held open as `held`; the link
// refusal when a link or another entry stands there now.
GameResult<void> still_named(int parent, const std::string& name, int held) {
    auto named = platform::entry_status_at(parent, name);
    if (!named) return fail(io_error_to_game_error(named.error()));
    if (!*named) return fail(io_error_to_game_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    auto kept = platform::open_file_status(held);
    if (!kept) return fail(io_error_to_game_error(kept.error()));
    if (!(*named)->is_directory || !platform::same_entry(**named, *kept)) return fail(link_in_managed_folder_error());
    return {};
}

// Nothing when `folder` below the root is reached from it, without a link, at the folder held
// open as `held`.
GameResult<void> still_reached(const RootAnchor& root, const fs::path& folder, int held) {
    auto reached = root.open_folder(folder, false);
    if (!reached) return fail(reached.error());
    auto now = platform::open_file_status(reached->get());
    if (!now) return fail(io_error_to_game_error(now.error()));
    auto kept = platform::open_file_status(held);
    if (!kept) return fail(io_error_to_game_error(kept.error()));
    if (!platform::same_entry(*now, *kept)) return fail(link_in_managed_folder_error());
    return {};
}

}  // namespace

GameResult<std::optional<fs::path>> find_unpacked_java(int staging) {
    auto entries = platform::list_folder(staging);
    if (!entries) return fail(io_error_to_game_error(entries.error()));
    for (const platform::FolderEntry& entry : *entries) {
        if (!entry.is_folder) continue;
        const fs::path bin = fs::path(entry.name) / "bin";
        auto folder = platform::open_folder_beneath(staging, bin, false);
        if (!folder) continue;
        auto status = platform::entry_status_at(folder->get(), "java");
        if (status && *status && (*status)->is_regular_file) return std::optional<fs::path>(bin / "java");
    }
    return std::optional<fs::path>{};
}

GameResult<Runtime> unpack_managed_java(const RootAnchor& root, const std::string& checksum,
                                        const fs::path& archive, const CancelSignal& cancel) {
    const fs::path runtime_dir = root.path() / "runtime";
    auto id = random_id();
    if (!id) return fail(id.error());
    const std::string name = "temurin21-" + checksum.substr(0, 16) + "-" + *id;
    const std::string staging_name = name + ".staging";

    auto runtime = root.open_folder(runtime_dir, true);
    if (!runtime) return fail(runtime.error());
    remove_unused_unpack_folders(runtime->get(), std::nullopt);
    if (auto made = platform::create_folder_at(runtime->get(), staging_name); !made) {
        return fail(io_error_to_game_error(made.error()));
    }
    auto staging = platform::open_folder_beneath(runtime->get(), staging_name, false);
    if (!staging) return fail(folder_error(staging.error()));
    RemovalGuard staging_guard(runtime->get(), staging_name, staging->get());

    auto files = extract_java_archive(root, archive, staging->get(), cancel);
    if (!files) return fail(files.error());
    auto found = find_unpacked_java(staging->get());
    if (!found) return fail(found.error());
    if (!*found) return fail(game_error(GameErrorKind::Invalid, "В архиве не найдена Java21."));
    const fs::path& relative = **found;

    // The probe starts the java by its path: that path must still lead to the folder filled.
    if (auto held = still_reached(root, runtime_dir, runtime->get()); !held) return fail(held.error());
    if (auto held = still_named(runtime->get(), staging_name, staging->get()); !held) return fail(held.error());
    auto probed = check_java_candidate(root, runtime_dir / staging_name / relative, "private-staging", cancel);
    if (!probed) return fail(probed.error());
    if (cancel.is_cancelled()) return fail(cancelled_error());

    if (auto renamed = platform::rename_at(runtime->get(), staging_name, runtime->get(), name, true); !renamed) {
        return fail(io_error_to_game_error(renamed.error()));
    }
    if (auto held = still_named(runtime->get(), name, staging->get()); !held) {
        // Something else stood at the staging folder's name and was renamed: it goes back.
        (void)platform::rename_at(runtime->get(), name, runtime->get(), staging_name, false);
        return fail(held.error());
    }
    staging_guard.disarm();
    RemovalGuard final_guard(runtime->get(), name, staging->get());
    // The resolved form of the new folder: the root held open as the system names it, then names
    // below it that are no links.
    auto resolved = platform::path_of_open(root.fd());
    if (!resolved) return fail(io_error_to_game_error(resolved.error()));

    probed->java = *resolved / "runtime" / name / relative;
    probed->package_sha256 = checksum;
    ManagedRuntime record{*probed, std::move(*files)};
    // The record names the new folder by its path: it is written only where that path leads.
    if (auto held = still_reached(root, runtime_dir, runtime->get()); !held) return fail(held.error());
    if (auto written = write_managed_runtime_json(root, runtime_dir / "selected.json", record); !written) {
        return fail(written.error());
    }
    final_guard.disarm();
    remove_unused_unpack_folders(runtime->get(), name);
    return probed;
}

}  // namespace veltra::game
