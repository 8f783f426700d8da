/*
 * Installs Minecraft with NeoForge into a staging folder and makes it the profile's installation
 * only at the very end. A run takes the lock, opens the root, and marks the profile as pending;
 * then it gathers Java, metadata, libraries, assets and natives, and runs the installer's
 * processors over them. The file lists are taken next, the staging folder is renamed to its
 * finished name, and the profile is saved with the new record. The profile object is shared by
 * reference between the two outer functions, so a failure at some step is stored with whatever had
 * been set until then.
 */
#include "game/install/install.h"

#include <algorithm>

#include "game/download/download_batch.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/install/install_steps.h"
#include "game/files/installation_files.h"
#include "game/java/java_download.h"
#include "game/files/json_file.h"
#include "game/files/folder.h"
#include "game/files/layout.h"
#include "game/install/library_placement.h"
#include "game/download/metadata.h"
#include "game/install/neoforge_processors.h"
#include "game/files/paths.h"
#include "game/install/version_rules.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The digest text without Unicode White_Space at both ends (a no-break space or a line
// separator included), in lower case.
std::string trim_lower(std::string_view text) {
    std::string out(trim_unicode_space(text));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

}  // namespace

void report_stage(const ProgressReporter& progress, std::string status) {
    report(progress, status_update(std::move(status)));
}

std::string neoforge_installer_url(std::string_view version) {
    return std::string(kNeoForgeMavenBase) + "/releases/net/neoforged/neoforge/" + std::string(version) +
           "/neoforge-" + std::string(version) + "-installer.jar";
}

GameResult<std::string> pick_neoforge_version(const DownloadClient& client, const CancelSignal& cancel) {
    auto body = fetch_metadata_bytes(client, kNeoForgeMetadataUrl, kNeoForgeMetadataLimit, cancel);
    if (!body) return fail(body.error());
    return newest_neoforge_version(*body);
}

GameResult<NeoForgeInstaller> fetch_neoforge_installer(const std::string& version, const GameFiles& files,
                                                       const RootAnchor& root, const CancelSignal& cancel,
                                                       const ProgressReporter& progress) {
    // The version becomes part of a URL and of a file name below, so it is checked before either
    // is built.
    if (!is_stable_version(version)) return fail(invalid("Неподдерживаемая версия NeoForge."));

    const auto url = neoforge_installer_url(version);
    auto digest_bytes = fetch_metadata_bytes(files.client, url + ".sha256", kInstallerDigestMaxBytes, cancel);
    if (!digest_bytes) return fail(digest_bytes.error());
    // The trimming that follows looks for Unicode spaces, so the bytes have to be valid UTF-8
    // first.
    if (!is_valid_utf8(*digest_bytes)) return fail(invalid("Не удалось прочитать SHA-256 NeoForge."));
    Checksum checksum{ChecksumAlgorithm::Sha256, trim_lower(*digest_bytes)};
    // A malformed digest ends the run here, before the jar itself is requested.
    if (auto valid = validate_checksum(checksum); !valid) return fail(valid.error());

    DownloadJob job;
    job.url = url;
    job.target = cache_dir(root.path()) / ("neoforge-" + version + "-installer.jar");
    job.checksum = checksum;
    job.root = &root;
    // The job is moved into the download list below, so its path is copied first for the reads of
    // the jar that follow.
    const auto installer_path = job.target;
    if (auto downloaded = download_files({std::move(job)}, files.client, "Получение NeoForge", cancel, progress);
        !downloaded) {
        return fail(downloaded.error());
    }

    auto profile = read_install_profile(root, installer_path, "install_profile.json");
    if (!profile) return fail(profile.error());
    auto document_name = required_string_field(*profile, "json");
    if (!document_name) return fail(document_name.error());
    // Entry names are matched exactly, while the profile may write this one with a leading slash:
    // for "/version.json" the entry read is "version.json".
    auto document = read_install_profile(root, installer_path, without_leading_slashes(*document_name));
    if (!document) return fail(document.error());

    const auto text_is = [](const json& value, const char* key, const std::string& expected) {
        if (!value.is_object()) return false;
        auto it = value.find(key);
        return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
    };
    const auto unexpected = [] { return invalid("Неожиданный формат установщика NeoForge."); };
    if (!text_is(*profile, "minecraft", "1.21.1") ||
        !text_is(*document, "inheritsFrom", "1.21.1")) {
        return fail(unexpected());
    }
    // The document's id is a required field: without a text id it is named as missing.
    auto id = required_string_field(*document, "id");
    if (!id) return fail(id.error());
    // An empty array is accepted; a missing "processors" field, or one that is not an array, is
    // not.
    const bool processors_listed =
        profile->is_object() && profile->contains("processors") && (*profile)["processors"].is_array();
    if (*id != "neoforge-" + version || !processors_listed) return fail(unexpected());
    return NeoForgeInstaller{installer_path, version, std::move(*profile), std::move(*document)};
}

namespace {

// Renames the staging folder `staging` (held open) to `finished`, both in one folder below the
// root, never replacing. Something slipped in at the staging folder's name in its place (a
// link) would be what moved: it is put back and the move refused with the link refusal.
GameResult<void> move_into_place(const RootAnchor& root, const RootAnchor& staging, const fs::path& finished) {
    // Both names are used in this one folder descriptor, and of finished only the last name is
    // taken. The two paths therefore have to share a parent, or the folder would end up beside the
    // staging folder instead of at finished.
    auto from = root.entry(staging.path(), false);
    if (!from) return fail(from.error());
    const int folder = from->folder.get();
    const std::string name = finished.filename().string();
    if (auto renamed = platform::rename_at(folder, from->name, folder, name, false); !renamed) {
        return fail(io_error_to_game_error(renamed.error()));
    }
    // The rename went by name, not by descriptor, so what now stands at the new name is compared
    // with the folder staging holds. The way back does not replace either: if something has taken
    // the old name meanwhile, it is left alone.
    auto moved = platform::entry_status_at(folder, name);
    auto held = platform::open_file_status(staging.fd());
    if (!moved || !*moved || !held || (*moved)->is_link || !platform::same_entry(**moved, *held)) {
        (void)platform::rename_at(folder, name, folder, from->name, false);
        return fail(link_in_managed_folder_error());
    }
    // Flushing the parent folder makes the new name durable before the caller records it in the
    // profile.
    if (auto synced = platform::sync_folder(folder); !synced) return fail(io_error_to_game_error(synced.error()));
    return {};
}

}  // namespace

GameResult<GameProfile> install_client(const GameFiles& files, const RootAnchor& root, GameProfile& profile,
                                       const std::optional<std::string>& requested_neoforge,
                                       const ProgressReporter& progress, const CancelSignal& cancel) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    const auto profile_folder = profile_dir(root.path());
    if (auto space = ensure_free_space(root, profile_folder, kInstallFreeSpace); !space) return fail(space.error());
    report_stage(progress, "Получение официальных метаданных");

    std::string version;
    // An explicit request wins, then the version stored in the profile; the newest one is looked
    // up only when there is neither. As the choice is stored below, a repeated run without a
    // request keeps to the same version, even after a failure.
    if (requested_neoforge) {
        version = *requested_neoforge;
    } else if (profile.neoforge) {
        version = *profile.neoforge;
    } else {
        auto picked = pick_neoforge_version(files.client, cancel);
        if (!picked) return fail(picked.error());
        version = std::move(*picked);
    }
    profile.neoforge = version;
    // Stored before the long work begins, so a run that is cut off leaves the pending mark on
    // disk. The record of the previous installation stays in the profile until the new one is in
    // place.
    profile.pending = true;
    profile.last_error.reset();
    if (auto saved = save_game_profile(root, profile); !saved) return fail(saved.error());

    // The staging folder is held open for the whole run: every file of it is reached from
    // there. Its path, the root's final one joined with names that are no links, is what the
    // processors are given.
    const auto& minecraft = profile.minecraft;
    // The name has no random part, so a later run for the same two versions opens the same folder
    // again, along with what a failed run left in it.
    auto staging_path =
        join_validated_path(profile_folder, "installations/staging-" + minecraft + "-neoforge-" + version);
    if (!staging_path) return fail(staging_path.error());
    auto staging = root.folder_anchor(*staging_path, true);
    if (!staging) return fail(staging.error());

    auto java = ensure_java_21(root, files.client, cancel, progress);
    if (!java) return fail(java.error());
    profile.java_override = java->java;

    report_stage(progress, "Проверка метаданных Minecraft");
    auto minecraft_version = fetch_minecraft_version_json(files.client, minecraft, cancel);
    if (!minecraft_version) return fail(minecraft_version.error());
    const json& minecraft_document = minecraft_version->document;
    auto document_target = staging->join(staging->path(), "versions/" + minecraft + "/" + minecraft + ".json");
    if (!document_target) return fail(document_target.error());
    if (auto written = write_json_file(*staging, *document_target, minecraft_document); !written) {
        return fail(written.error());
    }

    auto installer = fetch_neoforge_installer(version, files, root, cancel, progress);
    if (!installer) return fail(installer.error());

    auto libraries = plan_library_jobs(root, *staging, minecraft_document, *installer);
    if (!libraries) return fail(libraries.error());
    report_stage(progress, "Проверка ранее полученных библиотек");
    // A first install has no earlier folder to take libraries from and skips this. Either way the
    // whole job list still goes to download_files afterwards.
    if (profile.installation) {
        if (auto placed = place_library_files(root, profile.installation->directory, staging->path(),
                                              libraries->jobs, cancel);
            !placed) {
            return fail(placed.error());
        }
    }
    if (auto downloaded = download_files(libraries->jobs, files.client, "Библиотеки Minecraft и NeoForge", cancel,
                                         progress);
        !downloaded) {
        return fail(downloaded.error());
    }

    // The shared asset store, held open while its index and objects arrive.
    auto asset_store = root.folder_anchor(shared_assets_dir(root.path()), true);
    if (!asset_store) return fail(asset_store.error());
    auto index = asset_index_job(*asset_store, minecraft_document);
    if (!index) return fail(index.error());
    if (auto downloaded = download_files({index->job}, files.client, "Индекс ресурсов Minecraft", cancel, progress);
        !downloaded) {
        return fail(downloaded.error());
    }
    auto assets = plan_asset_jobs(*asset_store, index->target);
    if (!assets) return fail(assets.error());
    if (auto downloaded = download_files(assets->jobs, files.client, "Ресурсы Minecraft", cancel, progress);
        !downloaded) {
        return fail(downloaded.error());
    }

    report_stage(progress, "Подготовка native-библиотек");
    if (auto unpacked = unpack_natives(*staging, libraries->natives, cancel); !unpacked) {
        return fail(unpacked.error());
    }

    // The run only borrows root, staging, the installer and the Minecraft document through plain
    // pointers. They all live until this function returns, so the run must not be kept beyond the
    // call.
    ProcessorRun run;
    run.root = &root;
    run.staging = &*staging;
    run.installer = &*installer;
    run.minecraft_document = &minecraft_document;
    run.java = java->java;
    run.logs = logs_dir(root.path());
    if (auto processed = run_neoforge_processors(run, progress, cancel); !processed) return fail(processed.error());

    report_stage(progress, "Финальная проверка установки");
    // Taken after the processors have finished and before the rename, so the record describes the
    // folder as it is about to be moved.
    auto installed_files = collect_installation_files(*staging, staging->path(), cancel);
    if (!installed_files) return fail(installed_files.error());
    // The store is reached anew: what stands at its path now is what the launch will check.
    auto checked_store = root.folder_anchor(asset_store->path(), false);
    if (!checked_store) return fail(checked_store.error());
    auto asset_files = asset_managed_files(*checked_store, assets->paths, cancel);
    if (!asset_files) return fail(asset_files.error());
    // The last look at cancellation in this function. From here on, the rename and the saving of
    // the profile are not given up halfway on a cancel.
    if (cancel.is_cancelled()) return fail(cancelled_error());
    // The random suffix gives every finished install a folder of its own:
    // "installations/1.21.1-neoforge-<version>-<suffix>". Reinstalling the same versions therefore
    // does not collide with the folder the profile still names, which matters because the move
    // never replaces.
    auto suffix = random_id();
    if (!suffix) return fail(suffix.error());
    const auto directory = "installations/" + minecraft + "-neoforge-" + version + "-" + *suffix;
    auto finished = join_validated_path(profile_folder, directory);
    if (!finished) return fail(finished.error());
    // The profile learns of the new folder only after this move. If it fails, the stored record
    // still names the previous installation, or none.
    if (auto moved = move_into_place(root, *staging, *finished); !moved) return fail(moved.error());

    Installation installation;
    installation.directory = directory;
    installation.minecraft = minecraft;
    installation.neoforge = version;
    installation.version_id = "neoforge-" + version;
    installation.minecraft_metadata_sha1 = minecraft_version->ref.sha1;
    installation.java = java->java;
    installation.assets_index = index->id;
    installation.files = std::move(*installed_files);
    installation.assets = std::move(*asset_files);
    profile.installation = std::move(installation);
    profile.pending = false;
    profile.last_error.reset();
    if (auto saved = save_game_profile(root, profile); !saved) return fail(saved.error());
    return profile;
}

GameResult<GameProfile> run_install(const std::optional<std::string>& requested_neoforge,
                                    const ProgressReporter& progress, const GameFiles& files,
                                    const CancelSignal& cancel) {
    // Taken before the profile is read and kept in a local until the return, so the reading, the
    // install and the saving after a failure all happen under the same lock.
    auto lock = lock_game_files(files.root);
    if (!lock) return fail(lock.error());
    // Every file of the run is reached from the root held open; its path is the system's final
    // one, as the processors are to get it.
    auto root = open_resolved_root_anchor(files.root);
    if (!root) return fail(root.error());
    auto profile = read_game_profile(*root);
    // A record too large to read is not allowed to lock the folder for good: the install
    // starts from a fresh one, which it then stores in its place.
    if (!profile && profile.error() == oversized_metadata_error()) profile = default_game_profile();
    if (!profile) return fail(profile.error());
    auto installed = install_client(files, *root, *profile, requested_neoforge, progress, cancel);
    if (!installed) {
        // install_client worked on this same object, so the version and pending mark it had set
        // are stored along with the error. A cancellation passes through here as well. The result
        // of the save is ignored so that the caller gets the install's own error.
        profile->last_error = stored_error_text(installed.error().message);
        (void)save_game_profile(*root, *profile);
        return fail(installed.error());
    }
    return installed;
}

}  // namespace veltra::game
