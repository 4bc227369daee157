/*
 * Feeds small correction lists and sample texts to apply_corrections and compares the whole output
 * string, so spacing and untouched words are checked along with the replacement. Most tests go
 * through expect_cases with the real pattern compiler. The last but one passes in a compiler that
 * fails, and two tests install a log sink before the call to check what is or is not logged.
 */
#include "core/pipeline/corrections.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"

namespace quelvorant::pipeline {
namespace {

Correction correction(std::string heard, std::string written) {
    Correction c;
    c.heard = std::move(heard);
    c.written = std::move(written);
    return c;
}

struct Case {
    std::string_view text;
    std::string_view expected;
};

// The input text is streamed into the failure message, which tells the rows of a table apart.
// EXPECT_EQ lets the remaining rows run after one fails.
void expect_cases(const std::vector<Correction>& corrections, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(apply_corrections(corrections, c.text), c.expected) << c.text;
}

TEST(ApplyCorrections, LongestHeardPhraseFirst) {
    // The short phrase stands first on purpose: tried in list order, "new york" would become "NEW
    // york". "newyork" stays because neither phrase occurs in it as whole words.
    const std::vector<Correction> list = {correction("new", "NEW"), correction("new york", "New York")};
    expect_cases(list, {
                           {"new york", "New York"},
                           {"new car", "NEW car"},
                           {"I love new york and my new car", "I love New York and my NEW car"},
                           {"New\nYork", "New York"},
                           {"NEW \t YORK city", "New York city"},
                           {"newyork", "newyork"},
                       });
}

TEST(ApplyCorrections, WholeWordsCaseInsensitiveWrittenAsStored) {
    // A digit, an underscore or a combining accent touching the word makes it a different word. In
    // the row with accents, the mark on "e" and the mark after "h" each block a match, and just
    // the bare third "teh" is replaced.
    const std::vector<Correction> list = {correction("teh", "the"), correction("var", "variable")};
    expect_cases(list, {
                           {"Teh cat", "the cat"},
                           {"TEH cat", "the cat"},
                           {"Tehran", "Tehran"},
                           {"teh2", "teh2"},
                           {"te\u0301h teh\u0301 teh", "te\u0301h teh\u0301 the"},
                           {"my_var", "my_var"},
                           {"var_x and _var", "var_x and _var"},
                           {"(teh), teh.", "(the), the."},
                           {"", ""},
                       });
}

// Both spellings of the heard phrase must match each spelling in the text, the capital ẞ included.
// The written text goes in as stored, so "STRASSE" gives "Street" and not "STREET".
TEST(ApplyCorrections, SharpSMatchesDoubleS) {
    for (std::string_view heard : {"strasse", "straße"}) {
        const std::vector<Correction> list = {correction(std::string(heard), "Street")};
        expect_cases(list, {
                               {"Straße", "Street"},
                               {"STRASSE", "Street"},
                               {"Strasse", "Street"},
                               {"the STRAẞE here", "the Street here"},
                           });
    }
}

TEST(ApplyCorrections, ProtectedSpansBlockOnlyOverlappingMatches) {
    // "dry" appears three times in one row: inside an option, inside backticks and in plain prose.
    // The last one alone changes, so a span protects its own stretch of text and not the rest of
    // the line. "my_var" is no such span and is replaced.
    const std::vector<Correction> list = {correction("example", "sample"), correction("my_var", "myVar"),
                                          correction("dry", "wet")};
    expect_cases(list, {
                           {"see https://example.com now", "see https://example.com now"},
                           {"an example of my_var", "an sample of myVar"},
                           {"run --dry-run `dry` then dry", "run --dry-run `dry` then wet"},
                           {"mail me at example@example.org", "mail me at example@example.org"},
                       });
}

// "colour" and "Colour" are the same phrase once case is ignored and have equal length, so neither
// rule separates them and list order decides. Even the text "Colour", an exact match for the
// second entry, gets the first entry's "color".
TEST(ApplyCorrections, FirstInListOrderWinsAmongEqualPhrases) {
    const std::vector<Correction> list = {correction("colour", "color"), correction("Colour", "COLOR"),
                                          correction("cafe", "Café")};
    expect_cases(list, {
                           {"colour", "color"},
                           {"Colour", "color"},
                           {"COLOUR", "color"},
                           {"cafe", "Café"},
                       });
}

TEST(ApplyCorrections, MetacharactersMatchLiterally) {
    // Read as regex syntax, "a+b" would match "aab" and "e.g." would match "eXgX", hence those two
    // rows. "(x)" starts and ends with characters that are not part of a word, so a plain \b test
    // would find no boundary between the space and the parenthesis.
    const std::vector<Correction> list = {correction("a+b", "a plus b"), correction("e.g.", "for example"),
                                          correction("(x)", "x")};
    expect_cases(list, {
                           {"a+b", "a plus b"},
                           {"aab", "aab"},
                           {"say e.g. this", "say for example this"},
                           {"say eXgX this", "say eXgX this"},
                           {"call (x)", "call x"},
                       });
}

// An entry is dropped when its heard phrase is empty or all white space, the ideographic space
// U+3000 included, or when its written text is empty. An empty written text therefore does not
// delete the heard word.
TEST(ApplyCorrections, UnusableCorrectionsAreIgnored) {
    const std::vector<Correction> list = {correction("", "nothing"), correction("teh", ""), correction(" \t\n", "gap"),
                                          correction("\u3000", "gap")};
    // Installed before the calls so that it sees their records. It must stay empty: ignoring an
    // entry is normal and logs no warning.
    auto sink = log::CaptureSink::install();
    expect_cases(list, {{"teh cat", "teh cat"}, {"a b", "a b"}, {"", ""}});
    EXPECT_TRUE(sink->records().empty());
}

// White space at the edges of the heard phrase is dropped, and a run inside it matches a single
// space in the text.
TEST(ApplyCorrections, HeardWithExtraSpacesStillReplaces) {
    const std::vector<Correction> list = {correction("  new   york ", "New York")};
    expect_cases(list, {{"in new york", "in New York"}});
}

TEST(ApplyCorrections, PatternThatDoesNotCompileIsLoggedAndSkipped) {
    const std::vector<Correction> list = {correction("teh", "the")};
    // Stands for a phrase the engine cannot take: the real compiler, given a broken pattern.
    const CompileUserPattern broken = [](std::string_view pattern, bool case_insensitive) {
        // The added "(" opens a group that is never closed, so the real compiler rejects the
        // pattern and does its own logging. The lambda captures nothing, which is what lets it
        // convert to the plain function pointer CompileUserPattern.
        return compile_user_pattern(std::string(pattern) + "(", case_insensitive);
    };
    auto sink = log::CaptureSink::install();
    EXPECT_EQ(apply_corrections(list, "teh cat", broken), "teh cat");
    const std::vector<log::Record> records = sink->records();
    // ASSERT stops the test here if nothing was logged, since the checks below read records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "quelvorant_core::pipeline::icu");
    EXPECT_TRUE(records[0].message.starts_with("cleanup pattern did not compile: ")) << records[0].message;
}

// Replaced text is not searched again within one call, so "alpha" stops at "beta". A second call
// does see "beta" and turns it into "gamma", so running the corrections twice is not the same as
// running them once.
TEST(ApplyCorrections, SecondPassReplacesAWrittenTextThatIsHeardElsewhere) {
    const std::vector<Correction> list = {correction("alpha", "beta"), correction("beta", "gamma")};
    const std::string once = apply_corrections(list, "alpha");
    EXPECT_EQ(once, "beta");
    EXPECT_EQ(apply_corrections(list, once), "gamma");
}

}  // namespace
}  // namespace quelvorant::pipeline
