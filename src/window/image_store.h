#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <mutex>

namespace veltra::window {

/// The current picture of each image property, shared with the image provider that QML
/// reads them through (the provider may run on a loader thread, hence the lock).
class ImageStore {
public:
    void put(const QString& name, const QImage& image) {
        std::lock_guard lock(mutex_);
        images_.insert(name, image);
    }

    [[nodiscard]] QImage get(const QString& name) const {
        std::lock_guard lock(mutex_);
        return images_.value(name);
    }

private:
    mutable std::mutex mutex_;
    QHash<QString, QImage> images_;
};

}  // namespace veltra::window
