// What the text code asks of ICU, checked against the data linked into this build:
// the Windows build carries a reduced data archive, so a missing item shows here.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using icu::UnicodeString;

UnicodeString u(const std::string& utf8) { return UnicodeString::fromUTF8(utf8); }

std::string utf8(const UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

#if defined(_WIN32)
TEST(IcuData, CharStringsAreUtf8) {
  // Built so: the ANSI code page would need converter data this build leaves out.
  EXPECT_EQ(UnicodeString("Caf\xC3\xA9 \xE2\x82\xAC"), UnicodeString(u"Café €"));
}
#endif

TEST(IcuData, CaseMapping) {
  struct Case {
    const char* input;
    const char* upper;
    const char* lower;
    const char* folded;
  };
  // Mappings can change the length: ß becomes SS, and İ lowercases to i plus a combining dot. The
  // last Σ of a word lowercases to ς, but folding gives σ everywhere, so folded text compares
  // equal whatever the position.
  const Case cases[] = {
      {"Café", "CAFÉ", "café", "café"},
      {"straße", "STRASSE", "straße", "strasse"},
      {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφος", "σίσυφοσ"},
      {"ﬁ", "FI", "ﬁ", "fi"},
      {"İ", "İ", "i̇", "i̇"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(utf8(u(c.input).toUpper(icu::Locale::getRoot())), c.upper);
    EXPECT_EQ(utf8(u(c.input).toLower(icu::Locale::getRoot())), c.lower);
    EXPECT_EQ(utf8(u(c.input).foldCase()), c.folded);
  }
  // Turkish maps i to the dotted İ; the root locale would give a plain I.
  EXPECT_EQ(utf8(u("istanbul").toUpper(icu::Locale("tr"))), "İSTANBUL");
}

TEST(IcuData, TitlecaseUsesWordBreaks) {
  // With nullptr ICU opens its own break iterator, so this also needs the break data. The
  // apostrophe does not split a word, hence O'neil with a small n.
  EXPECT_EQ(utf8(u("hello wORLD o'neil").toTitle(nullptr, icu::Locale::getRoot())),
            "Hello World O'neil");
}

TEST(IcuData, Normalisation) {
  UErrorCode status = U_ZERO_ERROR;
  // Both instances are shared and owned by ICU, so they must not be deleted.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  struct Case {
    const char* input;
    const char* composed;
    const char* decomposed;
  };
  // The Hangul syllable splits into three jamo of three bytes each and composes back to one
  // character.
  const Case cases[] = {
      {"Cafe\xCC\x81", "Café", "Cafe\xCC\x81"},
      {"Å", "Å", "A\xCC\x8A"},  // angstrom sign
      {"ﬁ", "ﬁ", "ﬁ"},           // compatibility forms stay
      {"한", "한", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // ICU calls do nothing once status holds a failure, so after one failed row the later rows
    // fail too.
    EXPECT_EQ(utf8(nfc->normalize(u(c.input), status)), c.composed);
    EXPECT_EQ(utf8(nfd->normalize(u(c.input), status)), c.decomposed);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  }
}

TEST(IcuData, Properties) {
  EXPECT_TRUE(u_hasBinaryProperty(0x0301, UCHAR_GRAPHEME_EXTEND));
  EXPECT_TRUE(u_hasBinaryProperty(0x1F600, UCHAR_EMOJI));
  EXPECT_TRUE(u_hasBinaryProperty(0x1F600, UCHAR_EXTENDED_PICTOGRAPHIC));
  EXPECT_EQ(u_charType(0x01C5), U_TITLECASE_LETTER);
  // The soft hyphen counts as a format character, which the word boundary case in the Regex test
  // depends on.
  EXPECT_EQ(u_charType(0x00AD), U_FORMAT_CHAR);
  EXPECT_TRUE(u_isUUppercase(0x00C9));
  EXPECT_EQ(u_getIntPropertyValue(0x0915, UCHAR_INDIC_SYLLABIC_CATEGORY), U_INSC_CONSONANT);
}

// Collects the boundaries including 0 and the end of the text; an empty text gives just 0. The
// iterator keeps a reference to text, so it needs a new setText before it is used after that text
// is gone.
std::vector<int32_t> boundaries(icu::BreakIterator& it, const UnicodeString& text) {
  it.setText(text);
  std::vector<int32_t> out;
  for (int32_t at = it.first(); at != icu::BreakIterator::DONE; at = it.next()) out.push_back(at);
  return out;
}

TEST(IcuData, Graphemes) {
  struct Case {
    const char* text;
    std::vector<int32_t> bounds;  // UTF-16 offsets
  };
  // Offsets count UTF-16 units. A flag is two regional indicators of two units each, so it ends at
  // 4; the family is three emoji of two units plus two joiners, so it ends at 8.
  const std::vector<Case> cases = {
      {"", {0}},
      {"ab", {0, 1, 2}},
      {"e\xCC\x81x", {0, 2, 3}},                          // e + combining acute
      {"\r\nx", {0, 2, 3}},                               // CR LF is one
      {"🇩🇪🇫🇷", {0, 4, 8}},                             // two flags
      {"👩‍👩‍👧x", {0, 8, 9}},                            // ZWJ family
      {"क्षि", {0, 4}},                                     // Devanagari conjunct
  };
  // The expected bounds are the same for each locale, so opening an iterator by locale must work
  // without changing the result.
  for (const char* name : {"", "en_US", "de"}) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale(name), status));
    ASSERT_TRUE(U_SUCCESS(status)) << name << ": " << u_errorName(status);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(boundaries(*it, u(c.text)), c.bounds);
    }
  }
}

TEST(IcuData, Words) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // Spaces and punctuation form segments of their own: can't is 0 to 5, the comma 10 to 11, and
  // 3.5 stays whole from 12 to 15.
  EXPECT_EQ(boundaries(*it, u("can't stop, 3.5")), (std::vector<int32_t>{0, 5, 6, 10, 11, 12, 15}));
}

// Returns the matches in text order. A pattern that does not compile records a test failure and
// gives an empty list, so the caller's comparison still runs.
std::vector<std::string> matches(const char* pattern, const char* text, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(u(pattern), flags, parse, status));
  EXPECT_TRUE(U_SUCCESS(status)) << pattern << ": " << u_errorName(status);
  std::vector<std::string> out;
  if (!compiled) return out;
  UnicodeString subject = u(text);
  // The matcher refers to subject without copying it, so subject must be a named variable that
  // outlives m.
  std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(subject, status));
  while (m->find(status)) out.push_back(utf8(m->group(status)));
  // An error during the search also ends the loop, so only status tells it from running out of
  // matches.
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return out;
}

TEST(IcuData, Regex) {
  using V = std::vector<std::string>;
  EXPECT_EQ(matches(R"(\b\p{L}+\b)", "Ärger über 42 Öfen"), (V{"Ärger", "über", "Öfen"}));
  // No boundary is seen before a soft hyphen, so the first co does not match and only the separate
  // word does.
  EXPECT_EQ(matches(R"(\bco\b)", "co\u00ADoperate co op"), (V{"co"}));
  // Ignoring case uses full folding, where ß equals ss, so seven pattern letters match the six of
  // Straße.
  EXPECT_EQ(matches(R"((?i)\bstrasse\b)", "STRASSE Straße"), (V{"STRASSE", "Straße"}));
  EXPECT_EQ(matches(R"((?i)(ab)\1)", "abAB"), (V{"abAB"}));
  // The combining accent is removed from the set and ends the first match after e, while the
  // precomposed é is a letter and stays.
  EXPECT_EQ(matches(R"([\w--[\p{Grapheme_Extend}\p{Cf}]]+)", "e\u0301t\u00E9"), (V{"e", "t\u00E9"}));
  // In uhm, the uh is followed by a letter, so the lookahead rejects it.
  EXPECT_EQ(matches(R"((?<![\p{L}\p{M}\p{N}_])(?:uh|um)(?![\p{L}\p{M}\p{N}_]))", "um, uhm uh"),
            (V{"um", "uh"}));
  EXPECT_EQ(matches(R"(\p{Emoji_Presentation})", "a😀b"), (V{"😀"}));
  // \X takes a whole grapheme cluster, so e and its accent come back as one match.
  EXPECT_EQ(matches(R"(\X)", "e\u0301x"), (V{"e\u0301", "x"}));
  // Unicode word boundaries come from the word break rules.
  EXPECT_EQ(matches(R"(\b\w+'\w+\b)", "don't", UREGEX_UWORD), (V{"don't"}));
}

}  // namespace
