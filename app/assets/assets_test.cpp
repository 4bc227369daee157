/*
 * Tests the serving of the embedded files and the settings compiled into the program. The helpers
 * asset() and file() look an entry up in the built-in table and decompress it directly, so
 * expected bodies come from the table and not from serve_asset. Most tests read that table; those
 * for fallbacks and broken streams hand serve_asset a small table made from real entries. The last
 * tests compare the settings with literal values and unpack the update key with a base64 decoder
 * of their own.
 */
#include "app/assets/assets.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/assets/config.h"

namespace quelvorant::assets {
namespace {

// Written out in full, not taken from config, so that a change in what build_policy() assembles
// fails here. The comparison is by character, so the order of the directives counts too.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'";

// The reference points into the table, so it relies on embedded_assets() handing out storage that
// outlives the call.
const EmbeddedAsset& asset(std::string_view path) {
    for (const auto& a : embedded_assets())
        if (a.path == path) return a;
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // reference. The failure is recorded, the test runs on, and the static empty entry gives the
    // reference something that stays alive.
    ADD_FAILURE() << "no asset " << path;
    static const EmbeddedAsset none{};
    return none;
}

// A stream that does not decompress reads as an empty string here; a path missing from the table
// has already been recorded as a failure by asset().
std::string file(std::string_view path) { return decompress_asset(asset(path)).value_or(""); }

TEST(ServeAsset, PathsReachTheirFileAndUnknownOnesTheMainPage) {
    struct Case {
        std::string_view request;
        std::string_view file;
    };
    // "%70" is "p", so that case shows that escapes are decoded before the lookup, while "%zz" is
    // no valid escape and still ends at the main page. The same holds for a script name of the
    // right shape that is not in the table.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/pill", "/pill.html"},
        {"/pill/", "/pill.html"},
        {"/pill.html", "/pill.html"},
        {"/%70ill.html", "/pill.html"},
        {"/assets/main-00000000.js", "/index.html"},
        {"/assets/", "/index.html"},
        {"/settings", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) {
        auto response = serve_asset(c.request);
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->body, file(c.file)) << c.request;
        EXPECT_EQ(response->content_type, "text/html") << c.request;
        // An optional without a value is unequal to every string, so this also checks that the
        // header is there at all.
        EXPECT_EQ(response->content_security_policy, std::string(kPolicy)) << c.request;
    }
}

TEST(ServeAsset, BothPagesCarryTheSamePolicyWithoutCommandOriginOrScriptHashes) {
    auto main_page = serve_asset("/");
    auto pill_page = serve_asset("/pill");
    ASSERT_TRUE(main_page && pill_page);
    EXPECT_EQ(main_page->content_security_policy, pill_page->content_security_policy);
    EXPECT_EQ(config::content_security_policy(), kPolicy);
    // build_policy() appends each entry of kInjectedScriptHashes to script-src, so a hash added
    // there shows up in this search as "sha256-".
    for (std::string_view absent : {"ipc:", "http:", "sha256-", "127.0.0.1", "localhost"})
        EXPECT_EQ(config::content_security_policy().find(absent), std::string::npos) << absent;
}

TEST(ServeAsset, PagesAreTheRealPages) {
    const std::string index = file("/index.html");
    EXPECT_NE(index.find("<title>Quelvorant</title>"), std::string::npos);
    EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);
    const std::string pill = file("/pill.html");
    EXPECT_NE(pill.find("<title>Quelvorant Recording</title>"), std::string::npos);
    EXPECT_NE(pill.find("<body class=\"pill-body\">"), std::string::npos);
    EXPECT_NE(pill.find("<div id=\"pill-root\"></div>"), std::string::npos);
    // No inline script: the policy would block it.
    for (const std::string& page : {index, pill}) {
        // Group 1 is the attribute list of an opening tag; "</script>" does not match. A page
        // without scripts would pass this loop, but the count of references in the next test rules
        // that out.
        const std::regex script(R"(<script([^>]*)>)");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it) {
            EXPECT_NE((*it)[1].str().find("type=\"module\""), std::string::npos);
            EXPECT_NE((*it)[1].str().find("src=\"/assets/"), std::string::npos);
        }
    }
}

TEST(ServeAsset, EightFilesNamedByHashAndEveryReferenceResolves) {
    const std::regex shape(R"(/assets/(main|pill|disableBrowserChrome|icon)-[A-Za-z0-9_-]{8}\.(js|css|png))");
    std::set<std::string> kinds;
    for (const auto& a : embedded_assets()) {
        // The two pages keep plain names, because they are asked for by fixed paths; the other
        // files must carry a hash.
        if (a.path == "/index.html" || a.path == "/pill.html") continue;
        std::cmatch m;
        ASSERT_TRUE(std::regex_match(a.path.begin(), a.path.end(), m, shape)) << a.path;
        kinds.insert(m[1].str() + "." + m[2].str());
    }
    // Two pages and the six kinds below make eight. Together the two checks exclude a leftover: a
    // second main script with another hash adds no kind but raises the size to nine.
    EXPECT_EQ(embedded_assets().size(), 8u);
    EXPECT_EQ(kinds, (std::set<std::string>{"main.js", "main.css", "pill.js", "pill.css", "disableBrowserChrome.js",
                                            "icon.png"}));

    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    const Type types[] = {{".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"}};
    for (std::string_view page : {"/index.html", "/pill.html"}) {
        const std::string html = file(page);
        // The delimiter "re" is needed because the pattern itself contains a bracket followed by a
        // quote, which would end a plain raw string.
        const std::regex reference(R"re((src|href)="(/assets/[^"]+)")re");
        int found = 0;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
            const std::string path = (*it)[2].str();
            auto response = serve_asset(path);
            ASSERT_TRUE(response) << path;
            // Success alone proves little, since an unknown path gets the main page. file()
            // records a failure for a path missing from the table, and the absent policy below
            // confirms that no page came back.
            EXPECT_EQ(response->body, file(path)) << path;
            EXPECT_FALSE(response->content_security_policy) << path;
            for (const auto& t : types)
                if (path.ends_with(t.extension)) {
                    EXPECT_EQ(response->content_type, t.content_type) << path;
                }
            ++found;
        }
        // The page script, the shared script and the style sheet.
        EXPECT_EQ(found, 3) << page;
        EXPECT_NE(html.find("rel=\"modulepreload\" crossorigin href=\"/assets/disableBrowserChrome-"),
                  std::string::npos);
    }
}

TEST(ServeAsset, IconIsA128PixelRgbaPng) {
    for (const auto& a : embedded_assets()) {
        if (!a.path.ends_with(".png")) continue;
        const std::string png = decompress_asset(a).value();
        // 8 bytes of signature, 4 of length, 4 of chunk type and 13 of IHDR data make 29, so the
        // reads below stay in range.
        ASSERT_GE(png.size(), 29u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // Width and height are big-endian 32-bit numbers, and 0x80 is 128. The explicit length is
        // needed because the literal starts with a zero byte and would otherwise give an empty
        // string.
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));
        EXPECT_EQ(png[24], 8);  // bits per channel
        EXPECT_EQ(png[25], 6);  // RGBA
    }
}

TEST(ServeAsset, FallbacksWithinAGivenTable) {
    const EmbeddedAsset& index = asset("/index.html");
    const EmbeddedAsset& pill = asset("/pill.html");
    const std::vector<EmbeddedAsset> only_pill{pill};
    auto missing = serve_asset("", only_pill);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "asset not found: index.html");
    // The error names the path without its leading slash; the empty path above is reported as
    // "index.html".
    EXPECT_EQ(serve_asset("/nothing", only_pill).error(), "asset not found: nothing");
    EXPECT_EQ(serve_asset("/pill", only_pill).value().body, file("/pill.html"));

    // A folder's own index page comes before the main page.
    const std::vector<EmbeddedAsset> folders{{"/docs/index.html", pill.brotli, pill.size}, index};
    // The folder's entry holds the pill page's bytes, so the body alone tells which entry was
    // chosen. "/doc" below shows that the beginning of a folder's name does not match.
    EXPECT_EQ(serve_asset("/docs", folders).value().body, file("/pill.html"));
    EXPECT_EQ(serve_asset("/docs/", folders).value().body, file("/pill.html"));
    EXPECT_EQ(serve_asset("/doc", folders).value().body, file("/index.html"));
}

TEST(ServeAsset, AStreamThatDoesNotDecompressIsAnErrorNotAPage) {
    const EmbeddedAsset& index = asset("/index.html");
    const std::vector<EmbeddedAsset> cut{{"/index.html", index.brotli.first(index.brotli.size() / 2), index.size}};
    auto response = serve_asset("/", cut);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "asset /index.html does not decompress");
    // The stream is whole here and only the declared size is one too large, so the decoded length
    // must be checked as well.
    const std::vector<EmbeddedAsset> wrong_size{{"/index.html", index.brotli, index.size + 1}};
    EXPECT_FALSE(serve_asset("/", wrong_size));
}

// Each character adds 6 bits, and a byte is taken off the top once 8 are waiting. "RWQ=" gives
// "Ed": 12 bits yield "E" and leave 4, the next 6 make 10 and yield "d", and the last 2 are
// dropped at "=". Any character outside the alphabet, a line break included, gives "<invalid>",
// which the checks on the result then reject.
std::string base64_decode(std::string_view text) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) return "<invalid>";
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

TEST(EmbeddedConfig, ValuesOfThisRelease) {
    EXPECT_EQ(config::kIdentifier, "com.quelvorant.windows");
    EXPECT_EQ(config::kProductName, "Quelvorant");
    EXPECT_EQ(config::kVersion, "0.1.1");
    EXPECT_EQ(config::kDevServerPort, 1420);
    const auto& updater = config::updater_config();
    EXPECT_TRUE(updater.endpoint.starts_with("https://"));
    const auto host_end = updater.endpoint.find('/', 8);
    EXPECT_EQ(updater.endpoint.substr(host_end), "/windows/latest.json");
    EXPECT_TRUE(updater.require_signed_version);
    EXPECT_EQ(updater.windows_install_mode, "passive");
    EXPECT_TRUE(config::kSiteUrl.starts_with("https://"));
    EXPECT_NE(config::kSupportEmail.find('@'), std::string_view::npos);
}

TEST(EmbeddedConfig, UpdateKeyIsAMinisignPublicKeyFile) {
    const auto key = config::updater_config().public_key;
    // The decoded file is 39 characters of comment, 16 of key id, 56 of key and two line breaks,
    // 113 bytes in all; padded base64 turns these into 38 groups of 4, which is 152.
    EXPECT_EQ(key.size(), 152u);
    const std::string text = base64_decode(key);
    const std::regex shape("untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/]{56})\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
    const std::string record = base64_decode(m[2].str());
    ASSERT_EQ(record.size(), 42u);  // "Ed", key id, Ed25519 key
    EXPECT_EQ(record.substr(0, 2), "Ed");
    // The comment names the key id, written as a little-endian number.
    std::string id;
    // Bytes 2 to 9 are read backwards, so an id stored as 01 02 up to 08 reads "0807060504030201".
    // The cast keeps bytes from 0x80 up from being formatted as negative numbers.
    for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", static_cast<unsigned char>(record[i]));
    EXPECT_EQ(id, m[1].str());
}

}  // namespace
}  // namespace quelvorant::assets
