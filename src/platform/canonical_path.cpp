#include "platform/canonical_path.h"

namespace veltra::platform {

tl::expected<std::filesystem::path, std::error_code> final_wide_path(
    const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(parent, error);
    if (error) return tl::unexpected(error);
    return folder / name;
}

}  // namespace veltra::platform
