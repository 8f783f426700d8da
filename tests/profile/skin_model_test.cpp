// The figure's mesh and the camera matrix.

#include <gtest/gtest.h>

#include <cmath>

#include "profile/viewer/skin_model.h"

namespace veltra::profile::viewer {
namespace {

// Checks the numbers the viewer draws with: the camera matrix, the eye direction, and the corners,
// winding and texture rectangles of the figure's mesh. The small vector helpers serve the winding
// test, which compares each face's own turn with its stored normal. The mesh tests address faces
// by index, so they depend on the order in which skin_mesh returns them.
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST(SkinModelTest, CameraMatrixOfTheFrontView) {
    const Mat4 m = view_projection(Camera{0, 0, 70}, 1.0f);
    // Column by column, with the translation in the last four numbers. −50.745514 is 3.1715946 ×
    // −16, so the view is centred at height 16, and the final 70 is the camera distance.
    const float expected[16] = {3.1715946f, 0, 0, 0, 0, 3.1715946f, 0, 0, 0, 0, -1.0003906f, -1, 0, -50.745514f, 69.8273f, 70};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-3f) << i;
    EXPECT_NEAR(view_projection(Camera{0, 0, 70}, 0.01f)[0], 31.715946f, 1e-3f);  // aspect below 0.1 counts as 0.1
}

TEST(SkinModelTest, YawNinetyLooksAtTheLeftSide) {
    const Vec3 e = eye_direction(90, 0);
    // The right arm lies at negative x (see the −7 below), so an eye on +x faces the figure's left
    // side.
    EXPECT_NEAR(e[0], 1.0f, 1e-6f);
    EXPECT_NEAR(e[2], 0.0f, 1e-6f);
}

TEST(SkinModelTest, EveryFaceWindsCounterClockwiseSeenFromOutside) {
    for (bool slim : {false, true}) {
        const auto mesh = skin_mesh(slim);
        ASSERT_EQ(mesh.size(), 72u);
        for (std::size_t i = 0; i < mesh.size(); ++i) {
            const SkinFace& f = mesh[i];
            // The inner layer fills the first 36 faces and the outer layer the other 36.
            EXPECT_EQ(f.outer, i >= 36);
            const Vec3 turn = cross(sub(f.corners[1], f.corners[0]), sub(f.corners[2], f.corners[0]));
            EXPECT_GT(dot(turn, f.normal), 0.0f) << "face " << i;
        }
    }
}

TEST(SkinModelTest, TextureRectanglesOfKnownFaces) {
    // Scales back to pixels of a 64-pixel skin. Multiples of 1/64 are exact in a float, so exact
    // comparison works.
    auto pixels = [](const SkinFace& f, int corner) {
        return std::array<float, 2>{f.uvs[corner][0] * 64, f.uvs[corner][1] * 64};
    };
    const auto classic = skin_mesh(false);
    const auto slim = skin_mesh(true);
    EXPECT_EQ(pixels(classic[0], 3), (std::array<float, 2>{8, 8}));     // head front, top left
    EXPECT_EQ(pixels(classic[0], 1), (std::array<float, 2>{16, 16}));   // bottom right
    EXPECT_EQ(pixels(classic[6], 3), (std::array<float, 2>{20, 20}));   // body front
    EXPECT_EQ(pixels(classic[6], 1), (std::array<float, 2>{28, 32}));
    EXPECT_EQ(pixels(slim[12], 3), (std::array<float, 2>{44, 20}));     // slim right arm front
    EXPECT_EQ(pixels(slim[12], 1), (std::array<float, 2>{47, 32}));
    EXPECT_EQ(pixels(slim[13], 0), (std::array<float, 2>{51, 32}));     // its back
    EXPECT_EQ(pixels(slim[13], 1), (std::array<float, 2>{54, 32}));
    EXPECT_EQ(pixels(classic[36], 3), (std::array<float, 2>{40, 8}));   // hat front
    // The hat is 9 units wide over an 8-pixel texture, half a unit more on each side.
    EXPECT_EQ(classic[36].corners[0], (Vec3{-4.5f, 23.5f, 4.5f}));
    EXPECT_EQ(classic[36].corners[2], (Vec3{4.5f, 32.5f, 4.5f}));
    EXPECT_EQ(slim[12].corners[0], (Vec3{-7, 11.5f, 2}));
    for (std::size_t i = 0; i < 72; ++i) {
        // Faces 12 to 23 are the two arms; 48 to 59 are their outer layer, 36 further on.
        const bool arm = (i >= 12 && i < 24) || (i >= 48 && i < 60);
        if (!arm) {
            EXPECT_EQ(classic[i].corners, slim[i].corners) << i;
        }
    }
}

}  // namespace
}  // namespace veltra::profile::viewer
