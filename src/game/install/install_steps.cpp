/*
 * Turns the Minecraft and NeoForge JSON documents into download jobs, and handles some of the
 * files once they have arrived. Libraries, client jar, mappings and logging configuration go to
 * the staging folder, while the asset index and objects go to a shared store. For assets the order
 * is fixed: the index from asset_index_job must be on disk before plan_asset_jobs can read it, and
 * the paths planned there are what asset_managed_files later describes. Nothing is downloaded
 * here. A job holds a plain pointer to its RootAnchor, so that anchor must outlive the job.
 */
#include "game/install/install_steps.h"

#include <algorithm>
#include <map>

#include "game/files/unpack.h"
#include "game/errors.h"
#include "game/files/installation_files.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/install/version_rules.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Entries are not compared with those already in the plan, so a library selected from two
// documents is listed twice. With `keep_natives` false the selection's native archives are dropped
// while its jobs still go in.
void append(LibraryPlan& plan, LibrarySelection selection, bool keep_natives) {
    for (auto& job : selection.jobs) plan.jobs.push_back(std::move(job));
    if (keep_natives) {
        for (auto& native : selection.natives) plan.natives.push_back(std::move(native));
    }
}

}  // namespace

// A failure at any step discards the whole plan. The installer jar must already be at its
// installer_path, because the mappings step looks it up on disk.
GameResult<LibraryPlan> plan_library_jobs(const RootAnchor& root, const RootAnchor& staging,
                                          const json& minecraft_document, const NeoForgeInstaller& installer) {
    const fs::path libraries = staging.path() / "libraries";
    if (auto made = staging.open_folder(libraries, true); !made) return fail(made.error());

    LibraryPlan plan;
    for (const auto* document : {&minecraft_document, &installer.version_document, &installer.install_profile}) {
        auto selection = version_libraries(*document, libraries, staging);
        if (!selection) return fail(selection.error());
        // The install profile's libraries are downloaded like the others, but its natives stay out
        // of the plan; the pointer comparison tells that document from the two version documents.
        append(plan, std::move(*selection), document != &installer.install_profile);
    }

    // Stays null when `downloads` or `client` is missing or `downloads` is no object.
    // library_artifact then receives a JSON null, and its result decides whether planning goes on.
    const json* client = nullptr;
    if (minecraft_document.is_object()) {
        auto downloads = minecraft_document.find("downloads");
        if (downloads != minecraft_document.end() && downloads->is_object()) {
            auto it = downloads->find("client");
            if (it != downloads->end()) client = &*it;
        }
    }
    auto client_artifact = library_artifact(client ? *client : json());
    if (!client_artifact) return fail(client_artifact.error());
    auto minecraft = required_string_field(minecraft_document, "id");
    // An id of "1.21.1", or an unusable one, gives versions/1.21.1/1.21.1.jar.
    // installer_data_variables fixes the same path as MINECRAFT_JAR, so the two have to agree.
    const std::string version = minecraft ? *minecraft : "1.21.1";
    // The id comes from a document, so the path is built through join, whose refusal ends the
    // planning.
    auto client_target = staging.join(staging.path(), "versions/" + version + "/" + version + ".jar");
    if (!client_target) return fail(client_target.error());
    plan.jobs.push_back(artifact_job(*client_artifact, *client_target));
    plan.jobs.back().root = &staging;

    // This target is not chosen here: it is the installer's MOJMAPS variable. The job is therefore
    // anchored at the game root, unlike the client jar, which is anchored at staging.
    auto mappings = mojang_mappings_job(installer, root, staging.path(), minecraft_document);
    if (!mappings) return fail(mappings.error());
    plan.jobs.push_back(std::move(*mappings));

    // The logging configuration is optional: without this entry no job is added and the plan still
    // succeeds. Once the entry exists, a missing id or a bad artifact is an error.
    const auto pointer = json::json_pointer("/logging/client/file");
    if (minecraft_document.is_object() && minecraft_document.contains(pointer)) {
        const auto& file = minecraft_document.at(pointer);
        auto id = required_string_field(file, "id");
        if (!id) return fail(id.error());
        auto artifact = library_artifact(file);
        if (!artifact) return fail(artifact.error());
        auto target = staging.join(staging.path(), "log_configs/" + *id);
        if (!target) return fail(target.error());
        plan.jobs.push_back(artifact_job(*artifact, *target));
        plan.jobs.back().root = &staging;
    }
    return plan;
}

GameResult<AssetIndexJob> asset_index_job(const RootAnchor& assets, const json& minecraft_document) {
    const json* index = nullptr;
    if (minecraft_document.is_object()) {
        auto it = minecraft_document.find("assetIndex");
        if (it != minecraft_document.end()) index = &*it;
    }
    auto artifact = library_artifact(index ? *index : json());
    if (!artifact) return fail(artifact.error());
    // Dereferencing `index` relies on library_artifact having refused the JSON null it gets when
    // the document has no assetIndex.
    auto id = required_string_field(*index, "id");
    if (!id) return fail(id.error());
    auto target = assets.join(assets.path(), "indexes/" + *id + ".json");
    if (!target) return fail(target.error());
    DownloadJob job = artifact_job(*artifact, *target);
    job.root = &assets;
    return AssetIndexJob{std::move(job), *id, *target};
}

// Reads the index from disk and reduces its name-to-object list to distinct hashes. A single
// malformed object fails the whole plan, so no partial asset list comes back.
GameResult<AssetPlan> plan_asset_jobs(const RootAnchor& assets, const fs::path& index_path) {
    auto index = read_json_file<json>(assets, index_path);
    if (!index) return fail(index.error());
    const json* objects = nullptr;
    if (index->is_object()) {
        auto it = index->find("objects");
        if (it != index->end() && it->is_object()) objects = &*it;
    }
    if (!objects) return fail(invalid("Не найден список ресурсов Minecraft."));
    // Counts names before duplicates are merged, so the limit also bounds the work of the loop
    // below.
    if (objects->size() > kMaxAssetObjects) return fail(invalid("Слишком большой список ресурсов."));

    // Two names with the same hash share one stored file and so need one job; the entry read last
    // supplies it. The map also gives the hash order that the jobs and paths follow.
    std::map<std::string, DownloadJob> by_hash;
    for (const auto& [name, object] : objects->items()) {
        auto hash = required_string_field(object, "hash");
        if (!hash) return fail(hash.error());
        Checksum checksum{ChecksumAlgorithm::Sha1, *hash};
        // The hash becomes part of both the path and the address, so it is checked before either
        // is built. A hash starting "ab12" is stored as objects/ab/ab12..., with its first two
        // characters as the folder.
        if (auto valid = validate_checksum(checksum); !valid) return fail(valid.error());
        const auto size = object.find("size");
        // Negative and fractional numbers are refused here, so the conversion to 64 bits below
        // loses nothing.
        if (size == object.end() || !size->is_number_unsigned()) return fail(invalid("Не задан размер ресурса."));
        const auto prefix = hash->substr(0, 2);
        // Thousands of objects: the download reaches each from the store held open and refuses a
        // link on the way there, so the path is only checked here, not looked at.
        auto target = join_validated_path(assets.path(), "objects/" + prefix + "/" + *hash);
        if (!target) return fail(target.error());
        DownloadJob job;
        job.root = &assets;
        job.url = std::string(kAssetObjectBase) + "/" + prefix + "/" + *hash;
        job.target = std::move(*target);
        job.size = size->get<std::uint64_t>();
        job.checksum = std::move(checksum);
        by_hash[*hash] = std::move(job);
    }
    AssetPlan plan;
    for (auto& [hash, job] : by_hash) {
        // The target has to be copied before the job is moved on the next line, which leaves
        // job.target unspecified.
        plan.paths.push_back(job.target);
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

// Takes the list by value, so sorting it leaves the caller's order alone. Cancellation is looked
// at before each archive and is also passed to the extraction.
GameResult<void> unpack_natives(const RootAnchor& staging, std::vector<fs::path> archives,
                                const CancelSignal& cancel) {
    sort_native_archives(archives);
    std::size_t written = 0;
    for (const auto& archive : archives) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        auto files = extract_zip_safely(staging, archive, staging.path() / "natives", cancel, kNativesUnpackCap, true);
        if (!files) return fail(files.error());
        written += files->size();
    }
    // One archive that yields nothing is accepted as long as another yields a file: counts of 0
    // and 3 pass. An empty archive list ends here too.
    if (written == 0) return fail(invalid("Не подготовлены native-библиотеки."));
    return {};
}

GameResult<std::vector<ManagedFile>> asset_managed_files(const RootAnchor& assets, const std::vector<fs::path>& paths,
                                                         const CancelSignal& cancel) {
    std::vector<std::string> relative;
    relative.reserve(paths.size());
    for (const auto& path : paths) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        // Worked out from the path text without touching the disk: with the store at /g/assets,
        // /g/assets/objects/ab/ab12 becomes objects/ab/ab12. A result that starts with ".." lies
        // outside the store and is refused.
        const auto inside = path.lexically_relative(assets.path());
        if (inside.empty() || *inside.begin() == "..") return fail(invalid("Ресурс вне папки assets."));
        relative.push_back(path_to_utf8(inside.generic_string()));
    }
    return describe_files(assets, assets.path(), std::move(relative), cancel);
}

}  // namespace veltra::game
