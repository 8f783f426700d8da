#include "app/pickers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QUrl>

namespace veltra::app {

namespace {

QString to_text(const std::filesystem::path& path) {
    // Bytes that are not UTF-8 become U+FFFD.
    return QString::fromUtf8(path.string());
}

/// Shows a picker's failure in the message dialog. The failure text alone would wait unseen
/// until some other message opens the dialog.
void show_picker_failure(window::MainWindow& window, const std::string& message) {
    window.set_message_title(QString());
    window.set_message_text(QString::fromStdString(message));
    window.set_message_visible(true);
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

/// A picker's dialog, opening in `start_folder` as `pick_file_in` says, local files only.
std::unique_ptr<QFileDialog> picker_dialog(const QString& start_folder, const QString& title) {
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    dialog->setDirectoryUrl(QUrl::fromLocalFile(picker_start_folder(start_folder)));
    dialog->setSupportedSchemes(QStringList{QStringLiteral("file")});
    dialog->setProxyModel(new RussianFileColumns(dialog.get()));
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

PickResult pick_file(const QString& filter, const QString& title) { return pick_file_in(QString(), filter, title); }

std::unique_ptr<QFileDialog> file_picker_dialog(const QString& start_folder, const QString& filter,
                                                const QString& title) {
    auto dialog = picker_dialog(start_folder, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    return dialog;
}

std::unique_ptr<QFileDialog> folder_picker_dialog(const QString& start_folder) {
    auto dialog =
        picker_dialog(start_folder, QStringLiteral("Выберите игровую папку Veltra Launcher"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

PickResult pick_file_in(const QString& start_folder, const QString& filter, const QString& title) {
    const QUrl chosen = chosen_in(*file_picker_dialog(start_folder, filter, title));
    if (chosen.isEmpty()) {
        return std::optional<std::filesystem::path>();
    }
    if (!chosen.isLocalFile()) {
        return fail(std::string(kFilePickerFailure));
    }
    return std::optional<std::filesystem::path>(chosen.toLocalFile().toStdString());
}

PickResult pick_folder(const QString& start_folder) {
    const QUrl chosen = chosen_in(*folder_picker_dialog(start_folder));
    if (chosen.isEmpty()) {
        return std::optional<std::filesystem::path>();
    }
    if (!chosen.isLocalFile()) {
        return fail(std::string(kFolderNotLocal));
    }
    return std::optional<std::filesystem::path>(chosen.toLocalFile().toStdString());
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
