#pragma once
// Which modpacks the launcher accepts and what a pack may touch in the game directory: mods,
// settings files and resource or shader pack archives only; never the launcher's auth mod nor
// the player's shader settings; one source, a digest and a size within limits per file; a
// published file only from the pack source's own origin. Pure functions on values; every
// refusal is `Invalid` with the player's text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/download/sources.h"
#include "game/error.h"
#include "game/pack/pack_records.h"
#include "game/pack/published_manifest.h"

namespace veltra::game {

enum class PackArchiveKind { None, ResourcePack, ShaderPack };

/// On the path as written: "resourcepacks/<name>.zip" or "shaderpacks/<name>.zip" directly
/// in the folder, the name before ".zip" at least one byte long.
[[nodiscard]] PackArchiveKind pack_archive_kind(std::string_view path);

/// The key under which two spellings of a pack path are one file: the full Unicode lower
/// case of the whole path.
[[nodiscard]] std::string pack_path_key(std::string_view path);

/// 1 to 96 characters, each an ASCII letter, digit, ".", "_" or "-": pack ids, versions and
/// transaction ids.
[[nodiscard]] bool is_pack_name(std::string_view text);

/// "config/iris.properties" with ASCII letters in any case, "/" the only separator.
[[nodiscard]] bool is_iris_properties_path(std::string_view path);

/// The fields of a local manifest, then each file in list order; the first failure.
[[nodiscard]] GameResult<void> validate_pack_manifest(const PackManifest& manifest);

/// Removes every iris.properties entry (the removal stays also when the check fails), then
/// `validate_pack_manifest` on the rest.
[[nodiscard]] GameResult<void> strip_iris_properties_entry(PackManifest& manifest);

/// Exactly three dot-separated unsigned 32-bit decimal numbers; `Invalid` "Неверная
/// минимальная версия лаунчера." otherwise.
[[nodiscard]] GameResult<std::array<std::uint32_t, 3>> parse_launcher_version(std::string_view text);

/// The launcher's own version as `min_launcher` is compared with.
inline constexpr std::string_view kLauncherVersion = "0.1.9";

/// The rules of a manifest published at `source`: compatibility, every file by the local
/// rules, then per file the origin, licence and lower-case digest, then the total size.
[[nodiscard]] GameResult<void> check_published_manifest(const Published& published, const ParsedUrl& source);

/// The local manifest of a checked published one: "server" files left out, every file taken
/// from the pack cache (`local` = its digest, no `url`).
[[nodiscard]] PackManifest published_to_manifest(const Published& published);

/// Whether `local` is the local manifest of `published`, compared in the compact form; a
/// writer fault is "Некорректные метаданные: …".
[[nodiscard]] GameResult<bool> same_local_manifest(const PackManifest& local, const Published& published);

/// Equal apart from the file addresses (order of files counts).
[[nodiscard]] bool same_published_content(const Published& a, const Published& b);

}  // namespace veltra::game
