// The address reader on the forms the program hands on; the differential test
// against a browser's reader covers the rest of the table.
#include "core/url.h"

#include <gtest/gtest.h>

namespace quelvorant::url {
namespace {

TEST(Url, ReadsTheParts) {
    // Capitals are lowered in the scheme and the host but kept in the user data. "a/.." cancels
    // out of the path, the spaces are encoded, and 8443 stays because it is not the default port
    // for https.
    const auto u = parse("HTTPS://User:Pw@Quelvorant.COM:8443/a/../b c?x y#z");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "User");
    EXPECT_EQ(u->password, "Pw");
    EXPECT_EQ(u->host, "quelvorant.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, (std::vector<std::string>{"b%20c"}));
    EXPECT_EQ(u->query, "x%20y");
    EXPECT_EQ(u->fragment, "z");
    EXPECT_EQ(u->href(), "https://User:Pw@quelvorant.com:8443/b%20c?x%20y#z");
}

TEST(Url, InternationalHostsAreMappedOrRefused) {
#ifndef _WIN32
    // The system's ICU carries the mapping data; the Windows build's reduced data does not.
    EXPECT_TRUE(reads_international_hosts());
#endif
    // The first two are one host in two spellings; the third has full-width letters and a
    // full-width dot, which the mapping folds to ASCII. Without mapping data the second is refused
    // too, for its "xn--" label, though it is plain ASCII.
    const char* names[] = {"https://münchen.de/", "https://xn--mnchen-3ya.de/", "https://ＱＵＥＬＶＯＲＡＮＴ．ｃｏｍ/"};
    const char* mapped[] = {"https://xn--mnchen-3ya.de/", "https://xn--mnchen-3ya.de/", "https://quelvorant.com/"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto u = parse(names[i]);
        if (reads_international_hosts()) {
            ASSERT_TRUE(u) << names[i];
            EXPECT_EQ(u->href(), mapped[i]);
        } else {
            EXPECT_FALSE(u) << names[i];
        }
    }
    // ASCII names read the same either way.
    EXPECT_EQ(parse("https://QUELVORANT.com./x")->href(), "https://quelvorant.com./x");
}

TEST(Url, SerialisesTable) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: refused
    };
    // The backslash before '@' ends the host, so what follows is path. In 0x7f.1 the last number
    // fills three bytes. 65536 is one above the highest port, and 1.2.3.4.5 ends in a number, so
    // it must be an IPv4 address and has one part too many.
    const Case cases[] = {
        {"https://quelvorant.com", "https://quelvorant.com/"},
        {"https://quelvorant.com:443/x", "https://quelvorant.com/x"},
        {"https:\\\\quelvorant.com\\a", "https://quelvorant.com/a"},
        {"https://quelvorant.com\\@evil.example/", "https://quelvorant.com/@evil.example/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://[0:0:1:0:0:0:2:0]/", "https://[0:0:1::2:0]/"},
        {"mailto:support@quelvorant.com", "mailto:support@quelvorant.com"},
        {"ms-settings:privacy-microphone", "ms-settings:privacy-microphone"},
        {"https://exa mple.com/", nullptr},
        {"https://quelvorant.com:65536/", nullptr},
        {"https://1.2.3.4.5/", nullptr},
        {"file:///C:/Windows/", nullptr},
        {"quelvorant.com", nullptr},
        {"https://quelvorant.com/\xff", nullptr},
    };
    for (const auto& c : cases) {
        const auto u = parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(u) << c.input;
        } else {
            // ASSERT leaves the whole test at the first row wrongly refused, since the next line
            // reads through `u`.
            ASSERT_TRUE(u) << c.input;
            EXPECT_EQ(u->href(), c.href) << c.input;
        }
    }
}

}  // namespace
}  // namespace quelvorant::url
