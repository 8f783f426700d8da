#pragma once

#include <QQuickImageProvider>

#include <memory>

#include "window/image_store.h"

namespace veltra::window {

/// Serves the window's image properties to QML as "image://veltra/<property>/<generation>".
class WindowImageProvider final : public QQuickImageProvider {
public:
    explicit WindowImageProvider(std::shared_ptr<ImageStore> store);

    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

private:
    std::shared_ptr<ImageStore> store_;
};

}  // namespace veltra::window
