// Which URLs the host answers from the embedded pages, and with what path.

#include <gtest/gtest.h>

#include "app/assets/assets.h"
#include "app/shell/webview2/origin.h"

namespace quelvorant::webview2 {
namespace {

// Each row gives a URL and the path it must map to, or nullopt for a refusal. The refused rows
// include near misses: our host with a port, with a user, as the start of a longer host, as its
// end, and inside a path.
TEST(WebView2Origin, UrlsMapToTheRequestPathOrAreRefused) {
    struct Case {
        std::string_view url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"https://quelvorant.localhost/", "/"},
        {"https://quelvorant.localhost", "/"},
        {"https://quelvorant.localhost/pill", "/pill"},
        {"https://quelvorant.localhost/assets/main-AbC_12-x.js", "/assets/main-AbC_12-x.js"},
        {"https://quelvorant.localhost/index.html?first=1&x=/y", "/index.html"},
        {"https://quelvorant.localhost/pill#top", "/pill"},
        {"https://quelvorant.localhost?q=1", "/"},
        {"https://quelvorant.localhost#frag", "/"},
        {"https://quelvorant.localhost/a%20b%2Fc.js?x#y", "/a%20b%2Fc.js"},
        {"HTTPS://Quelvorant.LOCALHOST/pill", "/pill"},
        {"http://quelvorant.localhost/", std::nullopt},
        {"https://quelvorant.localhost:8443/", std::nullopt},
        {"https://user@quelvorant.localhost/", std::nullopt},
        {"https://quelvorant.localhost.example.com/", std::nullopt},
        {"https://evil.example/quelvorant.localhost/", std::nullopt},
        {"https://xquelvorant.localhost/", std::nullopt},
        {"file:///C:/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The URL is printed with a failure because the loop carries on after a mismatch.
        EXPECT_EQ(asset_path_of(c.url), c.path) << c.url;
        EXPECT_EQ(is_own_origin(c.url), c.path.has_value()) << c.url;
    }
}

// "%2E" is a dot, so the escaped request has to end at the same file as "/pill.html" once it has
// been decoded.
TEST(WebView2Origin, MappedPathsReachTheEmbeddedFiles) {
    // Percent-escapes travel to serve_asset, which decodes them.
    const auto escaped = assets::serve_asset(*asset_path_of("https://quelvorant.localhost/pill%2Ehtml?v=2"));
    const auto pill = assets::serve_asset("/pill.html");
    ASSERT_TRUE(escaped && pill);
    EXPECT_EQ(escaped->body, pill->body);
    // Two paths that both fell back to the main page would also have equal bodies, so the pill's
    // body must differ from the one for "/".
    EXPECT_NE(escaped->body, assets::serve_asset("/")->body);
}

TEST(WebView2Origin, EachPageOpensAtItsOwnAddress) {
    EXPECT_EQ(page_url("index.html"), "https://quelvorant.localhost/");
    EXPECT_EQ(page_url("pill.html"), "https://quelvorant.localhost/pill");
    // The way back gives the short address "/pill", not the file name "pill.html" that page_url
    // started from.
    EXPECT_EQ(asset_path_of(page_url("pill.html")), "/pill");
}

}  // namespace
}  // namespace quelvorant::webview2
