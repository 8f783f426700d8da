#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>

#include "window/window_handle.h"

namespace veltra::window {
namespace {

// Lets bindings, loaders and the 150 ms colour animations settle.
void settle(int ms = 800) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The rendered window of a mode, kept in the build folder for CI artefacts.
QImage capture(WindowHandle& handle, const char* name) {
    settle();
    QImage image = handle.quick_window().grabWindow();
    const QString folder = QStringLiteral(VELTRA_TEST_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + QStringLiteral("/window-%1.png").arg(QLatin1String(name)));
    return image;
}

struct Probe {
    const char* what;
    int x;
    int y;
    const char* colour;
};

void expect_colours(const QImage& image, std::initializer_list<Probe> probes) {
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        // Exact colours up to the renderer's rounding.
        const QColor actual = pixel(image, probe.x, probe.y);
        const QColor expected(QLatin1String(probe.colour));
        EXPECT_LE(std::abs(actual.red() - expected.red()) + std::abs(actual.green() - expected.green()) +
                      std::abs(actual.blue() - expected.blue()),
                  6)
            << "got " << actual.name().toStdString() << ", expected " << expected.name().toStdString();
    }
}

TEST(WindowScreenshotTest, ThreeModesDrawTheirLayouts) {
    auto built = new_main_window();
    ASSERT_TRUE(built) << built.error();
    WindowHandle& handle = **built;
    ASSERT_TRUE(handle.show());
    ASSERT_EQ(handle.quick_window().width(), 1200);
    ASSERT_EQ(handle.quick_window().height(), 700);
    MainWindow& window = handle.main();
    QImage picture(QStringLiteral(":/veltra/images/background.png"), "png");
    ASSERT_FALSE(picture.isNull());
    window.set_background_image(picture.convertToFormat(QImage::Format_RGB888));

    // Account mode: the form panel covers the left 500 px below the picture panel.
    const QImage account = capture(handle, "account");
    expect_colours(account, {
        {"form panel", 40, 400, "#222225"},
        {"form panel, right part", 450, 650, "#222225"},
    });

    // Settings overlay: the signed-in layout with only the settings (selected) and profile buttons.
    window.set_settings_overlay_open(true);
    const QImage overlay = capture(handle, "settings-overlay");
    expect_colours(overlay, {
        {"sidebar background", 40, 400, "#18181a"},
        {"settings button, selected", 24, 136, "#7d67cd"},
        {"home button hidden", 24, 84, "#18181a"},
        {"content panel", 600, 300, "#222225"},
    });

    // Signed in on the home page: the play card with its disabled primary button.
    window.set_settings_overlay_open(false);
    window.set_auth_page(8);
    const QImage signed_in = capture(handle, "signed-in");
    expect_colours(signed_in, {
        {"home button, selected", 24, 84, "#7d67cd"},
        {"settings button, not selected", 24, 136, "#18181a"},
        {"primary button, disabled", 955, 600, "#35353a"},
    });

    // The primary button lights up when the game actions are enabled.
    window.set_game_actions_enabled(true);
    const QImage enabled = capture(handle, "signed-in-ready");
    expect_colours(enabled, {{"primary button, idle", 955, 600, "#7d67cd"}});
}

}  // namespace
}  // namespace veltra::window
