#pragma once
// A batch of game files: every address and digest checked before the first request, jobs for
// one target merged, at most four transfers at once over the client's shared connections.

#include <string_view>
#include <vector>

#include "support/cancel.h"
#include "game/progress.h"
#include "game/download/download_client.h"
#include "game/download/download_job.h"
#include "game/error.h"

namespace veltra::game {

/// Transfers running at once in one batch.
inline constexpr std::size_t kBatchTransfers = 4;

/// Brings every distinct target of `jobs` to a file of the expected size and digest. Reports
/// progress under `label` (forced at the start and at the end, else at most every 200 ms).
/// Blocking. On failure returns the first error after every transfer of the batch has
/// stopped; finished files and partial files stay.
[[nodiscard]] GameResult<void> download_files(std::vector<DownloadJob> jobs,
                                              const DownloadClient& client,
                                              std::string_view label, const CancelSignal& cancel,
                                              ProgressReporter reporter);

}  // namespace veltra::game
