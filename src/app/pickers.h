#pragma once
// The modal file and folder pickers and the handlers that use them.

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/result.h"
#include "window/main_window.h"

class QFileDialog;
class QWindow;

namespace veltra::app {

inline constexpr const char* kFilePickerFailure = "Не удалось открыть окно выбора файла. Повторите попытку.";
inline constexpr const char* kFolderPickerFailure = "Не удалось открыть выбор игровой папки.";
inline constexpr const char* kFolderNotLocal = "Выберите папку на локальном диске.";

/// Makes the toolkit speak Russian as the window does, whatever the system's locale: its
/// default locale becomes Russian (the file types its dialogs name) and its own Russian texts
/// (qtbase_ru.qm, from its translations folder) are loaded into the running application.
/// Numbers the launcher writes itself never go through a locale. False when the file is
/// missing; the dialogs then keep their English texts.
bool install_toolkit_translations();

/// A picker's answer: a path, nothing (cancelled), or the Russian text of a failure.
using PickResult = Result<std::optional<std::filesystem::path>, std::string>;

/// Asks for one existing file, starting in `start_folder` (the home folder when that is empty
/// or not an existing folder, never the working folder). `filter` is in the toolkit's form
/// ("Java (java)"). `owner` (the main window; none for a dialog of its own) keeps the dialog
/// above it, centred over it. Modal; UI thread; returns when the dialog closes. Remembers
/// nothing between calls.
[[nodiscard]] PickResult pick_file_in(QWindow* owner, const QString& start_folder,
                                      const QString& filter, const QString& title);

/// The dialogs the pickers show, set up but not shown: owned by `owner`, local files only,
/// opening where `pick_file_in` says, their size, type and date columns in Russian and, once
/// shown, wide enough for the texts of a usual row.
[[nodiscard]] std::unique_ptr<QFileDialog> file_picker_dialog(QWindow* owner,
                                                              const QString& start_folder,
                                                              const QString& filter,
                                                              const QString& title);
[[nodiscard]] std::unique_ptr<QFileDialog> folder_picker_dialog(QWindow* owner,
                                                                const QString& start_folder);

/// Asks for one existing folder on a local disk ("Выберите игровую папку Veltra Launcher"),
/// starting in `start_folder` and owned as `pick_file_in` says. Modal; UI thread.
[[nodiscard]] PickResult pick_folder(QWindow* owner, const QString& start_folder);

/// The folder a picker opens in: `wanted` when it is an existing folder, else the home folder.
[[nodiscard]] QString picker_start_folder(const QString& wanted);

/// The pickers the handlers use, each given the folder to start in; tests put their own in.
struct Pickers {
    std::function<PickResult(const QString& start_folder, const QString& filter, const QString& title)> file;
    std::function<PickResult(const QString& start_folder)> folder;
};

/// The dialogs, owned by `owner` (the main window) while it exists.
[[nodiscard]] Pickers dialog_pickers(QWindow& owner);

/// Registers choose_java_clicked and choose_install_folder_clicked; both pickers start in the
/// game folder.
void register_picker_handlers(window::MainWindow& window, Pickers pickers);

}  // namespace veltra::app
