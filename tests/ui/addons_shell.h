#pragma once
// The add-ons side of the Quick Test shell: records the pairs the add-ons page sends, fills the
// window's add-ons records and rows the way the add-ons logic does, serves row pictures through
// the window's image provider. What assistive technology sees comes from the recording shell.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <memory>
#include <vector>

#include "recording_shell.h"
#include "window/image_provider.h"
#include "window/main_window.h"

namespace veltra::testing_ui {

class AddonsShell : public RecordingShell {
    Q_OBJECT
    Q_PROPERTY(QStringList pairs READ calls NOTIFY calls_changed)

public:
    /// Records every addons_action pair as "action|argument"; serves the window's pictures.
    Q_INVOKABLE void attach(QObject* target) {
        auto* window = qobject_cast<window::MainWindow*>(target);
        if (window == nullptr) return;
        window->on_addons_action(
            [this](const QString& action, const QString& argument) { record(action + QLatin1Char('|') + argument); });
        QQmlEngine* engine = qmlEngine(this);
        if (engine != nullptr && engine->imageProvider(QStringLiteral("veltra")) == nullptr) {
            engine->addImageProvider(QStringLiteral("veltra"), new window::WindowImageProvider(window->image_store()));
        }
    }

    /// Rows from objects holding a row's fields (missing: empty or false); a row with "picture"
    /// {w, h} gets a picture of that size: its left third red, the middle green, the rest blue.
    /// The upload card is added last unless `upload` is false.
    Q_INVOKABLE void set_rows(QObject* target, const QVariantList& rows, bool upload = true) {
        auto* window = qobject_cast<window::MainWindow*>(target);
        if (window == nullptr) return;
        std::vector<window::AddonRow> built;
        for (const QVariant& item : rows) {
            const QVariantMap fields = item.toMap();
            window::AddonRow row;
            row.id = fields.value(QStringLiteral("id")).toString();
            row.title = fields.value(QStringLiteral("title")).toString();
            row.author = fields.value(QStringLiteral("author")).toString();
            row.description = fields.value(QStringLiteral("description")).toString();
            row.enabled = fields.value(QStringLiteral("enabled")).toBool();
            row.selected = fields.value(QStringLiteral("selected")).toBool();
            const QVariantMap picture = fields.value(QStringLiteral("picture")).toMap();
            if (!picture.isEmpty()) {
                const QString key = QStringLiteral("addon:") + row.id;
                window->image_store()->put(key, thirds(picture.value(QStringLiteral("w")).toInt(),
                                                       picture.value(QStringLiteral("h")).toInt()));
                row.has_image = true;
                row.image_url = window::image_store_url(key, ++generation_);
            }
            built.push_back(std::move(row));
        }
        if (upload) {
            window::AddonRow card;
            card.upload_slot = true;
            built.push_back(card);
        }
        window->set_addon_rows(std::make_shared<window::AddonRowModel>(std::move(built)));
    }

    /// Replaces one row in place, as a rebuild that keeps the listed add-ons does.
    Q_INVOKABLE void set_row_selected(QObject* target, int index, bool selected) {
        auto* window = qobject_cast<window::MainWindow*>(target);
        if (window == nullptr || !window->get_addon_rows()) return;
        window::AddonRow row = window->get_addon_rows()->rows().at(static_cast<std::size_t>(index));
        row.selected = selected;
        window->get_addon_rows()->set_row(index, row);
    }

    /// The view and filter flags, from an object of the flags that are set.
    Q_INVOKABLE void set_counts(QObject* target, const QVariantMap& on) {
        auto* window = qobject_cast<window::MainWindow*>(target);
        if (window == nullptr) return;
        window::AddonCounts counts;
        counts.animations = on.value(QStringLiteral("animations")).toBool();
        counts.installed = on.value(QStringLiteral("installed")).toBool();
        counts.optimization = on.value(QStringLiteral("optimization")).toBool();
        counts.recommended = on.value(QStringLiteral("recommended")).toBool();
        counts.textures = on.value(QStringLiteral("textures")).toBool();
        counts.vr = on.value(QStringLiteral("vr")).toBool();
        window->set_addon_counts(counts);
    }

    /// What the selection allows, from an object of the permissions that are set.
    Q_INVOKABLE void set_allowed(QObject* target, const QVariantMap& on) {
        auto* window = qobject_cast<window::MainWindow*>(target);
        if (window == nullptr) return;
        window::AddonFilterFlags flags;
        flags.disable = on.value(QStringLiteral("disable")).toBool();
        flags.enable = on.value(QStringLiteral("enable")).toBool();
        flags.install = on.value(QStringLiteral("install")).toBool();
        flags.remove = on.value(QStringLiteral("remove")).toBool();
        window->set_addon_filter_flags(flags);
    }

private:
    static QImage thirds(int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(0, 0, width / 3, height, Qt::red);
        painter.fillRect(width / 3, 0, width - 2 * (width / 3), height, Qt::green);
        painter.fillRect(width - width / 3, 0, width / 3, height, Qt::blue);
        return image;
    }

    quint64 generation_ = 0;
};

}  // namespace veltra::testing_ui
