#include "app/pickers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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

}  // namespace

bool install_toolkit_translations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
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

PickResult pick_file_in(const QString& start_folder, const QString& filter, const QString& title) {
    const QUrl start = QUrl::fromLocalFile(picker_start_folder(start_folder));
    const QUrl chosen = QFileDialog::getOpenFileUrl(nullptr, title, start, filter, nullptr,
                                                    QFileDialog::Options(), QStringList{QStringLiteral("file")});
    if (chosen.isEmpty()) {
        return std::optional<std::filesystem::path>();
    }
    if (!chosen.isLocalFile()) {
        return fail(std::string(kFilePickerFailure));
    }
    return std::optional<std::filesystem::path>(chosen.toLocalFile().toStdString());
}

PickResult pick_folder(const QString& start_folder) {
    const QUrl start = QUrl::fromLocalFile(picker_start_folder(start_folder));
    const QUrl chosen = QFileDialog::getExistingDirectoryUrl(
        nullptr, QStringLiteral("Выберите игровую папку Veltra Launcher"), start, QFileDialog::ShowDirsOnly,
        QStringList{QStringLiteral("file")});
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
