// Links, folders and the about commands.
#include "app/commands/link_commands.h"

#include "app/assets/config.h"
#include "app/assets/notices.h"
#include "app/commands/command_fixture.h"
#include "core/os/text.h"

namespace quelvorant::commands {
namespace {

using testing::CommandFixture;

constexpr std::string_view kSite = "https://quelvorant.com";
constexpr std::string_view kMail = "support@quelvorant.com";

// Each row is one address and the exact text the handler should get. The opened rows show the
// serialiser at work: a bare site gains its slash, a space becomes %20, dot segments cannot climb
// above the root, and tab and newline disappear. Two backslashes turn into slashes of the path, so
// the host stays the site's.
TEST(OwnLink, OnlyTheProgramsOwnAddressesAreOpened) {
    struct Case {
        std::string url;
        const char* opened;  // what the handler gets, nullptr: refused
    };
    const Case cases[] = {
        {"https://quelvorant.com", "https://quelvorant.com/"},
        {"https://quelvorant.com/", "https://quelvorant.com/"},
        {"https://quelvorant.com/pricing?plan=pro#faq", "https://quelvorant.com/pricing?plan=pro#faq"},
        {"https://quelvorant.com/a b\"<x>", "https://quelvorant.com/a%20b%22%3Cx%3E"},
        {"https://quelvorant.com/../../etc", "https://quelvorant.com/etc"},
        {"https://quelvorant.com/\\\\evil.example", "https://quelvorant.com///evil.example"},
        {"https://quelvorant.com/\t\n", "https://quelvorant.com/"},
        {"mailto:support@quelvorant.com", "mailto:support@quelvorant.com"},
        {"ms-settings:privacy-microphone", "ms-settings:privacy-microphone"},
        // Refused by the list itself.
        {"https://quelvorant.com.evil.example/", nullptr},
        {"https://quelvorant.community", nullptr},
        {"https://quelvorant.com@evil.example/", nullptr},
        {"https://quelvorant.com:443/", nullptr},
        {"http://quelvorant.com/", nullptr},
        {"https://Quelvorant.com/", nullptr},
        {"HTTPS://quelvorant.com/", nullptr},
        {" https://quelvorant.com/", nullptr},
        {"mailto:support@quelvorant.com?subject=hi", nullptr},
        {"mailto:Support@quelvorant.com", nullptr},
        {"ms-settings:privacy-microphone ", nullptr},
        {"ms-settings:privacy-webcam", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
        // Listed, but not read as the site by a browser.
        {std::string("https://quelvorant.com/\xff"), nullptr},
    };
    for (const auto& c : cases) {
        const auto target = own_link(c.url, kSite, kMail);
        if (c.opened) {
            // Comparing the optional itself with the text makes an unexpected refusal a failed
            // expectation instead of a read of an empty optional.
            EXPECT_EQ(target, c.opened) << c.url;
        } else {
            EXPECT_FALSE(target) << c.url << " -> " << target.value_or("");
        }
    }
}

// Covers the three ways out of `open_link`: refused before the handler, opened, and refused by the
// handler.
TEST(OpenLink, HandsTheAddressOnOrPassesTheHandlersError) {
    CommandFixture f;
    const auto refused = open_link(f.services, "https://evil.example/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not a Quelvorant link");
    // A refusal must happen before the handler is called, not merely be reported.
    EXPECT_TRUE(f.opened.empty());

    EXPECT_EQ(open_link(f.services, std::string(config::kSiteUrl) + "/help"), "null");
    // From here on the fixture's handler fails, and its text must arrive unchanged.
    f.open_error = "No application is associated with the specified file for this operation. (os error 1155)";
    const auto failed = open_link(f.services, "ms-settings:privacy-microphone");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), *f.open_error);
    // The failed call is recorded too, which proves that the settings address got past the list
    // and reached the handler.
    EXPECT_EQ(f.opened, (std::vector<std::string>{std::string(config::kSiteUrl) + "/help",
                                                  "ms-settings:privacy-microphone"}));
}

TEST(OpenFolder, CreatesAndOpensKnownFoldersOnly) {
    CommandFixture f;
    // The capital letter is the point: folder names are matched exactly.
    const auto unknown = open_folder(f.services, "Models");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown folder Models");
    // The fixture starts without a data folder, so this shows that an unknown name creates
    // nothing. It also means that the first case below has to create the parent along with the
    // models folder.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data"));
    EXPECT_TRUE(f.opened.empty());

    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"models", f.dir / "data" / "models"}, {"logs", f.dir / "data" / "logs"}, {"data", f.dir / "data"}};
    for (const auto& [which, folder] : cases) {
        // The record grows with each call, so it is emptied to compare one case at a time.
        f.opened.clear();
        EXPECT_EQ(open_folder(f.services, which), "null") << which;
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << which;
        EXPECT_EQ(f.opened, std::vector<std::string>{os::display_path(folder)}) << which;
    }

    // The folder exists by now, so the error can come only from the handler and must be passed on
    // as it is.
    f.open_error = "The system cannot find the path specified. (os error 3)";
    EXPECT_EQ(open_folder(f.services, "logs").error(), *f.open_error);
}

// Describing the program must leave the disk alone, unlike `open_folder`, which creates what it
// opens.
TEST(AppInfo, ReportsTheFoldersWithoutCreatingThem) {
    CommandFixture f;
    const auto reply = app_info(f.services);
    ASSERT_TRUE(reply);
    // Filled by position, so the values must follow the field order of `AppInfo`: data, models and
    // logs are all paths, and swapping two of them would still compile.
    AppInfo expected{std::string(config::kVersion), "windows", "x86_64", f.dir / "data", f.dir / "data" / "models",
                     f.dir / "data" / "logs",
#ifdef NDEBUG
                     false
#else
                     true
#endif
    };
    EXPECT_EQ(*reply, encode_app_info_reply(expected));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data"));
}

// Parsing the reply and comparing the decoded string checks the quoting as well: a quote or line
// break in the notices that was not escaped would break the parse or change the text.
TEST(ThirdPartyNotices, RepliesTheEmbeddedTextAsOneString) {
    const auto reply = third_party_notices();
    ASSERT_TRUE(reply);
    const auto value = json::parse(*reply);
    ASSERT_TRUE(value && value->is_string());
    EXPECT_EQ(value->as_string(), assets::third_party_notices());
}

}  // namespace
}  // namespace quelvorant::commands
