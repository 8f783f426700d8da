// A stand-in launcher for the updater tests: the real updater modes and acknowledgement of
// the self-update, with the launcher's side of the hand-over played by this program. It
// carries the build's release marker (the tests rewrite it to make a "new version").
//
// Its roles, by command line and environment:
//   updater modes (--veltra-update-apply ...): run_updater_mode with the limits
//     VELTRA_STAND_IN_EXIT_WAIT_MS and VELTRA_STAND_IN_READY_MS; with
//     VELTRA_STAND_IN_CRASH_AFTER=k the process ends with _exit(99) right after its k-th
//     file change.
//   new version (--veltra-update-ack <id>): acknowledge_update, unless VELTRA_STAND_IN_NEW is
//     "crash" (ends at once without confirming), "crash-leaving-package" (the same, after
//     writing package.json into the transaction, as an installer run that could not be undone)
//     or "late" (confirms after three seconds); then runs for a second and exits.
//   installer (/VERYSILENT ... /DIR=<folder> /LOG=<file>): VELTRA_STAND_IN_INSTALLER says how
//     it ends: "exit:N" (nothing changed), "crash" (killed after replacing the launcher),
//     "stale" (installs but leaves the registration) or empty (installs the launcher from
//     VELTRA_STAND_IN_INSTALLER_FROM, new uninstaller files and the version 0.2.0 in the
//     registration file VELTRA_STAND_IN_REGISTRATION).
//   any role: with VELTRA_STAND_IN_RANDOM=fails the system's random source fails (ENOSYS)
//     from the start; the program ends with 77 when the system refuses to arrange that.
//   launcher (no arguments): with VELTRA_STAND_IN_STAGED=<id> starts the updater for that
//     transaction and quits (0) once it is armed while still running, or ends with 4 when
//     the updater ended first, armed or not (VELTRA_STAND_IN_LAUNCHER=stay: never quits);
//     without it, exits at once (a start that works).

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/seccomp.h"
#include "update/registration.h"
#include "update/update_handoff.h"
#include "update/updater_modes.h"

namespace {

using namespace veltra::update;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

/// Ends the process right after the k-th change.
class CrashingChanges final : public FileChanges {
public:
    explicit CrashingChanges(int limit) : limit_(limit) {}
    veltra::Result<void, std::string> copy_file_new(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return count(FileChanges::copy_file_new(a, b));
    }
    veltra::Result<void, std::string> replace_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
        return count(FileChanges::replace_file(a, b));
    }
    veltra::Result<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) override {
        return count(FileChanges::write_file(path, bytes));
    }
    veltra::Result<void, std::string> create_marker(const std::filesystem::path& path) override {
        return count(FileChanges::create_marker(path));
    }
    veltra::Result<void, std::string> remove_file(const std::filesystem::path& path) override {
        return count(FileChanges::remove_file(path));
    }

private:
    veltra::Result<void, std::string> count(veltra::Result<void, std::string> done) {
        if (done && ++changes_ == limit_) _exit(99);
        return done;
    }
    int limit_;
    int changes_ = 0;
};

void put_file(const std::filesystem::path& path, const std::string& bytes) {
    const auto temporary = path.string() + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(temporary, std::filesystem::perms(0755));
    std::filesystem::rename(temporary, path);
}

int installer_role(const std::vector<std::string>& arguments) {
    std::filesystem::path dir;
    for (const auto& argument : arguments) {
        if (argument.starts_with("/DIR=")) dir = argument.substr(5);
        if (argument.starts_with("/LOG=")) std::ofstream(argument.substr(5)) << "installer log\n";
    }
    const std::string how = env("VELTRA_STAND_IN_INSTALLER");
    if (how.starts_with("exit:")) return std::stoi(how.substr(5));
    std::ifstream in(env("VELTRA_STAND_IN_INSTALLER_FROM"), std::ios::binary);
    put_file(dir / "veltra-launcher", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    if (how == "crash") ::raise(SIGKILL);
    put_file(dir / "unins000.exe", "uninstaller 0.2.0");
    put_file(dir / "unins000.dat", "uninstaller data 0.2.0");
    if (how == "stale") return 0;
    auto written = write_display_version(env("VELTRA_STAND_IN_REGISTRATION"), *parse_semver("0.2.0"));
    return written ? 0 : 5;
}

/// Makes every getrandom of this process fail with ENOSYS; false when the filter is refused.
bool make_random_fail() {
    return veltra::test::install_seccomp_filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

int launcher_role() {
    const std::string staged = env("VELTRA_STAND_IN_STAGED");
    if (staged.empty()) return 0;
    auto layout = install_layout();
    if (!layout) {
        std::cerr << "stand-in: " << layout.error() << "\n";
        return 2;
    }
    auto transaction = open_transaction(layout->updates_dir, staged);
    if (!transaction) return 2;
    auto updater = start_updater(*transaction, *layout);
    if (!updater) {
        std::cerr << "stand-in: " << updater.error() << "\n";
        return 2;
    }
    const bool stay = env("VELTRA_STAND_IN_LAUNCHER") == "stay";
    for (;;) {
        // As the window's watch: an updater that ended failed, armed or not, and the launcher
        // runs on; only one that armed and still runs takes over.
        auto ended = updater->wait_for(std::chrono::milliseconds(0));
        const bool running = ended && !*ended;
        if (!stay && !running) return 4;
        if (!stay && is_update_armed(*transaction)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (env("VELTRA_STAND_IN_RANDOM") == "fails" && !make_random_fail()) return 77;
    if (!arguments.empty() && arguments[0] == "/VERYSILENT") return installer_role(arguments);
    UpdaterLimits limits;
    if (!env("VELTRA_STAND_IN_EXIT_WAIT_MS").empty()) {
        limits.launcher_exit = std::chrono::milliseconds(std::stol(env("VELTRA_STAND_IN_EXIT_WAIT_MS")));
    }
    if (!env("VELTRA_STAND_IN_READY_MS").empty()) {
        limits.ready = std::chrono::milliseconds(std::stol(env("VELTRA_STAND_IN_READY_MS")));
    }
    const std::string crash_after = env("VELTRA_STAND_IN_CRASH_AFTER");
    CrashingChanges crashing(crash_after.empty() ? 0 : std::stoi(crash_after));
    FileChanges& changes = crash_after.empty() ? system_file_changes() : crashing;
    auto mode = run_updater_mode(arguments, limits, changes);
    if (!mode) {
        std::cerr << "Error: " << mode.error() << std::endl;
        return 1;
    }
    if (*mode) return 0;
    if (!arguments.empty() && arguments[0] == "--veltra-update-ack") {
        if (env("VELTRA_STAND_IN_NEW") == "crash") return 3;
        if (env("VELTRA_STAND_IN_NEW") == "crash-leaving-package" && arguments.size() == 2) {
            if (auto layout = install_layout()) std::ofstream(layout->updates_dir / arguments[1] / "package.json") << "{}";
            return 3;
        }
        if (env("VELTRA_STAND_IN_NEW") == "late") std::this_thread::sleep_for(std::chrono::seconds(3));
        if (auto acknowledged = acknowledge_update(arguments); !acknowledged) {
            std::cerr << "Launcher update confirmation: " << acknowledged.error() << std::endl;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return 0;
    }
    return launcher_role();
}
