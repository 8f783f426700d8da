#include "update/release_download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs_ops.h"
#include "support/digest.h"
#include "update/exe_checks.h"
#include "update/package_update.h"
#include "update/release_marker.h"

namespace veltra::update {
namespace {

/// One target into a new file; `before` bytes of the release came earlier, `total` in all.
Result<void, std::string> fetch_target(const TufRepository& repository, const std::string& name,
                                       const std::filesystem::path& destination, std::uint64_t length,
                                       const std::string& sha256, std::uint64_t before, std::uint64_t total,
                                       ProgressSink& progress) {
    auto file = platform::create_exclusive(destination);
    if (!file) return fail(file.error().message());
    // Both targets are programs: the swap puts this file in place of the launcher, or runs it.
    if (::fchmod(file->get(), 0755) != 0) return fail(platform::last_system_error().message());
    const TargetInfo* signed_target = repository.find_target(name);
    if (signed_target == nullptr) {
        return fail(std::string("Файл релиза не найден в подписанных метаданных."));
    }
    Sha256 digest;
    std::uint64_t count = 0;
    std::string failure;
    auto read = repository.read_target(name, [&](std::string_view chunk) {
        count += chunk.size();
        if (count > length) {
            failure = "Превышен подписанный размер файла.";
            return false;
        }
        digest.update(chunk);
        if (auto written = platform::write_all(file->get(), chunk); !written) {
            failure = written.error().message();
            return false;
        }
        progress.report(count, length, before, total);
        return true;
    });
    if (!failure.empty()) return fail(std::move(failure));
    if (!read) {
        // The client hands on no byte beyond the signed length: the chunk it kept back crossed
        // the offered length too, unless the offer allows more than the signature.
        if (read.error().fault == TargetFault::Longer && length <= signed_target->length) {
            return fail(std::string("Превышен подписанный размер файла."));
        }
        // A stream that ended short is judged by the count below, as if the client had passed it.
        if (read.error().fault != TargetFault::Shorter) return fail(std::move(read.error().text));
    }
    if (count != length || digest.finish() != sha256) {
        return fail(std::string("Не совпал размер или SHA-256 файла обновления."));
    }
    if (!read) return fail(std::move(read.error().text));
    if (auto synced = platform::sync_file(file->get()); !synced) return fail(synced.error().message());
    return {};
}

}  // namespace

void ProgressSink::report(std::uint64_t received, std::uint64_t length, std::uint64_t before, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (received != length && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    // Each count becomes a 32-bit float first, the sum and the quotient are taken in floats.
    const float done = static_cast<float>(before) + static_cast<float>(received);
    send_(total == 0 ? 1.0f : done / static_cast<float>(total));
}

Result<void, std::string> download_release(const LoadedRepository& loaded, const UpdateOffer& offer,
                                           const UpdateTransaction& transaction,
                                           ProgressSink& progress,
                                           std::chrono::milliseconds snapshot_limit) {
    const TufRepository& repository = loaded.repository;
    const std::uint64_t total = offer.length + (offer.package ? offer.package->length : 0);
    if (auto fetched = fetch_target(repository, kLauncherTarget, transaction.dir / "payload.exe", offer.length,
                                    offer.sha256, 0, total, progress);
        !fetched) {
        return fetched;
    }
    if (offer.package) {
        if (auto fetched = fetch_target(repository, kInstallerTarget, transaction.dir / "setup.exe",
                                        offer.package->length, offer.package->sha256, offer.length, total, progress);
            !fetched) {
            return fetched;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + snapshot_limit;
    const auto metadata = transaction.dir / "metadata";
    std::error_code error;
    std::filesystem::create_directory(metadata, error);
    if (error) return fail(error.message());
    // What the load verified, not what the repository publishes now: the updater checks the
    // staged files offline against this folder, so it must hold what they were checked against.
    return repository.save_metadata(metadata, deadline);
}

Result<void, std::string> download_and_verify(const LoadedRepository& repository,
                                              const UpdateOffer& offer,
                                              const UpdateTransaction& transaction,
                                              std::function<void(float)> progress,
                                              std::chrono::milliseconds snapshot_limit) {
    ProgressSink sink(std::move(progress));
    if (auto downloaded = download_release(repository, offer, transaction, sink, snapshot_limit);
        !downloaded) {
        return downloaded;
    }
    return verify_staged_files(transaction, offer);
}

Result<void, std::string> verify_staged_files(const UpdateTransaction& transaction, const UpdateOffer& offer) {
    if (auto payload = verify_payload(transaction.dir / "payload.exe", offer); !payload) return payload;
    if (offer.package) return check_signed_installer(transaction.dir / "setup.exe", offer);
    return {};
}

}  // namespace veltra::update
