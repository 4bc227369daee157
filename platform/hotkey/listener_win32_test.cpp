// The listener and the recorder on real keyboard hooks, driven with SendInput.
#include <windows.h>
#include <wtsapi32.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/hotkey/hook_probe.h"
#include "platform/hotkey/injected_input.h"
#include "platform/hotkey/listener.h"
#include "platform/hotkey/listener_threads.h"
#include "platform/hotkey/recording.h"

namespace quelvorant::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::PlatformError;

constexpr WORD kLCtrl = 0xA2, kLWin = 0x5B, kLAlt = 0xA4, kSpace = 0x20, kA = 0x41, kEsc = 0x1B;
constexpr WORD kSentinel = 0x97;  // unassigned: marks how far the hooks have got

// Waits for something another thread does; a bound, not a timing check.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        Sleep(5);
    }
    return condition();
}

struct Passed {
    DWORD vk;
    bool down;
    bool marked;
    bool operator==(const Passed&) const = default;
};

// A hook installed before the one under test, so Windows calls it after that
// one: it sees exactly the keys that were not swallowed.
// A low-level keyboard hook on a thread of its own, there until destroyed.
class HookThread {
public:
    explicit HookThread(HOOKPROC proc) {
        thread_ = std::thread([this, proc] {
            MSG msg;
            PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, proc, GetModuleHandleW(nullptr), 0);
            thread_id_ = GetCurrentThreadId();
            ready_ = true;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            if (hook_) UnhookWindowsHookEx(hook_);
        });
        while (!ready_) Sleep(1);
    }
    ~HookThread() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HookThread(const HookThread&) = delete;
    HookThread& operator=(const HookThread&) = delete;
    bool installed() const { return hook_ != nullptr; }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    DWORD thread_id_ = 0;
    HHOOK hook_ = nullptr;
};

class Observer {
public:
    Observer() = default;
    bool installed() const { return hook_.installed(); }

    // Keys that passed since the last call, without the sentinels.
    std::vector<Passed> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(passed_, {});
    }
    // Every hook has dealt with everything sent before this returns.
    void sync() {
        const auto before = sentinels_.load();
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = kSentinel;
        input.ki.dwExtraInfo = kInjectedInputMarker;
        SendInput(1, &input, sizeof(INPUT));
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(1, &input, sizeof(INPUT));
        EXPECT_TRUE(eventually([&] { return sentinels_ >= before + 2; }));
    }

private:
    static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM data) {
        if (code == HC_ACTION && data != 0) {
            const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
            if (event->vkCode == kSentinel) {
                self_->sentinels_++;
            } else {
                std::lock_guard lock(self_->mutex_);
                self_->passed_.push_back({event->vkCode, message == WM_KEYDOWN || message == WM_SYSKEYDOWN,
                                          event->dwExtraInfo == kInjectedInputMarker});
            }
        }
        return CallNextHookEx(nullptr, code, message, data);
    }

    static inline Observer* self_ = nullptr;
    std::mutex mutex_;
    std::vector<Passed> passed_;
    std::atomic<int> sentinels_{0};
    HookThread hook_{(self_ = this, proc)};  // last: its hook may run as soon as it is made
};

// A hook installed after the listener's, so Windows calls it first: it swallows
// the next release of one key, which then reaches neither the listener nor the
// system's key state (a release Windows never handed the hook).
class Swallower {
public:
    explicit Swallower(DWORD vk) : hook_((vk_ = vk, proc)) {}
    bool installed() const { return hook_.installed(); }
    bool swallowed() const { return swallowed_; }

private:
    static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM data) {
        if (code == HC_ACTION && data != 0 && !swallowed_) {
            const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
            if (event->vkCode == vk_ && (message == WM_KEYUP || message == WM_SYSKEYUP)) {
                swallowed_ = true;
                return 1;
            }
        }
        return CallNextHookEx(nullptr, code, message, data);
    }

    static inline DWORD vk_ = 0;
    static inline std::atomic<bool> swallowed_{false};
    HookThread hook_;
};

// One key event; `at` is the event's own time stamp (0: the system's).
void key(WORD vk, bool down, DWORD at = 0, bool marked = false) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    input.ki.time = at;
    input.ki.dwExtraInfo = marked ? kInjectedInputMarker : 0;
    ASSERT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u) << GetLastError();
}

// Holds `first`, then `second`, for two seconds (by the events' own times).
void hold_chord(WORD first, WORD second) {
    const DWORD t = GetTickCount();
    key(first, true, t);
    key(second, true, t + 10);
    key(second, false, t + 2010);
    key(first, false, t + 2020);
}

// Leaves the keyboard as it found it, whatever a test left down.
void release_everything() {
    for (WORD vk : {kLCtrl, kLWin, kSpace, kA, kEsc, WORD{0xA4}, WORD{0xA0}}) key(vk, false, 0, true);
}

// Sets a probe switch for one test.
template <class T>
class Switched {
public:
    Switched(std::atomic<T>& probe, T value) : probe_(probe), before_(probe.exchange(value)) {}
    ~Switched() { probe_ = before_; }
    Switched(const Switched&) = delete;
    Switched& operator=(const Switched&) = delete;

private:
    std::atomic<T>& probe_;
    T before_;
};

std::size_t mask_refusals(const log::CaptureSink& sink) {
    std::size_t n = 0;
    for (const auto& record : sink.matching("refused the mask key")) {
        EXPECT_EQ(record.level, log::Level::Warn);
        EXPECT_EQ(record.target, "quelvorant_platform::hotkey::windows");
        ++n;
    }
    return n;
}

class Events {
public:
    HotkeyHandler handler() {
        return [this](HotkeyEvent event) {
            std::lock_guard lock(mutex_);
            // The chord's release is counted apart: the cases read the dictation's events.
            if (event == HotkeyEvent::Released) {
                ++releases_;
                return;
            }
            if (!seen_.empty()) seen_ += ' ';
            seen_ += debug_name(event);
        };
    }
    int releases() {
        std::lock_guard lock(mutex_);
        return releases_;
    }
    // The events so far once `expected` has arrived (or the wait ran out).
    std::string wait_for(std::string_view expected) {
        eventually([&] { return text() == expected; });
        Sleep(30);  // lets a wrong extra event show up too
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::string seen_;
    int releases_ = 0;
};

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(observer.installed()) << GetLastError(); }
    void TearDown() override {
        listener.reset();
        release_everything();
        observer.sync();
    }
    void start(std::string_view shortcut, ShortcutMode mode) {
        auto started = start_shortcut_listener(shortcut, mode, events.handler());
        ASSERT_TRUE(started) << started.error().display();
        listener.emplace(std::move(*started));
        observer.take();
    }
    void wait_for_messages(std::uint32_t count) {
        const auto target = probe::thread_messages.load() + count;
        ASSERT_TRUE(eventually([&] { return probe::thread_messages >= target; }));
    }
    // The watchdog renews the hook: Win alone then starts nothing, and the chord does.
    void renew_the_hook_then_win_alone_is_no_chord(const char* why) {
        const auto before = probe::hook_installs.load();
        {
            Switched<std::int32_t> later(probe::watchdog_skew_ms, 120000);
            ASSERT_TRUE(eventually([&] { return probe::hook_installs - before >= 1; }));
            wait_for_messages(1);
        }
        key(kLWin, true);
        observer.sync();
        key(kLWin, false);
        observer.sync();
        EXPECT_EQ(events.wait_for(""), "") << "Win alone started a dictation: " << why;
        hold_chord(kLCtrl, kLWin);
        EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop");
    }

    Observer observer;
    Events events;
    std::optional<ShortcutListener> listener;
};

// The paste's own Ctrl down and up (marked) around a Ctrl the user presses: the
// system's key state says Ctrl is up, the user's finger says down.
TEST_F(ListenerTest, APressInsideThePastesCtrlStartsAndEndsItsDictation) {
    start("Ctrl+Win", ShortcutMode::Hold);
    DWORD t = GetTickCount();
    key(VK_CONTROL, true, t, true);
    key(kLCtrl, true, t + 5);
    key('V', true, t + 6, true);
    key('V', false, t + 7, true);
    key(VK_CONTROL, false, t + 8, true);
    key(VK_LWIN, true, t + 40);
    EXPECT_EQ(events.wait_for("Start"), "Start") << "the chord is Ctrl and Win, whatever the paste's Ctrl up said";
    // The watchdog's refresh runs meanwhile and must not end the chord either.
    Sleep(1300);
    EXPECT_EQ(events.wait_for(""), "");
    EXPECT_EQ(events.releases(), 0);
    t = GetTickCount();
    key(VK_LWIN, false, t);
    key(kLCtrl, false, t + 10);
    EXPECT_EQ(events.wait_for("Stop"), "Stop");
    EXPECT_TRUE(eventually([&] { return events.releases() == 1; })) << "the release is told once";
}

TEST_F(ListenerTest, HoldTapAndDoublePress) {
    start("Ctrl+Space", ShortcutMode::Hold);

    DWORD t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    key(kSpace, false, t + 2010);
    key(kLCtrl, false, t + 2020);
    observer.sync();
    EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop") << "hold";
    // The shortcut key never reaches anything; Ctrl does.
    EXPECT_EQ(observer.take(), (std::vector<Passed>{{kLCtrl, true, false}, {kLCtrl, false, false}}));

    t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    key(kSpace, false, t + 100);
    key(kLCtrl, false, t + 110);
    EXPECT_EQ(events.wait_for("Start Cancel"), "Start Cancel") << "a lone tap, cancelled by the chord timer";

    t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    key(kSpace, false, t + 100);
    key(kSpace, true, t + 200);
    key(kSpace, false, t + 250);
    observer.sync();
    Sleep(400);  // past the tap time: the double press keeps the dictation
    EXPECT_EQ(events.wait_for("Start HandsFree"), "Start HandsFree") << "double press goes hands-free";
    key(kSpace, true, t + 3000);
    key(kSpace, false, t + 3100);
    key(kLCtrl, false, t + 3110);
    EXPECT_EQ(events.wait_for("Stop"), "Stop") << "the next press stops";
}

TEST_F(ListenerTest, TogglePressStartsAndTheNextPressStops) {
    start("Ctrl+Space", ShortcutMode::Toggle);
    const DWORD t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    key(kSpace, false, t + 50);
    observer.sync();
    EXPECT_EQ(events.wait_for("Start"), "Start");
    key(kSpace, true, t + 5000);
    key(kSpace, false, t + 5050);
    key(kLCtrl, false, t + 5060);
    EXPECT_EQ(events.wait_for("Stop"), "Stop");
}

TEST_F(ListenerTest, ModifierOnlyChordMasksTheWinRelease) {
    start("Ctrl+Win", ShortcutMode::Hold);
    hold_chord(kLCtrl, kLWin);
    observer.sync();
    EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop");
    // The held-key state inside the hook is that before each event, so the
    // chord starts on the Win press and the mask key comes just before the
    // Win release.
    EXPECT_EQ(observer.take(), (std::vector<Passed>{{kLCtrl, true, false},
                                                   {kLWin, true, false},
                                                   {vk::kMask, true, true},
                                                   {vk::kMask, false, true},
                                                   {kLWin, false, false},
                                                   {kLCtrl, false, false}}));
}

TEST_F(ListenerTest, ARefusedMaskKeyIsLoggedOnce) {
    auto log = log::CaptureSink::install();
    Switched<bool> refuse(probe::refuse_mask_key, true);
    start("Ctrl+Win", ShortcutMode::Hold);
    for (int round = 0; round < 2; ++round) {
        hold_chord(kLCtrl, kLWin);
        observer.sync();
        EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop") << round;
        // Refused: the Win release goes out unmasked.
        EXPECT_EQ(observer.take(), (std::vector<Passed>{{kLCtrl, true, false},
                                                       {kLWin, true, false},
                                                       {kLWin, false, false},
                                                       {kLCtrl, false, false}}));
    }
    EXPECT_EQ(mask_refusals(*log), 1u);
}

TEST_F(ListenerTest, TheWatchdogReinstallsASilentHookAtMostOnceAMinute) {
    start("Ctrl+Space", ShortcutMode::Hold);
    const auto before = probe::hook_installs.load();
    {
        // Two minutes on, with input the hook never saw: the next watchdog tick
        // (once a second) installs the hook again, and the ticks after it do not.
        Switched<std::int32_t> later(probe::watchdog_skew_ms, 120000);
        ASSERT_TRUE(eventually([&] { return probe::hook_installs - before >= 1; }));
        wait_for_messages(3);  // at least two more watchdog ticks
        EXPECT_EQ(probe::hook_installs - before, 1u);
    }
    // The fresh hook does the work.
    hold_chord(kLCtrl, kSpace);
    EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop");
}

// The user holds Ctrl through the paste's own Ctrl down and up, so the system's
// key state already says up; then the user's release never reaches the hook. A
// new hook from the watchdog reads the keyboard anew: Win alone is no chord.
TEST_F(ListenerTest, TheWatchdogsNewHookForgetsWhatTheOldOneMissed) {
    start("Ctrl+Win", ShortcutMode::Hold);
    key(kLCtrl, true);
    key(VK_CONTROL, true, 0, true);
    key('V', true, 0, true);
    key('V', false, 0, true);
    key(VK_CONTROL, false, 0, true);
    {
        Swallower swallower(kLCtrl);
        ASSERT_TRUE(swallower.installed()) << GetLastError();
        key(kLCtrl, false);
        ASSERT_TRUE(eventually([&] { return swallower.swallowed(); }));
    }
    observer.sync();
    renew_the_hook_then_win_alone_is_no_chord("the missed Ctrl release was kept");
}

// Windows takes the hook away between the paste's own Ctrl down and up, and the
// user lets go of Ctrl meanwhile. By the watchdog's new hook the paste's Ctrl
// has long been up: the keyboard is read anew, and Win alone is no chord.
TEST_F(ListenerTest, TheWatchdogsNewHookForgetsThePastesCtrlWhoseUpTheOldOneMissed) {
    start("Ctrl+Win", ShortcutMode::Hold);
    key(kLCtrl, true);
    key(VK_CONTROL, true, 0, true);
    observer.sync();
    {
        Switched<bool> gone(probe::hook_gone, true);
        key('V', true, 0, true);
        key('V', false, 0, true);
        key(VK_CONTROL, false, 0, true);
        key(kLCtrl, false);
        observer.sync();
        Sleep(600);  // past any lag: the new hook finds the paste's Ctrl down for longer
    }
    renew_the_hook_then_win_alone_is_no_chord("the paste's Ctrl was kept as held");
}

TEST_F(ListenerTest, MarkedKeysPassUnseenAndEscapePassesWhenIdle) {
    start("Ctrl+Space", ShortcutMode::Hold);
    key(kLCtrl, true, 0, true);
    key(kSpace, true, 0, true);
    key(kSpace, false, 0, true);
    key(kLCtrl, false, 0, true);
    key(kEsc, true);
    key(kEsc, false);
    observer.sync();
    EXPECT_EQ(events.wait_for(""), "");
    EXPECT_EQ(observer.take(), (std::vector<Passed>{{kLCtrl, true, true},
                                                   {kSpace, true, true},
                                                   {kSpace, false, true},
                                                   {kLCtrl, false, true},
                                                   {kEsc, true, false},
                                                   {kEsc, false, false}}));
}

TEST_F(ListenerTest, DictationEndedLeavesTheReleaseWithoutAnEvent) {
    start("Ctrl+Space", ShortcutMode::Hold);
    const DWORD t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    observer.sync();
    EXPECT_EQ(events.wait_for("Start"), "Start");
    ASSERT_TRUE(post_to_shortcut_hook(listener->hook_thread_id(), MSG_DICTATION_ENDED));
    wait_for_messages(1);
    key(kSpace, false, t + 2000);
    key(kLCtrl, false, t + 2010);
    observer.sync();
    EXPECT_EQ(events.wait_for(""), "");
    // Its release was still the chord's: swallowed.
    EXPECT_EQ(observer.take(), (std::vector<Passed>{{kLCtrl, true, false}, {kLCtrl, false, false}}));
}

TEST_F(ListenerTest, SessionChangesReinstallTheHookOnce) {
    start("Ctrl+Space", ShortcutMode::Hold);
    const HWND watcher = FindWindowW(L"QuelvorantShortcutWatcher", nullptr);
    ASSERT_NE(watcher, nullptr);
    struct Case {
        const char* name;
        UINT message;
        WPARAM code;
        std::uint32_t installs;
    };
    const Case cases[] = {
        {"unlock", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1},
        {"lock", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0},
        {"console connect", WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 1},
        {"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 1},
        {"some other power event", WM_POWERBROADCAST, PBT_APMSUSPEND, 0},
    };
    for (const auto& c : cases) {
        const auto before = probe::hook_installs.load();
        SendMessageW(watcher, c.message, c.code, 0);
        // Queued behind the watcher's own wake, if it posted one.
        ASSERT_TRUE(post_to_shortcut_hook(listener->hook_thread_id(), MSG_WAKE));
        wait_for_messages(2);
        EXPECT_EQ(probe::hook_installs - before, c.installs) << c.name;
    }
    // The fresh hook does the work.
    hold_chord(kLCtrl, kSpace);
    EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop");
}

TEST_F(ListenerTest, StoppingFromTheHandlerDoesNotDeadlock) {
    std::mutex mutex;
    std::atomic<bool> dropped{false};
    auto started = start_shortcut_listener("Ctrl+Space", ShortcutMode::Hold, [&](HotkeyEvent) {
        std::lock_guard lock(mutex);
        listener.reset();
        dropped = true;
    });
    ASSERT_TRUE(started);
    {
        std::lock_guard lock(mutex);
        listener.emplace(std::move(*started));
    }
    const DWORD t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    ASSERT_TRUE(eventually([&] { return dropped.load(); }));
    // Gone: the next chord key passes.
    observer.take();
    key(kSpace, false, t + 20);
    observer.sync();
    EXPECT_EQ(observer.take(), (std::vector<Passed>{{kSpace, false, false}}));
}

TEST_F(ListenerTest, StartGivesUpAfterThreeSecondsAndTheLateHookEnds) {
    auto ops = system_listener_ops();
    ASSERT_TRUE(ops);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ops->run_hook_thread = [real = ops->run_hook_thread, ended](HookThreadArgs args) {
        Sleep(3500);
        real(std::move(args));
        *ended = true;
    };
    const auto installs = probe::hook_installs.load();
    const auto asked = std::chrono::steady_clock::now();
    auto started = start_listener_threads(std::move(*ops), *parse_shortcut("Ctrl+Space"), false, [](HotkeyEvent) {});
    const auto waited = std::chrono::steady_clock::now() - asked;
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), PlatformError::failed("timed out installing the keyboard hook"));
    // It waited its three seconds, not less and not for the late hook.
    EXPECT_GE(waited, 2950ms);
    EXPECT_LT(waited, 3450ms);
    ASSERT_TRUE(eventually([&] { return ended->load(); }));
    EXPECT_EQ(probe::hook_installs - installs, 1u);  // installed late, then removed
}

// Updates until the final one.
std::vector<std::string> updates_until_final(Receiver<RecordingUpdate>& updates) {
    std::vector<std::string> out;
    for (;;) {
        auto got = updates.recv_timeout(15s);
        if (!std::holds_alternative<RecordingUpdate>(got)) {
            out.push_back("(closed)");
            return out;
        }
        const auto& update = std::get<RecordingUpdate>(got);
        switch (update.kind) {
            case RecordingUpdate::Kind::Live: out.push_back("Live"); break;
            case RecordingUpdate::Kind::Progress: out.push_back("Progress " + update.text); break;
            case RecordingUpdate::Kind::Chord: out.push_back("Chord " + update.text); return out;
            case RecordingUpdate::Kind::Error: out.push_back("Error " + update.error->display()); return out;
        }
    }
}

using Updates = std::vector<std::string>;

void press_ctrl_a() {
    key(kLCtrl, true);
    key(kA, true);
    key(kA, false);
    key(kLCtrl, false);
}

TEST_F(ListenerTest, RecordingInsideTheListener) {
    start("Ctrl+Space", ShortcutMode::Hold);

    // A chord, with the dictation that was held handed over and cancelled.
    const DWORD t = GetTickCount();
    key(kLCtrl, true, t);
    key(kSpace, true, t + 10);
    observer.sync();
    EXPECT_EQ(events.wait_for("Start"), "Start");
    {
        auto [updates_tx, updates] = channel<RecordingUpdate>();
        auto raw = spawn_recording_relay(std::move(updates_tx));
        ASSERT_TRUE(raw);
        record_shortcut_via_listener(*listener, 10000, std::move(*raw));
        wait_for_messages(1);
        EXPECT_EQ(events.wait_for("Cancel"), "Cancel");
        key(kSpace, false, t + 20);
        key(kLCtrl, false, t + 30);
        press_ctrl_a();
        EXPECT_EQ(updates_until_final(updates), (Updates{"Live", "Progress LeftCtrl", "Chord Ctrl+A"}));
        observer.sync();
        // Every key of the recording was swallowed; Ctrl, held from before, was not.
        EXPECT_EQ(observer.take(), (std::vector<Passed>{{kLCtrl, true, false}, {kLCtrl, false, false}}));
    }
    // A second recording while one runs; then the running one is cancelled.
    {
        auto [first_tx, first] = channel<RecordingUpdate>();
        auto [second_tx, second] = channel<RecordingUpdate>();
        record_shortcut_via_listener(*listener, 10000, std::move(*spawn_recording_relay(std::move(first_tx))));
        wait_for_messages(1);
        record_shortcut_via_listener(*listener, 10000, std::move(*spawn_recording_relay(std::move(second_tx))));
        EXPECT_EQ(updates_until_final(second), (Updates{"Error a shortcut is already being recorded"}));
        ASSERT_TRUE(post_to_shortcut_hook(listener->hook_thread_id(), MSG_CANCEL_RECORDING));
        EXPECT_EQ(updates_until_final(first), (Updates{"Live", "Error shortcut recording cancelled"}));
    }
    // The chord machine has the keyboard back.
    hold_chord(kLCtrl, kSpace);
    EXPECT_EQ(events.wait_for("Start Stop"), "Start Stop");
}

class OwnHookTest : public ::testing::Test {
protected:
    void TearDown() override {
        release_everything();
        observer.sync();
    }
    // Starts a recording on its own hook and waits for its Live update.
    Receiver<RecordingUpdate> start_live(std::uint32_t time_limit_ms) {
        auto [updates_tx, updates] = channel<RecordingUpdate>();
        record_shortcut_with_own_hook(time_limit_ms, std::move(updates_tx));
        const auto first = updates.recv_timeout(15s);
        const auto* update = std::get_if<RecordingUpdate>(&first);
        EXPECT_TRUE(update && update->kind == RecordingUpdate::Kind::Live);
        return std::move(updates);
    }
    // The recorder thread has ended since `before`.
    void wait_for_recorder(std::uint32_t before) {
        ASSERT_TRUE(eventually([&] { return probe::recorders_ended > before; }));
    }
    Observer observer;
};

TEST_F(OwnHookTest, RecordsAChordAndSwallowsItsKeys) {
    const auto ended = probe::recorders_ended.load();
    auto updates = start_live(10000);
    observer.take();
    press_ctrl_a();
    EXPECT_EQ(updates_until_final(updates), (Updates{"Progress LeftCtrl", "Chord Ctrl+A"}));
    wait_for_recorder(ended);
    observer.sync();
    EXPECT_EQ(observer.take(), std::vector<Passed>{});
}

TEST_F(OwnHookTest, ARefusedMaskKeyIsLoggedOnce) {
    auto log = log::CaptureSink::install();
    Switched<bool> refuse(probe::refuse_mask_key, true);
    const auto ended = probe::recorders_ended.load();
    // Held from before: each release asks for the mask.
    key(kLWin, true);
    key(kLAlt, true);
    auto updates = start_live(10000);
    key(kLWin, false);
    key(kLAlt, false);
    key(kEsc, true);
    key(kEsc, false);
    EXPECT_EQ(updates_until_final(updates), (Updates{"Error shortcut recording cancelled"}));
    wait_for_recorder(ended);
    EXPECT_EQ(mask_refusals(*log), 1u);
}

TEST_F(OwnHookTest, AKeyThatDecidesOpensATenSecondReleaseWindow) {
    const auto ended = probe::recorders_ended.load();
    auto updates = start_live(60000);
    // Decided on the A press; both keys stay down, so only the window ends it.
    key(kLCtrl, true);
    key(kA, true);
    const auto decided = std::chrono::steady_clock::now();
    EXPECT_EQ(updates_until_final(updates), (Updates{"Progress LeftCtrl", "Chord Ctrl+A"}));
    for (int i = 0; i < 500 && probe::recorders_ended == ended; ++i) Sleep(50);
    const auto lasted = std::chrono::steady_clock::now() - decided;
    ASSERT_GT(probe::recorders_ended.load(), ended) << "still running 25 s after the decision";
    EXPECT_GE(lasted, 9500ms);
    EXPECT_LT(lasted, 15s);
}

TEST_F(OwnHookTest, ASecondRecordingIsRefusedAndCancelEndsTheFirst) {
    const auto ended = probe::recorders_ended.load();
    auto [first_tx, first] = channel<RecordingUpdate>();
    auto [second_tx, second] = channel<RecordingUpdate>();
    record_shortcut_with_own_hook(10000, std::move(first_tx));
    record_shortcut_with_own_hook(10000, std::move(second_tx));
    EXPECT_EQ(updates_until_final(second), (Updates{"Error a shortcut is already being recorded"}));
    // Possibly before the recorder thread could take messages: the flag does it then.
    cancel_shortcut_recording();
    const auto got = updates_until_final(first);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "Error shortcut recording cancelled");
    wait_for_recorder(ended);
}

TEST_F(OwnHookTest, EscapeCancelsAndTheTimeLimitEnds) {
    auto ended = probe::recorders_ended.load();
    {
        auto updates = start_live(10000);
        key(kEsc, true);
        key(kEsc, false);
        EXPECT_EQ(updates_until_final(updates), (Updates{"Error shortcut recording cancelled"}));
        wait_for_recorder(ended);
    }
    ended = probe::recorders_ended.load();
    {
        auto [updates_tx, updates] = channel<RecordingUpdate>();
        record_shortcut_with_own_hook(200, std::move(updates_tx));
        EXPECT_EQ(updates_until_final(updates), (Updates{"Live", "Error timed out waiting for a shortcut"}));
        wait_for_recorder(ended);
    }
}

}  // namespace
}  // namespace quelvorant::hotkey
