// Against the real registry of the test's Wine prefix.
#include <windows.h>

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "platform/autostart/autostart.h"
#include "core/os/text.h"

namespace quelvorant::platform {
namespace {

// Asks for the size, then the text. A value of another type than REG_SZ also gives nullopt, so
// comparing the text checks the type too.
std::optional<std::wstring> run_value() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // For a stored "ab" the size is 6 bytes, so 3 units, cut to 2.
    text.resize(size / sizeof(wchar_t) - 1);  // without the terminating NUL
    return text;
}

bool approved_value_exists() {
    return RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, RRF_RT_ANY, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

// A failed ASSERT returns from this helper only, which is why it must be void; the calling test
// records the failure and goes on.
void set_approved(const std::vector<BYTE>& bytes) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

// Removes both values before and after each test, so leftovers from an earlier test or an aborted
// run can't decide a result. The delete results are ignored because the values are often absent.
class LaunchAtLogin : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName);
    }
};

TEST_F(LaunchAtLogin, OnWritesTheQuotedPathAndHidden) {
    ASSERT_TRUE(set_launch_at_login(true, L"C:\\Program Files\\App\\app.exe").has_value());
    EXPECT_EQ(run_value(), L"\"C:\\Program Files\\App\\app.exe\" --hidden");
    EXPECT_TRUE(launch_at_login_enabled());
}

TEST_F(LaunchAtLogin, ARelativePathIsStoredAbsolute) {
    ASSERT_TRUE(set_launch_at_login(true, L"bin\\app.exe").has_value());
    // The expectation resolves the path against the same current directory that
    // set_launch_at_login used, so nothing may change it in between.
    const auto expected = std::filesystem::current_path() / L"bin\\app.exe";
    EXPECT_EQ(run_value(), L"\"" + expected.native() + L"\" --hidden");
}

// The empty path is refused before it is made absolute and the quoted one by launch_command, both
// ahead of opening the key. The fixture has cleared the value, so its absence afterwards shows
// that nothing was written.
TEST_F(LaunchAtLogin, RefusedPathsWriteNothing) {
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    const Case cases[] = {
        {L"C:\\odd\"name\\app.exe", "C:\\odd\"name\\app.exe can't be quoted for the Run key"},
        {L"", "could not set up launch at login: cannot make an empty path absolute"},
    };
    for (const auto& c : cases) {
        const auto result = set_launch_at_login(true, c.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), PlatformError::Kind::Failed);
        // The error from launch_command is passed on as it is, while the empty path gets the
        // "could not set up" prefix.
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_FALSE(run_value().has_value());
    }
}

TEST_F(LaunchAtLogin, OffRemovesTheValueAndSucceedsWhenItIsAbsent) {
    EXPECT_TRUE(set_launch_at_login(false, L"C:\\app.exe").has_value());  // nothing there
    ASSERT_TRUE(set_launch_at_login(true, L"C:\\app.exe").has_value());
    ASSERT_TRUE(set_launch_at_login(false, L"C:\\app.exe").has_value());
    EXPECT_FALSE(run_value().has_value());
    EXPECT_FALSE(launch_at_login_enabled());
}

TEST_F(LaunchAtLogin, TheStartupAppsSwitchVetoesOnlyWithAnOddFirstByte) {
    // The Run value stays in place for the whole loop, so only the approved bytes can change the
    // answer.
    ASSERT_TRUE(set_launch_at_login(true, L"C:\\app.exe").has_value());
    struct Case {
        std::vector<BYTE> approved;
        bool enabled;
    };
    const Case cases[] = {
        {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{}, true},
    };
    for (const auto& c : cases) {
        set_approved(c.approved);
        // An empty value is printed as -1. The conditional makes both sides int, so the byte shows
        // as a number and not as a character.
        EXPECT_EQ(launch_at_login_enabled(), c.enabled) << (c.approved.empty() ? -1 : c.approved[0]);
    }
}

TEST_F(LaunchAtLogin, TurningOnLiftsTheUsersVeto) {
    ASSERT_TRUE(set_launch_at_login(true, L"C:\\app.exe").has_value());
    // Puts the switch in the state that 0x03 stands for: odd, so vetoed although the Run value
    // exists.
    set_approved({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(launch_at_login_enabled());
    ASSERT_TRUE(set_launch_at_login(true, L"C:\\app.exe").has_value());
    // The veto is lifted by deleting the value, not by writing an even first byte.
    EXPECT_FALSE(approved_value_exists());
    EXPECT_TRUE(launch_at_login_enabled());
}

}  // namespace
}  // namespace quelvorant::platform
