/*
 * Pins the text functions to exact results, mostly through tables: a test declares its own Case
 * struct, lists inputs beside the expected values and loops over the rows, printing the input when
 * one fails. The checks climb from trims and words through case mapping and graphemes to the
 * comparison key and the searches that use it. Expected offsets come in two units, bytes for
 * positions in a text and grapheme counts for positions in a GraphemeIndex, so a new row must use
 * the right one. The tests share no state and can run in any order.
 */
#include "core/pipeline/text.h"

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

// Copies each grapheme into its own string, because the index that the views are read from is
// destroyed on return.
std::vector<std::string> graphemes_of(std::string_view text) {
    const GraphemeIndex index = index_graphemes(text);
    std::vector<std::string> graphemes;
    for (std::size_t i = 0; i < index.size(); ++i) graphemes.emplace_back(grapheme_at(index, i));
    return graphemes;
}

TEST(Trim, RemovesWhiteSpaceAndZeroWidthSpaceFromBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        // Trimming here stops at the first line break met from either end, and what lies behind
        // that break is kept. " a \n " loses its first and last space but keeps the one before the
        // newline, giving "a \n".
        std::string_view kept_breaks;
    };
    const Case cases[] = {
        {"\u200B\u00A0  inner text \u00A0\u200B", "inner text", "inner text"},
        {"", "", ""},
        {" \t\u3000 ", "", ""},
        {" a \n ", "a", "a \n"},
        {"\n  a  ", "a", "\n  a"},
        {"\r\n x \u2029", "x", "\r\n x \u2029"},
        {"\u200Bword\u200B", "word", "word"},
        {"\u2003a\u0085", "a", "a\u0085"},
        {"a\u200Bb", "a\u200Bb", "a\u200Bb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_text(c.text), c.trimmed) << c.text;
        EXPECT_EQ(trim_keep_line_breaks(c.text), c.kept_breaks) << c.text;
    }
}

// The text lives in a named string so that both pointers refer to one buffer. Two leading spaces
// are cut, hence the offset of 2; a result copied elsewhere would fail here even with equal
// characters.
TEST(Trim, ReturnsASliceOfItsInput) {
    const std::string text = "  slice ";
    const std::string_view trimmed = trim_text(text);
    EXPECT_EQ(trimmed.data(), text.data() + 2);
}

// Punctuation does not separate, so "pizza," keeps its comma. A run of separators yields no empty
// words, and an empty text yields no words at all.
TEST(SplitWords, SeparatesAtWhiteSpaceGraphemesOnly) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"  a  b ", {"a", "b"}},
        {"piz\u200Bza", {"piz\u200Bza"}},
        {"pizza, please", {"pizza,", "please"}},
        {"a\tb\nc\u00A0d\u3000e", {"a", "b", "c", "d", "e"}},
        {"", {}},
        {" \u200B ", {"\u200B"}},
        {"cafe\u0301 noir", {"cafe\u0301", "noir"}},
        // A mark after a space clings to the space and separates with it.
        {"a \u0301b", {"a", "b"}},
        {"\U0001F44D\U0001F3FD ok", {"\U0001F44D\U0001F3FD", "ok"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

// The mapping can change a text's length and cannot be undone: ß uppercases to two letters, and
// U+1E9E lowercases to ß, which would then uppercase to SS. U+1E9E itself is already uppercase and
// stays.
TEST(CaseMapping, MapsEachCharacterWithoutContext) {
    struct Case {
        std::string_view text;
        std::string_view lower;
        std::string_view upper;
    };
    const Case cases[] = {
        {"ABC xyz 1!", "abc xyz 1!", "ABC XYZ 1!"},
        {"ΟΔΟΣ", "οδοσ", "ΟΔΟΣ"},  // a final capital sigma lowercases to U+03C3
        {"straße", "straße", "STRASSE"},
        {"\u1E9E", "ß", "\u1E9E"},
        {"I\u0130", "ii\u0307", "I\u0130"},  // root locale: no Turkish dotless i
        {"\u01C5", "\u01C6", "\u01C4"},
        {"\uFB01le", "\uFB01le", "FILE"},
        {"Ёлка", "ёлка", "ЁЛКА"},
        {"中文 \U0001F600", "中文 \U0001F600", "中文 \U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowercase_text(c.text), c.lower) << c.text;
        EXPECT_EQ(uppercase_text(c.text), c.upper) << c.text;
    }
}

TEST(CaseMapping, ReadsIllFormedBytesAsReplacementCharacter) {
    // The literal is split because a hex escape takes every hex digit that follows, so an unbroken
    // \xFFB would swallow the B.
    EXPECT_EQ(lowercase_text("A\xFF" "B"), "a\uFFFDb");
    // E2 82 is the start of a three-byte sequence cut off by the end of the text. The two bytes
    // together read as one U+FFFD, not two.
    EXPECT_EQ(uppercase_text("a\xE2\x82"), "A\uFFFD");
}

// Regional indicators pair up from the left, so five of them make two flags and a single leftover.
// CR LF is one grapheme while LF CR is two, and a zero width joiner binds a whole family of emoji
// into one.
TEST(Graphemes, FollowExtendedClusters) {
    struct Case {
        std::string_view text;
        std::vector<std::string> graphemes;
    };
    const Case cases[] = {
        {"", {}},
        {"abc", {"a", "b", "c"}},
        {"e\u0301x", {"e\u0301", "x"}},
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"\n\r", {"\n", "\r"}},
        {"\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE", {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", "\U0001F1EE"}},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
        {"a\u200Bb", {"a", "\u200B", "b"}},
        {" \u0301", {" \u0301"}},
        {"\u1100\u1161\u11A8", {"\u1100\u1161\u11A8"}},  // a Hangul syllable from jamo
    };
    for (const Case& c : cases) EXPECT_EQ(graphemes_of(c.text), c.graphemes) << c.text;
}

TEST(Graphemes, IndexHoldsOneOffsetMoreThanGraphemes) {
    const GraphemeIndex empty = index_graphemes("");
    // Even an empty text has the offset 0. Without it, size() would subtract one from zero and
    // wrap to a huge number.
    EXPECT_EQ(empty.offsets, std::vector<std::size_t>{0});
    EXPECT_EQ(empty.size(), 0u);

    const GraphemeIndex index = index_graphemes("ae\u0301b");
    EXPECT_EQ(index.offsets, (std::vector<std::size_t>{0, 1, 4, 5}));
    // The range takes grapheme numbers, with the first included and the second excluded: 1 to 3
    // covers bytes 1 to 5.
    EXPECT_EQ(grapheme_range(index, 1, 3), "e\u0301b");
    EXPECT_EQ(grapheme_range(index, 0, 0), "");
    // An end past the last grapheme is cut back to it, and a start past the end gives an empty
    // view, so callers may look ahead without checking the size.
    EXPECT_EQ(grapheme_range(index, 2, 9), "b");
    EXPECT_EQ(grapheme_at(index, 7), "");
}

// The end given to last_grapheme is a byte offset, and one beyond the text counts as its length.
// Only the bytes before it matter: "x\r\n" up to 2 ends in a lone "\r", although up to 3 it ends
// in the pair. The thumb row ends at 10, two letters plus two characters of four bytes.
TEST(Graphemes, FirstAndLast) {
    EXPECT_EQ(split_first_grapheme(""), std::nullopt);
    EXPECT_EQ(split_first_grapheme("e\u0301x"), (std::pair<std::string_view, std::string_view>{"e\u0301", "x"}));
    EXPECT_EQ(split_first_grapheme("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"),
              (std::pair<std::string_view, std::string_view>{"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}));
    EXPECT_EQ(split_first_grapheme("\r\nx"), (std::pair<std::string_view, std::string_view>{"\r\n", "x"}));

    struct Case {
        std::string_view text;
        std::size_t end;
        std::optional<std::string_view> last;
    };
    const Case cases[] = {
        {"abc", 0, std::nullopt},
        {"ae\u0301b", 4, "e\u0301"},
        {"ae\u0301b", 5, "b"},
        {"ae\u0301b", 99, "b"},
        {"x\r\n", 3, "\r\n"},
        {"x\r\n", 2, "\r"},
        {"ok\U0001F44D\U0001F3FD", 10, "\U0001F44D\U0001F3FD"},
    };
    for (const Case& c : cases) EXPECT_EQ(last_grapheme(c.text, c.end), c.last) << c.text << " " << c.end;
}

TEST(Graphemes, PrefixAndSuffixMustEndOnABoundary) {
    struct Case {
        std::string_view text;
        // Each part is tried both as a prefix and as a suffix of the same text.
        std::string_view part;
        bool starts;
        bool ends;
    };
    const Case cases[] = {
        {"abc", "abc", true, true},
        {"abc", "", true, true},
        {"abc", "abd", false, false},
        {"e\u0301x", "e", false, false},
        {"e\u0301x", "e\u0301", true, false},
        {"xe\u0301", "\u0301", false, false},
        {"xe\u0301", "e\u0301", false, true},
        {"\r\n", "\r", false, false},
        {"a\r\n", "\n", false, false},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA", true, false},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1E9", false, false},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(starts_with_at_boundary(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(ends_with_at_boundary(c.text, c.part), c.ends) << c.text << " / " << c.part;
    }
}

TEST(GraphemeTests, ClassifyByFirstCharacter) {
    struct Case {
        std::string_view grapheme;
        bool letter, digit, line_break, inline_space, cased, lower, upper;
    };
    const Case cases[] = {
        {"", false, false, false, false, false, false, false},
        {"a", true, false, false, false, true, true, false},
        {"A", true, false, false, false, true, false, true},
        {"e\u0301", true, false, false, false, true, true, false},
        {"E\u0301", true, false, false, false, true, false, true},
        {"\u01C5", true, false, false, false, true, false, false},  // titlecase Dž
        {"ß", true, false, false, false, true, true, false},
        {"中", true, false, false, false, false, false, false},
        {"5", false, true, false, false, false, false, false},
        {"\u0663", false, true, false, false, false, false, false},  // Arabic-Indic three (Nd)
        {"\u00BD", false, true, false, false, false, false, false},  // one half (No)
        {"\n", false, false, true, false, false, false, false},
        {"\r\n", false, false, true, false, false, false, false},
        {"\u2028", false, false, true, false, false, false, false},
        {" ", false, false, false, true, false, false, false},
        {"\u00A0", false, false, false, true, false, false, false},
        {"\u200B", false, false, false, false, false, false, false},
        {"\U0001F44D\U0001F3FD", false, false, false, false, false, false, false},
        {"!", false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Seven checks share one row, so the trace adds the grapheme to whichever of them fails.
        SCOPED_TRACE(std::string(c.grapheme));
        EXPECT_EQ(is_letter_grapheme(c.grapheme), c.letter);
        EXPECT_EQ(is_digit_grapheme(c.grapheme), c.digit);
        EXPECT_EQ(is_line_break_grapheme(c.grapheme), c.line_break);
        EXPECT_EQ(is_inline_space_grapheme(c.grapheme), c.inline_space);
        EXPECT_EQ(has_case(c.grapheme), c.cased);
        EXPECT_EQ(is_lowercase_grapheme(c.grapheme), c.lower);
        EXPECT_EQ(is_uppercase_grapheme(c.grapheme), c.upper);
    }
}

// A key may differ in length from its text: U+FB01 is one character and becomes the two letters
// "fi". Positions in a key therefore cannot be used as positions in the text. Symbols lose their
// marks too, which is why U+2260 becomes a plain equals sign.
TEST(ComparisonKey, IgnoresCaseAndAccents) {
    struct Case {
        std::string_view text;
        std::string_view key;
    };
    const Case cases[] = {
        {"Café", "cafe"},
        {"CAFÉ", "cafe"},
        {"cafe", "cafe"},
        {"Cafe\u0301", "cafe"},  // decomposed input composes first
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"\u1E9E", "ss"},
        {"\uFB01le", "file"},
        {"naïve", "naive"},
        {"\u2260", "="},
        {"\u226E", "<"},
        {"\u01D5", "u"},  // the full decomposition drops both marks
        {"\u212B", "a"},
        {"Åström", "astrom"},
        {"ΟΔΟΣ", "οδοσ"},
        {"\u03C2", "\u03C3"},
        {"Ἀθῆναι", "αθηναι"},
        {"Ёлка", "елка"},
        {"\u00B5", "\u03BC"},
        {"\u0149", "\u02BCn"},
        {"\u017F", "s"},
        {"", ""},
        // Marks after a non-Latin base stay unless they are the Latin or Cyrillic ones.
        {"\u05E9\u05B8", "\u05E9\u05B8"},
        {"\u05E9\u0301", "\u05E9"},
        {"\u05E9\u0483", "\u05E9"},
        {"\u0301e", "\u0301e"},  // a leading mark is kept
    };
    for (const Case& c : cases) EXPECT_EQ(comparison_key(c.text), c.key) << c.text;
}

// The result is the number of the grapheme just after the match, so a caller can go on from there.
// "Straße" matches the seven letters of "strasse" with six graphemes and returns 6. An empty key
// matches nothing, which keeps such a caller from standing still.
TEST(ComparisonKey, KeyMatchesWholeGraphemesFromAnIndex) {
    const GraphemeIndex index = index_graphemes("Café au lait");
    const GraphemeIndex street = index_graphemes("Straße 5");
    struct Case {
        // A pointer lets each row choose between the two texts indexed above.
        const GraphemeIndex* index;
        std::size_t at;
        std::string_view key;
        std::optional<std::size_t> end;
    };
    const Case cases[] = {
        {&index, 0, "cafe", 4},
        {&index, 0, "caf", 3},
        {&index, 0, "cafex", std::nullopt},
        {&index, 0, "", std::nullopt},
        {&index, 5, "au", 7},
        {&index, 5, "cafe", std::nullopt},
        {&index, 8, "lait", 12},
        {&index, 8, "laits", std::nullopt},
        {&street, 0, "strasse", 6},
        {&street, 0, "stras", std::nullopt},  // half of ß is no match
    };
    for (const Case& c : cases) EXPECT_EQ(key_matches_at(*c.index, c.at, c.key), c.end) << c.key;
}

// Letters and digits next to a match spoil it, but an underscore does not: "Tarvik_x" counts and
// "2Tarvik" does not. A term may hold a space, and then only its outer ends are tested, so "New
// York" is not found in "in new yorker". An empty term is never found.
TEST(ContainsWord, MatchesWholeWordsByComparisonKey) {
    struct Case {
        std::string_view term;
        std::string_view text;
        bool found;
    };
    const Case cases[] = {
        {"Tarvik", "use Tarvik, please", true},
        {"Tarvik", "TARVIK.", true},
        {"Tarvik", "Tarviks", false},
        {"Tarvik", "xTarvik", false},
        {"Tarvik", "Tarvik_x", true},
        {"Tarvik", "2Tarvik", false},
        {"Tarvik", "", false},
        {"", "anything", false},
        {"café", "un CAFE noir", true},
        {"straße", "STRASSE 5", true},
        {"New York", "in new york today", true},
        {"New York", "in new yorker", false},
        {"ﬁle", "open file now", true},
    };
    for (const Case& c : cases) EXPECT_EQ(contains_word(c.term, c.text), c.found) << c.term << " in " << c.text;
}

}  // namespace
}  // namespace quelvorant::pipeline
