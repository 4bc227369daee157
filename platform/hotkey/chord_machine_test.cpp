/*
 * Feeds scripted key and timer events to a ChordMachine and checks what comes back: the events,
 * the state, whether the key is swallowed and whether the mask key is injected. The table test
 * hands each scenario to play, which steps a fresh machine and a small Keyboard model together, so
 * that the machine sees the held modifiers as they were before each event. The remaining tests
 * call the machine directly for the modifier rules, the tap deadline and the hand-over to and from
 * a recording. Every time is passed in as a number, so nothing here waits, reads a clock or needs
 * a real hook.
 */
#include "platform/hotkey/chord_machine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::hotkey {
namespace {

using K = ChordState::Kind;

// Down and Up go through on_key_event, Tick through tick and Ended through dictation_ended. Vanish
// calls nothing on the machine; it only changes the modifiers that later steps report, so the
// machine finds out at the next tick or key event.
enum class Op {
    Down,    // key down through the hook
    Up,      // key up through the hook
    Tick,    // chord or watchdog timer, or the re-read after a session change
    Ended,   // the controller reports the end of the dictation
    Vanish,  // the key goes up without the hook seeing it (a locked session)
};

// Windows virtual-key codes. Left and right modifiers have separate codes because a shortcut may
// name one side: LeftCtrl+Space must start with 0xA2 held and not with 0xA3.
constexpr std::uint16_t kLCtrl = 0xA2, kRCtrl = 0xA3, kLAlt = 0xA4, kRAlt = 0xA5, kLShift = 0xA0, kLWin = 0x5B,
                        kSpace = 0x20, kA = 0x41, kEsc = 0x1B;

// One input and everything expected right after it. Members are filled by position, so a row that
// expects the mask must also write out swallow before it, as in P, M; rows that leave both out
// expect a passed key and no mask.
struct Step {
    Op op;
    // Zero for Tick and Ended, where no key is involved.
    std::uint16_t key;
    Tick at;                  // milliseconds after the scenario's base tick
    // Order counts: a press 400 ms after a tap expects "Cancel Start", the old dictation closed
    // before the new one opens. Released does not appear in these rows, since HookSession::send
    // adds it and the machine does not.
    std::string_view events;  // debug names, space-separated
    // The kind after the step, not before it.
    K state;
    bool swallow = false;
    bool mask = false;
};

struct Scenario {
    std::string_view name;
    std::string_view shortcut;
    bool toggle;
    std::vector<Step> steps;
    // Stands last so that rows can omit it. The wrap-around scenarios set 0xFFFFFF00, which is 256
    // ms before the 32-bit tick returns to zero, so steps at 56 and 356 fall on either side of the
    // wrap.
    Tick base = 1000;
};

// Turns a verdict's events into one string, so that a single comparison covers their number, names
// and order, and a failure prints readably. No events give an empty string, which is what the
// quiet rows expect.
std::string joined(std::span<const HotkeyEvent> events) {
    std::string out;
    for (auto event : events) {
        if (!out.empty()) out += ' ';
        out += debug_name(event);
    }
    return out;
}

// Plays key events against the machine with the held-modifier state that
// GetAsyncKeyState would report at each step: the state before the event.
class Keyboard {
public:
    std::uint8_t held() const { return held_; }
    // Called after the machine has handled the event. Tick and Ended match neither condition and
    // leave the held bits alone.
    void apply(Op op, std::uint16_t key) {
        const auto bit = modifier_bit(key);
        if (op == Op::Down) held_ |= bit;
        // The complement is computed as an int, so the cast brings it back to eight bits before
        // the key's bit is cleared; a left key going up leaves the right one's bit set.
        if (op == Op::Up || op == Op::Vanish) held_ &= static_cast<std::uint8_t>(~bit);
    }

private:
    std::uint8_t held_ = 0;
};

// Runs one scenario on its own machine and keyboard. It returns void because ASSERT_TRUE leaves
// the function with a plain return; a shortcut that does not parse therefore ends this scenario
// only, and the caller's loop goes on to the next.
void play(const Scenario& scenario) {
    const auto shortcut = parse_shortcut(scenario.shortcut);
    ASSERT_TRUE(shortcut.has_value()) << scenario.shortcut;
    ChordMachine machine(*shortcut, scenario.toggle);
    Keyboard keyboard;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const auto& step = scenario.steps[i];
        // Unsigned addition may wrap, and the wrap-around scenarios rely on it: 0xFFFFFF00 + 356
        // gives 0x64.
        const Tick now = scenario.base + step.at;
        // Starts empty at each step. Ended and Vanish never assign it, so their rows can only
        // expect no events, no swallowing and no mask, and what they really test is the state.
        KeyVerdict verdict;
        switch (step.op) {
            case Op::Down:
            case Op::Up:
                // The mask does not yet contain the key being pressed. In Ctrl+Win, the Win down
                // arrives with only the Ctrl bit set and still has to yield Start, so the machine
                // must count the event's own key itself.
                verdict = machine.on_key_event({step.key, step.op == Op::Down, now}, keyboard.held());
                break;
            case Op::Tick: verdict = machine.tick(now, keyboard.held()); break;
            case Op::Ended: machine.dictation_ended(); break;
            case Op::Vanish: break;
        }
        // Must stay after the switch: applied earlier, a press would already show in the mask
        // handed over with it, which is not how the machine is called in use.
        keyboard.apply(step.op, step.key);
        // Counted from one, to match the rows as a reader counts them in the table.
        const auto where = ::testing::Message() << scenario.name << ", step " << i + 1;
        // These are EXPECT checks, so one wrong step reports all its differences and the scenario
        // plays on; later failures may only follow from the first one.
        EXPECT_EQ(joined(verdict.events()), step.events) << where;
        // Only the kind is compared. The stored time and then_hands_free show in later steps
        // instead: after typing in a hands-free stop press, the WaitRelease returns to HandsFree
        // on release, where other rows return to Idle.
        EXPECT_EQ(machine.state().kind, step.state) << where;
        EXPECT_EQ(verdict.swallow, step.swallow) << where;
        EXPECT_EQ(verdict.inject_mask, step.mask) << where;
    }
}

// In hold mode a long press ends with Stop at its release. In toggle mode the same release moves
// to HandsFree without sending an event, and a later press stops: at once with a key, at the
// following release for a modifier-only chord.
constexpr bool kHold = false;
constexpr bool kToggle = true;
// A key whose press was swallowed has its release swallowed too, even once the chord is broken:
// with Ctrl gone in a locked session, the late Space up is still S. Modifiers are passed on in
// every row.
constexpr bool S = true;  // swallowed
constexpr bool P = false; // passed
// Expected where a Win or Alt release would otherwise open the Start menu or a menu bar. A
// modifier-only chord is masked at that key's release; Win+Space is masked at the Space press, and
// not again until Win has been released and pressed anew.
constexpr bool M = true;  // mask key injected

// Several rows sit on the limits. With kTapMs at 300, a tap released at 200 is still Tapped at 499
// and cancelled at 500, and a second press held from 300 to 600 counts as long and stops. With
// kRepeatMs at 1500, a Space down at 1600 after one at 100 is still auto-repeat, while the next at
// 3200, 1600 ms later, is a new press and gives "Stop Start".
TEST(ChordMachine, TransitionTable) {
    // Typing rows use a modifier-only chord, where kTypingCancelsMs decides: a letter 500 ms after
    // the start cancels, one at 1500 ms stops and keeps what was said. Either way the state waits
    // for the release, so the chord still being down cannot start again.
    const Scenario scenarios[] = {
        {"hold and release", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 100, "Start", K::Held, S},
          {Op::Down, kSpace, 130, "", K::Held, S},  // auto-repeat
          {Op::Down, kSpace, 160, "", K::Held, S},
          {Op::Up, kSpace, 2100, "Stop", K::Idle, S},
          {Op::Up, kLCtrl, 2200, "", K::Idle}}},
        {"extra modifier is not exact", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLShift, 10, "", K::Idle},
          {Op::Down, kSpace, 20, "", K::Idle, P},
          {Op::Up, kSpace, 90, "", K::Idle, P}}},
        {"tap cancels 300 ms after the release", "Ctrl+Space", kHold,
         {{Op::Down, kRCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 100, "Start", K::Held, S},
          {Op::Up, kSpace, 200, "", K::Tapped, S},
          {Op::Tick, 0, 499, "", K::Tapped},
          {Op::Tick, 0, 500, "Cancel", K::Idle}}},
        {"double press goes hands-free until the next press", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Down, kSpace, 300, "", K::SecondPress, S},
          {Op::Up, kSpace, 450, "HandsFree", K::HandsFree, S},
          {Op::Tick, 0, 2000, "", K::HandsFree},
          {Op::Down, kSpace, 9000, "Stop", K::WaitRelease, S},
          {Op::Up, kSpace, 9100, "", K::Idle, S}}},
        {"second press held 300 ms stops", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Down, kSpace, 300, "", K::SecondPress, S},
          {Op::Up, kSpace, 600, "Stop", K::Idle, S}}},
        {"press 400 ms after a tap starts over", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Down, kSpace, 500, "Cancel Start", K::Held, S},
          {Op::Up, kSpace, 1500, "Stop", K::Idle, S}}},
        {"toggle with a key", "Ctrl+Space", kToggle,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 10, "Start", K::Held, S},
          {Op::Up, kSpace, 2000, "", K::HandsFree, S},
          {Op::Down, kSpace, 5000, "Stop", K::WaitRelease, S},
          {Op::Up, kSpace, 5100, "", K::Idle, S}}},
        {"toggle modifier-only stops at the following release", "Ctrl+Win", kToggle,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 10, "Start", K::Held},
          {Op::Up, kLWin, 100, "", K::HandsFree, P, M},
          {Op::Up, kLCtrl, 110, "", K::HandsFree},
          {Op::Down, kLCtrl, 4000, "", K::HandsFree},
          {Op::Down, kLWin, 4010, "", K::PressToStop},
          {Op::Up, kLCtrl, 4100, "Stop", K::Idle},
          {Op::Up, kLWin, 4110, "", K::Idle, P, M}}},
        {"modifier-only hold masks the Win release", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 20, "Start", K::Held},
          {Op::Down, kLWin, 50, "", K::Held},  // auto-repeat
          {Op::Up, kLWin, 2020, "Stop", K::Idle, P, M},
          {Op::Up, kLCtrl, 2100, "", K::Idle}}},
        {"modifier-only, Ctrl released first", "Ctrl+Win", kHold,
         {{Op::Down, kLWin, 0, "", K::Idle},
          {Op::Down, kRCtrl, 20, "Start", K::Held},
          {Op::Up, kRCtrl, 2020, "Stop", K::Idle},
          {Op::Up, kLWin, 2100, "", K::Idle, P, M}}},
        {"typing soon after the start cancels", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 0, "Start", K::Held},
          {Op::Down, kA, 500, "Cancel", K::WaitRelease, P},
          {Op::Up, kA, 550, "", K::WaitRelease, P},
          {Op::Down, kA, 600, "", K::WaitRelease, P},
          {Op::Up, kLWin, 700, "", K::Idle, P, M},
          {Op::Up, kLCtrl, 710, "", K::Idle}}},
        {"typing late in the dictation stops", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 0, "Start", K::Held},
          {Op::Down, kA, 1500, "Stop", K::WaitRelease, P},
          {Op::Up, kLCtrl, 1600, "", K::Idle},
          {Op::Up, kLWin, 1700, "", K::Idle, P, M}}},
        {"a foreign modifier cancels", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 0, "Start", K::Held},
          {Op::Down, kLShift, 200, "Cancel", K::WaitRelease},
          {Op::Up, kLShift, 300, "", K::WaitRelease},
          {Op::Up, kLWin, 400, "", K::Idle, P, M}}},
        {"typing during hands-free press keeps the dictation", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 0, "Start", K::Held},
          {Op::Up, kLWin, 100, "", K::Tapped, P, M},
          {Op::Down, kLWin, 200, "", K::SecondPress},
          {Op::Up, kLWin, 300, "HandsFree", K::HandsFree, P, M},
          {Op::Up, kLCtrl, 310, "", K::HandsFree},
          {Op::Down, kLCtrl, 3000, "", K::HandsFree},
          {Op::Down, kLWin, 3010, "", K::PressToStop},
          {Op::Down, kA, 3100, "", K::WaitRelease, P},
          {Op::Up, kLWin, 3200, "", K::HandsFree, P, M},
          {Op::Up, kLCtrl, 3210, "", K::HandsFree}}},
        {"left side only", "LeftCtrl+Space", kHold,
         {{Op::Down, kRCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 10, "", K::Idle, P},
          {Op::Up, kSpace, 20, "", K::Idle, P},
          {Op::Down, kLCtrl, 30, "", K::Idle},
          {Op::Down, kSpace, 40, "", K::Idle, P},  // both Ctrl keys: not exact
          {Op::Up, kSpace, 50, "", K::Idle, P},
          {Op::Up, kRCtrl, 60, "", K::Idle},
          {Op::Down, kSpace, 70, "Start", K::Held, S}}},
        {"a key down 1600 ms after the last one is a new press", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 100, "Start", K::Held, S},
          {Op::Down, kSpace, 1600, "", K::Held, S},
          {Op::Down, kSpace, 3200, "Stop Start", K::Held, S}}},
        {"Escape cancels and is swallowed", "Ctrl+Space", kHold,
         {{Op::Down, kEsc, 0, "", K::Idle, P},  // Escape belongs to the application
          {Op::Up, kEsc, 10, "", K::Idle, P},
          {Op::Down, kLCtrl, 20, "", K::Idle},
          {Op::Down, kSpace, 30, "Start", K::Held, S},
          {Op::Down, kEsc, 900, "Cancel", K::WaitRelease, S},
          {Op::Down, kEsc, 930, "", K::WaitRelease, S},
          {Op::Up, kEsc, 1000, "", K::WaitRelease, S},
          {Op::Up, kSpace, 1100, "", K::Idle, S},
          {Op::Down, kEsc, 1200, "", K::Idle, P}}},
        {"Escape during hands-free", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Down, kSpace, 200, "", K::SecondPress, S},
          {Op::Up, kSpace, 300, "HandsFree", K::HandsFree, S},
          {Op::Up, kLCtrl, 310, "", K::HandsFree},
          {Op::Down, kEsc, 5000, "Cancel", K::Idle, S},
          {Op::Up, kEsc, 5050, "", K::Idle, S}}},
        {"Escape with Win held masks at once and at the release", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 0, "Start", K::Held},
          {Op::Down, kEsc, 400, "Cancel", K::WaitRelease, S, M},
          {Op::Up, kEsc, 450, "", K::WaitRelease, S},
          {Op::Up, kLWin, 500, "", K::Idle, P, M}}},
        {"Win+Space masks at the press, once per Win hold", "Win+Space", kHold,
         {{Op::Down, kLWin, 0, "", K::Idle},
          {Op::Down, kSpace, 10, "Start", K::Held, S, M},
          {Op::Up, kSpace, 1000, "Stop", K::Idle, S},
          {Op::Down, kSpace, 1100, "Start", K::Held, S},
          {Op::Up, kSpace, 2000, "Stop", K::Idle, S},
          {Op::Up, kLWin, 2100, "", K::Idle},
          {Op::Down, kLWin, 3000, "", K::Idle},
          {Op::Down, kSpace, 3010, "Start", K::Held, S, M}}},
        {"dictation ended while the chord is held", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Ended, 0, 600000, "", K::WaitRelease},
          {Op::Up, kSpace, 600100, "", K::Idle, S}}},
        {"dictation ended during hands-free", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Ended, 0, 150, "", K::Idle},
          {Op::Tick, 0, 500, "", K::Idle}}},
        {"keys released in a locked session", "Ctrl+Win", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kLWin, 0, "Start", K::Held},
          {Op::Vanish, kLWin, 100, "", K::Held},
          {Op::Vanish, kLCtrl, 100, "", K::Held},
          {Op::Tick, 0, 60000, "Stop", K::Idle}}},
        {"key released in a locked session", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Vanish, kLCtrl, 100, "", K::Held},
          {Op::Tick, 0, 60000, "Stop", K::Idle},
          {Op::Up, kSpace, 60010, "", K::Idle, S}}},
        {"tapped, then another key", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Down, kA, 150, "Cancel", K::Idle, P}}},
        {"tapped, then the key without its modifiers", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Up, kLCtrl, 120, "", K::Tapped},
          {Op::Down, kSpace, 150, "Cancel", K::Idle, P}}},
        {"tapped, then a foreign modifier", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 0, "Start", K::Held, S},
          {Op::Up, kSpace, 100, "", K::Tapped, S},
          {Op::Down, kLAlt, 150, "Cancel", K::Idle}}},
        {"a lone Right Alt", "RightAlt", kHold,
         {{Op::Down, kLAlt, 0, "", K::Idle},
          {Op::Up, kLAlt, 50, "", K::Idle},
          {Op::Down, kRAlt, 100, "Start", K::Held},
          {Op::Up, kRAlt, 900, "Stop", K::Idle, P, M}}},
        {"tick wrap-around: hold across zero", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 56, "Start", K::Held, S},   // 0xFFFFFF38
          {Op::Up, kSpace, 356, "Stop", K::Idle, S}},    // 0x00000064, 300 ms later
         0xFFFF'FF00},
        {"tick wrap-around: tap across zero", "Ctrl+Space", kHold,
         {{Op::Down, kLCtrl, 0, "", K::Idle},
          {Op::Down, kSpace, 200, "Start", K::Held, S},  // 0xFFFFFFC8
          {Op::Up, kSpace, 300, "", K::Tapped, S},       // 0x0000002C
          {Op::Tick, 0, 599, "", K::Tapped},
          {Op::Tick, 0, 600, "Cancel", K::Idle}},
         0xFFFF'FF00},
    };
    // Scenarios share no state, so rows can be added, removed or reordered freely.
    for (const auto& scenario : scenarios) play(scenario);
}

// includes asks whether the held modifiers satisfy the shortcut, exact also that nothing else is
// held. Both Ctrl keys together are exact for a shortcut that accepts either side, but not for a
// left-only one, where the right key is extra.
TEST(ChordMachine, ModifierRules) {
    const Shortcut either{.ctrl = ModifierSide::Either, .win = ModifierSide::Either};
    const Shortcut left{.ctrl = ModifierSide::Left};
    struct Case {
        const Shortcut* shortcut;
        std::uint8_t mask;
        bool includes;
        bool exact;
    };
    const Case cases[] = {
        {&either, mod::kLCtrl | mod::kRWin, true, true},
        {&either, mod::kCtrl | mod::kWin, true, true},
        {&either, mod::kLCtrl | mod::kLWin | mod::kLShift, true, false},
        {&either, mod::kLCtrl, false, false},
        {&left, mod::kLCtrl, true, true},
        {&left, mod::kRCtrl, false, false},
        {&left, mod::kCtrl, true, false},
        {&left, mod::kLCtrl | mod::kRAlt, true, false},
    };
    for (const auto& c : cases) {
        // The mask is printed as an int because a uint8_t would be streamed as a character.
        EXPECT_EQ(includes(*c.shortcut, c.mask), c.includes) << int(c.mask);
        EXPECT_EQ(exact(*c.shortcut, c.mask), c.exact) << int(c.mask);
    }
    EXPECT_TRUE(alt_or_win(mod::kRAlt));
    EXPECT_TRUE(alt_or_win(mod::kLWin));
    EXPECT_FALSE(alt_or_win(mod::kCtrl | mod::kShift));
}

// Only the tapped state has a deadline, counted from the release: 0xFFFFFFFF + 300 wraps to 299.
// Counted from the press at 0xFFFFFFF0 it would be 284, so the expected value tells the two apart.
TEST(ChordMachine, DeadlineFollowsTheTap) {
    ChordMachine machine(*parse_shortcut("Ctrl+Space"), false);
    EXPECT_EQ(machine.deadline(), std::nullopt);
    // No Ctrl event is ever sent; the Ctrl bit in the mask is enough for the press to complete the
    // chord.
    machine.on_key_event({kSpace, true, 0xFFFF'FFF0}, mod::kLCtrl);
    EXPECT_EQ(machine.deadline(), std::nullopt);
    machine.on_key_event({kSpace, false, 0xFFFF'FFFF}, mod::kLCtrl);
    EXPECT_EQ(machine.deadline(), Tick{299});  // wraps past zero
}

// begin_recording must report a running dictation as Cancel once, and list just the keys that are
// still down with a swallowed press. After a tap Space is already up, so nothing is handed over;
// after Escape the Cancel has gone out with that key event, so only the two held keys remain.
TEST(ChordMachine, RecordingHandOver) {
    struct Case {
        std::string_view name;
        std::vector<KeyEvent> before;
        std::uint8_t mask;
        std::optional<HotkeyEvent> event;
        // Compared in order, the shortcut's key before Escape.
        std::vector<std::uint16_t> handed_over;
    };
    const Case cases[] = {
        {"idle", {}, 0, std::nullopt, {}},
        {"dictation held", {{kSpace, true, 10}}, mod::kLCtrl, HotkeyEvent::Cancel, {kSpace}},
        {"tapped", {{kSpace, true, 10}, {kSpace, false, 50}}, mod::kLCtrl, HotkeyEvent::Cancel, {}},
        {"Escape taken, chord still down",
         {{kSpace, true, 10}, {kEsc, true, 500}},
         mod::kLCtrl,
         std::nullopt,
         {kSpace, kEsc}},
    };
    for (const auto& c : cases) {
        ChordMachine machine(*parse_shortcut("Ctrl+Space"), false);
        for (const auto& event : c.before) machine.on_key_event(event, c.mask);
        // Kept in a named variable because keys() returns a span into the object's own array,
        // which must outlive the loop below.
        const auto hand_over = machine.begin_recording();
        EXPECT_EQ(hand_over.event, c.event) << c.name;
        std::vector<std::uint16_t> keys;
        for (const auto& key : hand_over.keys()) keys.push_back(key.virtual_key);
        EXPECT_EQ(keys, c.handed_over) << c.name;
        // Idle even where the chord is physically still down, because from here on the recorder
        // deals with those keys.
        EXPECT_EQ(machine.state().kind, K::Idle) << c.name;
    }

    // The last-down time goes along so the recorder can tell auto-repeat.
    ChordMachine machine(*parse_shortcut("Ctrl+Space"), false);
    machine.on_key_event({kSpace, true, 10}, mod::kLCtrl);
    // Comes 30 ms after the first down, well inside kRepeatMs, so it counts as auto-repeat: it
    // starts nothing but moves the last-down time from 10 to 40.
    machine.on_key_event({kSpace, true, 40}, mod::kLCtrl);
    const auto hand_over = machine.begin_recording();
    // An ASSERT, since the next line indexes the first key.
    ASSERT_EQ(hand_over.keys().size(), 1u);
    EXPECT_EQ(hand_over.keys()[0].last_down, Tick{40});
}

// Follows one Win hold across a recording. Starting the recording drops the pending mask along
// with the dictation, so end_recording has to set it again, or the Win release would open the
// Start menu.
TEST(ChordMachine, WinHeldThroughARecordingIsMaskedAtItsRelease) {
    ChordMachine machine(*parse_shortcut("Ctrl+Win"), false);
    machine.on_key_event({kLCtrl, true, 0}, 0);
    machine.on_key_event({kLWin, true, 10}, mod::kLCtrl);
    EXPECT_EQ(machine.begin_recording().event, HotkeyEvent::Cancel);
    EXPECT_FALSE(machine.mask_pending());

    // Ctrl was let go during the recording and Win was not. The last argument is what
    // HookSession::end_recording works out from the recorder's pre-held keys.
    const auto resumed = machine.end_recording(5000, mod::kLWin, true);
    // Win alone does not complete Ctrl+Win, so resuming must not start a dictation.
    EXPECT_TRUE(resumed.events().empty());
    EXPECT_TRUE(machine.mask_pending());
    const auto release = machine.on_key_event({kLWin, false, 5100}, mod::kLWin);
    EXPECT_TRUE(release.inject_mask);
    EXPECT_TRUE(release.events().empty());
    // Used up by the release, so a later Win press does not inherit it.
    EXPECT_FALSE(machine.mask_pending());

    // Not held through: nothing to mask.
    ChordMachine other(*parse_shortcut("Ctrl+Win"), false);
    other.begin_recording();
    // Win is down here as well, but was pressed during the recording; the mask bit alone must not
    // set the pending mark.
    other.end_recording(5000, mod::kLWin, false);
    EXPECT_FALSE(other.mask_pending());
}

}  // namespace
}  // namespace quelvorant::hotkey
