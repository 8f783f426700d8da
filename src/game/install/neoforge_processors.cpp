/*
 * Carries an installation from the installer's profile to a checked client jar and a version
 * document, inside the staging folder. The profile's values first become variables, and its data
 * files are unpacked so that the processors can read them; then the client processors run one at a
 * time in profile order, since a later one may use what an earlier one left on disk. Steps share
 * no state in memory beyond the read-only run description and the variables, and hand results on
 * as files. Errors return at once through GameResult, so the version document is written only
 * after every earlier step and check has passed.
 */
#include "game/install/neoforge_processors.h"

#include <algorithm>
#include <system_error>

#include "game/download/download.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/java/java_process.h"
#include "game/files/json_file.h"
#include "game/files/paths.h"
#include "game/install/version_rules.h"
#include "game/files/zip_archive.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Unpacks the entries whose client value is a path inside the installer jar. The value keeps its
// folders: "/data/client.lzma" is read as entry "data/client.lzma" and written to
// processor-data/data/client.lzma under staging. The first entry that can't be read or written
// ends the extraction, leaving the files already written in place.
GameResult<void> extract_data_files(const ProcessorRun& run) {
    const auto& profile = run.installer->install_profile;
    auto archive = ZipArchive::open(*run.root, run.installer->installer_path);
    if (!archive) return fail(archive.error());
    const auto data = profile.find("data");
    std::map<std::string, const json*> entries;
    // The map holds pointers into the install profile, not copies, so the profile must stay
    // unchanged while they are used.
    for (auto it = data->begin(); it != data->end(); ++it) entries[it.key()] = &it.value();
    for (const auto& [name, entry] : entries) {
        if (!entry->is_object()) continue;
        auto client = entry->find("client");
        if (client == entry->end() || !client->is_string()) continue;
        const auto& value = client->get_ref<const std::string&>();
        // Only a leading slash marks a file to unpack. Other values, such as a "[coordinate]" or
        // plain text, have no jar entry and are passed over without an error.
        if (value.empty() || value.front() != '/') continue;
        const auto entry_name = without_leading_slashes(value);
        auto bytes = archive->read_entry(entry_name, kMaxInstallerDataBytes,
                                         invalid("Слишком большой ресурс установщика."));
        if (!bytes) return fail(bytes.error());
        auto target = run.staging->join(run.staging->path() / "processor-data", entry_name);
        if (!target) return fail(target.error());
        if (auto written = write_file_atomic(*run.staging, *target, *bytes); !written) return fail(written.error());
    }
    return {};
}

// Looks for the two arguments side by side, in that order, anywhere in the list. It compares exact
// text, so it needs the arguments after their variables have been expanded.
bool is_mappings_task(const std::vector<std::string>& arguments) {
    // Writing the bound as i + 1 keeps the pair inside the list and also holds for an empty list,
    // where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--task" && arguments[i + 1] == "DOWNLOAD_MOJMAPS") return true;
    }
    return false;
}

// Builds the download job only for its target path and checksum; nothing is fetched here. The
// mappings must therefore already be on disk when the processors start, and a mismatch ends the
// run with an Integrity error.
GameResult<void> check_mappings(const ProcessorRun& run, const CancelSignal& cancel) {
    auto job = mojang_mappings_job(*run.installer, *run.root, run.staging->path(), *run.minecraft_document);
    if (!job) return fail(job.error());
    auto matches = file_matches_checksum(*run.root, job->checksum, job->target, cancel);
    if (!matches) return fail(matches.error());
    if (!*matches) return fail(game_error(GameErrorKind::Integrity, "Не проверены официальные Mojang mappings."));
    return {};
}

// Returns the processor's own jar first, then its class path in listed order. The caller depends
// on that first place, because it reads the main class from front().
GameResult<std::vector<fs::path>> processor_class_path(const json& processor, const RootAnchor& root,
                                                      const fs::path& libraries) {
    auto jar_coordinate = required_string_field(processor, "jar");
    if (!jar_coordinate) return fail(jar_coordinate.error());
    auto jar = maven_library_path(root, libraries, *jar_coordinate);
    if (!jar) return fail(jar.error());
    std::vector<fs::path> class_path{*jar};
    auto list = processor.find("classpath");
    if (list == processor.end() || !list->is_array()) return fail(invalid("Нет classpath процессора."));
    for (const auto& element : *list) {
        if (!element.is_string()) return fail(invalid("Некорректный classpath процессора."));
        auto path = maven_library_path(root, libraries, element.get<std::string>());
        if (!path) return fail(path.error());
        // Repeats are dropped and the first position kept: jar A with class path B, A, B gives A,
        // B.
        if (std::find(class_path.begin(), class_path.end(), *path) == class_path.end()) {
            class_path.push_back(std::move(*path));
        }
    }
    for (const auto& path : class_path) {
        // The look from the root: the join has refused a link on the way and at the jar.
        auto status = root.status(path);
        // Three cases share one error: the look itself failed, nothing is at the path, or what is
        // there isn't a regular file.
        if (!status || !*status || !(*status)->is_regular_file) {
            return fail(invalid("Не установлена библиотека процессора NeoForge."));
        }
    }
    return class_path;
}

// Runs one Java child to its end and turns each outcome into a result. Errors for a timeout or a
// bad exit name the log path, so the user can find the child's output.
GameResult<void> run_processor(const ProcessorRun& run, const std::vector<std::string>& arguments,
                               const fs::path& log, const ProgressReporter& progress, const CancelSignal& cancel) {
    auto logs = run.root->open_folder(log.parent_path(), true);
    if (!logs) return fail(logs.error());
    // The processor goes by the staging folder's path: it must still be the folder held open.
    if (auto in_place = run.root->leads_to(*run.staging); !in_place) return fail(in_place.error());
    auto command = jvm_child_environment(run.java);
    command.arguments = arguments;
    command.working_directory = run.staging->path();
    auto outcome = run_java_tool(std::move(command), logs->get(), log, progress, "Обработка NeoForge", cancel,
                                 run.time_limit);
    if (!outcome) {
        if (outcome.error().kind == GameErrorKind::Cancelled) {
            return fail(game_error(GameErrorKind::Cancelled, "Установка отменена; незавершённые файлы сохранены."));
        }
        return fail(outcome.error());
    }
    // An outcome without a status means the time limit ran out, which is distinct from a child
    // that ended with a failure code.
    if (!outcome->status) {
        return fail(invalid("Превышено время работы процесса. Журнал: " + path_to_utf8(log)));
    }
    const auto& status = *outcome->status;
    if (status.success()) {
        // What it wrote by that path went into the folder held open only while the path led there.
        return run.root->leads_to(*run.staging);
    }
    // A signal is shown as a negative number to tell it from an exit code: signal 9 reads as -9,
    // exit code 9 as 9.
    const int code = status.signalled ? -status.code : status.code;
    return fail(invalid("Процесс завершился с кодом " + std::to_string(code) + ". Подробности: " +
                        path_to_utf8(log)));
}

// Requires the named variable to hold the path of a zip archive with at least one entry. A
// processor can exit successfully without producing its output, so the exit code alone isn't
// enough.
GameResult<void> check_output(const RootAnchor& staging, const InstallerVariables& variables, const char* name) {
    auto it = variables.find(name);
    if (it == variables.end()) return fail(invalid("Не задан выход клиентского процессора."));
    auto archive = ZipArchive::open(staging, fs::path(it->second));
    if (!archive) return fail(archive.error());
    if (archive->entry_count() == 0) return fail(invalid("Не создан обязательный клиентский JAR NeoForge."));
    return {};
}

}  // namespace

std::vector<std::string> processor_command_line(const std::vector<fs::path>& class_path, const std::string& main_class,
                                                const std::vector<std::string>& arguments) {
    std::string joined;
    for (const auto& path : class_path) {
        if (!joined.empty()) joined += ':';
        joined += path_to_utf8(path);
    }
    // Order matters: java takes options only before the main class, and everything after it goes
    // to the program.
    std::vector<std::string> line{"-Xmx1024M", "-XX:ActiveProcessorCount=4", "-Djava.awt.headless=true", "-cp",
                                  std::move(joined), main_class};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

GameResult<void> run_neoforge_processors(const ProcessorRun& run, const ProgressReporter& progress,
                                         const CancelSignal& cancel) {
    const auto& installer = *run.installer;
    const RootAnchor& root = *run.root;
    auto variables = installer_data_variables(installer, root, run.staging->path());
    if (!variables) return fail(variables.error());
    const fs::path libraries = run.staging->path() / "libraries";
    if (auto extracted = extract_data_files(run); !extracted) return fail(extracted.error());

    // Filtering comes first so that the total and the step numbers count client processors only.
    std::vector<const json*> processors;
    if (auto list = installer.install_profile.find("processors");
        list != installer.install_profile.end() && list->is_array()) {
        for (const auto& processor : *list) {
            if (is_client_processor(processor)) processors.push_back(&processor);
        }
    }
    const auto total = processors.size();
    for (std::size_t index = 0; index < total; ++index) {
        const auto step = index + 1;
        if (cancel.is_cancelled()) return fail(cancelled_error());
        const std::string label = "NeoForge: обработка " + std::to_string(step) + "/" + std::to_string(total);
        ProgressUpdate start;
        start.determinate = true;
        start.status = label;
        start.total = total;
        // Counts finished steps, not the current one: while step 2 of 5 runs, done is 1 and the
        // label says 2/5.
        start.done = index;
        start.files_done = index;
        start.files_total = total;
        report(progress, start);

        const json& processor = *processors[index];
        const json* args = nullptr;
        if (processor.is_object()) {
            auto it = processor.find("args");
            if (it != processor.end() && it->is_array()) args = &*it;
        }
        if (!args) return fail(invalid("Нет аргументов процессора."));
        auto arguments = collect_processor_arguments(*args, *variables, root, libraries);
        if (!arguments) return fail(arguments.error());
        // Tested before the class path is resolved, so the replaced task needs neither its jar nor
        // its libraries installed.
        if (is_mappings_task(*arguments)) {
            if (auto checked = check_mappings(run, cancel); !checked) return fail(checked.error());
            continue;
        }
        auto class_path = processor_class_path(processor, root, libraries);
        if (!class_path) return fail(class_path.error());
        auto main_class = read_processor_main_class(root, class_path->front());
        if (!main_class) return fail(main_class.error());

        // The number follows the position in the client list, so a replaced mappings task leaves a
        // gap: if it is step 2, the logs are step-1 and step-3.
        const auto log = run.logs / ("neoforge-" + installer.version + "-step-" + std::to_string(step) + ".log");
        // Passes on only the child's detail text and keeps this step's label and file counts.
        // Everything is captured by value, so the reporter doesn't depend on the loop's locals.
        ProgressReporter step_progress = [progress, label, index, total](const ProgressUpdate& line) {
            ProgressUpdate update;
            update.status = label;
            update.detail = line.detail;
            update.files_done = index;
            update.files_total = total;
            report(progress, update);
        };
        if (auto ran = run_processor(run, processor_command_line(*class_path, *main_class, *arguments), log,
                                     step_progress, cancel);
            !ran) {
            return fail(ran.error());
        }
    }

    // Checked even when the profile lists no client processors, so an empty list still needs both
    // outputs to be present.
    for (const char* name : {"PATCHED", "MC_EXTRA"}) {
        if (auto checked = check_output(*run.staging, *variables, name); !checked) return fail(checked.error());
    }
    {
        // The at() lookup can't throw, because check_output has already found PATCHED.
        auto patched = ZipArchive::open(*run.staging, fs::path(variables->at("PATCHED")));
        if (!patched || !patched->has_entry("net/minecraft/client/main/Main.class")) {
            return fail(invalid("В обработанном JAR отсутствует главный класс Minecraft."));
        }
    }
    auto id = required_string_field(installer.version_document, "id");
    if (!id) return fail(id.error());
    // The id names both folder and file: "abc" gives versions/abc/abc.json.
    auto target = run.staging->join(run.staging->path(), "versions/" + *id + "/" + *id + ".json");
    if (!target) return fail(target.error());
    return write_json_file(*run.staging, *target, installer.version_document);
}

}  // namespace veltra::game
