#pragma once
// What the add-ons page shows, computed from the shared state on the UI thread: the visible
// rows of the current category, view and filters, the list model's rows, the filter buttons
// and which bulk operations the selection allows.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appearance_ui/addons_state.h"
#include "window/main_window.h"

namespace veltra::appearance_ui {

/// The rows of `visible` shown in the category with the current view and filters.
[[nodiscard]] std::vector<const appearance::AppearanceItem*> collect_visible_addons(const AddonsState& state,
                                                                                   AddonKind category);

/// Whether the page may offer the bulk operation (0 install, 1 enable, 2 disable, 3 remove).
[[nodiscard]] bool selection_allows_action(int operation, AddonKind category,
                                           const std::vector<const appearance::AppearanceItem*>& rows);

/// The description's "Автор: " first line and the rest.
[[nodiscard]] std::pair<std::string, std::string> split_author_line(std::string_view description);

/// Writes an outcome of the page (a failure, a refusal, or what an action did) to
/// addons_status_text and, while the add-ons page is open, to the window's notice banner
/// (notice_text), so that it is seen; an empty text only clears addons_status_text. Progress
/// texts ("Проверяем файлы…") go to addons_status_text alone.
void show_addons_outcome(window::MainWindow& window, const QString& text);

/// Recomputes addon_rows, addon_counts (the view filters) and addon_filter_flags (the bulk
/// operations), and drops selected ids that are no longer visible. Caller holds the state lock.
void build_addon_lists(window::MainWindow& window, AddonsState& state);

}  // namespace veltra::appearance_ui
