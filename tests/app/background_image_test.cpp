#include "app/background_image.h"

#include <QImage>
#include <QResource>

#include "handler_fixture.h"

namespace veltra::app {
namespace {

using BackgroundImageTest = test_support::HandlerTest<>;

// The built-in picture reaches the window decoded once, as 8-bit RGB with the alpha channel
// dropped: the same pixels as the toolkit's own decoder gives after that conversion.
TEST_F(BackgroundImageTest, WindowGetsTheBuiltInPictureAsRgb) {
    // The built-in file: a PNG of 1,516,105 bytes, 8-bit RGBA (colour type 6).
    const QByteArray file = QResource(QStringLiteral(":/veltra/images/background.png")).uncompressedData();
    EXPECT_EQ(file.size(), 1516105);
    EXPECT_EQ(file.mid(24, 2), QByteArray("\x08\x06", 2));
    const QImage reference =
        QImage(QStringLiteral(":/veltra/images/background.png"), "png").convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(reference.isNull());
    window::MainWindow window;
    auto started = start_background_image_thread(&window);
    ASSERT_TRUE(started) << started.error().message();
    std::thread worker = std::move(*started);
    wait_until([&] { return !window.get_background_image().isNull(); }, 30'000);
    worker.join();
    const QImage& shown = window.get_background_image();
    ASSERT_FALSE(shown.isNull()) << "no picture reached the window";
    EXPECT_EQ(shown.format(), QImage::Format_RGB888);
    EXPECT_EQ(shown.size(), QSize(1919, 1079));
    EXPECT_TRUE(shown == reference);
}

}  // namespace
}  // namespace veltra::app
