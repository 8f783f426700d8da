#pragma once
// The 3D skin figure (72 textured quads in two layers) and the camera that looks at it.
// Model space: one unit per skin pixel, y up, the figure stands on y = 0, faces +z, its
// right arm and leg at negative x (the viewer's left in a front view).

#include <array>
#include <vector>

namespace veltra::profile::viewer {

using Vec3 = std::array<float, 3>;
using Vec2 = std::array<float, 2>;
/// A 4×4 matrix, column-major.
using Mat4 = std::array<float, 16>;

struct SkinFace {
    std::array<Vec3, 4> corners;  ///< counter-clockwise seen from outside the box
    std::array<Vec2, 4> uvs;      ///< skin column / 64 and row / 64 (rows from the top)
    Vec3 normal;                  ///< outward unit normal
    bool outer = false;
};

/// Faces per layer; the base layer comes first, then the outer one.
inline constexpr int kFacesPerLayer = 36;

/// The 72 faces for arms 3 (`slim`) or 4 units wide.
[[nodiscard]] std::vector<SkinFace> skin_mesh(bool slim);

struct Camera {
    float yaw = -28.0f;     ///< degrees, about the vertical axis
    float pitch = 10.0f;    ///< degrees of elevation
    float distance = 70.0f; ///< model units from the look-at point (0, 16, 0)
};

/// The unit vector from the look-at point toward the camera.
[[nodiscard]] Vec3 eye_direction(float yaw, float pitch);

/// Perspective (35° vertical, near 0.1, far 512) × look-at, mapping model space to OpenGL
/// clip space; `aspect` (width / height) below 0.1 counts as 0.1.
[[nodiscard]] Mat4 view_projection(const Camera& camera, float aspect);

}  // namespace veltra::profile::viewer
