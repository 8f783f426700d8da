#include "window/image_provider.h"

namespace veltra::window {

WindowImageProvider::WindowImageProvider(std::shared_ptr<ImageStore> store)
    : QQuickImageProvider(QQuickImageProvider::Image), store_(std::move(store)) {}

QImage WindowImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
    QImage image = store_->get(id.section(QLatin1Char('/'), 0, 0));
    if (!image.isNull() && requested_size.isValid() && requested_size != image.size()) {
        image = image.scaled(requested_size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

}  // namespace veltra::window
