#include "window/image_provider.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>

#include <mutex>

namespace veltra::window {

namespace {

/// The stored picture, scaled when a size is asked for; `scaled` tells whether it was.
QImage stored_picture(const ImageStore& store, const QString& key, const QSize& requested_size, bool& scaled) {
    QImage image = store.get(key);
    scaled = !image.isNull() && requested_size.isValid() && requested_size != image.size();
    if (scaled) image = image.scaled(requested_size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image;
}

QString store_key(const QString& id) { return id.section(QLatin1Char('/'), 0, 0); }

/// An OpenGL texture filled straight from an 8-bit RGB picture: the driver widens the rows as
/// it stores them, so no 32-bit copy of the picture is made on our side. Null when the scene
/// graph does not render through OpenGL on this thread.
QSGTexture* rgb_texture(const QImage& image, QQuickWindow* window) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (image.format() != QImage::Format_RGB888 || context == nullptr ||
        window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
        return nullptr;
    }
    QOpenGLFunctions* gl = context->functions();
    GLint bound = 0;
    GLint alignment = 4;
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    GLuint id = 0;
    gl->glGenTextures(1, &id);
    gl->glBindTexture(GL_TEXTURE_2D, id);
    // Rows of a QImage start on 4-byte boundaries.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGB, GL_UNSIGNED_BYTE,
                     image.constBits());
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (gl->glGetError() != GL_NO_ERROR) {
        gl->glDeleteTextures(1, &id);
        return nullptr;
    }
    QSGTexture* texture = QNativeInterface::QSGOpenGLTexture::fromNative(id, window, image.size(),
                                                                          QQuickWindow::TextureIsOpaque);
    // The wrapper does not own the texture object. The scene graph deletes its textures on the
    // render thread with the context current; without one, the context's end frees it.
    QObject::connect(texture, &QObject::destroyed, [id] {
        if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->functions()->glDeleteTextures(1, &id);
    });
    return texture;
}

/// Hands the stored picture to the scene graph as it is. Qt Quick's own factory for a provider's
/// image keeps a 32-bit copy of every picture that is not 32-bit already; for the 8-bit RGB
/// background that is a second full-size copy beside the window's own. Qt Quick keeps one texture
/// a factory, which every view of the picture shares; once it exists, a picture the store can
/// make again leaves memory here and in the store. A view made after that (the home page, built
/// at sign-in) finds the factory in Qt's cache and asks for its image only to read the colour
/// space: it gets none, as from a compressed texture, instead of a picture decoded again on the
/// UI thread. Only a texture made again (a new graphics context) takes the picture back.
class SharedImageTextureFactory final : public QQuickTextureFactory {
public:
    SharedImageTextureFactory(QImage image, std::shared_ptr<ImageStore> store, QString key)
        : image_(std::move(image)), size_(image_.size()), byte_count_(static_cast<int>(image_.sizeInBytes())),
          store_(std::move(store)), key_(std::move(key)) {}

    QSGTexture* createTexture(QQuickWindow* window) const override {
        QImage picture = image();
        if (picture.isNull()) picture = store_->get(key_);
        QSGTexture* texture = rgb_texture(picture, window);
        if (texture == nullptr) texture = window->createTextureFromImage(picture, QQuickWindow::TextureCanUseAtlas);
        if (texture != nullptr && store_->texture_made(key_, picture.cacheKey())) {
            std::lock_guard lock(mutex_);
            image_ = QImage();
        }
        return texture;
    }
    [[nodiscard]] QSize textureSize() const override { return size_; }
    [[nodiscard]] int textureByteCount() const override { return byte_count_; }
    [[nodiscard]] QImage image() const override {
        std::lock_guard lock(mutex_);
        return image_;
    }

private:
    mutable std::mutex mutex_;
    mutable QImage image_;
    QSize size_;
    int byte_count_;
    std::shared_ptr<ImageStore> store_;
    QString key_;
};

}  // namespace

WindowImageProvider::WindowImageProvider(std::shared_ptr<ImageStore> store)
    : QQuickImageProvider(QQuickImageProvider::Texture), store_(std::move(store)) {}

QImage WindowImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
    bool scaled = false;
    QImage image = stored_picture(*store_, store_key(id), requested_size, scaled);
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

QQuickTextureFactory* WindowImageProvider::requestTexture(const QString& id, QSize* size, const QSize& requested_size) {
    bool scaled = false;
    QImage image = stored_picture(*store_, store_key(id), requested_size, scaled);
    if (size != nullptr) {
        *size = image.size();
    }
    // A missing picture is no texture, which the Image reports as a failed load, as before. A
    // scaled copy is the factory's own: the store cannot make it again.
    if (image.isNull()) return nullptr;
    return new SharedImageTextureFactory(std::move(image), store_, scaled ? QString() : store_key(id));
}

}  // namespace veltra::window
