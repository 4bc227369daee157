/*
 * Checks the shortcut recorder's decisions without a real keyboard, hook or clock, by feeding it
 * made-up key events and ticks. Raw results are turned into short texts by describe, so a table
 * row reads as a small story. For the key tracker, play builds one RecorderState, adds the held
 * and handed-over keys, then runs the steps in order on that same state, so a step depends on the
 * ones before it. The later tests call the timer, the start state, the chord decision and the
 * relay's translation directly.
 */
#include "platform/hotkey/recorder.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quelvorant::hotkey {
namespace {

// Virtual-key codes. Ctrl, Alt and Win appear by their left or right code, because the tables
// check when a chord keeps the side and when it drops it.
constexpr std::uint16_t kLCtrl = 0xA2, kRCtrl = 0xA3, kLAlt = 0xA4, kRAlt = 0xA5, kLWin = 0x5B, kA = 0x41,
                        kSpace = 0x20, kEsc = 0x1B, kF13 = 0x7C, kNum5 = 0x65, kVolumeUp = 0xAF, kIme = 0x19;

// A raw result as a short text: "Chord Ctrl+A", "Progress LeftCtrl", "Cancelled"...
std::string describe(const std::optional<RecorderResult>& result) {
    // An empty text stands for no result, so a step that expects silence writes "".
    if (!result) return "";
    using Kind = RecorderResult::Kind;
    switch (result->kind) {
        case Kind::Chord: return "Chord " + format_shortcut(result->chord);
        case Kind::Cancelled: return "Cancelled";
        case Kind::TimedOut: return "TimedOut";
        case Kind::RefusedKey: return fmt::format("RefusedKey 0x{:02X}", result->key);
        case Kind::AlreadyRecording: return "AlreadyRecording";
        case Kind::Failed: return "Failed";
        case Kind::Live: return "Live";
        // Progress carries only modifier bits; turning them into a Shortcut lets the same
        // formatter write both kinds. A single left Ctrl bit prints as LeftCtrl, while both Alt
        // bits together print as Alt.
        case Kind::Progress: return "Progress " + format_shortcut(shortcut_from_modifier_bits(result->modifiers));
    }
    // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks a case.
    return "?";
}

// Timer and Cancel steps have no key; their rows put 0 there and play ignores it.
enum class Op { Down, Up, Timer, Cancel };

// One input and the answer expected for it. The flags default to false but are still compared, so
// a row that leaves out D asserts that the recording is still open.
struct Step {
    Op op;
    std::uint16_t key;
    Tick at;  // after the recording's start
    std::string_view result;
    bool swallow = false;
    bool mask = false;
    bool done = false;
};

// Step times are relative to start, but handed_over entries are passed on without adding it, which
// is why rows with the default start of 5000 give 4990 or 4900 there.
struct Scenario {
    std::string_view name;
    std::vector<Step> steps;
    std::vector<std::uint16_t> held_at_start = {};
    std::vector<HandedOverKey> handed_over = {};
    std::uint32_t time_limit = 10000;
    Tick start = 5000;
};

// S and P fill a step's swallow column, M its mask column and D its done column. The columns are
// positional, so a row that ends the recording without a mask needs a written false before D.
constexpr bool S = true;   // swallowed
constexpr bool P = false;  // passed
constexpr bool M = true;   // mask key injected
constexpr bool D = true;   // the recording is over

void play(const Scenario& scenario) {
    KeySet held;
    for (auto key : scenario.held_at_start) held.set(key);
    auto state = RecorderState::start(scenario.start, scenario.time_limit, held);
    // start returns a whole new state, so the handed-over keys have to be added after it.
    for (const auto& key : scenario.handed_over) state.hand_over(key);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const auto& step = scenario.steps[i];
        // The sum may wrap, and one row relies on it: start 0xFFFFFE00 lies 512 below the wrap, so
        // a step at 1000 lands on tick 488, where the time limit must still fire.
        const Tick now = scenario.start + step.at;
        // The EXPECT checks don't stop the scenario, so one wrong step can make later ones fail
        // too; read the lowest step number first.
        const auto where = ::testing::Message() << scenario.name << ", step " << i + 1;
        // A timer step answers only with a result and done, so the swallow and mask columns of its
        // row are not compared.
        if (step.op == Op::Timer) {
            const auto timer = recording_timer(state, now);
            EXPECT_EQ(describe(timer.result), step.result) << where;
            EXPECT_EQ(timer.done, step.done) << where;
            continue;
        }
        // Both calls return a RecorderStep, so key and cancel steps share the checks below. A
        // cancel has no key to swallow, and its rows leave that column false.
        const auto result = step.op == Op::Cancel ? cancel_recording(state, now)
                                                  : track_recording_key(state, {step.key, step.op == Op::Down, now});
        EXPECT_EQ(describe(result.result), step.result) << where;
        EXPECT_EQ(result.swallow, step.swallow) << where;
        // True only in the row where Win was held at the start: its release is passed on, and the
        // injected key keeps Windows from taking it for a lone Win tap that opens the Start menu.
        EXPECT_EQ(result.inject_mask, step.mask) << where;
        EXPECT_EQ(result.done, step.done) << where;
    }
}

// A chord with an ordinary key is decided when that key goes down, while a modifier-only chord
// waits until the last modifier is up. The result comes once, but the recording stays open until
// the swallowed keys are released, so that no program sees a release without its press. In the
// first row Ctrl+A is reported at 100 ms, A goes up at 200, and done comes with the release of
// Ctrl at 300.
TEST(Recorder, KeyTrackerTable) {
    // In the release window row the decision at 9000 ms opens a new 10000 ms window, so the timer
    // at the old limit of 10000 does nothing, 18999 is still inside, and 19000 ends the recording
    // with both keys still down. A key held before the start passes through and stays out of the
    // chord until it is released or goes quiet for too long: a held A that next reports a press at
    // 1501 ms counts as newly pressed.
    const Scenario scenarios[] = {
        {"Ctrl+A keeps no side",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S},
          {Op::Down, kA, 100, "Chord Ctrl+A", S},
          {Op::Down, kA, 130, "", S},  // auto-repeat after the decision
          {Op::Up, kA, 200, "", S},
          {Op::Up, kLCtrl, 300, "", S, false, D}}},
        {"Ctrl+Win with progress, then the chord at the last release",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S},
          {Op::Down, kLCtrl, 30, "", S},
          {Op::Down, kLWin, 100, "Progress Ctrl+Win", S},
          {Op::Up, kLWin, 200, "", S},
          {Op::Up, kLCtrl, 300, "Chord Ctrl+Win", S, false, D}}},
        {"Right Alt alone keeps its side",
         {{Op::Down, kRAlt, 0, "Progress RightAlt", S}, {Op::Up, kRAlt, 80, "Chord RightAlt", S, false, D}}},
        {"both Alt keys record Alt",
         {{Op::Down, kLAlt, 0, "Progress LeftAlt", S},
          {Op::Down, kRAlt, 10, "Progress Alt", S},
          {Op::Up, kRAlt, 20, "", S},
          {Op::Up, kLAlt, 30, "Chord Alt", S, false, D}}},
        {"Right Ctrl with a key records Ctrl",
         {{Op::Down, kRCtrl, 0, "Progress RightCtrl", S},
          {Op::Down, kF13, 10, "Chord Ctrl+F13", S},
          {Op::Up, kRCtrl, 20, "", S},
          {Op::Up, kF13, 30, "", S, false, D}}},
        {"Ctrl with the number-pad 5",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S}, {Op::Down, kNum5, 10, "Chord Ctrl+Num5", S}}},
        {"a lone key is recorded for the relay to judge", {{Op::Down, kA, 0, "Chord A", S}}},
        {"Escape cancels", {{Op::Down, kEsc, 0, "Cancelled", S}, {Op::Up, kEsc, 50, "", S, false, D}}},
        {"Escape with other keys held cancels",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S},
          {Op::Down, kEsc, 10, "Cancelled", S},
          {Op::Up, kLCtrl, 20, "", S},
          {Op::Up, kEsc, 30, "", S, false, D}}},
        {"Volume Up is refused", {{Op::Down, kVolumeUp, 0, "RefusedKey 0xAF", S}}},
        {"an IME key is ignored",
         {{Op::Down, kIme, 0, "", S},
          {Op::Up, kIme, 10, "", S},
          {Op::Down, kLCtrl, 20, "Progress LeftCtrl", S},
          {Op::Down, kF13, 30, "Chord Ctrl+F13", S}}},
        {"time-out",
         {{Op::Timer, 0, 9999, ""}, {Op::Timer, 0, 10000, "TimedOut", false, false, D}}},
        {"time-out with a modifier still down",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S}, {Op::Timer, 0, 10000, "TimedOut", false, false, D}}},
        {"release window after the decision",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S},
          {Op::Down, kA, 9000, "Chord Ctrl+A", S},
          {Op::Timer, 0, 10000, ""},  // the window now runs from the decision
          {Op::Timer, 0, 18999, ""},
          {Op::Timer, 0, 19000, "", false, false, D}}},
        {"cancel request",
         {{Op::Down, kLCtrl, 0, "Progress LeftCtrl", S},
          {Op::Cancel, 0, 10, "Cancelled"},
          {Op::Down, kA, 20, "", S},  // decided: swallowed, no second result
          {Op::Up, kA, 30, "", S},
          {Op::Up, kLCtrl, 40, "", S, false, D}}},
        {"cancel with nothing held is done at once", {{Op::Cancel, 0, 10, "Cancelled", false, false, D}}},
        {"a key held at the start passes while it repeats",
         {{Op::Down, kA, 30, "", P},
          {Op::Down, kA, 60, "", P},
          {Op::Up, kA, 90, "", P},
          {Op::Down, kA, 120, "Chord A", S},
          {Op::Up, kA, 150, "", S, false, D}},
         {kA}},
        {"a key held at the start counts again after 1500 ms without repeats",
         {{Op::Down, kA, 1501, "Chord A", S}, {Op::Up, kA, 1600, "", S, false, D}},
         {kA}},
        {"a modifier held at the start is not recorded",
         {{Op::Down, kLCtrl, 30, "", P},
          {Op::Down, kSpace, 40, "Chord Space", S},
          {Op::Up, kLCtrl, 50, "", P},
          {Op::Up, kSpace, 60, "", S, false, D}},
         {kLCtrl}},
        {"Win held at the start is masked at its release",
         {{Op::Up, kLWin, 40, "", P, M}},
         {kLWin}},
        {"an unknown release passes",
         {{Op::Up, kA, 10, "", P}}},
        {"the shortcut's key handed over from the listener stays swallowed",
         {{Op::Down, kSpace, 100, "", S},  // auto-repeat of the dictation's press
          {Op::Down, kLCtrl, 100, "", P},   // held since before: not ours
          {Op::Up, kSpace, 300, "", S},
          {Op::Up, kLCtrl, 310, "", P},
          {Op::Down, kLCtrl, 2000, "Progress LeftCtrl", S},
          {Op::Down, kA, 2100, "Chord Ctrl+A", S},
          {Op::Up, kA, 2200, "", S},
          {Op::Up, kLCtrl, 2300, "", S, false, D}},
         {kLCtrl},
         {{kSpace, 4990}}},
        {"a handed-over key keeps the recording open after the decision",
         {{Op::Down, kLWin, 0, "Progress LeftWin", S},
          {Op::Down, kA, 10, "Chord Win+A", S},
          {Op::Up, kA, 20, "", S},
          {Op::Up, kLWin, 30, "", S},
          {Op::Up, kEsc, 40, "", S, false, D}},
         {},
         {{kEsc, 4900}}},
        {"time limit across the tick wrap",
         {{Op::Timer, 0, 999, ""}, {Op::Timer, 0, 1000, "TimedOut", false, false, D}},
         {},
         {},
         1000,
         0xFFFF'FE00},
        {"a time limit of 0 counts as 1 ms", {{Op::Timer, 0, 1, "TimedOut", false, false, D}}, {}, {}, 0},
    };
    for (const auto& scenario : scenarios) play(scenario);
}

// The window runs from tick 100 to 10100. At 6100 there are 4000 ms left; at 10095 only 5 are
// left, which is raised to the minimum of 10.
TEST(Recorder, TimerRearmsForTheWindowEnd) {
    auto state = RecorderState::start(100, 10000, {});
    EXPECT_EQ(recording_timer(state, 100).rearm_in_ms, 10000u);
    EXPECT_EQ(recording_timer(state, 6100).rearm_in_ms, 4000u);
    EXPECT_EQ(recording_timer(state, 10095).rearm_in_ms, 10u);  // at least 10 ms ahead
    // Unsigned, 50 - 100 would wrap to a huge elapsed time and end the recording at once; counted
    // as 0, it leaves the full 10000 ms.
    EXPECT_EQ(recording_timer(state, 50).rearm_in_ms, 10000u);  // a tick before the start counts as 0
    // None of the calls above may move the window while the recording is still waiting.
    EXPECT_EQ(state.window_end(), Tick{10100});
}

// Of the ten codes marked as held, start drops 0x01, 0xFF and the side-less Shift, Ctrl and Alt
// codes 0x10 to 0x12. Left Ctrl stays because 0xA2 names a side.
TEST(Recorder, StartSkipsUntrackedKeys) {
    KeySet held;
    for (auto key : {0x01, 0x08, 0x10, 0x11, 0x12, 0x41, 0xA2, 0xFD, 0xFE, 0xFF}) held.set(key);
    const auto state = RecorderState::start(0, 1000, held);
    std::vector<int> kept;
    for (int key = 0; key < 256; ++key) {
        if (state.pre_held[static_cast<std::size_t>(key)]) kept.push_back(key);
    }
    EXPECT_EQ(kept, (std::vector<int>{0x08, 0x41, 0xA2, 0xFD, 0xFE}));
    // Being held is not the same as having been swallowed: start leaves this set empty, and
    // hand_over is the call for swallowed presses.
    EXPECT_TRUE(state.pre_swallowed.none());
}

// A KeySet holds no press order, so the outcome depends on fixed precedence. Space wins over A
// because 0x20 is below 0x41, yet a refused key wins over A although its code is higher, and
// Escape cancels whatever else is down.
TEST(Recorder, DecisionTable) {
    struct Case {
        std::vector<std::uint16_t> pressed;
        // Modifier bits gathered by earlier calls. They form the chord once no modifier is down:
        // with nothing pressed, left Ctrl and left Win seen before give Ctrl+Win. An ignored IME
        // key that is still down doesn't hold this back.
        std::uint8_t seen_before;
        std::string_view result;
        // A lone modifier adds its bit and gives no result yet; when an ordinary key decides, the
        // bits stay as they were, as in the row with both Ctrl keys and A.
        std::uint8_t seen_after;
    };
    const Case cases[] = {
        {{}, 0, "", 0},
        {{kA}, 0, "Chord A", 0},
        {{kLCtrl, kRCtrl, kA}, 0, "Chord Ctrl+A", 0},
        {{kA, kVolumeUp}, 0, "RefusedKey 0xAF", 0},  // refused even after a named key
        {{kA, kSpace}, 0, "Chord Space", 0},          // the lowest code wins
        {{kLCtrl, kEsc, kA}, 0, "Cancelled", 0},
        {{kIme}, 0, "", 0},
        {{kLCtrl}, 0, "", mod::kLCtrl},
        {{}, mod::kLCtrl | mod::kLWin, "Chord Ctrl+Win", mod::kLCtrl | mod::kLWin},
        {{}, mod::kRShift, "Chord RightShift", mod::kRShift},
        {{}, mod::kLShift | mod::kRShift, "Chord Shift", mod::kLShift | mod::kRShift},
        {{kIme}, mod::kRWin, "Chord RightWin", mod::kRWin},
        {{0x0C}, 0, "RefusedKey 0x0C", 0},
        {{0x90}, 0, "RefusedKey 0x90", 0},
        {{0xFE}, 0, "RefusedKey 0xFE", 0},
        {{0xE2, kLAlt}, 0, "Chord Alt+IntlBackslash", 0},
    };
    for (const auto& c : cases) {
        KeySet pressed;
        for (auto key : c.pressed) pressed.set(key);
        // The decision writes through its reference parameter, so it gets a copy and the row stays
        // constant.
        std::uint8_t seen = c.seen_before;
        EXPECT_EQ(describe(decide_recorded_chord(pressed, seen)), c.result) << c.result;
        EXPECT_EQ(seen, c.seen_after) << c.result;
    }
}

// The recorder reports a lone A or Win+L as a plain chord; it is the relay that turns such a chord
// into an error, so those rows start from recorded() and still expect U::Error.
TEST(Recorder, RelayTable) {
    using U = RecordingUpdate::Kind;
    using E = platform::PlatformError;
    // The text is the same for any code, so the number at its end shows that the result's own code
    // reached this function, as 1444 does in its row.
    const auto system_message = [](std::uint32_t code) { return fmt::format("Access is denied. (os error {})", code); };
    struct Case {
        RecorderResult result;
        U kind;
        std::string_view text;     // Progress and Chord
        std::string_view display;  // Error
        // Compared with is_final() of both the raw result and the update: if the two disagreed,
        // the relay could stop too early or wait for more after the end.
        bool final;
    };
    const Case cases[] = {
        {RecorderResult::live(), U::Live, "", "", false},
        {RecorderResult::progress(mod::kLCtrl), U::Progress, "LeftCtrl", "", false},
        {RecorderResult::progress(mod::kLCtrl | mod::kRWin), U::Progress, "Ctrl+Win", "", false},
        {RecorderResult::recorded(*parse_shortcut("Ctrl+Win")), U::Chord, "Ctrl+Win", "", true},
        {RecorderResult::recorded(Shortcut{.key = 0x7C, .ctrl = ModifierSide::Either}), U::Chord, "Ctrl+F13", "",
         true},
        {RecorderResult::recorded(Shortcut{.key = 0x41}), U::Error, "",
         "invalid shortcut \"A: A types or moves something, so it needs a modifier (Ctrl, Alt, Shift or Win)\"", true},
        {RecorderResult::recorded(Shortcut{.key = 0x4C, .win = ModifierSide::Either}), U::Error, "",
         "invalid shortcut \"Win+L: Win+L locks Windows and can't be intercepted\"", true},
        {RecorderResult::cancelled(), U::Error, "", "shortcut recording cancelled", true},
        {RecorderResult::timed_out(), U::Error, "", "timed out waiting for a shortcut", true},
        {RecorderResult::already_recording(), U::Error, "", "a shortcut is already being recorded", true},
        {RecorderResult::refused_key(0xAF), U::Error, "",
         "invalid shortcut \"that key (virtual key 0xAF) can't be part of a shortcut\"", true},
        {RecorderResult::refused_key(0x0C), U::Error, "",
         "invalid shortcut \"that key (virtual key 0x0C) can't be part of a shortcut\"", true},
        {RecorderResult::failed(RecorderStage::WatchKeyboard, 5), U::Error, "",
         "could not watch the keyboard: Access is denied. (os error 5)", true},
        {RecorderResult::failed(RecorderStage::ReachListener, 1444), U::Error, "",
         "could not reach the shortcut listener: Access is denied. (os error 1444)", true},
        {RecorderResult::failed(RecorderStage::SpawnRecorder, 0), U::Error, "",
         "could not start recording a shortcut: Access is denied. (os error 0)", true},
    };
    for (const auto& c : cases) {
        const auto update = recording_update(c.result, system_message);
        const auto where = describe(c.result);
        EXPECT_EQ(update.kind, c.kind) << where;
        EXPECT_EQ(update.text, c.text) << where;
        // Rows without an error expect an empty display text, so an unexpected error on a Live,
        // Progress or Chord update also fails here.
        EXPECT_EQ(update.error ? update.error->display() : "", c.display) << where;
        EXPECT_EQ(update.is_final(), c.final) << where;
        EXPECT_EQ(c.result.is_final(), c.final) << where;
    }
    // A raw channel that closes early must look to the caller just like a cancelled recording.
    EXPECT_EQ(recording_abandoned().error, E::recording_cancelled());
    EXPECT_EQ(recording_update(RecorderResult::failed(RecorderStage::WatchKeyboard, 5), system_message).error->kind(),
              E::Kind::Failed);
}

}  // namespace
}  // namespace quelvorant::hotkey
