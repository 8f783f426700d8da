#pragma once
// The built-in totem resource pack (resources/addons/Totem_Dorvask.zip, embedded at build
// time) and the digest it must have.

#include <string_view>

namespace veltra::addon_archive {

/// The archive's bytes, as stored in the program.
[[nodiscard]] std::string_view totem_pack_bytes();

/// SHA-256 of the stored archive, 64 lower-case hexadecimal digits; checked before every
/// install and against an installed file of the same name.
inline constexpr std::string_view kTotemSha256 =
    "a34d41089dfabfeb2a375877f6f3bd0423b56a2892551c95d3c5d002c4cbe228";

}  // namespace veltra::addon_archive
