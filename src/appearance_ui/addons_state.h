#pragma once
// The add-ons page's shared state (one record behind one mutex, taken on the UI thread only),
// the jobs of its two queues, and the list of its worker threads.

#include <QImage>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "addon_archive/addon_kind.h"
#include "appearance/install.h"
#include "appearance/search.h"
#include "appearance/state.h"
#include "platform/thread_start.h"
#include "platform/unique_fd.h"
#include "window/list_models.h"

namespace veltra::appearance_ui {

using addon_archive::AddonKind;

/// A dropped file waiting to be copied and checked.
struct ImportJob {
    std::filesystem::path source_path;
    std::optional<std::filesystem::path> expected_game_folder;
    AddonKind kind = AddonKind::Resource;
};

/// A checked copy waiting to be installed. The job owns its copy, and with it the lock on the
/// copy's folder: when the last holder lets go of it, the copy and its folder are deleted.
/// Hand the last reference to `discard_job` to do that off the UI thread.
struct InstallJob {
    std::filesystem::path game_folder;
    appearance::ImportCopy copy;
    bool replace = false;
    AddonKind kind = AddonKind::Resource;

    InstallJob(std::filesystem::path folder, appearance::ImportCopy import, AddonKind job_kind)
        : game_folder(std::move(folder)),
          copy(std::move(import)),
          kind(job_kind) {}
    InstallJob(const InstallJob&) = delete;
    InstallJob& operator=(const InstallJob&) = delete;
};
using InstallJobPtr = std::shared_ptr<InstallJob>;

/// An install waiting for the player's answer to the replace question.
struct PendingImport {
    std::filesystem::path game_folder;
    std::filesystem::path path;
    std::optional<std::string> catalog_id;
    InstallJobPtr job;
    AddonKind kind = AddonKind::Resource;
};

struct AddonsState {
    std::mutex mutex;
    std::vector<appearance::AppearanceItem> items;
    std::vector<std::string> notes;
    appearance::SearchQuery search_query;
    std::vector<appearance::SearchDocument> search_documents;
    std::vector<std::size_t> visible;
    std::deque<ImportJob> import_queue;
    std::deque<InstallJobPtr> install_queue;
    /// The cache's picture folder of the last completed run, held open: the rows' cached
    /// pictures are read in it, never through a link put at its name since.
    std::shared_ptr<const platform::UniqueFd> picture_folder;
    std::optional<PendingImport> pending_import;
    std::set<std::string> selection;
    std::uint64_t selection_generation = 0;
    bool show_installed = false;
    bool filter_recommended = false;
    bool filter_textures = false;
    bool filter_animations = false;
    bool filter_optimization = false;
    bool filter_vr = false;
    bool retry_armed = false;

    // Pictures decoded once per address, with the generation their provider address carries.
    struct Picture {
        QImage image;
        quint64 generation = 0;
    };
    std::map<std::string, Picture> pictures;
    quint64 picture_generation = 0;
    /// The list model this page last set, to change its rows in place.
    window::AddonRowModel* rows_model = nullptr;
};

/// Join handles of every add-ons worker thread.
class WorkerList {
public:
    /// Starts a thread running `body` and records it; ended threads are joined and dropped first.
    /// Fails with the system's refusal of the thread; `body` is then released unrun, on the
    /// calling thread.
    template <class Body>
    [[nodiscard]] tl::expected<void, std::error_code> start(Body body) {
        std::lock_guard lock(mutex_);
        std::erase_if(workers_, [](Worker& worker) {
            if (!worker.done->load()) return false;
            worker.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto thread = platform::start_thread([body = std::move(body), done]() mutable {
            body();
            done->store(true);
        });
        if (!thread) return tl::unexpected(thread.error());
        workers_.push_back({std::move(*thread), done});
        return {};
    }

    /// Takes every handle out and joins them in order.
    void join_all();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

/// Lets go of a job on a short thread, so its copy is deleted away from the UI thread.
void discard_job(WorkerList& workers, InstallJobPtr job);

}  // namespace veltra::appearance_ui
