// The portable update as real processes: a stand-in launcher starts its updater copy, which
// checks the staged transaction, swaps the executable, waits for the new version's
// confirmation, and restores the previous one when that fails. The crash matrix ends the
// updater right after each of its file changes.

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "devserver/update_service.h"
#include "game/files/files.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tuf_test_repository.h"
#include "update/release_check.h"
#include "update/release_marker.h"
#include "update/update_handoff.h"
#include "update/update_layout.h"
#include "update/update_repository.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using veltra::test::read_file;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, fs::perms(0755));
}

const std::string& stand_in_bytes() {
    static const std::string bytes = read_file(VELTRA_UPDATE_STAND_IN);
    return bytes;
}

const std::string& new_version_bytes() {
    static const std::string bytes = devserver::rewrite_release_marker(stand_in_bytes(), "0.1.9", "0.2.0");
    return bytes;
}

/// Runs a program with the arguments; its exit code and standard error.
std::pair<int, std::string> run_capturing(const fs::path& program, std::vector<std::string> arguments,
                                          std::vector<std::string> extra);

/// An install folder holding the stand-in launcher, with a staged 0.2.0 transaction.
class UpdaterRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(new_version_bytes(), stand_in_bytes()) << "the stand-in carries no release marker";
        write_file(install_ / "veltra-launcher", stand_in_bytes());
        layout_ = layout_from_dir(install_.path()).value();
        stage();
    }

    /// What the install thread leaves: payload.exe and the verified metadata.
    void stage() {
        auto transport = std::make_shared<test::MemoryTransport>();
        devserver::UpdateRepositoryOptions options;
        options.now = static_cast<std::int64_t>(std::time(nullptr));
        options.targets = {{kLauncherTarget, new_version_bytes(), test::release_json("0.2.0"), std::nullopt}};
        const std::string source = update_source().value();
        for (const auto& [path, bytes] : devserver::build_update_repository(test::world_keys(), options)) {
            transport->files[source + path] = bytes;
        }
        const auto store = prepare_tuf_dir(layout_).value();
        auto repository =
            load_tuf_repository(repository_settings(source, store).value(), transport);
        ASSERT_TRUE(repository) << repository.error();
        // The repository moves on while the download runs: the saved metadata is still the
        // one the staged files were checked against.
        auto newer = options;
        newer.timestamp_version = newer.snapshot_version = newer.targets_version = 2;
        newer.targets.at(0).custom = test::release_json("0.3.0");
        for (const auto& [path, bytes] :
             devserver::build_update_repository(test::world_keys(), newer)) {
            transport->files[source + path] = bytes;
        }
        transaction_ = new_transaction(layout_).value();
        write_file(transaction_.dir / "payload.exe", new_version_bytes());
        fs::create_directory(transaction_.dir / "metadata");
        ASSERT_TRUE(
            repository->save_metadata(transaction_.dir / "metadata",
                                      std::chrono::steady_clock::now() + std::chrono::seconds(45)));
        // The check on the launcher's side raised the histories already.
        ASSERT_TRUE(check_release(*repository, layout_, std::nullopt, release_version()));
    }

    /// Runs the installed launcher with the environment `extra` and waits for it.
    platform::ExitStatus run_installed(std::vector<std::string> extra, std::vector<std::string> arguments = {}) {
        platform::ChildCommand command;
        command.program = layout_.exe;
        command.arguments = std::move(arguments);
        command.environment = platform::current_environment();
        command.environment.push_back("VELTRA_GAME_ROOT=" + (install_ / "game").string());
        command.environment.push_back("XDG_DATA_HOME=" + (install_ / "data").string());
        command.environment.push_back("VELTRA_STAND_IN_EXIT_WAIT_MS=5000");
        command.environment.push_back("VELTRA_STAND_IN_READY_MS=5000");
        for (auto& item : extra) command.environment.push_back(std::move(item));
        command.working_directory = install_.path();
        command.die_with_launcher = true;  // ends with the test, whatever way it ends
        auto child = platform::ChildProcess::start(std::move(command));
        EXPECT_TRUE(child);
        return child ? child->wait().value_or(platform::ExitStatus{true, 9}) : platform::ExitStatus{true, 9};
    }

    /// Waits until no process of the install's executables or its updater runs any more.
    /// Waits until no process of the install runs but `except`.
    void wait_for_quiet(milliseconds limit = milliseconds(20'000), pid_t except = 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string busy;
        while (std::chrono::steady_clock::now() < deadline) {
            busy.clear();
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::error_code error;
                const auto exe = fs::read_symlink(entry.path() / "exe", error);
                const std::string pid = entry.path().filename().string();
                if (!error && exe.string().starts_with(fs::canonical(install_.path()).string()) &&
                    pid != std::to_string(except)) {
                    busy += " " + pid + " (" + exe.string() + ")";
                }
            }
            if (busy.empty()) return;
            std::this_thread::sleep_for(milliseconds(50));
        }
        ADD_FAILURE() << "processes of the install still run:" << busy;
    }

    std::optional<InstallResult> result() {
        const auto path = layout_.channel_dir / "result.json";
        if (!fs::exists(path)) return std::nullopt;
        return read_update_record<InstallResult>(path).value();
    }

    veltra::test::TempDir install_;
    InstallLayout layout_;
    UpdateTransaction transaction_;
};

TEST_F(UpdaterRoad, SwapsConfirmsAndRecordsTheNewVersion) {
    EXPECT_TRUE(run_installed({"VELTRA_STAND_IN_STAGED=" + transaction_.id}).success());
    wait_for_quiet();
    EXPECT_EQ(read_file(layout_.exe), new_version_bytes());
    EXPECT_EQ(read_file(transaction_.dir / "previous.exe"), stand_in_bytes());
    EXPECT_FALSE(fs::exists(transaction_.dir / "payload.exe"));
    EXPECT_EQ(result(), InstallResult::installed("0.2.0"));
    EXPECT_EQ(read_update_record<Journal>(transaction_.dir / "journal.json").value().version.text(), "0.2.0");
    // The next start takes the result once.
    EXPECT_EQ(take_install_result(layout_), InstallResult::installed("0.2.0"));
    EXPECT_EQ(take_install_result(layout_), std::nullopt);
}

TEST_F(UpdaterRoad, ANewVersionThatDoesNotConfirmIsRolledBack) {
    EXPECT_TRUE(run_installed({"VELTRA_STAND_IN_STAGED=" + transaction_.id, "VELTRA_STAND_IN_NEW=crash"}).success());
    wait_for_quiet();
    EXPECT_EQ(read_file(layout_.exe), stand_in_bytes());
    EXPECT_EQ(result(), InstallResult::failure());
}

TEST_F(UpdaterRoad, ALauncherThatNeverExitsKeepsThePreviousVersion) {
    // The launcher stays; the updater gives up after its wait and leaves the install alone.
    platform::ChildCommand command;
    command.program = layout_.exe;
    command.environment = platform::current_environment();
    command.environment.push_back("VELTRA_GAME_ROOT=" + (install_ / "game").string());
    command.environment.push_back("XDG_DATA_HOME=" + (install_ / "data").string());
    command.environment.push_back("VELTRA_STAND_IN_EXIT_WAIT_MS=1000");
    command.environment.push_back("VELTRA_STAND_IN_STAGED=" + transaction_.id);
    command.environment.push_back("VELTRA_STAND_IN_LAUNCHER=stay");
    command.die_with_launcher = true;
    auto launcher = platform::ChildProcess::start(std::move(command)).value();
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(15'000);
    while (!fs::exists(transaction_.dir / "armed") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(transaction_.dir / "armed"));
    // The updater is the only other process of the install; it gives up and ends.
    wait_for_quiet(milliseconds(20'000), launcher.pid());
    launcher.kill();
    (void)launcher.wait();
    wait_for_quiet();
    EXPECT_EQ(read_file(layout_.exe), stand_in_bytes());
    EXPECT_FALSE(fs::exists(transaction_.dir / "previous.exe"));
    EXPECT_EQ(result(), std::nullopt);
}

TEST_F(UpdaterRoad, TheRecoveryCopyArmsOnlyForItsOwnRunningLauncher) {
    const fs::path copy = transaction_.dir / "recovery-0123456789abcdef.exe";
    write_file(copy, stand_in_bytes());
    pid_t gone = 0;
    {
        platform::ChildCommand command;
        command.program = "/bin/true";
        auto ended = platform::ChildProcess::start(std::move(command)).value();
        gone = ended.pid();
        ASSERT_TRUE(ended.wait());
    }  // reaped here
    const struct {
        const char* name;
        pid_t pid;
        const char* error;  // nullptr: the system's
    } cases[] = {
        {"an unrelated running process", ::getpid(), "Не подтверждён процесс Veltra Launcher."},
        {"a process that has ended", gone, nullptr},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto [code, text] = run_capturing(copy, {"--veltra-package-recover", std::to_string(item.pid), transaction_.id}, {});
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find(std::string("Error: ") + (item.error ? item.error : "")), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(transaction_.dir / "recovery-armed"));
    }
    EXPECT_EQ(read_file(layout_.exe), stand_in_bytes());
}

TEST_F(UpdaterRoad, AFailedInstallThatLeavesPackageJsonStartsNothing) {
    // The install step leaves package.json, as an installer update does when the previous
    // install could not be put back: the next start's recovery owns the transaction, so the
    // updater only reports.
    auto [code, text] = run_capturing(layout_.exe, {},
                                      {"VELTRA_STAND_IN_STAGED=" + transaction_.id,
                                       "VELTRA_STAND_IN_NEW=crash-leaving-package",
                                       "VELTRA_GAME_ROOT=" + (install_ / "game").string(),
                                       "XDG_DATA_HOME=" + (install_ / "data").string(),
                                       "VELTRA_STAND_IN_EXIT_WAIT_MS=5000", "VELTRA_STAND_IN_READY_MS=5000"});
    wait_for_quiet();
    EXPECT_EQ(code, 0) << text;  // the launcher quit once the updater armed
    EXPECT_NE(text.find("Update failed: Новая версия не подтвердила запуск."), std::string::npos) << text;
    EXPECT_NE(text.find("Error: Новая версия не подтвердила запуск."), std::string::npos) << text;
    EXPECT_EQ(read_file(layout_.exe), stand_in_bytes());
    EXPECT_EQ(result(), InstallResult::failure());
    EXPECT_TRUE(fs::exists(transaction_.dir / "package.json"));
    // A launcher started again would have handed package.json to a recovery copy.
    for (const auto& entry : fs::directory_iterator(transaction_.dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("recovery-")) << entry.path();
    }
}

TEST_F(UpdaterRoad, CommandLineAndPlacementAreChecked) {
    // Copies of the updater run by hand, from the right and from a wrong place.
    write_file(transaction_.dir / "updater.exe", stand_in_bytes());
    veltra::test::TempDir elsewhere;
    write_file(elsewhere / "updater.exe", stand_in_bytes());
    const std::string own = std::to_string(::getpid());
    const struct {
        const char* name;
        fs::path program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"two arguments", transaction_.dir / "updater.exe", {"--veltra-update-apply", own}},
        {"four arguments", transaction_.dir / "updater.exe", {"--veltra-update-apply", own, transaction_.id, "x"}},
        {"a bad process id", transaction_.dir / "updater.exe", {"--veltra-update-apply", "12a", transaction_.id}},
        {"a misplaced copy", elsewhere / "updater.exe", {"--veltra-update-apply", own, transaction_.id}},
        {"a foreign process", transaction_.dir / "updater.exe", {"--veltra-update-apply", own, transaction_.id}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto [code, text] = run_capturing(item.program, item.arguments, {});
        EXPECT_EQ(code, 1);
        EXPECT_NE(text.find("Error: "), std::string::npos) << text;
    }
    EXPECT_EQ(read_file(layout_.exe), stand_in_bytes());
}

TEST_F(UpdaterRoad, CrashAfterEveryFileChangeLeavesAWorkingInstall) {
    const std::string history_before = read_file(layout_.channel_dir / "history.json");
    for (int k = 1;; ++k) {
        SCOPED_TRACE("crash after change " + std::to_string(k));
        fs::remove_all(install_.path());
        fs::create_directory(install_.path());
        SetUp();
        // The stand-in launcher ends with 4 when its updater ends before the launcher quits.
        (void)run_installed({"VELTRA_STAND_IN_STAGED=" + transaction_.id, "VELTRA_STAND_IN_CRASH_AFTER=" + std::to_string(k)});
        wait_for_quiet();
        const std::string installed = read_file(layout_.exe);
        const bool old_in_place = installed == stand_in_bytes();
        EXPECT_TRUE(old_in_place || installed == new_version_bytes());
        const auto outcome = result();
        if (outcome) {
            EXPECT_EQ(*outcome, old_in_place ? InstallResult::failure() : InstallResult::installed("0.2.0"));
        }
        EXPECT_EQ(read_file(layout_.channel_dir / "history.json"), history_before);
        // The next start works (without an update staged it ends at once with success).
        EXPECT_TRUE(run_installed({}).success());
        if (outcome && !outcome->failed) break;  // the run got through all its changes
        ASSERT_LT(k, 20);
    }
}

std::pair<int, std::string> run_capturing(const fs::path& program, std::vector<std::string> arguments,
                                          std::vector<std::string> extra) {
    platform::ChildCommand command;
    command.program = program;
    command.arguments = std::move(arguments);
    command.environment = platform::current_environment();
    for (auto& item : extra) command.environment.push_back(std::move(item));
    command.stderr_mode = platform::ChildStream::Pipe;
    command.die_with_launcher = true;
    auto child = platform::ChildProcess::start(std::move(command)).value();
    auto err = child.take_stderr();
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(err.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return {child.wait().value().code, text};
}

TEST_F(UpdaterRoad, AnUpdaterKilledWhileAwaitingTheConfirmationLeavesAVerifiedInstall) {
    EXPECT_TRUE(run_installed({"VELTRA_STAND_IN_STAGED=" + transaction_.id, "VELTRA_STAND_IN_NEW=late"}).success());
    // The swap is done once the new version runs; the updater waits for its confirmation.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(15'000);
    std::vector<pid_t> updaters;
    while (std::chrono::steady_clock::now() < deadline) {
        // A child the updater has just forked shows the updater's program until it runs its own,
        // so the updater is the one process left once that moment has passed.
        updaters = platform::processes_running(transaction_.dir / "updater.exe");
        if (updaters.size() == 1 && !platform::processes_running(layout_.exe).empty()) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(updaters.size(), 1u);
    ASSERT_EQ(::kill(updaters[0], SIGKILL), 0);
    wait_for_quiet();
    EXPECT_EQ(read_file(layout_.exe), new_version_bytes());  // verified before the move
    EXPECT_EQ(result(), std::nullopt);                         // no result is claimed
    EXPECT_TRUE(run_installed({}).success());
}

TEST_F(UpdaterRoad, AStartWithInterruptedOrRunningInstallerUpdates) {
    // The stand-in launcher ends with 2 when it gets past the start (its staged id is bogus).
    const std::vector<std::string> past_start{"VELTRA_STAND_IN_STAGED=" + std::string(32, '0')};
    EXPECT_EQ(run_capturing(layout_.exe, {}, past_start).first, 2);
    // Missing: not created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(layout_.updates_dir / "setup.lock")));
    fs::create_symlink(install_ / "elsewhere.lock", layout_.updates_dir / "setup.lock");
    auto linked = run_capturing(layout_.exe, {}, past_start);
    EXPECT_EQ(linked.first, 1);
    EXPECT_NE(linked.second.find("Недопустимый файл в каталоге обновления."), std::string::npos)
        << linked.second;
    EXPECT_FALSE(fs::exists(install_ / "elsewhere.lock"));  // not followed
    fs::remove(layout_.updates_dir / "setup.lock");
    {
        auto held = platform::FileLock::try_acquire(layout_.updates_dir / "setup.lock").value();
        auto silent = run_capturing(layout_.exe, {}, past_start);
        EXPECT_EQ(silent.first, 0) << silent.second;
    }
    // An interrupted installer update while another process holds either lock: that process
    // is at work on the update, so this start ends silently and hands nothing over.
    const auto interrupted = new_transaction(layout_).value();
    std::ofstream(interrupted.dir / "package.json") << "{}";
    for (const char* lock : {"operation.lock", "setup.lock"}) {
        SCOPED_TRACE(lock);
        auto held = platform::FileLock::try_acquire(layout_.updates_dir / lock).value();
        auto silent = run_capturing(layout_.exe, {}, past_start);
        EXPECT_EQ(silent.first, 0) << silent.second;
        EXPECT_EQ(silent.second, "");
        for (const auto& entry : fs::directory_iterator(interrupted.dir)) {
            EXPECT_EQ(entry.path().filename(), "package.json");
        }
    }
    // The random source failing while the hand-over is prepared: the system's own error.
    std::vector<std::string> no_random = past_start;
    no_random.push_back("VELTRA_STAND_IN_RANDOM=fails");
    auto unnamed = run_capturing(layout_.exe, {}, no_random);
    if (unnamed.first != 77) {  // 77: this system refuses the filter
        EXPECT_EQ(unnamed.first, 1);
        EXPECT_EQ(unnamed.second,
                  "Error: " + std::error_code(ENOSYS, std::generic_category()).message() + "\n");
        for (const auto& entry : fs::directory_iterator(interrupted.dir)) {
            EXPECT_EQ(entry.path().filename(), "package.json");
        }
    }
    const auto second = new_transaction(layout_).value();
    std::ofstream(second.dir / "package.json") << "{}";
    auto two = run_capturing(layout_.exe, {}, past_start);
    EXPECT_EQ(two.first, 1);
    EXPECT_NE(two.second.find("Обнаружено несколько незавершённых обновлений."), std::string::npos);
}

TEST_F(UpdaterRoad, UninstallStepsCleanOnlyWhatTheSelfUpdateLeft) {
    const std::vector<std::string> data{"XDG_DATA_HOME=" + (install_ / "data").string()};
    auto refused = run_capturing(layout_.exe, {"--veltra-uninstall-clean"}, data);
    EXPECT_EQ(refused.first, 1);
    EXPECT_NE(refused.second.find("Удаление доступно только для зарегистрированной установки."), std::string::npos);

    fs::create_directories(install_ / "data/VeltraLauncher");
    const std::string folder = fs::canonical(install_.path()).string();
    std::ofstream(install_ / "data/VeltraLauncher/uninstall-registration.json")
        << nlohmann::json{{"InstallLocation", folder}, {"UninstallString", "\"" + folder + "/unins000.exe\""},
                          {"DisplayVersion", "0.1.9"}}.dump();
    auto extra = run_capturing(layout_.exe, {"--veltra-uninstall-clean", "x"}, data);
    EXPECT_NE(extra.second.find("Некорректный запрос удаления."), std::string::npos);

    // What must stay: foreign files and folders, an id in upper case, a "release" folder.
    std::ofstream(layout_.updates_dir / "operation.lock") << "";
    std::string upper = transaction_.id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::create_directory(layout_.updates_dir / (upper == transaction_.id ? "release-id" : upper));
    fs::create_directory(layout_.updates_dir / "release");
    const auto second = new_transaction(layout_).value();
    std::ofstream(second.dir / "notes.txt") << "mine";
    std::ofstream(second.dir / "recovery-0123456789ABCDEF.exe") << "";
    std::ofstream(second.dir / "RECOVERY-0123456789abcdef.exe") << "";
    fs::create_directory(second.dir / "metadata");
    std::ofstream(second.dir / "metadata/.timestamp.json-1f2e.tmp") << "";
    std::ofstream(second.dir / "metadata" / game::temporary_file_name("root.json", "0123456789abcdef")) << "";
    std::ofstream(second.dir / "metadata/2.root.json") << "";

    // Prepare with no launcher running deletes nothing and leaves no request.
    auto prepared = run_capturing(layout_.exe, {"--veltra-uninstall-prepare"}, data);
    EXPECT_EQ(prepared.first, 0) << prepared.second;
    EXPECT_TRUE(fs::exists(transaction_.dir / "payload.exe"));
    EXPECT_FALSE(fs::exists(layout_.updates_dir / "removal.request"));

    auto cleaned = run_capturing(layout_.exe, {"--veltra-uninstall-clean"}, data);
    EXPECT_EQ(cleaned.first, 0) << cleaned.second;
    EXPECT_FALSE(fs::exists(transaction_.dir));
    EXPECT_FALSE(fs::exists(layout_.channel_dir));
    EXPECT_TRUE(fs::exists(second.dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(second.dir / "RECOVERY-0123456789abcdef.exe"));
    EXPECT_FALSE(fs::exists(second.dir / "recovery-0123456789ABCDEF.exe"));
    EXPECT_FALSE(fs::exists(second.dir / "metadata"));
    EXPECT_TRUE(fs::exists(layout_.updates_dir / "operation.lock"));
    EXPECT_TRUE(fs::exists(layout_.updates_dir / "release"));
}

}  // namespace
}  // namespace veltra::update
