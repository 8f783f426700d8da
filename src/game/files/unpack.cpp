/*
 * Unpacks a ZIP archive below a root folder held open, in two passes over one libzip handle. The
 * first pass opens every entry and adds up the declared sizes, so a damaged or too large archive
 * fails before any file is written. The second pass skips folders and unwanted names, refuses
 * links, and streams each remaining entry into a temporary file that is renamed to its target once
 * complete. What it may write is bounded by the sizes noted in the first pass and by one byte
 * budget shared by all entries.
 */
#include "game/files/unpack.h"

#include <zip.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/paths.h"
#include "game/files/zip_archive.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferBytes = 65'536;

GameError too_large_error() {
    return game_error(GameErrorKind::Invalid, "Слишком большой распакованный архив.");
}

/// A failure the ZIP reader reports about the archive's structure.
GameError archive_error(zip_error_t* error) { return zip_error_to_game_error(zip_error_code_zip(error)); }

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using OpenZip = std::unique_ptr<zip_t, ZipCloser>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;

GameResult<ZipEntry> open_entry(zip_t* archive, zip_uint64_t index) {
    ZipEntry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return fail(archive_error(zip_get_error(archive)));
    return entry;
}

bool is_unix_link(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    if (system != ZIP_OPSYS_UNIX || attributes == 0) return false;
    // The upper 16 bits hold the Unix mode, and 0170000 selects its file type. A mode of 0120777
    // gives 0120000, a symbolic link; 0100644 gives 0100000, a regular file, and is let through.
    return ((attributes >> 16) & 0170000) == 0120000;
}

// The native libraries of this system are shared objects; another system's (".dll",
// ".dylib") never reach the natives folder, so an archive holding only those counts as
// giving nothing.
bool is_native_library_name(std::string_view name) {
    // For a shorter name size() - 3 would wrap around to a huge offset, and substr throws when the
    // offset lies past the end.
    if (name.size() < 3) return false;
    std::string tail(name.substr(name.size() - 3));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return tail == ".so";
}

/// Copies one entry into `name` of the open folder `folder` through a temporary file beside
/// it, `temporary`. `budget` is what the archive may still produce in all; the entry may not
/// produce more than it declared.
GameResult<void> write_entry(zip_file_t* entry, std::uint64_t declared, std::uint64_t& budget, int folder,
                             const std::string& name, const std::string& temporary, const CancelSignal& cancel,
                             std::vector<std::uint8_t>& buffer) {
    // Exclusive creation fails when the temporary name is already taken, so the bytes cannot land
    // in something that stood there before.
    auto file = platform::create_exclusive_at(folder, temporary);
    if (!file) return fail(io_error_to_game_error(file.error()));

    const auto copy = [&]() -> GameResult<void> {
        std::uint64_t produced = 0;
        for (;;) {
            if (auto r = ensure_not_cancelled(cancel); !r) return r;
            const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
            if (got < 0) return fail(zip_read_error_to_game_error(zip_file_get_error(entry)));
            if (got == 0) break;
            const auto count = static_cast<std::uint64_t>(got);
            produced += count;
            // Both limits are tested before the block is written. With 70,000 bytes declared, a
            // first read of 65,536 passes; a second of 5,000 brings the sum to 70,536 and is
            // refused. Testing count against budget here also keeps the unsigned subtraction below
            // from wrapping.
            if (produced > declared || count > budget) return fail(too_large_error());
            budget -= count;
            auto written = platform::write_all(
                file->get(), std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                              static_cast<std::size_t>(count)));
            if (!written) return fail(io_error_to_game_error(written.error()));
        }
        // The contents are flushed before the rename, so the final name does not come to stand for
        // data a crash could still lose.
        if (auto synced = platform::sync_file(file->get()); !synced) {
            return fail(io_error_to_game_error(synced.error()));
        }
        file->reset();
        if (auto renamed = platform::rename_at(folder, temporary, folder, name, true); !renamed) {
            return fail(io_error_to_game_error(renamed.error()));
        }
        return {};
    };
    auto copied = copy();
    if (!copied) {
        // Whichever step failed, the temporary file is closed and removed. The result of the
        // removal is dropped so that the caller gets the first error.
        file->reset();
        (void)platform::remove_file_at(folder, temporary);
    }
    return copied;
}

/// The temporary name of `name`: its last extension replaced by the random id and ".tmp"
/// ("a.so" is written as "a.<id>.tmp").
GameResult<std::string> temporary_name(const std::string& name) {
    auto id = random_id();
    if (!id) return fail(std::move(id.error()));
    fs::path temporary(name);
    temporary.replace_extension(*id + ".tmp");
    return temporary.string();
}

}  // namespace

GameResult<std::vector<fs::path>> extract_zip_safely(const RootAnchor& root, const fs::path& archive_path,
                                                     const fs::path& destination, const CancelSignal& cancel,
                                                     std::uint64_t max_total_bytes, bool dll_only) {
    auto fd = root.open_for_reading(archive_path);
    if (!fd) return fail(std::move(fd.error()));
    int open_error = 0;
    // zip_fdopen takes the descriptor over only when it succeeds. Until then fd still owns it and
    // closes it on the error return.
    OpenZip archive(zip_fdopen(fd->get(), ZIP_RDONLY, &open_error));
    if (!archive) return fail(zip_error_to_game_error(open_error));
    (void)fd->release();  // libzip owns the descriptor now

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return fail(archive_error(zip_get_error(archive.get())));
    if (static_cast<std::uint64_t>(count) > kMaxArchiveEntries) {
        return fail(game_error(GameErrorKind::Invalid, "Слишком много файлов в архиве."));
    }
    const auto entries = static_cast<zip_uint64_t>(count);

    // First pass: every entry must open, and the declared sizes must fit the cap and the disk.
    std::vector<std::uint64_t> declared(entries, 0);
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < entries; ++index) {
        auto entry = open_entry(archive.get(), index);
        if (!entry) return fail(std::move(entry.error()));
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
            return fail(archive_error(zip_get_error(archive.get())));
        }
        // An entry without a recorded size counts as 0. In the second pass its first byte already
        // exceeds that, so it gets through only when it is empty.
        declared[index] = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        // The sum stops at the largest value instead of wrapping. With total 10 below the maximum,
        // an entry of 20 would otherwise leave a total of 9, which fits under nearly any cap.
        total = declared[index] > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + declared[index];
    }
    // Entries the second pass skips are counted too: with dll_only the whole archive has to fit
    // the cap, not just its libraries.
    if (total > max_total_bytes) return fail(too_large_error());
    if (auto r = ensure_free_space(root, destination, total); !r) return fail(std::move(r.error()));

    std::vector<fs::path> written;
    std::vector<std::uint8_t> buffer(kCopyBufferBytes, 0);
    std::uint64_t budget = max_total_bytes;
    for (zip_uint64_t index = 0; index < entries; ++index) {
        if (auto r = ensure_not_cancelled(cancel); !r) return fail(std::move(r.error()));
        auto entry = open_entry(archive.get(), index);
        if (!entry) return fail(std::move(entry.error()));
        const char* raw_name = zip_get_name(archive.get(), index, 0);
        if (raw_name == nullptr) return fail(archive_error(zip_get_error(archive.get())));
        const std::string_view name(raw_name);
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
        // Tested before the dll_only filter, so a link refuses the archive even when its name
        // would have been left out.
        if (is_unix_link(archive.get(), index)) {
            return fail(game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
        }
        if (dll_only && !is_native_library_name(name)) continue;

        auto target = join_validated_path(destination, name);
        if (!target) return fail(std::move(target.error()));
        auto place = root.entry(*target, true);
        if (!place) return fail(std::move(place.error()));
        auto temporary = temporary_name(place->name);
        if (!temporary) return fail(std::move(temporary.error()));
        if (auto r = write_entry(entry->get(), declared[index], budget, place->folder.get(), place->name,
                                 *temporary, cancel, buffer);
            !r) {
            return fail(std::move(r.error()));
        }
        written.push_back(std::move(*target));
    }
    return written;
}

}  // namespace veltra::game
