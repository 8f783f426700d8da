#pragma once
// A ZIP writer for hostile archives: every field of the local header and the directory
// record can be set apart from the data, so a test can build exactly the lie it needs.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltra::appearance::testing {

struct RawEntry {
    std::string name;
    std::string data;                    ///< uncompressed bytes
    std::uint16_t method = 0;            ///< 0 stored, 8 deflate (compressed here)
    std::uint16_t flags = 0;
    std::uint32_t external = 0100644u << 16;
    std::uint8_t system = 3;             ///< Unix
    std::optional<std::uint32_t> size;   ///< declared uncompressed size (default: data size)
    std::optional<std::uint32_t> crc;    ///< declared CRC-32 (default: the data's)
    std::optional<std::string> local_name;
    std::optional<std::uint16_t> local_flags;
    std::optional<std::uint16_t> local_method;
    std::optional<std::uint32_t> local_offset;  ///< where the directory record points
    bool zero_local_sizes = false;       ///< sizes and CRC 0 in the local header (bit 3 style)
    std::string after_data;              ///< bytes written after the data (a data descriptor)
    std::optional<std::string> stored;   ///< the bytes written as data, already compressed
};

struct RawOptions {
    std::string prefix;                  ///< bytes in front of the first entry
    std::string between;                 ///< bytes between the directory and the end record
    std::string comment;
    std::optional<std::uint16_t> total;  ///< declared number of entries
};

inline std::string deflate_raw(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

/// `count` zero bytes deflated without holding them in memory, and their CRC-32.
inline std::string deflated_zeros(std::uint64_t count, std::uint32_t& crc) {
    const std::string block(1 << 20, '\0');
    z_stream stream{};
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string buffer(1 << 16, '\0');
    uLong sum = crc32(0, nullptr, 0);
    for (std::uint64_t left = count;;) {
        const auto take = static_cast<uInt>(left < block.size() ? left : block.size());
        sum = crc32(sum, reinterpret_cast<const Bytef*>(block.data()), take);
        left -= take;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&stream);
    crc = static_cast<std::uint32_t>(sum);
    return out;
}

inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::string build_raw_zip(const std::vector<RawEntry>& entries, const RawOptions& options = {}) {
    std::string out = options.prefix;
    std::string directory;
    for (const RawEntry& e : entries) {
        const std::string stored = e.stored ? *e.stored : e.method == 8 ? deflate_raw(e.data) : e.data;
        const auto crc = e.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::string& local_name = e.local_name.value_or(e.name);
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.local_flags.value_or(e.flags));
        put16(out, e.local_method.value_or(e.method));
        put32(out, 0);  // time and date
        put32(out, e.zero_local_sizes ? 0 : crc);
        put32(out, e.zero_local_sizes ? 0 : static_cast<std::uint32_t>(stored.size()));
        put32(out, e.zero_local_sizes ? 0 : size);
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        put16(out, 0);
        out += local_name;
        out += stored;
        out += e.after_data;

        put32(directory, 0x02014B50);
        put16(directory, (static_cast<std::uint32_t>(e.system) << 8) | 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(stored.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.external);
        put32(directory, e.local_offset.value_or(offset));
        directory += e.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    out += options.between;
    const auto count = options.total.value_or(static_cast<std::uint16_t>(entries.size()));
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

/// The smallest valid resource pack: pack.mcmeta (format 34) and one texture.
inline std::vector<RawEntry> resource_pack_entries() {
    return {{.name = "pack.mcmeta", .data = R"({"pack":{"pack_format":34,"description":"x"}})"},
            {.name = "assets/minecraft/textures/a.png", .data = "png"}};
}

}  // namespace veltra::appearance::testing
