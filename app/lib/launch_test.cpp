/*
 * Checks the start-up decisions one by one: which argument counts as a launch flag, when the
 * window starts hidden, how the relaunch marker is parsed, read and deleted, how second launches
 * are handed over, and what the fatal-error text says. The marker tests work on real files in a
 * temporary folder, and a log capture shows whether a refusal was reported.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "app/lib/launch.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "core/testing/unix_link.h"

namespace quelvorant::app {
namespace {

// With two flags present the first in argument order is returned, so "--login" comes before
// "--hidden". The last row holds near misses: other case, another prefix, an added value and a
// leading space.
TEST(LaunchFlags, OnlyTheFiveExactFlagsCount) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string_view> flag;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--hidden"}, "--hidden"},
        {{"x", "--login", "--hidden"}, "--login"},
        {{"--autostart"}, "--autostart"},
        {{"--minimized"}, "--minimized"},
        {{"--background"}, "--background"},
        {{"--Hidden", "-hidden", "/hidden", "--hidden=1", " --hidden", "--HIDDEN"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_launch_flag(c.arguments), c.flag) << ::testing::PrintToString(c.arguments);
}

// One row meets all three conditions and each of the others breaks exactly one, so no condition
// can be dropped unnoticed.
TEST(LaunchFlags, StartHiddenNeedsAFlagOnboardingAndNoMarker) {
    EXPECT_TRUE(compute_start_hidden(true, true, false));
    EXPECT_FALSE(compute_start_hidden(false, true, false));
    EXPECT_FALSE(compute_start_hidden(true, false, false));
    EXPECT_FALSE(compute_start_hidden(true, true, true));
}

TEST(RelaunchMarker, AcceptedFormsAndErrors) {
    struct Case {
        const char* text;
        std::optional<Relaunch> expected;
        const char* error = "";
    };
    // The second row puts "to" before "from" and adds an unknown member and outer spaces, all of
    // which are accepted; text after the closing brace is not.
    const Case cases[] = {
        {R"({"from":"0.1.0","to":"0.1.1"})", Relaunch{"0.1.0", "0.1.1"}},
        {R"( {"to":"0.2","extra":[1],"from":"0.1"} )", Relaunch{"0.1", "0.2"}},
        {R"(["0.1.0","0.1.1"])", Relaunch{"0.1.0", "0.1.1"}},
        {R"({"from":"0.1.0"})", std::nullopt, "missing field `to` at line 1 column 15"},
        {R"({"from":"a","from":"b","to":"c"})", std::nullopt, "duplicate field `from`"},
        {R"({"from":1,"to":"c"})", std::nullopt, "invalid type: integer `1`, expected a string"},
        {R"(["a"])", std::nullopt, "invalid length 1"},
        {R"({"from":"a","to":"b"} x)", std::nullopt, "trailing characters"},
        {"", std::nullopt, "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(parse_relaunch(c.text, &error), c.expected);
        // Looks for a part of the message, so the rows need not repeat the position the reader may
        // add.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(RelaunchMarker, ReadDeletesTheFileEvenWhenItIsBad) {
    testing::TempDir dir;
    const auto marker = dir.path() / "update-pending.json";
    EXPECT_EQ(read_relaunch_marker(dir.path()), std::nullopt);  // missing: nothing
    // The temporary stream closes at the end of this statement, so the whole marker is on disk
    // before the next line reads it.
    std::ofstream(marker) << R"({"from":"0.1.0","to":"0.1.1"})";
    EXPECT_EQ(read_relaunch_marker(dir.path()), (Relaunch{"0.1.0", "0.1.1"}));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Installed after the good reads, so the single warning expected below comes from the bad
    // content.
    auto capture = log::CaptureSink::install();
    std::ofstream(marker) << "{not json";
    EXPECT_EQ(read_relaunch_marker(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto warns = capture->matching("updates: ignored an unreadable ");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].level, log::Level::Warn);
}

TEST(RelaunchMarker, ALargerMarkerIsUnreadable) {
    // Well-formed markers whose "from" makes the file just as long as allowed, and one byte longer.
    const auto marker_of = [](std::size_t length) {
        // The frame takes 24 bytes, so a marker of 4096 bytes gets 4072 nines as its "from".
        // `length` must not be below the frame's size, or the subtraction wraps round.
        const std::string frame = R"({"from":"","to":"0.1.1"})";
        return R"({"from":")" + std::string(length - frame.size(), '9') + R"(","to":"0.1.1"})";
    };
    struct Case {
        std::string text;
        bool read;
    };
    // The limit is inclusive: 4096 bytes are still read, 4097 are not. The last row is 67,108,864
    // bytes, far past the limit, and is refused with the same message.
    const Case cases[] = {
        {marker_of(4096), true},
        {marker_of(4097), false},
        {marker_of(64 << 20), false},
    };
    testing::TempDir dir;
    const auto marker = dir.path() / "update-pending.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        auto capture = log::CaptureSink::install();
        std::ofstream(marker, std::ios::binary) << c.text;
        const auto relaunch = read_relaunch_marker(dir.path());
        EXPECT_EQ(relaunch.has_value(), c.read);
        if (relaunch) {
            // What remains after the 24 bytes of frame is the whole "from", which shows that
            // nothing was cut at the limit.
            EXPECT_EQ(relaunch->from.size(), c.text.size() - 24);
        }
        // A marker that is too large is deleted as well, so it cannot be met again at the next
        // start.
        EXPECT_FALSE(std::filesystem::exists(marker));
        const auto warns = capture->matching("updates: ignored an unreadable ");
        ASSERT_EQ(warns.size(), c.read ? 0u : 1u);
        if (!c.read) {
            EXPECT_NE(warns[0].message.find("larger than 4096 bytes"), std::string::npos) << warns[0].message;
        }
    }
}

// A marker that is a link to a file elsewhere is not the program's own: it is
// neither read nor deleted, and what it leads to stays whole (under Wine a link to
// a file looks like a plain file, and deleting it by name deleted its target).
TEST(RelaunchMarker, ALinkedMarkerCostsItsTargetNothing) {
    struct Case {
        const char* what;
        std::string target;
    };
    // The first target would parse as a good marker, so getting none back shows that the link was
    // not followed. The second is above the 4096 limit and covers the path where a plain file
    // would be refused and deleted.
    const Case cases[] = {
        {"a marker's content", R"({"from":"0.1.0","to":"0.1.1"})"},
        {"a file over the marker's limit", std::string(5000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        std::filesystem::create_directories(dir / "data");
        // The target lies outside "data", so clearing that folder at the end does not take it
        // along.
        std::filesystem::create_directories(dir / "elsewhere");
        const auto target = dir / "elsewhere" / "precious.json";
        std::ofstream(target, std::ios::binary) << c.target;
        testing::make_unix_link(target, dir / "data" / "update-pending.json");

        EXPECT_EQ(read_relaunch_marker(dir / "data"), std::nullopt);
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.target);
        // Clears away the link without going through it, before `dir` itself is cleaned up.
        testing::remove_all_unfollowed(dir / "data");
    }
}

// Two early launches leave one flag, which the first `take_early_request` returns and resets.
// After `set_ready` each launch calls the callback and logs a line, and the early flag stays
// unset.
TEST(SecondLaunchHandoff, EarlyLaunchesAreRememberedOnceLaterOnesShowEachTime) {
    auto capture = log::CaptureSink::install();
    SecondLaunchHandoff handoff;
    handoff.on_second_launch();
    handoff.on_second_launch();
    EXPECT_TRUE(capture->records().empty());
    int shows = 0;
    // Returning true stands for a task that was posted; false would mean that the loop is ending.
    handoff.set_ready([&] {
        ++shows;
        return true;
    });
    EXPECT_TRUE(handoff.take_early_request());
    EXPECT_FALSE(handoff.take_early_request());
    handoff.on_second_launch();
    handoff.on_second_launch();
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(capture->matching("another launch asked for the window").size(), 2u);
    EXPECT_FALSE(handoff.take_early_request());
}

// The folder comes back with its forward slashes as given, on a line of its own.
TEST(FatalError, TextNamesTheLogsFolderAndTheContact) {
    EXPECT_EQ(fatal_error_text("C:/logs", "support@quelvorant.example"),
              "Quelvorant hit an error and has to close.\n\nThe log is in:\nC:/logs\n\nWrite to "
              "support@quelvorant.example");
}

}  // namespace
}  // namespace quelvorant::app
