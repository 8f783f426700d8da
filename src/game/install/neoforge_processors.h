#pragma once
// Runs the NeoForge installer's client processors in the staging folder in place of the
// installer: extracts its data files, runs each client processor as a logged Java child
// (the mappings task replaced by a checksum test of the launcher's own download), checks the
// patched client jar and writes the NeoForge version document.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cancel.h"
#include "game/progress.h"
#include "game/error.h"
#include "game/install/neoforge.h"

namespace veltra::game {

/// Longest run of one processor.
inline constexpr std::chrono::seconds kProcessorTimeLimit{900};
/// Largest data file extracted from the installer.
inline constexpr std::uint64_t kMaxInstallerDataBytes = 64ull * 1024 * 1024;

struct ProcessorRun {
    /// The game root held open, whose path is the system's final one: every file the launcher
    /// itself reads or writes here is reached from it (or from `staging`), never through a link.
    const RootAnchor* root = nullptr;
    /// The installation root being built, below `root`, held open.
    const RootAnchor* staging = nullptr;
    const NeoForgeInstaller* installer = nullptr;
    const nlohmann::json* minecraft_document = nullptr;  ///< Mojang's 1.21.1 version document
    std::filesystem::path java;                          ///< java executable of the Java 21 runtime
    std::filesystem::path logs;                          ///< folder of the step logs, below `root`
    std::chrono::milliseconds time_limit = kProcessorTimeLimit;
};

/// The command line after the program of one processor: the JVM options, "-cp" with the
/// jar and class-path entries joined by ":", the main class and the expanded arguments.
[[nodiscard]] std::vector<std::string> processor_command_line(const std::vector<std::filesystem::path>& class_path,
                                                              const std::string& main_class,
                                                              const std::vector<std::string>& arguments);

/// Runs the processors one after another; the first failure ends the run. A processor is a Java
/// program that goes by the paths it is given: before it starts and once it has ended, the
/// staging folder's path must still lead from the root, without a link, to the folder held
/// open, else the run ends with the link refusal.
[[nodiscard]] GameResult<void> run_neoforge_processors(const ProcessorRun& run, const ProgressReporter& progress,
                                                       const CancelSignal& cancel);

}  // namespace veltra::game
