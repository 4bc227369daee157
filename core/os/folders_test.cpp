/*
 * Checks the temporary folder queries against the real environment. One test points the variables
 * at folders of several lengths, asks for the folder and puts the old values back; a second, on
 * Windows only, compares the system's own folder with the reported Windows folder. The aliases and
 * helpers at the top let the first test run unchanged on both platforms.
 */
#include "core/os/folders.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelvorant::os {
namespace {

#ifdef _WIN32
using Text = std::wstring;
// Both are set, so the answer is the same whichever is consulted.
constexpr const wchar_t* kVariables[] = {L"TMP", L"TEMP"};
const Text kBase = L"C:\\qv-temp-";
const Text kSeparator = L"\\";

std::optional<Text> get(const wchar_t* name) {
    // This size includes the terminator while the second call's result does not, so the resize
    // drops it: four characters give 5, then 4.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    Text value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}
void set(const wchar_t* name, const std::optional<Text>& value) {
    // A null value removes the variable, which restores one that was unset.
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}
#else
using Text = std::string;
constexpr const char* kVariables[] = {"TMPDIR"};
const Text kBase = "/tmp/qv-temp-";
const Text kSeparator = "";

std::optional<Text> get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<Text>(value) : std::nullopt;
}
void set(const char* name, const std::optional<Text>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}
#endif

// The temporary folder is the user's whatever its length: an installer folder left
// there is looked for where it was made.
TEST(TempFolder, IsTheUsersOwnWhateverItsLength) {
    struct Case {
        const char* what;
        std::size_t length;
    };
    const Case cases[] = {{"a short one", 40}, {"one past the old path limit", 300}, {"a very long one", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Padded to the exact length: for 40, the 13 characters of the POSIX base get 27 more.
        const Text folder = kBase + Text(c.length - kBase.size(), 'a');
        std::vector<std::optional<Text>> saved;
        for (auto name : kVariables) {
            saved.push_back(get(name));
            set(name, folder);
        }
        const auto temp = system_folder_queries().temp_dir();
        // Restored before the check, so a failure cannot leave the changed values to later tests.
        for (std::size_t i = 0; i < saved.size(); ++i) set(kVariables[i], saved[i]);
        EXPECT_EQ(temp.native(), folder + kSeparator);
    }
}

#ifdef _WIN32
// Windows' own temporary folder is where the system says Windows is: not always on
// C:, and under Wine in a folder spelled "windows".
TEST(TempFolder, TheSystemsOwnIsInTheWindowsFolderTheSystemReports) {
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    std::wstring expected(windows, length);
    // A Windows folder at a drive's root already ends in a backslash.
    if (!expected.ends_with(L'\\')) expected += L'\\';
    EXPECT_EQ(system_temp_dir().native(), expected + L"Temp\\");
}
#endif

}  // namespace
}  // namespace quelvorant::os
