#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <functional>
#include <mutex>
#include <utility>

namespace veltra::window {

/// The current picture of each image property, shared with the image provider that QML
/// reads them through (the provider may run on a loader thread, hence the lock).
///
/// A picture stored with a way to make it again (`reload`) leaves memory as soon as the scene
/// graph has its texture (`texture_made`): a large picture then lives once, on the GPU side.
/// Asked for later (a new texture, a caller of `get`), it is made again and not kept.
class ImageStore {
public:
    void put(const QString& name, const QImage& image, std::function<QImage()> reload = {}) {
        std::lock_guard lock(mutex_);
        images_.insert(name, Entry{image, std::move(reload)});
    }

    [[nodiscard]] QImage get(const QString& name) const {
        std::function<QImage()> reload;
        {
            std::lock_guard lock(mutex_);
            const auto found = images_.constFind(name);
            if (found == images_.cend()) return {};
            if (!found->image.isNull() || !found->reload) return found->image;
            reload = found->reload;
        }
        return reload();
    }

    /// True when `image` is the picture stored under `name` while its pixels are still here;
    /// a picture already dropped is not made again just to compare it.
    [[nodiscard]] bool holds(const QString& name, const QImage& image) const {
        std::lock_guard lock(mutex_);
        const auto found = images_.constFind(name);
        return found != images_.cend() && !found->image.isNull() && found->image == image;
    }

    /// Tells the store that a texture of the picture stored under `name` (its `cacheKey()`)
    /// exists. True when that picture is the stored one and can be made again, so the caller
    /// may drop its copy too; a picture replaced meanwhile stays with its caller.
    bool texture_made(const QString& name, qint64 cache_key) {
        std::lock_guard lock(mutex_);
        const auto found = images_.find(name);
        if (found == images_.end() || !found->reload) return false;
        if (found->image.isNull()) return true;  // dropped already: the reload makes this picture
        if (found->image.cacheKey() != cache_key) return false;
        found->image = QImage();
        return true;
    }

private:
    struct Entry {
        QImage image;
        std::function<QImage()> reload;
    };
    mutable std::mutex mutex_;
    QHash<QString, Entry> images_;
};

}  // namespace veltra::window
