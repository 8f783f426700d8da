#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "window/window_handle.h"

namespace veltra::window {
namespace {

// Lets bindings, loaders and the 150 ms colour animations settle.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct Probe {
    const char* what;
    int x;
    int y;
    const char* colour;
};

// Exact colours up to the renderer's rounding.
bool matches(const QImage& image, const Probe& probe) {
    const QColor actual = image.pixelColor(probe.x, probe.y);
    const QColor expected(QLatin1String(probe.colour));
    return std::abs(actual.red() - expected.red()) + std::abs(actual.green() - expected.green()) +
               std::abs(actual.blue() - expected.blue()) <=
           6;
}

// Renders the window until the probes show their colours (animations advance per frame, so a
// slow renderer needs more frames) or 15 s pass; keeps the PNG in the build folder for CI and
// checks the probes.
void expect_mode(WindowHandle& handle, const char* name, std::initializer_list<Probe> probes) {
    QImage image;
    QElapsedTimer clock;
    clock.start();
    do {
        settle(200);
        image = handle.quick_window().grabWindow();
    } while (!std::all_of(probes.begin(), probes.end(), [&](const Probe& p) { return matches(image, p); }) &&
             clock.elapsed() < 15000);
    const QString folder = QStringLiteral(VELTRA_TEST_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    image.save(folder + QStringLiteral("/window-%1.png").arg(QLatin1String(name)));
    for (const Probe& probe : probes) {
        EXPECT_TRUE(matches(image, probe)) << name << ", " << probe.what << ": got "
                                           << image.pixelColor(probe.x, probe.y).name().toStdString()
                                           << ", expected " << probe.colour;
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
    expect_mode(handle, "account", {
        {"form panel", 40, 400, "#222225"},
        {"form panel, right part", 450, 650, "#222225"},
    });

    // Settings overlay: the signed-in layout with only the settings (selected) and profile buttons.
    window.set_settings_overlay_open(true);
    expect_mode(handle, "settings-overlay", {
        {"sidebar background", 40, 400, "#18181a"},
        {"settings button, selected", 24, 136, "#7d67cd"},
        {"home button hidden", 24, 84, "#18181a"},
        {"content panel", 600, 300, "#222225"},
    });

    // Signed in on the home page: the play card with its disabled primary button.
    window.set_settings_overlay_open(false);
    window.set_auth_page(8);
    expect_mode(handle, "signed-in", {
        {"home button, selected", 24, 84, "#7d67cd"},
        {"settings button, not selected", 24, 136, "#18181a"},
        {"primary button, disabled", 955, 600, "#35353a"},
    });

    // The primary button lights up when the game actions are enabled.
    window.set_game_actions_enabled(true);
    expect_mode(handle, "signed-in-ready", {{"primary button, idle", 955, 600, "#7d67cd"}});
}

}  // namespace
}  // namespace veltra::window
