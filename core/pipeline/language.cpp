/*
 * Decides whether English-only rules fit a text from three signals: the script of its characters,
 * a language code passed by the caller, and a count of stop words. english_rules_apply consults
 * them in that order and stops at the first that settles the matter, so the stop-word guess is
 * reached only when the code is missing or "auto" and the text has at least four wordlike words.
 * For the guess, the text is cut into a set of lowercased words, which is scored against one table
 * per language. The tables are constant and nothing else is shared, so the functions can be called
 * in any order.
 */
#include "core/pipeline/language.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {
namespace {

// Entries must be lowercase with a straight apostrophe, because score compares them byte for byte
// with what stop_word_candidates produces. No entry here occurs in another table, so one word
// cannot raise the English score and a rival's together.
constexpr std::string_view kEnglish[] = {
    "the", "and", "is", "are", "were", "you", "your", "we", "our", "ours", "they", "their", "it", "its", "this",
    "that", "these", "those", "to", "of", "for", "with", "have", "has", "had", "would", "should", "could", "can",
    "not", "but", "be", "been", "being", "what", "which", "who", "whom", "my", "i", "if", "just", "about", "there",
    "from", "at", "on", "or", "do", "does", "did", "he", "she", "his", "her", "him", "them", "then", "than", "when",
    "where", "how", "why", "all", "any", "some", "get", "got", "let", "let's", "please", "thanks", "thank", "yes",
    "yeah", "okay", "ok", "i'm", "i'll", "i've", "it's", "don't", "doesn't", "didn't", "we're", "you're",
    "they're", "that's", "there's", "can't", "won't", "isn't", "by", "into", "up", "out", "us", "very", "really",
    "one", "two", "three", "need", "want", "think", "know", "make", "go", "going", "send", "see", "look", "shall",
    "may", "might", "must", "here", "now", "today", "tomorrow", "yesterday", "because", "after", "before", "over",
    "under", "again", "new", "good", "great", "fine", "sure", "said", "say", "says", "like", "more", "most",
};

constexpr std::string_view kGerman[] = {
    "der", "das", "und", "ist", "ich", "wir", "uns", "nicht", "ein", "eine", "einen", "einem", "einer", "mit",
    "auf", "für", "von", "zu", "zum", "zur", "den", "dem", "des", "sie", "aber", "auch", "noch", "nach", "wie",
    "wer", "wo", "uhr", "bitte", "danke", "ja", "nein", "heute", "morgen", "gestern", "haben", "habe", "hat",
    "sind", "wird", "werden", "kann", "können", "muss", "müssen", "sehr", "gut", "dann", "zusammen", "niemand",
    "glaube", "hause", "mir", "dir", "ihr", "mich", "dich", "sich", "kein", "keine", "oder", "wenn", "weil",
    "dass", "schon", "hier", "jetzt", "immer", "mal", "doch", "ganz", "viel", "drei", "acht", "neun", "zehn",
    "zwei", "vier", "fünf", "halb", "geht", "gibt", "kommt", "später", "zeit", "machen",
};

// Some words sit in several tables: "que" is also in the Spanish and French ones. Such a word
// raises each of those scores alike, so it can lift them over the minimum but cannot separate
// them; the order of the tables in guess_language then decides.
constexpr std::string_view kPortuguese[] = {
    "não", "você", "eu", "uma", "os", "da", "das", "dos", "em", "nos", "é", "está", "estou", "muito", "obrigado",
    "obrigada", "ele", "ela", "nós", "com", "para", "por", "mas", "também", "isso", "isto", "aqui", "hoje",
    "amanhã", "ontem", "tenho", "quero", "dois", "três", "casa", "carro", "novo", "nova", "à", "ao", "pelo",
    "pela", "seu", "sua", "meu", "minha", "onde", "quando", "porque", "então", "já", "ainda", "sim", "tudo", "bem",
    "que", "de", "vamos", "precisamos", "quer", "ou",
};

constexpr std::string_view kSpanish[] = {
    "el", "la", "los", "las", "del", "que", "y", "en", "una", "por", "para", "con", "es", "está", "gracias",
    "muy", "pero", "como", "bueno", "vamos", "mañana", "tarde", "hola", "sí", "yo", "tú", "usted", "nosotros",
    "hoy", "ayer", "aquí", "donde", "cuando", "porque", "también", "necesito", "de", "un",
};

constexpr std::string_view kFrench[] = {
    "le", "les", "du", "des", "et", "est", "une", "nous", "vous", "je", "il", "elle", "avec", "pour",
    "pas", "ce", "sur", "dans", "mais", "ou", "où", "qui", "que", "très", "merci", "bonjour", "oui", "non",
    "aujourd'hui", "demain", "avons", "avez", "sont", "suis", "euh", "c'est", "se", "de", "un", "la",
};

constexpr std::string_view kItalian[] = {
    "il", "lo", "gli", "di", "del", "della", "che", "è", "per", "con", "non", "mi", "ti",
    "ci", "grazie", "tuo", "tua", "mio", "mia", "sono", "siamo", "ieri", "oggi", "domani", "sera", "molto",
    "anche", "ma", "perché", "quando", "ciao", "buongiorno", "sì", "abbiamo", "la", "un", "una",
};

constexpr std::string_view kDutch[] = {
    "en", "ik", "op", "de", "het", "een", "wij", "van", "dat", "dit", "ook", "nog", "wat", "wie",
    "heb", "niet", "zijn", "voor", "maar", "naar", "waar", "goed", "gaan", "graag", "vandaag", "bedankt",
    "alstublieft",
};

// Counts distinct candidates, not occurrences in the text: "the the the" gives one candidate and
// scores 1. Because it walks the candidates and not the table, an entry listed twice would still
// count once.
std::size_t score(std::span<const std::string_view> table, const std::set<std::string>& candidates) {
    return static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const std::string& word) {
        return std::find(table.begin(), table.end(), word) != table.end();
    }));
}

bool in_range(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// Classes a code point by fixed ranges and returns none for what should not weigh in, such as
// spaces and digits. The ranges of different scripts do not overlap, so the order of the tests
// does not change the result.
std::optional<Script> script_of(char32_t c) {
    if (in_range(c, 0x3040, 0x30FF) || in_range(c, 0x31F0, 0x31FF) || in_range(c, 0xFF66, 0xFF9D))
        return Script::Kana;
    if (in_range(c, 0x3400, 0x4DBF) || in_range(c, 0x4E00, 0x9FFF) || in_range(c, 0xF900, 0xFAFF) ||
        in_range(c, 0x20000, 0x2FA1F))
        return Script::Han;
    if (in_range(c, 0xA960, 0xA97F) || in_range(c, 0x1100, 0x11FF) || in_range(c, 0x3130, 0x318F) ||
        in_range(c, 0xAC00, 0xD7FF))
        return Script::Hangul;
    if (in_range(c, 0x0400, 0x052F) || in_range(c, 0x2DE0, 0x2DFF) || in_range(c, 0xA640, 0xA69F))
        return Script::Cyrillic;
    if (in_range(c, 0x0370, 0x03FF) || in_range(c, 0x1F00, 0x1FFF)) return Script::Greek;
    if (in_range(c, 0x0600, 0x06FF) || in_range(c, 0x0750, 0x077F) || in_range(c, 0x08A0, 0x08FF) ||
        in_range(c, 0xFB50, 0xFDFF) || in_range(c, 0xFE70, 0xFEFF))
        return Script::Arabic;
    if (in_range(c, 0x0590, 0x05FF)) return Script::Hebrew;
    if (in_range(c, 0x0900, 0x097F)) return Script::Devanagari;
    if (in_range(c, 0x0E00, 0x0E7F)) return Script::Thai;
    // Code points up to U+024F mix letters with digits, spaces and punctuation, hence the extra
    // is_letter test; without it "12345678 !!!!" would count as Latin. The other ranges are taken
    // whole.
    if (in_range(c, 0x1E00, 0x1EFF) || (c <= 0x024F && is_letter(c))) return Script::Latin;
    return std::nullopt;
}

}  // namespace

// Tallies the classed code points per script and returns the script that holds at least 70 % of
// them. Unclassed characters are left out of the total, so digits and punctuation neither help nor
// dilute a script.
Script detect_script(std::string_view text) {
    std::vector<std::pair<Script, std::size_t>> counts;  // in order of first appearance
    std::size_t total = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<Script> script = script_of(next_code_point(text, i));
        if (!script) continue;
        ++total;
        auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == *script; });
        if (found == counts.end())
            counts.emplace_back(*script, 1);
        else
            ++found->second;
    }
    // Too few characters to judge. Past this point counts has at least one entry, which the
    // front() call below relies on.
    if (total < 8) return Script::Undetermined;

    // Japanese mixes kana and kanji: the two count together.
    std::size_t kana = 0;
    std::size_t han = 0;
    // The predicate does two jobs: it saves the two tallies and removes their entries. A script
    // has at most one entry, so plain assignment is enough.
    std::erase_if(counts, [&](const auto& entry) {
        if (entry.first == Script::Kana) kana = entry.second;
        if (entry.first == Script::Han) han = entry.second;
        return entry.first == Script::Kana || entry.first == Script::Han;
    });
    // A single kana is enough to label the sum Kana; only text without kana stays Han. Four kanji
    // and six kana become one Kana entry of 10.
    if (kana + han > 0) counts.emplace_back(kana != 0 ? Script::Kana : Script::Han, kana + han);

    const auto* best = &counts.front();
    for (const auto& entry : counts)
        if (entry.second >= best->second) best = &entry;
    // Whole-number form of the 70 % test: 10 Latin letters of 13 give 100 >= 91 and pass, 5 of 8
    // give 50 >= 56 and fail. Two scripts with equal tallies hold at most half each, so a tie
    // never gets through.
    return best->second * 10 >= total * 7 ? best->first : Script::Undetermined;
}

// Ignores case and surrounding blanks, and accepts whatever starts with "en", so "en_US.UTF-8",
// "eng" and "english" all pass, while "e-n" does not.
bool is_english_code(std::string_view code) {
    const std::string lowered = lowercase_text(trim_text(code));
    const std::string_view primary = std::string_view(lowered).substr(0, lowered.find_first_of("-.@_"));
    return primary.size() >= 2 && lowered.starts_with("en");
}

// Cuts the text at each character that is not a letter, digit or apostrophe and returns the
// lowercased pieces as a set, so repeats collapse. "b-c" gives "b" and "c"; "don't" stays whole.
std::set<std::string> stop_word_candidates(std::string_view text) {
    std::set<std::string> candidates;
    auto keep = [&](std::string_view piece) {
        if (piece.empty()) return;
        const std::string lowered = lowercase_text(piece);
        std::string word;
        word.reserve(lowered.size());
        for (std::size_t i = 0; i < lowered.size();) {
            const std::size_t start = i;
            // A typographic apostrophe becomes the straight one used in the tables. Other
            // characters are copied as their original bytes, from start to the advanced i.
            if (next_code_point(lowered, i) == U'\u2019')
                word += '\'';
            else
                word.append(lowered, start, i - start);
        }
        candidates.insert(std::move(word));
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t here = i;
        const char32_t c = next_code_point(text, i);
        if (is_letter(c) || is_digit(c) || c == U'\'' || c == U'\u2019') continue;
        keep(text.substr(start, here - start));
        start = i;
    }
    // The last word has no separator after it, so it is kept here; if the text ends in a separator
    // the piece is empty and is dropped.
    keep(text.substr(start));
    return candidates;
}

// Picks the best-scoring foreign language, or none when the evidence is thin or English scores at
// least as high.
std::optional<std::string> guess_language(std::string_view text) {
    const std::set<std::string> candidates = stop_word_candidates(text);
    const std::size_t english = score(kEnglish, candidates);
    std::pair<std::string_view, std::size_t> best{"de", score(kGerman, candidates)};
    const std::pair<std::string_view, std::span<const std::string_view>> others[] = {
        {"pt", kPortuguese}, {"es", kSpanish}, {"fr", kFrench}, {"it", kItalian}, {"nl", kDutch}};
    for (const auto& [code, table] : others) {
        const std::size_t s = score(table, candidates);
        // Strictly greater, so a tie keeps the earlier language: "que de" scores 2 in Portuguese,
        // Spanish and French and yields "pt". German, the starting value, wins every tie it is
        // part of.
        if (s > best.second) best = {code, s};
    }
    // "ich und the and" scores 2 for German and 2 for English, so no language is returned.
    if (best.second >= 2 && english < best.second) return std::string(best.first);
    return std::nullopt;
}

std::size_t count_wordlike(std::span<const std::string_view> words) {
    return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [](std::string_view word) {
        const GraphemeIndex index = index_graphemes(word);
        for (std::size_t g = 0; g < index.size(); ++g) {
            const std::string_view grapheme = grapheme_at(index, g);
            if (is_letter_grapheme(grapheme) || is_digit_grapheme(grapheme)) return true;
        }
        return false;
    }));
}

bool english_rules_apply(std::string_view text, std::optional<std::string_view> language) {
    const Script script = detect_script(text);
    // A clear foreign script overrules even an explicit "en". Undetermined goes on, since short
    // text often has too few letters to class.
    if (script != Script::Latin && script != Script::Undetermined) return false;
    const std::string code = lowercase_text(trim_text(language.value_or("")));
    if (code.empty() || code == "auto") {
        const std::vector<std::string_view> words = split_words(text);
        // Under four wordlike words the guess is not consulted and the text is treated as English.
        if (count_wordlike(words) < 4) return true;
        const std::optional<std::string> guess = guess_language(text);
        return !guess || is_english_code(*guess);
    }
    return is_english_code(code);
}

}  // namespace quelvorant::pipeline
