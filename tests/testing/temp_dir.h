#pragma once
// A temporary folder for one test, removed with everything in it.

#include <filesystem>

namespace veltra::test {

class TempDir {
public:
    /// Makes a fresh folder under the system's temporary folder; aborts the test program
    /// when it cannot.
    TempDir();
    /// The same under the existing folder `base`.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    /// `path() / relative`.
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

}  // namespace veltra::test
