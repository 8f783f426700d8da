#pragma once

#include <array>
#include <optional>

#include "app/settings.h"

namespace veltra::app {

struct WindowPreset {
    float width;
    float height;
};

/// The window sizes the settings page offers, indexed 0 to 7.
inline constexpr std::array<WindowPreset, 8> kWindowPresets = {{
    {1000.0f, 600.0f}, {1200.0f, 700.0f}, {1440.0f, 840.0f}, {1600.0f, 900.0f},
    {1800.0f, 1050.0f}, {1920.0f, 1080.0f}, {2560.0f, 1440.0f}, {2880.0f, 1620.0f},
}};

/// The index of the preset of exactly this size, if there is one.
inline std::optional<int> preset_index(float width, float height) {
    for (std::size_t i = 0; i < kWindowPresets.size(); ++i) {
        if (kWindowPresets[i].width == width && kWindowPresets[i].height == height) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

/// The preset the window opens with: that of the saved size when the size is remembered and
/// is a preset, otherwise 1 (1200 × 700).
inline int opening_preset_index(const WindowSettings& window) {
    return window.remember_size ? preset_index(window.width, window.height).value_or(1) : 1;
}

}  // namespace veltra::app
