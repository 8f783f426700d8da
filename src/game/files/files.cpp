/*
 * Publishes, copies, moves, removes, lists and digests files, and checks free space before large
 * writes. Writers and copies meet in one routine: it creates a temporary file in the target's open
 * folder, lets a callback fill it, flushes it, renames it onto the target and flushes the folder.
 * The overloads taking a `RootAnchor` get an open folder and a name from it and work through that
 * descriptor; the others start from plain paths. The functions that build temporary names and
 * those that recognise them share the constants below, so a name's shape must change on both sides
 * at once. No state is kept between calls.
 */
#include "game/files/files.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>

#include "game/errors.h"
#include "game/files/paths.h"
#include "platform/folder_entries.h"
#include "platform/fs_ops.h"
#include "support/digest.h"
#include "platform/random_id.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

// One block is the unit of reading for copies and digests alike. Cancellation is looked at once
// per block, so a larger value also makes a cancel slower to take effect.
constexpr std::size_t kBlockSize = 128 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
// The writers' temporary names: "." + base + kTemporaryMark + id + kTemporarySuffix.
constexpr std::string_view kTemporaryMark = ".veltra-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// Tied to `random_id`, which asks for 8 bytes, two hexadecimal digits each. If one changes without
// the other, the recognisers below reject the names the launcher itself makes.
constexpr std::size_t kIdDigits = 16;
// The add-on installer's staging names: kStagingPrefix + id + kTemporarySuffix.
constexpr std::string_view kStagingPrefix = ".appearance-";
// The chosen folder's write test: kWriteTestPrefix + id.
constexpr std::string_view kWriteTestPrefix = ".veltra-write-test-";

GameError random_source_error() {
    return game_error(GameErrorKind::Invalid, "Не удалось получить случайный идентификатор.");
}

GameError link_in_listing_error() {
    return game_error(GameErrorKind::Invalid, "Ссылка в папке управляемых файлов.");
}

// The return type is left to `fail`, so the same helper serves functions whose `GameResult` holds
// different value types.
auto io_failure(const std::error_code& error) {
    return fail(io_error_to_game_error(error));
}

// Where a file goes: the folder, its name there as given (a trailing separator kept, so the
// system refuses it as the name of a folder) and the name for temporary names.
struct Placement {
    fs::path folder;
    std::string name;
    std::string base;
};

// Nothing for a path without a parent folder (empty, or a root); the current folder for a bare
// file name.
std::optional<Placement> placement_of(const fs::path& target) {
    std::string text = target.native();
    // The separators are stripped because a path ending in one has an empty file name. For
    // "a/b.json/" the text becomes "a/b.json", giving folder "a", base "b.json" and name
    // "b.json/". For "/" nothing is left, so there is no placement.
    const bool trailing = !text.empty() && text.back() == '/';
    while (!text.empty() && text.back() == '/') text.pop_back();
    const fs::path named(text);
    if (!named.has_relative_path()) return std::nullopt;
    fs::path folder = named.parent_path();
    // A bare "b.json" has an empty parent path, which could not be created or opened as a folder.
    if (folder.empty()) folder = ".";
    std::string name = named.filename().string();
    if (trailing) name.push_back('/');
    return Placement{std::move(folder), std::move(name), path_to_utf8(named.filename())};
}

GameResult<void> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return io_failure(error);
    return {};
}

GameResult<platform::UniqueFd> open_folder(const fs::path& folder) {
    auto fd = platform::open_folder(folder);
    if (!fd) return io_failure(fd.error());
    return std::move(*fd);
}

// Removes a temporary file of an open folder on every way out unless dismissed.
class TemporaryFile {
public:
    // The folder descriptor is borrowed, so it must stay open until the guard is gone. An empty
    // name means there is nothing to remove.
    TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!name_.empty()) (void)platform::remove_file_at(folder_, name_);
    }
    void dismiss() { name_.clear(); }

private:
    int folder_;
    std::string name_;
};

// Creates, fills, flushes and renames the temporary file to `target`, both in the open
// `folder`; `fill` writes the content.
template <class Fill>
GameResult<void> publish_through(int folder, const std::string& temporary,
                                 const std::string& target, bool replace, Fill&& fill) {
    // The guard exists before the file does, so no way out after a successful create can miss the
    // clean-up. The price is that a failed create has to dismiss it.
    TemporaryFile guard(folder, temporary);
    auto fd = platform::create_exclusive_at(folder, temporary);
    if (!fd) {
        // A failed exclusive create made nothing: a file of that name is another's (a writer's
        // at work, the player's, a planted link) and stays; never delete what we did not make.
        guard.dismiss();
        return io_failure(fd.error());
    }
    if (auto filled = fill(fd->get()); !filled) return fail(filled.error());
    // The content must reach the disk before the rename. In the other order, a crash could leave
    // the target's name on a file whose data was never written.
    if (auto synced = platform::sync_file(fd->get()); !synced) return io_failure(synced.error());
    if (auto renamed = platform::rename_at(folder, temporary, folder, target, replace); !renamed) {
        return io_failure(renamed.error());
    }
    // After the rename the temporary name no longer belongs to this call, so the guard must not
    // act on it.
    guard.dismiss();
    fd->reset();
    // The rename is a change to the folder, not to the file, so it needs a flush of its own to
    // survive a crash.
    if (auto synced = platform::sync_folder(folder); !synced) return io_failure(synced.error());
    return {};
}

// Takes the platform's result unopened, so a failed space query is reported here once for all
// callers instead of in each of them.
GameResult<void> enough_space(const platform::SysResult<std::uint64_t>& available,
                              std::uint64_t required_bytes) {
    if (!available) return io_failure(available.error());
    // The sum stops at the largest value instead of wrapping round to a small one that would pass.
    // A need of 100 MiB asks for 164 MiB free, yet the error names the 100 MiB without the
    // reserve.
    const std::uint64_t need =
        required_bytes > std::numeric_limits<std::uint64_t>::max() - kFreeSpaceReserve
            ? std::numeric_limits<std::uint64_t>::max()
            : required_bytes + kFreeSpaceReserve;
    if (*available < need) return fail(insufficient_space_error(required_bytes));
    return {};
}

// Copies the open file `source` to `target` in the open `folder` through the temporary file
// `temporary` there.
GameResult<void> copy_into(int source, int folder, const std::string& temporary, const std::string& target,
                           bool replace, const CancelSignal& cancel) {
    auto buffer = std::make_unique<std::uint8_t[]>(kBlockSize);
    // A cancel or a read or write error makes the callback fail before the rename, so
    // `publish_through` removes the partial file and the target is untouched. With full reads a
    // 300 KiB source arrives as 128, 128 and 44 KiB, and then a count of 0 ends the copy.
    const auto fill = [&](int fd) -> GameResult<void> {
        for (;;) {
            if (cancel.is_cancelled()) return fail(cancelled_error());
            auto count = platform::read_some(source, {buffer.get(), kBlockSize});
            if (!count) return io_failure(count.error());
            if (*count == 0) return {};
            std::string_view block(reinterpret_cast<const char*>(buffer.get()), *count);
            if (auto written = platform::write_all(fd, block); !written) {
                return io_failure(written.error());
            }
        }
    };
    return publish_through(folder, temporary, target, replace, fill);
}

// The temporary name of a copy of `size` bytes into a folder with `available` bytes free: room
// for the copy is checked before the random part is drawn.
GameResult<std::string> copy_temporary_name(const platform::SysResult<std::uint64_t>& available,
                                            std::uint64_t size) {
    if (auto space = enough_space(available, size); !space) return fail(space.error());
    auto id = random_id();
    if (!id) return fail(id.error());
    return temporary_file_name(kCopyTemporaryBase, *id);
}

// Walks by path and calls itself for each subfolder, joining the results in whatever order the
// system lists them; the caller sorts once at the end. What is neither a link nor a folder counts
// as a file.
GameResult<std::vector<fs::path>> collect_files(const fs::path& folder,
                                                const CancelSignal& cancel, LinksBelow links) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return io_failure(error);
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return io_failure(error);
        if (cancel.is_cancelled()) return fail(cancelled_error());
        const fs::path path = entries->path();
        auto status = platform::entry_status_no_follow(path);
        if (!status) return io_failure(status.error());
        if (!*status) {
            // Removed while listing: report it as the system does.
            return io_failure(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        // Tested before the folder case, and on a status that does not follow links, so a link to
        // a folder is never entered. This also keeps a link that points back up the tree from
        // making the walk endless.
        if ((*status)->is_link) {
            if (links == LinksBelow::PassOver) continue;
            return fail(link_in_listing_error());
        }
        if ((*status)->is_directory) {
            auto below = collect_files(path, cancel, links);
            if (!below) return fail(below.error());
            files.insert(files.end(), std::make_move_iterator(below->begin()),
                         std::make_move_iterator(below->end()));
        } else {
            files.push_back(path);
        }
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop before the
    // check inside it runs. Without this line a listing cut short would pass for a complete one.
    if (error) return io_failure(error);
    return files;
}

// The files below the open folder `folder`, whose path is `path`, as `collect_files` finds them.
GameResult<void> collect_held_files(int folder, const fs::path& path, const CancelSignal& cancel, LinksBelow links,
                                    std::vector<fs::path>& files) {
    auto entries = platform::list_folder(folder);
    if (!entries) return io_failure(entries.error());
    for (const platform::FolderEntry& entry : *entries) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        if (entry.is_regular_file) {
            files.push_back(path / entry.name);
            continue;
        }
        if (entry.is_folder) {
            // Opened by name from the held descriptor, not by the joined path, so a folder higher
            // up that is swapped meanwhile cannot lead the walk elsewhere. `path` only serves to
            // build the names returned.
            auto below = platform::open_folder_beneath(folder, entry.name, false);
            if (!below) {
                // Swapped for a link since the listing looked at it.
                if (platform::is_link_refused(below.error())) {
                    if (links == LinksBelow::PassOver) continue;
                    return fail(link_in_listing_error());
                }
                return io_failure(below.error());
            }
            if (auto listed = collect_held_files(below->get(), path / entry.name, cancel, links, files); !listed) {
                return listed;
            }
            continue;
        }
        // Reached by entries listed as neither a regular file nor a folder. A fresh status tells
        // links, handled as `links` says, from the rest, which are listed like files.
        auto status = platform::entry_status_at(folder, entry.name);
        if (!status) return io_failure(status.error());
        if (!*status) return io_failure(std::make_error_code(std::errc::no_such_file_or_directory));
        if ((*status)->is_link) {
            if (links == LinksBelow::PassOver) continue;
            return fail(link_in_listing_error());
        }
        files.push_back(path / entry.name);
    }
    return {};
}

}  // namespace

// Upper-case digits are refused as well, because the name checks below must match the launcher's
// own spelling exactly.
bool is_random_id(std::string_view text) {
    return text.size() == kIdDigits && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

GameResult<std::string> random_id() {
    auto id = random_hex_id(8);
    if (!id) return fail(random_source_error());
    return *id;
}

// Base "options.txt" with id "0123456789abcdef" gives ".options.txt.veltra-0123456789abcdef.tmp".
// The id goes in unchecked; one not made by `random_id` gives a name that `temporary_file_base`
// may not recognise.
std::string temporary_file_name(std::string_view base, std::string_view id) {
    std::string name = ".";
    name.append(base).append(kTemporaryMark).append(id).append(kTemporarySuffix);
    return name;
}

std::optional<std::string_view> temporary_file_base(std::string_view name) {
    // The fixed end is 8 + 16 + 4 = 28 characters, so the shortest name accepted has 30: the dot,
    // one character of base and the end. Checking the length first also keeps the subtractions
    // below from wrapping.
    const std::size_t tail = kTemporaryMark.size() + kIdDigits + kTemporarySuffix.size();
    if (name.size() < 1 + 1 + tail || !name.starts_with('.') || !name.ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    // Measured from the end, so a base that itself contains the mark is still split correctly. In
    // ".copy.veltra-0123456789abcdef.tmp", 33 characters long, the mark and id start at 33 - 28 =
    // 5.
    const std::string_view mark_and_id = name.substr(name.size() - tail, kTemporaryMark.size() + kIdDigits);
    if (!mark_and_id.starts_with(kTemporaryMark) ||
        !is_random_id(mark_and_id.substr(kTemporaryMark.size()))) {
        return std::nullopt;
    }
    // For that 33-character name the length is 33 - 1 - 28 = 4, which gives "copy". The view
    // points into `name`, so it must not outlive the caller's text.
    return name.substr(1, name.size() - 1 - tail);
}

std::string addon_staging_file_name(std::string_view id) {
    std::string name(kStagingPrefix);
    name.append(id).append(kTemporarySuffix);
    return name;
}

bool is_addon_staging_file_name(std::string_view name) {
    // The exact length, 12 + 16 + 4 = 32, leaves no room for extra characters and makes the
    // `substr` below valid.
    if (name.size() != kStagingPrefix.size() + kIdDigits + kTemporarySuffix.size()) return false;
    return name.starts_with(kStagingPrefix) && name.ends_with(kTemporarySuffix) &&
           is_random_id(name.substr(kStagingPrefix.size(), kIdDigits));
}

std::string write_test_file_name(std::string_view id) {
    std::string name(kWriteTestPrefix);
    name.append(id);
    return name;
}

bool is_write_test_file_name(std::string_view name) {
    // The prefix test must come first: `substr` throws when its start lies past the end of a
    // shorter name. `is_random_id` checks the length of the rest, so nothing may follow the id.
    return name.starts_with(kWriteTestPrefix) && is_random_id(name.substr(kWriteTestPrefix.size()));
}

GameResult<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
    auto place = placement_of(target);
    if (!place) {
        return fail(game_error(GameErrorKind::Invalid, "У файла нет родительской папки."));
    }
    if (auto created = create_folders(place->folder); !created) return created;
    auto id = random_id();
    if (!id) return fail(id.error());
    // Creating, renaming and flushing all go through this one descriptor, so they act on the same
    // folder even if its path comes to mean another one meanwhile.
    auto folder_fd = open_folder(place->folder);
    if (!folder_fd) return fail(folder_fd.error());
    return publish_through(folder_fd->get(), temporary_file_name(place->base, *id), place->name, true,
                           [&](int fd) -> GameResult<void> {
                               if (auto written = platform::write_all(fd, bytes); !written) {
                                   return io_failure(written.error());
                               }
                               return {};
                           });
}

GameResult<void> write_file_atomic(const RootAnchor& root, const fs::path& target, std::string_view bytes) {
    auto at = root.entry(target, true);
    if (!at) return fail(at.error());
    auto id = random_id();
    if (!id) return fail(id.error());
    // The temporary file shares the target's folder, which keeps the rename within one file
    // system; a rename across two would fail.
    const std::string temporary = temporary_file_name(path_to_utf8(target.filename()), *id);
    return publish_through(at->folder.get(), temporary, at->name, true, [&](int fd) -> GameResult<void> {
        if (auto written = platform::write_all(fd, bytes); !written) return io_failure(written.error());
        return {};
    });
}

GameResult<void> copy_file_atomic(const RootAnchor& root, const fs::path& source, const fs::path& destination,
                                  const CancelSignal& cancel, bool replace_existing) {
    // Comes before the space check because that check asks about the volume of this open folder.
    // Missing destination folders may therefore have been made even when the copy is then refused
    // for lack of space.
    auto target = root.entry(destination, true);
    if (!target) return fail(target.error());
    // Room for the source's size as it stands is checked before the source is opened; what is
    // copied is the file held open then.
    const bool below = root.relative(source).has_value();
    std::uint64_t size = 0;
    if (below) {
        auto status = root.status(source);
        if (!status) return fail(status.error());
        if (!*status) return io_failure(std::make_error_code(std::errc::no_such_file_or_directory));
        size = (*status)->size;
    } else {
        auto status = platform::entry_status(source);
        if (!status) return io_failure(status.error());
        size = status->size;
    }
    auto temporary = copy_temporary_name(platform::available_space_at(target->folder.get()), size);
    if (!temporary) return fail(temporary.error());
    auto input = below ? root.open_for_reading(source) : [&]() -> GameResult<platform::UniqueFd> {
        auto fd = platform::open_for_reading(source);
        if (!fd) return io_failure(fd.error());
        return std::move(*fd);
    }();
    if (!input) return fail(input.error());
    return copy_into(input->get(), target->folder.get(), *temporary, target->name, replace_existing, cancel);
}

GameResult<void> move_file(const RootAnchor& root, const fs::path& from, const fs::path& to) {
    // The source is resolved first, so if that fails no folders have been made for the target.
    auto source = root.entry(from, false);
    if (!source) return fail(source.error());
    auto target = root.entry(to, true);
    if (!target) return fail(target.error());
    if (auto renamed = platform::rename_at(source->folder.get(), source->name, target->folder.get(), target->name,
                                           false);
        !renamed) {
        return io_failure(renamed.error());
    }
    if (auto synced = platform::sync_folder(target->folder.get()); !synced) return io_failure(synced.error());
    return {};
}

GameResult<void> remove_file(const RootAnchor& root, const fs::path& path) {
    // Two results are nested here: the outer one is a failure to look, the inner one is empty when
    // there is nothing to remove. Only the first is an error.
    auto found = root.find(path);
    if (!found) return fail(found.error());
    if (!*found) return {};
    if (auto removed = platform::remove_file_at((*found)->folder.get(), (*found)->name); !removed) {
        return io_failure(removed.error());
    }
    return {};
}

GameError insufficient_space_error(std::uint64_t required_bytes) {
    // Division and remainder round up without adding to the byte count, which could overflow. 1
    // byte gives 1, 1048576 give 1 and 1048577 give 2.
    const std::uint64_t mebibytes = required_bytes / kMiB + (required_bytes % kMiB != 0 ? 1 : 0);
    return game_error(GameErrorKind::NoSpace,
                      "Недостаточно свободного места. Требуется ещё не менее " +
                          std::to_string(mebibytes) + " МБ.");
}

GameResult<void> ensure_free_space(const fs::path& path, std::uint64_t required_bytes) {
    // The walk goes up the path as given: a relative one ends at its first name, never at the
    // current folder.
    fs::path folder = path;
    for (;;) {
        std::error_code ignored;
        // An error counts as "not a folder" and sends the walk one level up. With only "/games"
        // present, "/games/new/mods" is tried, then "/games/new", then "/games", whose volume is
        // measured.
        if (fs::is_directory(folder, ignored)) break;
        if (!folder.has_relative_path()) {
            return fail(game_error(GameErrorKind::Invalid, "Диск установки не найден."));
        }
        folder = folder.parent_path();
    }
    return enough_space(platform::available_space(folder), required_bytes);
}

GameResult<void> ensure_free_space_at(int folder, std::uint64_t required_bytes) {
    return enough_space(platform::available_space_at(folder), required_bytes);
}

GameResult<void> ensure_free_space(const RootAnchor& root, const fs::path& path, std::uint64_t required_bytes) {
    auto relative = root.relative(path);
    if (!relative) return fail(relative.error());
    // Up to the nearest folder that exists; the root itself always does.
    for (fs::path folder = *relative;; folder = folder.parent_path()) {
        auto held = root.open_relative_folder(folder, false);
        if (held) return ensure_free_space_at(held->get(), required_bytes);
        // Checked before the climb, because going on to the parent would measure a folder above
        // the link and hide the refusal. Only "not found" lets the walk go up.
        if (platform::is_link_refused(held.error())) return fail(link_in_managed_folder_error());
        if (!platform::is_not_found(held.error()) || folder.empty()) return io_failure(held.error());
    }
}

GameResult<std::vector<fs::path>> list_files_recursive(const fs::path& folder,
                                                       const CancelSignal& cancel, LinksBelow links) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // This status follows links, so `folder` itself may be one; `links` governs what lies below
    // it. Any error here, not just a missing folder, gives the empty list.
    if (error || status.type() == fs::file_type::not_found) return std::vector<fs::path>{};
    auto files = collect_files(folder, cancel, links);
    if (!files) return files;
    // Path comparison goes by component, not by character: "a/b" sorts before "a.txt", while as
    // plain text the "." would come before the "/". Replacing it with a string sort would change
    // the order.
    std::sort(files->begin(), files->end());
    return files;
}

GameResult<std::vector<fs::path>> list_files_recursive(const RootAnchor& root, const fs::path& folder,
                                                       const CancelSignal& cancel, LinksBelow links) {
    auto relative = root.relative(folder);
    if (!relative) return fail(relative.error());
    auto held = root.open_relative_folder(*relative, false);
    if (!held) {
        if (platform::is_link_refused(held.error())) return fail(link_in_managed_folder_error());
        // A folder that cannot be looked at holds nothing to list.
        return std::vector<fs::path>{};
    }
    std::vector<fs::path> files;
    // The relative path only opens the folder. The returned paths are built on the normal form of
    // `folder`, so callers get them in the terms they asked in.
    if (auto collected = collect_held_files(held->get(), normal_path_form(folder), cancel, links, files);
        !collected) {
        return fail(collected.error());
    }
    std::sort(files.begin(), files.end());
    return files;
}

GameResult<std::string> sha256_file(const fs::path& path, const CancelSignal& cancel) {
    auto input = platform::open_for_reading(path);
    if (!input) return io_failure(input.error());
    return sha256_open_file(input->get(), cancel);
}

// The descriptor stays the caller's and is left at the end of the file, so a second call without
// rewinding would digest no bytes. An empty file is no failure: the loop ends at once and the
// digest of empty input is returned.
GameResult<std::string> sha256_open_file(int fd, const CancelSignal& cancel) {
    auto buffer = std::make_unique<std::uint8_t[]>(kBlockSize);
    Sha256 digest;
    for (;;) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        auto count = platform::read_some(fd, {buffer.get(), kBlockSize});
        if (!count) return io_failure(count.error());
        if (*count == 0) break;
        digest.update(std::span<const std::uint8_t>(buffer.get(), *count));
    }
    std::string hex = digest.finish();
    // An empty text from the digest is taken as its failure and reported as an I/O error, so a
    // caller never compares against an empty string.
    if (hex.empty()) return io_failure(std::make_error_code(std::errc::io_error));
    return hex;
}

}  // namespace veltra::game
