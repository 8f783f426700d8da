#pragma once
// What a file dropped on the window does, by zone (the zones of the add-ons and profile pages).

#include <cstdint>
#include <filesystem>

#include "window/main_window.h"

namespace veltra::appearance_ui {

/// Acts on a dropped file (UI thread). Zones 0 and 1 (skin zones): a PNG goes to
/// skin_file_selected while the skin view is active, anything else gets the profile's hint.
/// Zone 2 (add-ons): on the add-ons page a ZIP (a JAR on the mods tab) goes to
/// addons_request, anything else gets the add-ons hint. Other zones: nothing.
void route_dropped_file(window::MainWindow& window, std::uint8_t zone, const std::filesystem::path& path);

}  // namespace veltra::appearance_ui
