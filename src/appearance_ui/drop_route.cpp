/*
 * Routes a dropped path by zone to one of two window callbacks, once the matching view is showing
 * and the name passes a check. Only the path's text is judged here; the file is not opened. A
 * rejected name gets a Russian hint and starts no work.
 */
#include "appearance_ui/drop_route.h"

#include <QString>

#include "addon_archive/guards.h"
#include "appearance_ui/addon_lists.h"
#include "support/utf8.h"

namespace veltra::appearance_ui {

namespace {

/// A usable dropped path: UTF-8, a file name other than "..", with the wanted extension.
bool usable(const std::filesystem::path& path, std::string_view extension) {
    const std::string name = path.filename().string();
    // The whole path must be UTF-8, since the caller passes it through fromStdString, which would
    // replace bad bytes and so name another file.
    return is_valid_utf8(path.string()) && name != ".." && addon_archive::has_extension_ascii(name, extension);
}

}  // namespace

void route_dropped_file(window::MainWindow& window, std::uint8_t zone, const std::filesystem::path& path) {
    if (zone == 0 || zone == 1) {
        if (!window.get_skin_view_active()) return;
        if (usable(path, ".png")) {
            window.invoke_skin_file_selected(QString::fromStdString(path.string()));
        } else {
            window.set_profile_status_error(true);
            window.set_profile_status_text(QStringLiteral("Перетащите один PNG-файл в профиль."));
        }
    } else if (zone == 2) {
        // Checked before the name, so a drop on another page is ignored without a hint.
        if (window.get_current_page() != 3) return;
        const bool jar = window.get_addons_show_installed();  // the mods tab
        if (usable(path, jar ? ".jar" : ".zip")) {
            window.invoke_addons_request(QString::fromStdString(path.string()));
        } else {
            show_addons_outcome(window, QStringLiteral("Перетащите один %1 в список дополнений.")
                                              .arg(jar ? QStringLiteral("JAR") : QStringLiteral("ZIP")));
        }
    }
}

}  // namespace veltra::appearance_ui
