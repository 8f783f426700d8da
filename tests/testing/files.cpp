/*
 * Helps tests with whole files, file URLs, private namespaces and folders that change places under
 * running code. SwappedForLink builds on the others: it copies a folder, makes a link to the copy,
 * then exchanges the names of folder and link. The namespace helpers change the calling process
 * for the rest of its life, which is why they belong in a child.
 */
#include "testing/files.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <thread>
#include <iterator>

#include "support/url.h"

namespace veltra::test {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::string> path_named_by_file_url(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme != "file" || parsed->host_kind != UrlHostKind::Empty ||
        parsed->query || parsed->fragment) {
        return std::nullopt;
    }
    std::string path;
    for (const std::string& segment : parsed->path) {
        path += '/';
        for (std::size_t i = 0; i < segment.size(); ++i) {
            unsigned byte = 0;
            const char* digits = segment.data() + i + 1;
            // Both digits must be hex, or the percent sign stays as it is: "%20" gives byte 32 and
            // skips two characters, while "%2G" stops from_chars after one digit and is copied
            // unchanged.
            if (segment[i] == '%' && i + 2 < segment.size() &&
                std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
                path += static_cast<char>(byte);
                i += 2;
            } else {
                path += segment[i];
            }
        }
    }
    return path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool mount_private_volume(const std::filesystem::path& folder, std::string_view size) {
    // The ids are read first: inside the new user namespace, until a map exists, they would read
    // as the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto write_map = [](const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        // The text is buffered, so a map the kernel refuses shows only once the close has flushed
        // it.
        out.close();
        return !out.fail();
    };
    const std::string options = "size=" + std::string(size);
    // An unprivileged process may write gid_map only once setgroups is denied, so the order
    // matters. Each map takes one id onto itself, such as "1000 1000 1".
    return write_map("/proc/self/setgroups", "deny") &&
           write_map("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_map("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
           ::mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool bind_by_permissions() {
    return ::geteuid() != 0 || ::unshare(CLONE_NEWUSER) == 0;
}

bool exchange_names(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool wait_until_started(const std::atomic<int>& count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return count.load() > 0;
}

namespace {

// A copy of the folder `from` at `to` as the copy finds it: whatever vanishes meanwhile (a
// temporary file renamed into place by a road at work in the folder) is left out.
void copy_as_found(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(to, error);
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path target = to / it->path().filename();
        // A link is looked at itself, not followed, so a link to a folder is copied as a link
        // instead of being walked.
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            error.clear();
            continue;
        }
        std::error_code ignored;
        if (fs::is_directory(status)) {
            copy_as_found(it->path(), target);
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, ignored);
        } else {
            fs::copy_file(it->path(), target, ignored);
        }
    }
}

}  // namespace

// `outside` must be absolute and on the file system of `folder`: the exchange moves the link to
// another place, where a relative target would resolve differently, and renameat2 cannot cross
// file systems.
SwappedForLink::SwappedForLink(std::filesystem::path folder, std::filesystem::path outside)
    : folder_(std::move(folder)), link_(outside.string() + "-link") {
    std::filesystem::create_directories(outside.parent_path());
    copy_as_found(folder_, outside);
    std::filesystem::create_directory_symlink(outside, link_);
}

// The exchange is its own inverse, so one call serves both ways; the flag turns only after a
// success.
bool SwappedForLink::swap() {
    if (!exchange_names(folder_, link_)) return false;
    swapped_ = !swapped_;
    return true;
}

}  // namespace veltra::test
