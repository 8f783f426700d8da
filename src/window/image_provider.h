#pragma once

#include <QQuickImageProvider>

#include <memory>

#include "window/image_store.h"

namespace veltra::window {

/// The provider address of a picture stored under `key` in the window's image store, with a
/// generation that changes whenever the picture does ("image://veltra/<key>/<generation>").
/// Keys hold no '/'; list rows use "addon:<row id>".
[[nodiscard]] inline QString image_store_url(const QString& key, quint64 generation) {
    return QStringLiteral("image://veltra/%1/%2").arg(key).arg(generation);
}

/// Serves the window's image properties to QML as "image://veltra/<property>/<generation>",
/// as textures made from the stored pictures themselves (no converted copy is kept).
class WindowImageProvider final : public QQuickImageProvider {
public:
    explicit WindowImageProvider(std::shared_ptr<ImageStore> store);

    /// The stored picture, scaled when a size is asked for.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;
    QQuickTextureFactory* requestTexture(const QString& id, QSize* size, const QSize& requested_size) override;

private:
    std::shared_ptr<ImageStore> store_;
};

}  // namespace veltra::window
