/*
 * Serves a Java runtime archive, built in memory, through the three steps a launcher takes: the
 * release query, the release address it names and the asset that address redirects to. At install
 * the entries are packed first and then published, because the stored release answer carries the
 * SHA-256 and size of the finished archive. The query handler only picks between that stored
 * answer and an empty list, and it looks the answer up at each request, so a replaced answer file
 * takes effect at once. The java inside the archive is a shell script that holds the path of the
 * JDK found when the entries were made.
 */
#include "devserver/services/adoptium.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "devserver/server.h"
#include "support/hex.h"

namespace veltra::devserver {
namespace {

// Returns lower-level digest bytes as hex text. EVP_Digest sets `length` to 32 for SHA-256, so
// only that part of the larger buffer is read.
std::string sha256_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

// The write callback of libarchive: `data` is the string handed to archive_write_open, which must
// live until the archive is closed. Returning the full size reports that all the bytes were taken.
la_ssize_t append_to_string(struct archive*, void* data, const void* buffer, size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
}

class AdoptiumService final : public Service {
public:
    std::string_view name() const override { return "adoptium"; }

    Result<void, std::string> install(Server& server, const ServiceContext& context) override {
        // Only a log line, not an error: the archive is published all the same, and its java still
        // answers the probe.
        if (machine_java().empty()) {
            context.log("adoptium: no JDK on this machine; the runtime's java cannot run Java");
        }
        publish_runtime_archive(server, make_tar_gz(runtime_archive_entries()));
        Site& api = server.site(kAdoptiumHost);
        // The handler keeps a reference to the site, which must therefore stay in place for as
        // long as requests are answered.
        api.get(std::string(kAdoptiumQueryPath),
                [&api](const httplib::Request& request, httplib::Response& response) {
                    auto param = [&](const char* key) { return request.get_param_value(key); };
                    // A parameter the request leaves out reads as an empty string, so an
                    // incomplete query does not match and gets the empty list.
                    const bool linux_x64_jdk = param("os") == "linux" &&
                                               param("architecture") == "x64" &&
                                               param("image_type") == "jdk" &&
                                               param("vendor") == "eclipse";
                    auto answer = api.file(std::string(kAdoptiumAnswerFile));
                    if (!linux_x64_jdk || !answer) {
                        response.set_content("[]", "application/json");
                        return;
                    }
                    response.set_content(*answer->bytes, "application/json");
                });
        return {};
    }
};

}  // namespace

// Packs the entries in the order given. The filter and format are set before the archive is
// opened, since opening fixes how the output is written.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // The last block is written at its true length; otherwise it would be padded, and zero bytes
    // would follow the gzip stream.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, append_to_string, nullptr);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // One fixed time for every entry, so the tar headers do not depend on when the world
        // starts.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.type) {
            case TarEntry::Type::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The tar header states the size, so it must be known before the header is written
                // and must match the data that follows.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Type::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Type::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.link_target.c_str());
                break;
            case TarEntry::Type::Hardlink:
                // A hard link is a regular file entry with a link name and no data of its own, so
                // the entry it points to has to come earlier in the list.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.link_target.c_str());
                break;
        }
        archive_write_header(a, entry);
        if (e.type == TarEntry::Type::File && !e.content.empty()) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar and flushes the compressor into `out`, so the string is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::filesystem::path machine_java() {
    std::error_code ec;
    const std::filesystem::path preferred = "/usr/lib/jvm/default-java/bin/java";
    // Resolving follows the symbolic links, so the wrapper script gets the path of the real
    // binary.
    if (std::filesystem::is_regular_file(preferred, ec)) return std::filesystem::canonical(preferred, ec);
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        // Without a colon, substr takes all that is left, and the next line then empties `rest` to
        // end the loop. "/usr/bin:/opt/bin" tries /usr/bin/java and then /opt/bin/java.
        std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / "java";
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // Relative entries are passed over, the empty one (which gives just "java") included,
        // because they would depend on the current folder.
        if (candidate.is_absolute() && std::filesystem::is_regular_file(candidate, ec)) {
            auto resolved = std::filesystem::canonical(candidate, ec);
            if (!ec) return resolved;
        }
    }
    return {};
}

// The probe is matched exactly, as these two arguments in this order; any other command line falls
// through to the script's last part. The properties go to standard error, where Java prints them
// too, and the quoted PROPERTIES mark keeps the shell from expanding the text.
std::string java_wrapper_script(const std::filesystem::path& real_java) {
    std::string script = R"(#!/bin/sh
# The local world's "Temurin 21": answers the launcher's probe as Java 21 x64 and runs the
# machine's own JDK for everything else.
if [ "$#" -eq 2 ] && [ "$1" = "-XshowSettings:properties" ] && [ "$2" = "-version" ]; then
    cat >&2 <<'PROPERTIES'
Property settings:
    file.encoding = UTF-8
    java.home = /opt/temurin-21
    java.specification.name = Java Platform API Specification
    java.specification.vendor = Oracle Corporation
    java.specification.version = 21
    java.vendor = Eclipse Adoptium
    java.version = 21.0.5
    java.vm.name = OpenJDK 64-Bit Server VM
    os.arch = amd64
    os.name = Linux
    path.separator = :
    sun.arch.data.model = 64

openjdk version "21.0.5" 2024-10-15 LTS
OpenJDK Runtime Environment Temurin-21.0.5+11 (build 21.0.5+11-LTS)
OpenJDK 64-Bit Server VM Temurin-21.0.5+11 (build 21.0.5+11-LTS, mixed mode, sharing)
PROPERTIES
    exit 0
fi
)";
    if (real_java.empty()) {
        script += "echo 'no JDK on this machine' >&2\nexit 1\n";
    } else {
        // exec replaces the shell, so the started process is Java itself with its own signals and
        // exit status. "$@" passes each argument on whole, spaces included.
        script += "exec '" + real_java.string() + "' \"$@\"\n";
    }
    return script;
}

std::vector<TarEntry> runtime_archive_entries() {
    const std::string top(kRuntimeTopFolder);
    using Type = TarEntry::Type;
    // Each link target is relative to the link's own folder: from legal/java.desktop,
    // ../java.base/LICENSE leads to legal/java.base/LICENSE. The legal folders have no entries of
    // their own, so unpacking must create them.
    return {
        {top + "/", "", 0755, Type::Folder, ""},
        {top + "/bin/", "", 0755, Type::Folder, ""},
        {top + "/bin/java", java_wrapper_script(machine_java()), 0755, Type::File, ""},
        {top + "/release", "JAVA_VERSION=\"21.0.5\"\nIMPLEMENTOR=\"Eclipse Adoptium\"\n", 0644,
         Type::File, ""},
        {top + "/legal/java.base/LICENSE", "The world's stand-in licence text.\n", 0644,
         Type::File, ""},
        // Temurin's legal folders link to java.base's files; the launcher keeps such links.
        {top + "/legal/java.desktop/LICENSE", "", 0777, Type::Symlink, "../java.base/LICENSE"},
    };
}

std::string java_release_answer(std::string_view checksum, std::string_view link,
                                std::uint64_t size) {
    nlohmann::ordered_json package = {
        {"checksum", checksum},
        {"checksum_link", std::string(link) + ".sha256.txt"},
        {"download_count", 1},
        {"link", link},
        {"name", "OpenJDK21U-jdk_x64_linux_hotspot_21.0.5_11.tar.gz"},
        {"size", size},
    };
    // The answer is a list even for one release, which is why a query without a match can be
    // answered with "[]".
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    answer.push_back({
        {"binary",
         {{"architecture", "x64"},
          {"heap_size", "normal"},
          {"image_type", "jdk"},
          {"jvm_impl", "hotspot"},
          {"os", "linux"},
          {"package", package},
          {"project", "jdk"}}},
        {"release_link", "https://github.com/adoptium/temurin21-binaries/releases/tag/jdk-21.0.5%2B11"},
        {"release_name", "jdk-21.0.5+11"},
        {"vendor", "eclipse"},
        {"version", {{"major", 21}, {"minor", 0}, {"security", 5}, {"build", 11}}},
    });
    return answer.dump(2);
}

void publish_runtime_archive(Server& server, const std::string& archive) {
    // The file lies under the path alone; the query that the redirect adds to the address is no
    // part of it.
    server.site(kReleaseAssetsHost).put_download(std::string(kRuntimeAssetPath), archive);
    // Every release address leads to the one asset (the path arrives decoded: %2B is "+").
    server.site(kGithubHost).get(
        "/adoptium/temurin21-binaries/releases/download/.*",
        [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location",
                                "https://" + std::string(kReleaseAssetsHost) + std::string(kRuntimeAssetPath) +
                                    "?sp=r&sv=2018-11-09&sr=b&spr=https&se=2026-12-16T04%3A00%3A00Z"
                                    "&sig=d29ybGQ&response-content-disposition=attachment");
        });
    // The link keeps the address's %2B, and the redirect's pattern ends before the release tag, so
    // it matches whichever way the plus sign arrives.
    const std::string link = "https://" + std::string(kGithubHost) + std::string(kRuntimeArchivePath);
    // The checksum and the size come from the very bytes published above, so a download passes a
    // check against this answer.
    server.site(kAdoptiumHost)
        .put_file(std::string(kAdoptiumAnswerFile),
                  java_release_answer(sha256_of(archive), link, archive.size()), "application/json");
}

std::unique_ptr<Service> make_adoptium_service() { return std::make_unique<AdoptiumService>(); }

}  // namespace veltra::devserver
