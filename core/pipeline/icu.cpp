/*
 * Compiles regular expressions with ICU, keeps the compiled ones in a process-wide cache, and
 * searches and rewrites UTF-8 text with them. A search first makes a UTF-16 copy of the text with
 * a table of byte offsets; the matcher runs on the copy, and the table turns its indices back into
 * byte spans of the caller's text. Collecting and replacing share one walk over the matches, so
 * both skip empty matches and run out of budget in the same way. Threads share compiled patterns
 * through the locked cache and once-guards, while each search makes a matcher of its own. The rest
 * turns user phrases into pattern text and gathers the modules' built-in patterns.
 */
#include "core/pipeline/icu.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <new>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "core/log.h"
#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

struct Pattern::Impl {
    std::unique_ptr<icu::RegexPattern> regex;
};

namespace {

// ICU counts its time limit in units of 10,000 steps: 1000 units make the
// budget of ten million backtracking steps per search.
constexpr int32_t kTimeLimit = 1000;

// Heavier runs of s-like letters are written as they stand: the alternatives
// grow like the Fibonacci numbers, and ICU's case-insensitive matching already
// equates "ss", "ß" and "ẞ".
constexpr unsigned kMaxSharpSWeight = 6;

// A UTF-16 copy of a UTF-8 text with the byte offset of every UTF-16 index.
// ICU's UTF-8 text input misses an empty match at the very end, so the
// searches run on UTF-16.
struct Utf16Text {
    icu::UnicodeString units;
    // Holds one entry more than there are units, so that the end of a match at the end of the text
    // has an offset too. For "éb" the entries are 0, 2, 3.
    std::vector<std::size_t> byte_offsets;
};

// Written straight into the string's buffer: every search makes one, so on a
// long text appending unit by unit cost more than many searches.
Utf16Text to_utf16(std::string_view text) {
    Utf16Text copy;
    // A UTF-8 text never has more UTF-16 units than bytes.
    copy.byte_offsets.resize(text.size() + 1);
    // While the buffer is open the string must not be used in any other way; releaseBuffer closes
    // it and sets the length.
    UChar* units = copy.units.getBuffer(static_cast<int32_t>(text.size()) + 1);
    if (units == nullptr) throw std::bad_alloc();
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII bytes take the short way. For anything else next_code_point moves i past the whole
        // character, which is why the start is saved first.
        const char32_t c = byte < 0x80 ? (++i, char32_t{byte}) : next_code_point(text, i);
        if (c > 0xFFFF) {
            units[length] = U16_LEAD(c);
            // Both halves of a surrogate pair get the offset of the character's first byte. A
            // thumbs-up sign followed by "b" gives 0, 0, 4, 5: two units for four bytes, then the
            // letter, then the end.
            copy.byte_offsets[length++] = start;
            units[length] = U16_TRAIL(c);
        } else {
            units[length] = static_cast<UChar>(c);
        }
        copy.byte_offsets[length++] = start;
    }
    copy.units.releaseBuffer(static_cast<int32_t>(length));
    copy.byte_offsets[length] = text.size();
    // Cuts the table, sized for the worst case of one unit per byte, down to the units really
    // written plus the end entry.
    copy.byte_offsets.resize(length + 1);
    return copy;
}

std::string error_text(UErrorCode status) { return u_errorName(status); }

std::string compile_error_text(UErrorCode status, const UParseError& where) {
    // compile_pattern presets the offset to -1, so a negative value means that there is no
    // position to report.
    if (where.offset < 0) return error_text(status);
    return fmt::format("{} at offset {}", u_errorName(status), where.offset);
}

// The matcher refers to the pattern and to text.units without copying them, so both must outlive
// it. When status reports a failure, the returned pointer must not be used.
std::unique_ptr<icu::RegexMatcher> make_matcher(const Pattern& pattern, const Utf16Text& text, UErrorCode& status) {
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.impl().regex->matcher(text.units, status));
    if (U_SUCCESS(status)) matcher->setTimeLimit(kTimeLimit, status);
    return matcher;
}

// Translates the matcher's current match into byte spans, one slot per group, so that a slot's
// index is the group's number. The result views the caller's text and not the UTF-16 copy, which
// may go away afterwards.
Captures captures_of(const Pattern& pattern, std::string_view text, const Utf16Text& copy,
                     const icu::RegexMatcher& matcher) {
    Captures captures{text, {}, pattern};
    const int32_t count = matcher.groupCount();
    captures.groups.reserve(static_cast<std::size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        // ICU gives -1 for a group that took no part. It becomes an empty slot, which keeps the
        // later groups at their own numbers.
        if (U_FAILURE(status) || start < 0 || end < 0)
            captures.groups.emplace_back();
        else
            captures.groups.emplace_back(MatchSpan{copy.byte_offsets[static_cast<std::size_t>(start)],
                                                   copy.byte_offsets[static_cast<std::size_t>(end)]});
    }
    return captures;
}

// Walks the non-overlapping matches left to right: after an empty match the
// next search starts one character further, and an empty match right where the
// previous match ended is not reported.
template <class OnMatch>
void for_each_match(const Pattern& pattern, const Utf16Text& copy, OnMatch on_match) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher = make_matcher(pattern, copy, status);
    const int32_t length = copy.units.length();
    int32_t position = 0;
    std::optional<int32_t> previous_end;
    // Steps over a whole surrogate pair, so that no search starts in the middle of a character.
    // Callers check first that the index lies before the end.
    auto step_over = [&](int32_t at) { return at + U16_LENGTH(copy.units.char32At(at)); };
    while (U_SUCCESS(status) && position <= length) {
        // Searching from an index resets the matcher, so the step budget starts afresh each time.
        // The whole text stays in view, so "^", "\b" and lookbehind still take account of what
        // comes before position.
        if (!matcher->find(position, status) || U_FAILURE(status)) break;
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        // Before the first match previous_end is empty and equals no number, so an empty match at
        // index 0 is reported.
        if (start == end && previous_end == start) {
            if (start >= length) break;
            position = step_over(start);
            continue;
        }
        on_match(*matcher);
        previous_end = end;
        if (start != end) {
            position = end;
        } else {
            if (end >= length) break;
            position = step_over(end);
        }
    }
    // Reached with a failure when a search ran out of budget, for instance. The matches already
    // handed to on_match stand; running out of matches is no failure and logs nothing.
    if (U_FAILURE(status)) log::warn(kIcuLogTarget, "cleanup pattern stopped early: {}", error_text(status));
}

void expand_template(const Captures& captures, std::string_view replacement, std::string& out) {
    for (std::size_t i = 0; i < replacement.size();) {
        const char c = replacement[i];
        // A "$" without a digit after it falls through to the last branch and is copied. In "$$1"
        // the first "$" is therefore text and the second starts the group number.
        if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
            std::size_t number = 0;
            ++i;
            for (; i < replacement.size() && replacement[i] >= '0' && replacement[i] <= '9'; ++i) {
                const auto digit = static_cast<std::size_t>(replacement[i] - '0');
                // A number past any group's stays past it.
                number = number > (std::numeric_limits<std::size_t>::max() - digit) / 10
                             ? std::numeric_limits<std::size_t>::max()
                             : number * 10 + digit;
            }
            // A number without a group, or a group that took no part, inserts nothing.
            if (std::optional<std::string_view> group = captures.group(number)) out += *group;
        } else if (c == '\\') {
            ++i;
            // A lone backslash at the end of the template is dropped.
            if (i >= replacement.size()) break;
            std::size_t next = i;
            // Takes a whole character rather than a byte, so that "\é" inserts both bytes of the
            // "é".
            next_code_point(replacement, next);
            out += replacement.substr(i, next - i);
            i = next;
        } else {
            out += c;
            ++i;
        }
    }
}

// Copies the text between matches and lets append write each replacement. The pieces come from the
// original bytes and not from the UTF-16 copy, so malformed UTF-8 outside the matches survives
// unchanged. If the walk stopped early, the tail after the last match found is copied as it
// stands.
template <class Append>
std::string replace_with(const Pattern& pattern, std::string_view text, Append append) {
    const std::vector<Captures> matches = collect_captures(pattern, text);
    std::string out;
    if (matches.empty()) return std::string(text);
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Captures& match : matches) {
        out += text.substr(copied, match.span().start - copied);
        append(match, out);
        copied = match.span().end;
    }
    out += text.substr(copied);
    return out;
}

// Most recently used first. Compiling happens outside the lock: two threads
// may compile the same text at once, and the first to finish is kept.
class PatternCache {
public:
    std::optional<Pattern> find(const std::string& text) {
        std::lock_guard lock(mutex_);
        const auto found = index_.find(text);
        if (found == index_.end()) return std::nullopt;
        // Moves the node to the front without copying it; splice leaves list iterators valid, so
        // the index needs no update.
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }

    Pattern keep(const std::string& text, Pattern compiled) {
        std::lock_guard lock(mutex_);
        // Another thread kept the same text first. Its pattern is returned and the one just
        // compiled is dropped, so that all callers share one.
        if (const auto found = index_.find(text); found != index_.end()) return found->second->second;
        order_.emplace_front(text, std::move(compiled));
        index_.emplace(std::string_view(order_.front().first), order_.begin());
        if (order_.size() > kPatternCacheSize) {
            // The index entry goes first, because its key views the string inside the list node
            // that pop_back destroys.
            index_.erase(std::string_view(order_.back().first));
            order_.pop_back();
        }
        return order_.front().second;
    }

private:
    using Entry = std::pair<std::string, Pattern>;
    // Guards the list and the index together: each index entry points to a list node, and the two
    // must change as one.
    std::mutex mutex_;
    std::list<Entry> order_;
    // The keys view the strings in order_. List nodes stay at their address when others are added,
    // moved or removed, which keeps these views valid.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// Never freed, like the built-in patterns: a thread still cleaning at exit may use it.
PatternCache& pattern_cache() {
    static PatternCache* cache = new PatternCache;
    return *cache;
}

// Gives the number of "s" letters a character counts for, long s included: 1 for a single one, 2
// for a sharp s, 0 for any other character.
unsigned sharp_s_weight(char32_t c) {
    switch (c) {
        case U's':
        case U'S':
        case U'\u017F': return 1;
        case U'\u00DF':
        case U'\u1E9E': return 2;
        default: return 0;
    }
}

}  // namespace

std::optional<std::string_view> Captures::group(std::size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    return text.substr(groups[i]->start, groups[i]->end - groups[i]->start);
}

std::expected<Pattern, PatternError> compile_pattern(std::string_view pattern, bool case_insensitive) {
    // The flag goes into the text itself, so it becomes part of the cache key, and the two forms
    // of one pattern do not mix.
    const std::string full = case_insensitive ? fmt::format("(?i){}", pattern) : std::string(pattern);
    if (std::optional<Pattern> cached = pattern_cache().find(full)) return std::move(*cached);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(full.data(), static_cast<int32_t>(full.size())));
    UParseError where{};
    where.offset = -1;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> regex(icu::RegexPattern::compile(source, 0, where, status));
    // Returns before keep is reached, so a text that fails is compiled again on the next call.
    if (U_FAILURE(status) || !regex) return std::unexpected(PatternError{compile_error_text(status, where)});
    auto impl = std::make_shared<Pattern::Impl>();
    impl->regex = std::move(regex);
    return pattern_cache().keep(full, Pattern(std::move(impl)));
}

void fail_builtin_pattern(std::string_view pattern, const PatternError& error) {
    const std::string message = fmt::format("pattern {}: {}", pattern, error.message);
    log::error(kIcuLogTarget, "{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    // abort runs no exit handlers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

Pattern compile_builtin_pattern(std::string_view pattern, bool case_insensitive) {
    std::expected<Pattern, PatternError> compiled = compile_pattern(pattern, case_insensitive);
    if (!compiled) fail_builtin_pattern(pattern, compiled.error());
    return std::move(*compiled);
}

std::optional<Pattern> compile_user_pattern(std::string_view pattern, bool case_insensitive) {
    std::expected<Pattern, PatternError> compiled = compile_pattern(pattern, case_insensitive);
    if (!compiled) {
        log::warn(kIcuLogTarget, "cleanup pattern did not compile: {}", compiled.error().message);
        return std::nullopt;
    }
    return std::move(*compiled);
}

std::vector<Captures> collect_captures(const Pattern& pattern, std::string_view text) {
    const Utf16Text copy = to_utf16(text);
    std::vector<Captures> matches;
    for_each_match(pattern, copy, [&](const icu::RegexMatcher& matcher) {
        matches.push_back(captures_of(pattern, text, copy, matcher));
    });
    return matches;
}

std::vector<MatchSpan> collect_match_spans(const Pattern& pattern, std::string_view text) {
    const Utf16Text copy = to_utf16(text);
    std::vector<MatchSpan> spans;
    for_each_match(pattern, copy, [&](const icu::RegexMatcher& matcher) {
        // This status goes unchecked because for_each_match has already read the same start and
        // end without failure.
        UErrorCode status = U_ZERO_ERROR;
        spans.push_back(MatchSpan{copy.byte_offsets[static_cast<std::size_t>(matcher.start(status))],
                                  copy.byte_offsets[static_cast<std::size_t>(matcher.end(status))]});
    });
    return spans;
}

std::optional<Captures> first_match(const Pattern& pattern, std::string_view text) {
    const Utf16Text copy = to_utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher = make_matcher(pattern, copy, status);
    // The matcher is touched only if it was made; on a failed status the pointer may be null.
    const bool found = U_SUCCESS(status) && matcher->find(0, status);
    if (U_FAILURE(status)) {
        log::warn(kIcuLogTarget, "cleanup pattern failed: {}", error_text(status));
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    return captures_of(pattern, text, copy, *matcher);
}

// Group names live in the compiled pattern, which is why Captures carries one. An unknown name and
// a group that took no part both give none.
std::optional<NamedGroup> named_group(const Captures& captures, std::string_view name) {
    const icu::UnicodeString group_name =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = captures.pattern.impl().regex->groupNumberFromName(group_name, status);
    if (U_FAILURE(status) || number < 0) return std::nullopt;
    const auto index = static_cast<std::size_t>(number);
    if (index >= captures.groups.size() || !captures.groups[index]) return std::nullopt;
    return NamedGroup{*captures.groups[index], *captures.group(index)};
}

std::string replace_matches(const Pattern& pattern, std::string_view text, std::string_view replacement_template) {
    return replace_with(pattern, text, [&](const Captures& match, std::string& out) {
        expand_template(match, replacement_template, out);
    });
}

std::string replace_matches_literal(const Pattern& pattern, std::string_view text, std::string_view replacement) {
    return replace_with(pattern, text, [&](const Captures&, std::string& out) { out += replacement; });
}

// Working byte by byte is enough, since no byte of a multi-byte UTF-8 character equals an ASCII
// one. "-" and "&" stay bare, so the result belongs outside a bracketed set, where they have a
// meaning.
std::string escape_literal(std::string_view text) {
    constexpr std::string_view kSpecial = "#$()*+.?[\\]^{|}";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Lists each way to write a run of the given weight, as "s" for 1 or a sharp s for 2: an "s"
// before every variant one lighter, then a sharp s before every variant two lighter. The sizes run
// 1, 1, 2, 3, 5, 8, 13, so weight 6 gives 13.
std::vector<std::string> sharp_s_variants(unsigned weight) {
    // Built upwards from weights 0 and 1; each list depends on the two before it.
    std::vector<std::string> before{""};
    std::vector<std::string> current{"s"};
    if (weight == 0) return before;
    for (unsigned n = 2; n <= weight; ++n) {
        std::vector<std::string> next;
        next.reserve(current.size() + before.size());
        for (const std::string& tail : current) next.push_back(fmt::format("s{}", tail));
        for (const std::string& tail : before) next.push_back(fmt::format("[ßẞ]{}", tail));
        before = std::move(current);
        current = std::move(next);
    }
    return current;
}

// Splits the phrase into runs of s-like letters and single other characters. "Straße" gives "S"
// (weight 1, kept), then "t", "r", "a", then "(?:ss|[ßẞ])" for weight 2, then "e". Expanded runs
// come out in lower case whatever the phrase had, so the pattern must be compiled
// case-insensitively to match capitals.
std::string escape_phrase(std::string_view phrase) {
    std::string out;
    for (std::size_t i = 0; i < phrase.size();) {
        const std::size_t run_start = i;
        unsigned weight = 0;
        while (i < phrase.size()) {
            std::size_t next = i;
            const unsigned w = sharp_s_weight(next_code_point(phrase, next));
            if (w == 0) break;
            weight += w;
            i = next;
        }
        const std::string_view run = phrase.substr(run_start, i - run_start);
        if (weight == 0) {
            // The run was empty and i has not moved, so one character must be consumed here or the
            // loop would not end.
            next_code_point(phrase, i);
            out += escape_literal(phrase.substr(run_start, i - run_start));
        } else if (weight == 1 || weight > kMaxSharpSWeight) {
            out += run;
        } else {
            out += "(?:";
            const std::vector<std::string> variants = sharp_s_variants(weight);
            for (std::size_t v = 0; v < variants.size(); ++v) {
                if (v != 0) out += '|';
                out += variants[v];
            }
            // The group keeps the alternatives to this run; a bare "|" would split the whole
            // phrase.
            out += ')';
        }
    }
    return out;
}

const Pattern& LazyPattern::get() const {
    // Threads that arrive during the first call wait for it. A text that does not compile ends the
    // program inside the call, so compiled_ is set whenever the call returns.
    std::call_once(once_, [this] {
        const std::string text = build_ ? build_() : std::string(pattern_);
        compiled_ = new Pattern(compile_builtin_pattern(text, case_insensitive_));
    });
    return *compiled_;
}

namespace {

struct Listing {
    std::string_view module;
    BuiltinPatternListing::Force force;
};

// Filled during static initialisation, read afterwards.
std::vector<Listing>& listings() {
    // Built at the first call, so listings in other source files can register during static
    // initialisation in whatever order those files are initialised.
    static std::vector<Listing> all;
    return all;
}

}  // namespace

BuiltinPatternListing::BuiltinPatternListing(std::string_view module, Force force) {
    listings().push_back({module, force});
}

// The modules come in the order in which their listings were constructed, which C++ does not fix
// between source files, so callers should not depend on it.
std::vector<std::string_view> force_builtin_patterns() {
    std::vector<std::string_view> modules;
    for (const Listing& listing : listings()) {
        listing.force();
        modules.push_back(listing.module);
    }
    return modules;
}

}  // namespace quelvorant::pipeline
