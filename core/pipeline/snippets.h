#pragma once
// Spoken snippet triggers replaced by their stored expansions.

#include <string>
#include <string_view>
#include <vector>

#include "core/word_lists.h"

namespace quelvorant::pipeline {

struct PreparedSnippet {
    Snippet snippet;
    std::string key;  // comparison key of the trigger
};

// The enabled snippets with a trigger and an expansion, longest trigger (in
// graphemes as written) first; equally long triggers keep their list order.
std::vector<PreparedSnippet> prepare_snippets(const std::vector<Snippet>& snippets);

struct SnippetExpansion {
    std::string text;
    std::vector<std::string> fired;  // the triggers that fired, in text order
};

// Triggers match as whole words, regardless of case and accents; the first
// (longest) that matches at a place wins and its expansion is inserted
// verbatim, never searched again. The list is prepared on every call, so an
// edited list takes effect at once.
SnippetExpansion expand_snippets(std::string_view text, const std::vector<Snippet>& snippets);

}  // namespace quelvorant::pipeline
