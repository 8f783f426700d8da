#pragma once
// Small ZIP files for the game tests, written through the world's ZIP builder, and a way to
// make an entry lie about its size.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devserver/zip_builder.h"

namespace veltra::game {

inline void write_test_zip(const std::filesystem::path& path, const std::vector<devserver::ZipEntry>& entries) {
    const auto bytes = devserver::build_zip(entries);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Rewrites a 32-bit field that the local header (at `local_at`) and the central directory
/// record (at `central_at`) hold for `name`, leaving the data as it is.
inline void set_recorded_field(const std::filesystem::path& path, const std::string& name,
                               std::size_t local_at, std::size_t central_at, std::uint32_t size) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    const auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    for (std::size_t at = 0; at + 46 < bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0 &&
            u16(at + 26) == name.size()) {
            put32(at + local_at);
        }
        if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, name.size(), name) == 0 &&
            u16(at + 28) == name.size()) {
            put32(at + central_at);
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Rewrites the uncompressed size recorded for `name`.
inline void set_recorded_size(const std::filesystem::path& path, const std::string& name,
                              std::uint32_t size) {
    set_recorded_field(path, name, 22, 24, size);
}

/// Rewrites the CRC-32 recorded for `name`.
inline void set_recorded_crc(const std::filesystem::path& path, const std::string& name,
                             std::uint32_t crc) {
    set_recorded_field(path, name, 14, 16, crc);
}

}  // namespace veltra::game
