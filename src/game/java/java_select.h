#pragma once
// Choosing a Java 21 x64 without downloading: the remembered choice, the launcher's own
// managed runtime, the installation's Java, then the Javas installed on the machine. Every
// probe is recorded as a java.check event. The game root is held open: the records, the managed
// runtime's files and the diagnostics log are reached from it, never through a link.

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/cancel.h"
#include "game/error.h"
#include "game/java/java_runtime.h"
#include "game/files/profile.h"
#include "game/files/root_anchor.h"

namespace veltra::game {

/// Probes one java and records the outcome ("java.check" with `source`); the probe's result
/// unchanged. Sources: "saved", "private-runtime", "installation", "manual",
/// "private-staging".
[[nodiscard]] GameResult<Runtime> check_java_candidate(const RootAnchor& root,
                                                       const std::filesystem::path& java,
                                                       std::string_view source,
                                                       const CancelSignal& cancel);

/// Opens the managed runtime of the record: checks its folder rules and every listed file
/// (deriving the list from the cached archive when the record has none, then storing it),
/// probes its java. The runtime carries the record's package checksum.
[[nodiscard]] GameResult<Runtime> load_managed_java(const ManagedRuntime& record,
                                                    const RootAnchor& root,
                                                    const CancelSignal& cancel);

/// The first usable runtime in order of preference, or nothing. Only a cancellation is an
/// error of the candidates; a broken remembered choice or managed runtime stops the search
/// before the installed Javas.
[[nodiscard]] GameResult<std::optional<Runtime>> locate_java_runtime(
    const RootAnchor& root, const GameProfile& profile, const CancelSignal& cancel);

/// The controller's Java search. With `rescan` the installed Javas are listed first and the
/// first one is stored as the choice (the player's own choice is dropped). Nothing found
/// records "java.unavailable".
[[nodiscard]] GameResult<std::optional<Runtime>> find_java(const RootAnchor& root,
                                                           const CancelSignal& cancel,
                                                           bool rescan);

/// Checks a java the player chose and stores it as both the choice and the preference.
[[nodiscard]] GameResult<Runtime> select_manual_java(const RootAnchor& root,
                                                     const std::filesystem::path& java,
                                                     const CancelSignal& cancel);

/// Remembers an automatic choice (unless the profile already names it) and records
/// "java.selected".
[[nodiscard]] GameResult<void> java_override_for_profile(const RootAnchor& root,
                                                         const Runtime& runtime);

/// Records "java.selected" for the runtime; best effort.
void record_java_selected(const RootAnchor& root, const Runtime& runtime);

}  // namespace veltra::game
