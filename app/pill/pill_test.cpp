/*
 * Drives the pill against a fake shell and a fake platform, so no real window or desktop is
 * needed. State changes go through the fixture's `apply`, which calls the pill on the test's own
 * thread; the window work it posts stays queued until `run_tasks`, and only then do the platform's
 * recorded calls show it. Hover events are emitted directly and can be read without running tasks.
 * Placement, shortening and the hover machine are pure and are tested with plain values.
 */
#include <gtest/gtest.h>

#include "app/pill/pill.h"
#include "app/pill/pill_text.h"
#include "app/shell/fake_shell.h"
#include "core/log.h"

namespace quelvorant::pill {
namespace {

using namespace std::chrono_literals;
using shell::FakeShell;
using shell::Monitor;

// Answers the pill's questions from its fields and logs each window change as a short string, so
// tests can compare the order of calls. Nothing here is locked: a watcher thread may read `cursor`
// and `rect`, so set them before a recording starts. Left empty, they make the pointer count as
// outside, and the watcher asks for nothing.
class FakePillPlatform : public PillPlatform {
public:
    std::optional<Point> foreground_monitor_centre() override { return foreground_centre; }
    std::optional<Point> cursor_position() override { return cursor; }
    std::optional<Rect> window_rect(NativeHandle) override { return rect; }
    void set_click_through_style(NativeHandle, bool on) override { calls.push_back(on ? "click-through on" : "click-through off"); }
    void make_tool_window(NativeHandle) override { calls.push_back("tool window"); }
    void clear_layered_attributes(NativeHandle) override { calls.push_back("layered"); }
    void hide(NativeHandle) override { calls.push_back("hide"); }
    void show_topmost(NativeHandle, std::optional<Rect> at) override {
        calls.push_back("show");
        shown_at = at;
    }
    std::optional<Point> foreground_centre;
    std::optional<Point> cursor;
    std::optional<Rect> rect;
    std::vector<std::string> calls;
    // Holds the rectangle of the latest show; empty means either that no show has run or that the
    // last one came without a place.
    std::optional<Rect> shown_at;
};

TEST(ShortenPillMessage, CutsAfterEightyNineCharacters) {
    const std::string ninety(90, 'a');
    EXPECT_EQ(shorten_pill_message(ninety), ninety);
    // 91 characters are one too many: 89 stay and the ellipsis makes 90 again, the longest text
    // that passes unchanged.
    EXPECT_EQ(shorten_pill_message(ninety + "b"), std::string(89, 'a') + "\u2026");
    // Trailing white space before the cut goes, including non-ASCII spaces.
    EXPECT_EQ(shorten_pill_message(std::string(86, 'a') + " \u00A0 " + std::string(10, 'b')),
              std::string(86, 'a') + "\u2026");
    // Counted in characters, not bytes.
    std::string accents;
    // Each letter takes two bytes, so these 90 characters are 180 bytes and would be cut if bytes
    // were counted.
    for (int i = 0; i < 90; ++i) accents += "\u00e9";
    EXPECT_EQ(shorten_pill_message(accents), accents);
    std::string cut;
    for (int i = 0; i < 89; ++i) cut += "\u00e9";
    EXPECT_EQ(shorten_pill_message(accents + "x"), cut + "\u2026");
}

// At scale 1 the pill is 424 by 49: x is (1920 - 424) / 2 = 748 and y is 1040 - 49 - 14 = 977. The
// third case has a work area with a negative top, so the origin must be added; there 49 * 1.25 =
// 61.25 rounds to 61 and the gap of 17.5 rounds to 18.
TEST(PillRect, BottomCentreOfTheWorkAreaAtEachScale) {
    struct Case {
        double scale;
        Rect work;
        Rect expected;
    };
    const Case cases[] = {
        {1.0, {0, 0, 1920, 1040}, {748, 977, 424, 49}},
        {1.5, {0, 0, 2560, 1400}, {962, 1305, 636, 74}},  // 73.5 rounds to 74; the gap is 21
        {1.25, {1920, -200, 1280, 984}, {1920 + 375, -200 + 984 - 61 - 18, 530, 61}},
    };
    for (const auto& c : cases) {
        const Rect got = pill_rect(Monitor{c.work, c.work, c.scale});
        EXPECT_EQ(got, c.expected) << c.scale;
    }
    // A scale that is not a number must give an empty width rather than a garbage rectangle.
    EXPECT_EQ(pill_rect(Monitor{{}, {0, 0, 100, 100}, std::nan("")}).width, 0);
}

// The pill keeps references to the shell and the platform, so it is declared after them: members
// are destroyed in reverse order, and both outlive it.
struct PillFixture {
    FakeShell shell;
    FakePillPlatform platform;
    Pill pill{shell, platform};
    PillState shown{PillState::Hidden{}};
    // As the shared state applies a new state: the window's part follows a change.
    void apply(PillState next) {
        // `shown` is still the old state here; it is replaced only after the call, because the
        // pill decides what to do by comparing the two.
        pill.state_changed(shown, next);
        shown = std::move(next);
    }
    PillFixture() {
        shell.monitors = {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                          Monitor{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5}};
        // This is the centre of the second monitor (1920 + 2560 / 2 = 3200), so placement by the
        // foreground window differs visibly from falling back to the primary.
        platform.foreground_centre = Point{3200, 720};
    }
};

TEST(Pill, CreatesAClickThroughToolWindow) {
    struct Case {
        std::optional<std::string_view> variable;
        bool click_through;
    };
    // Only the exact value "1" turns click-through off; "0" and "true" leave it on, just as an
    // unset variable does.
    for (const Case c : {Case{std::nullopt, true}, Case{"0", true}, Case{"true", true}, Case{"1", false}}) {
        auto capture = log::CaptureSink::install();
        PillFixture f;
        ASSERT_FALSE(f.pill.create_pill_window(c.variable));
        const auto& options = f.shell.windows.at("pill").options;
        EXPECT_EQ(options.page, "pill.html");
        EXPECT_EQ(options.title, "Quelvorant Recording");
        EXPECT_EQ(options.width, 424);
        EXPECT_EQ(options.height, 49);
        EXPECT_FALSE(options.visible);
        EXPECT_FALSE(options.focusable);
        EXPECT_TRUE(options.always_on_top && options.skip_taskbar && options.transparent && !options.decorations);
        EXPECT_EQ(f.pill.click_through_enabled(), c.click_through);
        EXPECT_NE(f.pill.pill_window_handle(), 0u);
        EXPECT_EQ(capture->matching(c.click_through ? "pill: click-through on"
                                                    : "pill: click-through skipped (QUELVORANT_PILL_NO_CLICK_THROUGH=1)")
                      .size(),
                  1u);
        // With the variable set, the shell must not be asked at all to ignore the cursor, not
        // merely asked to take it.
        EXPECT_EQ(std::count(f.shell.window_calls.begin(), f.shell.window_calls.end(), "ignore-cursor pill"),
                  c.click_through ? 1 : 0);
        EXPECT_EQ(f.platform.calls.back(), "tool window");
    }
}

// The web view is made after the window: the pill turns clear once its page is drawn.
class PendingPageShell : public FakeShell {
public:
    // The plain fake reports a page as loaded as soon as its window exists; answering false makes
    // the test depend on the `on_page_drawn` callback instead.
    bool page_loaded(std::string_view) const override { return false; }
};

TEST(Pill, TurnsClearOnlyOnceItsPageIsDrawn) {
    struct Case {
        std::optional<std::string_view> variable;
        bool drawn;
        int clears;
    };
    // Taking the mouse changes nothing in how the window is drawn.
    for (const Case c : {Case{std::nullopt, true, 1}, Case{std::nullopt, false, 0}, Case{"1", true, 1},
                         Case{"1", false, 0}}) {
        PendingPageShell shell;
        FakePillPlatform platform;
        Pill pill{shell, platform};
        ASSERT_FALSE(pill.create_pill_window(c.variable));
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "layered"), 0);
        // The callback is the one the pill stored in its window options; calling it by hand stands
        // for the page finishing, or failing, to draw.
        shell.windows.at("pill").options.on_page_drawn(c.drawn);
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "layered"), c.clears)
            << c.drawn << " " << c.variable.value_or("unset");
    }
}

TEST(Pill, TransitionsPlaceShowHideAndEndTheHover) {
    PillFixture f;
    ASSERT_FALSE(f.pill.create_pill_window(std::nullopt));
    // Drops the calls made during creation, so the exact lists below hold only what the
    // transitions caused.
    f.platform.calls.clear();

    f.apply({PillState::Recording{false}});
    f.shell.run_tasks();
    // Placed on the foreground window's monitor, at 150 %.
    EXPECT_EQ(f.platform.calls, std::vector<std::string>{"show"});
    // The 150 % case of the rectangle test, shifted right by the monitor's x of 1920.
    EXPECT_EQ(f.platform.shown_at, (Rect{1920 + 962, 1305, 636, 74}));

    f.apply({PillState::Recording{true}});  // a change of can_finish: no new watcher, no new placement
    f.apply({PillState::Processing{}});     // stays where it is
    f.shell.run_tasks();
    // Leaving the recording ends the hover and restores click-through.
    ASSERT_EQ(f.shell.events("pill-hover").size(), 1u);
    EXPECT_EQ(f.shell.events("pill-hover")[0].json, "false");
    EXPECT_EQ(f.platform.calls, (std::vector<std::string>{"show", "click-through on"}));

    f.apply({PillState::Info{"same"}});
    f.apply({PillState::Hidden{}});
    f.shell.run_tasks();
    EXPECT_EQ(f.platform.calls.back(), "hide");
}

TEST(Pill, StateChangesLeaveTheShellsWindowTableToTheMainThread) {
    PillFixture f;
    ASSERT_FALSE(f.pill.create_pill_window(std::nullopt));
    // Creating the window may read the table on the main thread; the count starts afresh for the
    // state changes.
    f.shell.window_table_reads = 0;
    // As the controller thread does; the window work itself is posted.
    f.apply({PillState::Recording{false}});
    f.apply({PillState::Processing{}});
    f.apply({PillState::Hidden{}});
    // Checked before `run_tasks`, because the posted tasks run as the main thread and may read the
    // table.
    EXPECT_EQ(f.shell.window_table_reads.load(), 0);
    f.shell.run_tasks();
    EXPECT_EQ(f.platform.calls.back(), "hide");
}

TEST(Pill, PlacementFallsBackToTheCursorThenThePrimaryThenNowhere) {
    PillFixture f;
    ASSERT_FALSE(f.pill.create_pill_window(std::nullopt));
    // Each block takes away one more source of a position. The pill is hidden in between, so that
    // every new state has to place it again.
    f.platform.foreground_centre.reset();
    f.shell.cursor = Point{100, 100};
    f.apply({PillState::Error{"x"}});
    f.shell.run_tasks();
    EXPECT_EQ(f.platform.shown_at, (Rect{748, 977, 424, 49}));

    f.apply({PillState::Hidden{}});
    f.shell.cursor.reset();
    f.shell.monitors.erase(f.shell.monitors.begin());  // the primary is now the 150 % one
    f.apply({PillState::Info{"y"}});
    f.shell.run_tasks();
    EXPECT_EQ(f.platform.shown_at, (Rect{1920 + 962, 1305, 636, 74}));

    f.apply({PillState::Hidden{}});
    f.shell.monitors.clear();
    f.apply({PillState::Info{"z"}});
    f.shell.run_tasks();
    // The field held a rectangle before, so finding it empty proves that the pill was still shown,
    // only without a new place.
    EXPECT_EQ(f.platform.shown_at, std::nullopt);
}

TEST(Pill, WithoutAWindowOnlyTheWindowWorkIsSkipped) {
    PillFixture f;
    f.shell.fail_windows = true;
    // The returned optional holds the shell's error text, so true here means that creation failed.
    EXPECT_TRUE(f.pill.create_pill_window(std::nullopt));
    f.apply({PillState::Recording{true}});
    f.apply({PillState::Hidden{}});
    EXPECT_EQ(f.shell.run_tasks(), 0u);
    EXPECT_EQ(f.shell.events("pill-hover").size(), 1u);  // the counter and the events still happen
}

TEST(Pill, AStaleWatchersOffRequestIsDroppedButOnAlwaysApplies) {
    PillFixture f;
    ASSERT_FALSE(f.pill.create_pill_window(std::nullopt));
    f.platform.calls.clear();
    f.apply({PillState::Recording{false}});
    // Taken while recording; the change to Processing moves the counter on, which makes this
    // number stale.
    const auto generation = f.pill.hover_generation();
    f.apply({PillState::Processing{}});
    f.platform.calls.clear();
    // Called directly instead of through the queue, so the list holds just the results of these
    // three requests. The handle 1 is arbitrary, as the fake ignores it. A late "off" would leave
    // the pill catching the mouse after its recording, while a late "on" does no harm.
    f.pill.set_pill_click_through(generation, 1, false);  // from the finished recording's watcher
    f.pill.set_pill_click_through(generation, 1, true);
    f.pill.set_pill_click_through(f.pill.hover_generation(), 1, false);
    EXPECT_EQ(f.platform.calls, (std::vector<std::string>{"click-through on", "click-through off"}));
}

TEST(HoverMachine, ZonesDelaysAndGrace) {
    using Clock = HoverMachine::Clock;
    const Rect window{1000, 500, 424, 50};  // scale 1, centre (1212, 525)
    const Clock::time_point t0{};
    struct Step {
        // Time since `t0`, not since the previous row: leaving at 32 makes 300 a wait of 268 ms
        // and 312 one of 280.
        int ms;
        int x;
        bool can_finish;
        // Empty means that nothing is reported because nothing changed; a value is expected only
        // in the row where the state flips.
        std::optional<bool> click_through;
        std::optional<bool> hover;
    };
    // x relative to the centre; y on the centre line.
    const Step steps[] = {
        {0, 41, false, {}, {}},               // outside the 40 zone
        {16, -40, false, false, true},        // on the capsule: take the mouse, hover
        {32, 60, false, true, {}},            // right: 40 while can_finish is false
        {300, 60, false, {}, {}},             // 268 ms outside: not yet
        {312, 60, false, {}, false},          // 280 ms: hover ends, grace starts
        {400, -60, false, false, true},       // within the grace, the wide left zone counts
        {416, 60, true, {}, {}},              // with Finish, 66 on the right too
        {432, 70, true, true, {}},
        {600, 0, true, false, {}},            // back within 280 ms: nothing reported
        {700, 200, true, true, {}},
        {980, 200, true, {}, false},
        {1300, -60, true, {}, {}},            // grace over: 40 again
    };
    // One machine runs through all the rows, as each result depends on the hover, the timer and
    // the grace left by the rows before it; rows cannot be reordered or tested alone.
    HoverMachine machine;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ms);
        const auto got = machine.step(t0 + std::chrono::milliseconds(s.ms), Point{1212 + s.x, 525}, window, s.can_finish);
        EXPECT_EQ(got.click_through, s.click_through);
        EXPECT_EQ(got.hover, s.hover);
    }
    // No rectangle or no cursor: outside.
    HoverMachine other;
    // A fresh machine starts outside, so a missing cursor or rectangle changes nothing and neither
    // report is made.
    EXPECT_EQ(other.step(t0, std::nullopt, window, false).hover, std::nullopt);
    EXPECT_EQ(other.step(t0, Point{1212, 525}, std::nullopt, false).click_through, std::nullopt);
}

TEST(Pill, TheWatcherFollowsThePointerUntilTheRecordingEnds) {
    PillFixture f;
    ASSERT_FALSE(f.pill.create_pill_window(std::nullopt));
    f.platform.rect = Rect{0, 0, 424, 50};
    // The centre of the rectangle above, so the pointer is inside the zone from the watcher's
    // first look.
    f.platform.cursor = Point{212, 25};
    f.apply({PillState::Recording{true}});
    // The event comes from the watcher's own thread, so the test polls for it, for at least a
    // second (200 waits of 5 ms), before giving up.
    for (int i = 0; i < 200 && f.shell.events("pill-hover").empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(f.shell.events("pill-hover").size(), 1u);
    EXPECT_EQ(f.shell.events("pill-hover")[0].json, "true");
    f.apply({PillState::Hidden{}});
    std::this_thread::sleep_for(50ms);  // the watcher has seen the new generation by now
    const auto hovers = f.shell.events("pill-hover");
    // Exactly two: ending the recording reports the "false" once, and the watcher must not add its
    // own.
    ASSERT_EQ(hovers.size(), 2u);
    EXPECT_EQ(hovers[1].json, "false");
    // The queue has not run until now, so the watcher's requests and the hiding run together; the
    // hiding must still come last.
    f.shell.run_tasks();
    EXPECT_EQ(f.platform.calls.back(), "hide");
}

}  // namespace
}  // namespace quelvorant::pill
