// Clean-up pipeline benchmark: the start-up warm-up, then one realistic
// 64-word dictation with 10 corrections cleaned again and again in each mode,
// against a trivial pass (trim and copy) measured in the same run; last, one
// long unbroken word, which must not cost the square of its length.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/cleanup.h"
#include "core/pipeline/text.h"
#include "core/word_lists.h"

namespace {

using namespace quelvorant;
using Clock = std::chrono::steady_clock;

// Only "tarvic" matches a heard form in realistic_context, and no snippet trigger occurs here.
// Changing the text shifts every row, the basic target included, so figures from before and after
// no longer compare.
constexpr std::string_view kDictation =
    "um so I wanted to follow up on the the meeting from yesterday, uh we agreed that step three of the "
    "rollout starts on Monday. Please ping at sam about the budget review, let's meet at five, no wait, "
    "at six in the Lisbon office. Also run slash deploy before noon and send the notes to the tarvic "
    "team thumbs up emoji press enter";

// Fills only the language, terms, corrections and snippets; the other fields of the context keep
// their defaults. Main builds it once, outside the timed calls, so its cost is in no row.
pipeline::CleanupContext realistic_context() {
    pipeline::CleanupContext context;
    context.language = "en";
    context.terms = {"Tarvik", "Quelvorant", "Kubernetes", "GPT 4", "Acme, Inc.", "PostgreSQL", "Sam Okafor",
                     "OKR", "Figma", "Jira", "Grafana", "TypeScript", "Rust", "gRPC", "Lisbon office",
                     "Q3 roadmap", "Zed", "Linear", "Notion", "Datadog"};
    const std::pair<std::string_view, std::string_view> corrections[] = {
        {"tarvic", "Tarvik"}, {"quell vorant", "Quelvorant"}, {"cube cuddle", "kubectl"}, {"post gress", "Postgres"},
        {"jura", "Jira"},     {"graph ana", "Grafana"},       {"sam okafor", "Sam Okafor"}, {"figma file", "Figma file"},
        {"o k r", "OKR"},     {"type script", "TypeScript"},
    };
    // The pairs view string literals, so each half is copied into a string that the context owns.
    for (const auto& [heard, written] : corrections) {
        Correction c;
        c.heard = std::string(heard);
        c.written = std::string(written);
        context.corrections.push_back(std::move(c));
    }
    const std::pair<std::string_view, std::string_view> snippets[] = {
        {"brb", "be right back"}, {"my address", "12 Rua Augusta, Lisbon"}, {"sig", "Best,\nSam"},
        {"eta", "estimated time of arrival"}, {"standup link", "https://meet.example.com/standup"},
    };
    for (const auto& [trigger, expansion] : snippets) {
        Snippet s;
        s.trigger = std::string(trigger);
        s.expansion = std::string(expansion);
        context.snippets.push_back(std::move(s));
    }
    return context;
}

// What a dictation may cost on an ordinary PC, in an optimised build.
constexpr double kBasicTargetMs = 2.0;
// Held against the first warm-up alone; the repeat is only printed.
constexpr double kWarmUpTargetMs = 300.0;
constexpr double kLongWordTargetMs = 20.0;

// Reads the clock once before and once after the whole loop, so the result is a mean and a single
// slow run is spread over all of them: 200 calls in 300 ms give 1500 us each. The count must be at
// least 1, as it is the divisor; both callers that compute one clamp it.
template <class F>
double microseconds_per_call(int iterations, F&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) call();
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / iterations;
}

// Keeps results alive so the optimiser cannot drop the calls.
std::size_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, as is a negative count; with no
    // argument it is 200.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
#ifdef NDEBUG
    const char* build = "optimised";
#else
    const char* build = "debug (numbers are not representative)";
#endif
    std::printf("cleanup benchmark, %s build, %zu words, %d runs per row\n", build,
                pipeline::split_words(kDictation).size(), iterations);

    // Has to run before the first clean_transcript call, or patterns already compiled by then
    // could make the first figure too low. The second call shows what a repeat costs.
    const auto warm_start = Clock::now();
    pipeline::warm_up_pipeline();
    const std::chrono::duration<double, std::milli> warm_cold = Clock::now() - warm_start;
    const auto again_start = Clock::now();
    pipeline::warm_up_pipeline();
    const std::chrono::duration<double, std::milli> warm_again = Clock::now() - again_start;
    std::printf("warm-up: %.1f ms first (compiles the built-in patterns), %.1f ms again\n", warm_cold.count(),
                warm_again.count());

    const pipeline::CleanupContext context = realistic_context();
    // The divisor of the "x trivial" column. Building a string from the trimmed view forces the
    // copy.
    const double trivial = microseconds_per_call(iterations, [&] {
        g_sink += std::string(pipeline::trim_text(kDictation)).size();
    });
    std::printf("%-28s %10.2f us/dictation\n", "trivial pass (trim, copy)", trivial);

    struct Row {
        const char* name;
        bool basic;
        pipeline::AppCategory category;
    };
    // The order matters: the first row becomes the base of the "x exact" column, and the first
    // basic row supplies the figure for the target and for the long-word ratios.
    const Row rows[] = {
        {"exact, other application", false, pipeline::AppCategory::Other},
        {"exact, code application", false, pipeline::AppCategory::Code},
        {"basic, other application", true, pipeline::AppCategory::Other},
        {"basic, code application", true, pipeline::AppCategory::Code},
        {"basic, chat application", true, pipeline::AppCategory::Chat},
    };
    double exact = 0.0;
    double basic_other = 0.0;
    for (const Row& row : rows) {
        const pipeline::CleanupOptions options{true, true, row.category};
        const double us = microseconds_per_call(iterations, [&] {
            g_sink += pipeline::clean_transcript(kDictation, row.basic, context, options).text.size();
        });
        // Zero means not measured yet, so later rows leave the base alone and the first row prints
        // x1.00.
        if (exact == 0.0) exact = us;
        if (row.basic && basic_other == 0.0) basic_other = us;
        std::printf("%-28s %10.1f us/dictation  x%.0f trivial  x%.2f exact\n", row.name, us, us / trivial,
                    us / exact);
    }
    // Microseconds to milliseconds: 1500 us becomes 1.50 ms, under the target of 2. A time equal
    // to the target counts as OVER.
    const double basic_ms = basic_other / 1000.0;
    std::printf("target: basic with %zu corrections under %.0f ms per dictation: %.2f ms, %s\n",
                context.corrections.size(), kBasicTargetMs, basic_ms, basic_ms < kBasicTargetMs ? "ok" : "OVER");
    std::printf("target: warm-up under %.0f ms: %.1f ms, %s\n", kWarmUpTargetMs, warm_cold.count(),
                warm_cold.count() < kWarmUpTargetMs ? "ok" : "OVER");

    // One word with no break: every pattern that may start anywhere in it is
    // tried from each position, so a slip makes the time grow with its square.
    double long_word_ms = 0.0;
    // Each size doubles the last, so linear cost roughly doubles from line to line while quadratic
    // cost quadruples.
    for (const std::size_t bytes : {std::size_t{2048}, std::size_t{4096}, std::size_t{8192}}) {
        // Both units are 8 bytes, so the word ends at exactly the size asked for: 1024 repeats
        // make 8192. The second mixes letters with punctuation and a digit.
        for (const std::string_view unit : {std::string_view("abcdefgh"), std::string_view("ab.c_d-9")}) {
            std::string word;
            while (word.size() < bytes) word += unit;
            const pipeline::CleanupOptions options{true, true, pipeline::AppCategory::Code};
            // A twentieth of the runs, 10 by default; below 20 the division gives 0, hence the
            // floor of 1.
            const double us = microseconds_per_call(std::max(1, iterations / 20), [&] {
                g_sink += pipeline::clean_transcript(word, true, context, options).text.size();
            });
            std::printf("%zu bytes in one word (\"%.*s...\") %10.1f us/dictation  x%.2f basic dictation\n", bytes,
                        static_cast<int>(unit.size()), unit.data(), us, us / basic_other);
            // Only the largest size is judged, by the slower of its two words.
            if (bytes == 8192) long_word_ms = std::max(long_word_ms, us / 1000.0);
        }
    }
    std::printf("target: 8 KB in one word under %.0f ms: %.2f ms, %s\n", kLongWordTargetMs, long_word_ms,
                long_word_ms < kLongWordTargetMs ? "ok" : "OVER");

    // An untimed run whose text is printed, so a reader can check what the timed calls produce.
    const pipeline::CleanupOutcome sample =
        pipeline::clean_transcript(kDictation, true, context, {true, true, pipeline::AppCategory::Code});
    std::printf("basic, code: \"%s\"%s\n", sample.text.c_str(), sample.press_enter ? " + Enter" : "");
    // Reading the sum here makes the results count as used. A missed target does not change the
    // exit code; it only prints OVER.
    return g_sink == 0 ? 1 : 0;
}
