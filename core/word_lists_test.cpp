/*
 * Checks how the three lists (dictionary, corrections, snippets) are read, written, merged and
 * turned into replies, both as files on disk and as lists sent by the page. Most tests put exact
 * bytes into a temporary folder, read them through the list functions, write them back and compare
 * the text, so key order, number form and error wording are all pinned. Ids link the tests
 * together: a record without a usable id must get the same derived id at each read, because a page
 * save finds a record's newer usage count by that id. The later tests change one file from two
 * sides, first in a fixed order and then from threads, and expect neither side's change to be
 * lost.
 */
#include "core/word_lists.h"

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_store.h"
#include "core/paths.h"
#include "core/testing/blocked_saves.h"
#include "core/testing/temp_dir.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant {
namespace {

namespace fs = std::filesystem;

// A failed read turns into a marker text instead of an exception, so a comparison with the
// expected bytes fails and shows the marker in its message.
std::string read(const fs::path& path) { return os::read_file(path).value_or("<unreadable>"); }

// Creates the parent folder first, because a fixture's folder does not exist until something is
// written. The function returns void since ASSERT_TRUE needs that, and a failed write leaves only
// this helper: the calling test records the failure and runs on.
void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(os::write_file_flushed(path, bytes));
}

// The groups of 8, 4, 4, 4 and 12 digits with four hyphens make 36 characters. The third group
// must begin with the version digit 4 and the fourth with 8, 9, a or b, the variant bits.
// Upper-case digits do not match, and regex_match takes the whole string, so text before or after
// the id fails as well.
bool is_v4_id(const std::string& id) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

// Works out the time separately from record_time_now, so the two can be checked against each
// other. The subtracted number is the count of seconds from the start of 1970, where system_clock
// counts from, to the start of 2001: a clock reading of 978307201.5 gives 1.5.
double seconds_since_2001() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

// Uses EXPECT rather than ASSERT because the function returns a value. Bad text is reported, and
// the caller then goes on with a default json::Value. The error is asked for only when the check
// has failed.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text << ": " << value.error();
    return value ? *std::move(value) : json::Value();
}

// GoogleTest builds a new fixture for each test, so no test sees another's files.
class ListFiles : public ::testing::Test {
protected:
    // Has to stay first: members are initialised in the order of declaration, and the paths below
    // are built from it.
    testing::TempDir dir;
    // Only a path at this point. Some tests rely on the folder being absent until the first write.
    fs::path folder = dir / "Quelvorant";
    fs::path dictionary = folder / "dictionary.json";
    fs::path corrections = folder / "corrections.json";
    fs::path snippets = folder / "snippets.json";
};

TEST(EntryIds, AreLowerCaseVersionFourUuidsAndDiffer) {
    std::set<std::string> seen;
    // Repeats the call so that a fixed or quickly repeating id shows up: 200 ids must leave 200
    // members in the set.
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_entry_id();
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(is_v4_id(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RecordTime, CountsSecondsSince2001WithAFraction) {
    const double before = seconds_since_2001();
    const double now = record_time_now();
    const double after = seconds_since_2001();
    // The clock is read on both sides of the call, so its result must lie between the two
    // readings. The microsecond of slack covers rounding: at about 8e8 seconds neighbouring
    // doubles are roughly 1.2e-7 apart.
    EXPECT_LE(before - 1e-6, now);
    EXPECT_LE(now, after + 1e-6);
    EXPECT_GT(now, 7e8);  // after 2023
}

TEST_F(ListFiles, TermOnlyRecordGetsDefaultsAndIsWrittenBackWithEveryKeyInOrder) {
    put(dictionary, R"([{"term":"x"}])");
    // The record has no times, so the reader fills them with the current time; these two readings
    // bound what it may choose.
    const double before = record_time_now();
    auto entries = read_dictionary_file(dictionary);
    const double after = record_time_now();
    ASSERT_TRUE(entries) << format_store_error(entries.error());
    ASSERT_EQ(entries->size(), 1u);
    const DictionaryEntry& e = (*entries)[0];
    EXPECT_TRUE(is_v4_id(e.id)) << e.id;
    EXPECT_EQ(e.term, "x");
    EXPECT_TRUE(e.is_enabled);
    // A missing source stays empty in memory. Only the writer turns it into "manual", which is why
    // the second read below holds that text.
    EXPECT_FALSE(e.source.has_value());
    EXPECT_EQ(e.status, EntryStatus::Active);
    EXPECT_EQ(e.observation_count, 0);
    EXPECT_FALSE(e.starred);
    EXPECT_EQ(e.usage_count, 0);
    EXPECT_TRUE(before <= e.created_at && e.created_at <= e.updated_at && e.updated_at <= after);
    EXPECT_TRUE(e.extra.empty());

    // Writing back makes the derived values permanent: the file now holds the id and both times,
    // so later reads no longer have to work them out.
    ASSERT_TRUE(write_dictionary_file(dictionary, *entries));
    const std::string expected = "[\n"
                                 "  {\n"
                                 "    \"id\": \"" + e.id + "\",\n"
                                 "    \"term\": \"x\",\n"
                                 "    \"isEnabled\": true,\n"
                                 "    \"source\": \"manual\",\n"
                                 "    \"status\": \"active\",\n"
                                 "    \"observationCount\": 0,\n"
                                 "    \"starred\": false,\n"
                                 "    \"usageCount\": 0,\n"
                                 "    \"createdAt\": " + json::format_f64(e.created_at) + ",\n"
                                 "    \"updatedAt\": " + json::format_f64(e.updated_at) + "\n"
                                 "  }\n"
                                 "]";
    // Compares the whole file, so indentation, key order and the missing line break after the
    // closing bracket are part of the format.
    EXPECT_EQ(read(dictionary), expected);
    EXPECT_FALSE(fs::exists(temporary_sibling(dictionary)));

    // Read again: the same id and times, and `source` is now the text "manual".
    auto again = read_dictionary_file(dictionary);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].id, e.id);
    EXPECT_EQ((*again)[0].created_at, e.created_at);
    EXPECT_EQ((*again)[0].source, std::optional<std::string>("manual"));
}

TEST_F(ListFiles, CorrectionAndSnippetKeyOrder) {
    // The keys are given out of order on purpose: the writer uses its own fixed order and not the
    // input's. The time 1 comes back as 1.0, since times are floating-point values, while 2.5
    // stays as it is.
    put(corrections, R"([{"written":"W","heard":"h","id":"c1","createdAt":1,"updatedAt":2.5}])");
    auto c = read_corrections_file(corrections);
    ASSERT_TRUE(c) << format_store_error(c.error());
    ASSERT_TRUE(write_corrections_file(corrections, *c));
    EXPECT_EQ(read(corrections), "[\n  {\n    \"id\": \"c1\",\n    \"heard\": \"h\",\n    \"written\": \"W\",\n"
                                 "    \"status\": \"active\",\n    \"observationCount\": 0,\n"
                                 "    \"createdAt\": 1.0,\n    \"updatedAt\": 2.5\n  }\n]");

    // Same check for snippets. The absent isEnabled is written as true, the count 7 stays a whole
    // number, and the zero times are written as 0.0.
    put(snippets, R"([{"expansion":"E","trigger":"t","id":"s1","createdAt":0,"updatedAt":0,"usageCount":7}])");
    auto s = read_snippets_file(snippets);
    ASSERT_TRUE(s) << format_store_error(s.error());
    ASSERT_TRUE(write_snippets_file(snippets, *s));
    EXPECT_EQ(read(snippets), "[\n  {\n    \"id\": \"s1\",\n    \"trigger\": \"t\",\n    \"expansion\": \"E\",\n"
                              "    \"isEnabled\": true,\n    \"usageCount\": 7,\n"
                              "    \"createdAt\": 0.0,\n    \"updatedAt\": 0.0\n  }\n]");
}

TEST_F(ListFiles, UnknownKeysSurviveAfterTheKnownKeysInByteOrder) {
    // Known names are matched exactly, so "Term" and "is_enabled" count as unknown keys. The
    // unknown "zeta" appears twice and the later value wins, as does the later "b" inside "alpha".
    // A repeated known key is refused instead, as the test of refused files shows.
    put(dictionary,
        R"([{"zeta":1,"term":"x","id":"a","createdAt":0,"updatedAt":0,"Term":"case differs",)"
        R"("alpha":{"b":1,"a":[1.50,null],"b":2},"zeta":"later","is_enabled":false,"\u00e9":true}])");
    auto entries = read_dictionary_file(dictionary);
    ASSERT_TRUE(entries) << format_store_error(entries.error());
    EXPECT_TRUE((*entries)[0].is_enabled) << "a snake-case key is not the field";
    ASSERT_TRUE(write_dictionary_file(dictionary, *entries));
    const std::string file = read(dictionary);
    // Byte order puts "Term" first, because upper-case letters sort before lower-case ones, and
    // the accented key last, because its first UTF-8 byte is above all ASCII. Objects inside an
    // unknown value are sorted too, and 1.50 is written as 1.5.
    const std::string tail = "    \"updatedAt\": 0.0,\n"
                             "    \"Term\": \"case differs\",\n"
                             "    \"alpha\": {\n"
                             "      \"a\": [\n"
                             "        1.5,\n"
                             "        null\n"
                             "      ],\n"
                             "      \"b\": 2\n"
                             "    },\n"
                             "    \"is_enabled\": false,\n"
                             "    \"zeta\": \"later\",\n"
                             "    \"\u00e9\": true\n"
                             "  }\n"
                             "]";
    EXPECT_TRUE(file.ends_with(tail)) << file;

    // A key of another record type is unknown there and travels along.
    put(corrections, R"([{"heard":"h","written":"w","isEnabled":false,"usageCount":1.5}])");
    auto c = read_corrections_file(corrections);
    ASSERT_TRUE(c) << format_store_error(c.error());
    // Both keys belong to dictionary entries but mean nothing to a correction. They are therefore
    // not type-checked here: a usageCount of 1.5, which a dictionary entry would refuse, is
    // carried along unchanged.
    EXPECT_EQ((*c)[0].extra.size(), 2u);
    EXPECT_NE(encode_corrections_reply(*c).find("\"isEnabled\":false,\"usageCount\":1.5}"), std::string::npos)
        << encode_corrections_reply(*c);
}

TEST_F(ListFiles, AcceptedValuesAndHowTheyAreWrittenBack) {
    struct Case {
        std::string_view name;
        std::string_view record;  // members after "term":"t"
        std::string_view written;  // a line of the file written back
    };
    // Counts span the whole signed 64-bit range, negative values included. Times accept whole,
    // fractional, negative and exponent forms and are written with a decimal point: 1.25e2 becomes
    // 125.0. A status may also be an object with the status as its key and null as its value, and
    // goes back as plain text. Non-ASCII characters are written as they are, even if they came in
    // as escapes, while quotes, backslashes and control characters stay escaped.
    const Case cases[] = {
        {"negative count", R"("usageCount":-2)", "    \"usageCount\": -2,\n"},
        {"largest count", R"("observationCount":9223372036854775807)",
         "    \"observationCount\": 9223372036854775807,\n"},
        {"smallest count", R"("usageCount":-9223372036854775808)", "    \"usageCount\": -9223372036854775808,\n"},
        {"whole time", R"("createdAt":5)", "    \"createdAt\": 5.0,\n"},
        {"fraction time", R"("updatedAt":1.25e2)", "    \"updatedAt\": 125.0"},
        {"negative time", R"("createdAt":-0.5)", "    \"createdAt\": -0.5,\n"},
        {"status object", R"("status":{"rejected":null})", "    \"status\": \"rejected\",\n"},
        {"suggested", R"("status":"suggested")", "    \"status\": \"suggested\",\n"},
        {"learned source", R"("source":"learned")", "    \"source\": \"learned\",\n"},
        {"null source", R"("source":null)", "    \"source\": \"manual\",\n"},
        {"disabled", R"("isEnabled":false,"starred":true)", "    \"starred\": true,\n"},
        {"non-ASCII text", "\"id\":\"caf\u00e9 \U0001F600\"", "    \"id\": \"caf\u00e9 \U0001F600\",\n"},
        {"controls", R"("id":"a\"b\\c\u0001\t")", "    \"id\": \"a\\\"b\\\\c\\u0001\\t\",\n"},
        {"escaped non-ASCII", R"("id":"\u00e9\ud83d\ude00")", "    \"id\": \"\u00e9\U0001F600\",\n"},
    };
    for (const auto& c : cases) {
        // Spaces, tabs and line breaks of both kinds around the list and the record must not
        // matter to the reader.
        put(dictionary, "\r\n\t [ {\"term\":\"t\"," + std::string(c.record) + "} ] \n");
        auto entries = read_dictionary_file(dictionary);
        ASSERT_TRUE(entries) << c.name << ": " << format_store_error(entries.error());
        ASSERT_TRUE(write_dictionary_file(dictionary, *entries));
        EXPECT_NE(read(dictionary).find(c.written), std::string::npos) << c.name << "\n" << read(dictionary);
        auto again = read_dictionary_file(dictionary);
        ASSERT_TRUE(again) << c.name;
        // The first read may have made up an id and times. Since those were written, reading again
        // must give the same reply; a difference would mean that a value changes on its way
        // through the file.
        EXPECT_EQ(encode_dictionary_reply(*again), encode_dictionary_reply(*entries)) << c.name;
    }
}

TEST_F(ListFiles, RefusedFilesFailWholeWithTheReadersMessage) {
    struct Case {
        std::string_view name;
        // One case holds a NUL and needs its length spelled out, as a plain literal would end
        // there. The list is 14 characters, the NUL makes 15 and "junk" makes 19, so the error
        // names column 15: bytes after a NUL still count as trailing data.
        std::string_view bytes;
        std::string_view cause;  // follows "json: "
    };
    // A count must be written as a whole number: 3.0 and 1e2 are refused although their values are
    // whole, and 9223372036854775808 is one more than a signed 64-bit count can hold. Null is
    // accepted for source but not for a switch, a time or the term. One bad record refuses the
    // whole file, even when a good one stands before it.
    const Case cases[] = {
        {"zero bytes", "", "EOF while parsing a value at line 1 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF[]", ""},
        {"not an array", R"({"term":"x"})", "invalid type: map, expected a sequence at line 1"},
        {"not an object", R"([{"term":"x"},"y"])",
         "invalid type: string \"y\", expected struct DictionaryEntry at line 1"},
        {"count as 3.0", R"([{"term":"x"},{"term":"y","usageCount":3.0}])",
         "invalid type: floating point `3.0`, expected i64 at line 1"},
        {"count beyond i64", R"([{"term":"x","usageCount":9223372036854775808}])",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1"},
        {"count with exponent", R"([{"term":"x","observationCount":1e2}])", "expected i64 at line 1"},
        {"null switch", R"([{"term":"x","isEnabled":null}])", "invalid type: null, expected a boolean at line 1"},
        {"null time", R"([{"term":"x","createdAt":null}])", "invalid type: null, expected f64 at line 1"},
        {"null term", R"([{"term":null}])", "invalid type: null, expected a string at line 1"},
        {"number source", R"([{"term":"x","source":1}])", "invalid type: integer `1`, expected a string at line 1"},
        {"capitalised status", R"([{"term":"x","status":"Active"}])",
         "unknown variant `Active`, expected one of `suggested`, `active`, `rejected` at line 1"},
        {"status object with a value", R"([{"term":"x","status":{"active":1}}])", "expected unit at line 1"},
        {"duplicate term", R"([{"term":"x","term":"y"}])", "duplicate field `term` at line 1"},
        {"missing term", "[\n  {\"id\":\"a\"}\n]", "missing field `term` at line 2"},
        {"trailing data", "[] []", "at line 1"},
        {"data after a NUL", std::string_view("[{\"term\":\"x\"}]\0junk", 19), "trailing characters at line 1 column 15"},
        {"trailing comma", R"([{"term":"x"},])", "at line 1"},
    };
    for (const auto& c : cases) {
        // Each case goes through both layers: the reader, which reports the kind and the position,
        // and the loader, which puts the path in front of the same message.
        put(dictionary, c.bytes);
        auto entries = read_dictionary_file(dictionary);
        ASSERT_FALSE(entries) << c.name;
        EXPECT_EQ(entries.error().kind, StoreError::Kind::Json) << c.name;
        const std::string message = format_store_error(entries.error());
        EXPECT_TRUE(message.starts_with("json: ")) << message;
        // An empty cause is found in any message, so for the byte-order mark only the prefix and
        // the position are checked.
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(" at line "), std::string::npos) << c.name << ": " << message;

        auto loaded = load_dictionary(dictionary);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "Couldn't read " + os::display_path(dictionary) + ": " + message);
        // Had the failed read left an empty or repaired list behind, the user's text would be
        // gone. The bytes must still be there to be mended by hand.
        EXPECT_EQ(read(dictionary), c.bytes) << "a failed read must not touch the file";
    }
}

TEST_F(ListFiles, MissingFieldsNameTheFirstMissing) {
    struct Case {
        bool snippet;  // else a correction
        std::string_view bytes;
        std::string_view cause;
    };
    // With several required fields missing, the one named follows the record's field order:
    // {"id":"a"} lacks both heard and written and reports heard, and {} reports trigger before
    // expansion.
    const Case cases[] = {
        {false, R"([{"heard":"h"}])", "missing field `written`"},
        {false, R"([{"id":"a"}])", "missing field `heard`"},
        {false, R"([{"written":"w"}])", "missing field `heard`"},
        {true, R"([{"trigger":"t"}])", "missing field `expansion`"},
        {true, R"([{}])", "missing field `trigger`"},
    };
    for (const auto& c : cases) {
        put(c.snippet ? snippets : corrections, c.bytes);
        const auto error = c.snippet ? load_snippets(snippets).error() : load_corrections(corrections).error();
        // The position follows the cause directly. The search skips the "Couldn't read" part and
        // the path in front of it.
        EXPECT_NE(error.find(std::string("json: ") + std::string(c.cause) + " at line 1"), std::string::npos)
            << c.bytes << ": " << error;
    }
}

TEST_F(ListFiles, MissingFileIsAnEmptyListAndCreatesNothing) {
    auto d = read_dictionary_file(dictionary);
    auto c = load_corrections(corrections);
    auto s = load_snippets(snippets);
    ASSERT_TRUE(d && c && s);
    EXPECT_TRUE(d->empty() && c->empty() && s->empty());
    // Reading must have no side effects: a missing file counts as an empty list, and not even its
    // folder is made.
    EXPECT_FALSE(fs::exists(folder));

    put(snippets, " [ ] ");
    auto empty = read_snippets_file(snippets);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Saving an empty list writes "[]" and does not remove the file. The brackets stay on one
    // line, although this is the indented form.
    ASSERT_TRUE(store_snippets(snippets, {}));
    EXPECT_EQ(read(snippets), "[]");
    EXPECT_EQ(encode_snippets_reply({}), "[]");
}

// Every reader reads the file anew, so a record stored without an id must come
// back with the same id each time, or the page's save and the usage count could
// not find the record the page was shown.
TEST_F(ListFiles, RecordsWithoutIdsGetTheSameIdAtEveryRead) {
    struct Case {
        std::string_view name;
        std::string_view file;
        std::vector<std::optional<std::string>> ids;  // per record: the id it has, or none: one made for it
    };
    // Equal texts still need different ids, so the derived id has to depend on more than the text:
    // the two "Alpha" records must differ from each other, yet each must match itself at the next
    // read. An empty id counts as given and is kept when it occurs once.
    const Case cases[] = {
        {"two terms", R"([{"term":"Alpha"},{"term":"Beta"}])", {std::nullopt, std::nullopt}},
        {"the same term twice", R"([{"term":"Alpha"},{"term":"Alpha"},{"term":"alpha"}])",
         {std::nullopt, std::nullopt, std::nullopt}},
        {"beside records with ids", R"([{"term":"Alpha","id":"a"},{"term":"Alpha"},{"term":"Beta","id":""}])",
         {"a", std::nullopt, ""}},
    };
    for (const auto& c : cases) {
        put(dictionary, c.file);
        // Nothing is written between the two reads, so the ids can agree only if they are worked
        // out from the file's content. Random ids would fail here.
        const auto first = read_dictionary_file(dictionary);
        const auto again = read_dictionary_file(dictionary);
        ASSERT_TRUE(first && again) << c.name;
        ASSERT_EQ(first->size(), c.ids.size()) << c.name;
        // Holds only the ids made by the reader, as records with given ids skip the insert. A
        // failed insert means that two records share a derived id.
        std::set<std::string> made;
        for (std::size_t i = 0; i < first->size(); ++i) {
            const std::string& id = (*first)[i].id;
            EXPECT_EQ(id, (*again)[i].id) << c.name << " #" << i;
            if (c.ids[i]) {
                EXPECT_EQ(id, *c.ids[i]) << c.name << " #" << i;
                continue;
            }
            EXPECT_TRUE(is_v4_id(id)) << c.name << " #" << i << ": " << id;
            EXPECT_TRUE(made.insert(id).second) << c.name << " #" << i << " shares " << id;
        }
    }

    // A page's row without an id is named by the same rule, and so is a correction
    // or a snippet (by both its texts).
    put(dictionary, R"([{"term":"Alpha"}])");
    // The page's row has an extra isEnabled, yet must get the id of the bare record in the file:
    // changing a switch may not change which record it is.
    EXPECT_EQ(parse_dictionary_list(parsed(R"([{"term":"Alpha","isEnabled":false}])"))->at(0).id,
              read_dictionary_file(dictionary)->at(0).id);
    put(corrections, R"([{"heard":"a","written":"b"},{"heard":"a","written":"c"}])");
    const auto read_corrections = *read_corrections_file(corrections);
    EXPECT_EQ(read_corrections[0].id, read_corrections_file(corrections)->at(0).id);
    // These two share "heard" and differ only in "written". They must get different ids, and so
    // must the snippets below, which share a trigger.
    EXPECT_NE(read_corrections[0].id, read_corrections[1].id);
    put(snippets, R"([{"trigger":"a","expansion":"b"},{"trigger":"a","expansion":"c"}])");
    const auto read_snippets = *read_snippets_file(snippets);
    EXPECT_EQ(read_snippets[1].id, read_snippets_file(snippets)->at(1).id);
    EXPECT_NE(read_snippets[0].id, read_snippets[1].id);
}

// Records with one id (a record pasted twice, a file edited by hand, two empty
// ids) are all kept in their order with their texts; the first keeps the id, each
// later one is named like a record without an id, so the page and the merges can
// tell them apart. Ids that differ only in case are different ids.
TEST_F(ListFiles, RepeatedIdsAreNamedAfreshTheFirstKeepsIt) {
    // The id the first id-less "A" of a list is read with.
    put(dictionary, R"([{"term":"A"}])");
    // Needed by the last case, which gives this very id to a later record so that it is already
    // taken when the repeated "A" asks for a new one.
    const std::string derived_a = read_dictionary_file(dictionary)->at(0).id;

    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> terms;
        std::vector<std::optional<std::string>> ids;  // per record: the id it keeps, or none: a new one
    };
    // The last two cases are about collisions. In one, an id-less "A" and a repeated "A" both need
    // a derived id and must not get the same one. In the other, the id the repeat would get first
    // belongs to the "Z" after it. "Z" keeps its id, so the reader has to take account of ids
    // further down the list before it settles on a new one.
    const Case cases[] = {
        {"a repeated id around another",
         R"([{"term":"b","id":"same"},{"term":" a ","id":"same"},{"term":"b","id":"other"}])",
         {"b", " a ", "b"},
         {"same", std::nullopt, "other"}},
        {"a repeated id side by side",
         R"([{"term":"Alpha","id":"a"},{"term":"Beta","id":"x"},{"term":"Gamma","id":"x"},{"term":"Delta","id":"b"}])",
         {"Alpha", "Beta", "Gamma", "Delta"},
         {"a", "x", std::nullopt, "b"}},
        {"empty ids", R"([{"term":"A","id":""},{"term":"B","id":""},{"term":"C","id":""}])", {"A", "B", "C"},
         {"", std::nullopt, std::nullopt}},
        {"ids that differ only in case",
         R"([{"term":"A","id":"Id"},{"term":"B","id":"id"},{"term":"C","id":"ID"},{"term":"D","id":"id"}])",
         {"A", "B", "C", "D"},
         {"Id", "id", "ID", std::nullopt}},
        {"a record pasted twice", R"([{"term":"A","id":"same"},{"term":"A","id":"same"}])", {"A", "A"},
         {"same", std::nullopt}},
        {"a repeat beside an id-less record with its texts",
         R"([{"term":"A"},{"term":"A","id":"x"},{"term":"A","id":"x"}])",
         {"A", "A", "A"},
         {std::nullopt, "x", std::nullopt}},
        {"a repeat whose first new id a later record holds",
         R"([{"term":"A","id":"x"},{"term":"A","id":"x"},{"term":"Z","id":")" + derived_a + R"("}])",
         {"A", "A", "Z"},
         {"x", std::nullopt, derived_a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(dictionary, c.file);
        const auto first = read_dictionary_file(dictionary);
        const auto again = read_dictionary_file(dictionary);
        // The same text goes in as a page list. If the page's rows were named differently from the
        // file's, a save could not match them to the stored records.
        const auto from_page = parse_dictionary_list(parsed(c.file));
        ASSERT_TRUE(first && again && from_page);
        ASSERT_EQ(first->size(), c.ids.size());
        std::set<std::string> ids;
        for (std::size_t i = 0; i < first->size(); ++i) {
            const std::string& id = (*first)[i].id;
            // Naming a record afresh must not touch its text or its place; even the blanks around
            // " a " stay.
            EXPECT_EQ((*first)[i].term, c.terms[i]) << i;
            // The set takes in kept and new ids alike, so a new id equal to any kept one is caught
            // too.
            EXPECT_TRUE(ids.insert(id).second) << "#" << i << " shares " << id;
            // Every reader, the page's list included, names it the same.
            EXPECT_EQ(id, (*again)[i].id) << i;
            EXPECT_EQ(id, (*from_page)[i].id) << i;
            if (c.ids[i])
                EXPECT_EQ(id, *c.ids[i]) << i;
            else
                EXPECT_TRUE(is_v4_id(id)) << i << ": " << id;
        }
    }

    // Corrections and snippets by the same rule.
    put(corrections, R"([{"heard":"a","written":"b","id":"same"},{"heard":"c","written":"d","id":"same"}])");
    const auto read_corrections = *read_corrections_file(corrections);
    EXPECT_EQ(read_corrections[0].id, "same");
    EXPECT_TRUE(is_v4_id(read_corrections[1].id)) << read_corrections[1].id;
    EXPECT_EQ(read_corrections[1].id, read_corrections_file(corrections)->at(1).id);
    put(snippets, R"([{"trigger":"a","expansion":"b","id":""},{"trigger":"a","expansion":"b","id":""}])");
    const auto read_snippets = *read_snippets_file(snippets);
    EXPECT_EQ(read_snippets[0].id, "");
    // Two equal empty ids follow the same rule: the first stays empty and the second gets a
    // derived one.
    EXPECT_TRUE(is_v4_id(read_snippets[1].id)) << read_snippets[1].id;
    EXPECT_EQ(read_snippets[1].id, read_snippets_file(snippets)->at(1).id);
}

TEST_F(ListFiles, FailedSavesLeaveTheFileAndReportThePath) {
    std::vector<Snippet> first{{.id = "1", .trigger = "t", .expansion = "e"}};
    // A first good save gives the failing one something to damage.
    ASSERT_TRUE(store_snippets(snippets, first));
    const std::string old_file = read(snippets);
    std::vector<Snippet> second{{.id = "2", .trigger = "t2", .expansion = "e2"}};

    // No temporary file can be made.
    testing::block_saves(snippets);
    auto failed = store_snippets(snippets, second);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Couldn't save " + os::display_path(snippets) + ": io: ")) << failed.error();
    // The full text is compared because it tells the user which files to clear away: eight names
    // are tried, the plain .tmp and those numbered 1 to 7.
    EXPECT_EQ(failed.error(), "Couldn't save " + os::display_path(snippets) +
                                  ": io: every temporary name is taken (snippets.json.tmp and snippets.json.1.tmp "
                                  "through snippets.json.7.tmp in " +
                                  os::display_path(snippets.parent_path()) + " are in the way)");
    // A save that cannot make its temporary file must not have touched the target. The old list is
    // still whole.
    EXPECT_EQ(read(snippets), old_file);
    testing::unblock_saves(snippets);

    // The rename cannot replace the target: the temporary file goes too.
    const auto blocked = dir / "blocked" / "snippets.json";
    // A folder with something in it stands at the target path. The temporary file can be written
    // beside it, but the rename over it fails.
    fs::create_directories(blocked / "inside");
    auto renamed = write_snippets_file(blocked, second);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind, StoreError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // Goes through each name a save may use, since a leftover would take one of the few names
    // later saves depend on.
    for (const auto& name : temporary_names(blocked)) EXPECT_FALSE(fs::exists(name)) << name.string();

    // A file where the folder should be: the system's text, as for every other I/O failure.
    put(dir / "plain", "x");
    // The parent path is an ordinary file, so the folder cannot be created and the failure comes
    // before any temporary file is tried.
    auto no_folder = store_snippets(dir / "plain" / "snippets.json", second);
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("Couldn't save " + os::display_path(dir / "plain" / "snippets.json") +
                                              ": io: "))
        << no_folder.error();
    EXPECT_NE(no_folder.error().find(" (os error "), std::string::npos) << no_folder.error();

    // A folder where the file should be is an I/O error on read, not an empty list.
    auto unreadable = load_snippets(blocked);
    // Only a missing file may count as an empty list. If this error did too, the caller would take
    // an unreadable list for an empty one.
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Couldn't read " + os::display_path(blocked) + ": io: "))
        << unreadable.error();
}

TEST(StoreErrorText, NamesTheKind) {
    EXPECT_EQ(format_store_error(StoreError::json("missing field `term` at line 1 column 2")),
              "json: missing field `term` at line 1 column 2");
    const auto io = format_store_error(StoreError::io(std::make_error_code(std::errc::permission_denied)));
    EXPECT_TRUE(io.starts_with("io: ")) << io;
    // The prefix "io: " is itself four characters, so a longer text proves that the system's
    // message follows it.
    EXPECT_GT(io.size(), 4u);
}

TEST(PageLists, ReadLikeFilesWithoutPositions) {
    struct Case {
        std::string_view list;
        std::string_view error;  // empty: accepted
    };
    // Page lists arrive already parsed, which explains the differences from files: messages carry
    // no line or column, and a repeated "term" is no error, since the parsed object holds just the
    // last one. Fields are checked in sorted key order, so the row with a bad usageCount and a bad
    // term reports term, although usageCount was written first.
    const Case cases[] = {
        {R"([{"term":"a","term":"b"}])", ""},  // the page's object keeps the last
        {R"([])", ""},
        {R"({"term":"a"})", "invalid type: map, expected a sequence"},
        {R"([["a"]])", "invalid type: sequence, expected struct DictionaryEntry"},
        {R"([{"term":"a"},{"isEnabled":true}])", "missing field `term`"},
        {R"([{"usageCount":"1","term":1}])", "invalid type: integer `1`, expected a string"},  // key order
        {R"([{"term":"a","usageCount":1.0}])", "invalid type: floating point `1.0`, expected i64"},
        {R"([{"term":"a","status":"ACTIVE"}])",
         "unknown variant `ACTIVE`, expected one of `suggested`, `active`, `rejected`"},
    };
    for (const auto& c : cases) {
        auto entries = parse_dictionary_list(parsed(c.list));
        // An empty error text stands for acceptance; the message is then needed only if the list
        // is refused after all.
        if (c.error.empty()) {
            EXPECT_TRUE(entries) << c.list << ": " << entries.error();
        } else {
            ASSERT_FALSE(entries) << c.list;
            EXPECT_EQ(entries.error(), c.error);
        }
    }
    EXPECT_EQ(parse_dictionary_list(parsed(R"([{"term":"a","term":"b"}])"))->at(0).term, "b");
    EXPECT_EQ(parse_corrections_list(parsed(R"([{"heard":"h"}])")).error(), "missing field `written`");
    EXPECT_EQ(parse_snippets_list(parsed(R"([1])")).error(), "invalid type: integer `1`, expected struct Snippet");

    // Rows without id or times get them here; given ones are kept.
    auto rows = parse_snippets_list(parsed(R"([{"trigger":"t","expansion":"e"},)"
                                           R"({"trigger":"u","expansion":"f","id":"k","createdAt":3,"updatedAt":4}])"));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(is_v4_id(rows->at(0).id));
    // The row came without times, so the value must be a recent clock reading and not zero. The
    // second row's times, 3 and 4, stay as given.
    EXPECT_GT(rows->at(0).created_at, 7e8);
    EXPECT_EQ(rows->at(1).id, "k");
    EXPECT_EQ(rows->at(1).created_at, 3.0);
    EXPECT_EQ(rows->at(1).updated_at, 4.0);
}

TEST(ListReplies, CompactFormMatchesTheFileForm) {
    std::vector<DictionaryEntry> entries(1);
    entries[0].id = "i";
    entries[0].term = "t\u00e9";
    entries[0].source = "learned";
    entries[0].status = EntryStatus::Suggested;
    entries[0].usage_count = 3;
    entries[0].created_at = 1.5;
    entries[0].updated_at = 800000000.125;
    // Added as "b" and then "a", but written with "a" first: unknown keys come out sorted,
    // whatever the order of insertion.
    entries[0].extra.emplace("b", json::Value(nullptr));
    entries[0].extra.emplace("a", json::Value(json::Array{json::Value(1), json::Value("x")}));
    // A known name among the unknown keys must be left out of the reply. Otherwise the object
    // would hold "term" twice, and such a file is refused when read.
    entries[0].extra.emplace("term", json::Value("never written twice"));
    EXPECT_EQ(encode_dictionary_reply(entries),
              "[{\"id\":\"i\",\"term\":\"t\u00e9\",\"isEnabled\":true,\"source\":\"learned\",\"status\":\"suggested\","
              "\"observationCount\":0,\"starred\":false,\"usageCount\":3,\"createdAt\":1.5,"
              "\"updatedAt\":800000000.125,\"a\":[1,\"x\"],\"b\":null}]");

    // Members not named here keep their defaults, which the expected text shows as a count of 0
    // and times of 0.0.
    std::vector<Correction> corrections{{.id = "c", .heard = "h", .written = "w", .status = EntryStatus::Rejected}};
    EXPECT_EQ(encode_corrections_reply(corrections),
              R"([{"id":"c","heard":"h","written":"w","status":"rejected","observationCount":0,)"
              R"("createdAt":0.0,"updatedAt":0.0}])");
}

// The page holds the list it last got and saves it whole on each change; the
// controller counts usage in between. The page's edit and every count survive.
TEST_F(ListFiles, PageSaveKeepsUsageCountedSinceThePagesGet) {
    // Two records are written with one id. The writer lets this pass; the reader gives the second
    // an id of its own, the same one at each read.
    ASSERT_TRUE(write_dictionary_file(dictionary, {{.id = "a", .term = "Tarvik", .usage_count = 2},
                                                   {.id = "b", .term = "Acme"},
                                                   {.id = "twice", .term = "one", .usage_count = 4},
                                                   {.id = "twice", .term = "two", .usage_count = 6}}));
    // This is the page's copy. Its counts are out of date as soon as the update below has run.
    auto page = load_dictionary(dictionary);
    ASSERT_TRUE(page) << page.error();

    // Adds 3 to every record in the file: 2, 0, 4 and 6 become 5, 3, 7 and 9. The page's copy
    // still holds the old counts.
    auto counted = update_dictionary_file(dictionary, [](std::vector<DictionaryEntry>& entries) {
        for (auto& e : entries) e.usage_count += 3;
        return true;
    });
    ASSERT_TRUE(counted);

    // The page's edits: switch off "a", remove "b" and add a new record. After the removal the
    // second "twice" stands at index 2, where its id is taken from below.
    page->at(0).is_enabled = false;
    page->erase(page->begin() + 1);
    page->push_back({.id = "new", .term = "Quelvorant"});
    // The save joins two sources by id: records, order and switches come from the page, usage
    // counts from the file. "b" is in the file but not in the page's list, and so stays deleted.
    ASSERT_TRUE(store_dictionary(dictionary, *page));

    auto saved = read_dictionary_file(dictionary);
    ASSERT_TRUE(saved);
    struct Case {
        std::string id;
        bool is_enabled;
        std::int64_t usage_count;
    };
    // The second "twice" was read with an id of its own, so its count is kept too.
    const std::string second_twice = page->at(2).id;
    EXPECT_NE(second_twice, "twice");
    // The counts are the file's and not the page's: 5 rather than 2, 7 rather than 4 and 9 rather
    // than 6. "new" has no stored record and keeps its own 0.
    const std::vector<Case> cases{{"a", false, 5}, {"twice", true, 7}, {second_twice, true, 9}, {"new", true, 0}};
    ASSERT_EQ(saved->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(saved->at(i).id, cases[i].id) << i;
        EXPECT_EQ(saved->at(i).is_enabled, cases[i].is_enabled) << i;
        EXPECT_EQ(saved->at(i).usage_count, cases[i].usage_count) << i;
    }

    // A file that cannot be read is replaced by the page's list, as before.
    put(dictionary, "not json");
    // There are no counts to fetch from such a file, so the page's list is written just as it
    // stands. An update, by contrast, refuses a file it cannot read, as a later test checks.
    ASSERT_TRUE(store_dictionary(dictionary, *page));
    EXPECT_EQ(read(dictionary), json::write(list_to_json(*page), json::Style::Pretty));
}

// The page saves the list it got (adding one term each round) while the
// dictation controller counts usage: neither change is ever lost.
TEST_F(ListFiles, PageSaveAndUsageCountNeverLoseEachOther) {
    constexpr int kRounds = 40;
    // The counted record must exist before the threads start, as neither of them adds it.
    ASSERT_TRUE(write_dictionary_file(dictionary, {{.id = "counted", .term = "counted"}}));

    // Stands for the page: load, change, store as separate steps. The controller may write between
    // the load and the store, and the store has to make up for that.
    std::thread page([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto entries = load_dictionary(dictionary);
            ASSERT_TRUE(entries) << entries.error();
            entries->push_back({.id = std::string("page-").append(std::to_string(i)), .term = std::string("page ").append(std::to_string(i))});
            // Gives the other thread a chance to run just between load and store, where a plain
            // overwrite would lose its count.
            std::this_thread::yield();
            ASSERT_TRUE(store_dictionary(dictionary, *entries));
        }
    });
    std::thread controller([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Reading, changing and writing happen inside one call here, so a page save must not
            // slip in between and have its new term overwritten by the older list.
            auto wrote = update_dictionary_file(dictionary, [](std::vector<DictionaryEntry>& entries) {
                for (auto& e : entries)
                    if (e.term == "counted") ++e.usage_count;
                return true;
            });
            ASSERT_TRUE(wrote);
            EXPECT_TRUE(*wrote);
        }
    });
    page.join();
    controller.join();

    auto final_list = read_dictionary_file(dictionary);
    ASSERT_TRUE(final_list);
    // The first record and one term per round make 41. Fewer would mean that an update wrote back
    // a list read before a page save.
    ASSERT_EQ(final_list->size(), static_cast<std::size_t>(kRounds + 1));
    // Each round adds one, so a final count below 40 would mean that a page save had put an older
    // count back.
    EXPECT_EQ(final_list->at(0).usage_count, kRounds);
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(final_list->at(static_cast<std::size_t>(i + 1)).term, std::string("page ").append(std::to_string(i)));
    EXPECT_FALSE(fs::exists(temporary_sibling(dictionary)));
}

// Whole-list saves from several threads never mix two lists in one file.
TEST_F(ListFiles, ConcurrentSavesWriteOneWholeList) {
    // The two lists differ greatly in size: a has 40 records whose triggers alone take 12,000
    // characters, b has one short record. Any mixture of the two, or a tail of the long list
    // behind the short one, would fail to parse or match neither reply.
    std::vector<Snippet> a;
    for (int i = 0; i < 40; ++i)
        a.push_back({.id = std::string("a").append(std::to_string(i)), .trigger = std::string(300, 'a'), .expansion = "x"});
    std::vector<Snippet> b(1, Snippet{.id = "b", .trigger = "b", .expansion = "y"});
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Odd threads save the long list and even ones the short list. Each save must also
            // succeed, so writers at the same time may not fail over each other's temporary files.
            for (int i = 0; i < 10; ++i) EXPECT_TRUE(store_snippets(snippets, t % 2 ? a : b));
        });
    for (auto& w : writers) w.join();
    auto final_list = read_snippets_file(snippets);
    ASSERT_TRUE(final_list) << format_store_error(final_list.error());
    const std::string reply = encode_snippets_reply(*final_list);
    // Which list ends up in the file depends on the threads' timing, so either is right as long as
    // it is whole.
    EXPECT_TRUE(reply == encode_snippets_reply(a) || reply == encode_snippets_reply(b));
}

TEST_F(ListFiles, UpdateWritesOnlyWhenSomethingChanged) {
    // The callback's result decides about writing. With false the call still succeeds, but its
    // value is false and neither file nor folder is made.
    auto wrote = update_dictionary_file(dictionary, [](std::vector<DictionaryEntry>&) { return false; });
    ASSERT_TRUE(wrote);
    EXPECT_FALSE(*wrote);
    EXPECT_FALSE(fs::exists(folder));

    put(dictionary, "not json");
    // Even a callback that asks for a write gets no say here: the update fails on reading and
    // leaves the text alone, since a list made from nothing would wipe out whatever the user could
    // still repair.
    auto refused = update_dictionary_file(dictionary, [](std::vector<DictionaryEntry>&) { return true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::Json);
    EXPECT_EQ(read(dictionary), "not json");
}

#ifdef _WIN32
// The real data folder: a list saved there reads back the same. A list the
// user already has there is put back afterwards.
TEST(RealDataFolder, ListRoundTrips) {
    const fs::path path = resolve_dictionary_path();
    // Kept as raw bytes and not as a parsed list, so putting them back does not reformat the file.
    const auto existing = os::read_file(path);
    // The term mixes characters of one, two and four UTF-8 bytes, so an encoding slip on the way
    // to disk and back would change it.
    std::vector<DictionaryEntry> entries{
        {.id = "wine-check", .term = "Gr\u00fc\u00dfe \U0001F600", .source = "learned"}};
    entries[0].created_at = 1.0;
    entries[0].updated_at = 2.0;
    ASSERT_TRUE(store_dictionary(path, entries));
    auto back = load_dictionary(path);
    ASSERT_TRUE(back) << back.error();
    // Comparing the replies covers each written field at once, the two fixed times included.
    EXPECT_EQ(encode_dictionary_reply(*back), encode_dictionary_reply(entries));
    EXPECT_FALSE(fs::exists(temporary_sibling(path)));
    if (existing) {
        EXPECT_TRUE(replace_stored_file(path, *existing));
    } else {
        EXPECT_TRUE(fs::remove(path));
    }
}
#endif

}  // namespace
}  // namespace quelvorant
