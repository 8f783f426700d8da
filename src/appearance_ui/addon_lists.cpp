/*
 * Turns the shared add-ons state into the rows, filter flags and action flags that the page's
 * window displays. A rebuild starts in build_addon_lists: it chooses a kind, narrows state.visible
 * to matching rows, cuts the selection down to those rows, and derives the permitted operations
 * from what is left. The row lists in between hold pointers into state.items, so that vector must
 * stay unchanged until the rebuild ends. Decoded pictures outlive a rebuild in state.pictures,
 * while the display rows are built afresh each time.
 */
#include "appearance_ui/addon_lists.h"

#include <QImage>

#include "appearance/catalog.h"
#include "news/link_url.h"
#include "support/utf8.h"
#include "window/image_provider.h"

namespace veltra::appearance_ui {

void show_addons_outcome(window::MainWindow& window, const QString& text) {
    window.set_addons_status_text(text);
    constexpr int kAddonsPage = 3;
    // An open settings overlay also keeps the text off the banner; the status text above is set
    // regardless.
    if (!text.isEmpty() && window.get_current_page() == kAddonsPage && !window.get_settings_overlay_open()) {
        window.set_notice_text(text);
    }
}

using appearance::AppearanceItem;

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

/// The picture of an address, decoded once from the cache (regular files of at most 1 MB).
const AddonsState::Picture* picture(AddonsState& state, const std::string& url) {
    // Only successes are cached, so a picture that is missing or does not decode is tried again at
    // the next rebuild. The returned pointer survives later insertions because std::map does not
    // move its nodes.
    if (const auto found = state.pictures.find(url); found != state.pictures.end()) return &found->second;
    if (!state.picture_folder) return nullptr;
    const auto bytes = appearance::read_cached_catalog_image(state.picture_folder->get(), url);
    if (!bytes) return nullptr;
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "PNG");
    if (image.isNull()) return nullptr;
    // The counter is raised before use, so the first picture gets generation 1 and the next 2;
    // zero is never handed out here.
    return &state.pictures.emplace(url, AddonsState::Picture{std::move(image), ++state.picture_generation}).first->second;
}

std::vector<window::AddonRow> build_addon_rows(window::MainWindow& window, AddonsState& state,
                                               const std::vector<const AppearanceItem*>& rows) {
    std::vector<window::AddonRow> out;
    for (const AppearanceItem* item : rows) {
        window::AddonRow row;
        auto [author, description] = split_author_line(item->description);
        row.author = text(author);
        row.description = text(description);
        row.id = text(item->id);
        row.title = text(item->title);
        if (item->image) {
            if (const AddonsState::Picture* found = picture(state, *item->image)) {
                const QString key = QStringLiteral("addon:") + row.id;
                // The store key follows the row's id while the cache follows the picture's
                // address, so two rows with one address share a decoded image and generation but
                // have separate keys.
                window.image_store()->put(key, found->image);
                row.image = found->image;
                row.image_url = window::image_store_url(key, found->generation);
                row.has_image = true;
            }
        }
        row.enabled = item->installed && item->enabled;
        row.has_link = news::parse_link_url(item->source);
        row.selected = state.selection.contains(item->id);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

std::vector<const AppearanceItem*> collect_visible_addons(const AddonsState& state, AddonKind category) {
    std::vector<const AppearanceItem*> rows;
    const bool any_category = state.filter_textures || state.filter_animations || state.filter_optimization || state.filter_vr;
    for (std::size_t index : state.visible) {
        // An index past the end of items is skipped rather than read.
        if (index >= state.items.size()) continue;
        const AppearanceItem& row = state.items[index];
        if (row.kind != category || row.installed != state.show_installed) continue;
        if (state.filter_recommended && !row.recommended) continue;
        // The category filters widen each other, while the recommended filter above narrows the
        // result. With animations and VR on, a row with only vr set passes; with recommended on
        // too, it must also be recommended. Textures has no flag of its own: it means a resource
        // pack with neither animations nor optimization.
        if (any_category && !((state.filter_animations && row.animations) || (state.filter_optimization && row.optimization) ||
                              (state.filter_textures && category == AddonKind::Resource && !row.animations && !row.optimization) ||
                              (state.filter_vr && row.vr))) {
            continue;
        }
        rows.push_back(&row);
    }
    return rows;
}

bool selection_allows_action(int operation, AddonKind category, const std::vector<const AppearanceItem*>& rows) {
    // Needed because all_of is true for an empty range, which would allow operations with nothing
    // selected.
    if (rows.empty()) return false;
    const auto all = [&](auto test) { return std::all_of(rows.begin(), rows.end(), [&](const AppearanceItem* r) { return r->kind == category && test(*r); }); };
    switch (operation) {
        case 0: return category != AddonKind::Mod && all([](const AppearanceItem& r) { return !r.installed && r.totem_installable; });
        case 1:
            // Resource packs can be enabled together, other kinds one at a time: two disabled
            // shaders are refused, one is accepted.
            return category != AddonKind::Mod && (category == AddonKind::Resource || rows.size() == 1) &&
                   all([](const AppearanceItem& r) { return r.installed && !r.enabled; });
        case 2: return category != AddonKind::Mod && all([](const AppearanceItem& r) { return r.installed && r.enabled; });
        // The only operation here that accepts mods.
        case 3: return all([](const AppearanceItem& r) { return r.installed && r.removable; });
        default: return false;
    }
}

// The label stays in the author part: "Автор: X\r\nText" gives "Автор: X" and "Text". Without a
// line feed, or with only blanks after the label, the author is empty and the description comes
// back whole.
std::pair<std::string, std::string> split_author_line(std::string_view description) {
    const std::size_t feed = description.find('\n');
    if (feed == std::string_view::npos) return {{}, std::string(description)};
    std::string_view first = description.substr(0, feed);
    while (first.ends_with('\r')) first.remove_suffix(1);
    constexpr std::string_view kPrefix = "Автор: ";
    if (first.starts_with(kPrefix) && !trim_unicode_space(first.substr(kPrefix.size())).empty()) {
        return {std::string(first), std::string(description.substr(feed + 1))};
    }
    return {{}, std::string(description)};
}

void build_addon_lists(window::MainWindow& window, AddonsState& state) {
    // These two window flags choose the kind, not the installed view, which comes from
    // state.show_installed. If both are set, mods win.
    const AddonKind category = [&] {
        if (window.get_addons_show_installed()) return AddonKind::Mod;
        if (window.get_addons_show_not_installed()) return AddonKind::Shader;
        return AddonKind::Resource;
    }();
    const auto visible = collect_visible_addons(state, category);
    std::vector<const AppearanceItem*> selected;
    for (const AppearanceItem* row : visible) {
        if (state.selection.contains(row->id)) selected.push_back(row);
    }
    window::AddonFilterFlags actions;
    actions.disable = selection_allows_action(2, category, selected);
    actions.enable = selection_allows_action(1, category, selected);
    actions.remove = selection_allows_action(3, category, selected);
    // A single row that is not installed also qualifies if its source parses as a link, even when
    // it is a mod or not totem_installable.
    actions.install = selection_allows_action(0, category, selected) ||
                      (selected.size() == 1 && !selected.front()->installed && news::parse_link_url(selected.front()->source));
    // The ids are copied back from state.items, so clearing the set does not lose them. A row
    // hidden by a filter stays deselected when it reappears.
    state.selection.clear();
    for (const AppearanceItem* row : selected) state.selection.insert(row->id);

    std::vector<window::AddonRow> rows = build_addon_rows(window, state, visible);
    // The upload slot goes last and counts as a row: three visible add-ons make four rows, and an
    // empty list still has one.
    window::AddonRow upload;
    upload.upload_slot = true;
    rows.push_back(std::move(upload));

    window::AddonCounts view;
    view.animations = state.filter_animations;
    view.installed = state.show_installed;
    view.optimization = state.filter_optimization;
    view.recommended = state.filter_recommended;
    view.textures = state.filter_textures;
    view.vr = state.filter_vr;
    window.set_addon_counts(view);
    window.set_addon_filter_flags(actions);

    const auto& model = window.get_addon_rows();
    // Rows are replaced in place only if the window still holds the model set here and the count
    // matches. rows_model is merely compared, never dereferenced, so it may outlive its model.
    if (model && model.get() == state.rows_model && model->rowCount() == static_cast<int>(rows.size())) {
        for (std::size_t i = 0; i < rows.size(); ++i) model->set_row(static_cast<int>(i), std::move(rows[i]));
        return;
    }
    auto fresh = std::make_shared<window::AddonRowModel>(std::move(rows));
    // Must be recorded before the move below empties fresh.
    state.rows_model = fresh.get();
    window.set_addon_rows(std::move(fresh));
}

}  // namespace veltra::appearance_ui
