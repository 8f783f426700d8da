#include "game/java/java_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "game/download/download.h"
#include "game/download/transfer_rules.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "game/files/installation_files.h"
#include "game/files/paths.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "support/digest.h"

namespace veltra::game {
namespace {

constexpr std::size_t kListBuffer = 128 * 1024;
constexpr std::size_t kCopyBuffer = 64 * 1024;

GameError archive_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return game_error(GameErrorKind::Invalid,
                      std::string("Ошибка архива: ") + (text ? text : "unknown error"));
}

GameError unsafe_java_archive() {
    return game_error(GameErrorKind::Invalid, "Небезопасный архив Java 21.");
}

// One sequential read of a .tar.gz from the start of an open file, which stays the caller's:
// the two passes of an unpack read the one file that was opened.
class TarReader {
public:
    static GameResult<std::unique_ptr<TarReader>> open(int fd) {
        if (::lseek(fd, 0, SEEK_SET) != 0) return fail(io_error_to_game_error(last_error()));
        auto reader = std::unique_ptr<TarReader>(new TarReader());
        archive_read_support_filter_gzip(reader->a_);
        archive_read_support_format_tar(reader->a_);
        if (archive_read_open_fd(reader->a_, fd, 64 * 1024) != ARCHIVE_OK) {
            return fail(archive_error(reader->a_));
        }
        return reader;
    }
    ~TarReader() { archive_read_free(a_); }
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    /// The next entry, nothing at the end.
    GameResult<archive_entry*> next() {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a_, &entry);
        if (rc == ARCHIVE_EOF) return nullptr;
        if (rc < ARCHIVE_WARN) return fail(archive_error(a_));
        return entry;
    }

    /// Reads decompressed data of the current entry; 0 at its end.
    GameResult<std::size_t> read(char* buffer, std::size_t size) {
        la_ssize_t n = archive_read_data(a_, buffer, size);
        if (n < 0) return fail(archive_error(a_));
        return static_cast<std::size_t>(n);
    }

private:
    TarReader() : a_(archive_read_new()) {}
    struct archive* a_;
};

// The entry's name as checked text: folder entries lose their trailing "/".
struct EntryName {
    std::string text;
    bool folder = false;
};

EntryName entry_name(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    EntryName name{raw ? raw : "", archive_entry_filetype(entry) == AE_IFDIR};
    while (name.text.ends_with('/')) {
        name.text.pop_back();
        name.folder = true;
    }
    return name;
}

// The name's components without empty ones and ".".
std::vector<std::string> name_parts(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        auto slash = text.find('/');
        std::string_view part = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
        if (!part.empty() && part != ".") parts.emplace_back(part);
    }
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += '/';
        text += part;
    }
    return text;
}

// True when a link named `name` (relative, checked) with target `target` resolves inside
// the archive's root folder. The walk is by names, so it holds only while no folder it
// passes through is itself a link: one that names a link of `links` on the way (its own
// folder included) is refused. A link as the last step is fine: its own check holds it.
bool link_stays_inside(const std::string& name, const char* target,
                       const std::set<std::string>& links = {}) {
    if (!target || !*target || target[0] == '/') return false;
    auto steps = name_parts(name);
    if (steps.empty()) return false;
    steps.pop_back();  // the link's own name: the walk starts in its folder
    const auto target_steps = name_parts(target);
    steps.insert(steps.end(), target_steps.begin(), target_steps.end());
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(steps[i]);
        if (i + 1 < steps.size() && links.contains(join_parts(parts))) return false;
    }
    return true;
}

// The links of a whole archive, gathered on a pass before anything is written, since a
// link may come after the entries that pass through it.
class ArchiveLinks {
public:
    void note(archive_entry* entry, const std::string& name) {
        names_.push_back(name);
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            links_.emplace_back(name, target ? target : "");
            link_names_.insert(join_parts(name_parts(name)));
        }
    }

    /// True when every link resolves inside the root without passing through another link
    /// and no entry lies below a link.
    [[nodiscard]] bool stay_inside() const {
        for (const auto& [name, target] : links_) {
            if (!link_stays_inside(name, target.c_str(), link_names_)) return false;
        }
        for (const auto& name : names_) {
            auto parts = name_parts(name);
            std::string prefix;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                prefix += (i == 0 ? "" : "/") + parts[i];
                if (link_names_.contains(prefix)) return false;
            }
        }
        return true;
    }

private:
    std::vector<std::string> names_;
    std::vector<std::pair<std::string, std::string>> links_;
    std::set<std::string> link_names_;
};

// Reads the open archive from its start and hands `visit` each entry in order, with the reader placed on it;
// `cancel` is tested before each entry and more than kMaxJavaArchiveEntries entries fail
// with Invalid `too_many`. The first failure of `visit` ends the walk.
template <class Visit>
GameResult<void> walk_entries(int archive, const CancelSignal& cancel, const char* too_many, Visit&& visit) {
    auto reader = TarReader::open(archive);
    if (!reader) return fail(reader.error());
    std::size_t count = 0;
    for (;;) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        auto entry = (*reader)->next();
        if (!entry) return fail(entry.error());
        if (!*entry) return {};
        if (++count > kMaxJavaArchiveEntries) {
            return fail(game_error(GameErrorKind::Invalid, too_many));
        }
        if (auto visited = visit(**reader, *entry); !visited) return fail(visited.error());
    }
}

constexpr const char* kTooManyEntries = "Слишком много файлов в архиве.";

// First pass: the entry count, the declared total and the links, before anything is written.
GameResult<std::uint64_t> declared_total(int archive, const CancelSignal& cancel) {
    std::uint64_t total = 0;
    ArchiveLinks links;
    auto walked =
        walk_entries(archive, cancel, kTooManyEntries,
                     [&](TarReader&, archive_entry* entry) -> GameResult<void> {
                         links.note(entry, entry_name(entry).text);
                         if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
                             total = saturating_add(
                                 total, static_cast<std::uint64_t>(archive_entry_size(entry)));
                         }
                         return {};
                     });
    if (!walked) return fail(walked.error());
    if (!links.stay_inside()) return fail(game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
    if (total > kMaxJavaArchiveBytes) {
        return fail(game_error(GameErrorKind::Invalid, "Слишком большой распакованный архив."));
    }
    return total;
}

// Writes the current entry into the new file `name` of the open folder `folder` and gives its
// size and digest as written.
GameResult<ManagedFile> write_entry(TarReader& reader, int folder, const std::string& name, mode_t mode,
                                    std::uint64_t declared, std::uint64_t& written_total,
                                    const CancelSignal& cancel) {
    auto fd = platform::open_no_follow_at(folder, name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!fd) return fail(io_error_to_game_error(fd.error()));
    std::vector<char> buffer(kCopyBuffer, 0);
    std::uint64_t written = 0;
    Sha256 digest;
    for (;;) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        auto n = reader.read(buffer.data(), buffer.size());
        if (!n) return fail(n.error());
        if (*n == 0) break;
        written += *n;
        written_total += *n;
        // The caps hold on what is really written, whatever the headers declared.
        if (written > declared || written_total > kMaxJavaArchiveBytes) {
            return fail(game_error(GameErrorKind::Invalid, "Слишком большой распакованный архив."));
        }
        const std::string_view block(buffer.data(), *n);
        if (auto put = platform::write_all(fd->get(), block); !put) {
            return fail(io_error_to_game_error(put.error()));
        }
        digest.update(block);
    }
    if (auto synced = platform::sync_file(fd->get()); !synced) return fail(io_error_to_game_error(synced.error()));
    return ManagedFile{{}, written, digest.finish()};
}

// The folders of the destination an unpack writes into, each reached from the destination held
// open one name at a time, never through a link, and made when missing. The last one is kept
// open: an archive lists a folder's files together.
class DestinationFolders {
public:
    explicit DestinationFolders(int destination) : destination_(destination) {}

    GameResult<int> folder(const std::filesystem::path& relative) {
        if (relative.empty()) return destination_;
        if (held_.valid() && relative == held_path_) return held_.get();
        auto fd = platform::open_folder_beneath(destination_, relative, true);
        if (!fd) {
            if (platform::is_link_refused(fd.error())) return fail(link_in_managed_folder_error());
            return fail(io_error_to_game_error(fd.error()));
        }
        held_ = std::move(*fd);
        held_path_ = relative;
        return held_.get();
    }

private:
    int destination_;
    platform::UniqueFd held_;
    std::filesystem::path held_path_;
};

}  // namespace

std::string java_archive_relative_path(const std::string& checksum) {
    return "cache/temurin21-" + checksum + ".tar.gz";
}

GameResult<std::optional<std::filesystem::path>> verify_java_archive(const RootAnchor& root,
                                                                     const std::string& checksum,
                                                                     const CancelSignal& cancel) {
    using Found = std::optional<std::filesystem::path>;
    const std::string relative = java_archive_relative_path(checksum);
    if (auto valid = validate_relative_path(relative); !valid) return fail(valid.error());
    const Checksum expected{ChecksumAlgorithm::Sha256, checksum};
    if (auto valid = validate_checksum(expected); !valid) return fail(valid.error());
    const std::filesystem::path path = root.path() / relative;
    auto found = root.find(path);
    if (!found) return fail(found.error());
    if (!*found) return Found();
    // Only a missing archive is "none"; a folder or any other thing at its name is the open's
    // error.
    auto file = platform::open_for_reading_at((*found)->folder.get(), (*found)->name);
    if (!file) {
        if (platform::is_not_found(file.error())) return Found();
        if (platform::is_link_refused(file.error())) return fail(link_in_managed_folder_error());
        return fail(io_error_to_game_error(file.error()));
    }
    auto digest = sha256_open_file(file->get(), cancel);
    if (!digest) return fail(digest.error());
    if (!same_digest(*digest, expected.hex)) return Found();
    return Found(path);
}

GameResult<std::vector<ManagedFile>> list_java_archive_files(const RootAnchor& root,
                                                             const std::filesystem::path& archive,
                                                             const CancelSignal& cancel) {
    auto file = root.open_for_reading(archive);
    if (!file) return fail(file.error());
    std::vector<ManagedFile> files;
    std::vector<char> buffer(kListBuffer, 0);
    std::uint64_t total = 0;
    ArchiveLinks links;
    auto walked = walk_entries(
        file->get(), cancel, "Слишком много файлов Java 21.",
        [&](TarReader& reader, archive_entry* entry) -> GameResult<void> {
            auto name = entry_name(entry);
            links.note(entry, name.text);
            if (name.folder) return {};
            if (auto valid = validate_relative_path(name.text); !valid) return fail(valid.error());
            const std::uint64_t size = archive_entry_size(entry) > 0
                                           ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                           : 0;
            total = saturating_add(total, size);
            if (total > kMaxJavaArchiveBytes) return fail(unsafe_java_archive());
            if (archive_entry_hardlink(entry)) return fail(unsafe_java_archive());
            const auto type = archive_entry_filetype(entry);
            if (type == AE_IFLNK) {
                if (!link_stays_inside(name.text, archive_entry_symlink(entry))) {
                    return fail(unsafe_java_archive());
                }
                return {};  // a link is not a file of the runtime
            }
            if (type != AE_IFREG) return fail(unsafe_java_archive());
            Sha256 digest;
            for (;;) {
                if (cancel.is_cancelled()) return fail(cancelled_error());
                auto n = reader.read(buffer.data(), buffer.size());
                if (!n) {
                    return fail(io_error_to_game_error(std::make_error_code(std::errc::io_error)));
                }
                if (*n == 0) break;
                digest.update(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(buffer.data()), *n));
            }
            files.push_back(ManagedFile{name.text, size, digest.finish()});
            return {};
        });
    if (!walked) return fail(walked.error());
    if (!links.stay_inside()) return fail(unsafe_java_archive());
    return files;
}

GameResult<std::vector<ManagedFile>> extract_java_archive(const RootAnchor& root,
                                                          const std::filesystem::path& archive,
                                                          int destination, const CancelSignal& cancel) {
    auto file = root.open_for_reading(archive);
    if (!file) return fail(file.error());
    auto total = declared_total(file->get(), cancel);
    if (!total) return fail(total.error());
    if (auto space = ensure_free_space_at(destination, *total); !space) return fail(space.error());

    // The first pass already held the entry cap; the walk holds it again on what it reads.
    std::uint64_t written_total = 0;
    std::vector<ManagedFile> written;
    DestinationFolders folders(destination);
    auto walked = walk_entries(
        file->get(), cancel, kTooManyEntries,
        [&](TarReader& reader, archive_entry* entry) -> GameResult<void> {
            auto name = entry_name(entry);
            if (name.text.empty() && name.folder) return {};  // the archive's own root
            auto relative = validate_relative_path(name.text);
            if (!relative) return fail(relative.error());
            if (name.folder) {
                auto made = folders.folder(*relative);
                if (!made) return fail(made.error());
                return {};
            }
            auto folder = folders.folder(relative->parent_path());
            if (!folder) return fail(folder.error());
            const std::string leaf = relative->filename().string();
            if (archive_entry_hardlink(entry)) {
                return fail(game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
            }
            const auto type = archive_entry_filetype(entry);
            if (type == AE_IFLNK) {
                const char* link = archive_entry_symlink(entry);
                if (!link_stays_inside(name.text, link)) {
                    return fail(game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
                }
                if (::symlinkat(link, *folder, leaf.c_str()) != 0) {
                    return fail(io_error_to_game_error(last_error()));
                }
                return {};
            }
            if (type != AE_IFREG)
                return fail(game_error(GameErrorKind::Invalid, "Ссылка в архиве."));
            const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
            const std::uint64_t declared =
                archive_entry_size(entry) > 0
                    ? static_cast<std::uint64_t>(archive_entry_size(entry))
                    : 0;
            auto placed = write_entry(reader, *folder, leaf, mode, declared, written_total, cancel);
            if (!placed) return fail(placed.error());
            if (kept_in_installation_list(name.text)) {
                placed->path = name.text;
                written.push_back(std::move(*placed));
            }
            return {};
        });
    if (!walked) return fail(walked.error());
    // In the order of an installation's file list: by path, name by name.
    std::sort(written.begin(), written.end(), [](const ManagedFile& a, const ManagedFile& b) {
        return std::filesystem::path(a.path) < std::filesystem::path(b.path);
    });
    return written;
}

}  // namespace veltra::game
