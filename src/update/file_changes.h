#pragma once
// Every file change of an update transaction goes through this one narrow interface:
// abstract so the crash tests can end the process right after any single change.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace veltra::update {

class FileChanges {
public:
    virtual ~FileChanges() = default;

    /// Copies a plain file to a target that must not exist yet (mode 0755: copies of the
    /// launcher may run), flushed to disk.
    [[nodiscard]] virtual Result<void, std::string> copy_file_new(const std::filesystem::path& source,
                                                                  const std::filesystem::path& target);
    /// Moves a plain file over a plain or missing target in one step, flushed to disk.
    [[nodiscard]] virtual Result<void, std::string> replace_file(const std::filesystem::path& source,
                                                                 const std::filesystem::path& target);
    /// Replaces (or creates) a file with `bytes` atomically.
    [[nodiscard]] virtual Result<void, std::string> write_file(const std::filesystem::path& path,
                                                               std::string_view bytes);
    /// Creates a new empty marker file, flushed to disk (an existing one is an error).
    [[nodiscard]] virtual Result<void, std::string> create_marker(const std::filesystem::path& path);
    /// Deletes a plain file; a missing one is fine.
    [[nodiscard]] virtual Result<void, std::string> remove_file(const std::filesystem::path& path);
};

/// The changes as the system makes them.
[[nodiscard]] FileChanges& system_file_changes();

/// A record written as an update record file (two-space indentation) through `changes`.
template <class T>
[[nodiscard]] Result<void, std::string> write_record(FileChanges& changes, const std::filesystem::path& path,
                                                     const T& value);

}  // namespace veltra::update
