/*
 * Tests the checks a downloaded update has to pass. The header tests build the smallest buffer
 * that the ELF or PE check accepts and then vary one field, so each refusal has a single cause.
 * The last test runs validate_update_exe on real files in a temporary folder, where success gives
 * the SHA-256 and size and failure gives the text shown to the user.
 */
#include "update/exe_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "support/digest.h"
#include "testing/temp_dir.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/0.2.0/release/";

std::string elf_header(char elf_class = 2, std::uint16_t machine = 62) {
    std::string bytes(64, '\0');
    // The literal is split because E is a hex digit: in one piece the escape would be read as
    // \x7fE.
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = elf_class;
    bytes[5] = 1;
    bytes[16] = 3;
    // The machine is stored low byte first: 183 becomes 0xb7, 0x00.
    bytes[18] = static_cast<char>(machine & 0xff);
    bytes[19] = static_cast<char>(machine >> 8);
    return bytes;
}

TEST(ExeChecks, ElfHeaderTable) {
    EXPECT_TRUE(check_elf_header(elf_header()));
    // The texts name the system this build runs on.
    const std::string not_a_program = "Обновление не является приложением Linux.";
    const std::string wrong_machine = "Обновление не предназначено для Linux x86-64.";
    EXPECT_EQ(check_elf_header("just a text file that is long enough to hold a header of sixty-four").error(),
              not_a_program);
    EXPECT_EQ(check_elf_header(std::string(10, '\x7f')).error(), not_a_program);  // too short
    EXPECT_EQ(check_elf_header(elf_header(1)).error(), wrong_machine);          // 32-bit
    EXPECT_EQ(check_elf_header(elf_header(2, 183)).error(), wrong_machine);     // AArch64
}

TEST(ExeChecks, PeHeaderTable) {
    const auto dos = [](std::uint32_t offset) {
        std::string bytes(64, '\0');
        bytes.replace(0, 2, "MZ");
        // Writes the offset little-endian into the last four bytes of the 64-byte DOS header:
        // 1'048'576 becomes 00 00 10 00.
        for (int i = 0; i < 4; ++i) bytes[60 + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
        return bytes;
    };
    // The range is inclusive at both ends: 64, right behind the DOS header, and 1'048'576 pass,
    // while 63 and 1'048'577 are refused.
    EXPECT_EQ(pe_header_offset(dos(64)).value(), 64u);
    EXPECT_EQ(pe_header_offset(dos(1'048'576)).value(), 1'048'576u);
    EXPECT_EQ(pe_header_offset(dos(1'048'577)).error(), kNotAProgram);
    EXPECT_EQ(pe_header_offset(dos(63)).error(), kNotAProgram);
    EXPECT_EQ(pe_header_offset(std::string(64, 'x')).error(), kNotAProgram);
    // 26 bytes reach just past the optional header's magic: 4 for the signature, 20 for the COFF
    // header, 2 for the magic 0x020b.
    std::string pe(26, '\0');
    pe.replace(0, 2, "PE");
    pe[4] = 0x64;
    pe[5] = static_cast<char>(0x86);
    pe[24] = 0x0b;
    pe[25] = 0x02;
    EXPECT_TRUE(check_pe_header(pe));
    std::string i386 = pe;
    i386[4] = 0x4c;
    i386[5] = 0x01;
    EXPECT_EQ(check_pe_header(i386).error(), kWrongMachine);
}

TEST(ExeChecks, MarkerAcrossAReadBoundaryAndTheSizeLimit) {
    veltra::test::TempDir temp;
    // The marker starts 10 bytes before the end of the first 128 KiB piece.
    std::string bytes = elf_header() + std::string(131'072 - 64 - 10, 'a') + kMarker + "tail";
    std::ofstream(temp / "split", std::ios::binary) << bytes;
    auto digest = validate_update_exe(temp / "split", kMarker);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->sha256, sha256_hex(bytes));
    EXPECT_EQ(digest->size, bytes.size());
    // The same file fails when another version's marker is asked for.
    EXPECT_EQ(validate_update_exe(temp / "split", "VELTRA-LAUNCHER/UPDATE/V1/beta/linux-x64/0.2.1/release/").error(),
              "Содержимое не соответствует версии или каналу релиза.");

    for (const std::uint64_t size : {kMaxReleaseBytes, kMaxReleaseBytes + 1}) {
        SCOPED_TRACE(size);
        std::ofstream(temp / "large", std::ios::binary | std::ios::trunc) << elf_header() << kMarker;
        // Growing the file pads it with zeros behind the marker, so the two passes differ only in
        // size.
        fs::resize_file(temp / "large", size);
        auto large = validate_update_exe(temp / "large", kMarker);
        if (size == kMaxReleaseBytes) {
            EXPECT_TRUE(large) << large.error();
        } else {
            EXPECT_EQ(large.error(), "Файл приложения слишком велик.");
        }
    }
    fs::create_directory(temp / "folder");
    EXPECT_EQ(validate_update_exe(temp / "folder", kMarker).error(), "Недопустимый файл в каталоге обновления.");
    // A FIFO is refused at its open, not read as an empty file.
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(validate_update_exe(temp / "fifo", kMarker).error(),
              std::error_code(EINVAL, std::system_category()).message());
}

}  // namespace
}  // namespace veltra::update
