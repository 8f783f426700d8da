#pragma once
// Draws one picture of the skin figure with OpenGL into the framebuffer bound by the caller
// (the toolkit's framebuffer of the 3D view): the skin as a 64×64 texture, the mesh in a
// vertex buffer, a small shader with fixed lighting. The caller's OpenGL state is captured
// before and restored after every piece of work. Render thread, with the context current.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "profile/viewer/gl_functions.h"
#include "profile/viewer/skin_model.h"

namespace veltra::profile::viewer {

/// Bytes of a 64×64 RGBA skin.
inline constexpr std::size_t kSkinTextureBytes = 64 * 64 * 4;
/// The light factor of a face with this normal: 0.78 + 0.22 × max(n · L, 0).
[[nodiscard]] float light_factor(const Vec3& normal);

struct SkinRenderer {
    std::shared_ptr<const GlFunctions> gl;
    std::vector<SkinFace> mesh;
    bool mesh_slim_arms = false;
    std::uint64_t uploaded_revision = ~std::uint64_t{0};
    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint vertex_buffer = 0;
    GLuint skin_texture = 0;
};

/// One picture to draw.
struct SkinDrawing {
    std::uint32_t width = 1;   ///< pixels, 1 … 2048
    std::uint32_t height = 1;
    std::span<const std::uint8_t> skin;  ///< 64×64 RGBA, rows from the top
    std::uint64_t skin_revision = 0;     ///< the texture is uploaded only when this changes
    bool slim_arms = false;
    Camera camera;
    bool show_outer_layer = true;
};

/// Compiles the program and makes the vertex array, the vertex buffer and the skin texture.
/// On failure every object made so far is deleted and the error text returned.
[[nodiscard]] Result<std::unique_ptr<SkinRenderer>, std::string> create_skin_renderer(
    std::shared_ptr<const GlFunctions> gl);

/// Draws into the bound draw framebuffer (cleared first) at the drawing's size. Errors:
/// "Ожидалась текстура скина 64×64." for a skin of another length.
[[nodiscard]] Result<void, std::string> draw_skin(SkinRenderer& renderer, const SkinDrawing& drawing);

/// Deletes every OpenGL object of the renderer (names of zero skipped).
void delete_skin_renderer(SkinRenderer& renderer);

}  // namespace veltra::profile::viewer
