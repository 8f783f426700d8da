// The skin PNG check: one hand-made file per rule, every colour type and bit depth, the old
// 64×32 layout, the previews, and every truncation and one-byte change of a valid skin.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "devserver/png_file.h"
#include "profile/skin_png.h"
#include "profile/stored_skin.h"

namespace veltra::profile {
namespace {

using namespace veltra::devserver;
using namespace std::string_literals;

// Feeds validate_skin_png with PNG files built from chunks and checks which message refuses each
// one, or which pixels come out. Helpers make uniform scanlines, and the chunk functions wrap them
// with lengths and CRCs, so a test can break a single rule and leave the rest intact. Further
// tests cover the conversion of the 64×32 layout, pixel blending and the previews, which work on
// decoded images. The last test damages valid files in bulk and accepts any outcome that is a
// success or one of the listed messages. The messages are compared word for word, so a change of
// wording in the check must be made here too.
const std::string kNotPng = "Выберите настоящий PNG-скин размером не больше 256 КБ.";
const std::string kWrongSize = "Размер скина должен быть 64×64 или 64×32.";
const std::string kLegacySlim = "Скин 64×32 поддерживает Classic. Для Slim нужен скин 64×64.";
const std::string kTruncated = "PNG обрезан или содержит неверную длину блока.";
const std::string kNotStatic = "Нужен статический PNG-скин с корректным заголовком.";
const std::string kBadCrc = "PNG повреждён: контрольная сумма блока не совпала.";
const std::string kNoEnd = "PNG не содержит корректного блока завершения.";
const std::string kBadEnd = "Некорректное завершение PNG.";
const std::string kUndecodable = "PNG повреждён или имеет неверную контрольную сумму.";

// Most significant byte first, as PNG stores its numbers: 14 becomes 00 00 00 0E.
std::string be32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

/// Scanlines of a 64 × `height` image whose every pixel is the sample bytes `pixel`
/// (for depths below 8, `pixel` holds one value that fills every slot of each byte).
std::string uniform_scanlines(std::uint32_t height, int bits_per_pixel, const std::string& pixel) {
    // Every PNG scanline begins with a filter byte; 0 means the samples are stored unfiltered.
    std::string row(1, '\0');
    if (bits_per_pixel < 8) {
        unsigned char byte = 0;
        for (int slot = 0; slot < 8 / bits_per_pixel; ++slot) {
            // Pushes the value into each slot in turn: value 2 at 2 bits gives 10101010, or 0xAA.
            // The value must fit its slot, or its upper bits would spill into the neighbour.
            byte = static_cast<unsigned char>((byte << bits_per_pixel) | static_cast<unsigned char>(pixel[0]));
        }
        row += std::string(64 * bits_per_pixel / 8, static_cast<char>(byte));
    } else {
        for (int x = 0; x < 64; ++x) row += pixel;
    }
    std::string out;
    for (std::uint32_t y = 0; y < height; ++y) out += row;
    return out;
}

std::string valid_skin(std::uint32_t height = 64) { return flat_skin_png(height, 10, 20, 30); }


TEST(SkinPngTest, EveryRuleHasItsMessage) {
    // 8 bytes of signature and 25 of IHDR make the 33 that the size sum below subtracts.
    const std::string head = png_signature() + png_header_chunk(64, 64);
    const std::string data = png_data_chunk(uniform_scanlines(64, 32, "\x01\x02\x03\x04"));
    // Fills the file to exactly 262,144 bytes. The two twelves are the length, type and CRC of the
    // filler chunk and the whole empty IEND. The lower-case first letter of prVt marks the chunk
    // as one a decoder may skip.
    std::string exact = head + data + png_chunk("prVt", std::string(262144 - 33 - data.size() - 12 - 12, 'x')) +
                        png_end_chunk();
    std::string bad_zlib = png_chunk("IDAT", "not a zlib stream at all");
    // The 30 zero bytes leave room for the 14 claimed data bytes and a CRC, so this file is
    // refused for its header length and not as truncated.
    std::string ihdr_long = png_signature() + be32(14) + "IHDR" + be32(64) + be32(64) + std::string(30, '\0');
    // In 32-bit arithmetic 0xFFFFFFFF + 12 wraps round to 11, so this length would look small to a
    // bounds check that adds carelessly.
    std::string ihdr_huge = png_signature() + be32(0xFFFFFFFF) + "IHDR" + be32(64) + be32(64) + std::string(30, '\0');
    std::string bad_header_crc = head;
    // Byte 32 is the last of the header's CRC; the header fields themselves stay valid.
    bad_header_crc[32] = static_cast<char>(bad_header_crc[32] ^ 1);
    std::string bad_data_crc = data;
    bad_data_crc.back() = static_cast<char>(bad_data_crc.back() ^ 1);
    // The chunk has two faults, and the expected message is the one for animation, so the chunk
    // type is judged before the CRC.
    std::string actl_bad_crc = png_chunk("acTL", std::string(8, '\0'));
    actl_bad_crc.back() = static_cast<char>(actl_bad_crc.back() ^ 1);

    struct Case {
        const char* name;
        std::string bytes;
        bool slim;
        std::string message;  // empty: accepted
    };
    // Several rows also fix which rule wins. 23 bytes stop one short of the end of the height
    // field, which is the first 24 bytes. The 64×32 file for slim is cut at 40 bytes, yet the
    // model message comes before the one for truncation. A size that is not allowed is reported
    // although all the chunks around it are well formed.
    const Case cases[] = {
        {"23 bytes", valid_skin().substr(0, 23), false, kNotPng},
        {"exactly 256 KiB", exact, false, ""},
        {"256 KiB and one byte", exact + "x", false, kNotPng},
        {"wrong signature", "\x88" + valid_skin().substr(1), false, kNotPng},
        {"first chunk not IHDR", valid_skin().replace(12, 4, "IHDr"), false, kNotPng},
        {"width 32", png_signature() + png_header_chunk(32, 64) + data + png_end_chunk(), false, kWrongSize},
        {"height 48", png_signature() + png_header_chunk(64, 48) + data + png_end_chunk(), false, kWrongSize},
        {"64x32 for slim, broken chunks", valid_skin(32).substr(0, 40), true, kLegacySlim},
        {"IHDR length 14", ihdr_long, false, kNotStatic},
        {"huge IHDR length", ihdr_huge, false, kTruncated},
        {"IHDR CRC", bad_header_crc + data + png_end_chunk(), false, kBadCrc},
        {"huge chunk length", head + be32(0xFFFFFFF0) + "IDAT" + std::string(20, '\0'), false, kTruncated},
        {"acTL with a bad CRC", head + actl_bad_crc + data + png_end_chunk(), false, kNotStatic},
        {"fcTL", head + png_chunk("fcTL", std::string(26, '\0')) + data + png_end_chunk(), false, kNotStatic},
        {"fdAT", head + data + png_chunk("fdAT", std::string(8, '\0')) + png_end_chunk(), false, kNotStatic},
        {"second IHDR", head + png_header_chunk(64, 64) + data + png_end_chunk(), false, kNotStatic},
        {"IDAT CRC", head + bad_data_crc + png_end_chunk(), false, kBadCrc},
        {"IEND before IDAT", head + png_end_chunk(), false, kBadEnd},
        {"no IEND", head + data, false, kNoEnd},
        {"IEND not empty", head + data + png_chunk("IEND", "abcd"), false, kBadEnd},
        {"bytes after IEND", head + data + png_end_chunk() + "x", false, kBadEnd},
        {"bad zlib, good CRC", head + bad_zlib + png_end_chunk(), false, kUndecodable},
        {"valid 64x64", valid_skin(), true, ""},
        {"valid 64x32", valid_skin(32), false, ""},
    };
    for (const Case& c : cases) {
        auto result = validate_skin_png(c.bytes, c.slim);
        if (c.message.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
        } else {
            // Must stop the test on an unexpected success, because the lines after it read the
            // error.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
            // All refusals share this code and leave the unauthorized flag unset; only the message
            // tells them apart.
            EXPECT_EQ(result.error().code, "local") << c.name;
            EXPECT_FALSE(result.error().unauthorized) << c.name;
        }
    }
}

TEST(SkinPngTest, EveryColourTypeAndDepthDecodesToItsPixels) {
    // Two entries, black and 11 22 33. The pixels use index 1, so a decoder that ignored the index
    // would show black. The length is explicit because the literal begins with zero bytes.
    const std::string palette = png_chunk("PLTE", std::string("\x00\x00\x00\x11\x22\x33", 6));
    struct Case {
        const char* name;
        std::uint8_t depth;
        std::uint8_t colour_type;
        int bits_per_pixel;
        std::string pixel;
        std::string extra;  // chunks before IDAT
        Rgba expected;
    };
    // Low depths are stretched to the full range: 2 of 3 becomes 170 and 5 of 15 becomes 85. For
    // 16-bit samples the high byte is kept without rounding: 0x01FF gives 1, though it lies nearer
    // to 2. A grey tRNS names the one sample value that turns transparent, while a palette tRNS
    // lists an alpha for each index, so index 1 gets 0x40.
    const Case cases[] = {
        {"grey 1", 1, 0, 1, "\x01", "", {255, 255, 255, 255}},
        {"grey 2", 2, 0, 2, "\x02", "", {170, 170, 170, 255}},
        {"grey 4", 4, 0, 4, "\x05", "", {85, 85, 85, 255}},
        {"grey 8", 8, 0, 8, "\x7b", "", {0x7b, 0x7b, 0x7b, 255}},
        {"grey 16", 16, 0, 16, "\xab\xcd", "", {0xab, 0xab, 0xab, 255}},
        {"grey 8 with tRNS", 8, 0, 8, "\x7b", png_chunk("tRNS", std::string("\x00\x7b", 2)), {0x7b, 0x7b, 0x7b, 0}},
        {"rgb 8", 8, 2, 24, "\x01\x02\x03", "", {1, 2, 3, 255}},
        {"rgb 16", 16, 2, 48, "\x01\xff\x02\xff\x03\xff", "", {1, 2, 3, 255}},
        {"palette 1", 1, 3, 1, "\x01", palette, {0x11, 0x22, 0x33, 255}},
        {"palette 2", 2, 3, 2, "\x01", palette, {0x11, 0x22, 0x33, 255}},
        {"palette 4", 4, 3, 4, "\x01", palette, {0x11, 0x22, 0x33, 255}},
        {"palette 8", 8, 3, 8, "\x01", palette, {0x11, 0x22, 0x33, 255}},
        {"palette 8 with tRNS", 8, 3, 8, "\x01", palette + png_chunk("tRNS", std::string("\xff\x40", 2)),
         {0x11, 0x22, 0x33, 0x40}},
        {"grey alpha 8", 8, 4, 16, "\x55\x66", "", {0x55, 0x55, 0x55, 0x66}},
        {"grey alpha 16", 16, 4, 32, "\x55\x00\x66\x00"s, "", {0x55, 0x55, 0x55, 0x66}},
        {"rgba 8", 8, 6, 32, "\x01\x02\x03\x04", "", {1, 2, 3, 4}},
        {"rgba 16", 16, 6, 64, "\x01\x00\x02\x00\x03\x00\x04\x00"s, "", {1, 2, 3, 4}},
        {"gamma and colour profile ignored", 8, 6, 32, "\x01\x02\x03\x04",
         png_chunk("gAMA", be32(100000)) + png_chunk("sRGB", std::string(1, '\0')), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // The extra chunks go before the image data, where PNG requires the palette and
        // transparency to be.
        const std::string png = png_signature() + png_header_chunk(64, 64, c.depth, c.colour_type) + c.extra +
                                png_data_chunk(uniform_scanlines(64, c.bits_per_pixel, c.pixel)) + png_end_chunk();
        auto skin = validate_skin_png(png, false);
        ASSERT_TRUE(skin) << c.name << ": " << skin.error().message;
        ASSERT_EQ(skin->width, 64);
        ASSERT_EQ(skin->height, 64);
        EXPECT_EQ(skin->at(40, 8), c.expected) << c.name;  // the hat keeps its alpha
        // The base layer differs from the expected pixel only in alpha. For grey with tRNS the hat
        // stays at alpha 0 while the face becomes 255.
        Rgba base = c.expected;
        base[3] = 255;
        EXPECT_EQ(skin->at(8, 8), base) << c.name;  // the face is made opaque, colour kept
        EXPECT_EQ(skin->at(0, 40), c.expected) << c.name;  // outer layer of the right leg
    }
}

TEST(SkinPngTest, LegacySkinIsConvertedFaceByFace) {
    std::vector<std::uint8_t> rgba(64 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 64 + x) * 4;
            // Red and green record the pixel's own position, so any pixel of the result tells
            // which source pixel it was copied from.
            rgba[i] = static_cast<std::uint8_t>(x);
            rgba[i + 1] = static_cast<std::uint8_t>(y);
            rgba[i + 2] = 7;
            rgba[i + 3] = 200;
        }
    }
    auto skin = validate_skin_png(encode_rgba_png(64, 32, rgba), false);
    ASSERT_TRUE(skin) << skin.error().message;
    struct Face {
        int sx, sy, dx, dy, w, h;
    };
    // Offsets inside a limb's 16×16 block, source then target. The faces at x 8 and x 0 trade
    // places, because the two sides of a limb swap when it is mirrored; the others keep their
    // place.
    const Face faces[] = {{4, 0, 4, 0, 4, 4},  {8, 0, 8, 0, 4, 4},  {8, 4, 0, 4, 4, 12},
                          {4, 4, 4, 4, 4, 12}, {0, 4, 8, 4, 4, 12}, {12, 4, 12, 4, 4, 12}};
    struct Limb {
        int source_x, source_y, target_x, target_y;
    };
    int checked = 0;
    // The old layout has one leg and one arm. The leg at (0, 16) is copied to (16, 48) and the arm
    // at (40, 16) to (32, 48).
    for (const Limb limb : {Limb{0, 16, 16, 48}, Limb{40, 16, 32, 48}}) {
        for (const Face& f : faces) {
            for (int m = 0; m < f.h; ++m) {
                for (int k = 0; k < f.w; ++k) {
                    // Each face is also flipped from left to right. For the leg's face at offset
                    // 4, target column 20 comes from source column 7 and target column 23 from
                    // column 4.
                    const int sx = limb.source_x + f.sx + f.w - 1 - k;
                    const int sy = limb.source_y + f.sy + m;
                    const int dx = limb.target_x + f.dx + k;
                    const int dy = limb.target_y + f.dy + m;
                    // The left leg's area is made opaque afterwards; the arm's keeps its alpha.
                    const std::uint8_t alpha = dx >= 16 && dx <= 47 ? 255 : 200;
                    ASSERT_EQ(skin->at(dx, dy), (Rgba{static_cast<std::uint8_t>(sx), static_cast<std::uint8_t>(sy), 7,
                                                      alpha}))
                        << dx << "," << dy;
                    ++checked;
                }
            }
        }
    }
    // Two 4×4 ends and four 4×12 sides are 224 pixels a limb, 448 in all. The count proves that
    // the loops covered every face.
    EXPECT_EQ(checked, 2 * (2 * 16 + 4 * 48));
    EXPECT_EQ(skin->at(40, 8), (Rgba{0, 0, 0, 0}));     // a hat without a pixel below alpha 128 is cleared
    EXPECT_EQ(skin->at(0, 40), (Rgba{0, 0, 0, 0}));     // the lower half starts transparent
}

TEST(SkinPngTest, LegacyHatIsClearedOnlyWhenFullyOpaque) {
    // Tries both sides of the limit: alpha 128 still counts as opaque, 127 does not.
    for (const std::uint8_t lowest : {std::uint8_t{128}, std::uint8_t{127}}) {
        std::vector<std::uint8_t> rgba(64 * 32 * 4, 255);
        // Only pixel (40, 5), inside the hat area, gets the lower alpha; all the others stay at
        // 255.
        rgba[(5 * 64 + 40) * 4 + 3] = lowest;
        auto skin = validate_skin_png(encode_rgba_png(64, 32, rgba), false);
        ASSERT_TRUE(skin);
        const bool cleared = lowest == 128;
        // Looks at a different hat pixel, since the decision applies to the whole area: one pixel
        // at 127 is enough to keep all of it.
        EXPECT_EQ(skin->at(50, 10), cleared ? (Rgba{0, 0, 0, 0}) : (Rgba{255, 255, 255, 255})) << int(lowest);
    }
}

TEST(SkinPngTest, TransparentBaseLayerBecomesOpaqueWithItsColour) {
    std::vector<std::uint8_t> rgba(64 * 64 * 4, 0);
    // Alpha stays 0 while red is 90, so the test can tell a pixel made opaque from one replaced by
    // black.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 90;
    auto skin = validate_skin_png(encode_rgba_png(64, 64, rgba), false);
    ASSERT_TRUE(skin);
    // Opposite corners of the three base-layer rectangles: the head, the full-width band of rows
    // 16 to 31, and the left limbs below.
    for (auto [x, y] : {std::pair{0, 0}, {31, 15}, {0, 16}, {63, 31}, {16, 48}, {47, 63}}) {
        EXPECT_EQ(skin->at(x, y), (Rgba{90, 0, 0, 255})) << x << "," << y;
    }
    // The first pixel of four outer-layer areas, which must keep both their colour and their alpha
    // of 0.
    for (auto [x, y] : {std::pair{32, 0}, {0, 32}, {0, 48}, {48, 48}}) {
        EXPECT_EQ(skin->at(x, y), (Rgba{90, 0, 0, 0})) << x << "," << y;
    }
}

TEST(SkinPngTest, BlendPixel) {
    struct Case {
        Rgba destination, source, expected;
    };
    // Results are cut off, not rounded. In the last row the alpha is 128/255 + 128/255 × 127/255,
    // about 0.752, or 191.75, which becomes 191; red comes to 166.75 and becomes 166. The third
    // row shows that colour is divided by the resulting alpha: over an empty pixel the source
    // keeps its full colour.
    const Case cases[] = {
        {{10, 20, 30, 40}, {200, 200, 200, 0}, {10, 20, 30, 40}},
        {{10, 20, 30, 40}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        {{0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
        {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 254}},  // single precision: a_o just below 1
        {{100, 100, 100, 128}, {200, 0, 0, 128}, {166, 33, 33, 191}},
    };
    for (const Case& c : cases) {
        Rgba out = c.destination;
        blend_pixel(out, c.source);
        EXPECT_EQ(out, c.expected) << int(c.source[3]) << " over " << int(c.destination[3]);
    }
}

TEST(SkinPngTest, PreviewsPlaceEachPart) {
    SkinImage skin(64, 64);
    // Each part gets its own red value, so a pixel of the preview names the part it came from.
    auto fill = [&](int x0, int y0, int w, int h, Rgba colour) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) skin.set(x, y, colour);
    };
    fill(8, 8, 8, 8, {1, 0, 0, 255});     // face
    fill(40, 8, 8, 8, {0, 0, 0, 0});      // no hat
    fill(44, 20, 4, 12, {2, 0, 0, 255});  // right arm front
    fill(36, 52, 4, 12, {3, 0, 0, 255});  // left arm front
    fill(20, 20, 8, 12, {4, 0, 0, 255});  // body front
    fill(20, 36, 8, 12, {9, 9, 9, 128});  // jacket half over the body
    struct Case {
        bool slim;
        int x, y;
        Rgba expected;
    };
    // Classic arms take columns 4 to 7 and 16 to 19. Slim arms are one column narrower on the
    // outside, so columns 4 and 19 turn empty although the skin is the same. At (8, 10) the
    // jacket's 9 at alpha 128 over the body's 4 gives 4.52 + 1.99 = 6.51, cut to 6.
    const Case cases[] = {
        {false, 8, 2, {1, 0, 0, 255}},   {false, 4, 10, {2, 0, 0, 255}},  {false, 19, 10, {3, 0, 0, 255}},
        {true, 4, 10, {0, 0, 0, 0}},     {true, 5, 10, {2, 0, 0, 255}},   {true, 19, 10, {0, 0, 0, 0}},
        {true, 18, 10, {3, 0, 0, 255}},  {false, 8, 10, {6, 4, 4, 254}},  {false, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_skin_previews(skin, c.slim).front.at(c.x, c.y), c.expected) << c.slim << " " << c.x << "," << c.y;
    }
    EXPECT_EQ(render_skin_previews(skin, false).face.at(3, 3), (Rgba{1, 0, 0, 255}));
}

bool listed(const std::string& message) {
    // Built once, because the damage test may look up a message for well over a hundred thousand
    // files. A message added to the check must be added here as well.
    static const std::set<std::string> messages = {kNotPng,  kWrongSize, kLegacySlim, kTruncated,  kNotStatic,
                                                   kBadCrc,  kNoEnd,     kBadEnd,     kUndecodable,
                                                   "Размеры PNG не совпали с заголовком."};
    return messages.count(message) != 0;
}

// Every truncation, every one-byte change and seeded random damage of a valid skin: accepted
// or refused with a listed message, never a crash (run under the sanitizers).
TEST(SkinPngTest, DamagedSkinsFailCleanly) {
    const std::string valid(default_skin_png());
    // A failed ASSERT leaves only this lambda, so the loops go on and report further bad cases.
    auto check = [](const std::string& bytes) {
        auto result = validate_skin_png(bytes, false);
        if (!result) {
            ASSERT_TRUE(listed(result.error().message)) << result.error().message;
        }
    };
    // Lengths 0 to 475; the empty input is included and the whole file is not.
    for (std::size_t length = 0; length < valid.size(); ++length) check(valid.substr(0, length));
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // 476 positions with 255 other values each make 121,380 files. Most changes are caught by
        // a header or CRC check, which is why the second half of the test is needed.
        for (int value = 0; value < 256; ++value) {
            if (static_cast<unsigned char>(valid[at]) == value) continue;
            std::string changed = valid;
            changed[at] = static_cast<char>(value);
            check(changed);
        }
    }
    // A damaged stream behind correct CRCs reaches the decoder itself.
    std::mt19937 random(20261216);
    const std::string scanlines = uniform_scanlines(64, 32, "\x01\x02\x03\x04");
    // Drops the chunk's length and type; the CRC is cut off below, which leaves the bare zlib
    // stream.
    const std::string stream = png_data_chunk(scanlines).substr(8);
    for (int round = 0; round < 2000; ++round) {
        std::string packed = stream.substr(0, stream.size() - 4);
        // One to four bytes are overwritten. A hit may write the value already there, so a round
        // can leave the stream valid, and check accepts that.
        for (int hits = 1 + static_cast<int>(random() % 4); hits > 0; --hits) {
            packed[random() % packed.size()] = static_cast<char>(random() % 256);
        }
        // png_chunk computes a new CRC over the damaged bytes, so the file passes the chunk checks
        // and the damage has to be handled while decompressing.
        check(png_signature() + png_header_chunk(64, 64) + png_chunk("IDAT", packed) + png_end_chunk());
    }
}

}  // namespace
}  // namespace veltra::profile
