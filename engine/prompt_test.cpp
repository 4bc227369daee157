/*
 * Table-driven tests for the vocabulary prompt, word normalisation, the echo filter and the
 * language hint. Each test lists its inputs with the exact expected output and runs them through
 * one function in a loop, printing the case's label or text on failure. The language test also
 * captures the log, because a refused code must leave exactly one warning and any other outcome
 * none.
 */
#include "engine/prompt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/log.h"

namespace quelvorant::engine {
namespace {

using Terms = std::vector<std::string>;

// Gives "t0", "t1" and so on: distinct and so short that 64 of them stay under the character
// limit, leaving the term limit to decide.
Terms numbered_terms(int count) {
    Terms terms;
    for (int i = 0; i < count; ++i) terms.push_back(fmt::format("t{}", i));
    return terms;
}

// Covers the two ways a term is left out: skipped, with later terms still considered, or over a
// limit, which ends the list.
TEST(BuildVocabulary, TidiesDeduplicatesAndKeepsWithinLimits) {
    const Terms seventy = numbered_terms(70);
    const Terms first_64(seventy.begin(), seventy.begin() + 64);
    // Terms of 9 characters cost 9, then 11 each: 45 make 493, a 46th would make 504.
    Terms long_terms;
    // The number is padded to five digits, so each term has 4 + 5 = 9 characters.
    for (int i = 0; i < 50; ++i) long_terms.push_back(fmt::format("term{:05}", i));
    const Terms first_45(long_terms.begin(), long_terms.begin() + 45);

    struct Case {
        std::string_view what;
        Terms terms;
        Terms expected;
    };
    // The last case lands exactly on the limit: 249, then 3 + 2, then 244 + 2 make 500. Counted in
    // bytes, "ééé" would be 6 and push the total to 503, dropping the third term.
    const Case cases[] = {
        {"70 short terms keep the first 64", seventy, first_64},
        {"case duplicates keep the first spelling", {"Foo", " foo ", "\tFOO\n"}, {"Foo"}},
        {"Unicode case duplicates", {"Ärger", "ÄRGER", "ärger"}, {"Ärger"}},
        {"white space and controls collapse", {"  New\u00a0\u0007York\r\n  City "}, {"New York City"}},
        {"empty and blank terms are skipped", {"", "   ", "\x01", "a"}, {"a"}},
        {"special-token brackets anywhere are skipped", {"a<|b", "x|>", "<|en|>", "fine"}, {"fine"}},
        {"the character budget stops at the first term over it", long_terms, first_45},
        {"one term of 500 characters fits", {std::string(500, 'x')}, {std::string(500, 'x')}},
        {"one term of 501 characters stops everything", {std::string(501, 'x'), "a"}, {}},
        {"characters, not bytes, count", {std::string(249, 'x'), "ééé", std::string(244, 'y')},
         {std::string(249, 'x'), "ééé", std::string(244, 'y')}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_vocabulary(c.terms), c.expected) << c.what;
}

// Digit words turn into digits only when they stand alone, so "zero-one" keeps its letters: the
// hyphen is inside the word and is neither a separator nor trimmed.
TEST(NormalizeWords, LowerCasesStripsPunctuationAndSpellsDigits) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // The inputs also cover capitals beyond ASCII, a wide Unicode space as separator, and text of
    // pure punctuation, which becomes empty.
    const Case cases[] = {
        {"Glossary: Quelvorant, Tokyo.", "glossary quelvorant tokyo"},
        {"One, TWO; three", "1 2 3"},
        {"zero-one", "zero-one"},
        {"  \"ÜBER\"  (Straße)!! ", "über straße"},
        {"... , ; !!", ""},
        {"nine\u2003eight", "9 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_words(c.text), c.expected) << c.text;
}

// Walks through the filter's outcomes: echoing segments removed and the text rebuilt, the whole
// text cleared with the segments left alone, or nothing touched and false returned.
TEST(DropVocabularyEcho, RemovesOnlyTextThatRepeatsTheVocabulary) {
    const Terms two = {"Quelvorant", "Tokyo"};
    struct Case {
        std::string_view what;
        Terms vocabulary;
        RecognitionResult input;
        bool removed;
        RecognitionResult expected;
    };
    // Results are written as text, then segments. In the case with text "x", the text deliberately
    // differs from its segments, so the expected "a b" can only come from rebuilding. In the last
    // case both sides normalise to "pier 9 gate 4", the vocabulary from "Four" and the text from
    // "nine".
    const Case cases[] = {
        {"a glossary segment is removed", two,
         {"Hello there. Glossary: Quelvorant, Tokyo.", {{" Hello there."}, {" Glossary: Quelvorant, Tokyo."}}},
         true, {"Hello there.", {{" Hello there."}}}},
        {"a bare repetition segment is removed", two,
         {"quelvorant tokyo", {{"Quelvorant; Tokyo!"}}}, true, {"", {}}},
        {"remaining segments are trimmed and blank ones skipped", two,
         {"x", {{"  a "}, {"Glossary Quelvorant Tokyo"}, {"  "}, {"b"}}}, true, {"a b", {{"  a "}, {"  "}, {"b"}}}},
        {"the whole text without segments", two, {"Glossary: Quelvorant, Tokyo.", {}}, true, {"", {}}},
        {"the whole text when no segment repeats", two,
         {"Quelvorant Tokyo", {{"Quelvorant"}, {"Tokyo"}}}, true, {"", {{"Quelvorant"}, {"Tokyo"}}}},
        {"real speech that mentions the terms stays", two,
         {"I flew from Quelvorant to Tokyo.", {{"I flew from Quelvorant to Tokyo."}}}, false,
         {"I flew from Quelvorant to Tokyo.", {{"I flew from Quelvorant to Tokyo."}}}},
        {"one term never removes anything", {"Quelvorant"},
         {"Quelvorant", {{"Glossary: Quelvorant."}}}, false, {"Quelvorant", {{"Glossary: Quelvorant."}}}},
        {"no vocabulary never removes anything", {}, {"", {{""}}}, false, {"", {{""}}}},
        {"digit words match digits", {"Pier 9", "Gate Four"},
         {"pier nine gate 4", {}}, true, {"", {}}},
    };
    for (const auto& c : cases) {
        // The filter edits its argument in place, so each case works on a copy.
        RecognitionResult result = c.input;
        EXPECT_EQ(drop_vocabulary_echo(result, c.vocabulary), c.removed) << c.what;
        EXPECT_EQ(result.text, c.expected.text) << c.what;
        // Must stop the test on a mismatch, because the loop below indexes the expected segments
        // by the actual count.
        ASSERT_EQ(result.segments.size(), c.expected.segments.size()) << c.what;
        for (std::size_t i = 0; i < result.segments.size(); ++i)
            EXPECT_EQ(result.segments[i].text, c.expected.segments[i].text) << c.what;
    }
}

// Expected values use the model's spelling, not the setting's: " FR " gives "fr". Only an empty
// model list lets the setting through with its own capitals, and even then it is trimmed.
TEST(ResolveLanguageHint, MatchesTheModelsOwnCodes) {
    const Terms english = {"en"};
    const Terms european = {"de", "en", "pt", "fr"};
    const Terms none;
    struct Case {
        std::string_view what;
        std::optional<std::string_view> language;
        Terms languages;
        std::optional<std::string> expected;
        std::string_view warning;  // empty when none is expected
    };
    // "Auto" in any case, "*" and blank settings mean no hint and must stay silent; a code the
    // model does not list also gives no hint, but with a warning. The last case checks that quotes
    // and tabs in the setting are escaped in the log line.
    const Case cases[] = {
        {"absent", std::nullopt, european, std::nullopt, ""},
        {"auto", "auto", european, std::nullopt, ""},
        {"AUTO", "AUTO", european, std::nullopt, ""},
        {"a lone asterisk", "*", european, std::nullopt, ""},
        {"a lone space", " ", european, std::nullopt, ""},
        {"an exact code", "pt", european, "pt", ""},
        {"EN-us with en listed", "EN-us", english, "en", ""},
        {"pt_BR with pt listed", "pt_BR", european, "pt", ""},
        {"the list's own spelling", " FR ", european, "fr", ""},
        {"an empty list passes the trimmed text", " xx-YY ", none, "xx-YY", ""},
        {"xx is not listed", "xx", european, std::nullopt,
         "parakeet_v3 does not list language \"xx\"; transcribing without the hint"},
        {"the warning escapes the text", "a\"b\tc", european, std::nullopt,
         "parakeet_v3 does not list language \"a\\\"b\\tc\"; transcribing without the hint"},
    };
    for (const auto& c : cases) {
        // Installed inside the loop and before the call, because the record counts below are meant
        // per case.
        auto sink = log::CaptureSink::install();
        EXPECT_EQ(resolve_language_hint(c.language, c.languages, "parakeet_v3"), c.expected) << c.what;
        const auto records = sink->records();
        if (c.warning.empty()) {
            EXPECT_TRUE(records.empty()) << c.what;
        } else {
            // Ends the test when the count is wrong, since the lines below read the first record.
            ASSERT_EQ(records.size(), 1u) << c.what;
            EXPECT_EQ(records[0].level, log::Level::Warn);
            // The target is spelled out here, so renaming the constant's value in `prompt.cpp`
            // fails this test.
            EXPECT_EQ(records[0].target, "quelvorant_engine::engine");
            EXPECT_EQ(records[0].message, c.warning);
        }
    }
}

}  // namespace
}  // namespace quelvorant::engine
