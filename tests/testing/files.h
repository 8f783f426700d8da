#pragma once
// Reading and writing whole files in tests, and a file system of a test's own.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltra::test {

/// The file's bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

/// Replaces the file with `bytes`, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// Gives this process a memory file system of `size` (as mount(8) writes it, "1m") at the
/// existing `folder`, in a private user and mount namespace; false when namespaces are
/// unavailable. The process must have one thread only: call it from a child role.
[[nodiscard]] bool mount_private_volume(const std::filesystem::path& folder, std::string_view size);

}  // namespace veltra::test
