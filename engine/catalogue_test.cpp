/*
 * Tests the catalogue queries in two groups. Tests on the ModelsFolder fixture put files of chosen
 * sizes into a temporary folder and ask whether a model is installed, how much of it is downloaded
 * and what deletion removes. The others check lookup, languages, pins and the literal contents of
 * the built-in table, which therefore has to be the one linked in. Two small entries, one pinned
 * and one not, serve where the real models would be too large or might change.
 */
#include "engine/catalogue.h"

#include <array>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 1> kEnglish = {"en"};
// The pin of 100 bytes lets the tests write files just below, at and just above the full size.
const CatalogueEntry kSmall{
    .id = "small",
    .name = "Small",
    .languages = kEnglish,
    .repo = "owner/small",
    .file = "small.bin",
    .pin = ModelPin{.revision = "0123456789abcdef0123456789abcdef01234567",
                    .sha256 = "0000000000000000000000000000000000000000000000000000000000000000",
                    .bytes = 100},
    .uses_vocabulary_prompt = false,
};
// Like kSmall but without a pin, for the branches that answer before looking at the disk.
const CatalogueEntry kUnpinned{
    .id = "unpinned",
    .name = "Unpinned",
    .languages = kEnglish,
    .repo = "owner/unpinned",
    .file = "unpinned.bin",
    .pin = std::nullopt,
    .uses_vocabulary_prompt = false,
};

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder;
// the random suffix keeps test processes that run side by side apart.
class ModelsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("quelvorant-models-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error_code remove_all does not throw for a file system error, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void write(std::string_view name, std::size_t size) {
        // Opening truncates an existing file, and the temporary stream is closed at the end of the
        // statement, so the full size is on disk when write() returns. The bytes are mere filler,
        // since these tests look at sizes and names.
        std::ofstream(dir_ / name, std::ios::binary) << std::string(size, 'm');
    }
    bool exists(std::string_view name) const { return fs::exists(dir_ / name); }

    fs::path dir_;
};

TEST_F(ModelsFolder, InstalledOnlyAtTheExactPinnedSize) {
    struct Case {
        std::string_view what;
        const CatalogueEntry* entry;
        // No value means no file at all, which differs from 0, an empty file.
        std::optional<std::size_t> size;
        bool installed;
    };
    const Case cases[] = {
        {"missing", &kSmall, std::nullopt, false},
        {"one byte short", &kSmall, 99, false},
        {"exact", &kSmall, 100, true},
        {"one byte long", &kSmall, 101, false},
        {"no pin, any size", &kUnpinned, 100, false},
        {"no pin, empty file", &kUnpinned, 0, false},
    };
    for (const auto& c : cases) {
        // Clears what the previous row left, so that a row without a size really finds nothing.
        fs::remove(model_path(dir_, *c.entry));
        if (c.size) write(c.entry->file, *c.size);
        EXPECT_EQ(is_installed(dir_, *c.entry), c.installed) << c.what;
        if (c.size) {
            // Asking must not change the file: one of the wrong size is reported as not installed
            // but stays on disk.
            EXPECT_EQ(fs::file_size(model_path(dir_, *c.entry)), *c.size) << c.what << ": left as it was";
        }
    }
}

TEST_F(ModelsFolder, ADirectoryInPlaceOfTheFileIsNotInstalled) {
    // The name exists but is no regular file. is_installed has to answer false here rather than
    // throw, which is why it calls file_size with an error_code.
    fs::create_directory(dir_ / "small.bin");
    EXPECT_FALSE(is_installed(dir_, kSmall));
}

TEST_F(ModelsFolder, PartialSizeIsCappedAtTheFullSize) {
    struct Case {
        std::string_view what;
        const CatalogueEntry* entry;
        std::optional<std::size_t> part;
        std::uint64_t expected;
    };
    // 42 bytes pass through unchanged, 150 are cut to the pinned 100, and without a pin the same
    // 42 count as 0, because there is no full size to measure them against.
    const Case cases[] = {
        {"no part file", &kSmall, std::nullopt, 0},
        {"empty part file", &kSmall, 0, 0},
        {"part of it", &kSmall, 42, 42},
        {"all of it", &kSmall, 100, 100},
        {"oversized", &kSmall, 150, 100},
        {"no pin", &kUnpinned, 42, 0},
    };
    for (const auto& c : cases) {
        fs::remove(partial_path(dir_, *c.entry));
        // The suffix is spelled out instead of taken from kPartSuffix, so changing the constant
        // makes this test fail.
        if (c.part) write(std::string(c.entry->file) + ".part", *c.part);
        EXPECT_EQ(partial_size(dir_, *c.entry), c.expected) << c.what;
    }
}

TEST_F(ModelsFolder, DeletingRemovesWhateverIsThere) {
    struct Case {
        std::string_view what;
        bool model;
        bool part;
    };
    // The rows cover each combination of the two files; the last one shows that deleting nothing
    // succeeds too.
    const Case cases[] = {
        {"both", true, true},
        {"only the part file", false, true},
        {"only the model", true, false},
        {"nothing", false, false},
    };
    for (const auto& c : cases) {
        if (c.model) write("small.bin", 100);
        // Written out by hand, this name also fixes what model_record_path must return for
        // small.bin.
        if (c.model) write("small.bin.verified", 10);  // its digest record
        if (c.part) write("small.bin.part", 10);
        // A neighbour in the same folder, which must survive the deletion.
        write("other.bin", 5);
        EXPECT_TRUE(delete_model_files(dir_, kSmall).has_value()) << c.what;
        EXPECT_FALSE(exists("small.bin")) << c.what;
        EXPECT_FALSE(exists("small.bin.verified")) << c.what;
        EXPECT_FALSE(exists("small.bin.part")) << c.what;
        EXPECT_TRUE(exists("other.bin")) << c.what;
    }
}

TEST_F(ModelsFolder, AModelThatCannotBeDeletedKeepsItsPartFile) {
    // remove() refuses a directory that is not empty, so putting a file inside forces the failure
    // without relying on file permissions.
    fs::create_directory(dir_ / "small.bin");
    write("small.bin/inside", 1);
    write("small.bin.part", 10);
    const auto deleted = delete_model_files(dir_, kSmall);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().kind(), EngineError::Kind::Io);
    // The model goes first and its failure ends the call, so the part file has not been touched
    // yet.
    EXPECT_TRUE(exists("small.bin.part"));
}

TEST(Catalogue, PathsAreInTheModelsFolder) {
    // The folder need not exist: both functions join names without touching the disk.
    const fs::path dir = fs::path("models");
    EXPECT_EQ(model_path(dir, kSmall), dir / "small.bin");
    EXPECT_EQ(partial_path(dir, kSmall), dir / "small.bin.part");
}

TEST(Catalogue, ModelListsLanguage) {
    const auto& english = *find_model("parakeet_unified_en");
    const auto& european = *find_model("parakeet_v3");
    const auto& whisper = *find_model("whisper_large_v3_turbo");
    struct Case {
        const CatalogueEntry* entry;
        std::string_view code;
        bool listed;
    };
    // "*" matches whatever code is asked for, even "xx" or an empty one. Otherwise the comparison
    // is exact: against a list holding just "en", the codes "EN", "en-US" and " en" all fail, so a
    // caller must bring the code into the listed form first.
    const Case cases[] = {
        {&whisper, "en", true},    {&whisper, "xx", true},     {&whisper, "", true},
        {&english, "en", true},    {&english, "EN", false},    {&english, "en-US", false},
        {&english, " en", false},  {&english, "de", false},    {&european, "de", true},
        {&european, "uk", true},   {&european, "ja", false},   {&european, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(model_lists_language(*c.entry, c.code), c.listed) << c.entry->id << " " << c.code;
}

TEST(Catalogue, LookupIsExactAndInjectable) {
    // Comparing addresses shows that the result is the catalogue's own entry and not a copy.
    EXPECT_EQ(find_model("whisper_large_v3_turbo"), &catalogue()[2]);
    EXPECT_EQ(find_model("Whisper_large_v3_turbo"), nullptr);
    EXPECT_EQ(find_model("whisper_large_v3_turbo "), nullptr);
    EXPECT_EQ(find_model(""), nullptr);
    // A named array, because the span and the pointer that find_model returns both refer to its
    // storage.
    const std::array<CatalogueEntry, 2> mine = {kSmall, kUnpinned};
    EXPECT_EQ(find_model("unpinned", mine), &mine[1]);
    EXPECT_EQ(find_model("parakeet_v3", mine), nullptr);
}

// std::span has no operator==, so the codes are copied into a vector that EXPECT_EQ can compare
// and print.
std::vector<std::string_view> codes(const CatalogueEntry& entry) {
    return {entry.languages.begin(), entry.languages.end()};
}

// Names, order and languages are repeated here as literals, so an accidental edit or reordering of
// the table shows up as a failure.
TEST(Catalogue, BuiltInEntries) {
    const auto entries = catalogue();
    // Fatal, because the lines below index up to entries[2].
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "parakeet_unified_en");
    EXPECT_EQ(entries[0].name, "Parakeet Unified English");
    EXPECT_EQ(codes(entries[0]), std::vector<std::string_view>{"en"});
    EXPECT_FALSE(entries[0].uses_vocabulary_prompt);

    EXPECT_EQ(entries[1].id, "parakeet_v3");
    EXPECT_EQ(entries[1].name, "Parakeet v3 (25 European languages)");
    const std::vector<std::string_view> european = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                    "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                    "ro", "sk", "sl", "es", "sv", "ru", "uk"};
    EXPECT_EQ(codes(entries[1]), european);
    EXPECT_FALSE(entries[1].uses_vocabulary_prompt);

    EXPECT_EQ(entries[2].id, "whisper_large_v3_turbo");
    EXPECT_EQ(entries[2].name, "Whisper large-v3-turbo (99 languages)");
    EXPECT_EQ(codes(entries[2]), std::vector<std::string_view>{"*"});
    EXPECT_TRUE(entries[2].uses_vocabulary_prompt);
    EXPECT_EQ(entries[2].repo, "ggerganov/whisper.cpp");
    EXPECT_EQ(entries[2].file, "ggml-large-v3-turbo-q8_0.bin");
    ASSERT_TRUE(entries[2].pin.has_value());
    EXPECT_EQ(entries[2].bytes(), 874188075u);

    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.repo.find('/') != std::string_view::npos) << entry.id;
        if (!entry.pin) continue;
        // An empty text would pass this check as well; the size checks below rule that out.
        const auto lower_hex = [](std::string_view text) {
            return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
        };
        EXPECT_EQ(entry.pin->revision.size(), 40u) << entry.id;
        EXPECT_EQ(entry.pin->sha256.size(), 64u) << entry.id;
        EXPECT_TRUE(lower_hex(entry.pin->revision) && lower_hex(entry.pin->sha256)) << entry.id;
        EXPECT_GT(entry.pin->bytes, 0u) << entry.id;
    }
}

TEST(Catalogue, OnlyPinnedModelsMayBeDownloaded) {
    // value() throws if the pin is refused, which fails the test.
    EXPECT_EQ(require_pin(kSmall).value().bytes, 100u);
    const auto refused = require_pin(*find_model("parakeet_unified_en"));
    ASSERT_FALSE(refused.has_value());
    // The message carries the display name, not the id.
    EXPECT_EQ(refused.error().display(),
              "download failed: no verified download is known for Parakeet Unified English yet");
    EXPECT_EQ(kUnpinned.bytes(), 0u);
}

TEST(Catalogue, ParakeetV3IsPinned) {
    const auto& v3 = *find_model("parakeet_v3");
    EXPECT_EQ(v3.repo, "ggml-org/parakeet-GGUF");
    EXPECT_EQ(v3.file, "ggml-parakeet-tdt-0.6b-v3-q8_0.bin");
    const auto pin = require_pin(v3);
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(pin->revision, "35156454d1a39de06863303dd209fd2bed6ee079");
    EXPECT_EQ(pin->sha256, "4d64e9e96c2792186d072fde0034df0ad670cf680a2f53069052ead827fd600e");
    EXPECT_EQ(pin->bytes, 668757119u);
}

// Two models sharing a file would count as installed together, and deleting one would delete the
// other. Each pair is compared once: for three entries 0-1, 0-2 and 1-2.
TEST(Catalogue, EveryModelHasAFileOfItsOwn) {
    const auto entries = catalogue();
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            EXPECT_NE(entries[i].file, entries[j].file) << entries[i].id << " and " << entries[j].id;
}

TEST_F(ModelsFolder, TheEnglishParakeetIsNeverInstalledAndDeletingItSparesV3) {
    const auto& english = *find_model("parakeet_unified_en");
    const auto& v3 = *find_model("parakeet_v3");
    write(english.file, 0);
    // Growing an empty file gives it a realistic size without writing that many bytes through a
    // stream.
    fs::resize_file(model_path(dir_, english), 731357568);  // any size: it has no pin
    EXPECT_FALSE(is_installed(dir_, english));
    // The v3 model gets both a part file and a model file, so deleting the English one could be
    // seen to hit either.
    write(std::string(v3.file) + ".part", 10);
    write(v3.file, 10);
    ASSERT_TRUE(delete_model_files(dir_, english).has_value());
    EXPECT_FALSE(exists(english.file));
    EXPECT_TRUE(exists(v3.file));
    EXPECT_TRUE(exists(std::string(v3.file) + ".part"));
}

}  // namespace
}  // namespace quelvorant::engine
