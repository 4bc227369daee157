// Shortcut recording over a scripted recorder and clock: each wait of the
// request first lets the test act (as the controller's recorder, the page or
// the main window), then takes what is in the channel at once; an empty
// channel moves the clock to the wait's deadline.
#include "app/commands/shortcut_commands.h"

#include <thread>

#include "app/commands/command_fixture.h"
#include "platform/hotkey/shortcut.h"

namespace quelvorant::commands {
namespace {

using hotkey::RecordingUpdate;
using platform::PlatformError;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::CommandFixture;

// Positions in the controller's message variant, compared with `index()` in `read()`; reordering
// its alternatives would break these numbers without a compile error.
constexpr std::size_t kStart = 6;
constexpr std::size_t kStop = 7;
constexpr std::size_t kDeliverHeld = 8;

// The controller's side: every message it got, the time limit of every start,
// and the reply sender of the latest.
struct FakeRecorder {
    explicit FakeRecorder(CommandFixture& fixture) : f(fixture) {}

    // Reads the inbox; true when a new start came.
    bool read() {
        // Drains the whole inbox, so two starts waiting together give one `true` and `reply`
        // belongs to the later one.
        bool started = false;
        while (auto message = f.controller.try_recv()) {
            kinds.push_back(message->index());
            if (auto* start = std::get_if<app::message::StartShortcutRecording>(&*message)) {
                starts.push_back(start->timeout_ms);
                // Keeping a copy of the sender lets a test answer after the message is gone, and
                // keeps the channel open while the test stays silent.
                reply = start->reply;
                started = true;
            }
        }
        return started;
    }
    // Use it after `read()` has returned true; before that, `reply` belongs to no recording.
    void send(RecordingUpdate update) { reply.send(std::move(update)); }
    void send_error(PlatformError error) {
        send(RecordingUpdate{.kind = RecordingUpdate::Kind::Error, .error = std::move(error)});
    }

    CommandFixture& f;
    std::vector<std::size_t> kinds;
    std::vector<std::uint64_t> starts;
    Sender<RecordingUpdate> reply;
};

// Virtual time for one run: it stands still while updates arrive and jumps to the deadline when a
// wait finds nothing, so a ten-second window passes without sleeping.
struct ScriptedClock {
    Clock::time_point start{std::chrono::hours(1)};
    // Initialized from `start`, which therefore has to be declared first.
    Clock::time_point t = start;
    std::function<void()> on_wait;

    // Both functions capture `this`, so the scripted clock must stay in place and outlive the run
    // that uses them.
    RecordingClock clock() {
        return RecordingClock{
            [this] { return t; },
            [this](Receiver<RecordingUpdate>& updates, Clock::time_point deadline) {
                // Runs before the receive, so an update sent here is picked up by this same wait.
                if (on_wait) on_wait();
                auto got = updates.recv_timeout(Clock::duration::zero());
                // A deadline already behind `t` must not turn the clock back, hence the `max`.
                // Another receive error leaves the time as it was.
                if (auto* error = std::get_if<RecvError>(&got); error && *error == RecvError::Timeout)
                    t = std::max(t, deadline);
                return got;
            },
        };
    }
    milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(t - start); }
};

// Builds the expected reply with the production encoder and normalizer. `typed` must be a valid
// shortcut, because the result is dereferenced unchecked.
std::string chord_reply(std::string_view typed) {
    return encode_record_shortcut_reply({RecordShortcutResult::Recorded{*hotkey::normalize_shortcut(typed)}});
}
// Cancelling and timing out are successful replies that keep the old shortcut, not errors.
const std::string kCancelled = R"({"kept":"cancelled"})";
const std::string kTimeout = R"({"kept":"timeout"})";

// Counts log records; `text` may be just a fragment of the line, as several cases below pass.
std::size_t lines(CommandFixture& f, std::string_view text) { return f.log->matching(text).size(); }

// Three updates are queued during the first wait and relayed one by one: the live notice and the
// progress become window events, and the chord, normalized from lower case, ends the run.
TEST(RecordShortcut, TheHooksChordIsTheAnswerWithItsLiveNoticesSentToTheMainWindow) {
    CommandFixture f;
    FakeRecorder recorder(f);
    ScriptedClock clock;
    bool pending_meanwhile = false;
    clock.on_wait = [&] {
        // Later waits find no new start and return here; otherwise the updates would be sent
        // again.
        if (!recorder.read()) return;
        // Has to be sampled during the wait, since the slot is empty again once the run returns.
        pending_meanwhile = shortcut_recording_pending();
        recorder.send({.kind = RecordingUpdate::Kind::Live});
        recorder.send({.kind = RecordingUpdate::Kind::Progress, .text = "Ctrl"});
        recorder.send({.kind = RecordingUpdate::Kind::Chord, .text = "ctrl+shift+k"});
    };
    EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), chord_reply("Ctrl+Shift+K"));
    EXPECT_TRUE(pending_meanwhile);
    EXPECT_FALSE(shortcut_recording_pending());
    ASSERT_EQ(f.shell->emitted.size(), 2u);
    EXPECT_EQ(f.shell->emitted[0].event, "shortcut-recording-live");
    EXPECT_EQ(f.shell->emitted[0].payload, "null");
    EXPECT_EQ(f.shell->emitted[1].event, "shortcut-recording");
    EXPECT_EQ(f.shell->emitted[1].payload, R"({"chord":"Ctrl"})");
    EXPECT_EQ(f.shell->emitted[1].window, "main");
    // The stop and the delivery of held pastes are posted as the run ends, so the inbox is read
    // once more.
    recorder.read();
    EXPECT_EQ(recorder.kinds, (std::vector{kStart, kStop, kDeliverHeld}));
    EXPECT_EQ(recorder.starts, std::vector<std::uint64_t>{10000});
    EXPECT_EQ(lines(f, "shortcut recorded by the hook: Ctrl+Shift+K"), 1u);
}

// The page's outcome arrives from inside the wait, as it would from another thread. Its padded
// lower-case text is normalized like the hook's, and the log names the window alone.
TEST(RecordShortcut, ThePageFinishingFirstIsTheAnswerAndOnlyItLogs) {
    CommandFixture f;
    FakeRecorder recorder(f);
    ScriptedClock clock;
    clock.on_wait = [&] {
        if (recorder.read()) {
            EXPECT_EQ(finish_record_shortcut_from_page(*f.state, {PageOutcome::Chord{" ctrl + alt + p "}}), "null");
        }
    };
    EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), chord_reply("Ctrl+Alt+P"));
    recorder.read();
    EXPECT_EQ(recorder.kinds, (std::vector{kStart, kStop, kDeliverHeld}));
    EXPECT_EQ(lines(f, "shortcut recorded by the window: Ctrl+Alt+P"), 1u);
    EXPECT_EQ(lines(f, "the hook"), 0u);
}

// Runs one final outcome per row and checks its reply, its single log line, the messages to the
// controller and the emptied slot.
TEST(RecordShortcut, OutcomesAndTheirReplies) {
    using Make = std::function<void(FakeRecorder&, CommandFixture&)>;
    struct Case {
        std::string name;
        Make act;
        CommandResult reply;
        std::string log_line;
    };
    // The error is captured by value because the returned function runs long after this call has
    // ended.
    auto from_hook = [](PlatformError error) -> Make {
        return [error](FakeRecorder& r, CommandFixture&) { r.send_error(error); };
    };
    auto from_page = [](PageOutcome outcome) -> Make {
        return [outcome](FakeRecorder&, CommandFixture& f) { finish_record_shortcut_from_page(*f.state, outcome); };
    };
    // The refusal is produced here so that the expected replies follow the normalizer's own
    // wording instead of a copy of it.
    const auto refused = hotkey::normalize_shortcut("Ctrl+Nope");
    // Must stop the test on failure: the rows below call `refused.error()`, which is undefined
    // when a value is held.
    ASSERT_FALSE(refused);
    // The unsupported keys pin the hex format: 232 prints as 0xE8, and 9 is padded to 0x09. A bad
    // chord gets the same reply from page and hook, but the log names its source.
    const Case cases[] = {
        {"page: unsupported key 232", from_page({PageOutcome::Unsupported{232}}),
         std::unexpected(std::string("That shortcut won't work: that key (virtual key 0xE8) can't be part of a shortcut.")),
         "shortcut recording by the window ended without a shortcut"},
        {"page: unsupported key 9", from_page({PageOutcome::Unsupported{9}}),
         std::unexpected(std::string("That shortcut won't work: that key (virtual key 0x09) can't be part of a shortcut.")),
         "(virtual key 0x09)"},
        {"page: cancelled", from_page({PageOutcome::Cancelled{}}), kCancelled,
         "shortcut recording cancelled by the window"},
        {"page: a chord that cannot be one", from_page({PageOutcome::Chord{"Ctrl+Nope"}}),
         std::unexpected(fmt::format("That shortcut won't work: {}.", refused.error().text())),
         "shortcut recording by the window ended without a shortcut"},
        {"hook: a chord that cannot be one",
         [](FakeRecorder& r, CommandFixture&) { r.send({.kind = RecordingUpdate::Kind::Chord, .text = "Ctrl+Nope"}); },
         std::unexpected(fmt::format("That shortcut won't work: {}.", refused.error().text())),
         "shortcut recording by the hook ended without a shortcut"},
        {"hook: its own time-out", from_hook(PlatformError::recording_timed_out()), kTimeout,
         "shortcut recording timed out: no chord from the hook or the window"},
        {"hook: not supported", from_hook(PlatformError::not_supported()),
         std::unexpected(std::string("Recording a shortcut needs Windows. Type one instead, like Ctrl+Space.")),
         "shortcut recording by the hook ended without a shortcut: not supported"},
        {"hook: failed", from_hook(PlatformError::failed("the keyboard hook could not be installed")),
         std::unexpected(std::string("No shortcut recorded: the keyboard hook could not be installed")),
         "ended without a shortcut: the keyboard hook could not be installed"},
        {"hook: no microphone", from_hook(PlatformError::no_microphone()),
         std::unexpected(std::string("No shortcut recorded: no microphone available")), "no microphone available"},
        {"main window: focus lost",
         [](FakeRecorder&, CommandFixture& f) { cancel_pending_recording(*f.state, "the window lost the focus"); },
         kCancelled, "shortcut recording cancelled: the window lost the focus"},
        {"main window: hidden",
         [](FakeRecorder&, CommandFixture& f) { cancel_pending_recording(*f.state, "the window was hidden"); },
         kCancelled, "shortcut recording cancelled: the window was hidden"},
        {"page: cancel button",
         [](FakeRecorder&, CommandFixture& f) { EXPECT_EQ(cancel_record_shortcut(*f.state), "null"); }, kCancelled,
         "shortcut recording cancelled: from the window (Cancel, leaving the window, or the screen closed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per row starts the log empty, so the count of one below can't include an
        // earlier row's line.
        CommandFixture f;
        FakeRecorder recorder(f);
        ScriptedClock clock;
        clock.on_wait = [&] {
            // Acts just once, in the wait that sees the start, when the recording is pending.
            if (recorder.read()) c.act(recorder, f);
        };
        EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), c.reply);
        EXPECT_EQ(lines(f, c.log_line), 1u);
        recorder.read();
        EXPECT_EQ(recorder.kinds, (std::vector{kStart, kStop, kDeliverHeld}));
        EXPECT_FALSE(shortcut_recording_pending());
    }
}

// With the slot empty, even an unusable key is answered with null, and neither a controller
// message nor a log record results.
TEST(RecordShortcut, NothingPendingMeansNothingHappens) {
    CommandFixture f;
    EXPECT_EQ(finish_record_shortcut_from_page(*f.state, {PageOutcome::Chord{"Ctrl+K"}}), "null");
    EXPECT_EQ(finish_record_shortcut_from_page(*f.state, {PageOutcome::Unsupported{232}}), "null");
    EXPECT_EQ(cancel_record_shortcut(*f.state), "null");
    cancel_pending_recording(*f.state, "the window was hidden");
    EXPECT_TRUE(f.controller_messages().empty());
    EXPECT_TRUE(f.log->records().empty());
}

// A busy answer doesn't end the recording. The run waits out the 100 ms retry pause, then sends a
// new start limited to what is left: 10000 - 100 = 9900 ms.
TEST(RecordShortcut, ABusyRecorderIsAskedAgainWithTheRestOfTheWindow) {
    CommandFixture f;
    FakeRecorder recorder(f);
    ScriptedClock clock;
    clock.on_wait = [&] {
        if (!recorder.read()) return;
        // The second start carries its own reply sender, which `read()` has already stored, so the
        // chord reaches the retry.
        if (recorder.starts.size() == 1)
            recorder.send_error(PlatformError::already_recording());
        else
            recorder.send({.kind = RecordingUpdate::Kind::Chord, .text = "Win+H"});
    };
    EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), chord_reply("Win+H"));
    EXPECT_EQ(recorder.starts, (std::vector<std::uint64_t>{10000, 9900}));
    EXPECT_EQ(lines(f, "never answered"), 0u);
}

// Each retry costs 100 ms of virtual time, giving starts of 10000, 9900 and so on down to 100; the
// next pause uses up the window. Since the recorder did answer, no grace period is added and no
// warning logged.
TEST(RecordShortcut, ARecorderThatStaysBusyEndsWithTheWindowAndNoWarning) {
    CommandFixture f;
    FakeRecorder recorder(f);
    ScriptedClock clock;
    clock.on_wait = [&] {
        if (recorder.read()) recorder.send_error(PlatformError::already_recording());
    };
    EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), kTimeout);
    std::vector<std::uint64_t> expected;
    // The unsigned counter ends at exactly 0 because 10000 is a multiple of 100; a step that
    // missed 0 would wrap around.
    for (std::uint64_t left = 10000; left > 0; left -= 100) expected.push_back(left);
    EXPECT_EQ(recorder.starts, expected);
    EXPECT_EQ(clock.elapsed(), milliseconds(10000));
    EXPECT_EQ(lines(f, "never answered"), 0u);
    recorder.read();
    EXPECT_EQ(recorder.kinds.back(), kDeliverHeld);
}

// The start is read but left unanswered, so the run lasts the 10000 ms window plus the 5000 ms
// grace, 15000 ms in all.
TEST(RecordShortcut, ARecorderThatNeverAnswersEndsAfterTheGraceWithAWarning) {
    CommandFixture f;
    FakeRecorder recorder(f);
    ScriptedClock clock;
    clock.on_wait = [&] { recorder.read(); };
    EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), kTimeout);
    EXPECT_EQ(clock.elapsed(), milliseconds(15000));
    const auto warned = f.log->matching("shortcut recording: the recorder never answered");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, kCommandsTarget);
    recorder.read();
    EXPECT_EQ(recorder.kinds, (std::vector{kStart, kStop, kDeliverHeld}));
}

// The first recording runs on a real thread with the system clock and gets no answer; the second
// takes its slot, which ends the first as cancelled.
TEST(RecordShortcut, ANewRecordingReplacesOneNobodyWaitsFor) {
    CommandFixture f;
    FakeRecorder recorder(f);
    CommandResult first;
    std::thread waiting([&] { first = run_shortcut_recording(*f.state, system_recording_clock()); });
    while (!shortcut_recording_pending()) std::this_thread::sleep_for(milliseconds(1));

    ScriptedClock clock;
    clock.on_wait = [&] {
        // Joining inside the wait puts the first run's last message in the inbox before it is
        // read, and makes `first` safe to compare afterwards.
        if (waiting.joinable()) waiting.join();
        // Both starts come out in one read, so the count is already 2 and `reply` belongs to the
        // second recording.
        if (recorder.read() && recorder.starts.size() == 2)
            recorder.send({.kind = RecordingUpdate::Kind::Chord, .text = "Ctrl+Alt+D"});
    };
    EXPECT_EQ(run_shortcut_recording(*f.state, clock.clock()), chord_reply("Ctrl+Alt+D"));
    EXPECT_EQ(first, kCancelled);
    recorder.read();
    // The first stop precedes the second start, so the recorder is told to end the old recording
    // before it is asked for a new one.
    EXPECT_EQ(recorder.kinds, (std::vector{kStart, kStop, kStart, kDeliverHeld, kStop, kDeliverHeld}));
    EXPECT_EQ(lines(f, "shortcut recording: a new one replaced one nobody was waiting for"), 1u);
}

// The exception passes through to the caller, yet the slot is released and the stop and held-paste
// messages still go out; without them pastes would stay held back.
TEST(RecordShortcut, ABodyThatThrowsStillClearsTheSlotAndDeliversWhatWasHeld) {
    CommandFixture f;
    FakeRecorder recorder(f);
    ScriptedClock clock;
    clock.on_wait = [&] { throw std::runtime_error("relay broke"); };
    EXPECT_THROW(run_shortcut_recording(*f.state, clock.clock()), std::runtime_error);
    EXPECT_FALSE(shortcut_recording_pending());
    recorder.read();
    EXPECT_EQ(recorder.kinds, (std::vector{kStart, kStop, kDeliverHeld}));
}

// A refused shortcut's text gets a closing full stop, while other errors are appended as they are.
TEST(RecordShortcut, ShortcutErrorTexts) {
    EXPECT_EQ(shortcut_error_message(PlatformError::invalid_shortcut("Ctrl+Nope: unknown key")),
              "That shortcut won't work: Ctrl+Nope: unknown key.");
    EXPECT_EQ(shortcut_error_message(PlatformError::no_sound()), "No shortcut recorded: no sound from the microphone");
    EXPECT_EQ(describe_recording_outcome("the hook", std::unexpected(PlatformError::recording_cancelled())),
              "shortcut recording cancelled by the hook");
}

}  // namespace
}  // namespace quelvorant::commands
