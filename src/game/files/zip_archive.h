#pragma once
// A read-only ZIP archive of the game side (installer and processor jars, patched client
// jars), with every failure already turned into the game's error texts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "game/error.h"
#include "game/files/root_anchor.h"
#include "platform/unique_fd.h"

struct zip;
struct zip_error;
typedef struct zip_error zip_error_t;

namespace veltra::game {

/// `Invalid` "Ошибка архива: " + the reader's text for a libzip error code: "i/o error",
/// "invalid Zip archive: …", "unsupported Zip archive: …" or
/// "specified file not found in archive".
[[nodiscard]] GameError zip_error_to_game_error(int zip_error_code);

/// A failure while reading an entry's data (a read of the file, a damaged deflate stream, a
/// CRC-32 mismatch) is a file error: `Io` (or `NoSpace`) "Ошибка файлов: " + the system's text
/// when the system failed, else + the ZIP reader's text.
[[nodiscard]] GameError zip_read_error_to_game_error(zip_error_t* error);

class ZipArchive {
public:
    /// Opens the regular file at `path` below `root` from the root held open (a link on the
    /// way or at its name is the link refusal, other failures through io_error_to_game_error)
    /// and reads it as a ZIP archive (failures through zip_error_to_game_error).
    [[nodiscard]] static GameResult<ZipArchive> open(const RootAnchor& root, const std::filesystem::path& path);
    /// Reads the open file as a ZIP archive, which then owns it.
    [[nodiscard]] static GameResult<ZipArchive> open(platform::UniqueFd file);

    [[nodiscard]] std::uint64_t entry_count() const;
    [[nodiscard]] bool has_entry(std::string_view name) const;

    /// Reads the entry of that exact name whole. `too_large` is returned when its recorded
    /// uncompressed size is above `max_bytes` (tested before reading) and also when more
    /// than `max_bytes` bytes actually come out of it.
    [[nodiscard]] GameResult<std::string> read_entry(std::string_view name, std::uint64_t max_bytes,
                                                     const GameError& too_large) const;

    /// Reads at most the first `max_bytes` bytes of the entry.
    [[nodiscard]] GameResult<std::string> read_entry_prefix(std::string_view name,
                                                            std::uint64_t max_bytes) const;

private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    std::unique_ptr<zip, Closer> archive_;
};

}  // namespace veltra::game
