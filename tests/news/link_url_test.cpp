#include "news/link_url.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::news {
namespace {

struct LinkCase {
    std::string text;
    bool accepted;
};

std::string of_length(std::size_t bytes) {
    const std::string start = "https://veltra.example/";
    return start + std::string(bytes - start.size(), 'a');
}

TEST(ParseLinkUrl, AcceptsAndRefusesAddresses) {
    const LinkCase cases[] = {
        {"https://veltra.example/news", true},
        {"https://veltra.example", true},
        {"https://veltra.example:443/a", true},  // the default port is no port
        {"https://veltra.example/a?b=c#d", true},
        {"https://xn--80ak6aa92e.example/путь", true},
        {"https:veltra.example/news", true},  // the special scheme's slashes are optional
        {"https:\\\\veltra.example\\news", true},
        {"https://veltra.example:0443/", true},  // a port by its value
        {"https://@veltra.example/", true},      // an empty user name is none
        {"https://[::1]/", true},
        {"https://999.999.999.999/", false},
        {"https://ho|st/", false},
        {"https://veltra.example:65536/", false},
        {of_length(2048), true},
        {of_length(2049), false},
        {"http://veltra.example/", false},
        {"ftp://veltra.example/", false},
        {"https://veltra.example:8443/", false},
        {"https://veltra.example:0/", false},
        {"https://user@veltra.example/", false},
        {"https://user:secret@veltra.example/", false},
        {"https://:secret@veltra.example/", false},
        {"https://veltra.example/a\nb", false},
        {"https://veltra.example/a\tb", false},
        {"https://veltra.example/a\x7f", false},
        {"https://veltra.example/a\xc2\x85", false},  // U+0085, a C1 control
        {std::string("https://veltra.example/a\0b", 25), false},
        {"veltra.example/news", false},
        {"/news.json", false},
        {"https://", false},
        {"", false},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(parse_link_url(c.text), c.accepted) << c.text;
    }
}

}  // namespace
}  // namespace veltra::news
