/*
 * Turns a pointer position and a dragged file into the drop zone that should react. hover_target
 * gets the zone from drop_target_at and then lets has_extension veto it, while set_drop_highlight
 * turns a zone into the window's hover flags. Nothing is stored here: page, dialog and busy state
 * are read from the window on every call, so the same point can give another answer later.
 */
#include "app/drop_target.h"

#include <string>

namespace veltra::app {

namespace {

bool inside(QPointF p, float x, float y, float width, float height) {
    // NaN compares false everywhere, so a coordinate that is not a number is in no zone.
    const float px = static_cast<float>(p.x());
    const float py = static_cast<float>(p.y());
    // The far edges are exclusive, so a zone at x 10 with width 5 takes 10 but not 15, and a zone
    // of zero width or height contains no point.
    return x <= px && px < x + width && y <= py && py < y + height;
}

}  // namespace

DropTarget drop_target_at(const window::MainWindow& w, std::optional<QPointF> point) {
    // The empty point must be rejected first, because the zone tests below dereference it.
    if (!point || w.get_auth_page() != 8 || w.get_message_visible()) {
        return DropTarget::None;
    }
    if (w.get_current_page() == 2 && w.get_skin_preview_active() && !w.get_profile_busy() && !w.get_auth_busy() &&
        w.get_profile_dialog() == 0) {
        if (inside(*point, w.get_skin_drop_zone_a_x(), w.get_skin_drop_zone_a_y(), w.get_skin_drop_zone_a_width(),
                   w.get_skin_drop_zone_a_height())) {
            return DropTarget::SkinA;
        }
        if (inside(*point, w.get_skin_drop_zone_b_x(), w.get_skin_drop_zone_b_y(), w.get_skin_drop_zone_b_width(),
                   w.get_skin_drop_zone_b_height())) {
            return DropTarget::SkinB;
        }
    }
    if (w.get_current_page() == 3 && w.get_addons_upload_kind().isEmpty() && !w.get_addons_input_blocked() &&
        inside(*point, w.get_addons_drop_zone_x(), w.get_addons_drop_zone_y(), w.get_addons_drop_zone_width(),
               w.get_addons_drop_zone_height())) {
        return DropTarget::Addons;
    }
    return DropTarget::None;
}

bool has_extension(const std::filesystem::path& path, std::string_view expected) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") {
        return false;
    }
    const std::size_t dot = name.rfind('.');
    // The last dot counts: "a.tar.png" yields "png", while ".png" has its dot at 0 and yields
    // nothing.
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string extension = name.substr(dot + 1);
    // Both lengths are checked so that the loop can index either string up to 2.
    if (extension.size() != 3 || expected.size() != 3) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        char c = extension[i];
        // Only the file's side is folded, so an upper-case `expected` would never match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != expected[i]) return false;
    }
    return true;
}

DropTarget hover_target(const window::MainWindow& window, const std::optional<std::filesystem::path>& file,
                        std::optional<QPointF> point) {
    if (!file) {
        return DropTarget::None;
    }
    const DropTarget zone = drop_target_at(window, point);
    switch (zone) {
        case DropTarget::SkinA:
        case DropTarget::SkinB:
            return has_extension(*file, "png") ? zone : DropTarget::None;
        case DropTarget::Addons:
            return has_extension(*file, "zip") ? zone : DropTarget::None;
        case DropTarget::None:
            break;
    }
    return DropTarget::None;
}

void set_drop_highlight(window::MainWindow& window, DropTarget zone) {
    // All three flags are written each time, so moving between zones clears the old one and None
    // clears them all.
    window.set_skin_drop_hover_a(zone == DropTarget::SkinA);
    window.set_skin_drop_hover_b(zone == DropTarget::SkinB);
    window.set_addons_drop_hover(zone == DropTarget::Addons);
}

}  // namespace veltra::app
