// The 3D view under Xvfb with Mesa, run once with each render loop (QSG_RENDER_LOOP basic and
// threaded): a generated skin gives every face of both layers its own colour; at several
// poses the centre of every face the camera sees unhidden, projected with the viewer's own
// camera, must show that colour times the light for its normal. Also the pacing of pictures.

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "devserver/png_file.h"
#include "profile/skin_png.h"
#include "profile/viewer/skin_model.h"
#include "profile/viewer/skin_renderer.h"
#include "profile_ui/skin_view_item.h"
#include "profile_ui/skin_viewer.h"
#include "window/main_window.h"

namespace veltra::profile_ui {
namespace {

using profile::Rgba;
using profile::viewer::Vec3;
namespace model = profile::viewer;

/// A distinct opaque colour for face `index` (0 … 71) and `salt`.
Rgba face_colour(int index, int salt = 0) {
    // 37, 53, 97 and 29 share no factor with 200, so within one salt the 72 faces differ in every
    // channel. Values run from 40 to 239, which keeps them off the black background. Face 1 with
    // salt 0 gives v = 37 and the colour (201, 229, 113).
    const int v = index * 37 + salt * 11;
    return {static_cast<std::uint8_t>(40 + (v * 53) % 200), static_cast<std::uint8_t>(40 + (v * 97) % 200),
            static_cast<std::uint8_t>(40 + (v * 29) % 200), 255};
}

/// The skin pixel rectangle a face maps.
QRect face_rect(const model::SkinFace& face) {
    // The bounds start inverted, so the first corner sets them and the order of the corners,
    // mirrored or not, doesn't matter.
    float u0 = 64, v0 = 64, u1 = 0, v1 = 0;
    for (const auto& uv : face.uvs) {
        u0 = std::min(u0, uv[0] * 64), u1 = std::max(u1, uv[0] * 64);
        v0 = std::min(v0, uv[1] * 64), v1 = std::max(v1, uv[1] * 64);
    }
    // QRect takes the second point as inclusive, hence the minus one: texture columns 8 to 16
    // become pixels 8 to 15, a width of 8.
    return QRect(QPoint(int(u0), int(v0)), QPoint(int(u1) - 1, int(v1) - 1));
}

/// A 64×64 skin whose every face has the colour `colour(face index)`.
QImage generated_skin(bool slim, const std::function<Rgba(int)>& colour) {
    QImage skin(64, 64, QImage::Format_RGBA8888);
    // Pixels that no face maps stay transparent.
    skin.fill(Qt::transparent);
    const auto mesh = model::skin_mesh(slim);
    for (int i = 0; i < 72; ++i) {
        const Rgba c = colour(i);
        const QRect r = face_rect(mesh[static_cast<std::size_t>(i)]);
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                // Format_RGBA8888 stores bytes in the order red, green, blue, alpha, the same as
                // Rgba, so a pixel can be copied whole.
                std::memcpy(skin.scanLine(y) + x * 4, c.data(), 4);
            }
        }
    }
    return skin;
}

// An axis-aligned box given by its smallest and largest corner.
struct Box {
    Vec3 low, high;
};

/// The boxes of a layer as drawn (each six faces of the mesh).
std::vector<Box> boxes(const std::vector<model::SkinFace>& mesh, bool outer) {
    std::vector<Box> out;
    for (int b = 0; b < 6; ++b) {
        // Starts inside out so that the first corner sets both ends. Faces come in groups of six
        // per box, and the outer layer begins at face 36: box 2 is faces 12 to 17 in the base
        // layer and 48 to 53 in the outer one.
        Box box{{1e9f, 1e9f, 1e9f}, {-1e9f, -1e9f, -1e9f}};
        for (int f = 0; f < 6; ++f) {
            for (const Vec3& c : mesh[static_cast<std::size_t>((outer ? 36 : 0) + b * 6 + f)].corners) {
                for (int k = 0; k < 3; ++k) box.low[k] = std::min(box.low[k], c[k]), box.high[k] = std::max(box.high[k], c[k]);
            }
        }
        out.push_back(box);
    }
    return out;
}

/// Whether the segment from `eye` to `point` passes through a box before it gets there.
bool hidden(const Vec3& eye, const Vec3& point, const std::vector<Box>& solid) {
    // Not normalised, so t is 0 at the eye and 1 at the point.
    const Vec3 d{point[0] - eye[0], point[1] - eye[1], point[2] - eye[2]};
    for (const Box& box : solid) {
        // Stopping at 0.995 keeps a face's own box from hiding it. With the eye at z 44 and the
        // point at z 4 on a box from -4 to 4, the ray enters at t = 1, beyond the limit, so there
        // is no hit.
        float t0 = 0.0f, t1 = 0.995f;
        bool hit = true;
        for (int k = 0; k < 3 && hit; ++k) {
            // The ray runs parallel to these two sides and the division below would fail. It can
            // hit only if the eye already lies between them.
            if (std::fabs(d[k]) < 1e-9f) {
                hit = eye[k] > box.low[k] && eye[k] < box.high[k];
                continue;
            }
            float a = (box.low[k] - eye[k]) / d[k], b = (box.high[k] - eye[k]) / d[k];
            if (a > b) std::swap(a, b);
            // Narrows the stretch of the ray that lies inside the box on the axes so far. Once it
            // is empty the ray misses.
            t0 = std::max(t0, a), t1 = std::min(t1, b);
            hit = t0 < t1;
        }
        if (hit) return true;
    }
    return false;
}

// Shows a real SkinView item in a small window of its own, driven by the real viewer and a
// MainWindow that is not shown itself. The tests synchronise on the viewer's count of drawn
// pictures: read it, cause a change, then wait for a higher count.
class SkinViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer_ = start_skin_viewer(main_);
        // The view draws while the profile page, page 2, is current; on page 0 it stays idle and
        // the wait below would time out.
        main_.set_auth_page(8);
        main_.set_current_page(2);
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nimport Veltra.Profile 1.0\nSkinView { width: 160; height: 240 }", QUrl());
        item_.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{"main_window", QVariant::fromValue<QObject*>(&main_)}})));
        ASSERT_TRUE(item_) << component.errorString().toStdString();
        window_.resize(160, 240);
        window_.setColor(Qt::black);
        // This sets the visual parent only; item_ keeps ownership.
        item_->setParentItem(window_.contentItem());
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        wait_for_picture(0);
    }

    void TearDown() override {
        // The item goes first, while its window, the engine and main_ still exist.
        item_.reset();
        window_.close();
    }

    /// Waits until more than `seen` pictures have been drawn and the frame is on screen.
    void wait_for_picture(std::uint64_t seen) {
        QElapsedTimer clock;
        clock.start();
        while (viewer_->pictures_drawn() <= seen && clock.elapsed() < 10000) QTest::qWait(5);
        // A fatal assertion leaves only this helper. The calling test carries on after the failure
        // is recorded.
        ASSERT_GT(viewer_->pictures_drawn(), seen) << "no picture";
        QTest::qWait(30);
    }

    void show_skin(const QImage& skin, const QString& model) {
        // Read before the change: a picture drawn before the count was taken would not be waited
        // for correctly, and the wait could run into its limit.
        const auto seen = viewer_->pictures_drawn();
        main_.set_skin_model_name(model);
        main_.set_skin_texture_image(skin);
        // Setting the properties is not the signal to the viewer; this call is, so model and
        // texture must both be in place by now.
        main_.invoke_viewer_skin_changed();
        wait_for_picture(seen);
    }

    /// Turns the camera by dragging until it sits at `yaw` and `pitch` (from the start pose).
    void pose(float yaw, float pitch) {
        const auto seen = viewer_->pictures_drawn();
        main_.invoke_viewer_command_issued(QStringLiteral("reset"));
        main_.invoke_viewer_pointer_event(0, 0, 0);
        // The reset pose is yaw -28 and pitch 10; a pixel of drag turns yaw by -0.45 and pitch by
        // 0.35 degrees. Yaw 180 needs 208 / -0.45, about -462 pixels, and pitch 60 needs 50 /
        // 0.35, about 143.
        float dx = (yaw - -28.0f) / -0.45f;
        // A full turn is 800 pixels. Yaw -73 would need +100 pixels and is reached with -700
        // instead.
        if (dx > 0) dx -= 360.0f / 0.45f;  // the same turn the other way stays in range
        main_.invoke_viewer_pointer_event(1, dx, (pitch - 10.0f) / 0.35f);
        main_.invoke_viewer_pointer_event(2, dx, 0);
        wait_for_picture(seen);
    }

    /// Checks the colour at the centre of every face of the drawn layer that the camera sees
    /// unhidden; `expected(face index)` is the face's colour before lighting.
    void expect_faces(bool slim, bool outer_drawn, const std::function<Rgba(int)>& expected, int minimum_checked) {
        const QImage picture = window_.grabWindow().convertToFormat(QImage::Format_RGBA8888);
        const auto mesh = model::skin_mesh(slim);
        const model::Camera camera = viewer_->camera();
        const model::Mat4 vp = model::view_projection(camera, 160.0f / 240.0f);
        const Vec3 e = model::eye_direction(camera.yaw, camera.pitch);
        // The camera circles the point (0, 16, 0) at its distance, so the eye is that centre plus
        // the scaled direction.
        const Vec3 eye{e[0] * camera.distance, 16 + e[1] * camera.distance, e[2] * camera.distance};
        const auto solid = boxes(mesh, outer_drawn);
        int checked = 0;
        // Checks faces 36 to 71 when the outer layer is drawn, otherwise 0 to 35. The same layer's
        // boxes serve as the obstacles.
        for (int i = outer_drawn ? 36 : 0; i < (outer_drawn ? 72 : 36); ++i) {
            const model::SkinFace& face = mesh[static_cast<std::size_t>(i)];
            Vec3 c{0, 0, 0};
            for (const Vec3& corner : face.corners) {
                for (int k = 0; k < 3; ++k) c[k] += corner[k] / 4;
            }
            const Vec3 to_eye{eye[0] - c[0], eye[1] - c[1], eye[2] - c[2]};
            const float facing = to_eye[0] * face.normal[0] + to_eye[1] * face.normal[1] + to_eye[2] * face.normal[2];
            // Skips faces turned away and those seen too flatly. For a unit normal, 0.3 is the
            // cosine of about 73 degrees, and beyond that the centre lies close to an edge in the
            // picture.
            if (facing < 0.3f * std::sqrt(to_eye[0] * to_eye[0] + to_eye[1] * to_eye[1] + to_eye[2] * to_eye[2])) continue;
            if (hidden(eye, c, solid)) continue;
            // The matrix is stored by columns. Depth is left at 0 because only x, y and w are
            // needed to find the pixel.
            const float clip[4] = {vp[0] * c[0] + vp[4] * c[1] + vp[8] * c[2] + vp[12],
                                   vp[1] * c[0] + vp[5] * c[1] + vp[9] * c[2] + vp[13], 0,
                                   vp[3] * c[0] + vp[7] * c[1] + vp[11] * c[2] + vp[15]};
            // Maps -1 … 1 to pixels, with y flipped because picture rows run downwards. In a
            // 160×240 picture, x 0 gives column 80 and y 0.5 gives row 60. The grabbed size is
            // used because it can differ from the item's size on a scaled screen.
            const int px = int(std::floor((clip[0] / clip[3] + 1) / 2 * float(picture.width())));
            const int py = int(std::floor((1 - clip[1] / clip[3]) / 2 * float(picture.height())));
            ASSERT_TRUE(picture.rect().contains(px, py)) << "face " << i;
            const QColor shown = picture.pixelColor(px, py);
            const Rgba want = expected(i);
            const float light = model::light_factor(face.normal);
            const int channels[3] = {shown.red(), shown.green(), shown.blue()};
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(channels[k], want[k] * light, 4.0) << "face " << i << " channel " << k << " at " << px << ","
                                                                << py << " yaw " << camera.yaw << " pitch " << camera.pitch;
            }
            ++checked;
        }
        // Without a minimum, a pose in which every face was skipped would pass unchecked.
        EXPECT_GE(checked, minimum_checked);
    }

    // Members are destroyed in reverse order, so the item goes before its window and engine, and
    // this window goes last.
    window::MainWindow main_;
    SkinViewer* viewer_ = nullptr;
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> item_;
};

struct Pose {
    const char* name;
    float yaw, pitch;
};
// Angles are absolute: pose() resets the camera first, so the order of the entries doesn't matter.
const Pose kPoses[] = {{"front", 0, 0}, {"back", 180, 0}, {"side", 90, 0}, {"other side", 270, 5}, {"top", 20, 60}};

TEST_F(SkinViewTest, EveryVisibleFaceShowsItsColourAtEveryPose) {
    // The arms differ between the two models, so each needs a skin generated from its own mesh.
    for (bool slim : {false, true}) {
        show_skin(generated_skin(slim, [](int i) { return face_colour(i); }), slim ? "slim" : "classic");
        for (const Pose& p : kPoses) {
            SCOPED_TRACE(std::string(p.name) + (slim ? " slim" : " classic"));
            pose(p.yaw, p.pitch);
            expect_faces(slim, true, [](int i) { return face_colour(i); }, 3);
        }
    }
}

TEST_F(SkinViewTest, LayersOffShowsTheBaseLayer) {
    show_skin(generated_skin(false, [](int i) { return face_colour(i); }), "classic");
    auto seen = viewer_->pictures_drawn();
    main_.set_viewer_show_layers(false);
    // The skin itself is unchanged, so the redraw has to be requested explicitly.
    main_.invoke_viewer_invalidated();
    wait_for_picture(seen);
    for (const Pose& p : kPoses) {
        SCOPED_TRACE(p.name);
        pose(p.yaw, p.pitch);
        expect_faces(false, false, [](int i) { return face_colour(i); }, 3);
    }
}

TEST_F(SkinViewTest, OuterTexelsOfAlphaZeroAndHalf) {
    // Alpha 0: the base face beneath shows; alpha 128: half of each, by premultiplied blending.
    for (const int alpha : {0, 128}) {
        show_skin(generated_skin(false,
                                 [&](int i) {
                                     Rgba c = face_colour(i);
                                     // Faces 36 and up are the outer layer; the base stays opaque
                                     // so that there is something to show through.
                                     if (i >= 36) c[3] = static_cast<std::uint8_t>(alpha);
                                     return c;
                                 }),
                  "classic");
        pose(0, 0);
        const float a = alpha / 255.0f;
        expect_faces(false, true,
                     [&](int i) {
                         // The outer layer is being checked, so i is at least 36 and i - 36 is the
                         // same face of the base box beneath.
                         const Rgba top = face_colour(i), below = face_colour(i - 36);
                         Rgba mixed{};
                         // At alpha 128, a is about 0.502: a top value of 200 over 100 gives 150.
                         // At alpha 0 the result is the base colour. The light is applied
                         // afterwards, in expect_faces.
                         for (int k = 0; k < 3; ++k) mixed[k] = std::uint8_t(std::lround(top[k] * a + below[k] * (1 - a)));
                         return mixed;
                     },
                     6);
    }
}

TEST_F(SkinViewTest, LegacyArmIsMirroredOntoTheLeftArm) {
    // A 64×32 skin with one colour per face of the right arm, through the real skin check.
    std::vector<std::uint8_t> rgba(64 * 32 * 4, 255);
    const auto mesh = model::skin_mesh(false);
    for (int f = 0; f < 6; ++f) {
        // Faces 12 to 17 are the right arm's base box. The rest of the skin stays opaque white,
        // which is the colour expected of the other parts.
        const QRect r = face_rect(mesh[static_cast<std::size_t>(12 + f)]);
        const Rgba c = face_colour(12 + f, 3);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) std::memcpy(&rgba[(y * 64 + x) * 4], c.data(), 4);
    }
    auto skin = profile::validate_skin_png(devserver::encode_rgba_png(64, 32, rgba), false);
    ASSERT_TRUE(skin);
    // This QImage only refers to the checked skin's pixels, so the window is given a deep copy
    // that doesn't depend on their lifetime.
    QImage image(skin->pixels.data(), 64, 64, QImage::Format_RGBA8888);
    show_skin(image.copy(), "classic");
    // No redraw is requested here; the camera moves in pose() bring the next picture.
    main_.set_viewer_show_layers(false);
    // Front, back, top, bottom keep their place; the two sides change places.
    const int mirrored[6] = {0, 1, 3, 2, 4, 5};
    for (const Pose& p : {Pose{"front", 0, 0}, Pose{"left side", 90, 0}, Pose{"back", 180, 0}}) {
        SCOPED_TRACE(p.name);
        pose(p.yaw, p.pitch);
        expect_faces(false, false,
                     [&](int i) {
                         // Faces 18 to 23 are the left arm. Face 20, one side, maps through
                         // mirrored[2] = 3 to face 15, the right arm's other side.
                         if (i >= 18 && i < 24) return face_colour(12 + mirrored[i - 18], 3);
                         if (i >= 12 && i < 18) return face_colour(i, 3);
                         return Rgba{255, 255, 255, 255};
                     },
                     2);
    }
}

TEST_F(SkinViewTest, NewSkinShowsOnTheNextPicture) {
    show_skin(generated_skin(false, [](int i) { return face_colour(i); }), "classic");
    pose(0, 0);
    // Salt 5 changes every face's colour in each channel, so a picture still using the old texture
    // would fail.
    show_skin(generated_skin(false, [](int i) { return face_colour(i, 5); }), "classic");
    expect_faces(false, true, [](int i) { return face_colour(i, 5); }, 3);
}

TEST_F(SkinViewTest, IdleViewDrawsNothingAndDraggingIsPaced) {
    // Lets pictures still under way from the set-up finish before counting.
    QTest::qWait(200);
    auto seen = viewer_->pictures_drawn();
    QTest::qWait(1000);
    EXPECT_EQ(viewer_->pictures_drawn(), seen) << "an idle view drew";
    EXPECT_FALSE(viewer_->frame_timer_active());

    main_.invoke_viewer_pointer_event(0, 0, 0);
    QElapsedTimer clock;
    clock.start();
    // Sends one move per millisecond for a second and runs the event loop in between, so far more
    // moves arrive than pictures may be drawn.
    for (int i = 1; i <= 1000; ++i) {
        main_.invoke_viewer_pointer_event(1, float(i), 0);
        while (clock.nsecsElapsed() < qint64(i) * 1'000'000) QCoreApplication::processEvents();
    }
    main_.invoke_viewer_pointer_event(2, 1000, 0);
    const auto drawn = viewer_->pictures_drawn() - seen;
    // The upper limit allows about 60 pictures a second with a little slack. The lower one shows
    // that dragging does redraw, yet leaves room for slow software rendering.
    EXPECT_LE(drawn, 62u);
    EXPECT_GE(drawn, 10u);
}

TEST_F(SkinViewTest, HiddenViewDrawsNothingUntilShownAgain) {
    main_.set_current_page(0);
    QTest::qWait(50);
    const auto seen = viewer_->pictures_drawn();
    // The zoom would cause a picture on a visible page; here it must not.
    main_.invoke_viewer_zoomed(120);
    QTest::qWait(300);
    EXPECT_EQ(viewer_->pictures_drawn(), seen);
    // Returning to the page has to bring a picture by itself, as the test requests none.
    main_.set_current_page(2);
    wait_for_picture(seen);
}

// The item is scaled first and rounded second: 100.2 × 2.5 = 250.5 becomes 251. Each side is then
// held within 1 … 2048 separately, so 1500×900 at scale 2 becomes 2048×1800 and loses its
// proportions. NaN ends at 1 and infinity at 2048.
TEST(SkinPictureSizeTest, RoundsTheScaledItemAndKeepsItWithinTheLimits) {
    struct Case {
        QSizeF item;
        qreal scale;
        QSize picture;
    };
    const Case cases[] = {
        {{160, 240}, 1.0, {160, 240}},
        {{100.5, 100.4}, 1.0, {101, 100}},  // halves away from zero, not cut
        {{160, 240}, 1.25, {200, 300}},
        {{100.2, 50.2}, 2.5, {251, 126}},  // 250.5 and 125.5
        {{0, -5}, 1.0, {1, 1}},
        {{0.4, 0.5}, 1.0, {1, 1}},
        {{2048, 2048.4}, 1.0, {2048, 2048}},
        {{2048.5, 5000}, 1.0, {2048, 2048}},
        {{1500, 900}, 2.0, {2048, 1800}},
        {{qQNaN(), qInf()}, 1.0, {1, 2048}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skin_picture_size(c.item, c.scale), c.picture)
            << c.item.width() << " x " << c.item.height() << " at " << c.scale;
    }
}

}  // namespace
}  // namespace veltra::profile_ui
