#pragma once
// Reading and writing whole files in tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltra::test {

/// The file's bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

/// Replaces the file with `bytes`, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veltra::test
