#include "platform/canonical_path.h"

namespace veltra::platform {

tl::expected<std::filesystem::path, std::error_code> final_wide_path(
    const std::filesystem::path& path) {
    // A separator or "." piece at the end names the component before it: "dir/x/" and
    // "dir/x/." are dir's entry x, as the system reads them.
    std::filesystem::path named = path;
    while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".")) {
        named = named.parent_path();
    }
    const std::filesystem::path name = named.filename();
    if (name.empty() || name == "..") {
        return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    std::filesystem::path parent = named.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(parent, error);
    if (error) return tl::unexpected(error);
    return folder / name;
}

}  // namespace veltra::platform
