/*
 * Runs a table through apply_continuation: outer white space and zero-width spaces go, blank lines
 * inside stay, and a text of only white space comes back whole.
 */
#include "core/pipeline/continuation.h"

#include <string_view>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

TEST(Continuation, TrimsTheFinalTextButNeverToNothing) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"  done \n", "done"},
        {"Best,\nSam\n", "Best,\nSam"},
        {"\u200Bok\u200B", "ok"},
        {"a\n\nb", "a\n\nb"},
        {"", ""},
        {" \n ", " \n "},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_continuation(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quelvorant::pipeline
