#include "app/pickers.h"

#include <QFileDialog>
#include <QPointer>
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

PickResult pick_file(const QString& filter, const QString& title) {
    const QUrl chosen = QFileDialog::getOpenFileUrl(nullptr, title, QUrl(), filter, nullptr,
                                                    QFileDialog::Options(), QStringList{QStringLiteral("file")});
    if (chosen.isEmpty()) {
        return std::optional<std::filesystem::path>();
    }
    if (!chosen.isLocalFile()) {
        return fail(std::string(kFilePickerFailure));
    }
    return std::optional<std::filesystem::path>(chosen.toLocalFile().toStdString());
}

PickResult pick_folder() {
    const QUrl chosen = QFileDialog::getExistingDirectoryUrl(
        nullptr, QStringLiteral("Выберите игровую папку Veltra Launcher"), QUrl(), QFileDialog::ShowDirsOnly,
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
        const PickResult picked = pick(QStringLiteral("Java (java)"), QStringLiteral("Выберите Java 21 x64"));
        if (!weak) return;
        if (!picked) {
            show_picker_failure(*weak, picked.error());
        } else if (*picked) {
            weak->set_java_path(to_text(**picked));
        }
    });
    window.on_choose_install_folder_clicked([weak, pick = pickers.folder] {
        if (!weak) return;
        const PickResult picked = pick();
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
