// Starting, confirming, refusing and ending a dictation on the controller.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"
#include "engine/catalogue.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::is_hidden;
using testing::Posted;

// Drives the controller through the press, confirmation, refusal, release and discard of a
// dictation, and checks the cues, the pill, the log, the engine requests and the posts to the
// listener thread. The tests send messages with dispatch, move the test clock by hand and call
// tick so that a deadline can fire, then read what the test services recorded. Those records add
// up over a test, so table tests either clear them between rows or compare against an earlier
// count. Several tests switch to a shortcut with a key first, because such a press is confirmed at
// once and needs no clock.
constexpr std::uint32_t kOver = kDictationOverMessage;
// The values are arbitrary but distinct. The target test lists the other two as windows of this
// process and this one not.
constexpr WindowHandle kOtherApp = 0x900;
constexpr WindowHandle kMainWindowHandle = 0x600;
// The target test puts this handle in both the own and the hidden list, which sends choose_target
// on to the app behind.
constexpr WindowHandle kHiddenOwnWindow = 0x650;

// The test's own summary of the controller, worked out by state() from the pending refusal and the
// capture.
enum class State { Idle, RefusalPending, Unconfirmed, Recording };

std::string_view name_of(State state) {
    switch (state) {
        case State::Idle: return "idle";
        case State::RefusalPending: return "refusal pending";
        case State::Unconfirmed: return "unconfirmed";
        case State::Recording: return "recording";
    }
    // Reached only by a value outside the enumerators, since each listed state returns above.
    return "?";
}

// TapDue is no message but the passing of the confirmation delay. Start, Stop and Cancel arrive as
// hotkey events, the remaining three as messages of their own, and that difference decides whether
// the listener has to be told that the dictation is over.
enum class Input { Start, Stop, Cancel, Toggle, TapDue, Finish, CancelDictation };

std::string_view name_of(Input input) {
    switch (input) {
        case Input::Start: return "Start";
        case Input::Stop: return "Stop";
        case Input::Cancel: return "Cancel";
        case Input::Toggle: return "ToggleDictation";
        case Input::TapDue: return "tap deadline";
        case Input::Finish: return "FinishDictation";
        case Input::CancelDictation: return "CancelDictation";
    }
    return "?";
}

// Starts each test with a ready model, an installed shortcut and a take just long enough to be
// sent, so a test only sets up what it wants to go wrong.
class DictationStart : public ControllerTest {
protected:
    DictationStart() {
        set_engine();
        controller->install_shortcut();
        // Valid only after install_shortcut, and to be read again whenever the controller is
        // replaced, because over_posts() compares thread ids.
        hook = listeners->last_thread_id;
        // finish_recording drops takes smaller than this, so exactly this size still goes to the
        // engine. It is 4800 samples, and at 16000 per second that gives the "0.3s recorded" in
        // the expected log lines.
        microphone->take.assign(kShortestTake, 0.1f);
    }

    // Leaves the clock alone, so with a modifier-only shortcut the dictation stays unconfirmed
    // until a test advances the time and ticks.
    void press() { controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start}); }

    // Reaches the state through real input rather than by setting fields, then wipes what the way
    // there recorded. It expects an idle controller and a modifier-only shortcut; with a key in
    // the shortcut, Unconfirmed and RefusalPending could not be reached.
    void enter(State state) {
        switch (state) {
            case State::Idle: break;
            case State::RefusalPending:
                // Has to come before the press, because the readiness check runs during it.
                set_engine(ModelStatus::NotInstalled{});
                press();
                break;
            case State::Unconfirmed: press(); break;
            case State::Recording:
                press();
                // The deadline is the press time plus this same delay, so the tick lands exactly
                // on it and confirms.
                clock->advance(kModifierOnlyConfirmDelay);
                controller->tick(clock->now());
                break;
        }
        // Confirming plays the start cue and queues a Prewarm request. Without this clean-up a row
        // would count them as results of its own input.
        sounds->played.clear();
        listeners->posts.clear();
        log->clear();
        while (engine_rx.try_recv()) {
        }
    }

    // Performs exactly one input, so whatever is recorded afterwards belongs to it.
    void apply(Input input) {
        switch (input) {
            case Input::Start: press(); break;
            case Input::Stop: controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop}); break;
            case Input::Cancel: controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel}); break;
            case Input::Toggle: controller->dispatch(message::ToggleDictation{}); break;
            // Also run in states without a deadline, where the table expects the tick to change
            // nothing.
            case Input::TapDue:
                clock->advance(kModifierOnlyConfirmDelay);
                controller->tick(clock->now());
                break;
            case Input::Finish: controller->dispatch(message::FinishDictation{}); break;
            case Input::CancelDictation: controller->dispatch(message::CancelDictation{}); break;
        }
    }

    // The pending refusal is tested first because it exists without a capture: the press was
    // refused before the microphone started, and the next line would report it as idle.
    State state() const {
        if (controller->pending_refusal) return State::RefusalPending;
        if (!controller->dictation_recording()) return State::Idle;
        // The capture can be read here because the line above has returned unless a dictation is
        // recording.
        return controller->capture->confirmed ? State::Recording : State::Unconfirmed;
    }

    // Counts posts that match both the thread and the message; a post to another thread or with
    // another message does not count.
    std::size_t over_posts() const {
        return static_cast<std::size_t>(std::count(listeners->posts.begin(), listeners->posts.end(), Posted{hook, kOver}));
    }

    // Zero until the constructor has installed the shortcut and stored the listener's thread id.
    std::uint32_t hook = 0;
};

// Has to equal the notice text that refuse_dictation shows for a missing model.
constexpr std::string_view kNoModel = "Download a speech model first";

// The shortcut is the default, modifier-only "Ctrl+Win"; the model is ready except
// in the refusal-pending state, where none is installed.
TEST_F(DictationStart, StateTable) {
    // One cell of the table: the state before, the input, and all that must follow from it.
    struct Case {
        State from;
        Input input;
        State to;
        std::vector<Cue> cues;
        std::size_t over_posts;
        bool transcribed;
        std::string_view log;  // a line that must be written, or empty
    };
    using enum State;
    using enum Input;
    // Expected for a cancelled confirmed recording too: enter() advances the clock by only 150 ms,
    // and the controller logs "dictation cancelled" only from 1200 ms on.
    const std::string_view discarded = "dictation discarded (a tap or another shortcut)";
    // Four states times seven inputs make 28 rows, so a new state or input needs a full set of its
    // own. An unconfirmed take is still transcribed when it is stopped, but without a stop cue, as
    // no start cue was heard. A refusal shown at the release posts nothing, while one shown by the
    // deadline or by a toggle posts once.
    const Case cases[] = {
        {Idle, Start, Unconfirmed, {}, 0, false, "dictation started"},
        {Idle, Stop, Idle, {}, 0, false, ""},
        {Idle, Cancel, Idle, {}, 0, false, ""},
        {Idle, Toggle, Recording, {Cue::Start}, 0, false, "dictation started"},
        {Idle, TapDue, Idle, {}, 0, false, ""},
        {Idle, Finish, Idle, {}, 0, false, ""},
        {Idle, CancelDictation, Idle, {}, 0, false, ""},

        {RefusalPending, Start, RefusalPending, {}, 0, false, ""},
        {RefusalPending, Stop, Idle, {Cue::Error}, 0, false, ""},
        {RefusalPending, Cancel, Idle, {}, 0, false, ""},
        {RefusalPending, Toggle, Idle, {Cue::Error}, 1, false, ""},
        {RefusalPending, TapDue, Idle, {Cue::Error}, 1, false, ""},
        {RefusalPending, Finish, RefusalPending, {}, 0, false, ""},
        {RefusalPending, CancelDictation, Idle, {}, 0, false, ""},

        {Unconfirmed, Start, Unconfirmed, {}, 0, false, ""},
        {Unconfirmed, Stop, Idle, {}, 0, true, "dictation 1: 0.3s recorded"},
        {Unconfirmed, Cancel, Idle, {}, 0, false, discarded},
        {Unconfirmed, Toggle, Idle, {}, 1, true, "dictation 1: 0.3s recorded"},
        {Unconfirmed, TapDue, Recording, {Cue::Start}, 0, false, ""},
        {Unconfirmed, Finish, Idle, {}, 1, true, "dictation 1: 0.3s recorded"},
        {Unconfirmed, CancelDictation, Idle, {}, 1, false, discarded},

        {Recording, Start, Recording, {}, 0, false, ""},
        {Recording, Stop, Idle, {Cue::Stop}, 0, true, "dictation 1: 0.3s recorded (150 ms held)"},
        {Recording, Cancel, Idle, {}, 0, false, discarded},
        {Recording, Toggle, Idle, {Cue::Stop}, 1, true, "dictation 1: 0.3s recorded"},
        {Recording, TapDue, Recording, {}, 0, false, ""},
        {Recording, Finish, Idle, {Cue::Stop}, 1, true, "dictation 1: 0.3s recorded"},
        {Recording, CancelDictation, Idle, {}, 1, false, discarded},
    };
    // Rows do not depend on their order, since the controller, the engine state and the records
    // are set up anew for each.
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} + {}", name_of(c.from), name_of(c.input)));
        // A fresh controller per cell: ids, deadlines and the listener start over.
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, foreground, clock, word_lists}, inbox_tx);
        // Gives the new controller its own listener thread; reading the id before this would
        // compare posts with the previous one.
        controller->install_shortcut();
        hook = listeners->last_thread_id;
        // The engine state lives in the shared data and outlives the controller, so a model
        // removed by an earlier refusal-pending row has to be put back before enter().
        set_engine();
        enter(c.from);
        // A wrong starting state makes the rest of the row meaningless; the assertion leaves the
        // whole test, not just this row.
        ASSERT_EQ(state(), c.from);

        apply(c.input);
        EXPECT_EQ(state(), c.to) << name_of(state());
        EXPECT_EQ(cues(), c.cues);
        EXPECT_EQ(over_posts(), c.over_posts);
        // Looks for a transcription in particular, so the Prewarm sent by a confirmation does not
        // make it true.
        EXPECT_EQ(sent_transcribe().has_value(), c.transcribed);
        // An empty text means that the row makes no claim about the log, not that nothing was
        // written.
        if (!c.log.empty()) {
            EXPECT_EQ(logged(c.log), 1u) << c.log;
        }
        // Ends what the row left behind, such as a running capture or a waiting refusal, before
        // the next controller replaces this one.
        controller->dispatch(message::CancelDictation{});
    }
}

// Follows a modifier-only press through its deadline, then one cancelled before it, then shows
// which shortcuts skip the wait.
TEST_F(DictationStart, ModifierOnlyPressIsConfirmedAfter150MsAndACancelWithinThemIsSilent) {
    press();
    ASSERT_TRUE(controller->capture);
    EXPECT_EQ(microphone->starts.size(), 1u) << "the microphone starts at the press";
    EXPECT_EQ(phase(), DictationPhase::Recording) << "published before the confirmation";
    EXPECT_TRUE(cues().empty());
    // Prewarm is sent at the confirmation, so a mere tap costs the engine nothing.
    EXPECT_FALSE(engine_rx.try_recv());
    EXPECT_EQ(controller->tap_deadline, clock->now() + 150ms);

    // Passes a later time without moving the clock: 149 ms is one short of the deadline, so
    // nothing may happen yet.
    controller->tick(clock->now() + 149ms);
    EXPECT_FALSE(controller->capture->confirmed);
    // The clock itself still stood at the press, so this reaches exactly 150 ms and not 299.
    clock->advance(150ms);
    controller->tick(clock->now());
    EXPECT_TRUE(controller->capture->confirmed);
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Start});
    auto prewarm = engine_rx.try_recv();
    ASSERT_TRUE(prewarm);
    EXPECT_TRUE(std::holds_alternative<engine_request::Prewarm>(*prewarm));
    // The false says that the dictation is not hands-free, so the pill offers no Finish.
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Recording{false}}));

    // Ctrl+Win+D within the 150 ms: the listener cancels and nothing is heard or shown.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    // Removes the start cue of the confirmed dictation, so the check below is about the second
    // press alone.
    sounds->played.clear();
    press();
    clock->advance(100ms);
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    // The tick is 1100 ms after the press, far past the old deadline. If the cancel left the
    // deadline set, the confirmation would run now.
    controller->tick(clock->now() + 1s);
    EXPECT_FALSE(controller->capture);
    EXPECT_TRUE(cues().empty());
    // Two, because the first dictation was also cancelled only 150 ms after its press, below the
    // 1200 ms from which the log says "cancelled".
    EXPECT_EQ(logged("dictation discarded (a tap or another shortcut)"), 2u);
    EXPECT_TRUE(is_hidden(pill()));

    // A shortcut with a key is confirmed at the press.
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Win+Space"; });
    // With a key in the shortcut start_dictation calls confirm_dictation itself, so there is no
    // deadline and the cue comes without a tick.
    press();
    EXPECT_TRUE(controller->capture->confirmed);
    EXPECT_FALSE(controller->tap_deadline);
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Start});
    // The shortcut changes while the previous dictation still runs; the cancel that follows ends
    // it, as a press during a recording would be ignored.
    change_settings([](Settings& s) { s.shortcut = "LeftCtrl+Win"; });
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    press();
    EXPECT_FALSE(controller->capture->confirmed) << "LeftCtrl+Win is modifier-only";
}

// Checks that the hands-free event changes the pill at once when confirmed, later when not yet
// confirmed, and nothing when idle.
TEST_F(DictationStart, HoldModeDoublePressGetsTheFinishActionLikeToggleMode) {
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Space"; });
    press();
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Recording{false}})) << "held: no Finish";
    // The capture is already confirmed here, so the pill is redrawn straight away.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::HandsFree});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Recording{true}}));
    controller->dispatch(message::FinishDictation{});
    EXPECT_FALSE(controller->capture);
    EXPECT_TRUE(sent_transcribe());

    // Hands-free before the confirmation of a modifier-only press: Finish once confirmed.
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Win"; });
    press();
    // Before the confirmation only the flag is stored. The pill stays as it is until
    // confirm_dictation draws it, and by then it includes Finish.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::HandsFree});
    clock->advance(150ms);
    controller->tick(clock->now());
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Recording{true}}));

    // Without a dictation the event changes nothing.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    // went_hands_free returns early without a recording; it must not create a capture.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::HandsFree});
    EXPECT_FALSE(controller->capture);
}

// Each reason to refuse has its own notice, page and follow-up, but all share one error cue, one
// post to the listener and a microphone that never starts.
TEST_F(DictationStart, RefusalsCueNoticeAndPage) {
    // The last two flags tell whether the refusal asks the engine to load the model again and
    // whether it sends the status to the main window.
    struct Case {
        std::string_view name;
        ModelState engine;
        bool blocked;
        std::string_view log;
        std::string_view notice;
        std::string_view page;  // empty: the main window is left alone
        bool reloads;
        bool status;
    };
    // The privacy row uses a loading model on purpose: loading alone is no reason to refuse, so
    // the check goes on to the microphone. The failed load is the one row that retries the model
    // and the one that opens no page.
    const Case cases[] = {
        {"no model", ModelStatus::NotInstalled{}, false, "dictation refused: no speech model is installed", kNoModel,
         "model", false, false},
        {"failed load", ModelStatus::Failed{"bad file"}, false, "dictation refused: the model failed to load (bad file)",
         "The speech model couldn't load", "", true, false},
        {"processor", ModelStatus::Unsupported{"needs AVX2"}, false, "dictation refused: needs AVX2",
         "This PC's processor can't run the speech engine", "home", false, false},
        {"privacy", ModelStatus::Loading{}, true, "dictation refused: Windows privacy settings block the microphone",
         "Windows is blocking the microphone", "general", false, true},
    };
    // A shortcut with a key is refused within the press itself, so no row needs a tick.
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Alt+D"; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_engine(c.engine);
        microphone->blocked = c.blocked;
        shell->emitted.clear();
        sounds->played.clear();
        listeners->posts.clear();
        log->clear();
        // The previous row's notice has left a deadline behind; the next row starts without it.
        controller->notice_deadline.reset();
        // This counter is not reset between rows, so the check below compares the difference.
        const int shown = shell->main_window_shown;
        // Empties the queue, so a LoadSelected found after the press comes from this row.
        while (engine_rx.try_recv()) {
        }

        press();
        EXPECT_FALSE(controller->capture);
        // Holds over all rows without clearing, because the readiness check comes before the
        // microphone is opened.
        EXPECT_TRUE(microphone->starts.empty());
        EXPECT_EQ(cues(), std::vector<Cue>{Cue::Error});
        EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{std::string(c.notice)}}));
        if (!c.log.empty()) {
            EXPECT_EQ(logged(c.log), 1u);
        }
        const auto navigate = shell->events("navigate");
        EXPECT_EQ(shell->main_window_shown - shown, c.page.empty() ? 0 : 1);
        ASSERT_EQ(navigate.size(), c.page.empty() ? 0u : 1u);
        if (!c.page.empty()) {
            // The payload is JSON, so the page name is expected with its quotes.
            EXPECT_EQ(navigate[0].payload, json::quote(c.page));
        }
        // An empty queue makes the next comparison false before the request is looked into, which
        // is right for the rows without a reload.
        auto request = engine_rx.try_recv();
        EXPECT_EQ(request && std::holds_alternative<engine_request::LoadSelected>(*request), c.reloads);
        EXPECT_EQ(shell->events("status").size(), c.status ? 1u : 0u);
        // Compares the whole list, so a second post or one to another thread fails as well.
        EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kOver}}));
    }
}

// Right after start-up the engine worker has not reported yet: the state the
// status starts with decides whether an early toggle records or is refused.
TEST_F(DictationStart, AnEarlyToggleWaitsForTheLoadOfAnInstalledModel) {
    // The rows differ only in whether the model file exists before the starting state is worked
    // out.
    struct Case {
        std::string_view name;
        bool installed;
        bool records;
        std::vector<Cue> cues;
        std::string_view log;
    };
    const Case cases[] = {
        {"the selected model is installed", true, true, {Cue::Start}, "dictation started"},
        {"no model is installed", false, false, {Cue::Error}, "dictation refused: no speech model is installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::quelvorant::testing::TempDir models;
        // Relies on the model in the default settings being in the catalogue, since the result is
        // used without a check.
        const auto& entry = *engine::find_model(settings_snapshot(*shared).model);
        if (c.installed) {
            const auto file = engine::model_path(models.path(), entry);
            { std::ofstream(file, std::ios::binary); }
            // Gives the empty file the catalogue's size without writing its contents; the stream
            // above is closed by its own braces first.
            std::filesystem::resize_file(file, entry.bytes());
        }
        // Feeds in the state worked out from the settings and the folder, in place of a report
        // from the engine worker.
        set_engine(starting_engine_state(settings_snapshot(*shared), models.path()));
        sounds->played.clear();
        log->clear();

        controller->dispatch(message::ToggleDictation{});
        EXPECT_EQ(controller->dictation_recording(), c.records);
        EXPECT_EQ(cues(), c.cues);
        EXPECT_EQ(logged(c.log), 1u) << c.log;
        // The events are not cleared between rows. This works because the recording row comes
        // first; after a refusal its "navigate" event would still be there.
        EXPECT_EQ(shell->events("navigate").empty(), c.records);
        // Ends the recording of the first row, so the next toggle starts a dictation instead of
        // ending one.
        controller->dispatch(message::CancelDictation{});
    }
}

// When the hook thread is told that the chord is over.
TEST_F(DictationStart, DictationOverIsPostedOnlyWhereTheShortcutDidNotEndTheChord) {
    // The step in "then" runs right after the press; the counts cover both together.
    struct Case {
        std::string_view name;
        std::string_view shortcut;
        ModelState engine;
        std::optional<PlatformError> start_error;
        std::function<void()> then;
        std::size_t posts;
        std::size_t notices;  // error cues
    };
    const auto nothing = [] {};
    const auto release = [this] { controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop}); };
    // Goes a full second past the cancel, so a refusal that was only postponed would show up in
    // the counts.
    const auto cancel = [this] {
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
        clock->advance(1s);
        controller->tick(clock->now());
    };
    const auto after_150ms = [this] {
        clock->advance(150ms);
        controller->tick(clock->now());
    };
    // The model is present at the press and gone at the deadline, so the refusal must come from
    // the second readiness check in confirm_dictation.
    const auto model_lost_then_150ms = [this] {
        set_engine(ModelStatus::NotInstalled{});
        clock->advance(150ms);
        controller->tick(clock->now());
    };
    const PlatformError busy = PlatformError::failed("device busy");
    // The same refusal posts once when the deadline brings it out and not at all when the release
    // does, because the release has already ended the chord. A microphone failure posts for a key
    // shortcut but not for a modifier-only one.
    const Case cases[] = {
        {"refused at the press of a key shortcut", "Ctrl+Alt+D", ModelStatus::NotInstalled{}, {}, nothing, 1, 1},
        {"modifier-only refusal after 150 ms", "Ctrl+Win", ModelStatus::NotInstalled{}, {}, after_150ms, 1, 1},
        {"modifier-only refusal at the release", "Ctrl+Win", ModelStatus::NotInstalled{}, {}, release, 0, 1},
        {"modifier-only refusal cancelled first", "Ctrl+Win", ModelStatus::NotInstalled{}, {}, cancel, 0, 0},
        {"microphone failure, key shortcut", "Ctrl+Alt+D", ModelStatus::Ready{"cpu"}, busy, nothing, 1, 1},
        {"microphone failure, modifier-only", "Ctrl+Win", ModelStatus::Ready{"cpu"}, busy, nothing, 0, 1},
        {"late refusal at the confirmation", "Ctrl+Win", ModelStatus::Ready{"cpu"}, {}, model_lost_then_150ms, 1, 1},
        {"started and released", "Ctrl+Win", ModelStatus::Ready{"cpu"}, {}, release, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        change_settings([&](Settings& s) { s.shortcut = std::string(c.shortcut); });
        set_engine(c.engine);
        // Set in every row, also to nothing, so the busy device of one row does not reach the
        // next.
        microphone->start_error = c.start_error;
        listeners->posts.clear();
        sounds->played.clear();
        // The list grows over the rows, so the late refusal is checked by the one capture it adds.
        const std::size_t discarded = microphone->discarded.size();

        press();
        c.then();
        EXPECT_EQ(over_posts(), c.posts);
        const std::vector<Cue> played = cues();
        // Start and stop cues are left out of the count; only errors tell that a notice was given.
        EXPECT_EQ(static_cast<std::size_t>(std::count(played.begin(), played.end(), Cue::Error)), c.notices);
        EXPECT_FALSE(controller->capture);
        EXPECT_FALSE(controller->pending_refusal);
        if (c.name == "late refusal at the confirmation") {
            EXPECT_EQ(microphone->discarded.size(), discarded + 1);
        }
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    }

    // The toggle is refused at once, pending refusal or not.
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Win"; });
    // The press leaves a waiting refusal and a deadline. The toggle has to clear both, or the next
    // tick would refuse a second time.
    set_engine(ModelStatus::NotInstalled{});
    listeners->posts.clear();
    press();
    controller->dispatch(message::ToggleDictation{});
    EXPECT_EQ(over_posts(), 1u);
    EXPECT_FALSE(controller->pending_refusal);
    EXPECT_FALSE(controller->tap_deadline);
}

// The readiness check passes here and the failure comes from starting the microphone, so this
// covers the error path after check_ready.
TEST_F(DictationStart, MicrophoneStartFailures) {
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Alt+D"; });
    // An access denial is treated as the privacy refusal, with its page and status, although the
    // microphone had not been reported as blocked.
    microphone->start_error = PlatformError::failed("WASAPI: ACCESS IS DENIED (0x80070005)");
    press();
    EXPECT_EQ(logged("the microphone did not start: WASAPI: ACCESS IS DENIED (0x80070005)"), 1u);
    // Two lines are expected for one failure: the device error just above, then the refusal it was
    // turned into.
    EXPECT_EQ(logged("dictation refused: Windows privacy settings block the microphone"), 1u);
    ASSERT_EQ(shell->events("navigate").size(), 1u);
    EXPECT_EQ(shell->events("navigate")[0].payload, R"("general")");
    EXPECT_FALSE(shell->events("status").empty());

    controller->notice_deadline.reset();
    sounds->played.clear();
    // Not a privacy denial, so it takes the other branch, which shows the error's own text and
    // opens no page.
    microphone->start_error = PlatformError::no_microphone();
    press();
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Error});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"No microphone found"}}));
    // Still the one event of the first failure, as the events were not cleared.
    EXPECT_EQ(shell->events("navigate").size(), 1u) << "no page for a missing microphone";
    EXPECT_FALSE(controller->capture);
    EXPECT_EQ(phase(), DictationPhase::Idle);
}

// Covers both sides of the shortest take, and a stop that gives an error instead of samples.
TEST_F(DictationStart, TakesUnder4800SamplesAreDroppedAndAFailedStopIsReported) {
    struct Case {
        std::size_t samples;
        bool sent;
        std::string_view log;
    };
    // 4799 samples times 1000 divided by 16000 is 299 in whole milliseconds, just under the limit.
    // 40000 samples give 2.5 s. The dropped take uses up no id, so the second row is dictation 1.
    const Case cases[] = {
        {4799, false, "recording too short (299 ms); discarded"},
        {4800, true, "dictation 1: 0.3s recorded (2000 ms held)"},
        {40000, true, "dictation 2: 2.5s recorded (2000 ms held)"},
    };
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Space"; });
    for (const auto& c : cases) {
        microphone->take.assign(c.samples, 0.2f);
        press();
        // The held time comes from the clock and the recorded time from the sample count, so the
        // log shows 2000 ms held for each length.
        clock->advance(2s);
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop});
        const auto sent = sent_transcribe();
        EXPECT_EQ(sent.has_value(), c.sent) << c.samples;
        if (sent) {
            EXPECT_EQ(sent->samples.size(), c.samples);
        }
        EXPECT_EQ(logged(c.log), 1u) << c.log;
    }
    // No answer from the engine is fed in, so both sent dictations are still waiting, oldest
    // first.
    EXPECT_EQ(controller->in_flight, (std::deque<std::uint64_t>{1, 2}));
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Processing{}}));
    EXPECT_EQ(phase(), DictationPhase::Processing);

    sounds->played.clear();
    microphone->stop_error = PlatformError::no_sound();
    // Takes out the two waiting dictations, so the failed stop is checked without them.
    controller->in_flight.clear();
    press();
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop});
    EXPECT_EQ(logged("the recording failed: no sound from the microphone"), 1u);
    // The stop cue sounds before the result of the stop is looked at, so a failure is heard as a
    // stop followed by an error.
    EXPECT_EQ(cues(), (std::vector<Cue>{Cue::Start, Cue::Stop, Cue::Error}));
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"No sound from the microphone"}}));
    EXPECT_FALSE(sent_transcribe());
}

// Checks what goes to the engine with the samples: the language hint, if there is one, and the
// enabled dictionary terms.
TEST_F(DictationStart, LanguageHintAndVocabulary) {
    DictionaryEntry active;
    active.term = "Quelvorant";
    DictionaryEntry disabled;
    disabled.term = "Offterm";
    disabled.is_enabled = false;
    ASSERT_TRUE(write_dictionary_file(word_lists.dictionary, {active, disabled}));

    struct Case {
        std::string_view language;
        std::string_view model;
        std::optional<std::string> hint;
        std::string_view warning;
    };
    // "auto" sends no hint. A catalogue model that does not list the language gets none either,
    // with a warning. A model missing from the catalogue gets the hint as set, because nothing is
    // known against it.
    const Case cases[] = {
        {"auto", "whisper_large_v3_turbo", std::nullopt, ""},
        {"de", "parakeet_unified_en", std::nullopt, "parakeet_unified_en does not list language de; letting it decide"},
        {"de", "parakeet_v3", "de", ""},
        {"ja", "whisper_large_v3_turbo", "ja", ""},
        {"fr", "my-own-model", "fr", ""},
    };
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Space"; });
    for (const auto& c : cases) {
        // Both settings have to be in place before the stop, where send_take reads them.
        change_settings([&](Settings& s) {
            s.language = std::string(c.language);
            s.model = std::string(c.model);
        });
        press();
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop});
        const auto sent = sent_transcribe();
        ASSERT_TRUE(sent) << c.language << " " << c.model;
        EXPECT_EQ(sent->language, c.hint) << c.language << " " << c.model;
        // The disabled entry must not appear, whatever the language or model.
        EXPECT_EQ(sent->vocabulary, std::vector<std::string>{"Quelvorant"});
        if (!c.warning.empty()) {
            EXPECT_EQ(logged(c.warning), 1u);
        }
    }
    // Counted over the whole test, so the rows that expect no warning are covered too.
    EXPECT_EQ(log->matching("does not list language").size(), 1u);
}

// An id is taken before the request is sent, so a failed send leaves a gap rather than giving the
// same number to the next dictation.
TEST_F(DictationStart, IdsCountOnEvenWhenTheEngineIsGone) {
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Space"; });
    // A press and a release with no time between; the length of the take comes from the
    // microphone's samples, not from the clock.
    const auto dictate = [&] {
        press();
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop});
    };
    dictate();
    EXPECT_EQ(sent_transcribe()->id, 1u);

    { auto gone = std::move(engine_rx); }  // the engine worker has ended
    sounds->played.clear();
    // The receiving end of the queue was destroyed above, so sending fails and the error path of
    // send_take runs.
    dictate();
    EXPECT_EQ(logged("dictation 2: "), 1u);
    EXPECT_EQ(cues(), (std::vector<Cue>{Cue::Start, Cue::Stop, Cue::Error}));
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"The speech engine isn't running"}}));
    // Only the first dictation waits for an answer; a failed send must not add an id that nothing
    // would ever remove.
    EXPECT_EQ(controller->in_flight, std::deque<std::uint64_t>{1});
    dictate();
    EXPECT_EQ(logged("dictation 3: "), 1u);
    // Three dictations have used the ids 1 to 3, two of them without reaching the engine.
    EXPECT_EQ(controller->next_id, 4u);
}

// Checks which window the text will go to, and when the controller moves the focus there itself.
TEST_F(DictationStart, TargetIsTheForegroundWindowOrTheAppBehindOurs) {
    struct Case {
        std::string_view name;
        WindowHandle foreground;
        WindowHandle behind;
        bool focus_allowed;
        WindowHandle target;
        std::string_view log;
    };
    // Our visible main window is a target of its own, while the pill and an invisible window of
    // ours stand for the app behind. A refused focus change still keeps that app as the target.
    // Where nothing lies behind, the target is 0 and the dictation starts all the same.
    const Case cases[] = {
        {"no foreground window", 0, kOtherApp, true, 0, ""},
        {"another app", kOtherApp, 0, true, kOtherApp, ""},
        {"our visible main window", kMainWindowHandle, kOtherApp, true, kMainWindowHandle, ""},
        {"our invisible window", kHiddenOwnWindow, kOtherApp, true, kOtherApp,
         "gave the focus to the app behind Quelvorant's window"},
        {"the pill", testing::kPillWindowHandle, kOtherApp, true, kOtherApp,
         "gave the focus to the app behind Quelvorant's window"},
        {"focus refused", kHiddenOwnWindow, kOtherApp, false, kOtherApp,
         "could not give the focus to the app behind Quelvorant's window"},
        {"nothing behind", kHiddenOwnWindow, 0, true, 0, "no app window behind Quelvorant's to dictate into"},
    };
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Space"; });
    // The pill is an own window but not a hidden one, so it has to be recognised by its handle
    // rather than by its visibility.
    foreground->own = {kMainWindowHandle, kHiddenOwnWindow, testing::kPillWindowHandle};
    foreground->hidden = {kHiddenOwnWindow};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        foreground->foreground = c.foreground;
        foreground->behind = c.behind;
        foreground->focus_allowed = c.focus_allowed;
        // Without a foreground window there is no app either, which selects the shorter of the two
        // start messages.
        foreground->app = c.foreground == 0 ? std::nullopt
                                            : std::optional<ForegroundApp>(ForegroundApp{"notepad.exe", "Untitled"});
        // A stale value, to show that each press replaces the target, with 0 as well.
        controller->target = 0x1234;
        press();
        EXPECT_EQ(controller->target, c.target);
        if (!c.log.empty()) {
            EXPECT_EQ(logged(c.log), 1u);
        }
        EXPECT_EQ(logged(c.foreground == 0 ? "dictation started" : "dictation started (into notepad.exe)"), 1u);
        // Ends the dictation, since the next row's press would be ignored while one is recording.
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    }
}

// Both kinds of recording use the same capture, so only one can exist at a time: the dictation
// ends a test, but a test does not end a dictation.
TEST_F(DictationStart, StartEndsAMicrophoneTestAndLevelsGoToThePill) {
    controller->dispatch(message::MicTestOn{});
    press();
    EXPECT_EQ(shell->events("mic-test-stopped").size(), 1u);
    ASSERT_TRUE(controller->capture);
    EXPECT_FALSE(controller->capture->is_test);
    // Levels reach the pill even before the modifier-only press is confirmed; no tick has run
    // here.
    microphone->level(0.25f);
    const auto& last = shell->emitted.back();
    EXPECT_EQ(last.window, "pill");
    EXPECT_EQ(last.event, "pill-level");
    EXPECT_EQ(last.payload, "0.25");

    controller->dispatch(message::MicTestOn{});
    EXPECT_FALSE(controller->capture->is_test) << "a test waits for the dictation to end";
    // One start for the test and one for the dictation; the second request for a test opened
    // nothing.
    EXPECT_EQ(microphone->starts.size(), 2u);
}

}  // namespace
}  // namespace quelvorant::app
