#include "app/pickers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace veltra::app {

namespace {

QString to_text(const std::filesystem::path& path) {
    // Bytes that are not UTF-8 become U+FFFD.
    return QString::fromUtf8(path.string());
}

/// Puts a picker's failure into the message dialog's text only: its title and whether it is
/// open stay as they are, so the text shows when the dialog is open or opens next.
void show_picker_failure(window::MainWindow& window, const std::string& message) {
    window.set_message_text(QString::fromStdString(message));
}

const QLocale& russian() {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

/// The file dialog's size, type and date columns in Russian whatever the system's locale: the
/// toolkit writes sizes and dates in the system's locale, not the default one, and its Russian
/// texts have no name for a folder's type.
class RussianFileColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
            case 1:
                if (files->isDir(source)) break;
                return russian().formattedDataSize(files->size(source));
            case 2:
                if (files->isDir(source)) return QStringLiteral("Папка");
                break;
            case 3:
                return russian().toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

/// The detailed list's columns after the name.
enum Column { kSize = 1, kType = 2, kDate = 3 };

/// The texts a column of the detailed list shows in a usual row: sizes up to a thousand
/// gibibytes, the types of what the pickers look for and of a home folder's documents, a date.
QStringList usual_texts(int column) {
    switch (column) {
        case kSize: {
            // 999 bytes, and 1023.98 of each larger unit.
            QStringList sizes;
            for (const qint64 size :
                 {qint64{999}, qint64{1'048'555}, qint64{1'073'720'000}, qint64{1'099'500'000'000}})
                sizes << russian().formattedDataSize(size);
            return sizes;
        }
        case kType: {
            QStringList types{QStringLiteral("Папка")};
            const QMimeDatabase mime;
            for (const char* name : {"application/zip", "application/x-java-archive", "image/png",
                                     "application/x-executable", "text/plain"})
                types << mime.mimeTypeForName(QString::fromLatin1(name)).comment();
            return types;
        }
        case kDate:
            return {russian().toString(QDateTime(QDate(2024, 12, 28), QTime(23, 58)),
                                       QLocale::ShortFormat)};
        default:
            return {};
    }
}

/// The width an item of `view` needs to show `text` whole: the text in the view's font and the
/// style's margins around it, as the view's own items measure themselves.
int item_width(const QTreeView& view, const QString& text) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view).width();
}

/// Widens the size, type and date columns to their title and the texts of a usual row, and the
/// dialog when the row no longer fits beside the name. Run when the dialog is shown: the toolkit
/// restores the widths it saved last (its first ones are sized for English texts) and would cut
/// Russian sizes, types and dates short.
void fit_usual_row(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>();
    if (view == nullptr) return;  // the platform's own dialog
    QHeaderView* header = view->header();
    for (const int column : {kSize, kType, kDate}) {
        int wanted = header->sectionSizeHint(column);
        for (const QString& text : usual_texts(column))
            wanted = std::max(wanted, item_width(*view, text));
        if (header->sectionSize(column) < wanted) header->resizeSection(column, wanted);
    }
    // The list view (the other mode) has no columns, and the hidden detailed list no width.
    if (dialog.viewMode() != QFileDialog::Detail) return;
    // Room for the vertical scroll bar of a long folder, so the row never scrolls sideways.
    const int row = header->length() + view->verticalScrollBar()->sizeHint().width();
    const int missing = row - view->viewport()->width();
    if (missing <= 0) return;
    const QScreen* screen = dialog.screen();
    const int room = screen != nullptr ? screen->availableGeometry().width() : QWIDGETSIZE_MAX;
    dialog.resize(std::max(dialog.width(), std::min(dialog.width() + missing, room)),
                  dialog.height());
}

/// Runs `fit_usual_row` each time the dialog it belongs to is shown, before the dialog places
/// itself.
class UsualRowFit final : public QObject {
public:
    explicit UsualRowFit(QFileDialog& dialog) : QObject(&dialog) {
        dialog.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) fit_usual_row(*static_cast<QFileDialog*>(watched));
        return false;
    }
};

/// A picker's dialog, owned by `owner`, opening in `start_folder` as `pick_file_in` says, local
/// files only.
std::unique_ptr<QFileDialog> picker_dialog(QWindow* owner, const QString& start_folder,
                                           const QString& title) {
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    dialog->setDirectoryUrl(QUrl::fromLocalFile(picker_start_folder(start_folder)));
    dialog->setSupportedSchemes(QStringList{QStringLiteral("file")});
    dialog->setProxyModel(new RussianFileColumns(dialog.get()));
    new UsualRowFit(*dialog);
    if (owner != nullptr) {
        // The main window is a Qt Quick window, which cannot be a widget's parent: the dialog's
        // own window becomes its transient child instead, which the window manager keeps above
        // it and over whose centre the dialog opens.
        (void)dialog->winId();
        dialog->windowHandle()->setTransientParent(owner);
    }
    return dialog;
}

/// The first chosen place, or an empty address when the dialog was cancelled.
QUrl chosen_in(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return QUrl();
    return dialog.selectedUrls().value(0);
}

}  // namespace

bool install_toolkit_translations() {
    QLocale::setDefault(russian());
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(russian(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString picker_start_folder(const QString& wanted) {
    // Without a folder of its own the toolkit's dialog would open in the working folder.
    if (!wanted.isEmpty() && QFileInfo(wanted).isDir()) return QFileInfo(wanted).absoluteFilePath();
    return QDir::homePath();
}

std::unique_ptr<QFileDialog> file_picker_dialog(QWindow* owner, const QString& start_folder,
                                                const QString& filter, const QString& title) {
    auto dialog = picker_dialog(owner, start_folder, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    return dialog;
}

std::unique_ptr<QFileDialog> folder_picker_dialog(QWindow* owner, const QString& start_folder) {
    auto dialog = picker_dialog(owner, start_folder,
                                QStringLiteral("Выберите игровую папку Veltra Launcher"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

PickResult pick_file_in(QWindow* owner, const QString& start_folder, const QString& filter,
                        const QString& title) {
    const QUrl chosen = chosen_in(*file_picker_dialog(owner, start_folder, filter, title));
    if (chosen.isEmpty()) {
        return std::optional<std::filesystem::path>();
    }
    if (!chosen.isLocalFile()) {
        return fail(std::string(kFilePickerFailure));
    }
    return std::optional<std::filesystem::path>(chosen.toLocalFile().toStdString());
}

PickResult pick_folder(QWindow* owner, const QString& start_folder) {
    const QUrl chosen = chosen_in(*folder_picker_dialog(owner, start_folder));
    if (chosen.isEmpty()) {
        return std::optional<std::filesystem::path>();
    }
    if (!chosen.isLocalFile()) {
        return fail(std::string(kFolderNotLocal));
    }
    return std::optional<std::filesystem::path>(chosen.toLocalFile().toStdString());
}

Pickers dialog_pickers(QWindow& owner) {
    QPointer<QWindow> weak(&owner);
    return Pickers{
        [weak](const QString& start_folder, const QString& filter, const QString& title) {
            return pick_file_in(weak.data(), start_folder, filter, title);
        },
        [weak](const QString& start_folder) { return pick_folder(weak.data(), start_folder); },
    };
}

void register_picker_handlers(window::MainWindow& window, Pickers pickers) {
    QPointer<window::MainWindow> weak(&window);
    window.on_choose_java_clicked([weak, pick = pickers.file] {
        if (!weak) return;
        const PickResult picked =
            pick(weak->get_game_folder_path(), QStringLiteral("Java (java)"), QStringLiteral("Выберите Java 21 x64"));
        if (!weak) return;
        if (!picked) {
            show_picker_failure(*weak, picked.error());
        } else if (*picked) {
            weak->set_java_path(to_text(**picked));
        }
    });
    window.on_choose_install_folder_clicked([weak, pick = pickers.folder] {
        if (!weak) return;
        const PickResult picked = pick(weak->get_game_folder_path());
        if (!weak) return;
        if (!picked) {
            if (weak->get_install_folder_visible()) {
                weak->set_install_folder_error(QString::fromStdString(picked.error()));
            } else {
                show_picker_failure(*weak, picked.error());
            }
            return;
        }
        if (!*picked) return;
        const QString path = to_text(**picked);
        if (weak->get_install_folder_visible()) {
            weak->set_install_folder_path(path);
            weak->set_install_folder_error(QString());
        } else if (path != weak->get_game_folder_path()) {
            weak->invoke_apply_path_selected(path);
        }
    });
}

}  // namespace veltra::app
