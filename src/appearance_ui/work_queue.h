#pragma once
// The add-ons work queue (UI thread): pumping the two queues, starting one action worker,
// the 250 ms retry while the game files are in use, and the page's two callback handlers.

#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

#include "appearance/actions.h"
#include "appearance_ui/addons_state.h"
#include "appearance_ui/appearance_setup.h"
#include "window/main_window.h"

namespace veltra::appearance_ui {

/// What every handler, posted closure and timer body of the page carries.
struct Context {
    QPointer<window::MainWindow> window;
    std::shared_ptr<AddonsState> state;
    std::shared_ptr<WorkerList> workers;
    std::shared_ptr<const AppearanceServices> services;
};

/// A foreground game operation runs, or the game has started (primary_state 7).
[[nodiscard]] bool game_files_in_use(const window::MainWindow& window);

/// 2 mods (`addons_show_installed`, the mods tab), else 1 shader packs
/// (`addons_show_not_installed`), else 0 resource packs.
[[nodiscard]] AddonKind current_category(const window::MainWindow& window);

void pump_addon_queue(const Context& context);

/// Starts one action worker, or refuses; an absent action is a refresh.
void start_addon_action(const Context& context, std::optional<appearance::AppearanceAction> action,
                        std::optional<std::filesystem::path> expected_folder, InstallJobPtr job);

void schedule_addon_retry(const Context& context);

/// The game folder, "Игровая папка изменилась. Выберите ZIP повторно." when it differs from
/// the expected one compared component by component (their `normal_path_form`s: ".." pieces
/// count), or the location's error. Worker side.
[[nodiscard]] game::GameResult<std::filesystem::path> check_game_folder_unchanged(
    const std::optional<std::filesystem::path>& expected);

void on_addons_action(const Context& context, const QString& action, const QString& argument);
void on_addons_request(const Context& context, const QString& path);

}  // namespace veltra::appearance_ui
