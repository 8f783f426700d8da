/*
 * Assembles complete PNG files in memory as byte strings. Pixels become rows with a leading filter
 * byte, the rows become one zlib stream, and the header, that stream and the end marker are each
 * framed by the same chunk writer. No state is kept between calls.
 */
#include "devserver/png_file.h"

#include <zlib.h>

namespace veltra::devserver {
namespace {

// Puts the most significant byte first whatever the host's byte order: 64 goes out as 00 00 00 40.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string png_signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    // The length leaves out the type, so the end chunk declares 0 although its checksum still
    // covers four bytes.
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

std::string png_header_chunk(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t colour_type,
                             std::uint8_t interlace) {
    std::string data;
    put32(data, width);
    put32(data, height);
    data += static_cast<char>(bit_depth);
    data += static_cast<char>(colour_type);
    data += '\0';
    data += '\0';
    data += static_cast<char>(interlace);
    return png_chunk("IHDR", data);
}

std::string png_data_chunk(std::string_view scanlines) {
    // The bound is the worst case; compress2 then overwrites it with the real length, to which the
    // buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(scanlines.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(scanlines.data()),
              static_cast<uLong>(scanlines.size()), 9);
    packed.resize(size);
    return png_chunk("IDAT", packed);
}

std::string png_end_chunk() { return png_chunk("IEND", ""); }

std::string encode_rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    std::string scanlines;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Filter type 0 stores the row unfiltered, so a row of 64 pixels takes 1 + 256 = 257
        // bytes.
        scanlines += '\0';
        scanlines.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<std::size_t>(y) * width * 4, width * 4);
    }
    return png_signature() + png_header_chunk(width, height) + png_data_chunk(scanlines) + png_end_chunk();
}

std::string flat_skin_png(std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    std::vector<std::uint8_t> rgba;
    // A height of 64 gives 4096 pixels, or 16384 bytes.
    for (std::uint32_t i = 0; i < 64 * height; ++i) rgba.insert(rgba.end(), {red, green, blue, 255});
    return encode_rgba_png(64, height, rgba);
}

}  // namespace veltra::devserver
