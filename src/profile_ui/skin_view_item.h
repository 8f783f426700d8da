#pragma once
// The profile page's 3D view: a framebuffer item drawn by the toolkit's render thread. Its
// renderer copies the viewer's state when the toolkit synchronizes a frame (the UI thread
// waits meanwhile) and draws with the skin renderer into the item's framebuffer; set-up is
// the renderer's creation, teardown its destruction; failures go back to the viewer queued.

#include <QPointer>
#include <QQuickFramebufferObject>

namespace veltra::profile_ui {

class SkinViewer;

/// The size of the view's picture in pixels: the item's size times the window's scale factor,
/// each side taken to the nearest whole number (halves away from zero) and kept within 1 … 2048.
[[nodiscard]] QSize skin_picture_size(QSizeF item_size, qreal scale);

class SkinViewItem : public QQuickFramebufferObject {
    Q_OBJECT
    /// The window whose viewer this view shows (QML: `main_window: main_window`).
    Q_PROPERTY(QObject* main_window READ main_window WRITE set_main_window NOTIFY main_window_changed)

public:
    explicit SkinViewItem(QQuickItem* parent = nullptr);
    ~SkinViewItem() override;

    [[nodiscard]] Renderer* createRenderer() const override;

    [[nodiscard]] QObject* main_window() const { return main_window_; }
    void set_main_window(QObject* window);
    /// The viewer found on the window; null without one. UI thread, or the render thread
    /// during a synchronization.
    [[nodiscard]] SkinViewer* viewer() const { return viewer_; }

signals:
    void main_window_changed();

private:
    QPointer<QObject> main_window_;
    QPointer<SkinViewer> viewer_;
};

}  // namespace veltra::profile_ui
