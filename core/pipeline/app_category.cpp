/*
 * Sorts an application into a category by looking for known substrings in its name, bundle id and
 * window title, and ranks and counts dictionary terms. The classifier is a chain of tests in which
 * the first hit decides, so their order is part of the result. Ranking and counting use the same
 * filter for entries, and ranking reads the usage count that counting raises, so a term that gets
 * used moves up in later lists. The file overload of the counter runs the in-memory one inside a
 * dictionary file update.
 */
#include "core/pipeline/app_category.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/pipeline/icu.h"
#include "core/pipeline/text.h"

namespace quelvorant::pipeline {
namespace {

// Applied to lowercased text, so no case flag.
constinit const LazyPattern email_pattern{"[a-z0-9._%+-]+@[a-z0-9.-]+", false};

const BuiltinPatternListing listed_patterns{"app_category", [] { email_pattern.get(); }};

// Needles in all these lists must be lowercase, because they are compared with lowercased text.
constexpr std::array kWorkChatNeedles{std::string_view{"slack"}, std::string_view{"msteams"},
                                      std::string_view{"microsoft teams"}};
constexpr std::array kChatNeedles{std::string_view{"discord"}, std::string_view{"whatsapp"},
                                  std::string_view{"telegram"}};
constexpr std::array kMailNeedles{std::string_view{"outlook"}, std::string_view{"gmail"}};
constexpr std::array kCodeNeedles{
    std::string_view{"terminal"}, std::string_view{"iterm"},  std::string_view{"ghostty"},
    std::string_view{"warp"},     std::string_view{"xcode"},  std::string_view{"visual studio code"},
    std::string_view{"vscode"},   std::string_view{"cursor"}, std::string_view{"zed"},
    std::string_view{"alacritty"}, std::string_view{"wezterm"}};
constexpr std::array kCodeBundleIds{std::string_view{"co.zeit.hyper"}, std::string_view{"net.kovidgoyal.kitty"}};
constexpr std::array kDocumentNeedles{std::string_view{"pages"}, std::string_view{"notes"},
                                      std::string_view{"obsidian"}, std::string_view{"notion"},
                                      std::string_view{"microsoft word"}};

// The comparison is case-sensitive. An empty needle would match every text, so the lists must not
// contain one.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
    return std::ranges::any_of(needles, [&](std::string_view needle) { return text.contains(needle); });
}

bool is_listed_entry(const DictionaryEntry& entry) {
    return entry.status == EntryStatus::Active && entry.is_enabled;
}

}  // namespace

// A missing argument counts as empty text; with all three missing no test matches and the result
// is Other. Chat tests come before mail, so Outlook with "Discord" in its title is Chat.
AppCategory classify_app(std::optional<std::string_view> name, std::optional<std::string_view> bundle_id,
                         std::optional<std::string_view> title) {
    const std::string lower_name = lowercase_text(name.value_or(""));
    const std::string lower_bundle = lowercase_text(bundle_id.value_or(""));
    const std::string lower_title = lowercase_text(title.value_or(""));
    // The space keeps a needle without spaces from matching across the end of one field and the
    // start of the next.
    const std::string name_and_bundle = lower_name + " " + lower_bundle;
    const std::string all = name_and_bundle + " " + lower_title;
    // An address at gmail.com says nothing about the application showing it.
    const std::string blanked = replace_matches(email_pattern.get(), all, " ");

    if (contains_any(all, kWorkChatNeedles)) return AppCategory::WorkChat;
    if (contains_any(all, kChatNeedles)) return AppCategory::Chat;
    // "messages" and "mail" are everyday words, so the name must equal them; as substrings they
    // would match far too much.
    if (lower_bundle.contains("com.apple.mobilesms") || lower_name == "messages") return AppCategory::Chat;
    if (lower_bundle.contains("com.apple.mail") || lower_name == "mail") return AppCategory::Mail;
    if (contains_any(blanked, kMailNeedles)) return AppCategory::Mail;
    // The title is left out because short needles turn up in ordinary words: "organized" contains
    // "zed".
    if (contains_any(name_and_bundle, kCodeNeedles)) return AppCategory::Code;
    // Bundle ids in this list must match whole, not as substrings.
    if (std::ranges::find(kCodeBundleIds, std::string_view{lower_bundle}) != kCodeBundleIds.end())
        return AppCategory::Code;
    if (contains_any(name_and_bundle, kDocumentNeedles)) return AppCategory::Document;
    // A document open in a browser shows only in the title, so this one test reads it.
    if (lower_title.contains("google docs")) return AppCategory::Document;
    return AppCategory::Other;
}

// A starred entry with count 0 comes before an unstarred one with count 50. Entries equal in all
// three respects compare false both ways, as a sort requires.
bool compare_dictionary_entries(const DictionaryEntry& a, const DictionaryEntry& b) {
    if (a.starred != b.starred) return a.starred;
    if (a.usage_count != b.usage_count) return a.usage_count > b.usage_count;
    // std::string compares bytes as unsigned, and a prefix sorts first.
    return comparison_key(a.term) < comparison_key(b.term);
}

std::vector<std::string> dictionary_terms(const std::vector<DictionaryEntry>& entries) {
    // Points into the caller's list, which stays unchanged while the ranking runs; the terms are
    // copied out at the end.
    struct Ranked {
        const DictionaryEntry* entry;
        std::string key;
    };
    std::vector<Ranked> ranked;
    for (const DictionaryEntry& entry : entries)
        if (is_listed_entry(entry)) ranked.push_back({&entry, comparison_key(entry.term)});
    // The same order as compare_dictionary_entries, with each key computed once.
    std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
        // Keep these steps in line with compare_dictionary_entries, or the two orders drift apart.
        if (a.entry->starred != b.entry->starred) return a.entry->starred;
        if (a.entry->usage_count != b.entry->usage_count) return a.entry->usage_count > b.entry->usage_count;
        return a.key < b.key;
    });
    std::vector<std::string> terms;
    terms.reserve(ranked.size());
    for (const Ranked& r : ranked) terms.push_back(r.entry->term);
    return terms;
}

bool record_dictionary_usage(std::vector<DictionaryEntry>& entries, std::string_view pasted_text) {
    const std::string_view text = trim_text(pasted_text);
    if (text.empty() || entries.empty()) return false;
    bool changed = false;
    for (DictionaryEntry& entry : entries) {
        if (!is_listed_entry(entry) || !contains_word(entry.term, text)) continue;
        // A count edited by hand to the largest value stays there rather than overflow.
        if (entry.usage_count == std::numeric_limits<std::int64_t>::max()) continue;
        ++entry.usage_count;
        // Set only after a real increment: if the sole match is already at the maximum, the result
        // is false.
        changed = true;
    }
    return changed;
}

std::expected<bool, StoreError> record_dictionary_usage(const std::filesystem::path& dictionary_file,
                                                        std::string_view pasted_text) {
    // Blank text can match nothing, so the file is not touched.
    if (trim_text(pasted_text).empty()) return false;
    return update_dictionary_file(dictionary_file, [pasted_text](std::vector<DictionaryEntry>& entries) {
        // The vector argument selects the in-memory overload, so this does not call itself.
        return record_dictionary_usage(entries, pasted_text);
    });
}

}  // namespace quelvorant::pipeline
