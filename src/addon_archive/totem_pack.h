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
    "8f6ed7fe785465c78b380a444c6a70ed977a318030d79349baee74a003fd1475";

}  // namespace veltra::addon_archive
