/*
 * Drives the tray against a FakeShell that records the menu, the item texts, the icon bytes and
 * the calls it receives, so no real taskbar is needed. Changes asked for through refresh_tray,
 * tray_offer_update, set_tray_visible or a theme notice are only queued on the shell; they take
 * effect when run_tasks is called, which plays the main thread. Recorded calls pile up across
 * steps, so a test clears them before checking what one step did.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/fake_shell.h"
#include "app/tray/tray.h"
#include "core/log.h"

namespace quelvorant::tray {
namespace {

using namespace std::chrono_literals;
using shell::FakeShell;

// The shell is declared before the slot, so the tray, which keeps a reference to the shell, is
// destroyed first. The actions capture this, so a fixture must stay where it was built.
struct TrayFixture {
    FakeShell shell;
    std::vector<std::string> actions;
    std::shared_ptr<TraySlot> slot = std::make_shared<TraySlot>();
    TrayState* tray = nullptr;
    TrayFixture() {
        auto made = TrayState::create(shell, TrayActions{[this] { actions.push_back("show"); },
                                                         [this] { actions.push_back("toggle"); },
                                                         [this] { actions.push_back("copy"); },
                                                         [this] { actions.push_back("install"); },
                                                         [this](int code) { actions.push_back("exit " + std::to_string(code)); }});
        auto* built = std::get_if<std::unique_ptr<TrayState>>(&made);
        // A constructor can't use ASSERT, which returns from the function, so a failed build
        // throws and gtest reports the text.
        if (!built) throw std::runtime_error(std::get<std::string>(made));
        tray = built->get();
        // Moving the unique_ptr leaves the object where it is, so the plain pointer taken above
        // stays valid while the slot owns the tray.
        slot->tray = std::move(*built);
    }
    void refresh(DictationPhase phase, bool last) {
        AppStatus status;
        status.phase = phase;
        if (last) status.last_dictation = LastDictation{};
        refresh_tray(shell, slot, status);
        shell.run_tasks();
    }
};

TEST(Tray, BuildsItsMenuAndFirstRefreshSetsEverything) {
    TrayFixture f;
    EXPECT_EQ(f.shell.menu, (std::vector<std::string>{"open", "", "toggle", "copy_last", "", "quit"}));
    EXPECT_EQ(f.shell.item("open").text, "Open Quelvorant");
    EXPECT_EQ(f.shell.item("quit").text, "Quit Quelvorant");
    // The update item has its text from the start but isn't in the menu until a version is
    // offered.
    EXPECT_EQ(f.shell.item("update").text, "Update Quelvorant\u2026");
    EXPECT_EQ(f.shell.tray_tooltip, "Quelvorant");
    const auto idle = tray_icon_png(false, TaskbarTheme::Dark);
    EXPECT_EQ(f.shell.tray_icon, std::vector<unsigned char>(idle.begin(), idle.end()));

    f.refresh(DictationPhase::Idle, false);
    // The tray already shows the idle icon, yet the first refresh still makes all four calls:
    // applied_recording_ starts empty, so no earlier state counts as applied.
    EXPECT_EQ(f.shell.tray_calls, (std::vector<std::string>{"text toggle", "icon", "tooltip", "enable copy_last"}));
    EXPECT_EQ(f.shell.item("toggle").text, "Start dictation");
    EXPECT_FALSE(f.shell.item("copy_last").enabled);

    f.shell.tray_calls.clear();
    f.refresh(DictationPhase::Idle, false);
    f.refresh(DictationPhase::Processing, false);  // not recording: the same flags
    EXPECT_TRUE(f.shell.tray_calls.empty());

    f.refresh(DictationPhase::Recording, false);
    EXPECT_EQ(f.shell.tray_calls, (std::vector<std::string>{"text toggle", "icon", "tooltip"}));
    EXPECT_EQ(f.shell.item("toggle").text, "Stop dictation");
    EXPECT_EQ(f.shell.tray_tooltip, "Quelvorant \u2014 recording");
    const auto rec = tray_icon_png(true, TaskbarTheme::Dark);
    EXPECT_EQ(f.shell.tray_icon, std::vector<unsigned char>(rec.begin(), rec.end()));

    f.shell.tray_calls.clear();
    f.refresh(DictationPhase::Idle, true);
    // Both flags change here: recording ends, which gives the first three calls, and there is now
    // a dictation to copy, which gives the fourth.
    EXPECT_EQ(f.shell.tray_calls, (std::vector<std::string>{"text toggle", "icon", "tooltip", "enable copy_last"}));
    EXPECT_TRUE(f.shell.item("copy_last").enabled);
}

std::vector<unsigned char> icon(bool recording, TaskbarTheme theme) {
    const auto png = tray_icon_png(recording, theme);
    return {png.begin(), png.end()};
}

TEST(Tray, EachStateAndTaskbarHasItsOwnIcon) {
    const std::vector<std::vector<unsigned char>> icons = {icon(false, TaskbarTheme::Dark), icon(true, TaskbarTheme::Dark),
                                                           icon(false, TaskbarTheme::Light), icon(true, TaskbarTheme::Light)};
    for (std::size_t i = 0; i < icons.size(); ++i) {
        ASSERT_GT(icons[i].size(), 8u);
        EXPECT_EQ(std::vector<unsigned char>(icons[i].begin(), icons[i].begin() + 8),
                  (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(icons[i], icons[j]) << i << " " << j;
    }
}

// Only exactly 1 means a light taskbar. A missing value and 0 give Dark, and so does 2, so a plain
// non-zero check would fail here. In the messages 99 stands for the missing value.
TEST(Tray, TheSystemUsesLightThemeValueChoosesTheTaskbar) {
    struct Case {
        std::optional<std::uint32_t> value;
        TaskbarTheme theme;
    };
    for (const auto& c : {Case{std::nullopt, TaskbarTheme::Dark}, Case{0u, TaskbarTheme::Dark},
                          Case{1u, TaskbarTheme::Light}, Case{2u, TaskbarTheme::Dark}}) {
        EXPECT_EQ(taskbar_theme_from(c.value), c.theme) << c.value.value_or(99);
    }
}

TEST(Tray, TheIconFollowsTheTaskbarTheme) {
    FakeShell shell;
    TaskbarTheme current = TaskbarTheme::Light;
    std::function<void()> changed;
    bool watch_ended = false;
    TaskbarThemeSource source{[&] { return current; },
                              [&](std::function<void()> on_change) -> std::shared_ptr<void> {
                                  changed = std::move(on_change);
                                  // A shared_ptr made with a deleter calls it even for a null
                                  // pointer, so releasing the last copy of the watch sets the
                                  // flag.
                                  return std::shared_ptr<void>(nullptr, [&](void*) { watch_ended = true; });
                              }};
    auto made = TrayState::create(shell, TrayActions{}, source);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TrayState>>(made));
    auto tray = std::move(std::get<std::unique_ptr<TrayState>>(made));
    EXPECT_EQ(shell.tray_icon, icon(false, TaskbarTheme::Light));
    ASSERT_TRUE(changed);

    // A change is read and applied on the main thread.
    current = TaskbarTheme::Dark;
    changed();
    EXPECT_EQ(shell.tray_icon, icon(false, TaskbarTheme::Light));
    shell.run_tasks();
    EXPECT_EQ(shell.tray_icon, icon(false, TaskbarTheme::Dark));

    // Called directly, as this thread stands in for the main one. The icon depends on both state
    // and theme, so recording must survive the switch to Light below.
    tray->apply_tray_state(true, false);
    EXPECT_EQ(shell.tray_icon, icon(true, TaskbarTheme::Dark));
    current = TaskbarTheme::Light;
    changed();
    shell.run_tasks();
    EXPECT_EQ(shell.tray_icon, icon(true, TaskbarTheme::Light));

    // A notification without a change touches nothing.
    shell.tray_calls.clear();
    changed();
    shell.run_tasks();
    EXPECT_TRUE(shell.tray_calls.empty());

    // The watch ends with the tray; a change posted before that finds no tray.
    changed();
    tray.reset();
    EXPECT_TRUE(watch_ended);
    // Runs the task queued before the reset. One that held a bare TrayState pointer would reach
    // freed memory here.
    shell.run_tasks();
    EXPECT_TRUE(shell.tray_calls.empty());
}

TEST(Tray, UpdateItemIsInsertedRenamedAndRemoved) {
    TrayFixture f;
    const auto offer = [&](std::optional<std::string> version) {
        tray_offer_update(f.shell, f.slot, std::move(version));
        f.shell.run_tasks();
    };
    offer(std::nullopt);
    EXPECT_EQ(std::count(f.shell.menu.begin(), f.shell.menu.end(), "update"), 0);
    offer("0.2.0");
    offer("0.2.0");
    EXPECT_EQ(f.shell.menu, (std::vector<std::string>{"open", "update", "", "toggle", "copy_last", "", "quit"}));
    EXPECT_EQ(f.shell.item("update").text, "Update to 0.2.0");
    // A new version renames the item already in the menu, so its count stays at one.
    offer("0.3.0");
    EXPECT_EQ(std::count(f.shell.menu.begin(), f.shell.menu.end(), "update"), 1);
    EXPECT_EQ(f.shell.item("update").text, "Update to 0.3.0");
    offer(std::nullopt);
    EXPECT_EQ(f.shell.menu, (std::vector<std::string>{"open", "", "toggle", "copy_last", "", "quit"}));
}

TEST(Tray, MenuAndIconEventsDispatch) {
    TrayFixture f;
    auto capture = log::CaptureSink::install();
    // Ids are matched exactly, so Quit and unknown do nothing. The nine events, seven ids and two
    // clicks, give seven actions: update makes two, show and then install, while Quit, unknown and
    // the Other click make none.
    for (const char* id : {"open", "toggle", "copy_last", "update", "quit", "Quit", "unknown"}) f.shell.menu_handler(id);
    f.shell.icon_handler(shell::TrayClick::Other);
    f.shell.icon_handler(shell::TrayClick::LeftUp);
    EXPECT_EQ(f.actions,
              (std::vector<std::string>{"show", "toggle", "copy", "show", "install", "exit 0", "show"}));
    EXPECT_EQ(capture->matching("quit from the tray").size(), 1u);
}

TEST(Tray, SetVisibleWaitsForTheMainThreadButNotForever) {
    // Counts what reached the tray, readable from the calling thread.
    struct CountingShell : FakeShell {
        bool set_tray_visible(bool visible) override {
            FakeShell::set_tray_visible(visible);
            ++applied;
            return true;
        }
        std::atomic<int> applied{0};
    };
    CountingShell shell;
    auto slot = std::make_shared<TraySlot>();
    auto made = TrayState::create(shell, {});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TrayState>>(made));
    slot->tray = std::move(std::get<std::unique_ptr<TrayState>>(made));

    // The main thread gets to the task a while later: the caller is back only after it ran.
    std::thread main_thread([&] {
        // The delay exposes a caller that doesn't wait: it would come back while the count is
        // still 0.
        std::this_thread::sleep_for(50ms);
        shell.run_tasks();
    });
    set_tray_visible(shell, slot, false);
    EXPECT_EQ(shell.applied.load(), 1) << "back before the icon was hidden";
    // Joined before tray_calls is read, as that is a plain vector filled on the other thread.
    main_thread.join();
    EXPECT_EQ(shell.tray_calls, std::vector<std::string>{"hide"});

    // The main thread never gets to it: the caller is released once the wait is over.
    const auto asked = std::chrono::steady_clock::now();
    set_tray_visible(shell, slot, true, 100ms);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms) << "gave up without waiting";
    EXPECT_EQ(shell.applied.load(), 1);
    // The timed-out request was not cancelled: its task is still queued and shows the icon late,
    // after the caller has gone on.
    EXPECT_EQ(shell.run_tasks(), 1u);
    EXPECT_EQ(shell.tray_calls, (std::vector<std::string>{"hide", "show"}));

    // Without a tray the task still answers, so the caller is not held for the whole wait.
    auto empty = std::make_shared<TraySlot>();
    std::thread runner([&] {
        std::this_thread::sleep_for(20ms);
        shell.run_tasks();
    });
    const auto asked_empty = std::chrono::steady_clock::now();
    set_tray_visible(shell, empty, true, 30s);
    // The bound lies well above the 20 ms delay, for slow machines, and below the 30 s wait, so
    // sitting out the whole wait would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - asked_empty, 20s);
    runner.join();
    // Still 2, from the hide and the late show: the empty slot had no icon to change.
    EXPECT_EQ(shell.applied.load(), 2);
}

TEST(Tray, CreationFailureKeepsNothing) {
    FakeShell shell;
    shell.fail_tray = true;
    auto made = TrayState::create(shell, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(made));
    EXPECT_EQ(std::get<std::string>(made), "no tray here");
}

TEST(ShowMainWindow, HiddenWindowIsShownUnminimizedAndFocused) {
    FakeShell shell;
    show_main_window(shell);  // no window: nothing at all
    EXPECT_TRUE(shell.window_calls.empty());
    shell.create_window({.label = "main", .visible = false});
    show_main_window(shell);
    // The leading hide comes from creating the window hidden; the other three are from
    // show_main_window, which shows the window before it focuses it.
    EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"hide main", "show main", "unminimize main", "focus main"}));
    shell.window_calls.clear();
    show_main_window(shell);
    EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"unminimize main", "focus main"}));
}

}  // namespace
}  // namespace quelvorant::tray
