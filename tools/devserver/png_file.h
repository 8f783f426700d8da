#pragma once
// Small PNG files made on the spot: the account API's skins and the tests' hand-made inputs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::devserver {

/// The eight signature bytes.
[[nodiscard]] std::string png_signature();
/// One chunk: big-endian length, type, data, CRC-32 of type and data.
[[nodiscard]] std::string png_chunk(std::string_view type, std::string_view data);
/// The IHDR chunk (compression, filter method 0).
[[nodiscard]] std::string png_header_chunk(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth = 8,
                                           std::uint8_t colour_type = 6, std::uint8_t interlace = 0);
/// One IDAT chunk holding the zlib stream of `scanlines` (each row led by its filter byte).
[[nodiscard]] std::string png_data_chunk(std::string_view scanlines);
/// The IEND chunk.
[[nodiscard]] std::string png_end_chunk();
/// An 8-bit RGBA PNG (IHDR, one IDAT, IEND) of `rgba` (width × height × 4 bytes, rows top down).
[[nodiscard]] std::string encode_rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
/// A 64×`height` skin: every pixel of one colour, fully opaque.
[[nodiscard]] std::string flat_skin_png(std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace veltra::devserver
