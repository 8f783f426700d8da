#pragma once
// The download jobs of a published pack: one job per file the client needs, each downloaded
// into a folder under a name that is its SHA-256 text.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "game/download/download_job.h"
#include "game/error.h"
#include "game/files/root_anchor.h"
#include "game/pack/published_manifest.h"

namespace veltra::game {

/// Takes the next entry of `remaining` that the client needs ("client" or "both"; "server"
/// entries are passed over) and advances `remaining` past it. Nothing at the end of the
/// list. The job downloads the entry's `url` into `folder`/<sha256>, below the game root held
/// open and through it, with the entry's size and SHA-256; the entry's `path` is not used. A
/// digest text that is not one safe file name fails (the guarded join's error, looked at from
/// the root, or Invalid "Недопустимое имя файла Windows." for a text with "/"), and the caller
/// must then give up the whole list.
[[nodiscard]] GameResult<std::optional<DownloadJob>> next_pack_download_job(
    std::span<const PublishedFile>& remaining, const RootAnchor& root, const std::filesystem::path& folder);

/// Every job of `files` in manifest order; the first failing entry fails the whole list.
/// Two entries with the same digest give two jobs with the same target. `root` outlives the
/// jobs.
[[nodiscard]] GameResult<std::vector<DownloadJob>> collect_pack_download_jobs(
    std::span<const PublishedFile> files, const RootAnchor& root, const std::filesystem::path& folder);

}  // namespace veltra::game
