#include "platform/hotkey/hook_session.h"

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::hotkey {
namespace {

constexpr std::uint16_t kLCtrl = 0xA2, kLAlt = 0xA4, kSpace = 0x20, kA = 0x41;

// The keyboard as GetAsyncKeyState reports it: modifiers follow the events the
// test plays, other held keys are set by hand.
class FakeKeys final : public KeyInput {
public:
    std::uint8_t held_modifiers() override { return modifiers; }
    KeySet held_keys() override { return keys; }
    bool inject_mask_key() override { return true; }

    std::uint8_t modifiers = 0;
    KeySet keys;
};

template <class T>
std::vector<T> drain(Receiver<T>& receiver) {
    std::vector<T> out;
    while (auto item = receiver.try_recv()) out.push_back(std::move(*item));
    return out;
}

// The chord's releases only when asked: most cases read the dictation's events.
std::string names(const std::vector<HotkeyEvent>& events, bool releases = false) {
    std::string out;
    for (auto event : events) {
        if (event == HotkeyEvent::Released && !releases) continue;
        out += std::string(out.empty() ? "" : " ") + std::string(debug_name(event));
    }
    return out;
}

struct Harness {
    explicit Harness(std::string_view text, bool toggle = false) {
        auto [tx, rx] = channel<HotkeyEvent>();
        events = std::move(rx);
        session.emplace(*parse_shortcut(text), toggle, std::move(tx), keys);
    }
    // Plays one key through the hook; the modifier state moves after the step,
    // as Windows updates it after the hooks have seen the event.
    KeyAction key(std::uint16_t vk, bool down, Tick at) {
        const auto action = session->on_key({vk, down, at});
        if (const auto bit = modifier_bit(vk)) {
            keys.modifiers = down ? (keys.modifiers | bit) : (keys.modifiers & ~bit);
        }
        return action;
    }
    // A key of the program's own (the paste's): the hook notes it, then Windows
    // applies it to its key state, which does not know the user's fingers.
    void own(std::uint16_t vk, bool down) {
        session->own_key(vk, down);
        const auto bit = vk == 0x11 ? mod::kLCtrl : modifier_bit(vk);
        keys.modifiers = down ? (keys.modifiers | bit) : (keys.modifiers & ~bit);
    }
    std::string events_now(bool releases = false) { return names(drain(events), releases); }

    FakeKeys keys;
    Receiver<HotkeyEvent> events;
    std::optional<HookSession> session;
};

TEST(HookSession, ChordEventsGoToTheChannelAndTheKeyIsSwallowed) {
    Harness h("Ctrl+Space");
    EXPECT_FALSE(h.key(kLCtrl, true, 1000).swallow);
    EXPECT_TRUE(h.key(kSpace, true, 1010).swallow);
    EXPECT_EQ(h.events_now(), "Start");
    EXPECT_TRUE(h.key(kSpace, false, 3010).swallow);
    EXPECT_EQ(h.events_now(), "Stop");
    EXPECT_EQ(h.session->timer_deadline(), std::nullopt);
}

TEST(HookSession, ALoneTapIsCancelledWhenTheTimerRunsOut) {
    Harness h("Ctrl+Space");
    h.key(kLCtrl, true, 1000);
    h.key(kSpace, true, 1010);
    h.key(kSpace, false, 1100);
    EXPECT_EQ(h.events_now(), "Start");
    ASSERT_EQ(h.session->timer_deadline(), Tick{1400});
    h.session->tick(1399);
    EXPECT_EQ(h.events_now(), "");
    h.session->tick(1400);
    EXPECT_EQ(h.events_now(), "Cancel");
    EXPECT_EQ(h.session->timer_deadline(), std::nullopt);
}

TEST(HookSession, DictationEndedWaitsForTheRelease) {
    Harness h("Ctrl+Space");
    h.key(kLCtrl, true, 1000);
    h.key(kSpace, true, 1010);
    h.session->dictation_ended();
    EXPECT_EQ(h.session->machine().state().kind, ChordState::Kind::WaitRelease);
    EXPECT_TRUE(h.key(kSpace, false, 5000).swallow);
    EXPECT_EQ(h.events_now(), "Start");  // and no Stop at the release
}

// The paste sends Ctrl down, V, Ctrl up. A Ctrl the user presses in between
// stays held for the chord, however the injected Ctrl up left the key state.
TEST(HookSession, ThePastesOwnCtrlNeverHidesACtrlTheUserHolds) {
    constexpr std::uint16_t kCtrl = 0x11, kLWin = 0x5B;
    struct Step {
        char who;  // 'u' the user, 'o' the program's own key, 't' the timer, 'r' a resync
        std::uint16_t vk;
        bool down;
        Tick at;
    };
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
        std::string events;
    };
    const Case cases[] = {
        {"Ctrl pressed inside the paste, then Win",
         {{'o', kCtrl, true, 1000}, {'u', kLCtrl, true, 1010}, {'o', kCtrl, false, 1020}, {'u', kLWin, true, 1060},
          {'t', 0, false, 2000}},
         "Start"},
        {"the whole chord pressed inside the paste, then held",
         {{'o', kCtrl, true, 1000}, {'u', kLCtrl, true, 1005}, {'u', kLWin, true, 1010}, {'o', kCtrl, false, 1020},
          {'t', 0, false, 1400}, {'t', 0, false, 2400}, {'u', kLWin, false, 4000}},
         "Start Stop Released"},
        {"a paste during a held chord",
         {{'u', kLCtrl, true, 1000}, {'u', kLWin, true, 1040}, {'o', kCtrl, true, 1100}, {'o', kCtrl, false, 1110},
          {'t', 0, false, 2000}, {'u', kLWin, false, 4000}},
         "Start Stop Released"},
        {"the user's own release still ends it",
         {{'o', kCtrl, true, 1000}, {'u', kLCtrl, true, 1010}, {'o', kCtrl, false, 1020}, {'u', kLWin, true, 1060},
          {'u', kLCtrl, false, 3000}},
         "Start Stop Released"},
        // After a lock the system's state is right again: keys released unseen end the chord.
        {"a resync reads the keyboard anew",
         {{'o', kCtrl, true, 1000}, {'u', kLCtrl, true, 1010}, {'o', kCtrl, false, 1020}, {'u', kLWin, true, 1060},
          {'r', 0, false, 3000}},
         "Start Stop Released"},
    };
    for (const auto& c : cases) {
        Harness h("Ctrl+Win");
        for (const auto& step : c.steps) {
            switch (step.who) {
                case 'u': h.key(step.vk, step.down, step.at); break;
                case 'o': h.own(step.vk, step.down); break;
                case 't': h.session->tick(step.at); break;
                case 'r':
                    h.keys.modifiers = mod::kLWin;  // Ctrl came up unseen while the session was locked
                    h.session->resync(step.at);
                    break;
            }
        }
        EXPECT_EQ(h.events_now(true), c.events) << c.name;
    }
}

// The keyboard as Windows keeps it when its key state lags the events: each
// event, the user's or the program's, reaches the state `lag` ms after the hook
// saw it. Steps run in time order; the state catches up before each one.
class LaggingKeyboard {
public:
    LaggingKeyboard(std::string_view shortcut, std::int32_t lag) : lag_(lag) {
        auto [tx, rx] = channel<HotkeyEvent>();
        events_ = std::move(rx);
        session_.emplace(*parse_shortcut(shortcut), false, std::move(tx), keys_);
    }
    void user(std::uint16_t vk, bool down, Tick at) {
        catch_up(at);
        session_->on_key({vk, down, at});
        pending_.push_back({vk == 0x11 ? kLCtrl : vk, down, at + static_cast<Tick>(lag_)});
    }
    void own(std::uint16_t vk, bool down, Tick at) {
        catch_up(at);
        session_->own_key(vk, down);
        pending_.push_back({vk == 0x11 ? kLCtrl : vk, down, at + static_cast<Tick>(lag_)});
    }
    void tick(Tick at) {
        catch_up(at);
        session_->tick(at);
    }
    void resync(Tick at) {
        catch_up(at);
        session_->resync(at);
    }
    // Changes the state without an event the hook sees (a release on the secure desktop).
    void unseen(std::uint16_t vk, bool down, Tick at) {
        catch_up(at);
        set(vk, down);
    }
    std::string events() { return names(drain(events_), true); }

private:
    struct Pending {
        std::uint16_t vk;
        bool down;
        Tick due;
    };
    void set(std::uint16_t vk, bool down) {
        if (const auto bit = modifier_bit(vk)) keys_.modifiers = down ? (keys_.modifiers | bit) : (keys_.modifiers & ~bit);
        keys_.keys.set(vk, down);
    }
    void catch_up(Tick now) {
        while (!pending_.empty() && tick_diff(now, pending_.front().due) >= 0) {
            set(pending_.front().vk, pending_.front().down);
            pending_.erase(pending_.begin());
        }
    }

    std::int32_t lag_;
    FakeKeys keys_;
    Receiver<HotkeyEvent> events_;
    std::optional<HookSession> session_;
    std::vector<Pending> pending_;
};

// The paste sends its own Ctrl down, V down, V up and Ctrl up at 1000–1003. The
// user's Ctrl comes down somewhere around it and Win 40 ms later; the chord is
// held three seconds, with the chord timer and the watchdog ticking meanwhile,
// some of them inside the lag. Whatever the lag, the dictation starts once and
// stops at the release.
TEST(HookSession, ThePressAroundThePastesKeysStartsItsDictationWhateverTheKeyStateLags) {
    constexpr std::uint16_t kCtrl = 0x11, kLWin = 0x5B, kV = 0x56;
    for (const std::int32_t lag : {0, 1, 5, 11, 20}) {
        for (const std::int32_t offset : {-20, -11, -5, -1, 0, 1, 2, 3, 4, 10, 25}) {
            LaggingKeyboard k("Ctrl+Win", lag);
            const Tick ctrl_at = static_cast<Tick>(1000 + offset);
            const Tick win_at = ctrl_at + 40;
            // At an offset of 0 the user's Ctrl reaches the hook just before the paste's.
            std::vector<std::pair<Tick, std::function<void()>>> steps = {
                {ctrl_at, [&] { k.user(kLCtrl, true, ctrl_at); }},
                {1000, [&] { k.own(kCtrl, true, 1000); }},
                {1001, [&] { k.own(kV, true, 1001); }},
                {1002, [&] { k.own(kV, false, 1002); }},
                {1003, [&] { k.own(kCtrl, false, 1003); }},
                {win_at, [&] { k.user(kLWin, true, win_at); }},
            };
            std::stable_sort(steps.begin(), steps.end(),
                             [](const auto& a, const auto& b) { return tick_diff(b.first, a.first) > 0; });
            for (auto& [at, step] : steps) {
                step();
                k.tick(at + 1);  // a timer inside the lag
            }
            for (Tick at = win_at + 500; tick_diff(win_at + 3000, at) > 0; at += 1000) k.tick(at);
            k.user(kLWin, false, win_at + 3000);
            k.tick(win_at + 3001);
            k.user(kLCtrl, false, win_at + 3010);
            for (Tick at = win_at + 3500; tick_diff(win_at + 6000, at) > 0; at += 1000) k.tick(at);
            EXPECT_EQ(k.events(), "Start Stop Released") << "lag " << lag << " ms, user's Ctrl at " << offset;
        }
    }
}

// The user's Ctrl is already down; the paste sends only V. Win comes down and
// a timer fires before the key state shows it.
TEST(HookSession, ATimerInsideTheLagNeverReadsAFreshPressAsReleased) {
    constexpr std::uint16_t kLWin = 0x5B, kV = 0x56;
    for (const std::int32_t lag : {0, 5, 11, 20}) {
        LaggingKeyboard k("Ctrl+Win", lag);
        k.user(kLCtrl, true, 1000);
        k.own(kV, true, 1990);
        k.own(kV, false, 1991);
        k.user(kLWin, true, 2000);
        for (Tick at = 2001; at <= 2021; at += 4) k.tick(at);
        for (Tick at = 2500; at < 5000; at += 1000) k.tick(at);
        k.user(kLWin, false, 5000);
        k.user(kLCtrl, false, 5010);
        EXPECT_EQ(k.events(), "Start Stop Released") << "lag " << lag << " ms";
    }
}

// Keys that changed where the hook could not see them: the system's state is
// taken once it has disagreed with the user's events for longer than any lag,
// which the one-second watchdog bounds to two seconds. A resync takes it at once,
// but never for a key the program itself holds down at that moment.
TEST(HookSession, ChangesTheHookNeverSawAreTakenFromTheKeyStateInBoundedTime) {
    constexpr std::uint16_t kCtrl = 0x11, kLWin = 0x5B, kV = 0x56;
    struct Case {
        std::string_view name;
        std::function<void(LaggingKeyboard&)> play;
        std::string events;
    };
    const Case cases[] = {
        {"the chord released unseen ends the dictation at the watchdog's second tick",
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 1000);
             k.user(kLWin, true, 1010);
             k.unseen(kLWin, false, 3000);
             k.unseen(kLCtrl, false, 3000);
             k.tick(3100);
             k.tick(4100);
         },
         "Start Stop Released"},
        {"a disagreement seen once is not yet a release",
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 1000);
             k.user(kLWin, true, 1010);
             k.unseen(kLWin, false, 3000);
             k.tick(3100);
             k.tick(3599);
         },
         "Start"},
        {"a Ctrl released unseen no longer makes Win alone a chord",
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 1000);
             k.unseen(kLCtrl, false, 2000);
             k.tick(2100);
             k.tick(3100);
             k.user(kLWin, true, 3200);
             k.user(kLWin, false, 5200);
         },
         ""},
        {"a Ctrl held through the paste's Ctrl up stays held at every tick",
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 1000);
             k.own(kCtrl, true, 1100);
             k.own(kV, true, 1101);
             k.own(kV, false, 1102);
             k.own(kCtrl, false, 1103);
             for (Tick at = 1200; at < 6000; at += 1000) k.tick(at);
             k.user(kLWin, true, 6000);
             for (Tick at = 6500; at < 9000; at += 1000) k.tick(at);
             k.user(kLWin, false, 9000);
         },
         "Start Stop Released"},
        {"a resync inside the paste's Ctrl leaves no Ctrl the user never pressed",
         [](LaggingKeyboard& k) {
             k.own(kCtrl, true, 1000);
             k.resync(1050);
             k.own(kCtrl, false, 1100);
             k.tick(1200);
             k.user(kLWin, true, 1300);
             k.tick(1400);
             k.user(kLWin, false, 3300);
         },
         ""},
        {"a resync inside the paste's Ctrl keeps the user's own Ctrl",
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 900);
             k.own(kCtrl, true, 1000);
             k.resync(1050);
             k.own(kCtrl, false, 1100);
             k.user(kLWin, true, 1300);
             k.user(kLWin, false, 3300);
         },
         "Start Stop Released"},
        {"a resync reads a Ctrl pressed unseen",
         [](LaggingKeyboard& k) {
             k.unseen(kLCtrl, true, 1000);
             k.user(kLCtrl, false, 1100);  // the release the hook saw
             k.unseen(kLCtrl, true, 1200);  // pressed again unseen
             k.resync(1300);
             k.user(kLWin, true, 1400);
             k.user(kLWin, false, 3400);
         },
         "Start Stop Released"},
    };
    for (const auto& c : cases) {
        LaggingKeyboard k("Ctrl+Win", 5);
        c.play(k);
        EXPECT_EQ(k.events(), c.events) << c.name;
    }
}

// The controller holds finished texts back while the user's fingers are on the
// chord: it hears when they come off, whatever ended the dictation.
TEST(HookSession, TheChordsReleaseIsToldAfterTheStepsEventsAndTheHeldFlagLeadsThem) {
    struct Case {
        std::string_view name;
        std::string_view shortcut;
        std::vector<std::pair<std::uint16_t, bool>> keys;  // 10 ms apart
        bool dictation_ended_after_first_two;
        std::string events;
    };
    constexpr std::uint16_t kLWin = 0x5B;
    const Case cases[] = {
        {"a hold", "Ctrl+Win", {{kLCtrl, true}, {kLWin, true}, {kLWin, false}, {kLCtrl, false}}, false,
         "Start Stop Released"},
        {"a press that recorded nothing: the release says nothing else", "Ctrl+Win",
         {{kLCtrl, true}, {kLWin, true}, {kLWin, false}, {kLCtrl, false}}, true, "Start Released"},
        {"a key shortcut", "Ctrl+Space", {{kLCtrl, true}, {kSpace, true}, {kSpace, false}, {kLCtrl, false}}, false,
         "Start Stop Released"},
        {"other keys never", "Ctrl+Space", {{kLCtrl, true}, {kA, true}, {kA, false}, {kLCtrl, false}}, false, ""},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = channel<HotkeyEvent>();
        FakeKeys keys;
        std::atomic<bool> held{false};
        HookSession session(*parse_shortcut(c.shortcut), false, std::move(tx), keys, &held);
        std::vector<bool> held_after;
        Tick at = 1000;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const auto [vk, down] = c.keys[i];
            session.on_key({vk, down, at});
            if (const auto bit = modifier_bit(vk)) keys.modifiers = down ? (keys.modifiers | bit) : (keys.modifiers & ~bit);
            held_after.push_back(held.load());
            if (i == 1 && c.dictation_ended_after_first_two) session.dictation_ended();
            at += i == 1 ? 2000 : 10;
        }
        EXPECT_EQ(names(drain(rx), true), c.events) << c.name;
        if (!c.events.empty()) {
            EXPECT_EQ(held_after, (std::vector<bool>{false, true, false, false})) << c.name;
        }
    }
}

std::string describe(const RecorderResult& result) {
    using Kind = RecorderResult::Kind;
    switch (result.kind) {
        case Kind::Chord: return "Chord " + format_shortcut(result.chord);
        case Kind::Cancelled: return "Cancelled";
        case Kind::TimedOut: return "TimedOut";
        case Kind::AlreadyRecording: return "AlreadyRecording";
        case Kind::Live: return "Live";
        case Kind::Progress: return "Progress";
        default: return "other";
    }
}

std::string results(Receiver<RecorderResult>& receiver) {
    std::string out;
    for (const auto& result : drain(receiver)) out += std::string(out.empty() ? "" : " ") + describe(result);
    return out;
}

// Whether the reply channel has been let go (every sender dropped).
bool closed(Receiver<RecorderResult>& receiver) {
    auto got = receiver.recv_timeout(std::chrono::milliseconds(0));
    return std::holds_alternative<RecvError>(got) && std::get<RecvError>(got) == RecvError::Closed;
}

TEST(HookSession, RecordingTakesOverFromADictationAndHandsBack) {
    Harness h("Ctrl+Space");
    h.key(kLCtrl, true, 1000);
    h.key(kSpace, true, 1010);
    EXPECT_EQ(h.events_now(), "Start");

    auto [tx, rx] = channel<RecorderResult>();
    h.keys.keys.set(kLCtrl);
    h.keys.keys.set(kSpace);
    h.session->start_recording(std::move(tx), 10000, 1100);
    EXPECT_TRUE(h.session->recording());
    EXPECT_EQ(h.events_now(), "Cancel");
    EXPECT_EQ(results(rx), "Live");
    EXPECT_EQ(h.session->timer_deadline(), Tick{11100});

    // The shortcut key's press was taken before: its release stays swallowed.
    // Ctrl was not: its release passes.
    EXPECT_TRUE(h.key(kSpace, false, 1200).swallow);
    EXPECT_FALSE(h.key(kLCtrl, false, 1250).swallow);
    EXPECT_TRUE(h.key(kLCtrl, true, 2000).swallow);
    EXPECT_TRUE(h.key(kA, true, 2100).swallow);
    EXPECT_EQ(results(rx), "Progress Chord Ctrl+A");
    EXPECT_TRUE(closed(rx));
    EXPECT_TRUE(h.key(kA, false, 2200).swallow);
    EXPECT_TRUE(h.session->recording());
    EXPECT_TRUE(h.key(kLCtrl, false, 2300).swallow);
    EXPECT_FALSE(h.session->recording());

    // The chord machine has the keyboard again.
    h.keys.modifiers = 0;
    h.key(kLCtrl, true, 3000);
    EXPECT_TRUE(h.key(kSpace, true, 3010).swallow);
    EXPECT_EQ(h.events_now(), "Start");
}

TEST(HookSession, ASecondRecordingIsRefusedAndTheFirstGoesOn) {
    Harness h("Ctrl+Win");
    auto [first_tx, first] = channel<RecorderResult>();
    auto [second_tx, second] = channel<RecorderResult>();
    h.session->start_recording(std::move(first_tx), 10000, 1000);
    h.session->start_recording(std::move(second_tx), 10000, 1100);
    EXPECT_EQ(results(second), "AlreadyRecording");
    EXPECT_TRUE(closed(second));
    h.key(kLCtrl, true, 1200);
    h.key(kA, true, 1300);
    EXPECT_EQ(results(first), "Live Progress Chord Ctrl+A");
}

TEST(HookSession, CancelledRecordingStillSwallowsItsKeysUntilReleased) {
    Harness h("Ctrl+Win");
    auto [tx, rx] = channel<RecorderResult>();
    h.session->start_recording(std::move(tx), 10000, 1000);
    h.key(kLAlt, true, 1100);
    h.session->cancel_recording(1200);
    EXPECT_EQ(results(rx), "Live Progress Cancelled");
    EXPECT_TRUE(h.session->recording());
    EXPECT_TRUE(h.key(kLAlt, false, 1300).swallow);
    EXPECT_FALSE(h.session->recording());
    h.session->cancel_recording(1400);  // nothing runs: nothing happens
    EXPECT_FALSE(h.session->recording());
}

TEST(HookSession, RecordingTimesOutOnTheTimer) {
    Harness h("Ctrl+Win");
    auto [tx, rx] = channel<RecorderResult>();
    h.session->start_recording(std::move(tx), 500, 1000);
    ASSERT_EQ(h.session->timer_deadline(), Tick{1500});
    h.session->tick(1499);
    EXPECT_TRUE(h.session->recording());
    h.session->tick(1500);
    EXPECT_FALSE(h.session->recording());
    EXPECT_EQ(results(rx), "Live TimedOut");
    EXPECT_EQ(h.session->timer_deadline(), std::nullopt);
}

TEST(HookSession, AltHeldThroughARecordingIsMaskedOnItsRelease) {
    Harness h("Ctrl+Win");
    auto [tx, rx] = channel<RecorderResult>();
    h.keys.keys.set(kLAlt);
    h.keys.modifiers = mod::kLAlt;
    h.session->start_recording(std::move(tx), 10000, 1000);
    h.session->cancel_recording(1100);  // no key of the recording is down: over at once
    EXPECT_FALSE(h.session->recording());
    EXPECT_TRUE(h.session->machine().mask_pending());
    const auto action = h.key(kLAlt, false, 1200);
    EXPECT_TRUE(action.inject_mask);
    EXPECT_FALSE(action.swallow);
}

TEST(HookWatchdog, ReinstallsAfterAMinuteOfMissedInputAtMostOnceAMinute) {
    struct Case {
        std::string_view name;
        Tick now, last_hook, last_input, last_reinstall;
        bool reinstall;
    };
    const Tick base = 0xFFFF'0000;  // the tick count wraps in between
    const Case cases[] = {
        {"silent a minute, input unseen", base + 60000, base, base + 1001, base - 60000, true},
        {"silent just under a minute", base + 59999, base, base + 1001, base - 60000, false},
        {"input only just after the last hook call", base + 60000, base, base + 1000, base - 60000, false},
        {"no input since the last hook call", base + 90000, base, base, base - 60000, false},
        {"reinstalled under a minute ago", base + 70000, base, base + 5000, base + 10001, false},
        {"reinstalled a minute ago", base + 70000, base, base + 5000, base + 10000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watchdog_should_reinstall(c.now, c.last_hook, c.last_input, c.last_reinstall), c.reinstall) << c.name;
    }
}

}  // namespace
}  // namespace quelvorant::hotkey
