/*
 * Tests the path functions first with made-up folder queries, where both the result and the logged
 * warnings can be checked exactly, and then with the system's own. The Windows part goes further
 * and saves real settings through the resolved paths, so it touches the user's data folder and has
 * to restore it.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/testing/temp_dir.h"

namespace quelvorant {
namespace {

namespace fs = std::filesystem;

// Stands in for the system: nullopt plays a known folder that cannot be found. Any folder other
// than RoamingAppData gets `local`. The lambdas capture by copy because they outlive this call's
// parameters.
os::FolderQueries fake_queries(std::optional<fs::path> roaming, std::optional<fs::path> local, fs::path temp) {
    return {
        [=](os::KnownFolder folder) { return folder == os::KnownFolder::RoamingAppData ? roaming : local; },
        [=] { return temp; },
    };
}

TEST(Paths, FoldersLieUnderTheirKnownFolders) {
    testing::TempDir dir;
    const auto queries = fake_queries(dir / "Roaming", dir / "Local", dir / "Temp");
    // Installed before the first resolve so that a warning from any of the three calls would be
    // recorded; no records means no fallback was taken.
    auto sink = log::CaptureSink::install();
    EXPECT_EQ(resolve_data_dir(queries), dir / "Roaming" / "Quelvorant");
    EXPECT_EQ(resolve_models_dir(queries), dir / "Local" / "Quelvorant" / "Models");
    EXPECT_EQ(resolve_logs_dir(queries), dir / "Local" / "Quelvorant" / "Logs");
    EXPECT_TRUE(sink->records().empty());
    EXPECT_TRUE(fs::is_empty(dir.path())) << "resolving must not create folders";
}

TEST(Paths, FailedQueriesFallBackToTheTemporaryFolderWithAWarning) {
    const auto queries = fake_queries(std::nullopt, std::nullopt, "/tmp-of-user");
    auto sink = log::CaptureSink::install();
    EXPECT_EQ(resolve_data_dir(queries), fs::path("/tmp-of-user") / "Quelvorant");
    EXPECT_EQ(resolve_models_dir(queries), fs::path("/tmp-of-user") / "Quelvorant" / "Models");
    EXPECT_EQ(resolve_logs_dir(queries), fs::path("/tmp-of-user") / "Quelvorant" / "Logs");
    const auto records = sink->records();
    // Three calls, three warnings: a failed query is reported each time, also when the same folder
    // failed before. This is an ASSERT because the lines below index into the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_NE(records[0].message.find("RoamingAppData"), std::string::npos) << records[0].message;
    EXPECT_NE(records[1].message.find("LocalAppData"), std::string::npos) << records[1].message;

    // Each folder queries by itself: one may fall back while the other does not.
    const auto mixed = fake_queries("/roaming", std::nullopt, "/tmp-of-user");
    EXPECT_EQ(resolve_data_dir(mixed), fs::path("/roaming") / "Quelvorant");
    EXPECT_EQ(resolve_models_dir(mixed), fs::path("/tmp-of-user") / "Quelvorant" / "Models");
}

TEST(Paths, StoredFilesShareTheDataFolder) {
    // Uses the real system queries, so the folder differs between machines. Only the relation to
    // the data folder and the file name are compared, which holds even if the lookup falls back to
    // the temporary folder.
    const auto data = resolve_data_dir();
    struct Case {
        fs::path path;
        std::string_view name;
    };
    const Case cases[] = {
        {resolve_settings_path(), "settings.json"},
        {resolve_dictionary_path(), "dictionary.json"},
        {resolve_corrections_path(), "corrections.json"},
        {resolve_snippets_path(), "snippets.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.path.parent_path(), data);
        EXPECT_EQ(c.path.filename(), c.name);
    }
}

}  // namespace
}  // namespace quelvorant

#ifdef _WIN32
#include "core/file_store.h"
#include "core/settings.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant {
namespace {

// Compares only the end of the path, since the part before AppData depends on the user.
bool ends_with(const fs::path& path, std::wstring_view tail) { return path.native().ends_with(tail); }

TEST(PathsWindows, KnownFoldersResolveWithoutCreatingAnything) {
    const auto data = resolve_data_dir();
    // The folders may already exist where the program has been used, so the test compares before
    // and after instead of expecting them to be absent.
    const bool data_existed = fs::exists(data);
    const bool models_existed = fs::exists(resolve_models_dir());
    EXPECT_TRUE(ends_with(resolve_settings_path(), L"\\AppData\\Roaming\\Quelvorant\\settings.json"))
        << os::display_path(resolve_settings_path());
    EXPECT_TRUE(ends_with(resolve_models_dir(), L"\\AppData\\Local\\Quelvorant\\Models"))
        << os::display_path(resolve_models_dir());
    EXPECT_TRUE(ends_with(resolve_logs_dir(), L"\\AppData\\Local\\Quelvorant\\Logs"));
    EXPECT_EQ(fs::exists(data), data_existed);
    EXPECT_EQ(fs::exists(resolve_models_dir()), models_existed);
}

TEST(PathsWindows, SettingsRoundTripInTheRealDataFolder) {
    Settings settings = build_default_settings();
    // Text beyond ASCII on purpose: ä takes two bytes in UTF-8 and the microphone sign four, so a
    // save or load that mangled the encoding would fail the comparison.
    settings.microphone = "Mikrofon (Gerät) \U0001F3A4";
    settings.onboarding_complete = true;
    const auto path = resolve_settings_path();
    // Put back whatever was there: this may run on a real user's machine.
    const auto previous = os::read_file(path);
    ASSERT_TRUE(write_settings(path, settings));
    EXPECT_EQ(load_settings(path), settings);
    // With earlier content in hand the file gets it back; otherwise the file just written is
    // removed.
    if (previous) {
        EXPECT_TRUE(replace_stored_file(path, *previous));
    } else {
        fs::remove(path);
    }
}

TEST(PathsWindows, SavesIntoFoldersWithAnyUnicodeName) {
    testing::TempDir dir;
    // Mixes accented Latin, Japanese and a character that needs a surrogate pair. The test does
    // not create this folder, so the save succeeds only if write_settings does.
    const fs::path folder = dir.path() / std::wstring(L"D\u00e9j\u00e0 \u65e5\u672c \U0001F600");
    const auto path = folder / "settings.json";
    Settings settings = build_default_settings();
    settings.language = "auto";
    ASSERT_TRUE(write_settings(path, settings));
    EXPECT_EQ(load_settings(path), settings);
}

}  // namespace
}  // namespace quelvorant
#endif
