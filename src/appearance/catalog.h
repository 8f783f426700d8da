#pragma once
// The add-ons catalog of the content server (appearance-catalog.json): fetched, checked
// strictly as a whole, cached in the game root's cache folder as the last good document,
// held in one process-wide list, and its preview pictures cached as PNG files.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addon_archive/addon_kind.h"
#include "platform/unique_fd.h"
#include "support/cancel.h"
#include "support/curl_hook.h"
#include "support/result.h"

namespace veltra::appearance {

struct CatalogItem {
    std::string id;
    std::string title;
    std::string description;
    std::string source;  ///< the author's page, may be empty
    std::string filename;
    std::optional<std::string> image;  ///< absolute address on the catalog server
    bool recommended = false;
    bool animations = false;
    bool optimization = false;
    bool vr = false;
    addon_archive::AddonKind kind = addon_archive::AddonKind::Resource;

    friend bool operator==(const CatalogItem&, const CatalogItem&) = default;
};

/// The built-in catalog address: the content server's base + "/appearance-catalog.json".
[[nodiscard]] std::string catalog_url();

/// How the catalog and its pictures are fetched. Production uses the defaults; tests set
/// the address and the hook that reaches the local world.
struct CatalogFetch {
    std::string url = catalog_url();
    CurlHandleHook hook;
    /// Shutdown: a transfer stops within a fraction of a second once it is set.
    CancelSignal cancel;
    /// Whole-request limits: a server that drips bytes cannot keep the page busy for long.
    std::chrono::milliseconds catalog_limit{20'000};
    std::chrono::milliseconds picture_limit{10'000};
};

/// Loads the catalog (`load_catalog`); after a success fetches the missing pictures into
/// root/cache/appearance-images. Returns the load's error text, nothing on success. Blocking.
[[nodiscard]] std::optional<std::string> refresh_catalog(const std::filesystem::path& root, const CatalogFetch& fetch);

/// Fetches and checks the catalog, caches it in root/cache and replaces the loaded list; on
/// failure falls back to the cached copy; without a usable copy empties the list and returns
/// the first error text. An address that is not a plain HTTPS address empties the list
/// (success). The cache is written and read from the game root held open (a root not made yet
/// is made first); a root that cannot be had caches nothing.
[[nodiscard]] Result<void, std::string> load_catalog(const std::filesystem::path& root,
                                                     const CatalogFetch& fetch);

/// One GET with a size cap: the body or the error text (see the catalog's rules).
[[nodiscard]] Result<std::string, std::string> download_catalog(const std::string& url, std::size_t cap,
                                                                const CatalogFetch& fetch,
                                                                std::chrono::milliseconds connect,
                                                                std::chrono::milliseconds per_read,
                                                                std::chrono::milliseconds whole);

/// Checks the whole document; the first failing rule's message.
[[nodiscard]] Result<std::vector<CatalogItem>, std::string> validate_catalog_entries(std::string_view bytes,
                                                                                     const std::string& catalog_address);

/// A copy of the loaded list (any thread).
[[nodiscard]] std::vector<CatalogItem> catalog_snapshot();
/// The first item "totem-dorvask" of a snapshot.
[[nodiscard]] std::optional<CatalogItem> find_totem_catalog_item();
/// Replaces the loaded list (the load, and tests that need a catalog without a server).
void replace_loaded_catalog(std::vector<CatalogItem> items);

/// https, port 443 (given or implied), no user name, no password, no fragment.
[[nodiscard]] bool is_plain_https_url(std::string_view text);

[[nodiscard]] std::filesystem::path catalog_cache_path(const std::filesystem::path& cache_folder, std::string_view url);
[[nodiscard]] std::filesystem::path catalog_image_path(const std::filesystem::path& cache_folder, std::string_view url);

/// The folder of the cached pictures (root/cache/appearance-images) held open, for the page's
/// rows; nothing when it does not exist or cannot be had.
[[nodiscard]] std::optional<platform::UniqueFd> open_catalog_images(
    const std::filesystem::path& root);

/// The cached picture's bytes when a regular file (no link, no FIFO) of at most 1,000,000
/// bytes lies in the open picture folder `images`; nothing otherwise.
[[nodiscard]] std::optional<std::string> read_cached_catalog_image(int images,
                                                                   std::string_view url);

}  // namespace veltra::appearance
