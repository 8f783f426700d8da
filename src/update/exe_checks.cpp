/*
 * Decides whether a file may serve as the update by reading it in a single pass.
 * validate_update_exe checks the ELF header on the first piece, then counts, hashes and searches
 * the pieces for the marker, so the verdicts and the digest come from the same bytes.
 * verify_payload then compares that digest and size with the offer. The PE functions are separate
 * steps: pe_header_offset gives the place from which check_pe_header's bytes are to be taken.
 */
#include "update/exe_checks.h"

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "platform/fs_ops.h"
#include "support/digest.h"
#include "update/release_marker.h"
#include "update/update_layout.h"

namespace veltra::update {
namespace {

// Reads without a bounds check, so callers test the size first. The bytes 50 45 00 00 give 0x4550.
std::uint32_t little32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t little16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

constexpr std::size_t kReadPiece = 131'072;

}  // namespace

Result<void, std::string> check_elf_header(std::string_view header) {
    // The size test comes first because the fields below are read up to byte 19. The literal is
    // split since "E" would otherwise be taken as a further digit of the \x escape.
    if (header.size() < 64 || header.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) {
        return fail(std::string(kNotALinuxProgram));
    }
    const bool elf64 = header[4] == 2 && header[5] == 1;  // ELFCLASS64, little-endian
    const std::uint16_t type = little16(header, 16);      // ET_EXEC 2, ET_DYN 3
    const std::uint16_t machine = little16(header, 18);   // EM_X86_64 62
    if (!elf64 || (type != 2 && type != 3) || machine != 62) return fail(std::string(kWrongLinuxMachine));
    return {};
}

Result<std::uint32_t, std::string> pe_header_offset(std::string_view dos_header) {
    if (dos_header.size() < 64 || dos_header.substr(0, 2) != "MZ") return fail(std::string(kNotAProgram));
    const std::uint32_t offset = little32(dos_header, 60);
    // The PE header may not overlap the 64-byte DOS header.
    if (offset < 64 || offset > 1'048'576) return fail(std::string(kNotAProgram));
    return offset;
}

Result<void, std::string> check_pe_header(std::string_view pe_header) {
    // 26 bytes are just enough for the last field, two bytes at offset 24.
    if (pe_header.size() < 26 || little32(pe_header, 0) != 0x4550 || little16(pe_header, 4) != 0x8664 ||
        little16(pe_header, 24) != 0x20B) {
        return fail(std::string(kWrongMachine));
    }
    return {};
}

Result<ExeDigest, std::string> validate_update_exe(const std::filesystem::path& path, std::string_view marker) {
    if (auto plain = check_plain_file(path); !plain) return fail(std::move(plain.error()));
    // A regular file only: a FIFO or a device is refused here, never read as a short file.
    auto file = platform::open_for_reading_at(AT_FDCWD, path.string());
    if (!file) return fail(file.error().message());
    // The buffer keeps the last marker length - 1 bytes of the previous piece in front, so a
    // marker across two pieces is found.
    const std::size_t carry = marker.empty() ? 0 : marker.size() - 1;
    // `kept` never exceeds `carry`, so a full piece always fits behind the carried bytes.
    std::vector<std::uint8_t> buffer(carry + kReadPiece);
    std::size_t kept = 0;
    std::uint64_t total = 0;
    bool found = false;
    Sha256 digest;
    for (;;) {
        auto got = platform::read_some(file->get(), std::span(buffer).subspan(kept, kReadPiece));
        if (!got) return fail(got.error().message());
        if (*got == 0) break;
        // `total` is still zero only on the first read, which must bring the whole 64-byte header
        // by itself.
        if (total == 0) {
            const std::string_view head(reinterpret_cast<const char*>(buffer.data()), kept + *got);
            if (head.size() < 64) return fail(std::string("unexpected end of file"));
            if (auto elf = check_elf_header(head); !elf) return fail(std::move(elf.error()));
        }
        total += *got;
        // The limit is applied to bytes actually read, before they are hashed, so reading stops
        // soon after it is passed.
        if (total > kMaxReleaseBytes) return fail(std::string("Файл приложения слишком велик."));
        // Starts after the carried bytes, which were hashed with the previous piece.
        digest.update(std::span<const std::uint8_t>(buffer.data() + kept, *got));
        const std::size_t filled = kept + *got;
        const std::string_view window(reinterpret_cast<const char*>(buffer.data()), filled);
        // An empty marker is found at once, in the first window.
        if (!found) found = window.find(marker) != std::string_view::npos;
        // A short read may fill less than `carry`. With a 10-byte marker carry is 9: after 4 bytes
        // all 4 are kept, and the next piece lands behind them.
        kept = std::min(carry, filled);
        // The two ranges can overlap after a short read, which memmove allows and memcpy does not.
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
    // An empty file never enters the header check in the loop, so it is refused here.
    if (total == 0) return fail(std::string("unexpected end of file"));
    if (!found) return fail(std::string("Содержимое не соответствует версии или каналу релиза."));
    return ExeDigest{digest.finish(), total};
}

Result<void, std::string> verify_payload(const std::filesystem::path& path, const UpdateOffer& offer) {
    auto digest = validate_update_exe(path, release_marker_for(offer.release.version));
    if (!digest) return fail(std::move(digest.error()));
    if (digest->sha256 != offer.sha256 || digest->size != offer.length) {
        return fail(std::string("Нарушена целостность подготовленного файла."));
    }
    return {};
}

}  // namespace veltra::update
