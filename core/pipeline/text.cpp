/*
 * Handles UTF-8 text by code point, by grapheme (what a reader sees as one character) and by word,
 * and builds case mappings and comparison keys on top. Offsets into text are byte offsets, while a
 * GraphemeIndex is addressed by grapheme number. Grapheme work goes through GraphemeBreaks, which
 * borrows an ICU iterator from a shared, mutex-guarded pool and falls back to code points when ICU
 * cannot supply one. Matching folds both sides into keys without case or most accents and compares
 * them grapheme by grapheme, so a match cannot end inside a character. Malformed bytes are read as
 * U+FFFD instead of raising an error.
 */
#include "core/pipeline/text.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quelvorant::pipeline {
namespace {

// Takes the offset just behind a character and moves it to that character's first byte: for a
// two-byte "é" at the start of a text, 2 becomes 0. The offset must be above 0 and fit in 32 bits,
// because the macro indexes from the start of the text.
char32_t previous_code_point(std::string_view text, std::size_t& offset) {
    auto i = static_cast<int32_t>(offset);
    UChar32 c = 0;
    U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    offset = static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

// The text without the leading and trailing characters that `trimmed` accepts.
template <class Trimmed>
std::string_view trim_where(std::string_view text, Trimmed trimmed) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!trimmed(next_code_point(text, next))) break;
        start = next;
    }
    // The backward scan stops at `start`, so a text made up only of trimmed characters gives an
    // empty view and the two ends never cross.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t previous = end;
        if (!trimmed(previous_code_point(text, previous))) break;
        end = previous;
    }
    return text.substr(start, end - start);
}

// The character break iterator is costly to create, so clones of one
// prototype wait in a pool and each use borrows one. (No thread_local: one
// with a destructor crashes at thread exit in the static MinGW build.) The
// pool is never freed, so a thread still running at exit can go on using it.
class BreakerPool {
public:
    // On failure the prototype stays null. take() then hands out null, and GraphemeBreaks treats
    // each code point as a grapheme.
    BreakerPool() {
        UErrorCode status = U_ZERO_ERROR;
        prototype_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) prototype_.reset();
    }

    // None without break data.
    std::unique_ptr<icu::BreakIterator> take() {
        // The lock covers cloning as well as the list, so only one thread at a time touches the
        // prototype. An idle iterator still refers to the text of its last user and must be set on
        // a new one before use. The pool grows only when more iterators are in use at once than
        // ever before.
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<icu::BreakIterator> breaker = std::move(idle_.back());
            idle_.pop_back();
            return breaker;
        }
        return std::unique_ptr<icu::BreakIterator>(prototype_ ? prototype_->clone() : nullptr);
    }

    void give_back(std::unique_ptr<icu::BreakIterator> breaker) {
        if (!breaker) return;
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(breaker));
    }

private:
    std::mutex mutex_;
    std::unique_ptr<icu::BreakIterator> prototype_;
    std::vector<std::unique_ptr<icu::BreakIterator>> idle_;
};

// Initialisation of a local static runs once even if several threads arrive together, so the pool
// needs no explicit setup call.
BreakerPool& breaker_pool() {
    static BreakerPool* const pool = new BreakerPool;
    return *pool;
}

// A borrowed break iterator set on one text. Without break data every
// character is a grapheme.
class GraphemeBreaks {
public:
    // The text is not copied and must outlive this object. `owned_` keeps the iterator so that it
    // can go back to the pool, while `breaker_` says whether it may be used: a failure to open or
    // set the text clears only `breaker_`, which selects the fallback.
    explicit GraphemeBreaks(std::string_view text)
        : text_(text), owned_(breaker_pool().take()), breaker_(owned_.get()) {
        if (breaker_ == nullptr) return;
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
        opened_ = U_SUCCESS(status);
        if (opened_) breaker_->setText(&utext_, status);
        if (U_FAILURE(status)) breaker_ = nullptr;
    }
    // `opened_` is tracked apart from `breaker_` because setText can fail after the UText was
    // opened, and it must be closed in that case too.
    ~GraphemeBreaks() {
        if (opened_) utext_close(&utext_);
        breaker_pool().give_back(std::move(owned_));
    }
    // A copy would close the same UText a second time and have no iterator of its own to return.
    GraphemeBreaks(const GraphemeBreaks&) = delete;
    GraphemeBreaks& operator=(const GraphemeBreaks&) = delete;

    // The first boundary after `offset` (which is below the text's length).
    std::size_t following(std::size_t offset) {
        if (breaker_ == nullptr) {
            next_code_point(text_, offset);
            return offset;
        }
        const int32_t b = breaker_->following(static_cast<int32_t>(offset));
        // Reading DONE as the end of the text guarantees progress, which the loop in
        // grapheme_boundaries relies on to finish.
        return b == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(b);
    }

    // The last boundary before `offset` (which is above 0).
    std::size_t preceding(std::size_t offset) {
        if (breaker_ == nullptr) {
            previous_code_point(text_, offset);
            return offset;
        }
        const int32_t b = breaker_->preceding(static_cast<int32_t>(offset));
        return b == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(b);
    }

    bool is_boundary(std::size_t offset) {
        if (offset == 0 || offset >= text_.size()) return true;
        // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character.
        // In "é" (C3 A9) offset 1 holds A9, which masks to 80 and is no boundary.
        if (breaker_ == nullptr) return (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80;
        return breaker_->isBoundary(static_cast<int32_t>(offset));
    }

private:
    std::string_view text_;
    std::unique_ptr<icu::BreakIterator> owned_;
    // Must stay declared after `owned_`: members are initialised in declaration order, and this
    // pointer is read from it.
    icu::BreakIterator* breaker_;
    UText utext_ = UTEXT_INITIALIZER;
    bool opened_ = false;
};

// The result begins with 0 and ends with the text's length, so n graphemes give n + 1 offsets and
// an empty text gives just {0}. For "e", a combining acute (two bytes) and "x" the offsets are 0,
// 3 and 4.
std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    std::vector<std::size_t> offsets{0};
    GraphemeBreaks breaks(text);
    while (offsets.back() < text.size()) offsets.push_back(breaks.following(offsets.back()));
    return offsets;
}

// The text must not be empty, since next_code_point reads a byte before anything else. The same
// holds for is_single_code_point below.
char32_t first_code_point(std::string_view text) {
    std::size_t i = 0;
    return next_code_point(text, i);
}

bool is_single_code_point(std::string_view text) {
    std::size_t i = 0;
    next_code_point(text, i);
    return i == text.size();
}

using UCaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Surrogate pairs are joined into one code point before encoding. A lone surrogate ends up as
// U+FFFD through append_code_point.
void append_utf16(std::string& out, const UChar* units, int32_t length) {
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(units, i, length, c);
        append_code_point(out, static_cast<char32_t>(c));
    }
}

// Maps one code point on its own; the result may be longer, as "ß" becomes "SS" in upper case.
// Rules that look at neighbours cannot apply, so a capital sigma at the end of a word becomes the
// ordinary "σ". `c` must be a valid code point, which next_code_point ensures. If ICU reports an
// error, the character is kept as it is.
void append_mapped(std::string& out, char32_t c, UCaseFunction map) {
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar mapped[16];
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish or Lithuanian rules.
    const int32_t length = map(mapped, 16, source, source_length, "", &status);
    if (U_FAILURE(status)) {
        append_code_point(out, c);
        return;
    }
    append_utf16(out, mapped, length);
}

// Uses full case folding, which can lengthen the text: "ß" becomes "ss", so "Straße" and "STRASSE"
// get the same key. The ASCII branch gives what ICU would give, without the call.
void append_folded(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar folded[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded, 16, source, source_length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        append_code_point(out, c);
        return;
    }
    append_utf16(out, folded, length);
}

// The grapheme-extend property also covers some characters outside the two mark categories. Other
// spacing marks are not counted and are treated as base characters in comparison_key.
bool is_combining_mark(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool in_range(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// Characters whose accents the key strips by decomposing them.
bool decomposes_for_key(char32_t c) {
    return in_range(c, 0x00C0, 0x024F) || in_range(c, 0x0385, 0x03D4) || in_range(c, 0x0400, 0x04F9) ||
           in_range(c, 0x1E00, 0x1EF9) || in_range(c, 0x1F00, 0x1FFC) || c == 0x0344 || c == 0x212B ||
           c == 0x2260 || c == 0x226E || c == 0x226F;
}

// ICU owns the returned instance, so it must not be deleted. Null means that the normalisation
// data could not be loaded, and comparison_key then skips that step.
const icu::Normalizer2* normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
}

// Keys of the graphemes of an index, computed once for repeated matching.
std::vector<std::string> grapheme_keys(const GraphemeIndex& index) {
    std::vector<std::string> keys;
    keys.reserve(index.size());
    for (std::size_t i = 0; i < index.size(); ++i) keys.push_back(comparison_key(grapheme_at(index, i)));
    return keys;
}

// Whether the keys of the graphemes from i on, joined, spell `key`; the
// index after the last grapheme used. `key_of`(g) gives grapheme g's key.
template <class KeyOf>
std::optional<std::size_t> keys_match_at(std::size_t count, std::size_t i, std::string_view key, KeyOf key_of) {
    // Without this check an empty key would be compared with a growing string that it can never
    // equal.
    if (key.empty()) return std::nullopt;
    std::string accumulated;
    for (std::size_t g = i; g < count; ++g) {
        accumulated += key_of(g);
        if (accumulated == key) return g + 1;
        // Stops as soon as the joined keys can no longer grow into `key`. With the key "s", a
        // grapheme "ß" gives "ss", which is already too long, so half a character never matches;
        // with the key "ss" the same grapheme matches at once.
        if (accumulated.size() > key.size() || !key.starts_with(accumulated)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The range from U+000A to U+000D takes in vertical tab and form feed as well as line feed and
// carriage return.
bool is_line_break(char32_t c) {
    return in_range(c, 0x000A, 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// Alphabetic is wider than the letter categories. A Roman numeral character such as "Ⅷ" has it
// too, so both this function and is_digit accept it.
bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Goes beyond decimal digits: "½" and "²" are accepted as other numbers. Code that needs a numeric
// value cannot rely on this test alone.
bool is_digit(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// `offset` must be below the text's length and advances by at least one byte, so loops over a text
// end even on malformed input.
char32_t next_code_point(std::string_view text, std::size_t& offset) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        ++offset;
        return byte;
    }
    // The macro's index is 32-bit; decode from a window that fits.
    const std::string_view window = text.substr(offset, 4);
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(window.data()), i, static_cast<int32_t>(window.size()), c);
    offset += static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

void append_code_point(std::string& out, char32_t c) {
    // The append macro does no checking, so surrogates and values above the Unicode range are
    // replaced before they reach it.
    if (c > 0x10FFFF || in_range(c, 0xD800, 0xDFFF)) c = 0xFFFD;
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, static_cast<UChar32>(c));
    out.append(buffer, static_cast<std::size_t>(length));
}

// U+200B lacks the White_Space property and therefore needs its own test. The result is a view
// into the caller's text.
std::string_view trim_text(std::string_view text) {
    return trim_where(text, [](char32_t c) { return c == kZeroWidthSpace || is_white_space(c); });
}

// A line break stops the scan, so spaces beyond it stay: two spaces, a line feed and " a " become
// the line feed and " a".
std::string_view trim_keep_line_breaks(std::string_view text) {
    return trim_where(text, [](char32_t c) { return c == kZeroWidthSpace || (is_white_space(c) && !is_line_break(c)); });
}

// The first code point decides for its whole grapheme, so a space that carries a combining mark
// separates words and is dropped together with the mark. Runs of white space give no empty words:
// " a  b" yields "a" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    const std::vector<std::size_t> offsets = grapheme_boundaries(text);
    std::optional<std::size_t> word_start;
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        const bool space = is_white_space(first_code_point(text.substr(offsets[i])));
        if (space && word_start) {
            words.push_back(text.substr(*word_start, offsets[i] - *word_start));
            word_start.reset();
        } else if (!space && !word_start) {
            word_start = offsets[i];
        }
    }
    if (word_start) words.push_back(text.substr(*word_start));
    return words;
}

std::string lowercase_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c < 0x80)
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        else
            append_mapped(out, c, u_strToLower);
    }
    return out;
}

std::string uppercase_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c < 0x80)
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        else
            append_mapped(out, c, u_strToUpper);
    }
    return out;
}

// The index holds its own copy of the text, so it does not depend on the argument's lifetime.
// Views obtained from grapheme_at and grapheme_range are valid only as long as the index.
GraphemeIndex index_graphemes(std::string_view text) {
    return GraphemeIndex{std::string(text), grapheme_boundaries(text)};
}

std::string_view grapheme_at(const GraphemeIndex& index, std::size_t i) { return grapheme_range(index, i, i + 1); }

// Out-of-range arguments are clamped instead of failing. For "abc" the offsets are 0 to 3 and
// `last` is 3, so i = 5 and j = 6 both become 3 and give an empty view; j below i is raised to i,
// also giving an empty view.
std::string_view grapheme_range(const GraphemeIndex& index, std::size_t i, std::size_t j) {
    const std::size_t last = index.offsets.size() - 1;
    i = std::min(i, last);
    j = std::min(std::max(i, j), last);
    return std::string_view(index.text).substr(index.offsets[i], index.offsets[j] - index.offsets[i]);
}

// The two views join up to the whole text. A leading CR LF pair comes off as one grapheme.
std::optional<std::pair<std::string_view, std::string_view>> split_first_grapheme(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::size_t first_end = GraphemeBreaks(text).following(0);
    return std::pair{text.substr(0, first_end), text.substr(first_end)};
}

// `end` is a byte offset, and values past the text mean its end. The text is cut there before
// breaking, so what follows has no influence: for "e" plus a combining acute, an `end` of 1 gives
// the bare "e".
std::optional<std::string_view> last_grapheme(std::string_view text, std::size_t end) {
    text = text.substr(0, std::min(end, text.size()));
    if (text.empty()) return std::nullopt;
    return text.substr(GraphemeBreaks(text).preceding(text.size()));
}

// The byte comparison alone would find "e" at the start of "e" plus a combining acute; the
// boundary test refuses it, because the prefix ends inside a grapheme. An empty prefix is
// accepted.
bool starts_with_at_boundary(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) && GraphemeBreaks(text).is_boundary(prefix.size());
}

// The boundary is checked where the suffix begins, so a line feed is not accepted as the end of a
// text that closes with CR LF.
bool ends_with_at_boundary(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix) && GraphemeBreaks(text).is_boundary(text.size() - suffix.size());
}

bool is_letter_grapheme(std::string_view grapheme) {
    return !grapheme.empty() && is_letter(first_code_point(grapheme));
}

bool is_digit_grapheme(std::string_view grapheme) {
    return !grapheme.empty() && is_digit(first_code_point(grapheme));
}

// A CR LF pair is one grapheme and is recognised by its CR. For the same reason
// is_inline_space_grapheme rejects it.
bool is_line_break_grapheme(std::string_view grapheme) {
    return !grapheme.empty() && is_line_break(first_code_point(grapheme));
}

bool is_inline_space_grapheme(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    const char32_t c = first_code_point(grapheme);
    return is_white_space(c) && !is_line_break(c);
}

bool has_case(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    if (is_single_code_point(grapheme)) {
        const auto c = static_cast<UChar32>(first_code_point(grapheme));
        // The properties catch letters that have a case but no counterpart, such as "ĸ", which the
        // mapping comparison below would miss.
        if (u_hasBinaryProperty(c, UCHAR_LOWERCASE) || u_hasBinaryProperty(c, UCHAR_UPPERCASE) ||
            u_charType(c) == U_TITLECASE_LETTER)
            return true;
    }
    return uppercase_text(grapheme) != grapheme || lowercase_text(grapheme) != grapheme;
}

bool is_lowercase_grapheme(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    if (is_single_code_point(grapheme) &&
        u_hasBinaryProperty(static_cast<UChar32>(first_code_point(grapheme)), UCHAR_LOWERCASE))
        return true;
    // Text without case, such as "1", also equals its own lower-case form, so has_case is needed
    // to rule it out. is_uppercase_grapheme relies on the same pair of tests.
    return lowercase_text(grapheme) == grapheme && has_case(grapheme);
}

bool is_uppercase_grapheme(std::string_view grapheme) {
    if (grapheme.empty()) return false;
    if (is_single_code_point(grapheme) &&
        u_hasBinaryProperty(static_cast<UChar32>(first_code_point(grapheme)), UCHAR_UPPERCASE))
        return true;
    return uppercase_text(grapheme) == grapheme && has_case(grapheme);
}

// Composes first, so that "é" and "e" plus a combining acute follow the same path, then folds case
// and drops accents; both spellings, and "É" too, give "e". Text that is not empty always gives a
// key that is not empty, because its first character is kept even when it is a mark.
std::string comparison_key(std::string_view text) {
    std::string key;
    if (text.empty()) return key;
    icu::UnicodeString composed = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (const icu::Normalizer2* nfc = normalizer(true)) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString normalized = nfc->normalize(composed, status);
        if (U_SUCCESS(status)) composed = std::move(normalized);
    }
    const icu::Normalizer2* nfd = normalizer(false);
    key.reserve(text.size());
    bool latin_greek_cyrillic = false;
    bool first = true;
    for (int32_t i = 0; i < composed.length();) {
        const auto c = static_cast<char32_t>(composed.char32At(i));
        i = composed.moveIndex32(i, 1);
        if (is_combining_mark(c) && !first) {
            // Marks from the two general ranges are dropped after any base. Other marks are
            // dropped only after a Latin, Greek or Cyrillic base and kept elsewhere, so Hebrew
            // vowel points still tell words apart.
            if (!latin_greek_cyrillic && !in_range(c, 0x0300, 0x036F) && !in_range(c, 0x0483, 0x0489))
                append_folded(key, c);
            first = false;
            continue;
        }
        first = false;
        latin_greek_cyrillic = c < 0x0510 || in_range(c, 0x1E00, 0x1FFF);
        icu::UnicodeString decomposition;
        // getDecomposition returns false for a character that has none. "đ" is such a case: it is
        // in range but goes into the key as it is, and so stays distinct from "d".
        if (decomposes_for_key(c) && nfd != nullptr && nfd->getDecomposition(static_cast<UChar32>(c), decomposition) &&
            !decomposition.isEmpty()) {
            for (int32_t d = 0; d < decomposition.length();) {
                const auto part = static_cast<char32_t>(decomposition.char32At(d));
                // Keeps the base and drops its marks: "ế" decomposes into "e", a circumflex and an
                // acute, and only "e" is added.
                if (d == 0 || !is_combining_mark(part)) append_folded(key, part);
                d = decomposition.moveIndex32(d, 1);
            }
        } else {
            append_folded(key, c);
        }
    }
    return key;
}

// `key` must come from comparison_key, since it is compared as it stands. The result counts
// graphemes, not bytes. Keys are computed as needed, which suits a single position; contains_word
// tries every position and prepares them beforehand.
std::optional<std::size_t> key_matches_at(const GraphemeIndex& index, std::size_t i, std::string_view key) {
    return keys_match_at(index.size(), i, key, [&](std::size_t g) { return comparison_key(grapheme_at(index, g)); });
}

bool contains_word(std::string_view term, std::string_view text) {
    if (term.empty()) return false;
    const std::string key = comparison_key(term);
    const GraphemeIndex index = index_graphemes(text);
    const std::vector<std::string> keys = grapheme_keys(index);
    auto word_like = [&](std::size_t g) {
        const std::string_view grapheme = grapheme_at(index, g);
        return is_letter_grapheme(grapheme) || is_digit_grapheme(grapheme);
    };
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::optional<std::size_t> end =
            keys_match_at(keys.size(), i, key, [&](std::size_t g) -> const std::string& { return keys[g]; });
        // A match counts only if neither neighbour is a letter or a digit. Searching for "art" in
        // "start art", the match at grapheme 2 is refused because "t" precedes it; the search goes
        // on and accepts the one at 6, which follows a space and ends the text.
        if (end && (i == 0 || !word_like(i - 1)) && (*end == index.size() || !word_like(*end))) return true;
    }
    return false;
}

}  // namespace quelvorant::pipeline
