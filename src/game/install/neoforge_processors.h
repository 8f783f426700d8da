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
    std::filesystem::path staging;  ///< the installation root being built
    const NeoForgeInstaller* installer = nullptr;
    const nlohmann::json* minecraft_document = nullptr;  ///< Mojang's 1.21.1 version document
    std::filesystem::path java;                          ///< java executable of the Java 21 runtime
    std::filesystem::path logs;                          ///< folder of the step logs
    std::chrono::milliseconds time_limit = kProcessorTimeLimit;
};

/// The command line after the program of one processor: the JVM options, "-cp" with the
/// jar and class-path entries joined by ":", the main class and the expanded arguments.
[[nodiscard]] std::vector<std::string> processor_command_line(const std::vector<std::filesystem::path>& class_path,
                                                              const std::string& main_class,
                                                              const std::vector<std::string>& arguments);

/// Runs the processors one after another; the first failure ends the run.
[[nodiscard]] GameResult<void> run_neoforge_processors(const ProcessorRun& run, const ProgressReporter& progress,
                                                       const CancelSignal& cancel);

}  // namespace veltra::game
