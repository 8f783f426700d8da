/*
 * Finds a usable Java by trying sources in a fixed order, and remembers the one that was found.
 * `find_java` reads the profile, lets `locate_java_runtime` walk the sources and then stores the
 * result; `select_manual_java` skips the search and checks a single given path. Ordinary paths go
 * straight to a probe, but a java in a managed folder is accepted only through its stored record,
 * with its files verified before it is started. The choice is stored before "java.selected" is
 * recorded, so that event describes a choice the profile already holds.
 */
#include "game/java/java_select.h"

#include <nlohmann/json.hpp>

#include "game/diagnostics.h"
#include "game/errors.h"
#include "game/files/installation_files.h"
#include "game/java/java_archive.h"
#include "game/java/java_candidates.h"
#include "game/java/java_probe.h"
#include "game/files/paths.h"
#include "game/files/profile_java.h"
#include "support/utf8.h"

namespace veltra::game {

GameResult<Runtime> check_java_candidate(const RootAnchor& root,
                                         const std::filesystem::path& java,
                                         std::string_view source, const CancelSignal& cancel) {
    auto runtime = probe_java(java, cancel);
    nlohmann::json fields;
    fields["source"] = std::string(source);
    // On success the event names the path the probe reported, which may differ from the one asked
    // for; on failure only the given path is known. A cancelled probe is recorded as rejected too,
    // with its own error kind.
    if (runtime) {
        fields["path"] = path_to_utf8(runtime->java);
        fields["result"] = "compatible";
        fields["version"] = runtime->version;
        fields["architecture"] = runtime->architecture;
    } else {
        fields["path"] = path_to_utf8(java);
        fields["result"] = "rejected";
        fields["error_kind"] = std::string(kind_name(runtime.error().kind));
        fields["reason"] = runtime.error().message;
    }
    record_diagnostic_at(root.fd(), root.path(), "java.check", fields);
    return runtime;
}

GameResult<Runtime> load_managed_java(const ManagedRuntime& record,
                                      const RootAnchor& root,
                                      const CancelSignal& cancel) {
    const std::string checksum = record.runtime.package_sha256.value_or("");
    // The folder rules come first: everything after this uses the checked folder and relative
    // path, not the java path from the record.
    auto dir = validate_managed_java_dir(root, record.runtime.java, checksum);
    if (!dir) return fail(dir.error());
    const auto& [folder, relative_java] = *dir;

    std::vector<ManagedFile> files = record.files;
    const bool derived = files.empty();
    // An empty list means the record was stored without one. The archive is verified against the
    // checksum before its listing is used, since that listing then decides which files are
    // checked.
    if (derived) {
        auto archive = verify_java_archive(root, checksum, cancel);
        if (!archive) return fail(archive.error());
        // Success without a value means there is no archive to use, which is reported differently
        // from a failure while checking it.
        if (!*archive) {
            return fail(game_error(GameErrorKind::Invalid,
                                   "Архив ранее скачанной Java 21 недоступен."));
        }
        auto listed = list_java_archive_files(root, **archive, cancel);
        if (!listed) return fail(listed.error());
        files = std::move(*listed);
    }
    bool listed_java = false;
    for (const auto& f : files) listed_java = listed_java || f.path == relative_java;
    // Without this test a list that leaves out the java itself would pass verification, and an
    // unchecked program would be started by the probe.
    if (!listed_java) {
        return fail(game_error(GameErrorKind::Invalid,
                               "Java 21 отсутствует в списке проверяемых файлов."));
    }
    std::vector<FileCheck> checks;
    checks.reserve(files.size());
    // The checks hold pointers to `folder` and into `files`, so neither may be moved or resized
    // until the verification has returned.
    for (const auto& file : files) checks.push_back({&folder, &file});
    if (auto verified = verify_files_in_parallel(root, checks, cancel, {}); !verified) return fail(verified.error());
    // The probe runs the java, so it must stay after the file verification.
    auto runtime = check_java_candidate(root, folder / relative_java, "private-runtime", cancel);
    if (!runtime) return fail(runtime.error());
    // The probe knows nothing of the package, so the checksum is carried over from the record.
    runtime->package_sha256 = checksum;
    // The derived list is stored only after the files and the probe have passed, so later loads
    // need no archive. A failed write fails the whole load, although the java itself worked.
    if (derived) {
        ManagedRuntime updated = record;
        updated.files = std::move(files);
        auto written = write_managed_runtime_json(root, root.path() / "runtime" / "selected.json", updated);
        if (!written) return fail(written.error());
    }
    return runtime;
}

GameResult<std::optional<Runtime>> locate_java_runtime(const RootAnchor& root,
                                                       const GameProfile& profile,
                                                       const CancelSignal& cancel) {
    using Found = std::optional<Runtime>;
    // 1-2: the remembered choice, unless it lies in a managed runtime folder.
    const auto& remembered = profile.java_preferred ? profile.java_preferred : profile.java_override;
    if (remembered && !is_managed_runtime_path(root, *remembered)) {
        auto runtime = check_java_candidate(root, *remembered, "saved", cancel);
        if (runtime) return Found(std::move(*runtime));
        // Any other failure falls through to the next source, but a cancellation must end the
        // search, or it would go on to start further probes.
        if (runtime.error().kind == GameErrorKind::Cancelled) return fail(runtime.error());
    }
    // 3: the launcher's own managed runtime.
    auto record = read_selected_runtime(root);
    if (record) {
        auto runtime = load_managed_java(*record, root, cancel);
        if (runtime) return Found(std::move(*runtime));
        if (runtime.error().kind == GameErrorKind::Cancelled) return fail(runtime.error());
        record_diagnostic_at(root.fd(), root.path(), "java.managed.unavailable", {{"reason", runtime.error().message}});
    }
    // 4: a remembered choice or a managed runtime that failed is not replaced silently.
    if (remembered || record) return Found{};
    // 5: the Java the installed client was built with.
    if (profile.installation && !is_managed_runtime_path(root, profile.installation->java)) {
        auto runtime = check_java_candidate(root, profile.installation->java, "installation", cancel);
        if (runtime) return Found(std::move(*runtime));
        if (runtime.error().kind == GameErrorKind::Cancelled) return fail(runtime.error());
    }
    // 6: the Javas installed on the machine.
    auto candidates = list_java_candidates(cancel);
    if (!candidates) return fail(candidates.error());
    if (candidates->empty()) return Found{};
    return Found(std::move(candidates->front()));
}

GameResult<std::optional<Runtime>> find_java(const RootAnchor& root,
                                             const CancelSignal& cancel, bool rescan) {
    // Read before the rescan as well, so an unreadable profile ends the search before any Java is
    // listed.
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());
    if (rescan) {
        auto candidates = list_java_candidates(cancel);
        if (!candidates) return fail(candidates.error());
        // When the rescan finds no installed Java, the stored preference is left alone and the
        // normal search below runs.
        if (!candidates->empty()) {
            Runtime runtime = std::move(candidates->front());
            auto stored = store_java_choice(root, runtime.java, JavaPreferredEdit::Remove);
            if (!stored) return fail(stored.error());
            record_java_selected(root, runtime);
            return std::optional<Runtime>(std::move(runtime));
        }
    }
    auto found = locate_java_runtime(root, *profile, cancel);
    if (!found) return fail(found.error());
    if (*found) {
        // The result is returned only once it is stored: a failed write is an error even though a
        // Java was found.
        if (auto stored = java_override_for_profile(root, **found); !stored) {
            return fail(stored.error());
        }
        return found;
    }
    // A cancellation can leave the search with an empty result, and that must not be recorded as a
    // machine without Java.
    if (cancel.is_cancelled()) return fail(cancelled_error());
    record_diagnostic_at(root.fd(), root.path(), "java.unavailable", {{"required", "21 x64"}});
    return std::optional<Runtime>{};
}

GameResult<Runtime> select_manual_java(const RootAnchor& root,
                                       const std::filesystem::path& java,
                                       const CancelSignal& cancel) {
    GameResult<Runtime> runtime;
    if (is_managed_runtime_path(root, java)) {
        auto record = read_selected_runtime(root);
        // The chosen path must be the very java the record names; another folder under runtime/
        // has no file list to verify it against.
        if (!record || !same_path_components(record->runtime.java, java)) {
            return fail(game_error(GameErrorKind::Java, "Повреждены сведения об управляемой Java 21."));
        }
        runtime = load_managed_java(*record, root, cancel);
    } else {
        runtime = check_java_candidate(root, java, "manual", cancel);
    }
    if (!runtime) return fail(runtime.error());
    // Stored only after the check passed, so a rejected java leaves the previous choice in place.
    // The path saved is the one the probe reported, not the one passed in.
    if (auto stored = store_java_choice(root, runtime->java, JavaPreferredEdit::Set); !stored) {
        return fail(stored.error());
    }
    record_java_selected(root, *runtime);
    return runtime;
}

GameResult<void> java_override_for_profile(const RootAnchor& root,
                                           const Runtime& runtime) {
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());
    // Paths are compared by components, so "/opt/jdk//bin/java" and "/opt/jdk/bin/java" cause no
    // write. `Keep` leaves the player's preference untouched when only the override changes.
    if (!profile->java_override || !same_path_components(*profile->java_override, runtime.java)) {
        auto stored = store_java_choice(root, runtime.java, JavaPreferredEdit::Keep);
        if (!stored) return fail(stored.error());
    }
    record_java_selected(root, runtime);
    return {};
}

// "persisted" is a constant, so this may be called only once the profile holds the choice; the
// callers here store it, or find it already stored, beforehand.
void record_java_selected(const RootAnchor& root, const Runtime& runtime) {
    record_diagnostic_at(root.fd(), root.path(), "java.selected",
                      {{"path", path_to_utf8(runtime.java)},
                       {"version", runtime.version},
                       {"architecture", runtime.architecture},
                       {"persisted", true}});
}

}  // namespace veltra::game
