// Skin files for trying the profile page's upload by hand: with a state folder, a classic and
// a slim 64×64 skin, a legacy 64×32 one (Classic only) and one the launcher refuses (65×64) are
// written afresh to <state>/skins at each start, each figure drawn here in a few flat colours.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devserver/png_file.h"
#include "devserver/server.h"
#include "devserver/state_file.h"

namespace veltra::devserver {
namespace {

using Colour = std::uint32_t;  ///< 0xRRGGBB

struct Palette {
    Colour skin;
    Colour hair;
    Colour eyes;
    Colour shirt;
    Colour trousers;
    Colour shoes;
};

struct SkinFile {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int arm_width;  ///< 4 classic, 3 slim
    Palette colours;
};

constexpr SkinFile kSkinFiles[] = {
    {"classic-64x64.png", 64, 64, 4, {0xC89678, 0x3A2618, 0x2E4A8C, 0x2F8F5B, 0x2A2C3A, 0x4A4A50}},
    {"slim-64x64.png", 64, 64, 3, {0xE8BE9E, 0xC26A2A, 0x3C7A3C, 0x9A4FB8, 0x403A6A, 0x6A3A2C}},
    {"legacy-64x32.png", 64, 32, 4, {0xA87858, 0x1E1E22, 0x5A3A1E, 0xB43A3A, 0x3A5086, 0x2C2C30}},
    {"refused-65x64.png", 65, 64, 4, {0xC89678, 0x6A6A6A, 0x2E4A8C, 0xD0A030, 0x2A2C3A, 0x4A4A50}},
};

enum class Face { Top, Bottom, Right, Front, Left, Back };

/// An RGBA picture being drawn, rows top down.
class Canvas {
public:
    Canvas(std::uint32_t width, std::uint32_t height)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * height * 4, 0) {}

    /// Paints the six faces of a w×h×d box laid out from (u, v) as the skin format lays out a
    /// body part; `paint` gives each pixel's colour from its face, its place in the face and
    /// the face's height.
    template <typename Paint>
    void box(int u, int v, int w, int h, int d, Paint paint) {
        if (static_cast<std::uint32_t>(v) >= height_) return;  // the lower half of a 64×32 skin
        const struct {
            Face face;
            int x, y, w, h;
        } faces[] = {
            {Face::Top, u + d, v, w, d},          {Face::Bottom, u + d + w, v, w, d},
            {Face::Right, u, v + d, d, h},        {Face::Front, u + d, v + d, w, h},
            {Face::Left, u + d + w, v + d, d, h}, {Face::Back, u + 2 * d + w, v + d, w, h}};
        for (const auto& f : faces) {
            for (int y = 0; y < f.h; ++y) {
                for (int x = 0; x < f.w; ++x) set(f.x + x, f.y + y, paint(f.face, x, y, f.h));
            }
        }
    }

    [[nodiscard]] std::string png() const { return encode_rgba_png(width_, height_, pixels_); }

private:
    void set(int x, int y, Colour colour) {
        const std::size_t at =
            (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 4;
        pixels_[at] = static_cast<std::uint8_t>(colour >> 16);
        pixels_[at + 1] = static_cast<std::uint8_t>(colour >> 8);
        pixels_[at + 2] = static_cast<std::uint8_t>(colour);
        pixels_[at + 3] = 255;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
};

/// The figure of `file`: hair and a face, a shirt whose sleeves end above bare hands, trousers
/// and shoes; the outer layer stays empty.
std::string draw_skin(const SkinFile& file) {
    const Palette& c = file.colours;
    Canvas canvas(file.width, file.height);
    const auto head = [&](Face face, int x, int y, int) -> Colour {
        if (face == Face::Top || face == Face::Back || y < 2) return c.hair;
        if (face == Face::Front && y == 4 && (x == 2 || x == 5)) return c.eyes;
        return c.skin;
    };
    const auto body = [&](Face face, int, int y, int h) -> Colour {
        return face == Face::Bottom || (face != Face::Top && y >= h - 2) ? c.trousers : c.shirt;
    };
    const auto arm = [&](Face face, int, int y, int) -> Colour {
        return face == Face::Top || (face != Face::Bottom && y < 4) ? c.shirt : c.skin;
    };
    const auto leg = [&](Face face, int, int y, int h) -> Colour {
        return face == Face::Bottom || (face != Face::Top && y >= h - 2) ? c.shoes : c.trousers;
    };
    canvas.box(0, 0, 8, 8, 8, head);
    canvas.box(16, 16, 8, 12, 4, body);
    canvas.box(40, 16, file.arm_width, 12, 4, arm);  // right arm
    canvas.box(0, 16, 4, 12, 4, leg);                // right leg
    canvas.box(32, 48, file.arm_width, 12, 4, arm);  // left arm
    canvas.box(16, 48, 4, 12, 4, leg);               // left leg
    return canvas.png();
}

class SkinFilesService final : public Service {
public:
    std::string_view name() const override { return "skins"; }

    Result<void, std::string> install(Server&, const ServiceContext& context) override {
        if (context.state_dir.empty()) return {};
        std::vector<std::pair<std::string, std::string>> files;
        for (const SkinFile& file : kSkinFiles) files.emplace_back(file.name, draw_skin(file));
        return write_fresh_state_files(context.state_dir, "skins", files, "skin file");
    }
};

}  // namespace

std::unique_ptr<Service> make_skin_files_service() {
    return std::make_unique<SkinFilesService>();
}

}  // namespace veltra::devserver
