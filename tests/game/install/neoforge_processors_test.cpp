// The NeoForge processors, run for real: the world's installer with its stand-in
// processors, and misbehaving processors that must fail cleanly and leave nothing running.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "devserver/services/neoforge_installer.h"
#include "game/install/neoforge_processors.h"
#include "game/files/zip_archive.h"
#include "support/digest.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using veltra::test::read_file;

namespace fs = std::filesystem;
using nlohmann::json;

// Runs run_neoforge_processors() with real Java processes over a staging folder the tests lay out
// themselves. SetUp() prepares a standard installer spec, a test changes spec_ or mappings_, and
// run() writes everything to disk from that state and starts the processors, so changes must come
// before run(). Outcomes are read from the returned error, the files in staging, the log of each
// step and the progress updates collected in updates_.
const fs::path kJavaDir = fs::path(VELTRA_TEST_BINARY_DIR) / "java";
const std::string kVersion = "21.1.77";
const std::string kMappings = "# mappings of the stand-in client\nnet.minecraft.client.main.Main -> a:\n";

// Opening the stream truncates an existing file, so a second run() in one test starts from the
// same inputs.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The coordinate ties a processor to its library: the same text, such as
// net.veltra.test:failingprocessor:1, must stand in both lists for the jar to be found.
std::string test_tool(const char* name) { return std::string("net.veltra.test:") + name + ":1"; }

class NeoForgeProcessorsTest : public ::testing::Test {
protected:
    // One test also calls this midway to get a fresh spec_. The temporary folder, mappings_ and
    // updates_ are kept then, so files of the earlier run are still in staging.
    void SetUp() override {
        spec_ = devserver::standard_installer_spec(kVersion, kJavaDir);
        auto anchor = open_resolved_root_anchor(dir_.path());
        ASSERT_TRUE(anchor) << anchor.error().message;
        root_.emplace(std::move(*anchor));
        // Both folders derive from the resolved root path, since log paths are compared as text
        // with those in error messages.
        staging_ = root_->path() / "staging";
        logs_ = root_->path() / "logs";
        // The hash and size are those of kMappings, not of mappings_, so a test that changes
        // mappings_ stages a file this document no longer vouches for.
        minecraft_ = json{{"id", "1.21.1"},
                          {"downloads",
                           {{"client_mappings",
                             {{"url", "https://piston-data.mojang.com/mappings.txt"},
                              {"sha1", sha1_hex(kMappings)},
                              {"size", kMappings.size()}}}}}};
    }

    // A processor of ours that is not in the world's installer.
    void add_test_processor(const char* jar, json args) {
        // Adds the jar as a library too, because run() stages only what spec_.libraries lists. The
        // step goes to the end of the list; tests that empty the list first get it as step 1.
        spec_.libraries.push_back({test_tool(jar), devserver::read_whole_file(kJavaDir / ("standin-" + std::string(jar) + ".jar"))});
        spec_.processors.push_back({{"jar", test_tool(jar)}, {"classpath", json::array()}, {"args", std::move(args)}});
    }

    GameResult<void> run(std::chrono::milliseconds limit = kProcessorTimeLimit, const CancelSignal& cancel = {}) {
        for (const auto& library : spec_.libraries) {
            write(staging_ / "libraries" / devserver::maven_path(library.coordinate), library.bytes);
        }
        write(staging_ / "versions/1.21.1/1.21.1.jar", devserver::read_whole_file(kJavaDir / "standin-client.jar"));
        write(staging_ / "libraries/net/minecraft/client/1.21.1/client-1.21.1-mappings.txt", mappings_);
        write(root_->path() / "installer.jar", devserver::build_installer_jar(spec_));
        installer_ = NeoForgeInstaller{root_->path() / "installer.jar", kVersion, devserver::install_profile_json(spec_),
                                       devserver::neoforge_version_json(spec_)};
        // Opened only after the writes above, which are what create the staging folder.
        auto staging = root_->folder_anchor(staging_, false);
        if (!staging) return fail(staging.error());
        // The run holds pointers to members and to the local anchor, all of which outlive the
        // call.
        ProcessorRun run;
        run.root = &*root_;
        run.staging = &*staging;
        run.installer = &installer_;
        run.minecraft_document = &minecraft_;
        // Resolves the links /usr/bin/java often consists of, and throws when no Java is there.
        run.java = fs::canonical("/usr/bin/java");
        run.logs = logs_;
        run.time_limit = limit;
        return run_neoforge_processors(run, [this](const ProgressUpdate& update) {
            std::lock_guard lock(updates_mutex_);  // output pumps report from their own threads
            updates_.push_back(update);
        },
                                       cancel);
    }

    // Steps count from 1 over the client's processors, including one that is not run, so the
    // second gives neoforge-21.1.77-step-2.log.
    fs::path step_log(int step) const {
        return logs_ / ("neoforge-" + kVersion + "-step-" + std::to_string(step) + ".log");
    }

    test::TempDir dir_;
    std::optional<RootAnchor> root_;  ///< the test folder held open, its path the system's final one
    devserver::NeoForgeInstallerSpec spec_;
    NeoForgeInstaller installer_;
    fs::path staging_;
    fs::path logs_;
    json minecraft_;
    std::string mappings_ = kMappings;
    std::mutex updates_mutex_;
    std::vector<ProgressUpdate> updates_;
};

TEST_F(NeoForgeProcessorsTest, PatchesTheClientSkippingTheServerAndMappingsSteps) {
    const auto result = run();
    ASSERT_TRUE(result) << result.error().message;

    const auto patched = staging_ / "libraries/net/neoforged/neoforge" / kVersion / ("neoforge-" + kVersion + "-client.jar");
    auto archive = ZipArchive::open(*root_, patched);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_TRUE(archive->has_entry("net/minecraft/client/main/Main.class"));
    EXPECT_TRUE(archive->has_entry("META-INF/neoforge-patches.txt"));
    // The data file is unpacked under processor-data with its path inside the installer kept.
    EXPECT_EQ(read_file(staging_ / "processor-data/data/client.lzma"), spec_.entries.at("data/client.lzma"));
    const auto document = staging_ / ("versions/neoforge-" + kVersion) / ("neoforge-" + kVersion + ".json");
    EXPECT_TRUE(fs::is_regular_file(document));

    // Client steps: 1 mappings (not run, no log), 2 split, 3 patch. The server step never ran.
    EXPECT_FALSE(fs::exists(step_log(1)));
    EXPECT_NE(read_file(step_log(2)).find("Splitting 1.21.1.jar"), std::string::npos);
    EXPECT_NE(read_file(step_log(3)).find("Patched"), std::string::npos);
    EXPECT_FALSE(fs::exists(step_log(4)));
    ASSERT_FALSE(updates_.empty());
    // The total leaves out the server step, and the mappings step is reported though no process is
    // started for it.
    EXPECT_EQ(updates_.front().status, "NeoForge: обработка 1/3");
    EXPECT_TRUE(updates_.front().determinate);

    // A second run appends to the same logs.
    const auto first = read_file(step_log(2));
    ASSERT_TRUE(run());
    // rfind() from position 0 can match only at the very start, so this asks whether the new log
    // begins with the old one. With the size check below it proves appending rather than
    // rewriting.
    EXPECT_EQ(read_file(step_log(2)).rfind(first, 0), 0u);
    EXPECT_GT(read_file(step_log(2)).size(), first.size());
}

TEST_F(NeoForgeProcessorsTest, UncheckedMappingsStopTheRunBeforeAnyProcess) {
    mappings_ = "changed";
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_error(GameErrorKind::Integrity, "Не проверены официальные Mojang mappings."));
    // Step 2 would start the first process, so its missing log shows that the check came before
    // it.
    EXPECT_FALSE(fs::exists(step_log(2)));
}

TEST_F(NeoForgeProcessorsTest, AFailingProcessorStopsTheRunWithItsCode) {
    // Two processors stand before index 2, but the server one is not counted, so the failing
    // processor becomes client step 2. Splitting moves to step 3, whose missing log then shows
    // that the run stopped.
    spec_.processors.insert(spec_.processors.begin() + 2,
                            json{{"jar", test_tool("failingprocessor")}, {"classpath", json::array()}, {"args", json::array()}});
    spec_.libraries.push_back({test_tool("failingprocessor"), devserver::read_whole_file(kJavaDir / "standin-failingprocessor.jar")});
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, GameErrorKind::Invalid);
    EXPECT_EQ(result.error().message, "Процесс завершился с кодом 1. Подробности: " + step_log(2).string());
    EXPECT_NE(read_file(step_log(2)).find("giving up"), std::string::npos);
    EXPECT_FALSE(fs::exists(step_log(3)));
}

TEST_F(NeoForgeProcessorsTest, AProcessorPastTheTimeLimitIsKilled) {
    spec_.processors = json::array();
    add_test_processor("sleepingprocessor", json::array());
    const auto started = std::chrono::steady_clock::now();
    const auto result = run(std::chrono::milliseconds(1500));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Превышено время работы процесса. Журнал: " + step_log(1).string());
    // The measured time includes staging the files and starting Java, so the bound is far above
    // the limit of 1.5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(NeoForgeProcessorsTest, AGrandchildLeftBehindIsKilledWithTheProcessor) {
    spec_.processors = json::array();
    const auto pid_file = dir_ / "grandchild.pid";
    add_test_processor("forkingprocessor", json::array({"--pid-file", pid_file.string()}));
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Процесс завершился с кодом 1. Подробности: " + step_log(1).string());
    const auto pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
    // kill() with 0 or a negative number addresses a process group, which would make the loop
    // below test the wrong thing.
    ASSERT_GT(pid, 0);
    // Killed and reaped by init: gone within a moment.
    bool gone = false;
    // Signal 0 sends nothing and only asks whether the process exists. A killed process still
    // exists until it is reaped, hence up to 100 tries 20 ms apart, about 2 seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = kill(pid, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST_F(NeoForgeProcessorsTest, CancellingARunningProcessorKillsIt) {
    spec_.processors = json::array();
    add_test_processor("sleepingprocessor", json::array());
    CancelSignal cancel;
    // Cancels once the processor says it runs: a fixed delay could end the run before the
    // processor starts on a busy machine.
    std::jthread canceller([this, cancel](std::stop_token stop) {
        const auto started = [this] {
            std::lock_guard lock(updates_mutex_);
            return std::any_of(updates_.begin(), updates_.end(), [](const ProgressUpdate& update) {
                return update.detail.find("sleeping processor started") != std::string::npos;
            });
        };
        // The stop request matters when run() returns before the processor prints anything: the
        // jthread destructor asks for the stop and joins, and without this condition it would wait
        // for good.
        while (!stop.stop_requested() && !started()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        cancel.request_cancel();
    });
    const auto result = run(kProcessorTimeLimit, cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              game_error(GameErrorKind::Cancelled, "Установка отменена; незавершённые файлы сохранены."));
}

TEST_F(NeoForgeProcessorsTest, RefusesMissingLibrariesAndOutputs) {
    // Index 2 is the split step. The coordinate is not in spec_.libraries, so run() never stages a
    // file for it.
    spec_.processors[2]["classpath"] = json::array({"net.example:absent:1"});
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Не установлена библиотека процессора NeoForge.");

    SetUp();
    spec_.processors = json::array();
    // With the processor list empty no step can fail, so the error comes from the undeclared
    // output alone.
    spec_.data.erase("PATCHED");
    result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Не задан выход клиентского процессора.");
}

TEST(ProcessorCommandLine, HasTheFixedJvmOptions) {
    // The processor's own jar leads the class path, where Java takes the first match for a class.
    // Java hands everything after the main class to the program, so the JVM options have to stand
    // before it.
    EXPECT_EQ(processor_command_line({"/l/J.jar", "/l/A.jar", "/l/B.jar"}, "M", {"--x", "y"}),
              (std::vector<std::string>{"-Xmx1024M", "-XX:ActiveProcessorCount=4", "-Djava.awt.headless=true", "-cp",
                                        "/l/J.jar:/l/A.jar:/l/B.jar", "M", "--x", "y"}));
}

}  // namespace
}  // namespace veltra::game
