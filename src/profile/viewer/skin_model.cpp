/*
 * Builds the figure as textured quads and computes the camera matrix for viewing it. Each body
 * part is one row of a box table, and add_box turns a row into six faces, once at its own size for
 * the base layer and once inflated for the outer layer. The camera side is independent of the
 * mesh: eye_direction places the eye around a fixed target, and view_projection builds the matrix
 * from it. All functions are pure and share no state.
 */
#include "profile/viewer/skin_model.h"

#include <algorithm>
#include <cmath>

namespace veltra::profile::viewer {
namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kFocal = 3.1715946f;  // 1 / tan(17.5°)
constexpr float kNear = 0.1f;
constexpr float kFar = 512.0f;

struct SkinBox {
    float u, v;            // base texture origin
    float x, y, z;         // minimum corner
    float w, h, d;         // size
    float ou, ov;          // outer texture origin
    float inflation;
};

// Unfolds the box as a texture net: left, front, right and back side by side below a strip with
// top and bottom. For the base head (u = 0, v = 0, sizes 8) the front takes columns 8 to 16 and
// rows 8 to 16. Texture coordinates use the uninflated sizes, so an outer face stretches the same
// pixel count over a larger quad: the head's x range grows from -4..4 to -4.5..4.5.
void add_box(std::vector<SkinFace>& out, const SkinBox& box, bool outer) {
    const float g = outer ? box.inflation : 0.0f;
    const float u = outer ? box.ou : box.u;
    const float v = outer ? box.ov : box.v;
    const float w = box.w, h = box.h, d = box.d;
    const float x0 = box.x - g, x1 = box.x + w + g;
    const float y0 = box.y - g, y1 = box.y + h + g;
    const float z0 = box.z - g, z1 = box.z + d + g;
    auto face = [&](Vec3 normal, std::array<Vec3, 4> corners, std::array<Vec2, 4> pixels) {
        SkinFace f{corners, {}, normal, outer};
        for (int i = 0; i < 4; ++i) f.uvs[i] = {pixels[i][0] / 64.0f, pixels[i][1] / 64.0f};
        out.push_back(f);
    };
    // Corners run counter-clockwise from the lower left as seen from outside, and pixel positions
    // follow the same order. Rows count downward, so the lower corners take the larger row v + d +
    // h.
    face({0, 0, 1}, {{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}},
         {{{u + d, v + d + h}, {u + d + w, v + d + h}, {u + d + w, v + d}, {u + d, v + d}}});
    face({0, 0, -1}, {{{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}},
         {{{u + 2 * d + w, v + d + h}, {u + 2 * d + 2 * w, v + d + h}, {u + 2 * d + 2 * w, v + d}, {u + 2 * d + w, v + d}}});
    face({-1, 0, 0}, {{{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}},
         {{{u, v + d + h}, {u + d, v + d + h}, {u + d, v + d}, {u, v + d}}});
    face({1, 0, 0}, {{{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}},
         {{{u + d + w, v + d + h}, {u + 2 * d + w, v + d + h}, {u + 2 * d + w, v + d}, {u + d + w, v + d}}});
    face({0, 1, 0}, {{{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}},
         {{{u + d, v + d}, {u + d + w, v + d}, {u + d + w, v}, {u + d, v}}});
    // As on the top face, row v lies at the back edge and row v + d at the front edge.
    face({0, -1, 0}, {{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}},
         {{{u + d + w, v}, {u + d + 2 * w, v}, {u + d + 2 * w, v + d}, {u + d + w, v + d}}});
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 normalize(const Vec3& a) {
    const float length = std::sqrt(dot(a, a));
    return {a[0] / length, a[1] / length, a[2] / length};
}

}  // namespace

std::vector<SkinFace> skin_mesh(bool slim) {
    const float a = slim ? 3.0f : 4.0f;
    // Slim arms sit half a unit lower, spanning 11.5 to 23.5 instead of 12 to 24.
    const float ya = slim ? 11.5f : 12.0f;
    // The right arm starts at -4 - a so that its inner side meets the torso at x = -4 for either
    // width: -8..-4 for classic, -7..-4 for slim.
    const SkinBox boxes[] = {
        {0, 0, -4, 24, -4, 8, 8, 8, 32, 0, 0.5f},
        {16, 16, -4, 12, -2, 8, 12, 4, 16, 32, 0.25f},
        {40, 16, -4 - a, ya, -2, a, 12, 4, 40, 32, 0.25f},
        {32, 48, 4, ya, -2, a, 12, 4, 48, 48, 0.25f},
        {0, 16, -4, 0, -2, 4, 12, 4, 0, 32, 0.25f},
        {16, 48, 0, 0, -2, 4, 12, 4, 0, 48, 0.25f},
    };
    std::vector<SkinFace> out;
    out.reserve(2 * kFacesPerLayer);
    // Finishing one layer before the next gives 6 boxes × 6 faces = 36 base faces first, the split
    // that kFacesPerLayer stands for.
    for (bool outer : {false, true}) {
        for (const SkinBox& box : boxes) add_box(out, box, outer);
    }
    return out;
}

// Yaw 0 and pitch 0 give (0, 0, 1), straight in front of the figure; positive yaw moves the camera
// toward +x and positive pitch raises it.
Vec3 eye_direction(float yaw, float pitch) {
    const float psi = yaw * kRadiansPerDegree;
    const float theta = pitch * kRadiansPerDegree;
    return {std::sin(psi) * std::cos(theta), std::sin(theta), std::cos(psi) * std::cos(theta)};
}

Mat4 view_projection(const Camera& camera, float aspect) {
    const Vec3 target{0.0f, 16.0f, 0.0f};
    const Vec3 e = eye_direction(camera.yaw, camera.pitch);
    const Vec3 eye{target[0] + camera.distance * e[0], target[1] + camera.distance * e[1],
                   target[2] + camera.distance * e[2]};
    const Vec3 f = normalize({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    // Needs a pitch away from ±90 degrees and a non-zero distance: looking straight up or down
    // makes f parallel to the up vector, leaving the cross product no length to normalise.
    const Vec3 s = normalize(cross(f, {0.0f, 1.0f, 0.0f}));
    // s and f are perpendicular unit vectors, so u already has length 1.
    const Vec3 u = cross(s, f);
    // View matrix, column-major: rows s, u, -f.
    const Mat4 view{s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                    -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
    const float a = std::max(aspect, 0.1f);
    const Mat4 projection{kFocal / a, 0, 0, 0, 0, kFocal, 0, 0, 0, 0, (kFar + kNear) / (kNear - kFar), -1,
                          0, 0, 2 * kFar * kNear / (kNear - kFar), 0};
    Mat4 out{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            // Element (row r, column c) sits at c * 4 + r, so this is projection × view, with the
            // view applied to a point first.
            for (int k = 0; k < 4; ++k) sum += projection[k * 4 + r] * view[c * 4 + k];
            out[c * 4 + r] = sum;
        }
    }
    return out;
}

}  // namespace veltra::profile::viewer
