// quelvorant-cleanup: runs transcripts through the clean-up pipeline, for
// developers and benchmarks.
//
// Standard input: the first line is a JSON object, the context; every further
// line is one transcript (a line that starts with a double quote is read as a
// JSON string, so it can carry line breaks). Each outcome is printed as one
// compact JSON line: {"text":...,"pressEnter":...,"scratched":...}.
//
// Context keys, all optional: "mode" ("basic" or "exact", default basic),
// "language" (default "auto"), "terms" (texts, used as ranked) or "dictionary"
// (dictionary records, ranked here), "corrections", "snippets" (records as in
// the list files), "emojiPolicy" ("never", "whenSpoken", "expressive"; default
// whenSpoken), "pressEnterCommand" and "scratchCommand" (default true), and
// either "category" ("mail", "workChat", "chat", "document", "code", "other")
// or "app" ({"name", "bundleId", "title"}, classified as the focused window).

#include <cstdint>
#include <cstdio>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "core/pipeline/app_category.h"
#include "core/pipeline/cleanup.h"
#include "core/word_lists.h"

namespace {

using namespace quelvorant;
using pipeline::AppCategory;

// Settled once from the first input line; main then hands the three parts to clean_transcript for
// each transcript that could be read.
struct Run {
    bool basic = true;
    pipeline::CleanupContext context;
    pipeline::CleanupOptions options;
};

// The error side is a message for people without the program's name; main puts
// "quelvorant-cleanup: " in front of it.
template <class T>
using Result = std::expected<T, std::string>;

// The key leads the message, so a number given for the language reads "language: invalid type:
// integer `1`, expected a string". For the list "terms" the caller passes the list's key for its
// elements too, so a bad element is reported under "terms" without its index.
Result<std::string> string_field(const json::Value& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected(fmt::format("{}: {}", key, json::invalid_type(value, "a string")));
    return value.as_string();
}

Result<bool> bool_field(const json::Value& value, std::string_view key) {
    if (!value.is_bool()) return std::unexpected(fmt::format("{}: {}", key, json::invalid_type(value, "a boolean")));
    return value.as_bool();
}

// Has three results: an absent key or a null is a success that holds nothing, a string is a
// success that holds the text, and another kind is an error. Callers must test the outer result
// before they look at the optional inside.
Result<std::optional<std::string>> optional_string(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return string_field(*value, key);
}

// Matches exactly and with regard to case, so "Mail" is refused.
Result<AppCategory> parse_category(std::string_view name) {
    static constexpr std::pair<std::string_view, AppCategory> kNames[] = {
        {"mail", AppCategory::Mail},         {"workChat", AppCategory::WorkChat}, {"chat", AppCategory::Chat},
        {"document", AppCategory::Document}, {"code", AppCategory::Code},         {"other", AppCategory::Other},
    };
    for (const auto& [known, category] : kNames)
        if (known == name) return category;
    // The names are listed here a second time for the message, so a new category has to go into
    // both this list and kNames.
    return std::unexpected(
        "category: " + json::unknown_variant(name, {"mail", "workChat", "chat", "document", "code", "other"}));
}

// The numbers are those of EmojiPolicy in core/settings.h: Never 0, WhenSpoken 1, Expressive 2.
// They have to change together.
Result<std::uint8_t> parse_emoji_policy(std::string_view name) {
    if (name == "never") return std::uint8_t{0};
    if (name == "whenSpoken") return std::uint8_t{1};
    if (name == "expressive") return std::uint8_t{2};
    return std::unexpected("emojiPolicy: " + json::unknown_variant(name, {"never", "whenSpoken", "expressive"}));
}

// Applies the members in the order they stand and stops at the first error. Where two keys fill
// the same field, the later one wins: "terms" and "dictionary" both set the terms, "category" and
// "app" both set the category.
Result<Run> parse_context(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed) return std::unexpected("context: " + parsed.error());
    if (!parsed->is_object()) return std::unexpected("context: " + json::invalid_type(*parsed, "a map"));
    Run run;
    run.context.language = "auto";
    // Both spoken commands are on and the category is Other until a key says otherwise. The emoji
    // policy is not set here, so without its key the one CleanupContext starts with stays in
    // force.
    run.options = {true, true, AppCategory::Other};
    for (const json::Member& member : parsed->as_object()) {
        const std::string& key = member.key;
        const json::Value& value = member.value;
        if (key == "mode") {
            auto mode = string_field(value, key);
            if (!mode) return std::unexpected(mode.error());
            // Has to come before the comparison below, which by itself would take a misspelling
            // such as "bassic" for exact.
            if (*mode != "basic" && *mode != "exact")
                return std::unexpected("mode: " + json::unknown_variant(*mode, {"basic", "exact"}));
            run.basic = *mode == "basic";
        } else if (key == "language") {
            auto language = string_field(value, key);
            if (!language) return std::unexpected(language.error());
            run.context.language = *language;
        } else if (key == "terms") {
            if (!value.is_array()) return std::unexpected("terms: " + json::invalid_type(value, "a sequence"));
            // Replaces what an earlier "dictionary" or "terms" key put there; without it the two
            // lists would be joined.
            run.context.terms.clear();
            for (const json::Value& term : value.as_array()) {
                auto text = string_field(term, key);
                if (!text) return std::unexpected(text.error());
                run.context.terms.push_back(*text);
            }
        } else if (key == "dictionary") {
            auto entries = parse_dictionary_list(value);
            if (!entries) return std::unexpected("dictionary: " + entries.error());
            // Assigned rather than appended, for the same reason as the clear under "terms".
            run.context.terms = pipeline::dictionary_terms(*entries);
        } else if (key == "corrections") {
            auto corrections = parse_corrections_list(value);
            if (!corrections) return std::unexpected("corrections: " + corrections.error());
            run.context.corrections = std::move(*corrections);
        } else if (key == "snippets") {
            auto snippets = parse_snippets_list(value);
            if (!snippets) return std::unexpected("snippets: " + snippets.error());
            run.context.snippets = std::move(*snippets);
        } else if (key == "emojiPolicy") {
            auto name = string_field(value, key);
            if (!name) return std::unexpected(name.error());
            auto policy = parse_emoji_policy(*name);
            if (!policy) return std::unexpected(policy.error());
            run.context.emoji_policy = *policy;
        } else if (key == "pressEnterCommand" || key == "scratchCommand") {
            // The two switches share this branch; the key picks the wording of the error here and
            // the flag to set below.
            auto flag = bool_field(value, key);
            if (!flag) return std::unexpected(flag.error());
            (key == "pressEnterCommand" ? run.options.press_enter_command : run.options.scratch_command) = *flag;
        } else if (key == "category") {
            auto name = string_field(value, key);
            if (!name) return std::unexpected(name.error());
            auto category = parse_category(*name);
            if (!category) return std::unexpected(category.error());
            run.options.category = *category;
        } else if (key == "app") {
            if (!value.is_object()) return std::unexpected("app: " + json::invalid_type(value, "a map"));
            // Just these three keys are looked up, so others inside "app" are ignored, unlike
            // unknown keys of the context itself. Missing ones reach classify_app as empty
            // optionals.
            auto name = optional_string(value, "name");
            auto bundle_id = optional_string(value, "bundleId");
            auto title = optional_string(value, "title");
            // The message already starts with the key, so the prefix makes it "app.name: ...". If
            // several are wrong, the first in this order is reported.
            if (!name) return std::unexpected("app." + name.error());
            if (!bundle_id) return std::unexpected("app." + bundle_id.error());
            if (!title) return std::unexpected("app." + title.error());
            run.options.category = pipeline::classify_app(*name, *bundle_id, *title);
        } else {
            // Refusing unknown keys keeps a misspelled one from passing unnoticed while its
            // default is used.
            return std::unexpected(fmt::format("context: unknown field `{}`", key));
        }
    }
    return run;
}

// The first character alone decides. Plain text that opens with a quotation mark, such as "Hi,"
// she said, is therefore taken as JSON and fails, and has to be given as an encoded string. An
// empty line is a valid, empty transcript.
Result<std::string> parse_transcript(std::string_view line) {
    if (!line.starts_with('"')) return std::string(line);
    auto parsed = json::parse(line);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_string()) return std::unexpected(json::invalid_type(*parsed, "a string"));
    return parsed->as_string();
}

}  // namespace

// Exits with 2 when there is no usable context, with 1 when at least one transcript line was bad,
// and otherwise with 0.
int main() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::cerr << "quelvorant-cleanup: expected a JSON context on the first line of standard input\n";
        return 2;
    }
    auto run = parse_context(line);
    if (!run) {
        std::cerr << "quelvorant-cleanup: " << run.error() << "\n";
        return 2;
    }
    int status = 0;
    for (std::size_t number = 2; std::getline(std::cin, line); ++number) {
        auto transcript = parse_transcript(line);
        if (!transcript) {
            // A bad line is reported and skipped; the others still run.
            std::cerr << "quelvorant-cleanup: line " << number << ": " << transcript.error() << "\n";
            status = 1;
            continue;
        }
        const pipeline::CleanupOutcome outcome =
            pipeline::clean_transcript(*transcript, run->basic, run->context, run->options);
        // The order of the pushes is the order of the keys in the output.
        json::Object object;
        object.push_back({"text", json::Value(outcome.text), {}});
        object.push_back({"pressEnter", json::Value(outcome.press_enter), {}});
        object.push_back({"scratched", json::Value(outcome.scratched), {}});
        // A bad line prints nothing here, so output lines can be fewer than transcripts; a reader
        // that pairs them up by position has to check the exit status.
        std::cout << json::write(json::Value(std::move(object)), json::Style::Compact) << "\n";
    }
    return status;
}
