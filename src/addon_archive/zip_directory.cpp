/*
 * Reads the structure of a ZIP and cross-checks it without unpacking any entry. ArchiveSource
 * offers the same positioned reads over a descriptor or bytes in memory, so read_zip_directory
 * need not know which it has. That function finds the end record, walks the central directory it
 * points to, compares each record with its local header, and finally checks the byte ranges of all
 * entries against each other. The first mismatch ends the work with an error, so a returned
 * directory has passed every step.
 */
#include "addon_archive/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "addon_archive/guards.h"
#include "game/errors.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::addon_archive {

using game::GameErrorKind;
using game::GameResult;

namespace {

// Signatures are compared after a little-endian read, so this one stands in the file as "PK"
// followed by the bytes 5 and 6.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint64_t kEndRecordBytes = 22;
// The length of the archive comment is a 16-bit field, so the end record starts at most 65,557
// bytes before the end of the file.
constexpr std::uint64_t kMaxTail = kEndRecordBytes + 65'535;
constexpr std::uint64_t kMaxDirectoryBytes = 33'554'432;
constexpr std::size_t kMaxNameBytes = 1024;

game::GameError damaged() { return invalid("Повреждённый или неподдерживаемый каталог ZIP."); }

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Built byte by byte, so alignment and host byte order do not matter. The casts come before the
// shifts because p[3] << 24 as a signed int could overflow.
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A half-open byte range. The defaulted comparison orders by start and then by end, which the sort
// in read_zip_directory relies on.
struct Span {
    std::uint64_t start;
    std::uint64_t end;
    auto operator<=>(const Span&) const = default;
};

}  // namespace

// Stores the descriptor number without duplicating it, so it must stay open while the source is in
// use. The size is the one at this moment; if the file shrinks later, read_exact fails.
GameResult<ArchiveSource> ArchiveSource::from_fd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(game::io_error_to_game_error(platform::last_system_error()));
    ArchiveSource source;
    source.fd_ = fd;
    source.size_ = static_cast<std::uint64_t>(info.st_size);
    return source;
}

ArchiveSource ArchiveSource::from_bytes(std::string_view bytes) {
    ArchiveSource source;
    source.bytes_ = bytes;
    source.size_ = bytes.size();
    return source;
}

GameResult<void> ArchiveSource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // A negative fd_ marks a source in memory.
    if (fd_ < 0) {
        // Written as a subtraction so that a huge offset cannot wrap a sum: with size 100 and
        // offset 90, a 20-byte read fails because 20 > 10.
        if (offset > size_ || out.size() > size_ - offset) {
            return fail(game::io_error_to_game_error(std::make_error_code(std::errc::io_error)));
        }
        std::copy_n(bytes_.data() + offset, out.size(), reinterpret_cast<char*>(out.data()));
        return {};
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked, hence the loop, and it leaves the file position
        // of the descriptor unmoved.
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(game::io_error_to_game_error(platform::last_system_error()));
        }
        // Zero means the file ended before the buffer was full; partial data is not accepted.
        if (got == 0) return fail(game::io_error_to_game_error(std::make_error_code(std::errc::io_error)));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

GameResult<void> check_zip_entry_path(std::string_view path) {
    // At most 31 slashes, which makes 32 pieces.
    if (path.empty() || path.size() > kMaxNameBytes || std::count(path.begin(), path.end(), '/') >= 32) {
        return fail(invalid("Недопустимый путь в ZIP."));
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Empty pieces fail here too, which refuses "/a", "a//b" and a path that still ends in a
        // slash.
        if (auto checked = check_file_name_component(piece); !checked) return checked;
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
}

GameResult<ZipDirectory> read_zip_directory(const ArchiveSource& source) {
    const std::uint64_t size = source.size();
    // The lower bound also keeps tail_size - kEndRecordBytes below from wrapping.
    if (size < kEndRecordBytes || size > kMaxAddonBytes) return fail(invalid("ZIP должен занимать до 256 МБ."));

    // The end record: searched backwards in the tail; its comment must reach the end exactly.
    const std::uint64_t tail_size = std::min(size, kMaxTail);
    std::vector<std::uint8_t> tail(tail_size);
    if (auto read = source.read_exact(size - tail_size, tail); !read) return fail(read.error());
    std::uint64_t end_in_tail = tail_size;
    // The test comes before the decrement, so the unsigned p runs down to 0 and stops: a 22-byte
    // file starts at 1 and gets one round with p = 0.
    for (std::uint64_t p = tail_size - kEndRecordBytes + 1; p-- > 0;) {
        if (u32(&tail[p]) == kEndSignature && u16(&tail[p + 20]) == tail_size - p - kEndRecordBytes) {
            end_in_tail = p;
            break;
        }
    }
    if (end_in_tail == tail_size) return fail(damaged());
    const std::uint8_t* end = &tail[end_in_tail];
    // Turns the place in the tail into a file offset: in a 100,000-byte file the tail starts at
    // 34,443, so a record found at 65,535 in it lies at 99,978.
    const std::uint64_t end_offset = size - tail_size + end_in_tail;
    const std::uint16_t total = u16(end + 10);
    const std::uint64_t directory_size = u32(end + 12);
    const std::uint64_t directory_offset = u32(end + 16);
    // The directory must end exactly where the end record starts, which leaves no room for other
    // records between them. Refusing a total of zero also guarantees that spans.front() exists
    // below.
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || total == 0 || total != u16(end + 8) ||
        total > kMaxArchiveEntries || directory_size > kMaxDirectoryBytes ||
        directory_offset + directory_size != end_offset) {
        return fail(damaged());
    }
    // end points into tail and must not be used from here on; the fields needed were copied out
    // above.
    tail = {};

    ZipDirectory directory;
    directory.directory_offset = directory_offset;
    directory.entries.reserve(total);
    std::vector<Span> spans;
    spans.reserve(total);
    std::uint64_t position = directory_offset;
    std::array<std::uint8_t, 46> record{};
    std::array<std::uint8_t, 30> local{};
    std::string local_name;
    for (std::uint16_t index = 0; index < total; ++index) {
        if (position + record.size() > end_offset) return fail(damaged());
        if (auto read = source.read_exact(position, record); !read) return fail(read.error());
        if (u32(record.data()) != kCentralSignature) return fail(damaged());
        const std::uint16_t flags = u16(&record[8]);
        const std::uint16_t method = u16(&record[10]);
        const std::uint16_t name_length = u16(&record[28]);
        // The next record follows the name, extra field and comment: a 9-byte name with neither of
        // the others makes this one 55 bytes long.
        const std::uint64_t record_end = position + 46 + name_length + u16(&record[30]) + u16(&record[32]);
        const std::uint64_t local_offset = u32(&record[42]);
        // The sums are 64-bit, so 32-bit offsets near their maximum cannot wrap past these limits.
        // The bound on local_offset keeps the local header read below inside the area before the
        // directory.
        if (record_end > end_offset || (flags & 0x41) != 0 || u16(&record[34]) != 0 ||
            (method != 0 && method != 8) || name_length < 1 || name_length > kMaxNameBytes ||
            local_offset + 30 > directory_offset || (u32(&record[38]) & 0x400) != 0) {
            return fail(damaged());
        }
        DirectoryEntry entry;
        entry.raw_name.resize(name_length);
        if (auto read = source.read_exact(position + 46, std::span(reinterpret_cast<std::uint8_t*>(entry.raw_name.data()), name_length));
            !read) {
            return fail(read.error());
        }
        std::string path = to_valid_utf8(entry.raw_name);
        // Folder entries end in a slash, which would leave an empty last piece; "assets/" is
        // checked as "assets". raw_name keeps the original bytes for the comparison with the local
        // header.
        if (path.ends_with('/')) path.pop_back();
        if (auto checked = check_zip_entry_path(path); !checked) return fail(checked.error());

        if (auto read = source.read_exact(local_offset, local); !read) return fail(read.error());
        // Some readers go by the local header and others by the directory, so both must describe
        // the entry alike.
        if (u32(local.data()) != kLocalSignature || u16(&local[6]) != flags || u16(&local[8]) != method) {
            return fail(damaged());
        }
        entry.method = method;
        entry.crc = u32(&record[16]);
        entry.compressed_size = u32(&record[20]);
        entry.size = u32(&record[24]);
        // The extra field length comes from the local header because it may differ from the one in
        // the directory. At offset 0, a 9-byte name, no extra field and 100 compressed bytes end
        // at 139.
        const std::uint64_t entry_end = local_offset + 30 + name_length + u16(&local[28]) + entry.compressed_size;
        if (entry_end > directory_offset || u16(&local[26]) != name_length) return fail(damaged());
        local_name.resize(name_length);
        if (auto read = source.read_exact(local_offset + 30, std::span(reinterpret_cast<std::uint8_t*>(local_name.data()), name_length));
            !read) {
            return fail(read.error());
        }
        if (local_name != entry.raw_name) return fail(damaged());
        spans.push_back({local_offset, entry_end});
        directory.entries.push_back(std::move(entry));
        position = record_end;
    }
    // Bytes left over after the last counted record would be directory content that no entry
    // accounts for.
    if (position != end_offset) return fail(damaged());
    // Directory order need not follow the order of the data, and the neighbour check below needs
    // sorted ranges.
    std::sort(spans.begin(), spans.end());
    // Some entry must start at byte 0, so nothing can stand in front of the archive.
    if (spans.front().start != 0) return fail(damaged());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // Gaps are allowed, such as a data descriptor after the data, but overlaps are not: after
        // a range ending at 139, a start of 139 passes and 100 fails.
        if (spans[i].start < spans[i - 1].end) return fail(damaged());
    }
    return directory;
}

}  // namespace veltra::addon_archive
