// The installer road as real processes: the stand-in launcher plays the installer (its end
// chosen per test) and the new version; the registration file plays the uninstall entry.

#include "update/package_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devserver/update_service.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "testing/budget.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "update/exe_checks.h"
#include "update/json_boxed.h"
#include "update/registration.h"
#include "update/release_marker.h"

namespace veltra::update {
namespace {
namespace package_road {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) { return veltra::test::read_file(path); }

/// Replaces the file by renaming a new one over it (a launcher may still run from it).
void put(const fs::path& path, const std::string& bytes) {
    // The new file lies beside the target, so the rename stays within one file system and swaps
    // the name in one step. A process still running the old file keeps its old inode.
    const fs::path temporary = path.string() + ".put";
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the rename.
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
    // The launchers and the installer are started as programs, so they need the execute bit; the
    // data files get it too, which does no harm.
    fs::permissions(temporary, fs::perms(0755));
    fs::rename(temporary, path);
}

const std::string& old_launcher() {
    // Read once per process, because nearly every test compares or writes these bytes.
    static const std::string bytes = slurp(VELTRA_UPDATE_STAND_IN);
    return bytes;
}

const std::string& new_launcher() {
    // Made from the old launcher by changing its release marker, so it runs as well and a
    // comparison of bytes tells which version is installed.
    static const std::string bytes = devserver::rewrite_release_marker(old_launcher(), "0.1.9", "0.2.0");
    return bytes;
}

// Takes only valid version texts, as the parse result is used unchecked.
SemVer version(const char* text) { return *parse_semver(text); }

/// Where the launcher's processes find the registration with XDG_DATA_HOME=<temp>/data.
fs::path registration_in(const fs::path& temp) { return temp / "data/VeltraLauncher/uninstall-registration.json"; }

/// The offer of 0.2.0 whose launcher is <temp>/new-launcher and whose installer is `setup`.
UpdateOffer offer_in(const fs::path& temp, const fs::path& setup) {
    UpdateOffer offer;
    offer.release.version = version("0.2.0");
    // The digests are taken from the files themselves, so both files must already exist and carry
    // their markers: the launcher the one for release 0.2.0, the installer its build marker. The
    // offer then matches exactly what lies on disk, and a test that wants a mismatch changes the
    // offer or the file afterwards.
    const auto launcher = validate_update_exe(temp / "new-launcher", release_marker_for(version("0.2.0"))).value();
    offer.sha256 = launcher.sha256;
    offer.length = launcher.size;
    const auto installer = validate_update_exe(setup, installer_build_marker()).value();
    offer.package = PackagePart{installer.sha256, installer.size};
    return offer;
}

/// Stages the installer of `transaction` for the install under `temp` (set up as `PackageRoad`
/// does).
Result<void, std::string> stage_in(const fs::path& temp, const InstallLayout& layout, const UpdateTransaction& transaction,
                                   const UpdateOffer& offer, FileChanges& changes) {
    // The fixture and the child process of the last test both stage through here, so the two use
    // the same registration path and limits.
    return stage_installer(layout, transaction, offer, registration_in(temp), std::nullopt, changes,
                           std::chrono::milliseconds(5'000));
}

/// A registered 0.1.9 install with a staged 0.2.0 transaction and its signed installer.
class PackageRoad : public ::testing::Test {
protected:
    // The order matters: setup() lies in the transaction's folder, so the transaction comes before
    // the installer is written, and offer_in hashes the finished files, so it comes after both.
    // The last test calls this again on the same temp_, which works because existing folders are
    // accepted, files are replaced and a new transaction is opened.
    void SetUp() override {
        fs::create_directory(temp_ / "install");
        put(temp_ / "install/veltra-launcher", old_launcher());
        put(temp_ / "install/unins000.exe", "uninstaller 0.1.9");
        put(temp_ / "install/unins000.dat", "uninstaller data 0.1.9");
        put(temp_ / "new-launcher", new_launcher());
        layout_ = layout_from_dir(temp_ / "install").value();
        fs::create_directories(registration().parent_path());
        register_version("0.1.9");
        transaction_ = new_transaction(layout_).value();
        ASSERT_TRUE(write_update_record(transaction_.dir / "journal.json", Journal{version("0.2.0"), ""}));
        put(setup(), old_launcher() + installer_build_marker() + installer_version_field(version("0.2.0")));

        offer_ = offer_in(temp_.path(), setup());

        ::setenv("VELTRA_STAND_IN_INSTALLER_FROM", (temp_ / "new-launcher").c_str(), 1);
        ::setenv("VELTRA_STAND_IN_REGISTRATION", registration().c_str(), 1);
        // An empty value stands for an installer that completes its run. It is set here so that no
        // test depends on the end another one chose.
        installer_ends("");
    }
    void TearDown() override {
        // The environment belongs to the whole test process, so values left here would reach the
        // launchers started by later tests.
        for (const char* name : {"VELTRA_STAND_IN_INSTALLER", "VELTRA_STAND_IN_INSTALLER_FROM",
                                 "VELTRA_STAND_IN_REGISTRATION", "VELTRA_STAND_IN_NEW"}) {
            ::unsetenv(name);
        }
    }

    // The choice travels through the environment because the installer runs as a process of its
    // own.
    void installer_ends(const std::string& how) { ::setenv("VELTRA_STAND_IN_INSTALLER", how.c_str(), 1); }
    void register_version(const std::string& text) {
        // Opening the stream empties the file, so the entry is replaced as a whole.
        // InstallLocation and the quoted UninstallString point into this install, and only the
        // version changes between calls.
        std::ofstream(registration()) << nlohmann::json{{"InstallLocation", (temp_ / "install").string()},
                                                        {"UninstallString", "\"" + (temp_ / "install/unins000.exe").string() + "\""},
                                                        {"DisplayVersion", text}}
                                             .dump();
    }
    // Reads the entry through the launcher's own reader and expects one that fits layout_.exe; a
    // missing entry is not handled here.
    std::string registered() { return read_uninstall_entry(registration(), layout_.exe).value()->version.text(); }
    fs::path registration() const { return registration_in(temp_.path()); }
    fs::path setup() const { return transaction_.dir / "setup.exe"; }

    // A test can pass its own FileChanges to watch or interrupt the steps; by default the real
    // ones are used.
    Result<void, std::string> stage(FileChanges& changes = system_file_changes()) {
        return stage_in(temp_.path(), layout_, transaction_, offer_, changes);
    }

    /// The previous install, byte for byte, registered as 0.1.9.
    void expect_previous_install() {
        // Program, uninstaller, its data and the registration are checked together, since a mix of
        // two versions would be a broken install even if each file were intact.
        EXPECT_EQ(slurp(layout_.exe), old_launcher());
        EXPECT_EQ(slurp(temp_ / "install/unins000.exe"), "uninstaller 0.1.9");
        EXPECT_EQ(slurp(temp_ / "install/unins000.dat"), "uninstaller data 0.1.9");
        EXPECT_EQ(registered(), "0.1.9");
    }
    void expect_new_install() {
        EXPECT_EQ(slurp(layout_.exe), new_launcher());
        EXPECT_EQ(slurp(temp_ / "install/unins000.exe"), "uninstaller 0.2.0");
        EXPECT_EQ(registered(), "0.2.0");
    }
    /// Backups and package.json as the transaction leaves them after the copies.
    void make_backups_and_package() {
        // Each pair is the installed name and its backup name. Overwriting is allowed so that a
        // test can call this twice on one transaction.
        for (const auto& [from, to] : {std::pair{"veltra-launcher", "previous.exe"}, std::pair{"unins000.exe", "previous-unins.exe"},
                                       std::pair{"unins000.dat", "previous-unins.dat"}}) {
            fs::copy_file(temp_ / "install" / from, transaction_.dir / to, fs::copy_options::overwrite_existing);
        }
        // Records both versions and the digest and length of the new launcher. While this file
        // exists the run counts as undecided, and recovery acts on it.
        ASSERT_TRUE(write_update_record(transaction_.dir / "package.json",
                                        Pending{version("0.1.9"), version("0.2.0"), offer_.sha256, offer_.length}));
    }
    /// What the installer leaves after a complete run.
    void install_new_files() {
        // Leaves no ready.json: the confirmation comes from the new version, not from the
        // installer, so the state after this call is installed but unconfirmed.
        put(layout_.exe, new_launcher());
        put(temp_ / "install/unins000.exe", "uninstaller 0.2.0");
        put(temp_ / "install/unins000.dat", "uninstaller data 0.2.0");
        register_version("0.2.0");
    }

    // Declared first and so destroyed last: the other members hold paths into this folder.
    veltra::test::TempDir temp_;
    InstallLayout layout_;
    UpdateTransaction transaction_;
    UpdateOffer offer_;
};

TEST_F(PackageRoad, RunsTheInstallerAndKeepsTheConfirmedNewVersion) {
    const auto staged = stage();
    ASSERT_TRUE(staged) << staged.error();
    expect_new_install();
    // A finished run drops package.json, so a later recovery finds nothing to do, and keeps
    // ready.json as the new version's confirmation. The backups of 0.1.9 stay in the transaction's
    // folder.
    EXPECT_FALSE(fs::exists(transaction_.dir / "package.json"));
    EXPECT_TRUE(fs::exists(transaction_.dir / "ready.json"));
    EXPECT_TRUE(fs::exists(transaction_.dir / "setup.log"));  // the log names the job folder
    EXPECT_EQ(slurp(transaction_.dir / "previous.exe"), old_launcher());
    EXPECT_EQ(slurp(transaction_.dir / "previous-unins.dat"), "uninstaller data 0.1.9");
}

TEST_F(PackageRoad, AFailedRunPutsThePreviousInstallBack) {
    // The first four cases fail in the installer, the last one after it. "stale" ends with exit
    // code 0 and is still refused, so a clean exit alone does not prove that the update was
    // installed. In the last case the installer does its work, but the new version ends before
    // confirming its start.
    const struct {
        const char* installer;
        const char* new_version;
        const char* error;
    } cases[] = {
        {"exit:24", "", "Установщик для Linux отменил обновление (exit code: 24)."},
        {"exit:3", "", "Установщик для Linux отменил обновление (exit code: 3)."},
        {"crash", "", "Установщик для Linux отменил обновление (signal: 9)."},
        {"stale", "", "Установщик для Linux отменил обновление (exit code: 0)."},
        {"", "crash", "Новая версия не подтвердила запуск."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installer) + "/" + c.new_version);
        installer_ends(c.installer);
        ::setenv("VELTRA_STAND_IN_NEW", c.new_version, 1);
        const auto staged = stage();
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.error);
        // Whatever point the run reached, all of 0.1.9 has to be back, which also gives the next
        // case its starting state.
        expect_previous_install();
        EXPECT_FALSE(fs::exists(transaction_.dir / "package.json"));
        // The cases share one transaction, so each has to start without the backups and the
        // confirmation of the one before. The error_code overload keeps a failed removal from
        // throwing.
        for (const char* name : {"previous.exe", "previous-unins.exe", "previous-unins.dat", "ready.json"}) {
            std::error_code ignored;
            fs::remove(transaction_.dir / name, ignored);
        }
    }
}

TEST_F(PackageRoad, ExitTextOfAnInstallerEnd) {
    // The first member says whether a signal ended the process, the second is the signal or the
    // exit code.
    EXPECT_EQ(installer_exit_text({false, 0}), "exit code: 0");
    // As an int this code is negative, -1073741819; the text shows its unsigned bits in hex
    // instead.
    EXPECT_EQ(installer_exit_text({false, static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
    EXPECT_EQ(installer_exit_text({true, 11}), "signal: 11");
}

TEST_F(PackageRoad, RefusesAnInstallerThatIsNotTheSignedOneBeforeChangingAnything) {
    const std::string broken = "Нарушена целостность или версия подписанного установщика.";
    // One case cuts the last two bytes, the NUL, from this field. The text 0.2.1 is then present
    // but not ended, and that must not count as the version.
    const std::string field = installer_version_field(version("0.2.1"));
    const struct {
        const char* name;
        std::string bytes;  // empty: the staged installer
        std::optional<PackagePart> package;  // nothing: the file's own digest
        bool signed_installer;
        const char* expected_version;
        std::string error;
    } cases[] = {
        {"no installer target", "", std::nullopt, false, "0.2.0", "Нет подписанного установщика."},
        {"another version's field", "", std::nullopt, true, "0.2.1", broken},
        {"field without its NUL", old_launcher() + installer_build_marker() + field.substr(0, field.size() - 2),
         std::nullopt, true, "0.2.1", broken},
        {"another digest", "", PackagePart{std::string(64, 'a'), offer_.package->length}, true, "0.2.0", broken},
        {"no build marker", old_launcher() + installer_version_field(version("0.2.0")), std::nullopt, true, "0.2.0",
         "Содержимое не соответствует версии или каналу релиза."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) put(setup(), c.bytes);
        UpdateOffer offer = offer_;
        // The check looks for the field of this version, so "0.2.1" makes the version wrong while
        // the file stays as it is.
        offer.release.version = version(c.expected_version);
        offer.package = c.package;
        // When the case names no package of its own, the offer gets the file's real digest, so the
        // refusal can only come from the content. A file without the build marker yields no
        // digest; it gets a filler that cannot match, and the marker error must still be the one
        // reported.
        if (!c.package && c.signed_installer) {
            const auto digest = validate_update_exe(setup(), installer_build_marker());
            offer.package = digest ? PackagePart{digest->sha256, digest->size} : PackagePart{std::string(64, '0'), 1};
        }
        // The check alone and the whole staging must give the same error.
        const auto checked = check_signed_installer(setup(), offer);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.error);
        const auto staged = stage_installer(layout_, transaction_, offer, registration(), std::nullopt,
                                            system_file_changes());
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.error);
        // Neither backups nor package.json exist, so the refusal came before the first change and
        // there is nothing to recover.
        EXPECT_FALSE(fs::exists(transaction_.dir / "previous.exe"));
        EXPECT_FALSE(fs::exists(transaction_.dir / "package.json"));
    }
    fs::remove(registration());
    // The last case's installer is still in place and does not fit offer_, yet the missing
    // registration is what gets reported: it is looked at before the installer.
    EXPECT_EQ(stage().error(), "Установка Inno Setup не найдена.");
}

TEST_F(PackageRoad, RestoreTouchesOnlyWhatDiffersAndNothingOfAThirdVersion) {
    make_backups_and_package();
    install_new_files();
    // Together with the new uninstaller files this is a restore that stopped halfway.
    put(layout_.exe, old_launcher());  // the launcher is already the previous one
    // Replacing a file by rename would give the path another inode, so the number shows whether
    // the launcher was replaced, which equal bytes could not.
    struct stat before {};
    ::stat(layout_.exe.c_str(), &before);
    const Pending pending{version("0.1.9"), version("0.2.0"), offer_.sha256, offer_.length};

    // 0.3.0 is neither the version the update started from nor the one it leads to. Someone has
    // changed the install since, and putting old files over it would destroy that, so the restore
    // stops before touching anything.
    register_version("0.3.0");
    EXPECT_EQ(restore_previous_install(layout_, transaction_, pending, registration(), system_file_changes()).error(),
              "Установка изменилась после начала обновления.");
    EXPECT_EQ(slurp(temp_ / "install/unins000.exe"), "uninstaller 0.2.0");

    // With the target version registered again the same call goes through, and the registration
    // returns to 0.1.9 with the files.
    register_version("0.2.0");
    ASSERT_TRUE(restore_previous_install(layout_, transaction_, pending, registration(), system_file_changes()));
    expect_previous_install();
    struct stat after {};
    ::stat(layout_.exe.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);  // untouched
}

TEST_F(PackageRoad, AFifoInPlaceOfABackupOrItsTargetFailsTheRestoreAtOnce) {
    // Nothing ever writes to the FIFOs: a read of one would wait for good.
    make_backups_and_package();
    install_new_files();
    const Pending pending{version("0.1.9"), version("0.2.0"), offer_.sha256, offer_.length};
    // The refusal is the system's text for EINVAL, the same one validate_update_exe gives for a
    // FIFO.
    const std::string refused = std::error_code(EINVAL, std::system_category()).message();
    for (const fs::path& fifo :
         {transaction_.dir / "previous-unins.exe", temp_ / "install/unins000.dat"}) {
        SCOPED_TRACE(fifo.string());
        // The bytes are kept because the FIFO takes the file's place; they are put back at the end
        // so the second case meets only its own FIFO.
        const std::string bytes = slurp(fifo);
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto restored = restore_previous_install(layout_, transaction_, pending,
                                                       registration(), system_file_changes());
        ASSERT_FALSE(restored);
        // The path in the error shows that the FIFO itself was refused and not some file handled
        // earlier.
        EXPECT_EQ(restored.error(), fifo.string() + ": " + refused);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        fs::remove(fifo);
        put(fifo, bytes);
    }
}

TEST_F(PackageRoad, RecoveryKeepsAConfirmedInstallAndRestoresAnUnconfirmedOne) {
    // The returned value tells whether the previous install was put back. Without package.json
    // there is no open run, so the answer is false and nothing changes.
    EXPECT_FALSE(recover_package_update(layout_, transaction_, registration(), system_file_changes()).value());
    expect_previous_install();

    make_backups_and_package();
    install_new_files();
    // The presence of this file is the new version's confirmation; the number in it is arbitrary
    // here.
    ASSERT_TRUE(write_json_boxed(transaction_.dir / "ready.json", std::uint32_t{42}));
    // A confirmed install is kept, so the answer is false again, but the run is closed by removing
    // package.json.
    EXPECT_FALSE(recover_package_update(layout_, transaction_, registration(), system_file_changes()).value());
    expect_new_install();
    EXPECT_FALSE(fs::exists(transaction_.dir / "package.json"));

    // The same install without the new version's confirmation goes back.
    ASSERT_TRUE(write_update_record(transaction_.dir / "package.json",
                                    Pending{version("0.1.9"), version("0.2.0"), offer_.sha256, offer_.length}));
    // Now only package.json is left, which means installed but never confirmed: recovery answers
    // true and brings 0.1.9 back from the backups.
    fs::remove(transaction_.dir / "ready.json");
    EXPECT_TRUE(recover_package_update(layout_, transaction_, registration(), system_file_changes()).value());
    expect_previous_install();
    EXPECT_FALSE(fs::exists(transaction_.dir / "package.json"));
}

/// Runs the installed launcher without arguments and waits for it.
platform::ExitStatus start_launcher(const fs::path& exe, const fs::path& data) {
    platform::ChildCommand command;
    command.program = exe;
    command.environment = platform::current_environment();
    // Must be the data folder under the test's temp_, because the launcher looks for the
    // registration below it.
    command.environment.push_back("XDG_DATA_HOME=" + data.string());
    command.working_directory = exe.parent_path();
    command.die_with_launcher = true;  // ends with the test, whatever way it ends
    auto child = platform::ChildProcess::start(std::move(command));
    EXPECT_TRUE(child);
    // A launcher that could not be started or waited for counts as ended by signal 9, so a caller
    // never mistakes it for a regular exit.
    return child ? child->wait().value_or(platform::ExitStatus{true, 9}) : platform::ExitStatus{true, 9};
}

/// Waits until `done` holds, for up to 20 s.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(PackageRoad, AStartAfterAnInterruptedRunHandsItToARecoveryCopy) {
    make_backups_and_package();
    install_new_files();  // the installer ran, the new version never confirmed
    // This start ends successfully before the old install is back. It only hands the work over, so
    // the results below have to be waited for.
    EXPECT_TRUE(start_launcher(layout_.exe, temp_ / "data").success());
    const auto result_path = layout_.channel_dir / "result.json";
    // Both conditions are needed: result.json alone could be seen while the transaction is still
    // open.
    ASSERT_TRUE(eventually([&] { return fs::exists(result_path) && !fs::exists(transaction_.dir / "package.json"); }));
    EXPECT_EQ(read_update_record<InstallResult>(result_path).value(), InstallResult::failure());
    expect_previous_install();
    EXPECT_TRUE(fs::exists(transaction_.dir / "recovery-armed"));
    // The recovery copy ends after starting the launcher again.
    EXPECT_TRUE(eventually([&] { return platform::processes_running(layout_.exe).empty(); }));

    // A second interrupted run beside this one: the start refuses to guess.
    make_backups_and_package();
    auto other = new_transaction(layout_).value();
    // Two open transactions now claim the same install, and nothing tells which backups are the
    // right ones. The start ends with exit code 1 and leaves the files and package.json alone.
    fs::copy_file(transaction_.dir / "package.json", other.dir / "package.json");
    EXPECT_EQ(start_launcher(layout_.exe, temp_ / "data"), (platform::ExitStatus{false, 1}));
    expect_previous_install();
    EXPECT_TRUE(fs::exists(transaction_.dir / "package.json"));
}

/// Ends the process right after its k-th file change.
class EndingChanges final : public FileChanges {
public:
    // The limit counts from 1. Each override makes the real change first and then passes its
    // result to count().
    explicit EndingChanges(int limit) : limit_(limit) {}
    Result<void, std::string> copy_file_new(const fs::path& a, const fs::path& b) override {
        return count(FileChanges::copy_file_new(a, b));
    }
    Result<void, std::string> replace_file(const fs::path& a, const fs::path& b) override {
        return count(FileChanges::replace_file(a, b));
    }
    Result<void, std::string> write_file(const fs::path& path, std::string_view bytes) override {
        return count(FileChanges::write_file(path, bytes));
    }
    Result<void, std::string> create_marker(const fs::path& path) override { return count(FileChanges::create_marker(path)); }
    Result<void, std::string> remove_file(const fs::path& path) override { return count(FileChanges::remove_file(path)); }

private:
    Result<void, std::string> count(Result<void, std::string> done) {
        // Failed changes are not counted. With a limit of 3 the first two changes return normally,
        // while the third is on disk when the process ends. _exit skips destructors and exit
        // handlers, so no clean-up code can repair the state, just as in a sudden end.
        if (done && ++changes_ == limit_) _exit(99);
        return done;
    }
    int limit_;
    int changes_ = 0;
};

// Stages transaction <id> of the install under <temp>, ending the process after its <k>-th file
// change (exit code 99); exit code 0 when the staging succeeded, 1 when it failed.
const veltra::test::ChildRole ending_stager("stage-ending-after", [](const std::vector<std::string>& args) {
    // The child has none of the fixture's members. It gets the folder, the transaction's id and
    // the limit as texts, and works out the layout and the offer again from the files.
    const fs::path temp = args.at(0);
    const auto layout = layout_from_dir(temp / "install").value();
    const auto transaction = open_transaction(layout.updates_dir, args.at(1)).value();
    EndingChanges changes(static_cast<int>(veltra::test::role_number(args.at(2))));
    return stage_in(temp, layout, transaction, offer_in(temp, transaction.dir / "setup.exe"), changes) ? 0 : 1;
});

TEST_F(PackageRoad, EndedAfterAnyChangeTheNextStartHasOneWholeInstall) {
    // A fresh install, a staged run ended after each of its changes and a recovery, for both roads.
    const veltra::test::Budget budget(std::chrono::minutes(8));
    // Both roads: a run that succeeds and one whose installer fails after replacing the launcher.
    for (const char* how : {"", "crash"}) {
        bool completed = false;
        // Each round stops one change later, until a run ends by itself before reaching its limit.
        // A run of 12 changes would be cut in rounds 1 to 12 and complete in round 13. The bound
        // of 40 only keeps the loop finite.
        for (int k = 1; k < 40 && !completed; ++k) {
            SCOPED_TRACE(std::string(how) + " after change " + std::to_string(k));
            // Every round needs an untouched install and a new transaction. SetUp resets the
            // installer's end to the complete run, so the choice for this road has to follow it.
            TearDown();
            SetUp();
            installer_ends(how);
            veltra::test::TestChild stager("stage-ending-after", {temp_.path(), transaction_.id, std::to_string(k)});
            const auto status = stager.wait();
            // The child must exit by itself, with 99 at its limit or with the result of the
            // staging. A signal would mean that something else ended it.
            ASSERT_TRUE(status && !status->signalled) << veltra::test::describe_end(status);
            const bool ended = status->code == 99;
            // Plays the next start, with the real file changes and the transaction the child left
            // behind. After a run that completed there is no package.json, and this changes
            // nothing.
            const auto recovered = recover_package_update(layout_, transaction_, registration(), system_file_changes());
            ASSERT_TRUE(recovered) << recovered.error();
            EXPECT_FALSE(fs::exists(transaction_.dir / "package.json"));
            // The launcher's bytes decide which install is expected, and the uninstaller and the
            // registration must then belong to the same version. The new one may stay only with
            // its confirmation and only on the road whose installer succeeds.
            if (slurp(layout_.exe) == new_launcher()) {
                expect_new_install();
                EXPECT_TRUE(fs::exists(transaction_.dir / "ready.json"));
                EXPECT_STREQ(how, "");
            } else {
                expect_previous_install();
            }
            completed = !ended;
        }
        // Fails if the bound was reached first, since the later changes would then not have been
        // tried.
        EXPECT_TRUE(completed) << how;
    }
}

}  // namespace package_road
}  // namespace
}  // namespace veltra::update
