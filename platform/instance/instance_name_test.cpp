#include <gtest/gtest.h>

#include "platform/instance/instance.h"

namespace quelvorant::platform {
namespace {

TEST(InstanceName, EventNamesFromIdentifiers) {
    struct Case {
        std::string identifier;
        std::string expected;
    };
    // In "a/b:c*😀" the slash, the colon, the star and the four-byte emoji become one '_' each, the
    // last two side by side, hence "a_b_c__". Backslash rows come back without the prefix and
    // suffix, but still trimmed.
    const Case cases[] = {
        {"dictation-app", "Local\\dictation-app.SingleInstance"},
        {"my app!", "Local\\my_app_.SingleInstance"},
        {"Quelvorant", "Local\\Quelvorant.SingleInstance"},
        {"  com.example_x  ", "Local\\com.example_x.SingleInstance"},  // trimmed first
        {"Global\\Foo", "Global\\Foo"},                                 // a backslash: the whole name
        {" Global\\Foo bar ", "Global\\Foo bar"},
        {"", "Local\\Quelvorant.SingleInstance"},
        {"   ", "Local\\Quelvorant.SingleInstance"},
        {"Grüße-٣²Ⅻ", "Local\\Grüße-٣²Ⅻ.SingleInstance"},           // letters and numbers of any script
        {"a/b:c*😀", "Local\\a_b_c__.SingleInstance"},                 // one '_' per character
        {"a\xff" "b", "Local\\a_b.SingleInstance"},                      // a malformed byte
    };
    // The identifier is printed on failure to tell the rows apart.
    for (const auto& c : cases) EXPECT_EQ(instance_event_name(c.identifier), c.expected) << c.identifier;
}

TEST(InstanceName, HiddenOnlyAsAnExactArgumentAfterTheProgram) {
    struct Case {
        std::vector<std::string> arguments;
        bool hidden;
    };
    const Case cases[] = {
        {{"quelvorant.exe"}, false},
        {{"quelvorant.exe", "--hidden"}, true},
        {{"quelvorant.exe", "--login", "--hidden"}, true},
        {{"--hidden"}, false},  // the program path itself
        {{"quelvorant.exe", "--Hidden"}, false},
        {{"quelvorant.exe", "--hidden=1"}, false},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_hidden_flag(c.arguments), c.hidden);
}

#ifndef _WIN32
// A granted guard without an event has to pass through watching and stopping unharmed, so callers
// can use the same sequence of calls as on Windows.
TEST(InstanceStandIn, EveryLaunchIsFirstAndNothingIsWatched) {
    auto guard = acquire_single_instance("Quelvorant");
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->holds_event());
    watch_second_launches(*guard, [] {});
    stop_instance_watcher(*guard);
}
#endif

}  // namespace
}  // namespace quelvorant::platform
