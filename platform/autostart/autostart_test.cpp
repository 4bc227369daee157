/*
 * Checks the command text and the Startup apps rule without a registry. The path literals differ
 * by platform because each has its own kind of invalid Unicode, while the assertions after them
 * are shared. The last test is built only off Windows, where launch at login is refused.
 */
#include <array>

#include <gtest/gtest.h>

#include "platform/autostart/autostart.h"

namespace quelvorant::platform {
namespace {

TEST(LaunchCommand, QuotedPathThenHidden) {
#ifdef _WIN32
    const std::filesystem::path plain = L"C:\\Program Files\\App\\app.exe";
    const std::string expected = "\"C:\\Program Files\\App\\app.exe\" --hidden";
    const std::filesystem::path quote = L"C:\\a\"b\\app.exe";
    const std::string refused = "C:\\a\"b\\app.exe can't be quoted for the Run key";
    // A high surrogate followed by an ordinary letter is no pair, so the message shows U+FFFD in
    // its place.
    const std::filesystem::path broken = std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b.exe";
    const std::string invalid = "C:\\a\uFFFDb.exe isn't valid Unicode";
#else
    const std::filesystem::path plain = "/opt/App Dir/app";
    const std::string expected = "\"/opt/App Dir/app\" --hidden";
    const std::filesystem::path quote = "/opt/a\"b/app";
    const std::string refused = "/opt/a\"b/app can't be quoted for the Run key";
    // The literal is split because a hex escape takes in every hex digit after it, and b is one.
    const std::filesystem::path broken = "/opt/a\xff" "b";
    const std::string invalid = "/opt/a\uFFFDb isn't valid Unicode";
#endif
    EXPECT_EQ(launch_command(plain).value(), expected);
    EXPECT_EQ(launch_command(quote).error().text(), refused);
    EXPECT_EQ(launch_command(broken).error().text(), invalid);
}

TEST(StartupApproved, OnlyAnOddFirstByteVetoes) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        std::optional<Bytes> value;
        bool allows;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {Bytes{}, true},
        {Bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {Bytes{0x06}, true},
        {Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {Bytes{0x01}, false},
    };
    for (const auto& c : cases) {
        std::optional<std::span<const std::uint8_t>> view;
        // The view borrows the bytes held in cases. An empty vector gives a present but empty
        // span, which is a different input from nullopt.
        if (c.value) view = std::span<const std::uint8_t>(*c.value);
        EXPECT_EQ(startup_approved_allows(view), c.allows);
    }
}

#ifndef _WIN32
TEST(LaunchAtLoginStandIn, OffAndNotSupported) {
    EXPECT_FALSE(launch_at_login_enabled());
    EXPECT_EQ(set_launch_at_login(true, "/opt/app").error(), PlatformError::not_supported());
}
#endif

}  // namespace
}  // namespace quelvorant::platform
