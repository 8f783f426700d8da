#include "game/download/sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::game {
namespace {

struct SourceCase {
    const char* url;
    bool trusted;
};

class TrustedTable : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TrustedTable, JudgesAddress) {
    const auto url = parse_url(GetParam().url);
    ASSERT_TRUE(url.has_value()) << GetParam().url;
    EXPECT_EQ(is_trusted_download_url(*url), GetParam().trusted) << GetParam().url;
    EXPECT_EQ(check_download_source(SourcePolicy::trusted_hosts(), GetParam().url).has_value(),
              GetParam().trusted)
        << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TrustedTable,
    ::testing::Values(
        SourceCase{"https://libraries.minecraft.net/com/mojang/logging/1.2.7/logging-1.2.7.jar", true},
        SourceCase{"https://libraries.minecraft.net:443/a.jar", true},
        SourceCase{"https://libraries.minecraft.net:8443/a.jar", false},
        SourceCase{"http://libraries.minecraft.net/a.jar", false},
        SourceCase{"https://user@libraries.minecraft.net/a.jar", false},
        SourceCase{"https://user:secret@libraries.minecraft.net/a.jar", false},
        SourceCase{"https://libraries.minecraft.net/a.jar#part", false},
        SourceCase{"https://libraries.minecraft.net/a.jar#", false},
        SourceCase{"https://libraries.minecraft.net/a.jar?x=1", true},
        SourceCase{"https://cdn.libraries.minecraft.net/a.jar", false},
        SourceCase{"https://evillibraries.minecraft.net/a.jar", false},
        SourceCase{"https://libraries.minecraft.net.evil.example/a.jar", false},
        SourceCase{"https://libraries.minecraft.net./a.jar", false},
        SourceCase{"https://127.0.0.1/a.jar", false},
        SourceCase{"https://[::1]/a.jar", false},
        SourceCase{"https://LIBRARIES.Minecraft.NET/a.jar", true},
        // International forms: full-width letters map to github.com; a Cyrillic look-alike
        // becomes its own Punycode name.
        SourceCase{"https://\xef\xbd\x87\xef\xbd\x89\xef\xbd\x94\xef\xbd\x88\xef\xbd\x95\xef\xbd\x82.com"
                   "/adoptium/temurin21-binaries/releases/download/jdk/a.tar.gz",
                   true},
        SourceCase{"https://pist\xd0\xben-meta.mojang.com/x.json", false},
        SourceCase{"https://github.com/adoptium/temurin21-binaries/releases/download/jdk-21/a.tar.gz", true},
        SourceCase{"https://github.com/adoptium/temurin21-binaries/releases/download", false},
        // The prefix is compared after dot segments, percent-encoded ones too, are resolved.
        SourceCase{"https://github.com/adoptium/temurin21-binaries/releases/download/%2e%2e/%2E./x/a.tar.gz", false},
        SourceCase{"https://github.com/adoptium/temurin21-binaries/releases/download/.%2e/a.tar.gz", false},
        SourceCase{"https://github.com/x/%2e%2e/adoptium/temurin21-binaries/releases/download/jdk/a.tar.gz", true},
        SourceCase{"https:libraries.minecraft.net/a.jar", true},
        SourceCase{"https://libraries.minecraft.net:0443/a.jar", true},
        SourceCase{"https://@libraries.minecraft.net/a.jar", true},
        SourceCase{"https://0x7f.1/a.jar", false},
        SourceCase{"https://github.com/adoptium/temurin17-binaries/releases/download/x/a.tar.gz", false},
        SourceCase{"https://github.com/someone/else", false},
        SourceCase{"https://release-assets.githubusercontent.com/any/path", true},
        SourceCase{"https://objects.githubusercontent.com/any/path", true},
        SourceCase{"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", true},
        SourceCase{"https://piston-data.mojang.com/v1/objects/abc/client.jar", true},
        SourceCase{"https://launchermeta.mojang.com/x", true},
        SourceCase{"https://launcher.mojang.com/x", true},
        SourceCase{"https://resources.download.minecraft.net/ab/abcdef", true},
        SourceCase{"https://maven.neoforged.net/releases/x", true},
        SourceCase{"https://edge.forgecdn.net/files/1/2/a.jar", true},
        SourceCase{"https://mediafilez.forgecdn.net/files/1/2/a.jar", true},
        SourceCase{"https://cdn.modrinth.com/data/x/a.jar", true},
        SourceCase{"https://api.adoptium.net/v3/assets", true},
        SourceCase{"https://mojang.com/x", false}));

TEST(CheckDownloadSource, NamesOnlyTheHostOfARefusedAddress) {
    auto refused = check_download_source(SourcePolicy::trusted_hosts(),
                                         "https://Files.Example.ORG:8443/secret/path?token=1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, GameErrorKind::Invalid);
    EXPECT_EQ(refused.error().message,
              "Источник загрузки не входит в список доверенных: files.example.org");

    auto no_host = check_download_source(SourcePolicy::trusted_hosts(), "file:///etc/passwd");
    ASSERT_FALSE(no_host);
    EXPECT_EQ(no_host.error().message,
              "Источник загрузки не входит в список доверенных: неизвестный");

    auto ip = check_download_source(SourcePolicy::trusted_hosts(), "https://0x7F.1:8443/a.jar");
    ASSERT_FALSE(ip);
    EXPECT_EQ(ip.error().message, "Источник загрузки не входит в список доверенных: 127.0.0.1");

    for (const char* unparsable : {"not an address", "https://999.999.999.999/a.jar", "https://ho|st/a.jar"}) {
        auto refused_parse = check_download_source(SourcePolicy::trusted_hosts(), unparsable);
        ASSERT_FALSE(refused_parse) << unparsable;
        EXPECT_EQ(refused_parse.error().message, "Некорректный адрес загрузки.") << unparsable;
    }
}

TEST(CheckDownloadSource, OriginPolicyAcceptsOnlyTheSourceOrigin) {
    const auto policy = SourcePolicy::origin_of("https://content.veltra.example/pack/manifest.json");
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://content.veltra.example/pack/files/a.jar", true},
        {"https://content.veltra.example:443/pack/files/a.jar", true},
        {"https://content.veltra.example:0443/pack/files/a.jar", true},
        {"https:content.veltra.example/a.jar", true},
        {"https://CONTENT.veltra.example/a.jar", true},
        {"http://content.veltra.example/a.jar", false},
        {"https://content.veltra.example:8443/a.jar", false},
        {"https://other.veltra.example/a.jar", false},
        {"https://user@content.veltra.example/a.jar", false},
        {"https://content.veltra.example/a.jar?", false},
        {"https://content.veltra.example/a.jar?x=1", false},
        {"https://content.veltra.example/a.jar#x", false},
    };
    for (const auto& [url, accepted] : cases) {
        auto result = check_download_source(policy, url);
        EXPECT_EQ(result.has_value(), accepted) << url;
        if (!result) {
            EXPECT_EQ(result.error().message, "Файл модпака находится вне доверенного источника.");
        }
    }
    const auto opaque = SourcePolicy::origin_of("file:///srv/pack/manifest.json");
    EXPECT_FALSE(check_download_source(opaque, "file:///srv/pack/manifest.json"));
}

TEST(AllowTrustedRedirect, FollowsFiveRedirectsOnTrustedHosts) {
    const auto trusted = parse_url("https://piston-data.mojang.com/next");
    const auto untrusted = parse_url("https://evil.example/next");
    const auto other_port = parse_url("https://piston-data.mojang.com:8443/next");
    ASSERT_TRUE(trusted && untrusted && other_port);
    std::vector<std::string> chain{"https://piston-meta.mojang.com/start"};
    for (int hop = 0; hop < 5; ++hop) {
        EXPECT_EQ(allow_trusted_redirect(*trusted, chain), std::nullopt) << hop;
        chain.push_back("https://piston-data.mojang.com/" + std::to_string(hop));
    }
    EXPECT_EQ(allow_trusted_redirect(*trusted, chain), "Too many redirects");
    EXPECT_EQ(allow_trusted_redirect(*untrusted, chain), "Too many redirects");
    chain.resize(1);
    EXPECT_EQ(allow_trusted_redirect(*untrusted, chain), "Untrusted redirect destination");
    EXPECT_EQ(allow_trusted_redirect(*other_port, chain), "Untrusted redirect destination");
}

}  // namespace
}  // namespace veltra::game
