#pragma once
// The Java runtimes installed on the machine: JAVA_HOME, the folders of PATH and the
// distribution's JVM folder, probed one after another.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/error.h"
#include "game/java/java_runtime.h"
#include "support/cancel.h"

namespace veltra::game {

/// Where installed Javas are looked for.
struct JavaSearchPlaces {
    std::optional<std::string> java_home;  ///< JAVA_HOME
    std::optional<std::string> path;       ///< PATH
    /// Folders whose every entry (at most 64 each) may hold bin/java.
    std::vector<std::filesystem::path> vendor_folders;
};

/// The places of this machine: the environment of the moment and /usr/lib/jvm.
[[nodiscard]] JavaSearchPlaces system_java_search_places();

/// The candidate paths in order of preference, duplicates included.
[[nodiscard]] std::vector<std::filesystem::path> gather_java_candidates(
    const JavaSearchPlaces& places);

/// Every compatible runtime of the machine, in order of preference (possibly none). Each
/// existing candidate file is probed once; failures other than a cancellation are passed
/// over silently. Blocks while the probes run.
[[nodiscard]] GameResult<std::vector<Runtime>> list_java_candidates(const CancelSignal& cancel);

/// `list_java_candidates` over the given places.
[[nodiscard]] GameResult<std::vector<Runtime>> list_java_candidates_in(
    const JavaSearchPlaces& places, const CancelSignal& cancel);

}  // namespace veltra::game
