/*
 * Carries out the file changes of an update, each turning a failure into a message for the caller.
 * Copying, moving and marker creation end by syncing the parent directory, so that the new name as
 * well as the data reaches the disk before success is reported. write_record sits on top: it turns
 * a record into JSON and hands the text to the virtual write_file, so a subclass of FileChanges
 * sees record writes too.
 */
#include "update/file_changes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "game/files/files.h"
#include "platform/fs_ops.h"
#include "support/json_record.h"
#include "update/update_layout.h"
#include "update/update_records.h"

namespace veltra::update {

Result<void, std::string> FileChanges::copy_file_new(const std::filesystem::path& source,
                                                     const std::filesystem::path& target) {
    if (auto plain = check_plain_file(source); !plain) return plain;
    // A regular file only: a FIFO or a device is refused here, never copied as a short file.
    auto in = platform::open_for_reading_at(AT_FDCWD, source.string());
    if (!in) return fail(in.error().message());
    // O_EXCL makes the open fail if the target exists. Later errors return without deleting the
    // target, so another attempt at the same path needs it removed first.
    auto out = platform::open_no_follow(target, O_WRONLY | O_CREAT | O_EXCL, 0755);
    if (!out) return fail(out.error().message());
    // The mode given to open is cut by the umask (0755 under 077 becomes 0700), so it is set again
    // on the open file.
    if (::fchmod(out->get(), 0755) != 0) return fail(platform::last_system_error().message());
    std::vector<std::uint8_t> buffer(131'072);
    for (;;) {
        auto got = platform::read_some(in->get(), buffer);
        if (!got) return fail(got.error().message());
        if (*got == 0) break;
        auto written = platform::write_all(out->get(), std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        if (!written) return fail(written.error().message());
    }
    // Contents first, then the directory entry: success means both were synced.
    if (auto synced = platform::sync_file(out->get()); !synced) return fail(synced.error().message());
    if (auto synced = platform::sync_directory(target.parent_path()); !synced) return fail(synced.error().message());
    return {};
}

Result<void, std::string> FileChanges::replace_file(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
    if (auto plain = check_plain_file(source); !plain) return plain;
    // Checked before the move, because a rename would silently replace whatever file stands at the
    // target.
    if (auto plain = check_absent_or_plain_file(target); !plain) return plain;
    if (auto moved = platform::replace_file(source, target); !moved) return fail(moved.error().message());
    // Only the directory is synced here, not the moved file's bytes; copy_file_new has already
    // synced those it wrote.
    if (auto synced = platform::sync_directory(target.parent_path()); !synced) return fail(synced.error().message());
    return {};
}

Result<void, std::string> FileChanges::write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto written = game::write_file_atomic(path, bytes);
    if (!written) return fail(std::move(written.error().message));
    return {};
}

Result<void, std::string> FileChanges::create_marker(const std::filesystem::path& path) {
    auto created = platform::create_exclusive(path);
    if (!created) return fail(created.error().message());
    // The file is empty, so its existence is the whole message, and that has to survive a crash
    // once this returns success.
    if (auto synced = platform::sync_file(created->get()); !synced) return fail(synced.error().message());
    if (auto synced = platform::sync_directory(path.parent_path()); !synced) return fail(synced.error().message());
    return {};
}

Result<void, std::string> FileChanges::remove_file(const std::filesystem::path& path) {
    return remove_plain_file(path);
}

FileChanges& system_file_changes() {
    // Built on first use and shared by all callers; the class has no data members, so they share
    // no state through it.
    static FileChanges changes;
    return changes;
}

template <class T>
Result<void, std::string> write_record(FileChanges& changes, const std::filesystem::path& path, const T& value) {
    auto text = record_to_json_text(value);
    // A record that cannot be serialised stops here, before the existing file is touched.
    if (!text) return fail("Некорректные метаданные: " + text.error().description);
    return changes.write_file(path, *text);
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here. A new record type needs its own line.
template Result<void, std::string> write_record<Journal>(FileChanges&, const std::filesystem::path&, const Journal&);
template Result<void, std::string> write_record<InstallResult>(FileChanges&, const std::filesystem::path&,
                                                               const InstallResult&);
template Result<void, std::string> write_record<Pending>(FileChanges&, const std::filesystem::path&, const Pending&);
template Result<void, std::string> write_record<History>(FileChanges&, const std::filesystem::path&, const History&);

}  // namespace veltra::update
