/*
 * Checks the category chosen for an application, the ranked list of dictionary terms and the usage
 * counts kept for those terms. The tables pair inputs with an expected result, and the loops print
 * the row's own text when a check fails. The dictionary tests share the entry helper, so a test
 * spells out only the fields it depends on. Usage is tested on lists in memory first and then
 * through a file, where a write, a count and a read follow each other in a temporary directory.
 */
#include "core/pipeline/app_category.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace quelvorant::pipeline {
namespace {

using std::nullopt;

// Several rows come in near pairs that differ in one detail. "messages" is Chat but "imessages" is
// Other, and a bundle id ending in "kitty" is Code while the same id with ".helper" added is
// Other.
TEST(ClassifyApp, NeedleTablesInOrder) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<std::string_view> bundle_id;
        std::optional<std::string_view> title;
        AppCategory expected;
    };
    // Titles count as well as names: "notepad" becomes WorkChat through a title that mentions
    // Slack, even though that title starts with "Chat". A mail address inside a title is not
    // enough for Mail, so the "Mail to" and "Reply to" rows expect Other. The last row has all
    // three inputs absent and must still give a category.
    const Case cases[] = {
        {"slack", nullopt, nullopt, AppCategory::WorkChat},
        {"msedge", nullopt, "Microsoft Teams meeting", AppCategory::WorkChat},
        {"msteams", nullopt, nullopt, AppCategory::WorkChat},
        {"telegram", nullopt, nullopt, AppCategory::Chat},
        {"Discord", nullopt, nullopt, AppCategory::Chat},
        {"notepad", nullopt, "Chat about Slack rollout", AppCategory::WorkChat},
        {"messages", nullopt, nullopt, AppCategory::Chat},
        {"imessages", nullopt, nullopt, AppCategory::Other},
        {nullopt, "com.apple.MobileSMS", nullopt, AppCategory::Chat},
        {"mail", nullopt, nullopt, AppCategory::Mail},
        {"thunderbird", "com.apple.mail", nullopt, AppCategory::Mail},
        {"outlook", nullopt, nullopt, AppCategory::Mail},
        {"chrome", nullopt, "Inbox (3) - jane.doe@gmail.com - Gmail", AppCategory::Mail},
        {"chrome", nullopt, "Mail to jane.doe@gmail.com", AppCategory::Other},
        {"firefox", nullopt, "Reply to sam@outlook.com", AppCategory::Other},
        {"code", nullopt, "main.rs - project - Visual Studio Code", AppCategory::Other},
        {"windowsterminal", nullopt, nullopt, AppCategory::Code},
        {"cursor", nullopt, nullopt, AppCategory::Code},
        {"optimized", nullopt, nullopt, AppCategory::Code},
        {"hyper", "co.zeit.hyper", nullopt, AppCategory::Code},
        {nullopt, "net.kovidgoyal.kitty", nullopt, AppCategory::Code},
        {nullopt, "net.kovidgoyal.kitty.helper", nullopt, AppCategory::Other},
        {"winword", nullopt, "Report.docx - Word", AppCategory::Other},
        {"obsidian", nullopt, nullopt, AppCategory::Document},
        {"onenote", nullopt, "Microsoft Word", AppCategory::Other},
        {"chrome", nullopt, "Notes - Google Docs", AppCategory::Document},
        {"CHROME", nullopt, "NOTES - GOOGLE DOCS", AppCategory::Document},
        {nullopt, nullopt, nullopt, AppCategory::Other},
    };
    for (const Case& c : cases) {
        // An absent field is printed as "-", because an empty optional has no value to put in the
        // message.
        EXPECT_EQ(classify_app(c.name, c.bundle_id, c.title), c.expected)
            << c.name.value_or("-") << " | " << c.bundle_id.value_or("-") << " | " << c.title.value_or("-");
    }
}

DictionaryEntry entry(std::string term, std::int64_t usage = 0, bool starred = false,
                      EntryStatus status = EntryStatus::Active, bool enabled = true) {
    DictionaryEntry e;
    // The id copies the term, so this must come before the next line moves the term away.
    e.id = term;
    e.term = std::move(term);
    e.usage_count = usage;
    e.starred = starred;
    e.status = status;
    e.is_enabled = enabled;
    return e;
}

TEST(DictionaryTerms, KeepsEnabledActiveEntriesRankedByStarUsageAndKey) {
    // Three entries with the high count 9 must still be dropped: one is suggested, one rejected
    // and one disabled, and a star does not save the last two.
    const std::vector<DictionaryEntry> entries = {
        entry("Eiffel", 2),
        entry("Suggested", 9, false, EntryStatus::Suggested),
        entry("Rejected", 9, true, EntryStatus::Rejected),
        entry("Disabled", 9, true, EntryStatus::Active, false),
        entry("éclair", 2),
        entry("Kubernetes", 5),
        entry("Tarvik", 0, true),
        entry("Eiff", 2),
        entry("Zed", 1, true),
    };
    // Stars come first, so Zed (1) and Tarvik (0) stand before Kubernetes with 5. The three terms
    // with 2 uses fall back to the key, where "éclair" sorts as if written with a plain e, ahead
    // of "Eiff". A byte comparison would put it last.
    const std::vector<std::string> expected = {"Zed", "Tarvik", "Kubernetes", "éclair", "Eiff", "Eiffel"};
    EXPECT_EQ(dictionary_terms(entries), expected);
}

TEST(DictionaryTerms, CompareAgreesWithTheRanking) {
    // A star outweighs any difference in usage here: 0 uses with a star goes before 7 without,
    // although "a" also comes first by key.
    EXPECT_TRUE(compare_dictionary_entries(entry("b", 0, true), entry("a", 7)));
    EXPECT_TRUE(compare_dictionary_entries(entry("b", 3), entry("a", 2)));
    EXPECT_TRUE(compare_dictionary_entries(entry("éclair", 2), entry("Eiffel", 2)));
    EXPECT_FALSE(compare_dictionary_entries(entry("Eiffel", 2), entry("éclair", 2)));
    // Equal keys keep their list order: neither sorts before the other.
    EXPECT_FALSE(compare_dictionary_entries(entry("Cafe"), entry("café")));
    EXPECT_FALSE(compare_dictionary_entries(entry("café"), entry("Cafe")));
}

// Three mentions in one text, in different case and with an accent, raise the count by 1 and not
// by 3. "Tarviks" and "xTarvik" show that a term must stand as a whole word.
TEST(DictionaryUsage, CountsEachListedTermOncePerText) {
    struct Case {
        std::string_view text;
        bool changed;
        std::int64_t tarvik;
        // The increase over the starting count of 4, not the final count.
        std::int64_t acme;
    };
    const Case cases[] = {
        {"I use TARVIK daily.", true, 1, 0},
        {"Tarvik, tarvik and Tárvik", true, 1, 0},
        {"Tarviks", false, 0, 0},
        {"xTarvik", false, 0, 0},
        {"Acme Corp and Tarvik", true, 1, 1},
        {"   ", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The list is rebuilt for every row because the call changes it in place. "daily" and
        // "use" both occur in the first text, but one is suggested and the other disabled, so
        // their counts must stay at 0.
        std::vector<DictionaryEntry> entries = {entry("Tarvik", 0), entry("Acme Corp", 4),
                                                entry("daily", 0, false, EntryStatus::Suggested),
                                                entry("use", 0, false, EntryStatus::Active, false)};
        // A recognisable value, so that the check at the end of the loop notices if counting
        // touches the time stamp.
        entries[0].updated_at = 12.5;
        EXPECT_EQ(record_dictionary_usage(entries, c.text), c.changed) << c.text;
        EXPECT_EQ(entries[0].usage_count, c.tarvik) << c.text;
        EXPECT_EQ(entries[1].usage_count, 4 + c.acme) << c.text;
        EXPECT_EQ(entries[2].usage_count, 0) << c.text;
        EXPECT_EQ(entries[3].usage_count, 0) << c.text;
        EXPECT_EQ(entries[0].updated_at, 12.5) << c.text;
    }
    std::vector<DictionaryEntry> none;
    EXPECT_FALSE(record_dictionary_usage(none, "Tarvik"));
}

TEST(DictionaryUsage, LargestCountDoesNotOverflow) {
    // One more use would overflow a signed integer, which is undefined behaviour. The count must
    // stay at the maximum, and the call must report that nothing changed.
    std::vector<DictionaryEntry> entries = {entry("Tarvik", std::numeric_limits<std::int64_t>::max())};
    EXPECT_FALSE(record_dictionary_usage(entries, "Tarvik"));
    EXPECT_EQ(entries[0].usage_count, std::numeric_limits<std::int64_t>::max());
}

TEST(DictionaryUsage, FileIsCountedAndWrittenBackUnderItsLock) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "dictionary.json";
    ASSERT_TRUE(write_dictionary_file(file, {entry("Tarvik", 2), entry("Acme", 0)}).has_value());

    auto wrote = record_dictionary_usage(file, "Tarvik works.");
    // The result has two levels: the outer one says whether the file work succeeded, the inner
    // bool whether a count changed. The ASSERT stops the test before a failed result is
    // dereferenced.
    ASSERT_TRUE(wrote.has_value());
    EXPECT_TRUE(*wrote);
    auto after = read_dictionary_file(file);
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), 2u);
    EXPECT_EQ((*after)[0].usage_count, 3);
    EXPECT_EQ((*after)[1].usage_count, 0);

    // A text without a listed term is a success that reports false, not an error.
    wrote = record_dictionary_usage(file, "nothing listed here");
    ASSERT_TRUE(wrote.has_value());
    EXPECT_FALSE(*wrote);

    // A missing file is an empty list: nothing counted, nothing created.
    const std::filesystem::path missing = dir / "absent.json";
    wrote = record_dictionary_usage(missing, "Tarvik");
    ASSERT_TRUE(wrote.has_value());
    EXPECT_FALSE(*wrote);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace quelvorant::pipeline
