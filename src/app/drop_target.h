#pragma once
// Which drop zone of the window a dragged file is over.

#include <QPointF>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "window/main_window.h"

namespace veltra::app {

/// The zone of a file drop.
enum class DropTarget : std::uint8_t {
    SkinA = 0,   ///< first skin zone of the profile page
    SkinB = 1,   ///< second skin zone of the profile page
    Addons = 2,  ///< drop zone of the add-ons page
    None = 255,
};

/// The zone under `point` (logical pixels in the window), given what the window shows now:
/// only while signed in with no message dialog; skin zones on the profile page with a skin
/// preview, nothing busy and no dialog; the add-ons zone on the add-ons page with no upload
/// running and input not blocked. Zone edges: x <= px < x + width (likewise y).
[[nodiscard]] DropTarget drop_target_at(const window::MainWindow& window, std::optional<QPointF> point);

/// True when the last component of `path` has an extension of exactly three bytes equal to
/// `expected` (lower-case) after ASCII case folding. "..", names without a dot and names
/// whose only dot comes first have none.
[[nodiscard]] bool has_extension(const std::filesystem::path& path, std::string_view expected);

/// The zone a hovered file lights: the zone under the point, kept only when the file fits it
/// (skin zones: png; add-ons zone: zip). No file: none.
[[nodiscard]] DropTarget hover_target(const window::MainWindow& window,
                                      const std::optional<std::filesystem::path>& file,
                                      std::optional<QPointF> point);

/// Sets the three highlight flags from the lit zone.
void set_drop_highlight(window::MainWindow& window, DropTarget zone);

}  // namespace veltra::app
