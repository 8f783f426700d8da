/*
 * Turns PNG bytes into a 64×64 RGBA skin and draws small front, back and face pictures from it.
 * Validation first walks the chunk structure by hand, which also yields the height that sizes the
 * decode buffer, and only then lets libpng decode. A 64×32 image is extended to the full layout,
 * and the base layer's areas are made opaque. The previews copy rectangles of the finished skin,
 * blending the outer layer over the base one.
 */
#include "profile/skin_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

#include "support/png_input.h"

namespace veltra::profile {
namespace {

constexpr const char* kNotPng = "Выберите настоящий PNG-скин размером не больше 256 КБ.";
constexpr const char* kWrongSize = "Размер скина должен быть 64×64 или 64×32.";
constexpr const char* kLegacySlim = "Скин 64×32 поддерживает Classic. Для Slim нужен скин 64×64.";
constexpr const char* kTruncated = "PNG обрезан или содержит неверную длину блока.";
constexpr const char* kNotStatic = "Нужен статический PNG-скин с корректным заголовком.";
constexpr const char* kBadCrc = "PNG повреждён: контрольная сумма блока не совпала.";
constexpr const char* kNoEnd = "PNG не содержит корректного блока завершения.";
constexpr const char* kBadEnd = "Некорректное завершение PNG.";
constexpr const char* kUndecodable = "PNG повреждён или имеет неверную контрольную сумму.";
constexpr const char* kDecodedSize = "Размеры PNG не совпали с заголовком.";

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int kSkinSide = 64;
// Ancillary chunks libpng keeps in memory stay small; the image itself is streamed.
constexpr png_alloc_size_t kMaxAncillaryChunk = 64 * 1024;
constexpr png_uint_32 kMaxCachedChunks = 32;

// Reads a big-endian number without a bounds check; the caller must already know that four bytes
// exist at `at`.
std::uint32_t be32(std::string_view bytes, std::uint64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

/// The PNG chunk CRC of `length` bytes at `at`.
std::uint32_t crc_of(std::string_view bytes, std::uint64_t at, std::uint64_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data()) + at;
    // zlib takes the length as uInt, so longer input goes in pieces of at most 1 GiB, each
    // continuing the running CRC.
    while (length > 0) {
        const auto piece = static_cast<uInt>(std::min<std::uint64_t>(length, 1u << 30));
        crc = crc32(crc, p, piece);
        p += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

bool type_is(std::string_view bytes, std::uint64_t at, const char* type) {
    return std::memcmp(bytes.data() + at, type, 4) == 0;
}

/// Steps 1 to 6: the container, read only as far as the file states.
const char* check_container(std::string_view bytes, bool slim, std::uint32_t& height) {
    const std::uint64_t size = bytes.size();
    // The size test must come first: the signature, the type at 12 and the width and height at 16
    // and 20 together need 24 bytes.
    if (size < 24 || size > kMaxSkinBytes || std::memcmp(bytes.data(), kSignature, 8) != 0 || !type_is(bytes, 12, "IHDR")) {
        return kNotPng;
    }
    const std::uint32_t width = be32(bytes, 16);
    height = be32(bytes, 20);
    if (width != kSkinSide || (height != 64 && height != 32)) return kWrongSize;
    if (slim && height == 32) return kLegacySlim;
    const std::uint64_t header_length = be32(bytes, 8);
    // 20 is the signature (8) plus the chunk's length, type and CRC (4 each). In a 100-byte file a
    // stated length of 200 is refused as truncated, while 14 fits and is refused by the next line.
    if (size < header_length + 20) return kTruncated;
    if (header_length != 13) return kNotStatic;
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from 12, with
    // the stored value at 29.
    if (crc_of(bytes, 12, 17) != be32(bytes, 29)) return kBadCrc;

    bool seen_data = false;
    // 33 is the first byte after IHDR. `p` cannot pass `size`, because a chunk must fit before `p`
    // moves over it; otherwise the unsigned `size - p` would wrap.
    for (std::uint64_t p = 33;;) {
        if (size - p < 12) return kNoEnd;
        const std::uint64_t length = be32(bytes, p);
        if (p + length + 12 > size) return kTruncated;
        const std::uint64_t type = p + 4;
        // Animation chunks and a second IHDR are refused, so the size checked above is the only
        // one the file states.
        if (type_is(bytes, type, "acTL") || type_is(bytes, type, "fcTL") || type_is(bytes, type, "fdAT") ||
            type_is(bytes, type, "IHDR")) {
            return kNotStatic;
        }
        if (crc_of(bytes, type, length + 4) != be32(bytes, type + 4 + length)) return kBadCrc;
        if (type_is(bytes, type, "IDAT")) seen_data = true;
        if (type_is(bytes, type, "IEND")) {
            // IEND must be empty, end the file exactly and follow at least one IDAT. With IEND at
            // 100 the file must be 112 bytes long; one extra byte is refused.
            return length == 0 && p + 12 == size && seen_data ? nullptr : kBadEnd;
        }
        p += length + 12;
    }
}

using support::PngInput;

// libpng reports errors by longjmp. Everything between the setjmp below and the jump is
// libpng's own C code and the two plain callbacks here, so no C++ frame is skipped.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Refused covers libpng errors and an unexpected pixel layout; OtherSize means the decoder's
// dimensions differ from those read by hand.
enum class Decoded { Ok, Refused, OtherSize };

/// Decodes through `rows` (`height` row pointers of 64 × 4 bytes each, owned by the caller).
Decoded decode_rgba(PngInput* input, png_uint_32 height, png_bytepp rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &on_error, &on_warning);
    if (png == nullptr) return Decoded::Refused;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Decoded::Refused;
    }
    // A libpng error in any call below returns here. `png` and `info` are set before this point
    // and left unchanged until the final destroy, so both can still be released after the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Decoded::Refused;
    }
    png_set_user_limits(png, kSkinSide, kSkinSide);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_chunk_malloc_max(png, kMaxAncillaryChunk);
    png_set_read_fn(png, input, &support::read_png_input);
    png_read_info(png, info);
    // Raw 8-bit RGBA: palettes and transparency expanded, 16 bits cut to their high byte,
    // grey widened, opaque alpha added; no gamma or colour-profile conversion is asked for.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // These checks guard the caller's buffer: libpng writes as many bytes per row as it computed,
    // and each row has room for just 64 × 4 = 256.
    Decoded result = Decoded::Ok;
    if (png_get_image_width(png, info) != kSkinSide || png_get_image_height(png, info) != height) {
        result = Decoded::OtherSize;
    } else if (png_get_rowbytes(png, info) != kSkinSide * 4 || png_get_bit_depth(png, info) != 8 ||
               png_get_channels(png, info) != 4) {
        result = Decoded::Refused;
    } else {
        png_read_image(png, rows);
        // Reads on to IEND, so an error after the last pixel row refuses the image too.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

/// One face of the legacy layout: rows reversed left to right.
struct LegacyFace {
    // Source and target corners are relative to the limb's own corner in the texture; `w` and `h`
    // are the size of the face.
    int sx, sy, dx, dy, w, h;
};
// The faces at x 8 and x 0 trade places, since the two sides of a limb swap when it is mirrored;
// the others keep their position.
constexpr LegacyFace kLegacyFaces[] = {
    {4, 0, 4, 0, 4, 4},  {8, 0, 8, 0, 4, 4},  {8, 4, 0, 4, 4, 12},
    {4, 4, 4, 4, 4, 12}, {0, 4, 8, 4, 4, 12}, {12, 4, 12, 4, 4, 12},
};

void mirror_limb(SkinImage& skin, int source_x, int source_y, int target_x, int target_y) {
    for (const LegacyFace& face : kLegacyFaces) {
        for (int m = 0; m < face.h; ++m) {
            for (int k = 0; k < face.w; ++k) {
                // For the leg's first face, the pixel at (20, 48) comes from (7, 16), the next at
                // (21, 48) from (6, 16).
                skin.set(target_x + face.dx + k, target_y + face.dy + m,
                         skin.at(source_x + face.sx + face.w - 1 - k, source_y + face.sy + m));
            }
        }
    }
}

void convert_legacy(SkinImage& skin) {
    mirror_limb(skin, 0, 16, 16, 48);   // right leg into the left leg
    mirror_limb(skin, 40, 16, 32, 48);  // right arm into the left arm
    // An old skin with a fully opaque hat area meant "no hat".
    for (int y = 0; y < 16; ++y) {
        for (int x = 32; x < 64; ++x) {
            // Alpha of 128 and above counts as opaque here. A single pixel below that keeps the
            // whole area as it is.
            if (skin.at(x, y)[3] < 128) return;
        }
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 32; x < 64; ++x) skin.set(x, y, {0, 0, 0, 0});
    }
}

// Both corners are inclusive: 0, 0 to 31, 15 covers 32 × 16 pixels. Colours stay, only alpha
// changes.
void make_opaque(SkinImage& skin, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            Rgba pixel = skin.at(x, y);
            pixel[3] = 255;
            skin.set(x, y, pixel);
        }
    }
}

// `bx`, `by` locate the base layer in the skin, `ox`, `oy` the outer layer, and `dx`, `dy` the
// place in the picture; both layers share one size.
struct PreviewPart {
    int bx, by, ox, oy, dx, dy, w, h;
};

void draw_parts(RgbaImage& picture, const SkinImage& skin, std::initializer_list<PreviewPart> parts) {
    for (const PreviewPart& part : parts) {
        // The base layer has to be drawn first, as the outer one is blended over what is already
        // there.
        for (int layer = 0; layer < 2; ++layer) {
            const int sx = layer == 0 ? part.bx : part.ox;
            const int sy = layer == 0 ? part.by : part.oy;
            for (int y = 0; y < part.h; ++y) {
                for (int x = 0; x < part.w; ++x) {
                    Rgba pixel = picture.at(part.dx + x, part.dy + y);
                    blend_pixel(pixel, skin.at(sx + x, sy + y));
                    picture.set(part.dx + x, part.dy + y, pixel);
                }
            }
        }
    }
}

}  // namespace

// Rows are stored top to bottom, four bytes per pixel: at width 64, (3, 2) starts at byte (2 × 64
// + 3) × 4 = 524. Coordinates are not checked.
Rgba RgbaImage::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

void RgbaImage::set(int x, int y, Rgba pixel) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    std::memcpy(&pixels[i], pixel.data(), 4);
}

auth::AuthResult<SkinImage> validate_skin_png(std::string_view bytes, bool slim) {
    std::uint32_t height = 0;
    if (const char* refusal = check_container(bytes, slim, height)) return fail(auth::local_error(refusal));

    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(kSkinSide) * height * 4, 0);
    std::vector<png_bytep> rows(height);
    // The row pointers point into `decoded`, so it must not be resized before decoding ends.
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = decoded.data() + static_cast<std::size_t>(y) * kSkinSide * 4;
    PngInput input{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    const Decoded result = decode_rgba(&input, height, rows.data());
    if (result == Decoded::Refused) return fail(auth::local_error(kUndecodable));
    if (result == Decoded::OtherSize) return fail(auth::local_error(kDecodedSize));

    SkinImage skin(kSkinSide, kSkinSide);
    // A 64×32 skin fills only the top half, 8192 of 16384 bytes; the conversion then writes the
    // left limbs below.
    std::memcpy(skin.pixels.data(), decoded.data(), decoded.size());
    if (height == 32) convert_legacy(skin);
    // These three rectangles hold the base layer of the head, the body and all limbs. The outer
    // layers lie outside them and keep their transparency.
    make_opaque(skin, 0, 0, 31, 15);
    make_opaque(skin, 0, 16, 63, 31);
    make_opaque(skin, 16, 48, 47, 63);
    return skin;
}

SkinPreviews render_skin_previews(const SkinImage& skin, bool slim) {
    // Slim arms are 3 pixels wide instead of 4. Adding `s` to the left arm's position keeps it
    // touching the body: it covers x 5 to 7 rather than 4 to 7.
    const int s = slim ? 1 : 0;
    SkinPreviews out;
    draw_parts(out.front, skin,
               {{8, 8, 40, 8, 8, 2, 8, 8},
                {20, 20, 20, 36, 8, 10, 8, 12},
                {44, 20, 44, 36, 4 + s, 10, 4 - s, 12},
                {36, 52, 52, 52, 16, 10, 4 - s, 12},
                {4, 20, 4, 36, 8, 22, 4, 12},
                {20, 52, 4, 52, 12, 22, 4, 12}});
    // Seen from behind, the limbs change sides. The back of an arm lies after its two sides and
    // front, so a narrower front moves it one pixel left, from 52 to 51 for the right arm.
    draw_parts(out.back, skin,
               {{24, 8, 56, 8, 8, 2, 8, 8},
                {32, 20, 32, 36, 8, 10, 8, 12},
                {44 - s, 52, 60 - s, 52, 4 + s, 10, 4 - s, 12},
                {52 - s, 20, 52 - s, 36, 16, 10, 4 - s, 12},
                {28, 52, 12, 52, 8, 22, 4, 12},
                {12, 20, 12, 36, 12, 22, 4, 12}});
    draw_parts(out.face, skin, {{8, 8, 40, 8, 0, 0, 8, 8}});
    return out;
}

// Ordinary source-over blending on colours not multiplied by alpha. Fully transparent and fully
// opaque sources return early, which keeps their pixels exact.
void blend_pixel(Rgba& destination, const Rgba& source) {
    if (source[3] == 0) return;
    if (source[3] == 255) {
        destination = source;
        return;
    }
    const float as = static_cast<float>(source[3]) / 255.0f;
    const float ad = static_cast<float>(destination[3]) / 255.0f;
    const float ao = as + ad - as * ad;
    if (ao == 0.0f) return;
    Rgba out{};
    for (int c = 0; c < 3; ++c) {
        const float cs = static_cast<float>(source[c]) / 255.0f;
        const float cd = static_cast<float>(destination[c]) / 255.0f;
        // Dividing by `ao` undoes the alpha weighting: a half-transparent red over an empty pixel
        // stays full red, apart from the fraction the cast cuts off, instead of turning dark.
        out[c] = static_cast<std::uint8_t>((cs * as + cd * ad * (1.0f - as)) / ao * 255.0f);
    }
    out[3] = static_cast<std::uint8_t>(ao * 255.0f);
    destination = out;
}

}  // namespace veltra::profile
