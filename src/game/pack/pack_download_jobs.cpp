/*
 * Turns the file list of a published pack into download jobs. One function takes the next client
 * entry off the front of a span, and the other repeats that step until it yields nothing or fails.
 */
#include "game/pack/pack_download_jobs.h"

namespace veltra::game {

GameResult<std::optional<DownloadJob>> next_pack_download_job(
    std::span<const PublishedFile>& remaining, const RootAnchor& root, const std::filesystem::path& folder) {
    while (!remaining.empty() && remaining.front().side == Side::Server) {
        remaining = remaining.subspan(1);
    }
    if (remaining.empty()) return std::optional<DownloadJob>();
    const PublishedFile& entry = remaining.front();
    // The entry leaves the list before its digest is checked, so after a failure the span already
    // stands past the bad entry, and a further call would pass over it unnoticed.
    remaining = remaining.subspan(1);

    auto target = root.join(folder, entry.sha256);
    if (!target) return fail(target.error());
    // The join accepts nested relative paths; a digest names one file directly in the folder.
    if (entry.sha256.find('/') != std::string::npos) {
        return fail(game_error(GameErrorKind::Invalid, "Недопустимое имя файла Windows."));
    }
    return std::optional<DownloadJob>(DownloadJob{entry.url, std::move(*target), entry.size,
                                                  Checksum{ChecksumAlgorithm::Sha256, entry.sha256}, &root});
}

GameResult<std::vector<DownloadJob>> collect_pack_download_jobs(
    std::span<const PublishedFile> files, const RootAnchor& root, const std::filesystem::path& folder) {
    std::vector<DownloadJob> jobs;
    for (;;) {
        // `files` is this function's own copy of the span, so shrinking it leaves the caller's
        // list as it was.
        auto job = next_pack_download_job(files, root, folder);
        if (!job) return fail(job.error());
        if (!*job) return jobs;
        jobs.push_back(std::move(**job));
    }
}

}  // namespace veltra::game
