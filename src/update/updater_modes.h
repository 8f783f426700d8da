#pragma once
// The launcher executable is also its own updater: the first step of the program reads the
// command line and either lets the normal start go on or runs one updater mode and ends.

#include <chrono>
#include <string>
#include <vector>

#include "support/result.h"
#include "update/file_changes.h"

namespace veltra::update {

/// Time limits of the modes; the production values are the defaults.
struct UpdaterLimits {
    /// The updater waits this long for the launcher it replaces to end.
    std::chrono::milliseconds launcher_exit{90'000};
    /// The new version has this long to confirm its start.
    std::chrono::milliseconds ready{30'000};
    /// A start that hands an interrupted installer update to a recovery copy looks this many
    /// times, this far apart, for the copy's `recovery-armed`.
    int recovery_checks = 100;
    std::chrono::milliseconds recovery_check_interval{50};
};

/// Runs the mode the command line names: "--veltra-update-apply <pid> <id>" (the updater
/// copy), "--veltra-package-recover <pid> <id>" (the recovery copy), "--veltra-update-ack
/// <id>" (the normal start goes on), the uninstall steps; without a switch, a start that
/// finds an installer update interrupted or running ends here. True: the process ends with
/// exit code 0 and no window; false: the normal start. Every file change of the
/// transaction goes through `changes`.
[[nodiscard]] Result<bool, std::string> run_updater_mode(const std::vector<std::string>& arguments,
                                                         const UpdaterLimits& limits = {},
                                                         FileChanges& changes = system_file_changes());
[[nodiscard]] Result<bool, std::string> run_updater_mode(int argc, char** argv);

/// With "--veltra-update-ack <id>" as the whole command line: confirms the start of this
/// version by writing its process id to ready.json of the transaction, when the journal
/// names this build's version ("Не удалось подтвердить установленную версию."). Otherwise
/// does nothing.
[[nodiscard]] Result<void, std::string> acknowledge_update(const std::vector<std::string>& arguments);
/// The same for this process's own command line.
[[nodiscard]] Result<void, std::string> acknowledge_update();

}  // namespace veltra::update
