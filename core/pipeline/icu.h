#pragma once
// The pattern layer: every regular expression of the clean-up pipeline is
// compiled and searched here, on ICU's engine, with one failure policy. A
// built-in pattern that does not compile is a programming error and ends the
// program; a user pattern that does not compile is logged and skipped; a
// search that runs out of budget keeps what it found and logs a warning.
//
// Texts are UTF-8 and offsets are byte offsets. Patterns are written in ICU's
// dialect: `\b` looks through combining marks and format characters, `$` is
// the end of the text or the position before one final line terminator.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::pipeline {

inline constexpr std::string_view kIcuLogTarget = "quelvorant_core::pipeline::icu";

// The engine's error text.
struct PatternError {
    std::string message;
};

// A compiled pattern: immutable, cheap to copy, shared by threads.
class Pattern {
public:
    struct Impl;
    explicit Pattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const Impl& impl() const { return *impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

// Compiled patterns are kept by their exact text (the most recently used
// kPatternCacheSize of them, for the whole process), so the corrections
// pattern, rebuilt for every dictation, is compiled only when the list changes.
inline constexpr std::size_t kPatternCacheSize = 64;
std::expected<Pattern, PatternError> compile_pattern(std::string_view pattern, bool case_insensitive);
// Ends the program with "pattern {}: {}" (the pattern as given, the error).
[[noreturn]] void fail_builtin_pattern(std::string_view pattern, const PatternError& error);
// compile_pattern, or fail_builtin_pattern when it fails: for built-in patterns.
Pattern compile_builtin_pattern(std::string_view pattern, bool case_insensitive);
// compile_pattern, or a logged warning and none: for patterns built from user data.
std::optional<Pattern> compile_user_pattern(std::string_view pattern, bool case_insensitive);

struct MatchSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const MatchSpan&) const = default;
};

// One match: group 0 is always present, other groups are none when they did
// not take part. `text` is the searched text, which must outlive the captures.
struct Captures {
    std::string_view text;
    std::vector<std::optional<MatchSpan>> groups;
    Pattern pattern;

    MatchSpan span() const { return *groups.front(); }
    std::string_view matched() const { return text.substr(span().start, span().end - span().start); }
    std::optional<std::string_view> group(std::size_t i) const;
};

struct NamedGroup {
    MatchSpan span;
    std::string_view text;
};

std::vector<Captures> collect_captures(const Pattern& pattern, std::string_view text);
std::vector<MatchSpan> collect_match_spans(const Pattern& pattern, std::string_view text);
std::optional<Captures> first_match(const Pattern& pattern, std::string_view text);
std::optional<NamedGroup> named_group(const Captures& captures, std::string_view name);

// "$n" inserts group n (all digits read), "\c" inserts c as it stands.
std::string replace_matches(const Pattern& pattern, std::string_view text, std::string_view replacement_template);
std::string replace_matches_literal(const Pattern& pattern, std::string_view text, std::string_view replacement);

std::string escape_literal(std::string_view text);
// One word of a user phrase, with "ss" also matching "ß" and "ẞ".
std::string escape_phrase(std::string_view phrase);
std::vector<std::string> sharp_s_variants(unsigned weight);

// A process-wide value built by its first reader under a once-guard and never
// freed, so that a thread still running at exit can go on reading it.
template <class T>
class Lazy {
public:
    using Init = T (*)();
    constexpr explicit Lazy(Init init) : init_(init) {}
    Lazy(const Lazy&) = delete;
    Lazy& operator=(const Lazy&) = delete;

    const T& get() const {
        std::call_once(once_, [this] { value_ = new T(init_()); });
        return *value_;
    }

private:
    Init init_;
    mutable std::once_flag once_;
    mutable const T* value_ = nullptr;
};

// A built-in pattern compiled on first use, from a constant text or from a
// text assembled by `build`.
class LazyPattern {
public:
    using Build = std::string (*)();
    constexpr LazyPattern(std::string_view pattern, bool case_insensitive)
        : pattern_(pattern), case_insensitive_(case_insensitive) {}
    constexpr LazyPattern(Build build, bool case_insensitive) : build_(build), case_insensitive_(case_insensitive) {}
    LazyPattern(const LazyPattern&) = delete;
    LazyPattern& operator=(const LazyPattern&) = delete;

    const Pattern& get() const;

private:
    std::string_view pattern_;
    Build build_ = nullptr;
    bool case_insensitive_;
    mutable std::once_flag once_;
    mutable const Pattern* compiled_ = nullptr;
};

// Each module that holds built-in patterns lists them once, with a function
// that reads every one, so that a test can compile them all at once instead
// of waiting for the dictation that first needs a rare one.
class BuiltinPatternListing {
public:
    using Force = void (*)();
    BuiltinPatternListing(std::string_view module, Force force);
};

// Compiles every listed built-in pattern (a failure ends the program as
// usual) and returns the names of the modules that listed theirs.
std::vector<std::string_view> force_builtin_patterns();

}  // namespace quelvorant::pipeline
