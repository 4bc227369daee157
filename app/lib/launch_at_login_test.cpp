/*
 * Checks the warning texts of the login switch and the growth of the path buffer without calling
 * Windows. A lambda plays the setter and notes what it was given; `ModulePath` plays the path call
 * and notes the size of each buffer offered to it.
 */
#include "app/lib/launch_at_login.h"

#include <gtest/gtest.h>

namespace quelvorant::app {
namespace {

using platform::PlatformError;

TEST(ApplyLaunchAtLogin, AnswersWithTheUserTexts) {
    struct Case {
        const char* name;
        std::expected<std::filesystem::path, std::string> executable;
        // Empty means the setter succeeds.
        std::optional<PlatformError> refusal;
        std::optional<std::string> warning;
        // False for the row whose path lookup has already failed: the setter must then not be
        // called, and the lookup's error text becomes the warning unchanged.
        bool reaches_windows;
    };
    const Case cases[] = {
        {"done", std::filesystem::path("C:/Program Files/Quelvorant/quelvorant.exe"), std::nullopt, std::nullopt, true},
        {"no Run key", std::filesystem::path("C:/q.exe"), PlatformError::not_supported(),
         "Launch at login needs Windows.", true},
        {"refused", std::filesystem::path("C:/q.exe"), PlatformError::failed("writing the Run value: Access is denied."),
         "Couldn't change launch at login: writing the Run value: Access is denied.", true},
        {"no path", std::unexpected(std::string("The data area passed to a system call is too small. (os error 122)")),
         std::nullopt, "The data area passed to a system call is too small. (os error 122)", false},
    };
    for (const auto& c : cases) {
        int calls = 0;
        std::filesystem::path seen;
        bool wanted_seen = false;
        const auto warning = apply_launch_at_login(true, c.executable, [&](bool on, const std::filesystem::path& path) {
            ++calls;
            wanted_seen = on;
            seen = path;
            if (c.refusal) return std::expected<void, PlatformError>(std::unexpected(*c.refusal));
            return std::expected<void, PlatformError>();
        });
        EXPECT_EQ(warning, c.warning) << c.name;
        EXPECT_EQ(calls, c.reaches_windows ? 1 : 0) << c.name;
        if (c.reaches_windows) {
            EXPECT_TRUE(wanted_seen) << c.name;
            EXPECT_EQ(seen, *c.executable) << c.name;
        }
    }
}

// Stands in for GetModuleFileNameW on a path of `length` characters.
struct ModulePath {
    // Zero plays a call that failed.
    std::size_t length;
    std::vector<std::size_t> sizes;
    std::size_t operator()(wchar_t* buffer, std::size_t size) {
        sizes.push_back(size);
        if (length == 0) return 0;
        // No terminator is written, so the reader has to go by the returned length.
        const std::size_t written = std::min(length, size);
        for (std::size_t i = 0; i < written; ++i) buffer[i] = L'a' + static_cast<wchar_t>(i % 26);
        // A path as long as the buffer also returns `size`, the sign that it may be cut and that a
        // larger buffer is needed.
        return length < size ? length : size;
    }
};

TEST(ReadModulePath, GrowsUntilThePathFitsAndNeverCutsIt) {
    struct Case {
        std::size_t length;
        bool read;
        std::size_t calls;
    };
    // Sizes double from 260 and stop at 32768. A path of 5000 is too long for 260, 520, 1040, 2080
    // and 4160 and fits in 8320, the sixth read; 32767 fits only in the eighth and last buffer.
    const Case cases[] = {
        {40, true, 1},      // the usual short path
        {260, true, 2},     // exactly the first buffer: it might be cut, so ask again
        {5000, true, 6},    // a long-path name
        {32767, true, 8},   // the longest Windows has
        {40000, false, 8},  // longer than any buffer: refused, not cut
        {0, false, 1},      // the call failed
    };
    for (const auto& c : cases) {
        ModulePath module{c.length, {}};
        // `std::function` would otherwise store a copy, and the sizes would be recorded there
        // instead of in `module`.
        const auto path = read_module_path(std::ref(module));
        EXPECT_EQ(path.has_value(), c.read) << c.length;
        if (path) {
            EXPECT_EQ(path->size(), c.length);
        }
        EXPECT_EQ(module.sizes.size(), c.calls) << c.length;
    }
}

}  // namespace
}  // namespace quelvorant::app
