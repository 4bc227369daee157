/*
 * Turns a raw transcript into the text to paste, together with the Enter and scratch flags.
 * clean_transcript takes off a spoken "press enter" and may stop at a scratch command. In basic
 * mode it then narrows the caller's records to a StageContext and sends the text through
 * run_cleanup_stages. Both modes end in finish_transcript. Each stage reads the text left by the
 * one before, so the order of the calls is part of the behaviour.
 */
#include "core/pipeline/cleanup.h"

#include <array>
#include <optional>
#include <span>

#include "core/pipeline/continuation.h"
#include "core/pipeline/corrections.h"
#include "core/pipeline/emoji.h"
#include "core/pipeline/fillers.h"
#include "core/pipeline/literal_tokens.h"
#include "core/pipeline/press_enter.h"
#include "core/pipeline/protected_spans.h"
#include "core/pipeline/self_correction.h"
#include "core/pipeline/snippets.h"
#include "core/pipeline/structure.h"
#include "core/pipeline/text.h"
#include "core/pipeline/tidier.h"

namespace quelvorant::pipeline {
namespace {

// Only the first code point of the grapheme decides. A CR LF pair is one grapheme, so it makes one
// cut and leaves no stray LF at the start of the next piece.
bool cuts_protected_terms(std::string_view grapheme) {
    std::size_t offset = 0;
    const char32_t first = next_code_point(grapheme, offset);
    return first == U',' || is_line_break(first);
}

}  // namespace

std::vector<Correction> select_active_corrections(const std::vector<Correction>& corrections) {
    std::vector<Correction> active;
    for (const Correction& correction : corrections)
        if (correction.status == EntryStatus::Active) active.push_back(correction);
    return active;
}

std::vector<std::string> split_protected_terms(const std::vector<std::string>& terms) {
    std::string joined;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // The joining line break is itself a cut, so the end of one term can never merge with the
        // start of the next.
        if (i != 0) joined += '\n';
        joined += terms[i];
    }
    std::vector<std::string> pieces;
    const GraphemeIndex index = index_graphemes(joined);
    std::size_t piece_start = 0;
    auto take = [&](std::size_t end) {
        // The offsets belong to index.text, so pieces are sliced from that string and not from
        // `joined`.
        const std::string_view piece = trim_text(std::string_view(index.text).substr(piece_start, end - piece_start));
        if (!piece.empty()) pieces.emplace_back(piece);
    };
    for (std::size_t g = 0; g < index.size(); ++g) {
        if (!cuts_protected_terms(grapheme_at(index, g))) continue;
        take(index.offsets[g]);
        // The next piece starts after the cut. In "Acme, Inc." the comma sits at offset 4: the
        // piece 0 to 4 is "Acme", and the next starts at 5 and loses its space in the trim. The
        // index must hold one offset more than it has graphemes, since a cut at the last one reads
        // its end here.
        piece_start = index.offsets[g + 1];
    }
    take(index.text.size());
    return pieces;
}

std::string run_cleanup_stages(std::string_view text, const StageContext& stage) {
    std::string current(text);

    // An empty result means keep the input, so "hello scratch that" goes on unchanged. The
    // structure and tidy stages below follow the same rule.
    if (std::string corrected = apply_self_corrections(current); !corrected.empty()) current = std::move(corrected);
    current = replace_spoken_emoji(current, stage.emoji_policy);
    current = remove_fillers(current, stage.language);
    current = apply_corrections(stage.corrections, current);
    if (std::optional<std::string> content = apply_structure_commands(current); content && !content->empty())
        current = std::move(*content);
    // Earlier stages assign their result without that check, so the text can be empty by now.
    if (!current.empty()) current = convert_numbers(current, stage.protected_terms);
    if (std::string tidied = tidy_text(current, stage.corrections, stage.language); !tidied.empty())
        current = std::move(tidied);
    return current;
}

std::string finish_transcript(std::string_view text, AppCategory category, const std::vector<Snippet>& snippets) {
    // Snippets go first, so the text they insert also passes through the literal tokens, and a
    // line break at the end of an expansion is removed by the last trim.
    std::string expanded = expand_snippets(text, snippets).text;
    std::string literal = apply_literal_tokens(expanded, category);
    return apply_continuation(literal);
}

CleanupOutcome clean_transcript(std::string_view raw_text, bool basic, const CleanupContext& context,
                                const CleanupOptions& options) {
    PressEnterParse parsed = parse_press_enter(raw_text, options.press_enter_command);
    // A "press enter" said before the scratch goes with the rest.
    if (options.scratch_command && is_scratch_command(parsed.text)) return {"", false, true};

    // This view points into `parsed`, which therefore has to stay alive and unchanged until the
    // stages have run.
    const std::string_view trimmed = trim_text(parsed.text);
    std::string cleaned;
    if (!trimmed.empty()) {
        if (basic) {
            // The language is held as a view into `context`, so a StageContext must not outlive
            // the context it was built from.
            const StageContext stage{context.language, select_active_corrections(context.corrections),
                                     split_protected_terms(context.terms), context.emoji_policy};
            cleaned = run_cleanup_stages(trimmed, stage);
        } else {
            cleaned = std::string(trimmed);
        }
    }
    const std::string_view trimmed_cleaned = trim_text(cleaned);
    return {finish_transcript(trimmed_cleaned, options.category, context.snippets), parsed.press_enter, false};
}

void warm_up_pipeline() {
    CleanupContext context;
    context.language = "en";

    Correction correction;
    correction.id = new_entry_id();
    correction.heard = "warm";
    correction.written = "Warm";
    // With no active correction, apply_corrections would return before building its pattern, and
    // that path would stay cold.
    correction.status = EntryStatus::Active;
    correction.created_at = correction.updated_at = record_time_now();
    context.corrections.push_back(std::move(correction));

    Snippet snippet;
    snippet.id = new_entry_id();
    snippet.trigger = "warm up";
    snippet.expansion = "warm-up";
    snippet.is_enabled = true;
    snippet.created_at = snippet.updated_at = record_time_now();
    context.snippets.push_back(std::move(snippet));

    context.emoji_policy = 1;

    // Both commands are on, and Code is a category in which "slash test" is rewritten.
    const CleanupOptions options{true, true, AppCategory::Code};
    const std::array<std::string_view, 4> sentences{
        "uh give me three points: run slash test, ping at sam, step two",
        "one, two, three. Put this in three bullet points please press enter",
        "write this as an email:\nthumbs up heart emoji the the th- the",
        "warm up a, b and c. Make it a bulleted list",
    };
    // Basic mode is needed to reach the rewriting stages. Only the side effect of running them
    // matters, so the outcome is dropped.
    for (std::string_view sentence : sentences) (void)clean_transcript(sentence, true, context, options);
}

}  // namespace quelvorant::pipeline
