/*
 * Pins the thresholds and tie rules of the language checks with tables of inputs and expected
 * results. Each function is tested alone first, then english_rules_apply is tested for the order
 * in which it consults script, code and guess. Each table loop streams its input text or code into
 * the assertion, so a failure names the row.
 */
#include "core/pipeline/language.h"

#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

// Rows sit on both sides of the two limits. "今日天気" has only four classed characters, and "12345678
// !!!!" has none despite its length, because digits and punctuation are not counted.
TEST(DetectScript, NeedsEightClassedCharactersAndSeventyPercent) {
    struct Case {
        std::string_view text;
        Script script;
    };
    const Case cases[] = {
        {"ok 123!", Script::Undetermined},
        {"", Script::Undetermined},
        {"hello world", Script::Latin},
        {"Привет, как дела?", Script::Cyrillic},
        {"今日はいい天気ですね", Script::Kana},  // kana and kanji count together
        {"中华人民共和国万岁", Script::Han},
        {"今日天気", Script::Undetermined},
        {"안녕하세요 반갑습니다", Script::Hangul},
        {"Καλημέρα σας", Script::Greek},
        {"مرحبا بالعالم", Script::Arabic},
        {"שלום עולם טוב", Script::Hebrew},
        {"नमस्ते दुनिया", Script::Devanagari},
        {"สวัสดีครับ", Script::Thai},
        {"hello мир", Script::Undetermined},  // 5 of 8 is below 70 %
        {"hello world мир", Script::Latin},   // 10 of 13
        {"12345678 !!!!", Script::Undetermined},
    };
    // Compared as integers, so a failure shows the enum's number, such as 10 for Undetermined.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(detect_script(c.text)), static_cast<int>(c.script)) << c.text;
}

// The "en" must stand at the very start and unbroken: "e" and "e-n" fail, while longer forms such
// as "eng" and "english" pass.
TEST(IsEnglishCode, LooksAtThePrimaryPart) {
    struct Case {
        std::string_view code;
        bool english;
    };
    const Case cases[] = {
        {"en", true},   {"EN", true},  {"en-GB", true}, {"en_US.UTF-8", true}, {"eng", true},
        {"english", true}, {" en ", true}, {"EN-us", true}, {"e", false}, {"es", false},
        {"de", false},  {"", false},   {"e-n", false},  {"auto", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_english_code(c.code), c.english) << c.code;
}

TEST(StopWordCandidates, CutsAtNonWordCharactersAndNormalisesApostrophes) {
    // The three spellings of "it's" differ in case and in the kind of apostrophe, yet must
    // collapse into one entry.
    EXPECT_EQ(stop_word_candidates("It\u2019s IT's it's, don't!"), (std::set<std::string>{"it's", "don't"}));
    EXPECT_EQ(stop_word_candidates("a1 b-c  "), (std::set<std::string>{"a1", "b", "c"}));
    // Lowercasing has to reach beyond ASCII, or capitalised words with an umlaut would miss the
    // table.
    EXPECT_EQ(stop_word_candidates("ÜBER für"), (std::set<std::string>{"über", "für"}));
    EXPECT_TRUE(stop_word_candidates(" ,.; ").empty());
}

// Most rows reach the minimum of two table words. The tie rows fix the order of the tables: "ich
// und het een zebra" scores 2 for German and 2 for Dutch, and German is tried first.
TEST(GuessLanguage, NeedsTwoStopWordsAndMoreThanEnglish) {
    struct Case {
        std::string_view text;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"Ich habe heute keine Zeit", "de"},
        {"Obrigado, você está bem?", "pt"},
        {"Hola, muy bien, gracias", "es"},
        {"c\u2019est très bien, merci", "fr"},
        {"ciao, grazie mille", "it"},
        {"graag gedaan, bedankt", "nl"},
        {"hello there", std::nullopt},
        {"que de", "pt"},                      // a tie keeps the earlier language
        {"ich und the and", std::nullopt},     // English wins the tie
        {"ich und het een zebra", "de"},
        {"ich bin", std::nullopt},             // one stop word is not enough
    };
    for (const Case& c : cases) EXPECT_EQ(guess_language(c.text), c.language) << c.text;
}

// Only "hello", "42" and "a." hold a letter or digit; the dots, dash, emoji and zero-width space
// do not count, which leaves 3.
TEST(CountWordlike, CountsWordsWithALetterOrDigit) {
    const std::vector<std::string_view> words = {"hello", "...", "42", "\u2014", "\U0001F642", "a.", "\u200B"};
    EXPECT_EQ(count_wordlike(words), 3u);
}

// The same German sentence gives false under "auto" or no code, but true under "EN-us", as a
// stated code replaces the guess. Cyrillic text is refused even with "en", since script is checked
// first. "hola" is too short to class, so its code "es" decides.
TEST(EnglishRulesApply, ScriptThenLanguageThenGuess) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> language;
        bool english;
    };
    const Case cases[] = {
        {"Ich habe heute keine Zeit", "auto", false},
        {"Ich habe heute keine Zeit", std::nullopt, false},
        {"Ich habe heute keine Zeit", " AUTO ", false},
        {"Ich habe heute keine Zeit", "EN-us", true},
        {"Ich habe heute keine Zeit", "english", true},
        {"hello there", "auto", true},
        {"ok 123!", "auto", true},
        {"ich und the and zebra", "auto", true},
        {"ich und het een zebra", "auto", false},
        {"please send it to them now", "auto", true},
        {"please send it to them now", "es", false},
        {"hola", "es", false},
        {"Привет как дела у тебя", "en", false},
        {"Привет как дела у тебя", "auto", false},
        {"今日はいい天気ですね", "en", false},
        {"今日は", "en", true},  // too short to decide by script
    };
    for (const Case& c : cases)
        EXPECT_EQ(english_rules_apply(c.text, c.language), c.english)
            << c.text << " / " << c.language.value_or("(none)");
}

}  // namespace
}  // namespace quelvorant::pipeline
