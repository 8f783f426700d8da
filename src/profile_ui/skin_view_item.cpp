/*
 * Connects a Qt Quick item with the OpenGL skin renderer. The item finds the SkinViewer of the
 * window it is given and attaches itself. Qt then asks for a renderer, lets it copy the viewer's
 * state in `synchronize` while the UI thread waits, and calls `render`, which sets up OpenGL the
 * first time and draws from that copy. Set-up results and drawing errors return to the UI thread
 * as queued calls, since the viewer belongs to that thread.
 */
#include "profile_ui/skin_view_item.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QQuickWindow>

#include <cmath>
#include <memory>

#include "profile/viewer/skin_renderer.h"
#include "profile_ui/skin_viewer.h"

namespace veltra::profile_ui {
namespace {

namespace gl = profile::viewer;

/// Runs `report(SkinViewer&)` on the UI thread if the viewer still exists then.
template <class Report>
void report_to_viewer(QPointer<SkinViewer> viewer, Report report) {
    // The receiver is the application object, not the viewer, which the UI thread could be
    // deleting at this moment. The weak pointer is tested only when the queued call runs, on the
    // viewer's own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [viewer, report = std::move(report)] {
            if (SkinViewer* target = viewer.data()) report(*target);
        },
        Qt::QueuedConnection);
}

class SkinViewRenderer final : public QQuickFramebufferObject::Renderer {
public:
    ~SkinViewRenderer() override {
        // Deleting OpenGL names needs a current context; without one the calls are skipped.
        if (renderer_ && QOpenGLContext::currentContext() != nullptr) gl::delete_skin_renderer(*renderer_);
    }

    // The toolkit's size (the item's size cut to whole pixels, unbounded) is not the picture's.
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& /*size*/) override {
        // Qt calls this after `synchronize`, so picture_size_ is up to date. The depth buffer must
        // be requested, as the default format has none.
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        return new QOpenGLFramebufferObject(picture_size_, format);
    }

    void synchronize(QQuickFramebufferObject* item) override {
        const QQuickWindow* window = item->window();
        picture_size_ = skin_picture_size(
            item->size(), window != nullptr ? window->effectiveDevicePixelRatio() : 1.0);
        // The texture does not follow the item's size, so a resize has to be noticed here.
        // Invalidating makes Qt ask for a new framebuffer; before the first frame there is none to
        // compare.
        if (framebufferObject() != nullptr && framebufferObject()->size() != picture_size_)
            invalidateFramebufferObject();
        SkinViewer* viewer = static_cast<SkinViewItem*>(item)->viewer();
        viewer_ = viewer;
        // Without a viewer the state copied last is kept and can still be drawn.
        if (viewer == nullptr) return;
        counter_ = viewer->picture_counter();
        // The viewer leaves the pixels out when the revision passed is its own. Holding revision 3
        // while the viewer is at 3, the old pixels are moved over; at 4, all 16384 bytes are
        // copied. Before the first copy an all-ones revision asks for them.
        ViewerPicture next = viewer->picture(have_state_ ? state_.skin_revision : ~std::uint64_t{0});
        if (next.skin_rgba.empty()) next.skin_rgba = std::move(state_.skin_rgba);
        state_ = std::move(next);
        have_state_ = true;
    }

    void render() override {
        if (!set_up_) set_up();
        if (!renderer_ || failed_ || !have_state_) return;
        const QSize size = framebufferObject()->size();
        gl::SkinDrawing drawing;
        drawing.width = static_cast<std::uint32_t>(std::max(size.width(), 1));
        drawing.height = static_cast<std::uint32_t>(std::max(size.height(), 1));
        drawing.skin = state_.skin_rgba;
        drawing.skin_revision = state_.skin_revision;
        drawing.slim_arms = state_.slim_arms;
        drawing.camera = state_.camera;
        drawing.show_outer_layer = state_.show_outer_layer;
        if (auto drawn = gl::draw_skin(*renderer_, drawing); !drawn) {
            // Stays set for the life of this renderer, so a failure is reported once and not on
            // every frame.
            failed_ = true;
            report_to_viewer(viewer_, [error = QString::fromStdString(drawn.error())](SkinViewer& viewer) {
                viewer.draw_failed(error);
            });
            return;
        }
        // Counts only pictures that were drawn. The counter is atomic and jointly owned, so it
        // stays valid here even if the viewer is gone.
        if (counter_) ++*counter_;
    }

private:
    // Runs at the first `render`, where the context is current. Each step is tried only if the one
    // before succeeded, and an empty error text stands for success.
    void set_up() {
        // Set before the attempt, so a failed set-up is not repeated each frame; renderer_ then
        // stays null and `render` returns early.
        set_up_ = true;
        QString error;
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (context == nullptr) {
            error = QStringLiteral("no current OpenGL context");
        } else if (auto functions = gl::load_gl_functions([context](const char* name) {
                       return reinterpret_cast<void*>(context->getProcAddress(name));
                   });
                   !functions) {
            error = QString::fromStdString(functions.error());
        } else if (auto created = gl::create_skin_renderer(std::make_shared<const gl::GlFunctions>(*functions));
                   !created) {
            error = QString::fromStdString(created.error());
        } else {
            renderer_ = std::move(*created);
        }
        report_to_viewer(viewer_, [error](SkinViewer& viewer) { viewer.setup_finished(error); });
    }

    QSize picture_size_{1, 1};
    std::unique_ptr<gl::SkinRenderer> renderer_;
    QPointer<SkinViewer> viewer_;
    std::shared_ptr<std::atomic<std::uint64_t>> counter_;
    ViewerPicture state_;
    bool have_state_ = false;
    bool set_up_ = false;
    bool failed_ = false;
};

}  // namespace

QSize skin_picture_size(QSizeF item_size, qreal scale) {
    const auto side = [scale](qreal logical) {
        // 300.5 at scale 1.5 is 450.75 and gives 451; 1500 at scale 2 is cut to 2048; 0 becomes 1.
        // The limits are tested on the double, so no value too large for int is ever cast.
        const double pixels = std::round(static_cast<double>(logical) * static_cast<double>(scale));
        // NaN compares false both ways and ends at 1.
        return pixels >= 2048.0 ? 2048 : pixels >= 1.0 ? static_cast<int>(pixels) : 1;
    };
    return {side(item_size.width()), side(item_size.height())};
}

SkinViewItem::SkinViewItem(QQuickItem* parent) : QQuickFramebufferObject(parent) {
    // The framebuffer's rows start at the bottom; mirrored, the figure stands head-up.
    setMirrorVertically(true);
    // The picture's size is worked out by the renderer, not taken from the toolkit.
    setTextureFollowsItemSize(false);
}

SkinViewItem::~SkinViewItem() {
    if (viewer_) viewer_->detach(this);
}

QQuickFramebufferObject::Renderer* SkinViewItem::createRenderer() const { return new SkinViewRenderer(); }

// The old viewer is detached before the new one is looked up, so it stops asking this item for
// updates.
void SkinViewItem::set_main_window(QObject* window) {
    if (main_window_ == window) return;
    if (viewer_) viewer_->detach(this);
    main_window_ = window;
    // The search happens only here, so the viewer must already exist as a direct child when the
    // property is set. SkinViewer's constructor makes it one.
    viewer_ = window != nullptr ? window->findChild<SkinViewer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (viewer_) viewer_->attach(this);
    emit main_window_changed();
}

}  // namespace veltra::profile_ui
