/*
 * Holds a URL parser to expected results, mostly through one table that pairs an input, and
 * sometimes a base, with its serialised form or with failure. A single loop parses each row and
 * compares the href, the port and, where given, the host and path. Separate tests cover what the
 * table has no column for: the kind of host, default ports, error names and parsing a host by
 * itself. The last test mutates a few dense inputs and asks only that accepted results can be
 * parsed again.
 */
#include "support/url.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

constexpr int kNoPort = -1;

// Rows are filled by position, so the order of these fields must match the table. In rows that
// expect failure the port is 0, but it is never compared, because the loop leaves such a row
// before reaching the port check.
struct UrlCase {
    const char* input;
    const char* base;      // nullptr: parsed alone
    const char* href;      // nullptr: the parse fails
    const char* host;      // nullptr: not checked
    int port;              // the port kept after parsing; kNoPort when none
    const char* pathname;  // nullptr: not checked
};

// The standard's examples and test-data cases for the parts the launcher's checks read:
// scheme, special slashes, user information, hosts (IPv4 forms, IPv6, forbidden code points,
// domain to ASCII), port by value, dot segments, query and fragment, relative references.
const UrlCase kCases[] = {
    // Schemes and the slashes of special schemes.
    {"https://example.com/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"HTTPS://EXAMPLE.com", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https:example.com", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://///example.com/a", nullptr, "https://example.com/a", "example.com", kNoPort, "/a"},
    {"https:\\\\example.com\\a\\b", nullptr, "https://example.com/a/b", "example.com", kNoPort,
     "/a/b"},
    {"  https://exa\tmple.com/\n ", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"example.com", nullptr, nullptr, nullptr, 0, nullptr},
    {"/relative", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://", nullptr, nullptr, nullptr, 0, nullptr},
    {"mailto:a@b.example", nullptr, "mailto:a@b.example", "", kNoPort, "a@b.example"},
    // User information: empty is none; the last "@" ends it.
    {"https://@example.com/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://:@example.com/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://user@example.com/", nullptr, "https://user@example.com/", "example.com", kNoPort,
     "/"},
    {"https://user:@example.com/", nullptr, "https://user@example.com/", "example.com", kNoPort,
     "/"},
    {"https://:pass@example.com/", nullptr, "https://:pass@example.com/", "example.com", kNoPort,
     "/"},
    {"https://a@b@example.com/", nullptr, "https://a%40b@example.com/", "example.com", kNoPort,
     "/"},
    {"https://us er@example.com/", nullptr, "https://us%20er@example.com/", "example.com", kNoPort,
     "/"},
    {"https://user@/", nullptr, nullptr, nullptr, 0, nullptr},
    // Ports by value; the scheme's default is dropped.
    {"https://example.com:443/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://example.com:0443/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"http://example.com:80/", nullptr, "http://example.com/", "example.com", kNoPort, "/"},
    {"http://example.com:443/", nullptr, "http://example.com:443/", "example.com", 443, "/"},
    {"https://example.com:8443/", nullptr, "https://example.com:8443/", "example.com", 8443, "/"},
    {"https://example.com:/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://example.com:65535", nullptr, "https://example.com:65535/", "example.com", 65535, "/"},
    {"https://example.com:65536/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://example.com:00000000000000000080/", nullptr, "https://example.com:80/", "example.com",
     80, "/"},
    {"https://example.com:99999999999999999999/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://example.com:8a/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://example.com:-1/", nullptr, nullptr, nullptr, 0, nullptr},
    // Domains: lower case, percent-decoded, international names in ASCII.
    {"https://EXAMPLE.COM/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://example%2Ecom/", nullptr, "https://example.com/", "example.com", kNoPort, "/"},
    {"https://%41.com/", nullptr, "https://a.com/", "a.com", kNoPort, "/"},
    {"https://faß.example/", nullptr, "https://xn--fa-hia.example/", "xn--fa-hia.example", kNoPort,
     "/"},
    {"https://пример.рф/", nullptr, "https://xn--e1afmkfd.xn--p1ai/", "xn--e1afmkfd.xn--p1ai",
     kNoPort, "/"},
    {"https://localhost./", nullptr, "https://localhost./", "localhost.", kNoPort, "/"},
    {"https://ex ample.com/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://ho|st/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://ho%7Cst/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://example^example/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://ex%00ample/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://ex%ample/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://a<b/", nullptr, nullptr, nullptr, 0, nullptr},
    // International names also meet IDNA2008 and DNS lengths, which the standard does not ask:
    // refused. An ASCII name without "xn--" keeps the standard's own rules.
    {"https://☃.net/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://xn--n3h.net/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://-é.com/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://ab--é.com/", nullptr, nullptr, nullptr, 0, nullptr},
    {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.é.com/", nullptr,
     nullptr, nullptr, 0, nullptr},
    {"https://-x.com/", nullptr, "https://-x.com/", "-x.com", kNoPort, "/"},
    {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/", nullptr,
     "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", kNoPort, "/"},
    // IPv4: decimal, octal and hex pieces, the last piece taking the rest.
    {"https://127.0.0.1/", nullptr, "https://127.0.0.1/", "127.0.0.1", kNoPort, "/"},
    {"https://0x7f.1/", nullptr, "https://127.0.0.1/", "127.0.0.1", kNoPort, "/"},
    {"https://127.1/", nullptr, "https://127.0.0.1/", "127.0.0.1", kNoPort, "/"},
    {"http://0300.0250.0.01/", nullptr, "http://192.168.0.1/", "192.168.0.1", kNoPort, "/"},
    {"http://192.168.257/", nullptr, "http://192.168.1.1/", "192.168.1.1", kNoPort, "/"},
    {"http://0/", nullptr, "http://0.0.0.0/", "0.0.0.0", kNoPort, "/"},
    {"http://%30/", nullptr, "http://0.0.0.0/", "0.0.0.0", kNoPort, "/"},
    {"http://0x/", nullptr, "http://0.0.0.0/", "0.0.0.0", kNoPort, "/"},
    {"http://0xffffffff/", nullptr, "http://255.255.255.255/", "255.255.255.255", kNoPort, "/"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/", "255.255.255.255", kNoPort, "/"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/", "1.2.3.4", kNoPort, "/"},
    {"https://999.999.999.999/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://4294967296/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://256.0.0.1/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://192.168.0.257/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://09/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://1.2.3.08/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://example.255/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://foo.0x4/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://0x100.1/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://1.2.3.4.5.example/", nullptr, "http://1.2.3.4.5.example/", "1.2.3.4.5.example",
     kNoPort, "/"},
    // IPv6, without zones.
    {"http://[::1]/", nullptr, "http://[::1]/", "[::1]", kNoPort, "/"},
    {"http://[0:0::1]/", nullptr, "http://[::1]/", "[::1]", kNoPort, "/"},
    {"http://[1:0::]/", nullptr, "http://[1::]/", "[1::]", kNoPort, "/"},
    {"http://[0::0]/", nullptr, "http://[::]/", "[::]", kNoPort, "/"},
    {"http://[2001:DB8::1]:8080/", nullptr, "http://[2001:db8::1]:8080/", "[2001:db8::1]", 8080,
     "/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/", "[1:0:0:2::3]", kNoPort, "/"},
    {"http://[0:1:0:1:0:1:0:1]/", nullptr, "http://[0:1:0:1:0:1:0:1]/", "[0:1:0:1:0:1:0:1]",
     kNoPort, "/"},
    {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/", "[::7f00:1]", kNoPort, "/"},
    {"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", kNoPort,
     "/"},
    {"http://[::1%25eth0]/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[0:0::1%5d]/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[::1/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[1::2::3]/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[1:2:3:4:5:6:7]/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[::1.2.3.256]/", nullptr, nullptr, nullptr, 0, nullptr},
    {"http://[::01.2.3.4]/", nullptr, nullptr, nullptr, 0, nullptr},
    // Paths: dot segments, also percent-encoded, resolved; other bytes encoded.
    {"https://example.com/a/./b/../c", nullptr, "https://example.com/a/c", nullptr, kNoPort,
     "/a/c"},
    {"https://example.com/a/%2e%2E/c", nullptr, "https://example.com/c", nullptr, kNoPort, "/c"},
    {"https://example.com/a/.%2e/c", nullptr, "https://example.com/c", nullptr, kNoPort, "/c"},
    {"https://example.com/a/%2e./c", nullptr, "https://example.com/c", nullptr, kNoPort, "/c"},
    {"https://example.com/a/%2e/c", nullptr, "https://example.com/a/c", nullptr, kNoPort, "/a/c"},
    {"https://example.com/a/b/..", nullptr, "https://example.com/a/", nullptr, kNoPort, "/a/"},
    {"https://example.com/../../x", nullptr, "https://example.com/x", nullptr, kNoPort, "/x"},
    {"https://example.com/a\\..\\b", nullptr, "https://example.com/b", nullptr, kNoPort, "/b"},
    {"https://example.com/%2e%2e%2fx", nullptr, "https://example.com/%2e%2e%2fx", nullptr, kNoPort,
     "/%2e%2e%2fx"},
    {"https://example.com/ä b", nullptr, "https://example.com/%C3%A4%20b", nullptr, kNoPort,
     "/%C3%A4%20b"},
    {"https://example.com/foo%", nullptr, "https://example.com/foo%", nullptr, kNoPort, "/foo%"},
    {"https://example.com/a^b|c[d]\\e", nullptr, "https://example.com/a%5Eb|c[d]/e", nullptr,
     kNoPort, "/a%5Eb|c[d]/e"},
    {"file:///a^b", nullptr, "file:///a%5Eb", "", kNoPort, "/a%5Eb"},
    {"non-spec:/a^b", nullptr, "non-spec:/a%5Eb", "", kNoPort, "/a%5Eb"},
    // Opaque paths: the space just before "?" or "#" is encoded, others stay.
    {"sc:a b", nullptr, "sc:a b", "", kNoPort, "a b"},
    {"sc:a  ?q", nullptr, "sc:a %20?q", "", kNoPort, "a %20"},
    {"sc:a #f", nullptr, "sc:a%20#f", "", kNoPort, "a%20"},
    {"sc: ?", nullptr, "sc:%20?", "", kNoPort, "%20"},
    {"sc:a ? b #c", nullptr, "sc:a%20?%20b%20#c", "", kNoPort, "a%20"},
    {"sc:a^b  ", nullptr, "sc:a^b", "", kNoPort, "a^b"},
    {"non-spec:/.//p", nullptr, "non-spec:/.//p", "", kNoPort, "//p"},
    // Query and fragment: a lone "?" or "#" is one.
    {"https://example.com/?a b'#c d", nullptr, "https://example.com/?a%20b%27#c%20d", nullptr,
     kNoPort, "/"},
    {"minecraft://h/?'", nullptr, "minecraft://h/?'", "h", kNoPort, "/"},
    {"https://example.com/?", nullptr, "https://example.com/?", nullptr, kNoPort, "/"},
    {"https://example.com/#", nullptr, "https://example.com/#", nullptr, kNoPort, "/"},
    {"https://example.com#a#b", nullptr, "https://example.com/#a#b", nullptr, kNoPort, "/"},
    // A non-special scheme: opaque hosts keep their case, no default port.
    {"minecraft://play.example.net:25565", nullptr, "minecraft://play.example.net:25565",
     "play.example.net", 25565, ""},
    {"minecraft://Play.Example.NET:025565", nullptr, "minecraft://Play.Example.NET:25565",
     "Play.Example.NET", 25565, ""},
    {"minecraft://127.1:25565", nullptr, "minecraft://127.1:25565", "127.1", 25565, ""},
    {"minecraft://[::1]:25565", nullptr, "minecraft://[::1]:25565", "[::1]", 25565, ""},
    {"minecraft://h:0", nullptr, "minecraft://h:0", "h", 0, ""},
    {"minecraft://", nullptr, "minecraft://", "", kNoPort, ""},
    {"minecraft://h%zz:1", nullptr, "minecraft://h%zz:1", "h%zz", 1, ""},
    {"minecraft://ä:1", nullptr, "minecraft://%C3%A4:1", "%C3%A4", 1, ""},
    {"minecraft://ho|st:25565", nullptr, nullptr, nullptr, 0, nullptr},
    {"minecraft://:25565", nullptr, nullptr, nullptr, 0, nullptr},
    {"minecraft://h:65536", nullptr, nullptr, nullptr, 0, nullptr},
    {"minecraft://[fe80::1%25eth0]:1", nullptr, nullptr, nullptr, 0, nullptr},
    // Relative references against a base.
    {"/img/a.png", "https://cdn.example/c/catalog.json", "https://cdn.example/img/a.png",
     "cdn.example", kNoPort, nullptr},
    {"a.png", "https://cdn.example/c/catalog.json", "https://cdn.example/c/a.png", nullptr, kNoPort,
     nullptr},
    {"../a.png", "https://cdn.example/c/catalog.json", "https://cdn.example/a.png", nullptr,
     kNoPort, nullptr},
    {"%2e%2e/a.png", "https://cdn.example/c/catalog.json", "https://cdn.example/a.png", nullptr,
     kNoPort, nullptr},
    {"//other.example/x", "https://cdn.example/c/catalog.json", "https://other.example/x",
     "other.example", kNoPort, nullptr},
    {"\\\\other.example\\x", "https://cdn.example/c/catalog.json", "https://other.example/x",
     "other.example", kNoPort, nullptr},
    {"https:a.png", "https://cdn.example/c/catalog.json", "https://cdn.example/c/a.png", nullptr,
     kNoPort, nullptr},
    {"http:a.png", "https://cdn.example/c/catalog.json", "http://a.png/", "a.png", kNoPort,
     nullptr},
    {"?q", "https://cdn.example/c/catalog.json", "https://cdn.example/c/catalog.json?q", nullptr,
     kNoPort, nullptr},
    {"#f", "https://cdn.example:8443/c?x", "https://cdn.example:8443/c?x#f", nullptr, 8443,
     nullptr},
    {"", "https://cdn.example/c?x#y", "https://cdn.example/c?x", nullptr, kNoPort, nullptr},
    {"#f", "mailto:a", "mailto:a#f", nullptr, kNoPort, nullptr},
    {"x", "mailto:a", nullptr, nullptr, 0, nullptr},
    // file: the empty host, "localhost" as none, drive letters.
    {"file:///C:/x", nullptr, "file:///C:/x", "", kNoPort, "/C:/x"},
    {"file:c:\\x", nullptr, "file:///c:/x", "", kNoPort, "/c:/x"},
    {"file://localhost/etc", nullptr, "file:///etc", "", kNoPort, "/etc"},
    {"file:///a/../..", nullptr, "file:///", "", kNoPort, "/"},
    {"file://host/x", nullptr, "file://host/x", "host", kNoPort, "/x"},
};

TEST(Url, StandardExamples) {
    for (const UrlCase& c : kCases) {
        // All rows share the same assertions below, so without this trace a failure would not tell
        // which input caused it. The explicit std::string is needed because two C strings cannot
        // be joined with "+".
        SCOPED_TRACE(std::string(c.input) +
                     (c.base ? std::string(" against ") + c.base : std::string()));
        // Declared inside the loop so that no base carries over from one row to the next, and
        // outside the block below so that it is still alive when the input is parsed against it.
        std::optional<Url> base;
        if (c.base) {
            auto parsed = Url::parse(c.base);
            // An ASSERT leaves the whole test, so a base that does not parse also ends the checks
            // of the rows after it. The other checks in this loop let the remaining rows run.
            ASSERT_TRUE(parsed.has_value());
            base = *parsed;
        }
        const auto url = Url::parse(c.input, base ? &*base : nullptr);
        if (!c.href) {
            // The streamed href() is evaluated only when the expectation fails, which is exactly
            // when a URL exists, so the dereference is valid there.
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        // Recorded and skipped rather than asserted: the comparisons below dereference the result,
        // and the later rows should still be checked.
        if (!url) {
            ADD_FAILURE() << url.error();
            continue;
        }
        EXPECT_EQ(url->href(), c.href);
        if (c.host) {
            EXPECT_EQ(url->host, c.host);
        }
        // Turns the optional port into a plain int, so one comparison covers both a kept port and
        // an absent one.
        EXPECT_EQ(url->port ? int(*url->port) : kNoPort, c.port);
        if (c.pathname) {
            // Dot segments are resolved first: in "/a/./b/../c" the "." disappears and ".."
            // removes "b", leaving "/a/c". An encoded slash does not separate segments, so
            // "/%2e%2e%2fx" is one ordinary segment and stays as it is. For "non-spec:/.//p" the
            // path is "//p"; the "/." appears only in the href, where it keeps "//p" from being
            // read as a host.
            EXPECT_EQ(url->pathname(), c.pathname);
        }
    }
}

// Results are read here without first checking that the parse succeeded, so an input added to the
// value checks must be one that parses.
TEST(Url, HostKindsAndDefaults) {
    // The kind follows from the parsed value, not from how the text looks: 0x7f is 127 and the
    // last piece, 1, fills the other three bytes, giving 127.0.0.1.
    EXPECT_EQ(Url::parse("https://0x7f.1/")->host_kind, UrlHostKind::Ipv4);
    EXPECT_EQ(Url::parse("https://[::1]/")->host_kind, UrlHostKind::Ipv6);
    EXPECT_EQ(Url::parse("https://example.com/")->host_kind, UrlHostKind::Domain);
    // The same name is a Domain under https. A non-special scheme leaves the host opaque, without
    // lower-casing or IPv4 parsing.
    EXPECT_EQ(Url::parse("minecraft://example.com")->host_kind, UrlHostKind::Opaque);
    EXPECT_EQ(Url::parse("file:///x")->host_kind, UrlHostKind::Empty);
    EXPECT_EQ(Url::parse("mailto:x")->host_kind, UrlHostKind::None);
    // The parsed port is absent here, so 443 comes from the scheme. The next check shows that a
    // scheme without a known default yields nothing rather than 0.
    EXPECT_EQ(Url::parse("https://example.com/")->port_or_default(), 443);
    EXPECT_EQ(Url::parse("minecraft://h")->port_or_default(), std::nullopt);
    // Errors are compared as exact text, using the URL Standard's names for validation errors, so
    // rewording one in the parser breaks these checks.
    EXPECT_EQ(Url::parse("https://example.com:99999/").error(), "port-out-of-range");
    EXPECT_EQ(Url::parse("example.com").error(), "missing-scheme-non-relative-URL");
}

TEST(Url, HostParsedAlone) {
    // The trailing dot is part of the name and survives; only the case changes.
    EXPECT_EQ(Url::parse_host("Example.COM."), "example.com.");
    EXPECT_EQ(Url::parse_host("0x7f.1"), "127.0.0.1");
    EXPECT_EQ(Url::parse_host("[0:0::1]"), "[::1]");
    // The "ß" is kept as its own letter and encoded, not mapped to "ss", which would name a
    // different host.
    EXPECT_EQ(Url::parse_host("faß.example"), "xn--fa-hia.example");
    EXPECT_EQ(Url::parse_host("ho|st"), std::nullopt);
    // A last label that is a number makes the whole host an IPv4 address, and "example" is not a
    // valid piece of one.
    EXPECT_EQ(Url::parse_host("example.255"), std::nullopt);
    EXPECT_EQ(Url::parse_host(""), std::nullopt);
}

}  // namespace
}  // namespace veltra

namespace veltra {
namespace {

// Outside bytes: every truncation and many one-byte changes parse or fail cleanly, and what
// parses serialises to an address that parses again.
TEST(Url, EveryTruncationAndOneByteChange) {
    const Url base = *Url::parse("https://cdn.example/c/catalog.json");
    const std::string inputs[] = {
        "https://user:pw@[::ffff:1.2.3.4]:8443/a/%2e%2e/b?q'#f",
        "https://0x7f.1.0:0443/./x\\y?#",
        "minecraft://Play.Example:025565",
        "file:///C:/a/../b",
        "../i/%2E/a.png",
    };
    // Mostly characters that delimit or encode parts of a URL, plus NUL and a tab, which is
    // stripped from input. 0xC3 starts a two-byte UTF-8 sequence that the ASCII after it cannot
    // complete, and 0xFF never occurs in UTF-8. The type is unsigned because these two do not fit
    // a signed char.
    const unsigned char changes[] = {0x00, '\t', ' ', '%', '.', '/',  '\\', '[',
                                     ']',  ':',  '@', '#', '?', 0xC3, 0xFF};
    // A refusal is a valid outcome and is not checked further. Taking a std::string matters: its
    // length is explicit, so a NUL in the middle does not cut the text short.
    const auto check = [&](const std::string& text) {
        const auto url = Url::parse(text, &base);
        if (url) {
            // Parsed without the base on purpose: a serialised URL must be absolute and stand on
            // its own. Only success is required, not that the second result equals the first.
            EXPECT_TRUE(Url::parse(url->href()).has_value()) << text << " -> " << url->href();
        }
    };
    for (const std::string& input : inputs) {
        // The bound is inclusive, so both the empty text and the complete input are tried. The 14
        // characters of "../i/%2E/a.png" give 15 prefixes.
        for (std::size_t size = 0; size <= input.size(); ++size) check(input.substr(0, size));
        for (std::size_t i = 0; i < input.size(); ++i) {
            for (unsigned char c : changes) {
                // A fresh copy for each change keeps the texts exactly one byte away from the
                // input; reusing one string would pile the changes up. For the 14-character input,
                // 15 replacement bytes at each position make 210 texts.
                std::string changed = input;
                changed[i] = static_cast<char>(c);
                check(changed);
            }
        }
    }
}

}  // namespace
}  // namespace veltra
