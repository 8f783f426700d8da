#include "app/background_image.h"

#include <QResource>

#include <png.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/thread_start.h"
#include "support/png_input.h"
#include "window/post.h"

namespace veltra::app {

namespace {

using support::PngInput;

/// The decoder's message, kept by the caller: libpng may format it in a buffer of its own frame.
struct DecodeFailure {
    char text[160] = "the picture has an unexpected pixel format";
};

void on_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<DecodeFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof failure->text, "%s", message);
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

/// Decodes the PNG straight into `picture` as 8-bit RGB: palettes expanded, 16 bits cut to
/// their high byte, grey widened and the alpha channel dropped, not blended. The rows are the
/// picture's own, so no second decoded copy exists. libpng reports errors by longjmp:
/// everything between the setjmp below and the jump is libpng's own C code and the plain
/// callbacks here, so no C++ frame is skipped.
bool decode_rgb(PngInput* input, QImage& picture, std::vector<png_bytep>& rows, DecodeFailure& failure) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, &on_error, &on_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, input, &support::read_png_input);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const auto width = static_cast<int>(png_get_image_width(png, info));
    const auto height = static_cast<int>(png_get_image_height(png, info));
    if (png_get_bit_depth(png, info) == 8 && png_get_channels(png, info) == 3) {
        picture = QImage(width, height, QImage::Format_RGB888);
    }
    if (picture.isNull()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    rows.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = picture.scanLine(y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

/// The built-in picture, decoded; null after reporting a failure on standard error.
QImage decode_built_in_picture() {
    QImage image;
    DecodeFailure failure;
    // A resource stored uncompressed is read in place, without a copy.
    const QByteArray file = QResource(QStringLiteral(":/veltra/images/background.png")).uncompressedData();
    std::vector<png_bytep> rows;
    PngInput input{reinterpret_cast<const unsigned char*>(file.constData()), static_cast<std::size_t>(file.size()), 0};
    if (file.isEmpty() || !decode_rgb(&input, image, rows, failure)) {
        std::cerr << "Не удалось загрузить фон лаунчера: " << failure.text << std::endl;
        return {};
    }
    return image;
}

}  // namespace

Result<std::thread, std::error_code> start_background_image_thread(
    QPointer<window::MainWindow> window) {
    return platform::start_thread([window = std::move(window)] {
        QImage image = decode_built_in_picture();
        if (image.isNull()) return;
        // Once the window's texture of the picture exists, the decoded rows leave memory; should
        // the scene graph need the picture again, it is decoded again from the program's data.
        window::post_to_window(window, [image = std::move(image)](window::MainWindow& target) {
            target.set_background_image_with_reload(image, &decode_built_in_picture);
        });
    });
}

}  // namespace veltra::app
