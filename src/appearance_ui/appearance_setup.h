#pragma once
// The add-ons page's engine: setup registers the page's two callbacks, the work queue runs one
// import or action worker at a time away from the UI thread, and shutdown joins every worker.

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appearance/catalog.h"
#include "support/result.h"
#include "window/main_window.h"

namespace veltra::appearance_ui {

struct AddonsState;
class WorkerList;

/// A picker's answer: a path, nothing (cancelled), or the Russian text of its failure.
using FilePick = Result<std::optional<std::filesystem::path>, std::string>;

/// What the page needs of the shell; the application passes its own, tests theirs.
struct AppearanceServices {
    /// The modal file picker (filter in the toolkit's form, title).
    std::function<FilePick(const QString& filter, const QString& title)> pick_file;
    /// Opens an accepted link in the browser, returning at once.
    std::function<void(std::string url)> open_url;
    /// How the catalog is fetched (tests: the local world). Its cancel ends transfers at shutdown.
    appearance::CatalogFetch catalog;
};

/// The state and the workers, kept by the application until shutdown.
struct AppearanceHandle {
    std::shared_ptr<AddonsState> state;
    std::shared_ptr<WorkerList> workers;
    CancelSignal shutdown;
};

/// Registers addons_action and addons_request (UI thread, once, after the window is built).
[[nodiscard]] AppearanceHandle setup_appearance_ui(window::MainWindow& window, AppearanceServices services);

/// Stops catalog transfers, joins every add-ons worker thread, and deletes the copies of
/// installs still queued. After the event loop ended.
void stop_appearance_workers(AppearanceHandle& appearance);

}  // namespace veltra::appearance_ui
