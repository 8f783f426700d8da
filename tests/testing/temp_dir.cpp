/*
 * Creates a uniquely named folder with mkdtemp and, on destruction, widens the owner's rights on
 * the folders inside before deleting the tree. Both constructors share one creation path, which
 * ends the program on failure, so a constructed object has a folder. Cleanup errors land in an
 * error code that is not reported.
 */
#include "testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace veltra::test {

namespace {

std::filesystem::path system_temporary_folder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : base;
}

}  // namespace

TempDir::TempDir() : TempDir(system_temporary_folder()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "veltra-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the buffer must be writable and
    // afterwards holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("could not make a temporary folder");
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows links, so a link is skipped to leave its target untouched.
        if (!it->is_symlink(ec) && it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace veltra::test
