/*
 * Fetches the add-ons catalog over HTTPS, validates it as a whole and keeps the result in one
 * process-wide list that readers copy. A download that fails or does not validate falls back to
 * the copy cached below the game root; if that fails too, the list is emptied and the first error
 * returned. Refreshing then fetches the missing pictures in small groups of threads, each with its
 * own curl handle. Cache names are hashes of addresses, so writing and looking up must use the
 * same address text.
 */
#include "appearance/catalog.h"

#include <curl/curl.h>

#include <memory>
#include <set>
#include <shared_mutex>
#include <thread>

#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "game/files/files.h"
#include "game/files/json_file.h"
#include "game/files/root_anchor.h"
#include "game/folder_names.h"
#include "platform/fs_ops.h"
#include "platform/thread_start.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/url.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::AddonKind;
using addon_archive::ascii_equal_ignoring_case;
using addon_archive::check_file_name_component;
using addon_archive::check_zip_file_name;
using addon_archive::is_auth_mod_name;
using addon_archive::kRequiredPackName;
using addon_archive::kTotemFileName;
using addon_archive::kTotemId;
using addon_archive::lower_case_full;

namespace {

// Applied three times: to the download, to the text being validated and to the cached copy.
// Raising it affects them together.
constexpr std::size_t kMaxCatalogBytes = 262'144;
// Limits both the download and the later read from the cache.
constexpr std::size_t kMaxPictureBytes = 1'000'000;
constexpr std::size_t kMaxItems = 150;
constexpr std::size_t kPictureGroup = 8;
constexpr const char* kBadAnswer = "Сервер не вернул допустимый файл каталога";

// Guards loaded_catalog. It is held only to copy or replace the list, not during network or disk
// work.
std::shared_mutex catalog_mutex;
std::vector<CatalogItem> loaded_catalog;

// State of one transfer, reached by the curl callbacks through a raw pointer, so it must outlive
// curl_easy_perform. Here cap is one byte above the caller's limit.
struct Transfer {
    std::string body;
    std::size_t cap = 0;
    bool too_long = false;
    CancelSignal cancel;
};

// Collects the body. Returning fewer bytes than were offered makes curl abort the transfer, and
// too_long records that the size was the reason.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->cap) {
        transfer->too_long = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A non-zero result makes curl abort. Curl also calls this while no data arrives, so cancelling
// works on a stalled connection.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancel.is_cancelled() ? 1 : 0;
}

// Accepts 1 to 80 bytes of lower-case ASCII letters, digits and hyphens, so two ids cannot differ
// by case alone.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 80) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

/// The members of one entry, each of its JSON type; any other member, or one missing, is a
/// reading error of the document.
struct RemoteEntry {
    std::string id, title, description, source, kind, filename, category;
    bool recommended = false;
    std::optional<std::string> image;
};

// Checks the shape of one entry, not its values; the rules on names, kinds and addresses are
// applied later in validate_catalog_entries. Errors name the entry, such as items[3].
Result<RemoteEntry, std::string> read_entry(const nlohmann::json& value, std::size_t index) {
    const std::string where = "items[" + std::to_string(index) + "]";
    if (!value.is_object()) return fail(where + ": expected an object");
    static const std::set<std::string> kMembers = {"id", "title", "description", "source", "kind",
                                                   "recommended", "filename", "category", "image"};
    for (const auto& [key, member] : value.items()) {
        // Adding a member to the served document therefore makes this code refuse all of it, not
        // just skip the member.
        if (!kMembers.contains(key)) return fail(where + ": unknown member \"" + key + "\"");
    }
    RemoteEntry entry;
    for (auto [key, target] : {std::pair{"id", &entry.id}, std::pair{"title", &entry.title},
                               std::pair{"description", &entry.description}, std::pair{"source", &entry.source},
                               std::pair{"kind", &entry.kind}, std::pair{"filename", &entry.filename},
                               std::pair{"category", &entry.category}}) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return fail(where + ": \"" + key + "\" must be a string");
        *target = found->get<std::string>();
    }
    const auto recommended = value.find("recommended");
    if (recommended == value.end() || !recommended->is_boolean()) return fail(where + ": \"recommended\" must be a boolean");
    entry.recommended = recommended->get<bool>();
    // A missing image and a null one mean the same: the entry has no picture.
    if (const auto image = value.find("image"); image != value.end() && !image->is_null()) {
        if (!image->is_string()) return fail(where + ": \"image\" must be a string or null");
        entry.image = image->get<std::string>();
    }
    return entry;
}

/// The (scheme, host, port) origin of a plain HTTPS address.
bool same_origin(const Url& a, const Url& b) {
    // Comparing effective ports makes an address with an explicit :443 equal to one without a
    // port.
    return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

/// The address rule of `is_plain_https_url` on a parsed address.
bool plain_https(const Url& url) {
    // An empty user name or password is none; a lone "#" is a fragment.
    return url.scheme == "https" && url.port_or_default() == 443 && !url.has_credentials() && !url.fragment;
}

/// One picture: kept when it is a PNG; written through the atomic writer below the root held
/// open, renamed over.
void download_catalog_image(const std::string& url, const game::RootAnchor& anchor,
                            const CatalogFetch& fetch) {
    // Two seconds to connect and three without data; picture_limit bounds the whole transfer.
    auto bytes = download_catalog(url, kMaxPictureBytes, fetch, std::chrono::seconds(2), std::chrono::seconds(3),
                                  fetch.picture_limit);
    // Tests the eight-byte PNG signature, not the image behind it. Anything else is dropped
    // unwritten, so a later refresh tries the address again.
    if (!bytes || bytes->size() < 8 || !bytes->starts_with("\x89PNG\r\n\x1A\n")) return;
    (void)game::write_file_atomic(anchor, catalog_image_path(game::cache_dir(anchor.path()), url),
                                  *bytes);
}

/// The picture's name in the picture folder.
std::string image_file_name(std::string_view url) {
    // Built through catalog_image_path with an empty folder, so that lookups by descriptor use
    // exactly the name the download writes.
    return catalog_image_path({}, url).filename().string();
}

/// The game root held open for the catalog's cache. A root that does not exist yet is made
/// first, by its own path: the catalog is fetched before anything is installed, and its copy
/// kept for a start without the network. Nothing when neither works: nothing is cached then.
std::optional<game::RootAnchor> open_cache_root(const fs::path& root) {
    // An existing root is opened without trying to create anything.
    if (auto anchor = game::open_root_anchor(root)) return std::move(*anchor);
    // The creation error is dropped because the second opening decides whether there is a root.
    std::error_code ignored;
    fs::create_directories(root, ignored);
    auto anchor = game::open_root_anchor(root);
    if (!anchor) return std::nullopt;
    return std::move(*anchor);
}

}  // namespace

std::string catalog_url() { return std::string(VELTRA_CONTENT_BASE_URL) + "/appearance-catalog.json"; }

bool is_plain_https_url(std::string_view text) {
    const auto url = Url::parse(text);
    return url && plain_https(*url);
}

// The hash gives each catalog address a copy of its own, so a changed address does not pick up the
// document of the former one.
fs::path catalog_cache_path(const fs::path& cache_folder, std::string_view url) {
    return cache_folder / ("appearance-catalog-v2-" + sha256_hex(url) + ".json");
}

// The hash also keeps slashes and queries of the address out of the file name. The extension is
// fixed, as only PNG pictures are stored.
fs::path catalog_image_path(const fs::path& cache_folder, std::string_view url) {
    return cache_folder / "appearance-images" / (sha256_hex(url) + ".png");
}

namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

constexpr std::string_view kNoClient = "no HTTP client";

// Null when curl cannot create a handle; callers must test it before use.
EasyHandle build_client() { return EasyHandle(curl_easy_init(), &curl_easy_cleanup); }

// One GET on the client `h` already built.
Result<std::string, std::string> download_with(CURL* h, const std::string& url, std::size_t cap,
                                               const CatalogFetch& fetch, std::chrono::milliseconds connect,
                                               std::chrono::milliseconds per_read, std::chrono::milliseconds whole) {
    Transfer transfer;
    // One byte of room tells a full body from an oversized one. With a limit of 262144, a body of
    // 262145 bytes is still collected and caught by the size test after the transfer, while a
    // longer one trips too_long.
    transfer.cap = cap + 1;
    transfer.cancel = fetch.cancel;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed; its 3xx status is then refused below as a bad answer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which is needed because pictures are downloaded
    // on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    // The per-read limit: a body that stalls for that long ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Curl takes whole seconds here, so the value is rounded up: 2500 ms gives 3499 / 1000 = 3.
    // Rounding down would turn anything below a second into 0, which disables the limit.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((per_read.count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
    // Lets curl refuse an announced length above the limit; write_body bounds a body whose length
    // was not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Curl calls the progress function only when this is off; without it cancelling would have no
    // effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Runs after the options are set, so it can override them. During picture downloads it may be
    // called on several threads at once.
    if (fetch.hook) fetch.hook(h);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_FILESIZE_EXCEEDED) return fail(std::string(kBadAnswer));
    // Status 0 means no response arrived, and curl's own message is used below. A bad status is
    // tested before the size, so a 404 with a huge page is reported as a bad answer.
    if (status != 0 && (status < 200 || status > 299)) return fail(std::string(kBadAnswer));
    // Must precede the general code test, since an abort by write_body would otherwise show as
    // curl's write error.
    if (transfer.too_long || transfer.body.size() > cap) return fail(std::string("Файл каталога превышает допустимый размер"));
    if (code != CURLE_OK) return fail(std::string(curl_easy_strerror(code)));
    return std::move(transfer.body);
}

}  // namespace

Result<std::string, std::string> download_catalog(const std::string& url, std::size_t cap, const CatalogFetch& fetch,
                                                  std::chrono::milliseconds connect, std::chrono::milliseconds per_read,
                                                  std::chrono::milliseconds whole) {
    // A handle per call, because a curl handle must not be used by two threads at once.
    const EasyHandle easy = build_client();
    if (!easy) return fail(std::string(kNoClient));
    return download_with(easy.get(), url, cap, fetch, connect, per_read, whole);
}

// Turns the document into items, or fails at the first fault; a single bad entry rejects the whole
// catalog. Shape is checked for all entries first, then the version and count, then the values of
// each entry in order.
Result<std::vector<CatalogItem>, std::string> validate_catalog_entries(std::string_view bytes,
                                                                       const std::string& catalog_address) {
    if (bytes.size() > kMaxCatalogBytes) return fail(std::string("Слишком большой каталог"));
    auto document = parse_json_strict(bytes);
    if (!document) return fail(document.error().description);
    if (!document->is_object()) return fail(std::string("expected an object"));
    for (const auto& [key, member] : document->items()) {
        if (key != "format" && key != "items") return fail("unknown member \"" + key + "\"");
    }
    const auto format = document->find("format");
    const auto items = document->find("items");
    // The unsigned test refuses negative numbers and fractions, including 1.0, before the value is
    // read.
    if (format == document->end() || !format->is_number_unsigned() || format->get<std::uint64_t>() > UINT32_MAX) {
        return fail(std::string("\"format\" must be an unsigned 32-bit integer"));
    }
    if (items == document->end() || !items->is_array()) return fail(std::string("\"items\" must be an array"));
    // Entries are part of reading the document: a fault in one is a reading error, which
    // comes before the rules on the version and the count.
    std::vector<RemoteEntry> entries;
    for (std::size_t i = 0; i < items->size(); ++i) {
        auto entry = read_entry((*items)[i], i);
        if (!entry) return fail(entry.error());
        entries.push_back(std::move(*entry));
    }
    // Only format 1 is accepted; 150 items pass and 151 do not.
    if (format->get<std::uint64_t>() != 1 || items->size() > kMaxItems) {
        return fail(std::string("Некорректная версия или размер каталога"));
    }
    // May be empty when the catalog's address does not parse. That matters only to entries with a
    // picture, which are then refused.
    const auto base = Url::parse(catalog_address);
    std::set<std::string> ids;
    std::set<std::pair<std::string, std::string>> files;
    std::vector<CatalogItem> result;
    const std::string bad_name = "Некорректный ID или имя файла в каталоге";
    for (const RemoteEntry& e : entries) {
        const bool mod = e.kind == "mod";
        // The two inserts both record and test. Names are compared per kind and without case:
        // Pack.zip and pack.zip clash as two shaders, but a resource pack and a shader may share a
        // name. A mod needs at least one character before .jar. A kind that is not "mod" is held
        // to the ZIP rules here, and an unknown one is refused further down.
        if (!valid_id(e.id) || !ids.insert(e.id).second || e.title.empty() || e.title.size() > 120 ||
            e.description.size() > 400 || e.filename.size() > 160 || e.filename.find('\\') != std::string::npos ||
            !check_file_name_component(e.filename) ||
            (!mod && (!check_zip_file_name(e.filename) || !e.filename.ends_with(".zip"))) ||
            (mod && (e.filename.size() <= 4 || !e.filename.ends_with(".jar"))) ||
            !files.emplace(e.kind, lower_case_full(e.filename)).second) {
            return fail(bad_name);
        }
        CatalogItem item;
        if (e.kind == "resource") {
            item.kind = AddonKind::Resource;
        } else if (e.kind == "shader") {
            item.kind = AddonKind::Shader;
        } else if (mod) {
            item.kind = AddonKind::Mod;
            if (is_auth_mod_name(e.filename)) return fail(std::string("Veltra Auth нельзя добавлять в каталог"));
        } else {
            return fail(std::string("Неизвестный тип каталога"));
        }
        // Compared without case, so another spelling of the required pack's name is caught too.
        // The id only chooses the message.
        if (ascii_equal_ignoring_case(e.filename, kRequiredPackName)) {
            return fail(std::string(e.id == "required-create-style" ? "Обязательный ZIP не отображается в каталоге"
                                                                    : "Обязательный ZIP нельзя переопределять"));
        }
        // The totem's id is tied to one kind and one exact file name, because other code
        // recognises the totem by id alone.
        if (e.id == kTotemId && !(item.kind == AddonKind::Resource && e.filename == kTotemFileName)) {
            return fail(std::string("Тотем Dorvask нельзя переопределять"));
        }
        // Reached when the reserved id comes with some other file name.
        if (e.id == "required-create-style") return fail(std::string("Обязательный ZIP не отображается в каталоге"));
        // An empty source is allowed and means no author's page.
        if (!e.source.empty() && !is_plain_https_url(e.source)) return fail(std::string("Некорректная ссылка на автора"));
        // These three categories fit every kind; "vr" and "other" are accepted for mods only.
        const bool any_kind = e.category == "textures" || e.category == "animations" || e.category == "optimization";
        if (!any_kind && !(mod && (e.category == "vr" || e.category == "other"))) {
            return fail(std::string("Неизвестная категория"));
        }
        if (e.image) {
            const auto resolved = Url::parse(*e.image, base ? &*base : nullptr);
            if (!resolved) return fail(resolved.error());
            // The resolved form is what gets stored, and so what the picture's cache name is
            // hashed from.
            const std::string absolute = resolved->href();
            if (!base || !plain_https(*resolved) || !same_origin(*resolved, *base)) {
                return fail(std::string("Изображение должно находиться на сервере каталога"));
            }
            item.image = absolute;
        }
        item.id = e.id;
        item.title = e.title;
        item.description = e.description;
        item.source = e.source;
        item.filename = e.filename;
        item.recommended = e.recommended;
        // At most one of these flags is set; "textures" and "other" set none.
        item.animations = e.category == "animations";
        item.optimization = e.category == "optimization";
        item.vr = e.category == "vr";
        result.push_back(std::move(item));
    }
    return result;
}

// Returns a copy, so callers can iterate at leisure while another thread replaces the list.
std::vector<CatalogItem> catalog_snapshot() {
    std::shared_lock lock(catalog_mutex);
    return loaded_catalog;
}

std::optional<CatalogItem> find_totem_catalog_item() {
    for (CatalogItem& item : catalog_snapshot()) {
        // Moves out of the temporary snapshot, leaving the shared list untouched.
        if (item.id == kTotemId) return std::move(item);
    }
    return std::nullopt;
}

// Swaps the whole list under the exclusive lock, so a reader gets either the former list or the
// new one, not a mixture.
void replace_loaded_catalog(std::vector<CatalogItem> items) {
    std::unique_lock lock(catalog_mutex);
    loaded_catalog = std::move(items);
}

namespace {

/// `load_catalog` with its cache below `anchor`, or none without a root.
Result<void, std::string> load_catalog_below(const game::RootAnchor* anchor,
                                             const CatalogFetch& fetch) {
    // An address that is not plain HTTPS counts as having no catalog: the list is emptied and
    // success returned, without network or cache.
    if (!is_plain_https_url(fetch.url)) {
        replace_loaded_catalog({});
        return {};
    }
    // A client that cannot be built fetched nothing: the list stays as it was.
    const EasyHandle easy = build_client();
    if (!easy) return fail(std::string(kNoClient));
    std::optional<fs::path> cached;
    // Without a root there is no cached path, which turns off both saving and the fallback below.
    if (anchor) cached = catalog_cache_path(game::cache_dir(anchor->path()), fetch.url);
    std::string first_error;
    auto bytes = download_with(easy.get(), fetch.url, kMaxCatalogBytes, fetch, std::chrono::seconds(5),
                               std::chrono::seconds(8), fetch.catalog_limit);
    if (bytes) {
        auto items = validate_catalog_entries(*bytes, fetch.url);
        if (items) {
            // Saved only after validation, so a bad answer cannot replace the last good copy. The
            // received bytes are kept as they are, and a failed write does not fail the load.
            if (cached) (void)game::write_file_atomic(*anchor, *cached, *bytes);
            replace_loaded_catalog(std::move(*items));
            return {};
        }
        first_error = items.error();
    } else {
        first_error = bytes.error();
    }
    // The last good document, read with the same cap.
    if (cached) {
        // The copy passes the same validation again, so a damaged file is not loaded. Success here
        // returns no error, and the caller does not learn that the download failed. A cancelled
        // download takes this path too.
        if (auto copy = addon_archive::read_plain_file_below(*anchor, *cached, kMaxCatalogBytes,
                                                             "Слишком большой каталог");
            copy && *copy) {
            if (auto items = validate_catalog_entries(**copy, fetch.url)) {
                replace_loaded_catalog(std::move(*items));
                return {};
            }
        }
    }
    // The error returned is that of the download or its validation; trouble with the cached copy
    // is not reported.
    replace_loaded_catalog({});
    return fail(std::move(first_error));
}

/// Downloads the pictures not cached yet in the open picture folder `images`, at most 8 at a
/// time; each is written below `anchor`. Failures leave no picture.
void fetch_catalog_images(const std::vector<std::string>& urls, const game::RootAnchor& anchor,
                          int images, const CatalogFetch& fetch) {
    // Works in groups: 20 addresses go as 8, 8 and 4, and each group waits for its slowest
    // download.
    for (std::size_t start = 0; start < urls.size(); start += kPictureGroup) {
        std::vector<std::thread> group;
        for (std::size_t i = start; i < urls.size() && i < start + kPictureGroup; ++i) {
            // Stops starting downloads; those already running notice the signal through
            // on_progress.
            if (fetch.cancel.is_cancelled()) break;
            auto present = platform::entry_status_at(images, image_file_name(urls[i]));
            // A failed lookup skips the picture as well, rather than downloading it without
            // knowing what is there.
            if (!present || *present) continue;  // any entry counts as cached
            // A picture whose thread the system refuses stays missing, as after a failed
            // download; the next refresh tries it again.
            auto thread =
                platform::start_thread([&, i] { download_catalog_image(urls[i], anchor, fetch); });
            // The thread refers to urls, anchor and fetch by reference, so it must be joined
            // before this function returns; i is copied because the loop moves on.
            if (thread) group.push_back(std::move(*thread));
        }
        // Needed before group is destroyed: destroying a std::thread that is still joinable ends
        // the process.
        for (std::thread& thread : group) thread.join();
    }
}

fs::path images_folder(const game::RootAnchor& anchor) {
    return game::cache_dir(anchor.path()) / "appearance-images";
}

}  // namespace

// Updates the list without fetching pictures. A root that cannot be opened or made disables only
// the cache.
Result<void, std::string> load_catalog(const fs::path& root, const CatalogFetch& fetch) {
    const auto anchor = open_cache_root(root);
    return load_catalog_below(anchor ? &*anchor : nullptr, fetch);
}

// Gives the caller an owned descriptor of the picture folder for read_cached_catalog_image. An
// absent root, an absent folder and an error all give nothing.
std::optional<platform::UniqueFd> open_catalog_images(const fs::path& root) {
    auto anchor = game::open_root_anchor(root);
    if (!anchor) return std::nullopt;
    auto images = addon_archive::open_addon_folder_if_present(*anchor, images_folder(*anchor));
    if (!images || !*images) return std::nullopt;
    return std::move(**images);
}

// Borrows the descriptor and leaves it open. Nothing is returned when the file cannot be opened or
// read within the limit, so callers treat it as a missing picture.
std::optional<std::string> read_cached_catalog_image(int images, std::string_view url) {
    auto fd = addon_archive::open_regular_file_at(images, image_file_name(url));
    if (!fd) return std::nullopt;
    auto bytes = game::read_capped(fd->get(), kMaxPictureBytes);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

// Returns an error text only when the catalog itself could not be loaded. Picture failures, or
// having no place to keep pictures, still count as success.
std::optional<std::string> refresh_catalog(const fs::path& root, const CatalogFetch& fetch) {
    const auto anchor = open_cache_root(root);
    if (auto loaded = load_catalog_below(anchor ? &*anchor : nullptr, fetch); !loaded)
        return loaded.error();
    if (!anchor) return std::nullopt;
    auto images = addon_archive::open_addon_folder(*anchor, images_folder(*anchor), true);
    if (!images) return std::nullopt;
    // Entries may share a picture; the set leaves one download for each address, so two threads do
    // not write the same file.
    std::set<std::string> distinct;
    for (const CatalogItem& item : catalog_snapshot()) {
        if (item.image) distinct.insert(*item.image);
    }
    fetch_catalog_images({distinct.begin(), distinct.end()}, *anchor, images->get(), fetch);
    return std::nullopt;
}

}  // namespace veltra::appearance
