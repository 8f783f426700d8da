#pragma once
// The three kinds of add-ons and the folder and file ending each one lives under.

#include <cstdint>
#include <string_view>

namespace veltra::addon_archive {

/// 0 resource pack, 1 shader pack, 2 mod. Every value other than `Mod` follows the ZIP
/// rules (archive check, file names); callers may pass any number through `addon_kind_from`.
enum class AddonKind : std::uint8_t { Resource = 0, Shader = 1, Mod = 2 };

[[nodiscard]] constexpr AddonKind addon_kind_from(int value) {
    return value == 1 ? AddonKind::Shader : value == 2 ? AddonKind::Mod : AddonKind::Resource;
}

/// The folder of the game directory: "resourcepacks", "shaderpacks" or "mods".
[[nodiscard]] constexpr std::string_view kind_folder(AddonKind kind) {
    switch (kind) {
        case AddonKind::Shader: return "shaderpacks";
        case AddonKind::Mod: return "mods";
        default: return "resourcepacks";
    }
}

/// The lower-case file ending: ".jar" for mods, ".zip" otherwise.
[[nodiscard]] constexpr std::string_view kind_extension(AddonKind kind) {
    return kind == AddonKind::Mod ? ".jar" : ".zip";
}

/// The modpack's required resource pack, never shown, switched off, moved or removed.
inline constexpr std::string_view kRequiredPackName = "Create_Style_Lightmans_Currency.zip";
/// The built-in totem pack's file name and catalog id.
inline constexpr std::string_view kTotemFileName = "Totem_Dorvask.zip";
inline constexpr std::string_view kTotemId = "totem-dorvask";

}  // namespace veltra::addon_archive
