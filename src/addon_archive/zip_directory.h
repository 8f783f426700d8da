#pragma once
// The first pass over an add-on archive: a strict reader of the ZIP structure of its own. It
// finds the end record, walks the central directory record by record, compares each record
// with its local header and checks that the entries' byte ranges neither overlap nor leave
// anything in front of the first entry. It decompresses nothing and holds at most the last
// 65,557 bytes of the archive, one record and one name at a time, plus what it returns.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/error.h"

namespace veltra::addon_archive {

/// The archive being read: a file descriptor read with pread (its offset never moves) or
/// bytes in memory.
class ArchiveSource {
public:
    [[nodiscard]] static game::GameResult<ArchiveSource> from_fd(int fd);
    [[nodiscard]] static ArchiveSource from_bytes(std::string_view bytes);

    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::string_view bytes() const { return bytes_; }
    /// Reads exactly `out.size()` bytes at `offset`; a short read is an I/O error.
    [[nodiscard]] game::GameResult<void> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
    std::string_view bytes_;
    std::uint64_t size_ = 0;
};

/// What the first pass keeps of one directory record, for the second pass to compare.
struct DirectoryEntry {
    std::string raw_name;  ///< the name's bytes as stored
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
};

struct ZipDirectory {
    std::uint64_t directory_offset = 0;
    std::vector<DirectoryEntry> entries;  ///< in directory order
};

/// Largest number of entries an add-on archive may have.
inline constexpr std::size_t kMaxArchiveEntries = 30'000;

/// Walks the archive's structure (see the file comment). Refusals: "ZIP должен занимать до
/// 256 МБ." (under 22 bytes or over 256 MiB), "Повреждённый или неподдерживаемый каталог
/// ZIP.", the entry path messages of `check_zip_entry_path`, I/O errors as "Ошибка файлов: ".
[[nodiscard]] game::GameResult<ZipDirectory> read_zip_directory(const ArchiveSource& source);

/// One entry path (trailing '/' already removed): 1 to 1,024 bytes and at most 32 pieces
/// ("Недопустимый путь в ZIP."), each piece a valid file name component.
[[nodiscard]] game::GameResult<void> check_zip_entry_path(std::string_view path);

}  // namespace veltra::addon_archive
