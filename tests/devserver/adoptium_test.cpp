// The world's Java runtime: Adoptium's release query and the archive on GitHub's hosts.

#include "devserver/services/adoptium.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "support/hex.h"
#include "testing/fetch.h"
#include "testing/world.h"

namespace veltra::test {
namespace {

const std::string kQuery = "https://api.adoptium.net/v3/assets/latest/21/hotspot";

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest writes the real digest size into length, 32 for SHA-256, and only that many bytes
    // of the larger buffer are turned into hex.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

// The entries of a .tar.gz: name, type, permissions and content or link target.
std::vector<std::string> describe(const std::string& archive) {
    std::vector<std::string> out;
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    // libarchive reads straight from this string's memory, so the string must stay alive and
    // unchanged until the reader is freed.
    archive_read_open_memory(a, archive.data(), archive.size());
    archive_entry* entry;
    // Any result but ARCHIVE_OK ends the loop, the normal end and an error alike, so a damaged
    // archive shows up as a shorter list, not as a failure here.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string line = archive_entry_pathname(entry);
        // Room for a space, up to four octal digits and the terminator: mode 0755 becomes " 755".
        char perm[8];
        std::snprintf(perm, sizeof perm, " %o", archive_entry_perm(entry));
        line += perm;
        if (archive_entry_filetype(entry) == AE_IFLNK) line += std::string(" -> ") + archive_entry_symlink(entry);
        out.push_back(line);
        archive_read_data_skip(a);
    }
    archive_read_free(a);
    return out;
}

class AdoptiumTest : public WorldTest {
protected:
    CurlHandleHook hook = make_curl_hook(world);
};

TEST_F(AdoptiumTest, ReleaseQueryLeadsThroughGithubToTheArchive) {
    auto answer = fetch(kQuery + "?architecture=x64&image_type=jdk&os=linux&vendor=eclipse", hook);
    ASSERT_EQ(answer.status, 200);
    auto json = nlohmann::json::parse(answer.body);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 1u);
    const auto& package = json[0]["binary"]["package"];
    const std::string link = package["link"];
    EXPECT_EQ(link, "https://github.com" + std::string(devserver::kRuntimeArchivePath));

    auto redirect = fetch(link, hook);
    // The fetch hands back the redirect itself, so the test follows the hop by hand and can check
    // where it leads.
    ASSERT_EQ(redirect.status, 302);
    const std::string location = redirect.header("Location");
    EXPECT_TRUE(location.starts_with("https://release-assets.githubusercontent.com/")) << location;

    auto asset = fetch(location, hook);
    ASSERT_EQ(asset.status, 200);
    // Size and checksum come from the release answer, the bytes from a separate request, so the
    // two must agree on the exact archive served.
    EXPECT_EQ(package["size"], asset.body.size());
    EXPECT_EQ(package["checksum"], sha256(asset.body));
    auto entries = describe(asset.body);
    // Whole lines are compared, so path, permissions and any link target must all match.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "jdk-21.0.5+11/bin/java 755"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        "jdk-21.0.5+11/legal/java.desktop/LICENSE 777 -> ../java.base/LICENSE"),
              entries.end());
}

TEST_F(AdoptiumTest, OtherSystemsGetAnEmptyList) {
    // Each query misses in its own way: another system, another processor, or no parameters at
    // all. The answer is still 200, with an empty list.
    for (const char* query : {"?architecture=x64&image_type=jdk&os=windows&vendor=eclipse",
                              "?architecture=aarch64&image_type=jdk&os=linux&vendor=eclipse", ""}) {
        auto answer = fetch(kQuery + query, hook);
        ASSERT_EQ(answer.status, 200) << query;
        EXPECT_EQ(answer.body, "[]") << query;
    }
}

TEST(AdoptiumWrapper, AnswersTheProbeAndRunsTheRealJava) {
    const std::string script = devserver::java_wrapper_script("/usr/lib/jvm/x/bin/java");
    EXPECT_NE(script.find("java.specification.version = 21\n"), std::string::npos);
    EXPECT_NE(script.find("os.arch = amd64\n"), std::string::npos);
    // The single quotes keep the path one word, "$@" passes each argument on whole, spaces
    // included, and exec replaces the shell with Java.
    EXPECT_NE(script.find("exec '/usr/lib/jvm/x/bin/java' \"$@\"\n"), std::string::npos);
}

}  // namespace
}  // namespace veltra::test
