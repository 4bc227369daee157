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
    void own(std::uint16_t vk, bool down, Tick at) {
        session->own_key(vk, down, at);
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
                case 'o': h.own(step.vk, step.down, step.at); break;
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
// saw it. Steps run in time order; the state catches up before each one. The
// events each step sends are noted with its time.
class LaggingKeyboard {
public:
    LaggingKeyboard(std::string_view shortcut, std::int32_t lag) : lag_(lag) {
        auto [tx, rx] = channel<HotkeyEvent>();
        events_ = std::move(rx);
        session_.emplace(*parse_shortcut(shortcut), false, std::move(tx), keys_);
    }
    // A swallowed event never reaches the state.
    void user(std::uint16_t vk, bool down, Tick at) {
        catch_up(at);
        if (!session_->on_key({vk, down, at}).swallow) {
            pending_.push_back({vk == 0x11 ? kLCtrl : vk, down, at + static_cast<Tick>(lag_)});
        }
        note(at);
    }
    void own(std::uint16_t vk, bool down, Tick at) {
        catch_up(at);
        session_->own_key(vk, down, at);
        pending_.push_back({vk == 0x11 ? kLCtrl : vk, down, at + static_cast<Tick>(lag_)});
        note(at);
    }
    void tick(Tick at) {
        catch_up(at);
        session_->tick(at);
        note(at);
    }
    void resync(Tick at) {
        catch_up(at);
        session_->resync(at);
        note(at);
    }
    // A shortcut recording inside the listener, `limit` ms long.
    void record(Tick at, std::uint32_t limit) {
        catch_up(at);
        auto [tx, rx] = channel<RecorderResult>();
        recorder_ = std::move(rx);
        session_->start_recording(std::move(tx), limit, at);
        note(at);
    }
    // Changes the state without an event the hook sees (a release on the secure
    // desktop, or any key while Windows has taken the hook away).
    void unseen(std::uint16_t vk, bool down, Tick at) {
        catch_up(at);
        set(vk == 0x11 ? kLCtrl : vk, down);
    }
    std::string events() {
        std::vector<HotkeyEvent> out;
        for (const auto& [event, at] : seen_) out.push_back(event);
        seen_.clear();
        return names(out, true);
    }
    // The events with the time of the step that sent each: "Start@1040 Stop@4040".
    std::string timeline() {
        std::string out;
        for (const auto& [event, at] : seen_) {
            if (!out.empty()) out += ' ';
            out += debug_name(event);
            out += '@';
            out += std::to_string(at);
        }
        seen_.clear();
        return out;
    }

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
    void note(Tick at) {
        for (const auto event : drain(events_)) seen_.emplace_back(event, at);
    }

    std::int32_t lag_;
    FakeKeys keys_;
    Receiver<HotkeyEvent> events_;
    std::optional<Receiver<RecorderResult>> recorder_;
    std::optional<HookSession> session_;
    std::vector<Pending> pending_;
    std::vector<std::pair<HotkeyEvent, Tick>> seen_;
};

// Steps and timer ticks, run in time order; a step before a tick at the same time.
class Schedule {
public:
    void at(Tick when, std::function<void()> step) { add(when, 0, std::move(step)); }
    void tick(LaggingKeyboard& k, Tick when) { add(when, 1, [&k, when] { k.tick(when); }); }
    void run() {
        std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            const auto diff = tick_diff(b.when, a.when);
            return diff != 0 ? diff > 0 : a.order < b.order;
        });
        for (auto& item : items_) item.step();
    }

private:
    struct Item {
        Tick when;
        int order;
        std::function<void()> step;
    };
    void add(Tick when, int order, std::function<void()> step) { items_.push_back({when, order, std::move(step)}); }
    std::vector<Item> items_;
};

// The paste sends its own Ctrl down, V down, V up and Ctrl up at 1000–1003. The
// user's Ctrl comes down somewhere around it and Win 40 ms later; the chord is
// held three seconds. The timer ticks either at every millisecond inside each
// event's lag and then twice a second (the chord timer and the watchdog), or
// once a second only (the watchdog alone), with one tick inside the lag of the
// paste's Ctrl up. Whatever the lag, the dictation starts at the Win press and
// stops at the release, never before.
TEST(HookSession, ThePressAroundThePastesKeysStartsItsDictationWhateverTheKeyStateLags) {
    constexpr std::uint16_t kCtrl = 0x11, kLWin = 0x5B, kV = 0x56;
    for (const std::int32_t lag : {0, 1, 5, 11, 20}) {
        // 0: every tick; n: the watchdog alone, its first tick n ms after the paste's Ctrl up.
        std::vector<std::int32_t> tickings = {0};
        for (std::int32_t phase = 1; phase < lag; ++phase) tickings.push_back(phase);
        for (const std::int32_t offset : {-20, -11, -5, -1, 0, 1, 2, 3, 4, 10, 25}) {
            for (const std::int32_t watchdog_phase : tickings) {
                LaggingKeyboard k("Ctrl+Win", lag);
                const Tick ctrl_at = static_cast<Tick>(1000 + offset);
                const Tick win_at = ctrl_at + 40;
                const Tick release_at = win_at + 3000;
                Schedule s;
                // At an offset of 0 the user's Ctrl reaches the hook just before the paste's.
                const std::vector<std::pair<Tick, std::function<void()>>> steps = {
                    {ctrl_at, [&] { k.user(kLCtrl, true, ctrl_at); }},
                    {1000, [&] { k.own(kCtrl, true, 1000); }},
                    {1001, [&] { k.own(kV, true, 1001); }},
                    {1002, [&] { k.own(kV, false, 1002); }},
                    {1003, [&] { k.own(kCtrl, false, 1003); }},
                    {win_at, [&] { k.user(kLWin, true, win_at); }},
                    {release_at, [&] { k.user(kLWin, false, release_at); }},
                    {release_at + 10, [&] { k.user(kLCtrl, false, release_at + 10); }},
                };
                for (const auto& [at, step] : steps) {
                    s.at(at, step);
                    if (watchdog_phase == 0) {
                        for (std::int32_t in = 1; in <= std::max(lag, 1); ++in) s.tick(k, at + static_cast<Tick>(in));
                    }
                }
                if (watchdog_phase == 0) {
                    for (Tick at = win_at + 500; tick_diff(win_at + 6000, at) > 0; at += 500) s.tick(k, at);
                } else {
                    for (Tick at = 1003 + static_cast<Tick>(watchdog_phase); tick_diff(win_at + 6000, at) > 0; at += 1000) {
                        s.tick(k, at);
                    }
                }
                s.run();
                EXPECT_EQ(k.timeline(), "Start@" + std::to_string(win_at) + " Stop@" + std::to_string(release_at) +
                                            " Released@" + std::to_string(release_at))
                    << "lag " << lag << " ms, user's Ctrl at " << offset << ", "
                    << (watchdog_phase == 0 ? std::string("every tick")
                                            : "the watchdog alone from " + std::to_string(watchdog_phase) + " ms");
            }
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
             k.unseen(kLCtrl, true, 200);
             k.user(kLCtrl, false, 700);  // the release the hook saw, longer ago than any lag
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

// The system's state of a key stays the program's doing until its change has
// certainly landed, and a resync trusts the system's state only where it can:
// not for a key pressed or released within any lag, not for a mark of the
// program's whose key went up where no hook saw it.
TEST(HookSession, TheKeyStateIsTrustedOnlyWhereNoLagOrMissedKeyOfTheProgramsCanHideTheUser) {
    constexpr std::uint16_t kCtrl = 0x11, kLWin = 0x5B, kV = 0x56;
    struct Case {
        std::string_view name;
        std::int32_t lag;
        std::function<void(LaggingKeyboard&)> play;
        std::string timeline;
    };
    // The paste's keys, the last of which the hook may not see.
    const auto paste = [](LaggingKeyboard& k, Tick at, bool ctrl_up_seen) {
        k.own(kCtrl, true, at);
        k.own(kV, true, at + 1);
        k.own(kV, false, at + 2);
        if (ctrl_up_seen) {
            k.own(kCtrl, false, at + 3);
        } else {
            k.unseen(kCtrl, false, at + 10);  // it lands all the same
        }
    };
    const Case cases[] = {
        // The press goes nowhere but the recorder; the system's state still shows the
        // release before it, which has not landed yet.
        {"a Ctrl pressed again during a recording stays held after the recording times out", 5,
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 900);
             k.record(1000, 2000);
             k.user(kLCtrl, false, 1990);
             k.user(kLCtrl, true, 1992);
             k.tick(1993);
             for (Tick at = 2500; at <= 3000; at += 500) k.tick(at);
             k.user(kLWin, true, 3100);
             k.tick(3600);
             k.user(kLWin, false, 5100);
         },
         "Start@3100 Stop@5100 Released@5100"},
        // Windows took the hook away between the paste's Ctrl down and up, and the user
        // let go of Ctrl meanwhile; the watchdog's new hook resyncs.
        {"the Ctrl the user released while the hook was gone is up after the resync", 5,
         [&](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 900);
             paste(k, 1000, false);
             k.unseen(kLCtrl, false, 1500);
             for (Tick at = 2000; at <= 61000; at += 1000) k.tick(at);
             k.resync(61000);
             k.user(kLWin, true, 61100);
             k.tick(61600);
             k.user(kLWin, false, 63100);
         },
         ""},
        {"a Ctrl the user pressed while the hook was gone is down after a later lock", 5,
         [&](LaggingKeyboard& k) {
             paste(k, 1000, false);
             for (Tick at = 2000; at <= 5000; at += 1000) k.tick(at);
             k.unseen(kLCtrl, true, 5500);
             k.resync(6000);
             k.user(kLWin, true, 6100);
             k.tick(6600);
             k.user(kLWin, false, 8100);
         },
         "Start@6100 Stop@8100 Released@8100"},
        // The lock's and the unlock's resyncs come before the key state shows the press.
        {"a lock 2 ms after the start keeps the keys the user holds", 15,
         [](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 1000);
             k.user(kLWin, true, 1040);
             k.resync(1042);
             k.resync(1050);
             for (Tick at = 1500; at <= 4000; at += 500) k.tick(at);
             k.user(kLWin, false, 4040);
             k.user(kLCtrl, false, 4050);
         },
         "Start@1040 Stop@4040 Released@4040"},
        {"a lock inside the lag of the paste's Ctrl up keeps a Ctrl the user pressed just before", 5,
         [&](LaggingKeyboard& k) {
             k.user(kLCtrl, true, 995);
             paste(k, 1000, true);
             k.resync(1006);
             k.user(kLWin, true, 1040);
             for (Tick at = 1500; at <= 4000; at += 500) k.tick(at);
             k.user(kLWin, false, 4040);
             k.user(kLCtrl, false, 4050);
         },
         "Start@1040 Stop@4040 Released@4040"},
    };
    for (const auto& c : cases) {
        LaggingKeyboard k("Ctrl+Win", c.lag);
        c.play(k);
        EXPECT_EQ(k.timeline(), c.timeline) << c.name;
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
