#pragma once
// The modal file and folder pickers and the handlers that use them.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/result.h"
#include "window/main_window.h"

namespace veltra::app {

inline constexpr const char* kFilePickerFailure = "Не удалось открыть окно выбора файла. Повторите попытку.";
inline constexpr const char* kFolderPickerFailure = "Не удалось открыть выбор игровой папки.";
inline constexpr const char* kFolderNotLocal = "Выберите папку на локальном диске.";

/// A picker's answer: a path, nothing (cancelled), or the Russian text of a failure.
using PickResult = Result<std::optional<std::filesystem::path>, std::string>;

/// Asks for one existing file. `filter` is in the toolkit's form ("Java (java)"). Modal; UI
/// thread; returns when the dialog closes. Remembers nothing between calls.
[[nodiscard]] PickResult pick_file(const QString& filter, const QString& title);

/// Asks for one existing folder on a local disk ("Выберите игровую папку Veltra Launcher").
/// Modal; UI thread.
[[nodiscard]] PickResult pick_folder();

/// The pickers the handlers use; tests put their own in.
struct Pickers {
    std::function<PickResult(const QString& filter, const QString& title)> file = &pick_file;
    std::function<PickResult()> folder = &pick_folder;
};

/// Registers choose_java_clicked and choose_install_folder_clicked.
void register_picker_handlers(window::MainWindow& window, Pickers pickers = {});

}  // namespace veltra::app
