#pragma once
// What a file dropped on the window does, by zone (the zones of the add-ons and profile pages).

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/utf8.h"
#include "window/main_window.h"

namespace veltra::appearance_ui {

namespace detail {

inline bool has_extension_folded(const std::filesystem::path& path, const char* expected) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        char c = name[dot + 1 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != expected[i]) return false;
    }
    return true;
}

}  // namespace detail

/// Acts on a dropped file (UI thread). Zones 0 and 1 (skin zones): a PNG goes to
/// skin_file_selected while the skin view is active, anything else gets the profile's hint.
/// Zone 2 (add-ons): on the add-ons page a ZIP (a JAR while the installed list is shown) goes
/// to addons_request, anything else gets the add-ons hint. Other zones: nothing.
inline void route_dropped_file(window::MainWindow& window, std::uint8_t zone, const std::filesystem::path& path) {
    const bool utf8 = is_valid_utf8(path.string());
    if (zone == 0 || zone == 1) {
        if (!window.get_skin_view_active()) {
            return;
        }
        if (utf8 && detail::has_extension_folded(path, "png")) {
            window.invoke_skin_file_selected(QString::fromStdString(path.string()));
        } else {
            window.set_profile_status_error(true);
            window.set_profile_status_text(QStringLiteral("Перетащите один PNG-файл в профиль."));
        }
    } else if (zone == 2) {
        if (window.get_current_page() != 3) {
            return;
        }
        const bool jar = window.get_addons_show_installed();
        if (utf8 && detail::has_extension_folded(path, jar ? "jar" : "zip")) {
            window.invoke_addons_request(QString::fromStdString(path.string()));
        } else {
            window.set_addons_status_text(QStringLiteral("Перетащите один %1 в список дополнений.")
                                              .arg(jar ? QStringLiteral("JAR") : QStringLiteral("ZIP")));
        }
    }
}

}  // namespace veltra::appearance_ui
