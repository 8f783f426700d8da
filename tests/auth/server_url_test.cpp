/*
 * Checks which server addresses are accepted, how an accepted one is written out, and whether the
 * account service runs for it. Each address is parsed first, and the second question is asked only
 * of the parsed result, so acceptance and permission to run the service are separate decisions. A
 * refusal carries one of two texts: one for an address that cannot be parsed, one for an address
 * that parses but breaks the rules.
 */
#include "auth/server_url.h"

#include <gtest/gtest.h>

namespace veltra::auth {
namespace {

// Also the answer for a wrong path, user details, a query or a fragment, even when the scheme is
// already HTTPS.
constexpr const char* kHttpsOnly = "Для сервера нужен HTTPS. HTTP разрешён только для 127.0.0.1 / ::1.";

TEST(ServerUrl, CheckAcceptsAndRefuses) {
    // When error is set, text and service are not read; refused rows fill them with nullptr and
    // false.
    struct Case {
        const char* url;
        const char* error;  // nullptr: accepted
        const char* text;   // the serialised form when accepted
        bool service;       // the account service runs for it
    };
    const Case cases[] = {
        {"https://auth.veltra.example", nullptr, "https://auth.veltra.example/", true},
        {"https://Auth.Veltra.Example/api/", nullptr, "https://auth.veltra.example/api/", true},
        {"https://auth.veltra.example:8443/", nullptr, "https://auth.veltra.example:8443/", true},
        {"https://auth.veltra.example:443/", nullptr, "https://auth.veltra.example/", true},
        {"https://auth.veltra.example/api", kHttpsOnly, nullptr, false},
        {"http://127.0.0.1:8080/", nullptr, "http://127.0.0.1:8080/", false},
        {"http://127.0.0.1:8080/api/", kHttpsOnly, nullptr, false},
        {"http://[::1]/", nullptr, "http://[::1]/", false},
        {"http://localhost/", kHttpsOnly, nullptr, false},
        {"http://auth.veltra.example/", kHttpsOnly, nullptr, false},
        {"https://user@auth.veltra.example/", kHttpsOnly, nullptr, false},
        {"https://user:pw@auth.veltra.example/", kHttpsOnly, nullptr, false},
        {"https://auth.veltra.example/?x=1", kHttpsOnly, nullptr, false},
        {"https://auth.veltra.example/#top", kHttpsOnly, nullptr, false},
        {"https://auth.veltra.example/?", kHttpsOnly, nullptr, false},
        {"https://auth.veltra.example/#", kHttpsOnly, nullptr, false},
        {"https://@auth.veltra.example/", nullptr, "https://auth.veltra.example/", true},
        {"https://:@auth.veltra.example/api/", nullptr, "https://auth.veltra.example/api/", true},
        {"ftp://auth.veltra.example/", kHttpsOnly, nullptr, false},
        {"https://localhost/", nullptr, "https://localhost/", false},
        {"https://LOCALHOST/api/", nullptr, "https://localhost/api/", false},
        {"https://localhost./", nullptr, "https://localhost./", true},
        {"https:auth.veltra.example/api/", nullptr, "https://auth.veltra.example/api/", true},
        {"https://0x7f.1/", nullptr, "https://127.0.0.1/", false},
        {"http://127.1/", nullptr, "http://127.0.0.1/", false},
        {"https://999.999.999.999/", "Некорректный адрес сервера.", nullptr, false},
        {"https://ho|st/", "Некорректный адрес сервера.", nullptr, false},
        {"mailto:auth@veltra.example", kHttpsOnly, nullptr, false},
        {"https://127.0.0.1/", nullptr, "https://127.0.0.1/", false},
        {"https://[::1]/api/", nullptr, "https://[::1]/api/", false},
        {"https://10.0.0.1/", nullptr, "https://10.0.0.1/", false},
        {"not a url", "Некорректный адрес сервера.", nullptr, false},
        {"", "Некорректный адрес сервера.", nullptr, false},
    };
    for (const auto& c : cases) {
        auto url = check_server_url(c.url);
        if (c.error != nullptr) {
            ASSERT_FALSE(url) << c.url;
            EXPECT_EQ(url.error(), local_error(c.error)) << c.url;
            // A refused address has no parsed value, so the checks below must not touch it.
            continue;
        }
        ASSERT_TRUE(url) << c.url << ": " << url.error().message;
        EXPECT_EQ(url->text, c.text) << c.url;
        EXPECT_EQ(account_service_allowed(*url), c.service) << c.url;
    }
}

}  // namespace
}  // namespace veltra::auth
