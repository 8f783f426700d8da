/*
 * Wraps a libzip handle for reading single entries by name into memory, under a byte limit chosen
 * by the caller. Each read first turns the name into an index, then streams the entry through one
 * bounded loop, which either refuses an entry that is too long or cuts it off. Failures of the
 * archive's structure and failures while reading data go through two separate translations, so
 * they reach the caller as different kinds of error.
 */
#include "game/files/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <system_error>

#include "game/errors.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {

namespace {

std::string zip_reason(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text may belong to the error object, so it is copied into a string before zip_error_fini
    // releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

GameResult<zip_int64_t> locate(zip* archive, std::string_view name) {
    // The library looks names up as C strings: a name with a NUL would find the entry its text
    // before the NUL names, and no entry's name holds one.
    if (name.find('\0') != std::string_view::npos) return fail(zip_error_to_game_error(ZIP_ER_NOENT));
    const std::string key(name);
    // The raw flag compares the name with the bytes stored in the archive, without guessing or
    // converting an encoding.
    const auto index = zip_name_locate(archive, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail(zip_error_to_game_error(ZIP_ER_NOENT));
    return index;
}

GameResult<std::string> read_bounded(zip* archive, zip_int64_t index, std::uint64_t max_bytes,
                                     const GameError* too_large) {
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return fail(zip_error_to_game_error(zip_error_code_zip(zip_get_error(archive))));
    std::string data;
    char buffer[64 * 1024];
    while (true) {
        const auto got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            // The error lives inside the file handle, so it has to be translated before zip_fclose
            // frees it.
            auto error = zip_read_error_to_game_error(zip_file_get_error(file));
            zip_fclose(file);
            return fail(std::move(error));
        }
        if (got == 0) break;
        // data never grows past max_bytes, so this cannot wrap. With a limit of 100,000 and 65,536
        // bytes already read, room is 34,464; a further read of 40,000 is either refused or cut to
        // that. An entry of exactly the limit passes, as the next read returns 0.
        const auto room = max_bytes - data.size();
        if (static_cast<std::uint64_t>(got) > room) {
            if (too_large) {
                zip_fclose(file);
                return fail(*too_large);
            }
            data.append(buffer, static_cast<std::size_t>(room));
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return data;
}

}  // namespace

GameError zip_error_to_game_error(int code) {
    std::string text;
    switch (code) {
    case ZIP_ER_NOENT: text = "specified file not found in archive"; break;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_TELL: text = "i/o error"; break;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP: text = "unsupported Zip archive: " + zip_reason(code); break;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: text = "provided password is incorrect"; break;
    default: text = "invalid Zip archive: " + zip_reason(code); break;
    }
    return game_error(GameErrorKind::Invalid, "Ошибка архива: " + text);
}

GameError zip_read_error_to_game_error(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        return io_error_to_game_error(
            std::error_code(zip_error_code_system(error), std::system_category()));
    }
    return game_error(GameErrorKind::Io,
                      "Ошибка файлов: " + to_valid_utf8(zip_error_strerror(error)));
}

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

GameResult<ZipArchive> ZipArchive::open(const RootAnchor& root, const std::filesystem::path& path) {
    auto file = root.open_for_reading(path);
    if (!file) return fail(std::move(file.error()));
    return ZipArchive::open(std::move(*file));
}

GameResult<ZipArchive> ZipArchive::open(platform::UniqueFd file) {
    // Ownership leaves the UniqueFd before libzip is asked. libzip takes the descriptor only on
    // success, so the failure branch has to close it by hand.
    const int fd = file.release();
    int error = 0;
    zip* archive = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (!archive) {
        ::close(fd);
        return fail(zip_error_to_game_error(error));
    }
    return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
    const auto count = zip_get_num_entries(archive_.get(), 0);
    // A failing count becomes 0, which a caller cannot tell from an empty archive.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

bool ZipArchive::has_entry(std::string_view name) const {
    return static_cast<bool>(locate(archive_.get(), name));
}

GameResult<std::string> ZipArchive::read_entry(std::string_view name, std::uint64_t max_bytes,
                                               const GameError& too_large) const {
    auto index = locate(archive_.get(), name);
    if (!index) return fail(index.error());
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(*index), 0, &stat) != 0) {
        return fail(zip_error_to_game_error(zip_error_code_zip(zip_get_error(archive_.get()))));
    }
    // The recorded size only saves reading an entry known to be too long. It may be absent or
    // understated, so read_bounded counts the real bytes against the same limit.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > max_bytes) return fail(too_large);
    return read_bounded(archive_.get(), *index, max_bytes, &too_large);
}

GameResult<std::string> ZipArchive::read_entry_prefix(std::string_view name, std::uint64_t max_bytes) const {
    auto index = locate(archive_.get(), name);
    if (!index) return fail(index.error());
    return read_bounded(archive_.get(), *index, max_bytes, nullptr);
}

}  // namespace veltra::game
