#include "window/image_provider.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGTexture>

namespace veltra::window {

namespace {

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
/// background that is a second full-size copy beside the window's own.
class SharedImageTextureFactory final : public QQuickTextureFactory {
public:
    explicit SharedImageTextureFactory(QImage image) : image_(std::move(image)) {}

    QSGTexture* createTexture(QQuickWindow* window) const override {
        if (QSGTexture* texture = rgb_texture(image_, window)) return texture;
        return window->createTextureFromImage(image_, QQuickWindow::TextureCanUseAtlas);
    }
    [[nodiscard]] QSize textureSize() const override { return image_.size(); }
    [[nodiscard]] int textureByteCount() const override { return static_cast<int>(image_.sizeInBytes()); }
    [[nodiscard]] QImage image() const override { return image_; }

private:
    QImage image_;
};

}  // namespace

WindowImageProvider::WindowImageProvider(std::shared_ptr<ImageStore> store)
    : QQuickImageProvider(QQuickImageProvider::Texture), store_(std::move(store)) {}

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

QQuickTextureFactory* WindowImageProvider::requestTexture(const QString& id, QSize* size, const QSize& requested_size) {
    QImage image = requestImage(id, size, requested_size);
    // A missing picture is no texture, which the Image reports as a failed load, as before.
    return image.isNull() ? nullptr : new SharedImageTextureFactory(std::move(image));
}

}  // namespace veltra::window
