#pragma once
// A launcher executable is accepted only after it has been read whole: a 64-bit x86-64
// program (ELF here; the PE check is kept as a parser of its own), at most 160 MiB, holding
// the release marker it must carry, with the signed size and SHA-256.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "update/release_check.h"

namespace veltra::update {

// What the ELF check (the one this build applies) says.
inline constexpr const char* kNotALinuxProgram = "Обновление не является приложением Linux.";
inline constexpr const char* kWrongLinuxMachine = "Обновление не предназначено для Linux x86-64.";
// What the PE parser says.
inline constexpr const char* kNotAProgram = "Обновление не является приложением Windows.";
inline constexpr const char* kWrongMachine = "Обновление не предназначено для Windows x64.";

/// The 64-byte ELF header: the magic, else `kNotALinuxProgram`; a 64-bit little-endian
/// x86-64 executable or shared object, else `kWrongLinuxMachine`.
[[nodiscard]] Result<void, std::string> check_elf_header(std::string_view header);

/// The PE header offset of a 64-byte DOS header: "MZ" and an offset from 64 to 1,048,576,
/// else `kNotAProgram`.
[[nodiscard]] Result<std::uint32_t, std::string> pe_header_offset(std::string_view dos_header);
/// The 26 bytes at that offset: "PE\0\0", machine x86-64 and the PE32+ magic, else
/// `kWrongMachine`.
[[nodiscard]] Result<void, std::string> check_pe_header(std::string_view pe_header);

struct ExeDigest {
    std::string sha256;  // 64 lower-case digits
    std::uint64_t size = 0;
    friend bool operator==(const ExeDigest&, const ExeDigest&) = default;
};

/// Reads the file once in 128 KiB pieces: header check, size at most 160 MiB ("Файл
/// приложения слишком велик."), the marker somewhere in it ("Содержимое не соответствует
/// версии или каналу релиза."), and its digest.
[[nodiscard]] Result<ExeDigest, std::string> validate_update_exe(const std::filesystem::path& path,
                                                                 std::string_view marker);

/// `validate_update_exe` with the marker of the offered version; the digest and size must be
/// the offer's ("Нарушена целостность подготовленного файла.").
[[nodiscard]] Result<void, std::string> verify_payload(const std::filesystem::path& path, const UpdateOffer& offer);

}  // namespace veltra::update
