#include "app/background_image.h"

#include <QImageReader>

#include <iostream>

#include "window/post.h"

namespace veltra::app {

std::thread start_background_image_thread(QPointer<window::MainWindow> window) {
    return std::thread([window = std::move(window)] {
        QImageReader reader(QStringLiteral(":/veltra/images/background.png"), "png");
        reader.setDecideFormatFromContent(false);
        QImage image = reader.read();
        if (image.isNull()) {
            std::cerr << "Не удалось загрузить фон лаунчера: " << reader.errorString().toStdString() << std::endl;
            return;
        }
        if (image.format() != QImage::Format_RGB888) {
            // The alpha channel is dropped, not blended.
            image = image.convertToFormat(QImage::Format_RGB888);
        }
        window::post_to_window(window, [image = std::move(image)](window::MainWindow& target) {
            target.set_background_image(image);
        });
    });
}

}  // namespace veltra::app
