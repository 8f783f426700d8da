/*
 * Decides whether the repository's signed release is an update for this install, and refuses one
 * that steps back. The root version, release version and digest seen last are kept in history
 * files in the channel folder; each check compares the repository with them and, once the release
 * has passed, records the new values. The launcher target decides the release, and the installer
 * target must agree with it.
 */
#include "update/release_check.h"

#include "platform/fs_ops.h"
#include "update/release_marker.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

/// The history at `path`, or the values of a missing file. `existed` tells which.
Result<History, std::string> open_history(const fs::path& path, std::uint64_t root, bool& existed) {
    if (auto plain = check_absent_or_plain_file(path); !plain) return fail(std::move(plain.error()));
    auto status = platform::entry_status_no_follow(path);
    if (!status) return fail(status.error().message());
    existed = status->has_value();
    // With no history there is no version or digest to compare with, so the first release seen
    // passes those checks.
    if (!existed) return History{root, std::nullopt, std::nullopt};
    return read_update_record<History>(path);
}

/// The target's signed length and SHA-256 when both are in range.
std::optional<PackagePart> target_facts(const TargetInfo& target) {
    // A SHA-256 in hex has 64 characters. An empty target, one above kMaxReleaseBytes or one
    // without such a digest yields nothing, which the caller turns into a refusal.
    const auto digest = target.hashes.find("sha256");
    if (target.length < 1 || target.length > kMaxReleaseBytes || digest == target.hashes.end() ||
        digest->second.size() != 64) {
        return std::nullopt;
    }
    return PackagePart{digest->second, target.length};
}

}  // namespace

Result<std::optional<UpdateOffer>, std::string> check_release(const TufRepository& repository,
                                                             const InstallLayout& layout,
                                                             const std::optional<SemVer>& registered,
                                                             const SemVer& own) {
    const std::uint64_t root = repository.root_version();
    const fs::path history_path = layout.channel_dir / "history.json";
    bool existed = false;
    auto history = open_history(history_path, root, existed);
    if (!history) return fail(std::move(history.error()));
    // The trusted root may stay or rise: with 5 recorded, 5 and 6 pass and 4 is refused. This
    // comes before any write, so the recorded root cannot go down.
    if (existed && root < history->root) return fail(std::string("Источник попытался вернуть старый корень доверия."));
    history->root = root;

    const TargetInfo* launcher = repository.find_target(kLauncherTarget);
    if (launcher == nullptr) {
        // Nothing is released, yet the root is recorded. The version and digest from the history
        // are kept, so an older release offered later is still refused.
        if (auto written = write_update_record(history_path, *history); !written) return fail(std::move(written.error()));
        return std::optional<UpdateOffer>();
    }
    auto release = parse_release(launcher->custom);
    if (!release) return fail(std::move(release.error()));
    if (auto valid = validate_release(*release, kUpdateChannel, kUpdatePlatform); !valid) return fail(std::move(valid.error()));
    if (history->version && release->version < *history->version) {
        return fail(std::string("Источник попытался вернуть старую версию лаунчера."));
    }
    const auto facts = target_facts(*launcher);
    if (!facts) return fail(std::string("Некорректный размер или SHA-256 релиза."));

    std::optional<PackagePart> package;
    const fs::path package_history_path = layout.channel_dir / "package-history.json";
    if (const TargetInfo* installer = repository.find_target(kInstallerTarget)) {
        auto installer_release = parse_release(installer->custom);
        if (!installer_release) return fail(std::move(installer_release.error()));
        const auto installer_facts = target_facts(*installer);
        if (!(*installer_release == *release) || !installer_facts) {
            return fail(std::string("Установщик не соответствует подписанному релизу."));
        }
        bool package_existed = false;
        auto package_history = open_history(package_history_path, root, package_existed);
        if (!package_history) return fail(std::move(package_history.error()));
        // A version keeps the installer it was first recorded with: the same version with another
        // digest is refused, while a newer version may bring a new one.
        if (package_existed && package_history->version == release->version &&
            package_history->sha256 != installer_facts->sha256) {
            return fail(std::string("Установщик уже опубликованной версии был заменён."));
        }
        // The installer is checked for portable installs too, but only a registered install gets
        // it in the offer. Without it the package history below is not written.
        if (registered) package = installer_facts;
    }
    if (history->version == release->version && history->sha256 && *history->sha256 != facts->sha256) {
        return fail(std::string("Файл уже опубликованной версии был заменён."));
    }
    // Both histories are written only after all the checks above, so a refused release leaves them
    // as they were.
    if (package) {
        if (auto written = write_update_record(package_history_path, History{root, release->version, package->sha256});
            !written) {
            return fail(std::move(written.error()));
        }
    }
    if (auto written = write_update_record(history_path, History{root, release->version, facts->sha256}); !written) {
        return fail(std::move(written.error()));
    }
    const bool newer = release->version > own;
    // Covers a launcher that is current while its registration lags: with 1.5.0 running and
    // released but 1.4.0 registered, the same release is offered again so that the installer can
    // run and update the registration. Without an installer there is nothing to offer.
    const bool registration_behind = release->version == own && package && registered && release->version > *registered;
    if (!newer && !registration_behind) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(UpdateOffer{std::move(*release), facts->length, facts->sha256, package});
}

}  // namespace veltra::update
