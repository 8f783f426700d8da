#pragma once
// The one check every skin passes (a chosen file, the server's, the cache's, the built-in
// one) and the flat previews of the profile page.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "auth/error.h"

namespace veltra::profile {

/// Largest skin file accepted (256 KiB).
inline constexpr std::size_t kMaxSkinBytes = 262144;

/// One pixel: R, G, B, A, 8 bits each, straight alpha.
using Rgba = std::array<std::uint8_t, 4>;

/// An 8-bit RGBA picture, rows top to bottom, straight alpha.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  ///< width × height × 4 bytes

    RgbaImage() = default;
    RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}

    [[nodiscard]] Rgba at(int x, int y) const;
    void set(int x, int y, Rgba pixel);
    bool operator==(const RgbaImage&) const = default;
};

/// The accepted skin: 64×64 in the modern layout (a legacy 64×32 skin already converted),
/// base layer opaque. Made only by `validate_skin_png`.
using SkinImage = RgbaImage;

/// The profile page's flat pictures: front and back 24×40, face 8×8.
struct SkinPreviews {
    RgbaImage front{24, 40};
    RgbaImage back{24, 40};
    RgbaImage face{8, 8};
};

/// Checks the PNG container strictly (size, signature, header, every chunk's length and CRC,
/// no animation, one clean end), then decodes it to 8-bit RGBA without gamma or colour
/// profile conversion and brings it to the 64×64 layout. `slim` refuses a 64×32 skin.
/// Every error is a `local_error` with the player's text. Pure; any thread.
[[nodiscard]] auth::AuthResult<SkinImage> validate_skin_png(std::string_view bytes, bool slim);

/// The front, back and face pictures of an accepted skin (arms 3 wide when `slim`).
[[nodiscard]] SkinPreviews render_skin_previews(const SkinImage& skin, bool slim);

/// Straight-alpha source-over of `source` onto `destination`.
void blend_pixel(Rgba& destination, const Rgba& source);

}  // namespace veltra::profile
