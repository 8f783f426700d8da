/*
 * Runs the signed installer over a registered install and undoes the run when it does not end in a
 * confirmed start. stage_installer checks setup.exe, copies the launcher and the uninstaller's
 * files into the transaction folder, writes package.json and only then lets run_installer start
 * the installer. From that write on, package.json stands for work that may have to be undone: it
 * goes after a success or a complete restore and stays when a restore fails.
 * recover_package_update later decides from the files on disk alone. Both paths share
 * restore_previous_install, which may be repeated after a partial restore.
 */
#include "update/package_update.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <span>

#include "platform/fs_ops.h"
#include "platform/process.h"
#include "update/exe_checks.h"
#include "update/registration.h"
#include "update/release_marker.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallerBroken = "Нарушена целостность или версия подписанного установщика.";
// Files are searched and compared in pieces of this size, so memory use does not grow with the
// size of the installer or the launcher.
constexpr std::size_t kChunk = 128 * 1024;

// Puts a zero byte after each input byte, which is UTF-16 little-endian only for ASCII text: "V/"
// becomes 56 00 2F 00. A character of several UTF-8 bytes would come out as several wrong units.
std::string utf16le(std::string_view ascii) {
    std::string out;
    out.reserve(ascii.size() * 2);
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

/// The system's text of a failure with `path`, naming the file.
std::string file_error(const fs::path& path, const std::error_code& error) {
    return path.string() + ": " + error.message();
}

/// The file opened for reading as a plain file: a link, a folder, a FIFO or a device is
/// refused without waiting, so a FIFO put in place of a backup never blocks the updater.
Result<platform::UniqueFd, std::string> open_plain(const fs::path& path) {
    auto file = platform::open_for_reading_at(AT_FDCWD, path.string());
    if (!file) return fail(file_error(path, file.error()));
    return std::move(*file);
}

/// Reads up to `size` bytes into `data`; 0 at the end.
Result<std::size_t, std::string> read_piece(const fs::path& path, int fd, char* data,
                                            std::size_t size) {
    auto got = platform::read_some(fd, std::span(reinterpret_cast<std::uint8_t*>(data), size));
    if (!got) return fail(file_error(path, got.error()));
    return *got;
}

/// Whether the file holds `needle`, read in pieces that overlap by the needle's length.
Result<bool, std::string> file_contains(const fs::path& path, std::string_view needle) {
    auto file = open_plain(path);
    if (!file) return fail(std::move(file.error()));
    std::string window;
    std::string piece(kChunk, '\0');
    for (;;) {
        auto got = read_piece(path, file->get(), piece.data(), piece.size());
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) return false;
        window.append(piece.data(), *got);
        if (window.find(needle) != std::string::npos) return true;
        // Keeps the last needle.size() bytes, so a match cut by the end of a read is found with
        // the next piece. With a needle of 4 bytes and a window of 10, the first 6 go; a cut match
        // has at most 3 bytes in the part that stays.
        if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
    }
}

/// Whether two plain files hold the same bytes.
Result<bool, std::string> same_contents(const fs::path& a, const fs::path& b) {
    auto left = open_plain(a);
    if (!left) return fail(std::move(left.error()));
    auto right = open_plain(b);
    if (!right) return fail(std::move(right.error()));
    std::string one(kChunk, '\0');
    std::string two(kChunk, '\0');
    for (;;) {
        auto got_one = read_piece(a, left->get(), one.data(), one.size());
        if (!got_one) return fail(std::move(got_one.error()));
        // The second file is read up to the same amount, so short reads never misalign them.
        std::size_t got_two = 0;
        while (got_two < *got_one) {
            auto more = read_piece(b, right->get(), two.data() + got_two, *got_one - got_two);
            if (!more) return fail(std::move(more.error()));
            // The second file ended while the first still had bytes, so it is shorter and the two
            // differ.
            if (*more == 0) return false;
            got_two += *more;
        }
        // At the end of the first file the loop above has read nothing from the second. One more
        // read shows whether the second goes on; without it a file would equal any longer file
        // that begins with it. Two empty files are equal.
        if (*got_one == 0) {
            auto tail = read_piece(b, right->get(), two.data(), two.size());
            if (!tail) return fail(std::move(tail.error()));
            return *tail == 0;
        }
        if (one.compare(0, *got_one, two, 0, got_two) != 0) return false;
    }
}

// The data file sits beside the uninstaller under the same stem: unins000.exe gives unins000.dat.
fs::path uninstaller_data(const fs::path& uninstaller) {
    fs::path data = uninstaller;
    data.replace_extension(".dat");
    return data;
}

// Keeps two outcomes apart: an error means the registration could not be read or is malformed, an
// empty optional that no install is registered for this launcher.
Result<std::optional<UninstallEntry>, std::string> entry_of(const InstallLayout& layout, const fs::path& registration) {
    return read_uninstall_entry(registration, layout.exe);
}

// Also used when the installer exits well but the offered version is not registered afterwards, so
// the status in the text can be that of a successful exit.
std::string cancelled_by_installer(const platform::ExitStatus& status) {
    return "Установщик для Linux отменил обновление (" + installer_exit_text(status) + ").";
}

// Borrows everything from stage_installer, whose locals must outlive the run. `entry` is the
// registration as read before the installer started, so its version is the old one.
struct InstallerRun {
    const fs::path& setup;
    const InstallLayout& layout;
    const UpdateTransaction& transaction;
    const UpdateOffer& offer;
    const UninstallEntry& entry;
    const fs::path& registration;
    std::chrono::milliseconds ready_limit;
};

// Success needs four proofs in order: a good exit, the offered version in the registration, a
// launcher that matches the offer, and its confirmed start. A failure restores nothing here; that
// is the caller's part. The lock comes by reference so that it can be released just before the new
// version starts, and not on the earlier failures.
Result<void, std::string> run_installer(const InstallerRun& run, std::optional<platform::FileLock>& game_files) {
    platform::ChildCommand command;
    command.program = run.setup;
    // Inno Setup switches for a run without windows, questions, cancelling or a restart.
    // RESTARTEXITCODE=24 makes a run that needs a restart end with 24 instead of 0, so it counts
    // as failed here. DIR is the registered location, which keeps the installer on the existing
    // install, and the log lands in the transaction folder.
    command.arguments = {"/VERYSILENT",
                         "/SUPPRESSMSGBOXES",
                         "/NORESTART",
                         "/NOCANCEL",
                         "/NOCLOSEAPPLICATIONS",
                         "/RESTARTEXITCODE=24",
                         "/VELTRAJOB=" + run.transaction.id,
                         "/DIR=" + run.entry.install_location,
                         "/LOG=" + (fs::path(run.entry.install_location) / kUpdatesDirName / run.transaction.id / "setup.log").string()};
    command.environment = platform::current_environment();
    command.working_directory = run.layout.exe.parent_path();
    auto child = platform::ChildProcess::start(std::move(command));
    if (!child) return fail(child.error().message());
    auto status = child->wait();
    if (!status) return fail(status.error().message());
    if (!status->success()) return fail(cancelled_by_installer(*status));
    // Read afresh, because the installer may have rewritten the registration since run.entry was
    // taken.
    auto entry = entry_of(run.layout, run.registration);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry || (*entry)->version != run.offer.release.version) return fail(cancelled_by_installer(*status));
    if (auto installed = verify_payload(run.layout.exe, run.offer); !installed) return installed;
    game_files.reset();
    return wait_for_ready(run.layout, run.transaction, run.ready_limit);
}

/// One backup put back over its target through a temporary copy; nothing when they are equal.
Result<void, std::string> restore_one(const fs::path& backup, const fs::path& target, const fs::path& temporary,
                                      FileChanges& changes) {
    if (auto plain = check_plain_file(backup); !plain) return plain;
    if (auto plain = check_absent_or_plain_file(target); !plain) return plain;
    // A missing target has nothing to compare with, and one whose status cannot be read is treated
    // the same way: the copy goes ahead.
    auto status = platform::entry_status_no_follow(target);
    if (status && *status) {
        auto same = same_contents(backup, target);
        if (!same) return fail(std::move(same.error()));
        // An equal target is left untouched, so a repeated restore writes only what is still
        // different.
        if (*same) return {};
    }
    // A temporary copy left by an interrupted restore is cleared first. The target itself is
    // touched only after the new copy is complete, so a failed copy leaves it as it was.
    if (auto removed = changes.remove_file(temporary); !removed) return removed;
    if (auto copied = changes.copy_file_new(backup, temporary); !copied) return copied;
    return changes.replace_file(temporary, target);
}

}  // namespace

// Channel and platform are part of the text, so an installer built for another channel or platform
// does not carry this marker.
std::string installer_build_marker() {
    return utf16le(std::string("Veltra Launcher Setup V1/") + kUpdateChannel + "/" + kUpdatePlatform + "/release/");
}

// For 1.2.3 the text "V/1.2.3" has 7 characters, 43 spaces fill it to 50, and the result is 100
// bytes plus 2 for the NUL. The filling keeps 1.2.3 from matching inside the field of 1.2.30. A
// longer text is never cut, since two versions could then share one field.
std::string installer_version_field(const SemVer& version) {
    std::string text = "V/" + version.text();
    if (text.size() < 50) text.resize(50, ' ');
    return utf16le(text) + std::string(2, '\0');
}

std::string installer_exit_text(const platform::ExitStatus& status) {
    if (status.signalled) return "signal: " + std::to_string(status.code);
    // Made unsigned so that the high bit can be tested and printed: 24 gives "exit code: 24", -1
    // gives "exit code: 0xffffffff". Eight hex digits and the NUL fit in the 16 characters of the
    // buffer.
    const auto code = static_cast<std::uint32_t>(status.code);
    if ((code & 0x8000'0000u) == 0) return "exit code: " + std::to_string(code);
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "%x", code);
    return std::string("exit code: 0x") + hex.data();
}

Result<void, std::string> check_signed_installer(const fs::path& setup, const UpdateOffer& offer) {
    if (!offer.package) return fail(std::string("Нет подписанного установщика."));
    auto digest = validate_update_exe(setup, installer_build_marker());
    if (!digest) return fail(std::move(digest.error()));
    if (digest->sha256 != offer.package->sha256 || digest->size != offer.package->length) {
        return fail(std::string(kInstallerBroken));
    }
    // The digest already fixes the bytes; this ties them to the release's version, so an installer
    // listed under the wrong version is refused before it runs.
    auto versioned = file_contains(setup, installer_version_field(offer.release.version));
    if (!versioned) return fail(std::move(versioned.error()));
    if (!*versioned) return fail(std::string(kInstallerBroken));
    return {};
}

// A failed run still returns its own error after a successful restore, so the caller learns that
// the update did not take. If the restore fails too, that error is returned instead.
Result<void, std::string> stage_installer(const InstallLayout& layout, const UpdateTransaction& transaction,
                                          const UpdateOffer& offer, const fs::path& registration,
                                          std::optional<platform::FileLock> game_files, FileChanges& changes,
                                          std::chrono::milliseconds ready_limit) {
    auto entry = entry_of(layout, registration);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return fail(std::string("Установка Inno Setup не найдена."));
    const fs::path setup = transaction.dir / "setup.exe";
    if (auto plain = check_plain_file(setup); !plain) return plain;
    // Held open until the run ends; on this system that does not stop a rename, so the
    // installer is checked again through its path right before the run below.
    auto held = platform::open_no_follow(setup, O_RDONLY | O_NONBLOCK);
    if (!held) return fail(held.error().message());
    if (auto signed_installer = check_signed_installer(setup, offer); !signed_installer) return signed_installer;
    const fs::path& uninstaller = (*entry)->uninstaller;
    if (auto plain = check_plain_file(uninstaller); !plain) return plain;
    // All three backups come before package.json, because a recovery that finds the record relies
    // on them. A stop before the record is written needs no undoing: nothing of the install has
    // changed yet.
    if (auto copied = changes.copy_file_new(layout.exe, transaction.dir / "previous.exe"); !copied) return copied;
    if (auto copied = changes.copy_file_new(uninstaller, transaction.dir / "previous-unins.exe"); !copied) return copied;
    if (auto copied = changes.copy_file_new(uninstaller_data(uninstaller), transaction.dir / "previous-unins.dat"); !copied) {
        return copied;
    }
    // The digest and length are those of the launcher, not of setup.exe, since recovery compares
    // them with the installed executable.
    const Pending pending{(*entry)->version, offer.release.version, offer.sha256, offer.length};
    const fs::path package = transaction.dir / "package.json";
    if (auto written = write_record(changes, package, pending); !written) return written;

    const InstallerRun run{setup, layout, transaction, offer, **entry, registration, ready_limit};
    auto installed = run_installer(run, game_files);
    // run_installer may have failed before it released the lock; this lets it go on those paths
    // too, ahead of the restore.
    game_files.reset();
    if (!installed) {
        // Returning here leaves package.json in place, so recover_package_update can try the
        // restore again.
        if (auto restored = restore_previous_install(layout, transaction, pending, registration, changes); !restored) {
            return restored;
        }
    }
    if (auto removed = changes.remove_file(package); !removed) return removed;
    return installed;
}

Result<void, std::string> restore_previous_install(const InstallLayout& layout, const UpdateTransaction& transaction,
                                                   const Pending& pending, const fs::path& registration,
                                                   FileChanges& changes) {
    auto entry = entry_of(layout, registration);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return fail(std::string("Не найдена запись для восстановления."));
    // Either version is possible, as the run may have stopped before or after the installer
    // updated the registration. In an update from 1.4.0 to 1.5.0 an entry of 1.6.0 is refused: the
    // backups would overwrite an install made since.
    if ((*entry)->version != pending.from && (*entry)->version != pending.to) {
        return fail(std::string("Установка изменилась после начала обновления."));
    }
    const fs::path& uninstaller = (*entry)->uninstaller;
    const std::array<std::pair<const char*, fs::path>, 3> pairs{{
        {"previous-unins.exe", uninstaller},
        {"previous-unins.dat", uninstaller_data(uninstaller)},
        {"previous.exe", layout.exe},
    }};
    for (const auto& [backup, target] : pairs) {
        if (auto restored = restore_one(transaction.dir / backup, target, transaction.dir / (std::string("restore-") + backup),
                                        changes);
            !restored) {
            return restored;
        }
    }
    // Written last, so the registration returns to the old version only when all three files are
    // back.
    return write_display_version(registration, pending.from);
}

Result<bool, std::string> recover_package_update(const InstallLayout& layout, const UpdateTransaction& transaction,
                                                 const fs::path& registration, FileChanges& changes) {
    const fs::path package = transaction.dir / "package.json";
    auto status = platform::entry_status_no_follow(package);
    if (!status) return fail(status.error().message());
    if (!*status) return false;
    if (auto plain = check_plain_file(package); !plain) return fail(std::move(plain.error()));
    auto pending = read_update_record<Pending>(package);
    if (!pending) return fail(std::move(pending.error()));

    // The new install must pass three tests: ready.json exists, the registration shows the new
    // version, and the launcher has the recorded digest and length. A failed test leads to the
    // restore, but an unreadable registration is an error that leaves package.json for another
    // attempt.
    bool keep = static_cast<bool>(check_plain_file(transaction.dir / "ready.json"));
    if (keep) {
        auto entry = entry_of(layout, registration);
        if (!entry) return fail(std::move(entry.error()));
        keep = *entry && (*entry)->version == pending->to;
    }
    if (keep) {
        // The marker is that of the version being installed, not of the build running this
        // recovery. A launcher that cannot be validated only clears `keep`.
        auto installed = validate_update_exe(layout.exe, release_marker_for(pending->to));
        keep = installed && installed->sha256 == pending->sha256 && installed->size == pending->length;
    }
    if (!keep) {
        if (auto restored = restore_previous_install(layout, transaction, *pending, registration, changes); !restored) {
            return fail(std::move(restored.error()));
        }
    }
    if (auto removed = changes.remove_file(package); !removed) return fail(std::move(removed.error()));
    return !keep;
}

}  // namespace veltra::update
