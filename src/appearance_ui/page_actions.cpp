// The add-ons page's actions: view and link actions first (never refused because work runs),
// then the gate, then the work actions that start an add-ons action.

#include <QString>

#include "appearance_ui/addon_lists.h"
#include "appearance_ui/work_queue.h"
#include "news/link_url.h"

namespace veltra::appearance_ui {

namespace fs = std::filesystem;
using appearance::AppearanceAction;

namespace {

/// A gated view action does nothing while a question or the remove confirmation is open.
bool view_gated(const window::MainWindow& window) {
    // The upload kind doubles as the sign of an open replace question: apply_action_result fills
    // it, and "cancel" and "replace" empty it.
    return window.get_addons_input_blocked() || !window.get_addons_upload_kind().isEmpty();
}

/// The picker of the category; the chosen path, or nothing (cancelled, or its failure shown).
std::optional<fs::path> pick_addon_file(const Context& context, window::MainWindow& window, AddonKind category) {
    if (!context.services->pick_file) return std::nullopt;
    const bool jar = category == AddonKind::Mod;
    FilePick picked = context.services->pick_file(jar ? QStringLiteral("JAR (*.jar)") : QStringLiteral("ZIP (*.zip)"),
                                                  jar ? QStringLiteral("Выберите JAR мода NeoForge") : QStringLiteral("Выберите ZIP"));
    if (!picked) {
        show_addons_outcome(window, QString::fromStdString(picked.error()));
        return std::nullopt;
    }
    // A cancelled picker is a success holding no path, so it reaches the caller as nothing, just
    // as a failure does after its text is shown.
    return *picked;
}

void open_link(const Context& context, const std::string& url) {
    if (news::parse_link_url(url) && context.services->open_url) context.services->open_url(url);
}

/// The view actions; true when the key was one of them.
bool view_action(const Context& context, window::MainWindow& window, const std::string& key, const std::string& argument) {
    // Returns true even when a gated or unknown argument changed nothing: the key was recognised,
    // so on_addons_action must not go on to the work actions.
    AddonsState& state = *context.state;
    const AddonKind category = current_category(window);
    if (key == "search") {
        // Searching is not gated and leaves the selection as it is. The selection actions go
        // through collect_visible_addons, so a selected id it does not return takes no part in
        // them.
        std::lock_guard lock(state.mutex);
        state.search_query = appearance::make_search_query(argument);
        state.visible = appearance::sort_search_hits(state.search_query,
                                                     appearance::collect_search_hits(state.search_query, state.search_documents));
        build_addon_lists(window, state);
    } else if (key == "category") {
        if (view_gated(window)) return true;
        const AddonKind wanted = argument == "mods" ? AddonKind::Mod : argument == "shaders" ? AddonKind::Shader : AddonKind::Resource;
        // An unknown argument became Resource on the line above, so the names are checked again
        // here; "foo" changes nothing instead of opening the resource packs.
        if ((argument != "resources" && argument != "shaders" && argument != "mods") || wanted == category) return true;
        std::lock_guard lock(state.mutex);
        // These two flags store the category that current_category reads back: mods sets only the
        // second, shaders only the first, and both false means resource packs.
        window.set_addons_show_not_installed(wanted == AddonKind::Shader);
        window.set_addons_show_installed(wanted == AddonKind::Mod);
        state.selection.clear();
        // Some filters exist for one category only, such as vr for mods, so none is carried over
        // to the next tab.
        state.filter_recommended = state.filter_textures = state.filter_animations = state.filter_optimization = state.filter_vr = false;
        // Tells a running ApplySelection that the selection has changed, so its result will not
        // clear what the user picks meanwhile.
        ++state.selection_generation;
        build_addon_lists(window, state);
    } else if (key == "catalog-view") {
        if (view_gated(window) || (argument != "installed" && argument != "available")) return true;
        std::lock_guard lock(state.mutex);
        const bool installed = argument == "installed";
        if (installed == state.show_installed) return true;
        state.show_installed = installed;
        state.selection.clear();
        build_addon_lists(window, state);
    } else if (key == "filter") {
        if (view_gated(window)) return true;
        std::lock_guard lock(state.mutex);
        // Stays null for an unknown filter or one the category does not offer, for example "vr" on
        // the shader tab; the lists are then left alone.
        bool* flag = nullptr;
        if (argument == "recommended") flag = &state.filter_recommended;
        if (argument == "textures" && category == AddonKind::Resource) flag = &state.filter_textures;
        if ((argument == "animations" || argument == "optimization") && category != AddonKind::Shader) {
            flag = argument == "animations" ? &state.filter_animations : &state.filter_optimization;
        }
        if (argument == "vr" && category == AddonKind::Mod) flag = &state.filter_vr;
        if (flag == nullptr) return true;
        *flag = !*flag;
        build_addon_lists(window, state);
    } else if (key == "select") {
        if (view_gated(window)) return true;
        std::lock_guard lock(state.mutex);
        const auto visible = collect_visible_addons(state, category);
        if (std::none_of(visible.begin(), visible.end(), [&](const auto* row) { return row->id == argument; })) return true;
        // erase returns how many ids it removed. Zero means the row was not selected, so it is
        // added: the same key selects and deselects.
        if (!state.selection.erase(argument)) state.selection.insert(argument);
        ++state.selection_generation;
        build_addon_lists(window, state);
    } else if (key == "source") {
        // The link is copied out under the lock and opened after the inner block, so the mutex is
        // not held while the service runs.
        std::string url;
        {
            std::lock_guard lock(state.mutex);
            for (const auto& item : state.items) {
                if (item.id == argument) url = item.source;
            }
        }
        open_link(context, url);
    } else if (key == "mod-source") {
        if (category != AddonKind::Mod) return true;
        std::string url;
        {
            std::lock_guard lock(state.mutex);
            std::vector<const appearance::AppearanceItem*> selected;
            for (const auto* row : collect_visible_addons(state, category)) {
                if (state.selection.contains(row->id)) selected.push_back(row);
            }
            // Two or more selected mods have no single source, so the link is taken only when
            // exactly one visible row is selected.
            if (selected.size() == 1) url = selected.front()->source;
        }
        open_link(context, url);
    } else if (key == "cancel") {
        {
            std::lock_guard lock(state.mutex);
            if (state.pending_import) {
                // A pending catalog install may have no job; discard_job returns at once for a
                // null one.
                discard_job(*context.workers, std::move(state.pending_import->job));
                state.pending_import.reset();
            }
        }
        // Emptied before the pump, which holds installs back for as long as this text is set.
        window.set_addons_upload_kind(QString());
        pump_addon_queue(context);
    } else if (key == "refresh") {
        // An absent action means refresh. start_addon_action refuses it only while the page is
        // busy, not because the game files are in use.
        start_addon_action(context, std::nullopt, std::nullopt, nullptr);
    } else {
        return false;
    }
    return true;
}

void apply_selection_action(const Context& context, window::MainWindow& window, const std::string& argument) {
    static const std::map<std::string, int> kOperations = {{"install", 0}, {"enable", 1}, {"disable", 2}, {"remove", 3}};
    const auto operation = kOperations.find(argument);
    if (operation == kOperations.end()) return;
    const AddonKind category = current_category(window);
    // A unique_lock, because each path must release the mutex before it shows a picker or starts
    // an action; start_addon_action locks it again for an ApplySelection.
    std::unique_lock lock(context.state->mutex);
    std::vector<const appearance::AppearanceItem*> selected;
    for (const auto* row : collect_visible_addons(*context.state, category)) {
        if (context.state->selection.contains(row->id)) selected.push_back(row);
    }
    // A single row that is not installed, is no installable totem and has a valid link is
    // installed from a file the user picks. Other selections go on to the common check.
    if (operation->second == 0 && selected.size() == 1 && !selected.front()->installed &&
        !selected.front()->totem_installable && news::parse_link_url(selected.front()->source)) {
        // The id is copied because the row pointers are good only under the lock:
        // apply_action_result replaces state.items.
        const std::string id = selected.front()->id;
        lock.unlock();
        if (auto path = pick_addon_file(context, window, category)) {
            // The false means "do not replace". If a file of that name exists, the outcome is
            // ReplaceRequired and the user is asked.
            start_addon_action(context, appearance::InstallCatalogItem{id, *path, false}, std::nullopt, nullptr);
        }
        return;
    }
    if (!selection_allows_action(operation->second, category, selected)) {
        lock.unlock();
        show_addons_outcome(window, QStringLiteral("Выберите дополнения, подходящие для этого действия."));
        return;
    }
    appearance::ApplySelection action{{}, category, operation->second};
    for (const auto* row : selected) action.ids.push_back(row->id);
    lock.unlock();
    start_addon_action(context, std::move(action), std::nullopt, nullptr);
}

void replace_action(const Context& context, window::MainWindow& window) {
    std::optional<PendingImport> pending;
    {
        std::lock_guard lock(context.state->mutex);
        // An import without a job cannot wait in the install queue, so the question stays open
        // while the game files are in use. One with a job goes on, since start_addon_action can
        // requeue it.
        if (game_files_in_use(window) && context.state->pending_import && !context.state->pending_import->job) return;
        pending = std::move(context.state->pending_import);
        // A moved-from optional still holds a value; without the reset, later checks would find a
        // pending import that has already been taken.
        context.state->pending_import.reset();
    }
    window.set_addons_upload_kind(QString());
    if (!pending) return;
    // Recorded in the job as well as in the action: if the start is put off, pump_addon_queue
    // builds a new action from job->replace, and the user's consent would otherwise be lost.
    if (pending->job) pending->job->replace = true;
    AppearanceAction action = pending->catalog_id
                                  ? AppearanceAction(appearance::InstallCatalogItem{*pending->catalog_id, pending->path, true})
                                  : AppearanceAction(appearance::ImportLocalFile{pending->path, true, pending->kind});
    // The folder in which the conflict was found is passed as the expected one, so the worker
    // refuses if the game folder has changed since the question was asked.
    start_addon_action(context, std::move(action), pending->game_folder, std::move(pending->job));
}

}  // namespace

void on_addons_action(const Context& context, const QString& action_key, const QString& argument_text) {
    window::MainWindow* window = context.window.data();
    if (window == nullptr) return;
    const std::string key = action_key.toStdString();
    const std::string argument = argument_text.toStdString();
    // View actions come before the busy check, so searching and opening links work while a worker
    // runs.
    if (view_action(context, *window, key, argument)) return;
    if (window->get_addons_busy()) return;
    // "replace" passes because replace_action makes its own check, which depends on whether the
    // import has a job.
    if (game_files_in_use(*window) && key != "replace") return;
    const AddonKind category = current_category(*window);
    std::optional<AppearanceAction> action;
    if (key == "install") {
        action = appearance::InstallTotem{argument};
    } else if (key == "enable" || key == "disable") {
        const bool on = key == "enable";
        // On the mods tab neither of these lines matches, so no action is built; mods are switched
        // through "apply-selection".
        if (category == AddonKind::Resource) action = appearance::SetResourcePackEnabled{argument, on};
        // Disabling passes no name, so it selects no shader at all, whichever row was named in the
        // argument.
        if (category == AddonKind::Shader) action = appearance::SelectShader{on ? std::optional(argument) : std::nullopt};
    } else if (key == "shader-off") {
        action = appearance::SelectShader{};
    } else if (key == "remove") {
        if (category == AddonKind::Shader) action = appearance::RemoveAddon{argument};
    } else if (key == "reset") {
        action = appearance::ResetResourcePacks{};
    } else if (key == "up" || key == "down") {
        action = appearance::MoveResourcePack{argument, key == "up"};
    } else if (key == "choose-zip") {
        if (auto path = pick_addon_file(context, *window, category)) action = appearance::ImportLocalFile{*path, false, category};
    } else if (key == "catalog-zip") {
        if (auto path = pick_addon_file(context, *window, category)) action = appearance::InstallCatalogItem{argument, *path, false};
    } else if (key == "apply-selection") {
        apply_selection_action(context, *window, argument);
    } else if (key == "replace") {
        replace_action(context, *window);
    }
    // Still empty after an unknown key, a cancelled picker, or "apply-selection" and "replace",
    // which start their own action.
    if (action) start_addon_action(context, std::move(action), std::nullopt, nullptr);
}

void on_addons_request(const Context& context, const QString& path) {
    window::MainWindow* window = context.window.data();
    if (window == nullptr) return;
    // The folder and the category are fixed at the time of the request, so a later tab switch does
    // not change what the file is imported as. With no folder known, the worker accepts whichever
    // one is configured.
    const QString folder = window->get_game_folder_path();
    ImportJob job{fs::path(path.toStdString()),
                  folder.isEmpty() ? std::nullopt : std::optional(fs::path(folder.toStdString())), current_category(*window)};
    {
        std::lock_guard lock(context.state->mutex);
        context.state->import_queue.push_back(std::move(job));
    }
    // Starts the import now if the page is free; otherwise the file waits until the running
    // worker's result handler pumps again.
    pump_addon_queue(context);
}

}  // namespace veltra::appearance_ui
