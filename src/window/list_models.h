#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QMetaProperty>
#include <QString>

#include <utility>
#include <vector>

namespace veltra::window {

/// One post of the news and home pages.
struct NewsPostRow {
    Q_GADGET
    Q_PROPERTY(QString body MEMBER body)
    Q_PROPERTY(QString date MEMBER date)
    Q_PROPERTY(QString heading MEMBER heading)
    Q_PROPERTY(QString note MEMBER note)
    Q_PROPERTY(QString note_heading MEMBER note_heading)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString url MEMBER url)

public:
    QString body;
    QString date;
    QString heading;
    QString note;
    QString note_heading;
    QString title;
    QString url;

    friend bool operator==(const NewsPostRow&, const NewsPostRow&) = default;
};

/// One row of the add-ons list; the last row of a built list is the upload card.
struct AddonRow {
    Q_GADGET
    Q_PROPERTY(QString author MEMBER author)
    Q_PROPERTY(QString description MEMBER description)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QImage image MEMBER image)
    Q_PROPERTY(QString image_url MEMBER image_url)
    Q_PROPERTY(bool upload_slot MEMBER upload_slot)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(bool has_image MEMBER has_image)
    Q_PROPERTY(bool has_link MEMBER has_link)
    Q_PROPERTY(bool selected MEMBER selected)

public:
    QString author;
    QString description;
    QString id;
    QString title;
    QImage image;
    /// The picture through the window's image provider ("image://veltra/addon:<id>/<n>"), a
    /// new address whenever the picture changes; empty without one.
    QString image_url;
    bool upload_slot = false;
    bool enabled = false;
    bool has_image = false;
    bool has_link = false;
    bool selected = false;

    friend bool operator==(const AddonRow&, const AddonRow&) = default;
};

/// A list model over rows of a Q_GADGET record: one role per record property, named after it
/// (Qt::UserRole + the property's index). Rows change one by one in place (set_row) or all at
/// once (set_rows).
template <class Row>
class GadgetListModel : public QAbstractListModel {
public:
    explicit GadgetListModel(std::vector<Row> rows = {}) : rows_(std::move(rows)) {}

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
            return {};
        }
        const QMetaObject& meta = Row::staticMetaObject;
        const int property = role - Qt::UserRole;
        if (property < 0 || property >= meta.propertyCount()) {
            return {};
        }
        return meta.property(property).readOnGadget(&rows_[static_cast<std::size_t>(index.row())]);
    }

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        const QMetaObject& meta = Row::staticMetaObject;
        for (int i = 0; i < meta.propertyCount(); ++i) {
            names.insert(Qt::UserRole + i, meta.property(i).name());
        }
        return names;
    }

    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

    void set_rows(std::vector<Row> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

    /// Replaces one row; notifies only when it differs. Out-of-range indices are ignored.
    void set_row(int index, Row row) {
        if (index < 0 || index >= rowCount() || rows_[static_cast<std::size_t>(index)] == row) {
            return;
        }
        rows_[static_cast<std::size_t>(index)] = std::move(row);
        emit dataChanged(this->index(index), this->index(index));
    }

private:
    std::vector<Row> rows_;
};

using NewsPostModel = GadgetListModel<NewsPostRow>;
using AddonRowModel = GadgetListModel<AddonRow>;

/// A list of texts (the window-size labels); role "text" and the display role.
class TextListModel : public QAbstractListModel {
public:
    explicit TextListModel(std::vector<QString> texts = {}) : texts_(std::move(texts)) {}

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(texts_.size());
    }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
            (role != Qt::DisplayRole && role != Qt::UserRole)) {
            return {};
        }
        return texts_[static_cast<std::size_t>(index.row())];
    }

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override {
        return {{Qt::DisplayRole, "display"}, {Qt::UserRole, "text"}};
    }

    [[nodiscard]] const std::vector<QString>& texts() const { return texts_; }

private:
    std::vector<QString> texts_;
};

}  // namespace veltra::window
