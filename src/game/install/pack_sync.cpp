#include "game/install/pack_sync.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "game/diagnostics.h"
#include "game/download/download.h"
#include "game/download/download_batch.h"
#include "game/download/metadata.h"
#include "game/errors.h"
#include "game/files/json_file.h"
#include "game/files/layout.h"
#include "game/files/paths.h"
#include "game/files/profile.h"
#include "game/folder_names.h"
#include "game/install/install.h"
#include "game/pack/manifest_rules.h"
#include "game/pack/pack_apply.h"
#include "game/pack/pack_cache_file.h"
#include "game/pack/pack_download_jobs.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "game/pack/pack_verify.h"

namespace veltra::game {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOtherSource = "Сборка сохранена для другого источника. Выберите отдельную игровую папку.";

// The state file at `path` when it exists, else nothing.
GameResult<std::optional<PackSourceState>> read_optional_state(const PackSource& source, const fs::path& path) {
    if (!pack_record_exists(path)) return std::optional<PackSourceState>();
    auto state = read_source_state(source, path);
    if (!state) return fail(state.error());
    return std::optional<PackSourceState>(std::move(*state));
}

bool installed_matches(const std::optional<Receipt>& installed, const Published& manifest) {
    return installed && installed->manifest.id == manifest.pack_id && installed->manifest.version == manifest.version;
}

// A published version refused for its content while no game file has changed: its staged
// transaction, the cache files that failed and, last, its pending state go, so that a run
// stopped halfway still finds the pending state and forgets the rest again. The caller holds
// the game-folder lock.
GameResult<void> forget_refused_version(const fs::path& root, const std::vector<fs::path>& failed,
                                        PackFileChanges& changes) {
    if (pack_record_exists(pending_pack_path(root))) {
        if (auto removed = changes.remove(pending_pack_path(root)); !removed) return removed;
    }
    for (const fs::path& path : failed) {
        if (auto removed = changes.remove(path); !removed) return removed;
    }
    return changes.remove(distribution_pending_path(root));
}

// The partial files the download of `jobs` leaves beside their targets.
std::vector<fs::path> partial_files(const std::vector<DownloadJob>& jobs) {
    std::vector<fs::path> out;
    for (const DownloadJob& job : jobs) {
        if (auto partial = partial_path(job.target)) out.push_back(std::move(*partial));
    }
    return out;
}

// The add-on check of every archive of the pack on its cached copy, before anything is staged;
// `refused` names the cached copy of an archive the check refuses.
GameResult<void> inspect_pack_archives(const PackManifest& pack, const fs::path& cache,
                                       std::optional<fs::path>& refused) {
    for (const PackFile& file : pack.files) {
        if (pack_archive_kind(file.path) == PackArchiveKind::None) continue;
        auto cached = join_managed_path(cache, file.sha256);
        if (!cached) return fail(cached.error());
        auto inspected = inspect_pack_archive(*cached, file.path);
        if (!inspected) {
            if (inspected.error().kind == GameErrorKind::Invalid) refused = *cached;
            return inspected;
        }
    }
    return {};
}

// Whether two manifests are one pack state in the compact form of the local manifest.
GameResult<bool> same_local_manifest(const PackManifest& local, const Published& published) {
    auto a = pack_manifest_compact_json(local);
    if (!a) return fail(invalid_metadata_error(a.error()));
    auto b = pack_manifest_compact_json(published_to_manifest(published));
    if (!b) return fail(invalid_metadata_error(b.error()));
    return *a == *b;
}

GameError damaged_local_file(const PackFile& file) {
    return game_error(GameErrorKind::Integrity, "Повреждён локальный файл сборки: " + file.local.value_or(file.path));
}

// Whether `path` is a regular file of the entry's size and digest; a missing or damaged copy
// is no failure.
GameResult<bool> holds_pack_file(const fs::path& path, const PackFile& file, const CancelSignal& cancel) {
    auto checked = check_cached_pack_file(path, file, cancel);
    if (checked) return true;
    if (checked.error().kind == GameErrorKind::Integrity) return false;
    return fail(checked.error());
}

}  // namespace

GameResult<PackSourceState> read_source_state(const PackSource& source, const fs::path& path) {
    auto state = read_json_file<PackSourceState>(path);
    if (!state) return fail(state.error());
    if (state->source == source.text) {
        if (auto checked = check_published_manifest(state->manifest, source.url); !checked) return fail(checked.error());
        return state;
    }
    if (source.url.scheme != "https") return fail(invalid(kOtherSource));
    auto own = validate_pack_source(state->source, false);
    if (!own) return fail(invalid(kOtherSource));
    if (auto checked = check_published_manifest(state->manifest, own->url); !checked) return fail(checked.error());
    return state;
}

GameResult<std::string> check_pack_distribution(const ProgressReporter& report, const GameFiles& files,
                                                const PackSource& source, const CancelSignal& cancel,
                                                bool after_install, bool force, const CurlHandleHook& hook) {
    return check_pack_distribution(report, files, source, cancel, after_install, force, hook, PackRoad{});
}

GameResult<std::string> check_pack_distribution(const ProgressReporter& progress, const GameFiles& files,
                                                const PackSource& source, const CancelSignal& cancel,
                                                bool after_install, bool force, const CurlHandleHook& hook,
                                                const PackRoad& road) {
    const fs::path& root = files.root;
    PackFileChanges& changes = *road.changes;
    if (auto layout = ensure_game_layout(root); !layout) return fail(layout.error());
    const fs::path confirmed_path = distribution_path(root);
    const fs::path pending_path = distribution_pending_path(root);
    auto confirmed = read_optional_state(source, confirmed_path);
    if (!confirmed) return fail(confirmed.error());
    auto pending = read_optional_state(source, pending_path);
    if (!pending) return fail(pending.error());
    auto installed = read_installed_pack(root);
    if (!installed) return fail(installed.error());

    // Where the state of this run comes from.
    std::optional<PackSourceState> current;
    bool source_changed = false;
    bool offline = false;
    if (*confirmed && (*confirmed)->source != source.text) {
        source_changed = true;
    } else if (*pending) {
        if ((*pending)->source == source.text) {
            current = **pending;
        } else {
            source_changed = true;
        }
    } else if (*confirmed && !force) {
        const std::uint64_t now = road.now();
        const std::uint64_t checked = (*confirmed)->checked;
        const std::uint64_t age = checked > now ? 0 : now - checked;
        if (age <= kPackCheckReuseSeconds) current = **confirmed;
    }

    if (!current) {
        report(progress, status_update("Проверка обновлений модпака"));
        auto client = pack_http_client(source, hook);
        if (!client) return fail(client.error());
        auto bytes = fetch_metadata_bytes(*client, source.text, kMaxPublishedManifestBytes, cancel);
        if (!bytes && (bytes.error().kind != GameErrorKind::Network || source_changed)) return fail(bytes.error());
        if (bytes) {
            auto published = read_published_bytes(*bytes);
            if (!published) return fail(invalid_metadata_error(published.error()));
            if (auto checked = check_published_manifest(*published, source.url); !checked) return fail(checked.error());
            if (source_changed) {
                const PackSourceState& saved = *pending ? **pending : **confirmed;
                if (!same_published_content(saved.manifest, *published)) {
                    return fail(invalid("Новый источник не подтвердил сохранённую сборку. Игровые файлы сохранены."));
                }
            }
            if (*confirmed) {
                const Published& before = (*confirmed)->manifest;
                if (published->pack_id != before.pack_id) {
                    return fail(invalid("Источник сменил pack_id; профиль сохранён без изменений."));
                }
                if (published->version == before.version &&
                    !(source_changed ? same_published_content(before, *published) : before == *published)) {
                    return fail(invalid("Содержимое опубликованной версии модпака изменено без новой версии."));
                }
            }
            current = PackSourceState{source.text, road.now(), std::move(*published)};
        } else {
            // The server is unreachable: an intact installed pack of the confirmed state plays.
            if (pack_record_exists(pending_pack_path(root))) return fail(bytes.error());
            if (!*confirmed) {
                return fail(game_error(GameErrorKind::Network, "Сервер обновлений недоступен. Установка модпака "
                                                               "будет подготовлена после восстановления связи."));
            }
            if (!installed_matches(*installed, (*confirmed)->manifest)) return fail(bytes.error());
            if (auto verified = verify_installed_pack_locked(root, cancel); !verified) return fail(verified.error());
            current = **confirmed;
            offline = true;
        }
    }
    const Published& manifest = current->manifest;

    // Consistency with the profile.
    if (*installed && (*installed)->manifest.id != manifest.pack_id) {
        return fail(invalid("Этот профиль принадлежит другой сборке; файлы сохранены."));
    }
    if (*installed && source_changed && (*installed)->manifest.version == manifest.version) {
        auto same = same_local_manifest((*installed)->manifest, manifest);
        if (!same) return fail(same.error());
        if (!*same) return fail(invalid("Манифест нового источника не совпал с установленной сборкой."));
    }
    const bool transaction_staged = pack_record_exists(pending_pack_path(root));
    if (transaction_staged) {
        auto transaction = read_pending_pack(root);
        if (!transaction) return fail(transaction.error());
        auto same = same_local_manifest(transaction->manifest, manifest);
        if (!same) return fail(same.error());
        if (!*same) return fail(invalid("Сначала завершите существующую установку сборки."));
    }
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());

    if (!profile->installation && !after_install) {
        auto lock = lock_game_files(root);
        if (!lock) return fail(lock.error());
        if (auto written = changes.write_record(confirmed_path, *current); !written) return fail(written.error());
        return "Подготовлена сборка " + manifest.version + ". Нажмите «Установить» для первоначальной загрузки.";
    }
    if (installed_matches(*installed, manifest) && !transaction_staged) {
        auto lock = lock_game_files(root);
        if (!lock) return fail(lock.error());
        if (verify_installed_pack(root, cancel)) {
            if (auto written = changes.write_record(confirmed_path, *current); !written) return fail(written.error());
            if (pack_record_exists(pending_path)) {
                if (auto removed = changes.remove(pending_path); !removed) return fail(removed.error());
            }
            if (offline) {
                return "Сервер обновлений недоступен. Установленная сборка " + manifest.version +
                       " проверена; доступна игра.";
            }
            return "Сборка " + manifest.version + " актуальна. Повторная загрузка не требуется.";
        }
    }

    // Stage the published version and install it.
    report(progress, status_update("Подготовка установки модпака"));
    auto cache = join_managed_path(cache_dir(root), "pack");
    if (!cache) return fail(cache.error());
    const PackManifest local = published_to_manifest(manifest);
    const fs::path auto_manifest = *cache / "auto-manifest.json";
    {
        auto lock = lock_game_files(root);
        if (!lock) return fail(lock.error());
        const auto refuse_content = [&](const GameError& error,
                                        const std::vector<fs::path>& failed) -> GameResult<std::string> {
            if (road.content_refused) *road.content_refused = true;
            if (auto forgotten = forget_refused_version(root, failed, changes); !forgotten) {
                return fail(forgotten.error());
            }
            return fail(error);
        };
        if (auto written = changes.write_record(pending_path, *current); !written) return fail(written.error());
        auto client = pack_http_client(source, hook);
        if (!client) return fail(client.error());
        auto jobs = collect_pack_download_jobs(manifest.files, *cache);
        if (!jobs) return fail(jobs.error());
        const std::vector<fs::path> partials = partial_files(*jobs);
        if (auto downloaded = download_files(std::move(*jobs), *client, "Загрузка модпака", cancel, progress);
            !downloaded) {
            if (is_content_failure(downloaded.error())) {
                // A transaction staged by an earlier run may have changed game files already.
                if (!transaction_staged) return refuse_content(downloaded.error(), partials);
                if (road.content_refused) *road.content_refused = true;
            }
            return fail(downloaded.error());
        }
        // The add-on check of the apply gives the same answer every time for the same bytes, so
        // a refused archive means that no run of this version got past the apply's checks.
        std::optional<fs::path> refused;
        if (auto inspected = inspect_pack_archives(local, *cache, refused); !inspected) {
            if (refused) return refuse_content(inspected.error(), {*refused});
            return fail(inspected.error());
        }
        if (auto written = changes.write_record(auto_manifest, local); !written) return fail(written.error());
    }
    if (!pack_record_exists(pending_pack_path(root))) {
        if (auto begun = begin_pack_install(root, auto_manifest, changes); !begun) return fail(begun.error());
    }
    if (auto synced = sync_pack_files(progress, files, cancel, changes); !synced) return fail(synced.error());
    if (auto verified = verify_installed_pack_locked(root, cancel); !verified) return fail(verified.error());
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    if (auto written = changes.write_record(confirmed_path, *current); !written) return fail(written.error());
    if (auto removed = changes.remove(pending_path); !removed) return fail(removed.error());
    record_diagnostic(root, "pack.applied",
                      nlohmann::json{{"pack_id", manifest.pack_id},
                                     {"version", manifest.version},
                                     {"files", local.files.size()}});
    return "Сборка " + manifest.version + " установлена и проверена. Готово к игре.";
}

GameResult<void> restore_installed_pack_files(const ProgressReporter& progress, const GameFiles& files,
                                             const PackSource& source, const CancelSignal& cancel,
                                             const CurlHandleHook& hook) {
    const fs::path& root = files.root;
    if (pack_record_exists(pending_pack_path(root))) return {};
    auto installed = read_installed_pack(root);
    if (!installed) return fail(installed.error());
    if (!*installed) return {};
    const PackManifest& pack = (*installed)->manifest;
    auto cache = join_managed_path(cache_dir(root), "pack");
    if (!cache) return fail(cache.error());
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());

    // The local files whose content is neither cached nor beside the manifest.
    std::vector<const PackFile*> missing;
    for (const PackFile& file : pack.files) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        if (!file.local) continue;
        auto cached = join_managed_path(*cache, file.sha256);
        if (!cached) return fail(cached.error());
        auto held = holds_pack_file(*cached, file, cancel);
        if (!held) return fail(held.error());
        if (*held) continue;
        auto beside = join_managed_path((*installed)->source_dir, *file.local);
        if (beside && *beside != *cached) {
            held = holds_pack_file(*beside, file, cancel);
            if (!held) return fail(held.error());
            if (*held) continue;
        }
        missing.push_back(&file);
    }
    if (missing.empty()) return {};

    // Only the confirmed state of this source knows where the files of the installed pack are.
    const fs::path confirmed_path = distribution_path(root);
    if (!pack_record_exists(confirmed_path)) return fail(damaged_local_file(*missing.front()));
    auto confirmed = read_source_state(source, confirmed_path);
    if (!confirmed) return fail(confirmed.error());
    if (confirmed->source != source.text) return fail(damaged_local_file(*missing.front()));
    auto same = same_local_manifest(pack, confirmed->manifest);
    if (!same) return fail(same.error());
    if (!*same) return fail(damaged_local_file(*missing.front()));
    auto jobs = collect_pack_download_jobs(confirmed->manifest.files, *cache);
    if (!jobs) return fail(jobs.error());
    std::erase_if(*jobs, [&](const DownloadJob& job) {
        return std::ranges::none_of(missing, [&](const PackFile* file) { return job.target.filename() == file->sha256; });
    });
    auto client = pack_http_client(source, hook);
    if (!client) return fail(client.error());
    return download_files(std::move(*jobs), *client, "Загрузка модпака", cancel, progress);
}

GameResult<void> verify_installed_pack_locked(const fs::path& root, const CancelSignal& cancel) {
    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    return verify_installed_pack(root, cancel);
}

GameResult<void> sync_pack_files(const ProgressReporter& report, const GameFiles& files, const CancelSignal& cancel,
                                 const CurlHandleHook&) {
    return sync_pack_files(report, files, cancel, disk_pack_file_changes());
}

GameResult<void> sync_pack_files(const ProgressReporter& progress, const GameFiles& files, const CancelSignal& cancel,
                                 PackFileChanges& changes) {
    const fs::path& root = files.root;
    auto pending = read_pending_pack(root);
    if (!pending) return fail(pending.error());
    auto profile = read_game_profile(root);
    if (!profile) return fail(profile.error());
    const std::string& neoforge = pending->manifest.neoforge;
    if (profile->pending || !profile->installation || profile->installation->neoforge != neoforge) {
        auto installed = run_install(neoforge, progress, files, cancel);
        if (!installed) return fail(installed.error());
    }

    auto lock = lock_game_files(root);
    if (!lock) return fail(lock.error());
    auto receipt = read_installed_pack(root);
    if (!receipt) return fail(receipt.error());
    auto cache = join_managed_path(cache_dir(root), "pack");
    if (!cache) return fail(cache.error());
    std::vector<DownloadJob> jobs;
    for (const PackFile& file : pending->manifest.files) {
        if (auto running = ensure_not_cancelled(cancel); !running) return running;
        auto target = join_managed_path(*cache, file.sha256);
        if (!target) return fail(target.error());
        const Checksum checksum{ChecksumAlgorithm::Sha256, file.sha256};
        if (!file.local) {
            if (!file.url) return fail(invalid("Нет источника файла."));
            jobs.push_back(DownloadJob{*file.url, *target, file.size, checksum});
            continue;
        }
        auto cached = file_matches_checksum(checksum, *target, cancel);
        if (!cached) return fail(cached.error());
        if (*cached) continue;
        if (auto copied = copy_local_pack_file(pending->source_dir, file, *target, cancel, changes); !copied) {
            return copied;
        }
    }
    if (auto downloaded = download_files(std::move(jobs), files.client, "Файлы сборки", cancel, progress);
        !downloaded) {
        return downloaded;
    }
    return apply_pending_pack(files, *pending, *receipt, cancel, progress, changes);
}

}  // namespace veltra::game
