#include "core/file_store.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"
#include "core/os/files.h"

namespace quelvorant {
namespace {

TEST(FileStore, TemporarySiblingReplacesTheExtension) {
    EXPECT_EQ(temporary_sibling("/a/settings.json"), std::filesystem::path("/a/settings.json.tmp"));
    EXPECT_EQ(temporary_sibling("/a/dictionary.json"), std::filesystem::path("/a/dictionary.json.tmp"));
}

TEST(FileStore, ReplacesWholeAndCreatesFolders) {
    testing::TempDir dir;
    const auto path = dir / "a" / "b" / "list.json";
    ASSERT_TRUE(replace_stored_file(path, "first, and longer"));
    ASSERT_TRUE(replace_stored_file(path, "second"));
    EXPECT_EQ(os::read_file(path).value(), "second");
    EXPECT_FALSE(std::filesystem::exists(temporary_sibling(path)));
}

// A folder that cannot be made reports the system's own error, like every other step.
TEST(FileStore, FolderThatCannotBeMadeGivesTheSystemError) {
    testing::TempDir dir;
    ASSERT_TRUE(os::write_file_flushed(dir / "plain", "not a folder"));
    for (const auto& path : {dir / "plain" / "list.json", dir / "plain" / "a" / "b" / "list.json"}) {
        auto written = replace_stored_file(path, "[]");
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error().category(), std::system_category()) << path;
        const std::string text = os::error_text(written.error());
        EXPECT_NE(text.find(" (os error " + std::to_string(written.error().value()) + ")"), std::string::npos) << text;
    }
    EXPECT_EQ(os::read_file(dir / "plain").value(), "not a folder");
}

// Read-modify-write under the file's lock: no increment is lost.
TEST(FileStore, LockedReadModifyWriteLosesNothing) {
    testing::TempDir dir;
    const auto path = dir / "count.json";
    ASSERT_TRUE(replace_stored_file(path, "0"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const FileLock held = lock_stored_file(dir.path() / "." / "count.json");
                const int count = std::stoi(os::read_file(path).value());
                EXPECT_TRUE(replace_stored_file(held, path, std::to_string(count + 1)));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(os::read_file(path).value(), "100");
}

}  // namespace
}  // namespace quelvorant
