#pragma once
// The clean-up driver: a raw transcript becomes the text to paste. The two
// whole-dictation commands first, then (basic mode) the seven rewriting
// stages, then in both modes snippets, literal tokens and the final trim.
// Pure functions: the only shared state is the process-wide compiled
// built-in patterns, so any thread may call them at any time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/app_category.h"
#include "core/word_lists.h"

namespace quelvorant::pipeline {

// Built by the caller for one dictation.
struct CleanupContext {
    std::string language;             // "auto" or a language code
    std::vector<std::string> terms;   // as dictionary_terms returns them
    std::vector<Correction> corrections;  // every record, whatever its status
    std::vector<Snippet> snippets;        // every record
    std::uint8_t emoji_policy = 1;        // 0 "never", 1 "whenSpoken", 2 "expressive"
};

struct CleanupOptions {
    bool press_enter_command = false;
    bool scratch_command = false;
    AppCategory category = AppCategory::Other;
};

struct CleanupOutcome {
    std::string text;          // to paste; may be empty
    bool press_enter = false;  // press Enter after pasting
    bool scratched = false;    // nothing is pasted

    bool operator==(const CleanupOutcome&) const = default;
};

// What the basic-mode stages receive.
struct StageContext {
    std::string_view language;
    std::vector<Correction> corrections;  // the active ones
    std::vector<std::string> protected_terms;
    std::uint8_t emoji_policy = 1;
};

CleanupOutcome clean_transcript(std::string_view raw_text, bool basic, const CleanupContext& context,
                                const CleanupOptions& options);

std::vector<Correction> select_active_corrections(const std::vector<Correction>& corrections);
// The terms cut at commas and line breaks, trimmed, without empty pieces:
// "Acme, Inc." protects "Acme" and "Inc.".
std::vector<std::string> split_protected_terms(const std::vector<std::string>& terms);

// Self-correction, emoji, fillers, corrections, structure, numbers, tidy.
std::string run_cleanup_stages(std::string_view text, const StageContext& stage);
// Snippets, literal tokens, final trim.
std::string finish_transcript(std::string_view text, AppCategory category, const std::vector<Snippet>& snippets);

// Runs a few sample dictations through the whole pipeline so that the built-in
// patterns are compiled before the first real one. Safe alongside a dictation.
void warm_up_pipeline();

}  // namespace quelvorant::pipeline
