/*
 * Checks which addresses are accepted as the pack's source and what the HTTP client built from one
 * may download. Validation either yields a normalised text or an error with a fixed message. The
 * client test then feeds a validated source to the client and asks its policy about single
 * download addresses. Clock and status label helpers are checked at the end.
 */
#include "game/pack/pack_source.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::game {
namespace {

TEST(PackSource, AcceptedSources) {
    // The message for an address that parses but is not allowed. Text that is no absolute URL,
    // such as one without a scheme, gets the other message in the table.
    const std::string trusted =
        "Модпак требует доверенный HTTPS источник; локальный HTTP доступен только developer-сборке.";
    struct Case {
        const char* text;
        bool developer;
        std::string expected;
        const char* stored = nullptr;  // the text the states keep; none: `text` itself
    };
    // HTTPS passes only on its default port, without user name, query or fragment; even a bare `?`
    // or `#` is refused. Plain HTTP passes only for the loopback address with the developer flag.
    // The rules apply to the parsed form: in `0x7f.1` the first part is 127 and the last fills the
    // remaining three bytes, giving 127.0.0.1.
    const Case cases[] = {
        {"https://content.example/manifest.json", false, "ok"},
        {"https://content.example:443/manifest.json", false, "ok", "https://content.example/manifest.json"},
        {"https://content.example:8443/manifest.json", false, trusted},
        {"https://user@content.example/manifest.json", false, trusted},
        {"https://content.example/manifest.json?", false, trusted},
        {"https://content.example/manifest.json#", false, trusted},
        {"http://content.example/manifest.json", false, trusted},
        {"http://127.0.0.1:38843/manifest.json", false, trusted},
        {"http://127.0.0.1:38843/manifest.json", true, "ok"},
        {"http://127.0.0.1:38843/other.json", true, trusted},
        {"content.example/manifest.json", false, "Некорректный источник модпака."},
        // The states keep the parser's serialisation, whatever the spelling.
        {"HTTPS://Content.EXAMPLE:443/files/../manifest.json", false, "ok", "https://content.example/manifest.json"},
        {"https:content.example/manifest.json", false, "ok", "https://content.example/manifest.json"},
        {"http://127.0.0.1:38843/./manifest.json", true, "ok", "http://127.0.0.1:38843/manifest.json"},
        {"http://0x7f.1:38843/manifest.json", true, "ok", "http://127.0.0.1:38843/manifest.json"},
    };
    for (const Case& c : cases) {
        auto source = validate_pack_source(c.text, c.developer);
        EXPECT_EQ(source ? std::string("ok") : source.error().message, c.expected) << c.text;
        if (!source) {
            EXPECT_EQ(source.error().kind, GameErrorKind::Invalid);
        } else {
            EXPECT_EQ(source->text, c.stored ? c.stored : c.text) << c.text;
        }
    }
    auto builtin = default_pack_source();
    ASSERT_TRUE(builtin) << builtin.error().message;
    EXPECT_TRUE(builtin->text.ends_with("/manifest.json"));
}

TEST(PackSource, ClientSettingsAndHelpers) {
    const HttpSettings settings = pack_http_settings();
    EXPECT_EQ(settings.user_agent, "VeltraLauncher/0.1 (pack distribution)");
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(4));
    EXPECT_EQ(settings.request_timeout, std::chrono::seconds(180));
    EXPECT_FALSE(settings.follow_trusted_redirects);

    auto source = validate_pack_source("https://content.example/manifest.json", false);
    ASSERT_TRUE(source);
    auto client = pack_http_client(*source);
    ASSERT_TRUE(client) << client.error().message;
    // The policy is tied to the source's origin: naming port 443 changes nothing for HTTPS, but
    // another host or plain HTTP is refused.
    EXPECT_TRUE(check_download_source(client->policy, "https://content.example:443/files/a"));
    EXPECT_FALSE(check_download_source(client->policy, "https://other.example/files/a"));
    EXPECT_FALSE(check_download_source(client->policy, "http://content.example/files/a"));

    // This count of seconds falls in November 2023, so a machine whose clock is set earlier fails
    // here.
    EXPECT_GT(unix_now_secs(), 1'700'000'000u);
    EXPECT_EQ(pack_status_label(std::nullopt), std::nullopt);
    Receipt receipt;
    receipt.manifest.version = "2.5";
    // The separator and its trailing space belong to the label, although nothing follows them.
    EXPECT_EQ(pack_status_label(receipt), "Сборка 2.5 · ");
}

}  // namespace
}  // namespace veltra::game
