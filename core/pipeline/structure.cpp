/*
 * Finds a spoken layout command at the start or the end of a text and returns the text without it,
 * provided that what remains has enough words and items to be worth laying out. The patterns are
 * assembled from shared fragments, and their named groups are the link to the code: the parsing
 * helpers read the count, noun, adjective, openers and tail by name. apply_structure_commands
 * trims the text and runs four steps in turn, each of which matches its pattern, checks the
 * content and strips the separators left at the cut. A step that fails any check yields none, and
 * the next one is tried.
 */
#include "core/pipeline/structure.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline/language.h"
#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

namespace {

// What must stand before a command at the end of the text. A comma is not among these marks, so
// "eggs, milk, put this into a list" is not read as an end command.
constexpr std::string_view kTerminator = R"([.!?;:–—…\n])";
constexpr std::string_view kLeadIns =
    R"((?:(?:okay|ok|so|alright|right|well|now|hey|and|also|then|actually)(?:\s*,\s*|\s+)){0,2})";
constexpr std::string_view kClosingWords = R"([\s\p{P}]*(?:(?:please|thanks|thank\s+you|for\s+me|now|okay|ok)\b[\s\p{P}]*)*)";
// The white space here excludes line breaks, so a newline right after the command is left for the
// part of the pattern that ends the command.
constexpr std::string_view kTrailingPlease = R"([^\S\n]*(?:,?[^\S\n]*please[^\S\n]*)?)";
constexpr std::string_view kPoliteOpening = R"((?:please[\s,]+)?(?:(?:can|could|would)\s+you[\s,]+)?(?:please[\s,]+)?)";
constexpr std::string_view kObject =
    R"((?:(?:this|it|that|these|them|those)(?:\s+all)?|everything|all\s+of\s+(?:this|that|it|them)|the\s+following))";

struct CountWord {
    std::string_view word;
    unsigned value;
};

// Used both to build the pattern and to look up the matched words. Entries must be lower case,
// because parse_count compares them with the lowercased group.
constexpr std::array<CountWord, 13> kCountWords{{
    {"one", 1},
    {"two", 2},
    {"three", 3},
    {"four", 4},
    {"five", 5},
    {"six", 6},
    {"seven", 7},
    {"eight", 8},
    {"nine", 9},
    {"ten", 10},
    {"a couple of", 2},
    {"a couple", 2},
    {"a few", 3},
}};

constexpr std::array<std::string_view, 7> kItemNouns{"points", "point", "bullets", "bullet points",
                                                     "bullet", "items",  "item"};

struct FormatNoun {
    std::string_view noun;
    FormatKind kind;
};

// Serves format_fragment as the list of nouns and format_kind as the lookup table, so a new entry
// takes effect in both. No noun here is the beginning of another, which is why they are joined
// without sorting.
constexpr std::array<FormatNoun, 7> kFormatNouns{{
    {"numbered list", FormatKind::List},
    {"bulleted list", FormatKind::List},
    {"bullet list", FormatKind::List},
    {"email", FormatKind::LetterLike},
    {"notes", FormatKind::LetterLike},
    {"prose", FormatKind::LetterLike},
    {"list", FormatKind::List},
}};

// Each template is a format string whose {} receives kObject, so a regex quantifier in braces
// would have to be written with doubled braces here.
constexpr std::array<std::string_view, 8> kVerbPhraseTemplates{
    R"(put\s+{}\s+(?:into|in|as))",
    R"(write\s+{}(?:\s+out)?\s+(?:in|as))",
    R"(format\s+{}\s+(?:into|in|as))",
    R"(make\s+{}(?:\s+(?:into|in))?)",
    R"(turn\s+{}\s+into)",
    R"(break\s+{}(?:\s+down)?\s+into)",
    R"(split\s+{}\s+into)",
    R"(summari[sz]e\s+{}\s+(?:into|in|as))",
};

// Both limits are inclusive. "one" is in the word table but falls below the minimum, so "one
// point" never makes a command.
constexpr unsigned kMinCount = 2;
constexpr unsigned kMaxCount = 20;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Alternatives are tried from left to right, so a phrase such as "bullet points" has to come
// before its own beginning, "bullet".
std::string join_longest_first(std::vector<std::string> alternatives) {
    std::stable_sort(alternatives.begin(), alternatives.end(), [](const std::string& a, const std::string& b) {
        return index_graphemes(a).size() > index_graphemes(b).size();
    });
    return join(alternatives, "|");
}

std::string count_fragment() {
    std::vector<std::string> counts;
    for (const CountWord& count : kCountWords) counts.push_back(escape_literal(count.word));
    // This entry is sorted among the words by the length of its pattern text, which does no harm
    // since no count word starts with a digit.
    counts.emplace_back(R"(\d+)");
    std::vector<std::string> nouns;
    for (const std::string_view noun : kItemNouns) nouns.push_back(escape_literal(noun));
    return fmt::format(R"((?<count>{})\s+(?:(?<adjective>numbered|bulleted|short|quick)\s+)?(?<noun>{})\b)",
                       join_longest_first(std::move(counts)), join_longest_first(std::move(nouns)));
}

std::string format_fragment() {
    std::vector<std::string> nouns;
    for (const FormatNoun& noun : kFormatNouns) {
        std::string pattern;
        // Any run of white space between the words of a noun is accepted; format_kind reduces it
        // to one space again before its lookup.
        for (const char c : noun.noun) {
            if (c == ' ')
                pattern += R"(\s+)";
            else
                pattern += c;
        }
        nouns.push_back(std::move(pattern));
    }
    return fmt::format(
        R"({}(?:write|make|format|put|turn)\s+{}\s+(?:as\s+(?:an?\s+)?|(?:in)?to\s+(?:an?\s+)?|an?\s+)(?<noun>{})\b)",
        kPoliteOpening, kObject, join(nouns, "|"));
}

std::string verb_phrases() {
    std::vector<std::string> phrases;
    for (const std::string_view phrase : kVerbPhraseTemplates) phrases.push_back(fmt::format(fmt::runtime(phrase), kObject));
    return join(phrases, "|");
}

// Wider than verb_phrases, which end commands use: at the start the object may be missing ("write
// in") or be up to three free words ("summarize the sales meeting in"). The {0,3} needs no
// escaping because this text reaches fmt::format only as an argument.
std::string opening_verbs() {
    return join({R"(give\s+me)", "list", R"(summari[sz]e(?:\s+[\p{L}\p{N}'’-]+){0,3}\s+(?:into|in|as))",
                 fmt::format(R"(write(?:\s+{})?(?:\s+out)?\s+(?:in|as))", kObject), verb_phrases()},
                "|");
}

// The command opens either with a verb phrase (leadIn) or with just "in" or "as" (bare), and
// try_start_count treats the bare form more strictly. The introducer group keeps the mark after
// the command, since a colon or newline promises a list more clearly than a full stop.
std::string build_start_count() {
    return fmt::format(R"(^{}{}(?:(?<leadIn>{})|(?<bare>in|as))\s+{}{}(?<introducer>[:.!?\n]))", kLeadIns,
                       kPoliteOpening, opening_verbs(), count_fragment(), kTrailingPlease);
}

// The openers group begins where the command begins, even when it matches no words, and that is
// where text_before_command cuts. The terminator before it therefore stays with the content.
std::string build_end_count() {
    return fmt::format(R"({}\s*(?<openers>{}){}(?<leadIn>{})\s+{}(?<tail>{})$)", kTerminator, kLeadIns,
                       kPoliteOpening, verb_phrases(), count_fragment(), kClosingWords);
}

// Only a colon or a line break may follow the command here, while a start command with a count
// also accepts ".", "!" and "?".
std::string build_start_format() {
    return fmt::format(R"(^{}{}{}[:\n])", kLeadIns, format_fragment(), kTrailingPlease);
}

std::string build_end_format() {
    return fmt::format(R"({}\s*(?<openers>{}){}(?<tail>{})$)", kTerminator, kLeadIns, format_fragment(),
                       kClosingWords);
}

// These patterns take a builder function because their text is put together at run time. constinit
// makes the compiler reject an object that would need dynamic initialisation, so the order in
// which statics are initialised does not matter to them.
constinit const LazyPattern kStartCount{build_start_count, true};
constinit const LazyPattern kEndCount{build_end_count, true};
constinit const LazyPattern kStartFormat{build_start_format, true};
constinit const LazyPattern kEndFormat{build_end_format, true};

constinit const LazyPattern kOrdinalCue{
    R"(\b(?:first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth|finally|lastly)\b)", true};
// White space is required on both sides, so the hyphen in "warm-up" does not split an item.
constinit const LazyPattern kSpokenDash{R"(\s[-–—]\s)", false};
// Unlike the leading set below, this one leaves out ".", "!", "?" and "…", so the content before
// an end command keeps its closing sentence mark.
constinit const LazyPattern kTrailingSeparators{R"([\s,;:–—]+$)", false};
constinit const LazyPattern kLeadingSeparators{R"(^[\s,;:.!?–—…]+)", false};
constinit const LazyPattern kSpaceRuns{R"(\s{2,})", false};

// The list is kept by hand: a pattern declared above has to be added here too to be reached
// through the listing.
const BuiltinPatternListing listed_patterns{"structure", [] {
    for (const LazyPattern* pattern : {&kStartCount, &kEndCount, &kStartFormat, &kEndFormat, &kOrdinalCue,
                                       &kSpokenDash, &kTrailingSeparators, &kLeadingSeparators, &kSpaceRuns})
        pattern->get();
}};

std::optional<std::string> lowercase_group(const Captures& match, std::string_view name) {
    const std::optional<NamedGroup> group = named_group(match, name);
    if (!group) return std::nullopt;
    return lowercase_text(group->text);
}

// A plain decimal number with an optional "+"; digits other than ASCII, or a
// number too large for the type, give none.
std::optional<unsigned> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With a
        // 32-bit type, 429496729 followed by 5 just fits, and followed by 6 it gives none.
        if (value > (std::numeric_limits<unsigned>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::size_t word_count(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    return count_wordlike(words);
}

// Tells wording that clearly asks for a list from phrases common in ordinary speech: "three
// bullets" and "three numbered items" pass, "three points" and "three short items" do not.
bool names_a_list(const Captures& match) {
    const std::optional<std::string> noun = lowercase_group(match, "noun");
    if (noun && (*noun == "bullet points" || *noun == "bullets")) return true;
    const std::optional<std::string> adjective = lowercase_group(match, "adjective");
    return adjective && (*adjective == "numbered" || *adjective == "bulleted");
}

bool is_item_separator(std::string_view grapheme) {
    static constexpr std::array<std::string_view, 7> kSeparators{",", ";", ":", ".", "!", "?", "…"};
    return is_line_break_grapheme(grapheme) ||
           std::find(kSeparators.begin(), kSeparators.end(), grapheme) != kSeparators.end();
}

// Runs of white space are reduced throughout the text, not just at the cut: a blank line becomes
// one space, while a single line break stays.
std::string strip_separators(const Pattern& separators, std::string_view text) {
    const std::string stripped = replace_matches(separators, text, "");
    const std::string single = replace_matches(kSpaceRuns.get(), stripped, " ");
    return std::string(trim_text(single));
}

std::string_view after_match(const Captures& match, std::string_view text) { return text.substr(match.span().end); }

std::optional<std::string> try_start_count(std::string_view text) {
    const std::optional<Captures> match = first_match(kStartCount.get(), text);
    if (!match) return std::nullopt;
    const std::optional<unsigned> count = parse_count(*match);
    if (!count) return std::nullopt;
    // "in three points" may simply begin a sentence, so without a verb the wording itself must
    // name a list.
    if (named_group(*match, "bare") && !names_a_list(*match)) return std::nullopt;
    const std::string_view content = after_match(*match, text);
    const std::optional<NamedGroup> introducer = named_group(*match, "introducer");
    const bool listed = introducer && (introducer->text == ":" || introducer->text == "\n");
    // A colon or newline lets the stated count decide; after any other mark at least three items
    // are needed. "give me two points: red apples, green pears" passes with two items and four
    // words, but with a full stop in place of the colon it is refused.
    const std::size_t needed = listed ? *count : std::max(*count, 3U);
    if (word_count(content) < std::max(*count, 3U) || count_items(content) < needed) return std::nullopt;
    return strip_leading_separators(content);
}

// The list wording is required even with a verb, and the count is a minimum: more items than
// announced are accepted. "milk, eggs, bread. put this in three bullets please" has three items
// and three words, and leaves "milk, eggs, bread."
std::optional<std::string> try_end_count(std::string_view text) {
    const std::optional<Captures> match = first_match(kEndCount.get(), text);
    if (!match) return std::nullopt;
    const std::optional<unsigned> count = parse_count(*match);
    if (!count || !names_a_list(*match)) return std::nullopt;
    const std::optional<std::string> content = text_before_command(*match, text);
    if (!content) return std::nullopt;
    if (count_items(*content) < *count || word_count(*content) < std::max(*count, 3U)) return std::nullopt;
    return strip_trailing_separators(*content);
}

// With no count to compare against, a list needs two items; the letter-like kinds need only the
// three words, as prose may hold no separators at all.
bool format_content_fits(std::string_view content, FormatKind kind) {
    return word_count(content) >= 3 && (kind != FormatKind::List || count_items(content) >= 2);
}

std::optional<std::string> try_start_format(std::string_view text) {
    const std::optional<Captures> match = first_match(kStartFormat.get(), text);
    if (!match) return std::nullopt;
    const std::optional<FormatKind> kind = format_kind(*match);
    if (!kind) return std::nullopt;
    const std::string_view content = after_match(*match, text);
    if (!format_content_fits(content, *kind)) return std::nullopt;
    return strip_leading_separators(content);
}

std::optional<std::string> try_end_format(std::string_view text) {
    const std::optional<Captures> match = first_match(kEndFormat.get(), text);
    if (!match) return std::nullopt;
    const std::optional<FormatKind> kind = format_kind(*match);
    if (!kind) return std::nullopt;
    const std::optional<std::string> content = text_before_command(*match, text);
    if (!content || !format_content_fits(*content, *kind)) return std::nullopt;
    return strip_trailing_separators(*content);
}

}  // namespace

const Pattern& start_count_command() { return kStartCount.get(); }
const Pattern& end_count_command() { return kEndCount.get(); }
const Pattern& start_format_command() { return kStartFormat.get(); }
const Pattern& end_format_command() { return kEndFormat.get(); }

// Looks the lowercased words up first and parses digits otherwise, then applies the limits to
// both: "a few" gives 3, while "1" and "21" give none.
std::optional<unsigned> parse_count(const Captures& match) {
    const std::optional<std::string> count = lowercase_group(match, "count");
    if (!count) return std::nullopt;
    std::optional<unsigned> value;
    const auto word = std::find_if(kCountWords.begin(), kCountWords.end(),
                                   [&](const CountWord& entry) { return entry.word == *count; });
    if (word != kCountWords.end())
        value = word->value;
    else
        value = parse_unsigned(*count);
    if (!value || *value < kMinCount || *value > kMaxCount) return std::nullopt;
    return value;
}

std::optional<FormatKind> format_kind(const Captures& match) {
    const std::optional<std::string> noun = lowercase_group(match, "noun");
    if (!noun) return std::nullopt;
    std::string joined;
    for (const std::string_view word : split_words(*noun)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    for (const FormatNoun& entry : kFormatNouns)
        if (entry.noun == joined) return entry.kind;
    return std::nullopt;
}

// Ordinal words and spaced dashes are turned into line breaks, then the stretches between
// separators that hold a letter or digit are counted. "first milk second eggs and finally bread"
// gives 3. The rewritten copy serves the count alone, so callers keep their ordinals.
std::size_t count_items(std::string_view text) {
    const std::string cued = replace_matches(kOrdinalCue.get(), text, "\n");
    const std::string dashed = replace_matches(kSpokenDash.get(), cued, "\n");
    const GraphemeIndex index = index_graphemes(dashed);
    std::size_t items = 0;
    bool wordlike = false;
    for (std::size_t g = 0; g < index.size(); ++g) {
        const std::string_view grapheme = grapheme_at(index, g);
        if (is_item_separator(grapheme)) {
            // Counting only after a letter or digit keeps neighbouring marks, such as a comma
            // before a line break, from adding empty items.
            if (wordlike) ++items;
            wordlike = false;
        } else if (is_letter_grapheme(grapheme) || is_digit_grapheme(grapheme)) {
            wordlike = true;
        }
    }
    // The last item usually has no separator after it.
    if (wordlike) ++items;
    return items;
}

// Gives none when more than three words follow the command or when the match has no openers group;
// a missing tail is accepted.
std::optional<std::string> text_before_command(const Captures& match, std::string_view text) {
    const std::optional<NamedGroup> tail = named_group(match, "tail");
    const std::optional<NamedGroup> openers = named_group(match, "openers");
    if (!openers) return std::nullopt;
    if (tail && word_count(tail->text) > 3) return std::nullopt;
    return std::string(text.substr(0, openers->span.start));
}

std::string strip_leading_separators(std::string_view text) { return strip_separators(kLeadingSeparators.get(), text); }

std::string strip_trailing_separators(std::string_view text) {
    return strip_separators(kTrailingSeparators.get(), text);
}

std::optional<std::string> apply_structure_commands(std::string_view text) {
    // The patterns are anchored to the start or end of the text, so surrounding white space has to
    // go first.
    const std::string_view trimmed = trim_text(text);
    if (trimmed.empty()) return std::nullopt;
    // The order is the precedence: commands with a count come before those without, and within
    // each pair the start of the text before its end. At most one command is removed per call.
    for (auto step : {try_start_count, try_end_count, try_start_format, try_end_format})
        if (std::optional<std::string> result = step(trimmed)) return result;
    return std::nullopt;
}

}  // namespace quelvorant::pipeline
