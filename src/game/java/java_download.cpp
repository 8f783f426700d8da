/*
 * Settles on one Java 21 runtime and records it in the game profile. ensure_java_21 takes what the
 * selection locates; when it locates nothing, obtain_managed_java supplies the launcher's own.
 * That one first tries the archive stored under the game root, and otherwise asks for the release,
 * has parse_java_release check the answer, downloads the archive and unpacks it. Failures on this
 * second path go through fallback_error, while profile and selection failures leave unchanged.
 */
#include "game/java/java_download.h"

#include "game/download/download_batch.h"
#include "game/download/download_job.h"
#include "game/errors.h"
#include "game/java/java_archive.h"
#include "game/java/java_select.h"
#include "game/java/java_unpack.h"
#include "game/download/metadata.h"
#include "game/files/paths.h"
#include "game/download/sources.h"

namespace veltra::game {
namespace {

// Equals 2 × 1024³ and is itself still accepted: a package of 2147483648 bytes passes, one of
// 2147483649 is refused.
constexpr std::uint64_t kMaxArchiveSize = 2147483648ull;
constexpr std::string_view kReleasePathPrefix = "/adoptium/temurin21-binaries/releases/download/";

// The player sees every failure of the fallback as a Java problem; only a cancellation
// stays what it is.
GameError fallback_error(GameError error) {
    if (error.kind == GameErrorKind::Cancelled) return error;
    // A network failure gets a fixed text with advice and loses its own message; the remaining
    // kinds carry theirs at the end.
    if (error.kind == GameErrorKind::Network) {
        return game_error(GameErrorKind::Java,
                          "Совместимая Java 21 x64 недоступна. Не удалось загрузить резервную "
                          "Java. Проверьте подключение или выберите другую Java.");
    }
    return game_error(GameErrorKind::Java,
                      "Совместимая Java 21 x64 недоступна. Не удалось подготовить резервную "
                      "Java: " + error.message);
}

GameResult<Runtime> obtain_managed_java(const RootAnchor& root,
                                        const DownloadClient& client, const CancelSignal& cancel,
                                        const ProgressReporter& progress) {
    const auto stored = read_selected_runtime(root);
    // A package checksum in the stored runtime names an archive that may still lie under the root.
    // Unpacking it takes no download client, so this branch needs no release query. An empty
    // verification result leads on to the download, but an error ends the call.
    if (stored && stored->runtime.package_sha256) {
        const std::string& checksum = *stored->runtime.package_sha256;
        auto cached = verify_java_archive(root, checksum, cancel);
        if (!cached) return fail(cached.error());
        if (*cached) {
            report(progress, status_update("Восстановление резервной Java 21"));
            return unpack_managed_java(root, checksum, **cached, cancel);
        }
    }

    report(progress, status_update("Получение резервной Java 21"));
    auto answer = fetch_json_document(client, kJavaReleaseQueryUrl, cancel);
    if (!answer) return fail(answer.error());
    auto release = parse_java_release(*answer);
    if (!release) return fail(release.error());

    const std::string relative = java_archive_relative_path(release->checksum);
    // Has to come before the join below: in std::filesystem an absolute right-hand side would
    // replace the root altogether.
    if (auto valid = validate_relative_path(relative); !valid) return fail(valid.error());
    const std::filesystem::path archive = root.path() / relative;
    DownloadJob job{release->link, archive, release->size, Checksum{ChecksumAlgorithm::Sha256, release->checksum},
                    &root};
    if (auto done = download_files({job}, client, "Загрузка Java21", cancel, progress); !done) {
        return fail(done.error());
    }

    // The package on offer is the one already stored, with no files recorded for it, so the
    // unpacked runtime is tried before unpacking again. If it does not load, the archive is
    // unpacked after all; only a cancellation ends the call here.
    if (stored && stored->files.empty() && stored->runtime.package_sha256 == release->checksum) {
        auto adopted = load_managed_java(*stored, root, cancel);
        if (adopted) return adopted;
        if (adopted.error().kind == GameErrorKind::Cancelled) return fail(adopted.error());
    }
    report(progress, status_update("Распаковка резервной Java 21"));
    return unpack_managed_java(root, release->checksum, archive, cancel);
}

}  // namespace

GameResult<JavaRelease> parse_java_release(const nlohmann::json& answer) {
    if (!answer.is_array()) return fail(invalid("Adoptium не вернул список Java21."));
    const nlohmann::json* package = nullptr;
    static const nlohmann::json::json_pointer kPackage("/binary/package");
    for (const auto& entry : answer) {
        // The first entry with a package decides: if that package fails a check below, later
        // entries are not tried. The test also keeps at() from throwing on an entry without the
        // path.
        if (entry.is_object() && entry.contains(kPackage)) {
            package = &entry.at(kPackage);
            break;
        }
    }
    if (!package) return fail(invalid("Нет Linux x64 Java21."));

    JavaRelease release;
    if (!package->is_object()) return fail(invalid("Некорректные метаданные Java21."));
    auto checksum = package->find("checksum");
    if (checksum == package->end() || !checksum->is_string()) {
        return fail(invalid("Некорректные метаданные Java21."));
    }
    release.checksum = checksum->get<std::string>();
    // The checksum is later compared as plain text with the stored one, so both need one spelling:
    // "AB12" becomes "ab12".
    for (char& c : release.checksum) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (auto valid = validate_checksum({ChecksumAlgorithm::Sha256, release.checksum}); !valid) {
        return fail(valid.error());
    }

    auto link = package->find("link");
    if (link == package->end() || !link->is_string()) {
        return fail(invalid("Некорректные метаданные Java21."));
    }
    release.link = link->get<std::string>();
    auto url = parse_url(release.link);
    if (!url) return fail(invalid("Некорректный адрес Java21."));
    // The host must match exactly, so a subdomain is refused, and the path must both start in the
    // Temurin 21 release folder and end in .tar.gz.
    if (url->host != "github.com" || !url->path.starts_with(kReleasePathPrefix) ||
        !url->path.ends_with(".tar.gz") || url->has_query) {
        return fail(invalid("Неожиданный источник архива Java21."));
    }

    auto size = package->find("size");
    // The type test comes first because get() would convert a negative or fractional number to an
    // unsigned one instead of refusing it.
    if (size == package->end() || !size->is_number_unsigned() ||
        size->get<std::uint64_t>() == 0 || size->get<std::uint64_t>() > kMaxArchiveSize) {
        return fail(invalid("Неизвестный размер Java21."));
    }
    release.size = size->get<std::uint64_t>();
    return release;
}

GameResult<Runtime> ensure_java_21(const RootAnchor& root, const DownloadClient& client,
                                   const CancelSignal& cancel, const ProgressReporter& progress) {
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());
    auto found = locate_java_runtime(root, *profile, cancel);
    if (!found) return fail(found.error());
    Runtime runtime;
    if (*found) {
        runtime = std::move(**found);
    } else {
        auto managed = obtain_managed_java(root, client, cancel, progress);
        if (!managed) return fail(fallback_error(std::move(managed.error())));
        runtime = std::move(*managed);
    }
    // Runs for a located runtime as well as for a managed one. If the choice cannot be recorded,
    // the call fails even though a usable runtime is at hand.
    if (auto stored = java_override_for_profile(root, runtime); !stored) {
        return fail(stored.error());
    }
    return runtime;
}

}  // namespace veltra::game
