#pragma once
// A folder below the game root swapped for a link to a copy of itself outside the root right
// before the k-th file step of a road (file_steps.h), as another program could swap it, and what
// the tests compare of the disk around it.

#include <filesystem>
#include <functional>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file_steps.h"
#include "game/error.h"
#include "testing/files.h"

namespace veltra::test {

/// Every entry below `folder`, links never followed: a file by its bytes, a link by its target,
/// a folder as such; relative "/" paths.
inline std::map<std::string, std::string> entries_below(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink()) {
            entries[path] = "link " + fs::read_symlink(it->path(), error).string();
        } else if (it->is_directory()) {
            entries[path] = "folder";
        } else {
            entries[path] = "file " + read_file(it->path());
        }
    }
    return entries;
}

/// Which file step a swap comes before.
using StepChoice = std::function<bool(const FileStep&)>;

/// The `k`-th step from the watch's start on.
inline StepChoice step_number(int k) {
    return [seen = std::make_shared<std::atomic<int>>(0), k](const FileStep&) { return ++*seen >= k; };
}

/// The first step whose name holds `part`.
inline StepChoice step_naming(std::string part) {
    return [part = std::move(part)](const FileStep& step) { return step.name.find(part) != std::string_view::npos; };
}

/// Swaps the folder that `folder` names at that moment (nothing: no swap) for a link to a copy of
/// it made in `outside`, right before the step `at` chooses; `change` may then make the copy
/// differ from the folder, so that a read through the link shows. The watch ends with the swap,
/// or with the object.
class SwapAtStep {
public:
    SwapAtStep(std::function<std::optional<std::filesystem::path>()> folder, std::filesystem::path outside,
               StepChoice at, std::function<void(const std::filesystem::path&)> change = {})
        : folder_(std::move(folder)), outside_(std::move(outside)), change_(std::move(change)) {
        watch_file_steps([this, at = std::move(at)](const FileStep& step) {
            // Steps of several threads may come at once: one of them swaps.
            std::lock_guard lock(mutex_);
            if (done_) return true;
            if (!at(step)) return false;
            done_ = true;
            const auto folder = folder_();
            if (!folder) return true;
            copy_ = outside_ / folder->filename();
            swap_.emplace(*folder, *copy_);
            if (change_) change_(*copy_);
            copied_ = entries_below(*copy_);
            swapped_ = swap_->swap();
            return true;
        });
    }
    SwapAtStep(const SwapAtStep&) = delete;
    SwapAtStep& operator=(const SwapAtStep&) = delete;
    ~SwapAtStep() { watch_file_steps(nullptr); }

    /// Whether the folder was swapped.
    [[nodiscard]] bool swapped() const { return swapped_; }
    /// The copy outside, and what it held once made (and changed).
    [[nodiscard]] const std::filesystem::path& copy() const { return *copy_; }
    [[nodiscard]] const std::map<std::string, std::string>& copied() const { return copied_; }
    /// The names beside the copy in `outside`, sorted: the copy and the link's name, where the
    /// folder stays while swapped, when nothing else was made there.
    [[nodiscard]] std::vector<std::string> names_outside() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(outside_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    /// Ends the watch and puts the folder back; false when that failed.
    [[nodiscard]] bool swap_back() {
        watch_file_steps(nullptr);
        return swapped_ && swap_->swap();
    }

private:
    std::function<std::optional<std::filesystem::path>()> folder_;
    std::filesystem::path outside_;
    std::function<void(const std::filesystem::path&)> change_;
    std::optional<std::filesystem::path> copy_;
    std::optional<SwappedForLink> swap_;
    std::map<std::string, std::string> copied_;
    std::mutex mutex_;
    bool done_ = false;
    bool swapped_ = false;
};

/// The folder at `path` while it is a folder itself, for `SwapAtStep`.
inline std::function<std::optional<std::filesystem::path>()> real_folder(std::filesystem::path path) {
    return [path = std::move(path)]() -> std::optional<std::filesystem::path> {
        std::error_code error;
        if (std::filesystem::is_symlink(path, error) || !std::filesystem::is_directory(path, error)) return std::nullopt;
        return path;
    };
}

/// One folder a table swaps, by the name its messages give it.
struct SwappedFolder {
    std::string name;
    std::function<std::optional<std::filesystem::path>()> folder;
    std::function<void(const std::filesystem::path&)> change = {};  ///< as `SwapAtStep`'s
};

/// The link refusal every anchored road gives.
inline constexpr std::string_view kLinkRefusal = "Переход через ссылку в управляемой папке запрещён.";

/// For every folder of `folders` and every k from 1 to `steps`: `arrange()`, then `road()` with
/// the folder swapped before the road's k-th file step (a run where nothing stood there to swap
/// is passed over); `judge(result, where)` then looks at the result, the copy outside must be as
/// it was and nothing else may stand in `outside` (which this clears), and with the folder put
/// back `again(result, where)` runs the next road. Every folder must have been swapped at least
/// once.
template <class Arrange, class Road, class Judge, class Again>
void swap_before_each_step(const std::vector<SwappedFolder>& folders, int steps, const std::filesystem::path& outside,
                           Arrange&& arrange, Road&& road, Judge&& judge, Again&& again) {
    for (const SwappedFolder& swapped : folders) {
        int swaps = 0;
        for (int step = 1; step <= steps; ++step) {
            arrange();
            std::filesystem::remove_all(outside);
            std::filesystem::create_directories(outside);
            const std::string where = swapped.name + " swapped before step " + std::to_string(step);
            SwapAtStep swap(swapped.folder, outside, step_number(step), swapped.change);
            const auto result = road();
            if (!swap.swapped()) continue;
            ++swaps;
            judge(result, where);
            EXPECT_EQ(entries_below(swap.copy()), swap.copied()) << where;
            const std::string copy = swap.copy().filename().string();
            EXPECT_EQ(swap.names_outside(), (std::vector<std::string>{copy, copy + "-link"})) << where;
            ASSERT_TRUE(swap.swap_back()) << where;
            again(result, where);
        }
        EXPECT_GT(swaps, 0) << swapped.name;
    }
}

/// A judge for `swap_before_each_step`: the road ended well, or with the link refusal.
template <class T>
void ends_well_or_refuses_the_link(const game::GameResult<T>& result, const std::string& where) {
    if (!result) {
        EXPECT_EQ(result.error().message, kLinkRefusal) << where;
    }
}

}  // namespace veltra::test
