#pragma once
// Reading and writing whole files in tests, a file system of a test's own, and permissions that
// bind a test run as root.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::test {

/// The file's bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

/// Replaces the file with `bytes`, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// The path a file URL names, as the launcher's URL parser reads it: its path segments
/// percent-decoded, each after a "/". None unless it parses as a file URL with the empty host
/// and neither query nor fragment.
[[nodiscard]] std::optional<std::string> path_named_by_file_url(std::string_view url);

/// Gives this process a memory file system of `size` (as mount(8) writes it, "1m") at the
/// existing `folder`, in a private user and mount namespace; false when namespaces are
/// unavailable. The process must have one thread only: call it from a child role.
[[nodiscard]] bool mount_private_volume(const std::filesystem::path& folder, std::string_view size);

/// Lets permissions bind this process as they bind a player: a process of root enters a user
/// namespace of its own, where root's files are no longer its own to override; any other user
/// is bound already. False when the system gives a test no such namespace. The process must
/// have one thread only: call it from a child role, and end that with `_exit`, since the leak
/// check at exit cannot look into a process of another namespace.
[[nodiscard]] bool bind_by_permissions();

/// Exchanges the names `a` and `b` in one step (renameat2 RENAME_EXCHANGE), as another program
/// could swap a folder for a link while the launcher works; false when that failed.
[[nodiscard]] bool exchange_names(const std::filesystem::path& a, const std::filesystem::path& b);

/// Waits until `count` is above zero, so that a racing thread has begun before the race it runs
/// against: at most `limit`. Whether it began.
[[nodiscard]] bool wait_until_started(const std::atomic<int>& count,
                                      std::chrono::seconds limit = std::chrono::seconds(60));

/// Swaps the folder `folder` for a link to `outside`, a copy of it made first (as the copy finds
/// it: what vanishes meanwhile is left out), and back: a folder swapped under the launcher that
/// looks the same by its path. The link waits as "<outside>-link", where the folder stays while
/// swapped.
class SwappedForLink {
public:
    SwappedForLink(std::filesystem::path folder, std::filesystem::path outside);
    /// Swaps the folder for the link when it stands at its name, else back; false when that failed.
    [[nodiscard]] bool swap();
    [[nodiscard]] bool swapped() const { return swapped_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path link_;
    bool swapped_ = false;
};

}  // namespace veltra::test
