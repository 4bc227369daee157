/*
 * Drives the loop mostly one turn at a time on the test's own thread, with fakes for the platform
 * and a clock moved by hand, so deadlines fall due without real waiting. The fixture tests queue a
 * message or advance the clock, call run_loop_step, then check the returned step along with what
 * was left in the controller, the shared status and the fakes. The last two tests build their own
 * services: one starts the real detached thread and the other closes the inbox.
 */
#include "app/controller/dictation_thread.h"


#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/controller/controller_fixture.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::Posted;

// The fixed now makes every expected wait exact. A deadline equal to now already counts as due, so
// it gives zero just like one 2 s in the past.
TEST(LoopWait, AnHourWithoutADeadlineElseUntilItAndZeroOncePassed) {
    const Instant now{std::chrono::hours{5}};
    EXPECT_EQ(loop_wait(std::nullopt, now), std::chrono::seconds(3600));
    EXPECT_EQ(loop_wait(now + 150ms, now), std::chrono::steady_clock::duration(150ms));
    EXPECT_EQ(loop_wait(now, now), std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(loop_wait(now - 2s, now), std::chrono::steady_clock::duration::zero());
}

// With no deadline set the wait is the idle hour. With one 15 s away and one 6 s away the nearer
// wins, so the loop wakes for the notice first and the retry is left for a later turn.
TEST_F(ControllerTest, LoopWaitsForTheEarliestDeadline) {
    EXPECT_EQ(loop_wait(controller->next_deadline(), clock->now()), std::chrono::seconds(3600));
    controller->retry_deadline = clock->now() + 15s;
    controller->notice_deadline = clock->now() + 6s;
    EXPECT_EQ(loop_wait(controller->next_deadline(), clock->now()), std::chrono::steady_clock::duration(6s));
}

// Makes both kinds of work ready for the same turn. The first step takes the message and leaves
// the overdue notice alone; the second finds the inbox empty, waits zero and ticks, which clears
// the deadline and hides the pill.
TEST_F(ControllerTest, QueuedMessageGoesBeforeADueTick) {
    controller->show_notice(PillState{PillState::Error{"expired"}});
    clock->advance(7s);  // the notice is overdue
    inbox_tx.send(message::MicTestOn{});

    EXPECT_EQ(run_loop_step(*controller, inbox_rx), LoopStep::Dispatched);
    EXPECT_TRUE(controller->capture) << "the message was handled";
    EXPECT_TRUE(controller->notice_deadline) << "the tick has not run yet";

    EXPECT_EQ(run_loop_step(*controller, inbox_rx), LoopStep::Ticked);
    EXPECT_FALSE(controller->notice_deadline);
    EXPECT_TRUE(testing::is_hidden(pill()));
}

// The exception comes from the fake paste's restore query, which answering MayInstall reaches. A
// capture is under way at that moment so that recovery has something to clean up: the recording is
// discarded, the hook thread is told the dictation is over, and the user gets the error cue and
// pill.
TEST_F(ControllerTest, ThrowingHandlerIsRecoveredAndTheLoopGoesOn) {
    controller->install_shortcut();
    // Kept so that the message posted during recovery can be matched to the thread of this very
    // hook.
    const std::uint32_t hook = listeners->last_thread_id;
    begin_capture(true, true);  // a microphone test does not hold the installer back
    paste->throw_on_restore_query = true;
    auto [reply, answer] = oneshot<bool>();
    inbox_tx.send(message::MayInstall{std::move(reply)});

    EXPECT_EQ(run_loop_step(*controller, inbox_rx), LoopStep::Dispatched);
    EXPECT_EQ(logged("the dictation controller recovered from a panic"), 1u);
    EXPECT_EQ(log->matching("the dictation controller recovered from a panic")[0].level, log::Level::Error);
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Error});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"Something went wrong — try again"}}));
    EXPECT_FALSE(controller->capture);
    EXPECT_EQ(microphone->discarded.size(), 1u);
    EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kDictationOverMessage}}));
    // The reply sender was moved into the message, and the message is gone by the time the step
    // returns. The waiting side therefore sees Closed instead of a time-out, and a wait of 0 s is
    // enough to find out.
    EXPECT_EQ(std::get<RecvError>(answer.wait_for(0s)), RecvError::Closed) << "the reply went with the panic";

    // The loop is alive: the next message is answered.
    paste->throw_on_restore_query = false;
    // The first oneshot is spent, so the second request needs a pair of its own.
    auto [again, second] = oneshot<bool>();
    inbox_tx.send(message::MayInstall{std::move(again)});
    EXPECT_EQ(run_loop_step(*controller, inbox_rx), LoopStep::Dispatched);
    EXPECT_TRUE(std::get<bool>(second.wait_for(0s)));
}

// The end of the program hands the held texts to the controller's thread, which puts
// them on the clipboard between its pastes; a controller that does not answer in
// time is done without.
TEST_F(ControllerTest, TheEndOfTheProgramHandsTheHeldTextsToTheController) {
    controller->paste_queue = {{"Apples are red.", false}, {"Pears are green.", false}};
    controller->publish_held();
    // hand_over_at_exit waits for the controller's answer, so the turn that gives it has to run on
    // another thread.
    std::thread loop([this] { run_loop_step(*controller, inbox_rx); });
    hand_over_at_exit(*shared, *paste);
    // Joining first ensures the loop thread has finished writing the copies and the quitting flag
    // before they are read here.
    loop.join();
    EXPECT_EQ(paste->copies, std::vector<std::string>{"Apples are red. Pears are green."});
    EXPECT_TRUE(controller->quitting);
    EXPECT_EQ(logged("did not hand the held dictations over"), 0u);

    paste->copies.clear();
    {
        // A program whose controller never got to the texts.
        std::lock_guard lock(shared->status_lock);
        // Puts the hand-over back to its unanswered state. No loop is running now and the wait is
        // 0 ms, so hand_over_at_exit itself has to copy the same joined text, and it logs that the
        // controller did not.
        shared->exit_copy = ExitCopy::NotYet;
    }
    hand_over_at_exit(*shared, *paste, 0ms);
    EXPECT_EQ(paste->copies, std::vector<std::string>{"Apples are red. Pears are green."});
    EXPECT_EQ(logged("the dictation controller did not hand the held dictations over at exit"), 1u);
}

// The user's Quit: the program ends once the controller has finished the take under
// way; a second Quit ends it at once; either way it is ended once.
TEST_F(ControllerTest, QuitEndsTheProgramOnceTheTakeIsFinishedOrAtASecondQuit) {
    enum class Under { Nothing, ATakeThenItsAnswer, ATakeThenQuitAgain };
    struct Case {
        const char* what;
        Under under;
    };
    const Case cases[] = {
        {"nothing under way", Under::Nothing},
        {"a take being transcribed, then its answer", Under::ATakeThenItsAnswer},
        {"a take being transcribed, then Quit again", Under::ATakeThenQuitAgain},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh controller, because the one before has already been told to quit.
        // The id 1 put in flight is the one the Transcribed message below carries.
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, foreground, clock, word_lists}, inbox_tx);
        if (c.under != Under::Nothing) controller->in_flight.push_back(1);
        // The count is atomic and the ending is awaited through a future because the callback need
        // not run on this thread.
        std::atomic<int> ended = 0;
        std::promise<void> ended_once;
        {
            QuitRequests requests([&] {
                // A promise can be fulfilled only once and would throw the second time. Setting it
                // on the first call alone lets an unwanted second ending show up as a count of 2
                // in the check after the block.
                if (++ended == 1) ended_once.set_value();
            });
            auto ending = ended_once.get_future();
            const auto has_ended = [&] { return ending.wait_for(5s) == std::future_status::ready; };
            requests.quit(*shared);
            // Takes the place of a loop turn: the request must already be queued when quit
            // returns, and the test dispatches it by hand.
            auto asked = inbox_rx.try_recv();
            ASSERT_TRUE(asked) << c.what << ": the controller is asked to finish";
            controller->dispatch(std::move(*asked));
            switch (c.under) {
                case Under::Nothing: break;
                case Under::ATakeThenItsAnswer:
                    EXPECT_EQ(ended, 0) << c.what << ": waits for the answer";
                    controller->dispatch(message::Transcribed{std::string("apples"), 1});
                    break;
                case Under::ATakeThenQuitAgain:
                    EXPECT_EQ(ended, 0) << c.what;
                    requests.quit(*shared);
                    // Checked without waiting, since the second request has to end the program
                    // before it returns, although the take was never answered.
                    EXPECT_EQ(ended, 1) << c.what << ": at once";
                    break;
            }
            EXPECT_TRUE(has_ended()) << c.what;
            // The end of the program answers whatever is still waiting.
            controller->dispatch(message::Quit{});
        }
        EXPECT_EQ(ended, 1) << c.what;
        // The inbox is shared by all the cases, so it is emptied here; a leftover message would
        // otherwise be taken for the next case's first request.
        while (inbox_rx.try_recv()) {
        }
    }
}

TEST_F(ControllerTest, ThrowingTickIsRecovered) {
    // The first start is refused, which schedules a retry. Once the clock has moved 5 s that retry
    // is due, and the start it makes throws inside the tick.
    listeners->start_errors = {PlatformError::failed("hook refused")};
    controller->install_shortcut();
    ASSERT_TRUE(controller->retry_deadline);
    listeners->throw_on_start = true;
    clock->advance(5s);

    EXPECT_EQ(run_loop_step(*controller, inbox_rx), LoopStep::Ticked);
    EXPECT_EQ(logged("the dictation controller recovered from a panic"), 1u);
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Error});
    // The next attempt was scheduled before this one threw: the loop waits for it
    // rather than ticking again at once.
    EXPECT_EQ(controller->retry_deadline, clock->now() + 15s);
    EXPECT_GT(loop_wait(controller->next_deadline(), clock->now()), std::chrono::steady_clock::duration::zero());
}

// Whichever delivery step throws, the text stays where the tray and the page can
// copy it (cleaned as far as cleaning got, and marked pasted only if it was), and
// that happens before the failure is reported.
TEST_F(ControllerTest, TranscriptSurvivesADeliveryThatThrows) {
    Correction correction;
    correction.id = "c1";
    correction.heard = "kwelvorant";
    correction.written = "Quelvorant";
    ASSERT_TRUE(write_corrections_file(word_lists.corrections, {correction}));
    const std::string raw = "kwelvorant takes notes";
    const std::string cleaned = "Quelvorant takes notes";
    struct Case {
        std::string_view name;
        std::function<void(WordListPaths&)> arrange;
        std::string kept;
        bool pasted;
    };
    // Listed in the order delivery reaches them. The first two throw before cleaning is done and
    // keep the raw text, the paste throws with the cleaned text not yet pasted, and the last
    // throws after the paste has succeeded.
    const Case cases[] = {
        // A path the file store refuses to make absolute.
        {"the word lists", [](WordListPaths& files) { files.dictionary.clear(); }, raw, false},
        {"the foreground lookup", [&](WordListPaths&) { foreground->throw_on_app = true; }, raw, false},
        {"the paste", [&](WordListPaths&) { paste->throw_on_paste = true; }, cleaned, false},
        {"announcing a pasted text", [&](WordListPaths&) { shell->throw_on_event = "dictation"; }, cleaned, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // arrange alters a copy, so the emptied dictionary path of the first case does not carry
        // over to the others.
        WordListPaths files = word_lists;
        c.arrange(files);
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, foreground, clock, files}, inbox_tx);
        {
            // Clears what the previous case left behind, so that an old text cannot satisfy the
            // checks below. The status is shared, hence the lock.
            std::lock_guard lock(shared->status_lock);
            shared->status.last_dictation.reset();
            shared->status.pill = PillState{PillState::Hidden{}};
        }
        shell->emitted.clear();
        log->clear();
        controller->in_flight.push_back(1);
        inbox_tx.send(message::Transcribed{raw, 1});

        EXPECT_EQ(run_loop_step(*controller, inbox_rx), LoopStep::Dispatched);
        EXPECT_EQ(logged("the dictation controller recovered from a panic"), 1u);
        {
            std::lock_guard lock(shared->status_lock);
            ASSERT_TRUE(shared->status.last_dictation);
            EXPECT_EQ(shared->status.last_dictation->text, c.kept);
            EXPECT_EQ(shared->status.last_dictation->pasted, c.pasted);
            EXPECT_EQ(shared->status.last_dictation->at, clock->unix_millis());
        }
        // The status that carries the text went out before the pill reported the failure.
        const std::string carried = fmt::format(R"("last_dictation":{{"text":"{}",)", c.kept);
        const auto& emitted = shell->emitted;
        // Looks for the first status whose payload opens last_dictation with the expected text.
        // The doubled braces in the pattern are fmt's way of writing a single one.
        const auto kept_at = std::find_if(emitted.begin(), emitted.end(), [&](const testing::Emitted& e) {
            return e.event == "status" && e.payload.find(carried) != std::string::npos;
        });
        const auto reported_at = std::find_if(emitted.begin(), emitted.end(), [](const testing::Emitted& e) {
            return e.event == "pill-state" && e.payload.find("Something went wrong") != std::string::npos;
        });
        // Both events must be found before their positions are compared: a missing report would
        // sit at end() and make the order check pass for nothing.
        ASSERT_NE(kept_at, emitted.end());
        ASSERT_NE(reported_at, emitted.end());
        EXPECT_LT(kept_at, reported_at);
        ASSERT_TRUE(shell->tray_refreshes.back().last_dictation) << "the tray's copy item follows";

        foreground->throw_on_app = false;
        paste->throw_on_paste = false;
        shell->throw_on_event.clear();
    }
}

// Services for the tests without the fixture. The caller keeps the microphone and listeners to
// inspect them afterwards, the word lists are left at their defaults, and the clock is the real
// one.
ControllerServices thread_services(std::shared_ptr<testing::FakeMicrophone> microphone,
                                   std::shared_ptr<testing::FakeListeners> listeners) {
    auto shared = new_app_state(AppStateParts{std::make_shared<testing::RecordingShell>(),
                                              std::make_shared<testing::RecordingSounds>(), {}, {}, {},
                                              [] { return std::filesystem::path("unused.json"); }},
                                build_default_settings());
    return ControllerServices{shared,
                              std::move(microphone),
                              std::move(listeners),
                              std::make_shared<testing::FakePaste>(),
                              std::make_shared<testing::FakeForeground>(),
                              std::make_shared<SystemClock>()};
}

TEST(DictationThread, ListsMicrophonesInstallsTheShortcutAndAnswersItsInbox) {
    auto microphone = std::make_shared<testing::FakeMicrophone>();
    auto listeners = std::make_shared<testing::FakeListeners>();
    // The refused shortcut shows that the thread goes on to serve its inbox even when installing
    // fails.
    listeners->start_errors = {PlatformError::invalid_shortcut("no key")};
    auto [inbox_tx, inbox_rx] = channel<ControllerMessage>();
    spawn_dictation_thread(thread_services(microphone, listeners), inbox_tx, std::move(inbox_rx));

    auto [reply, answer] = oneshot<bool>();
    inbox_tx.send(message::MayInstall{std::move(reply)});
    // Blocks until the thread has replied, which is what lets the test look at the fakes
    // afterwards.
    EXPECT_TRUE(std::get<bool>(answer.wait()));
    // Both happened before the reply was sent.
    EXPECT_EQ(microphone->enumerations, 1);
    ASSERT_EQ(listeners->starts.size(), 1u);
    EXPECT_EQ(listeners->starts[0].shortcut, "Ctrl+Win");
}

TEST(DictationThread, LoopEndsWhenTheInboxCloses) {
    auto [inbox_tx, inbox_rx] = channel<ControllerMessage>();
    // The controller gets an empty sender, leaving the test's own as the only one. Once that is
    // reset the inbox can close; a live sender inside the controller would keep the second step
    // waiting instead.
    DictationController controller(
        thread_services(std::make_shared<testing::FakeMicrophone>(), std::make_shared<testing::FakeListeners>()),
        Sender<ControllerMessage>());
    inbox_tx.send(message::InstallerFailed{});
    inbox_tx.reset();
    EXPECT_EQ(run_loop_step(controller, inbox_rx), LoopStep::Dispatched) << "queued messages come first";
    EXPECT_EQ(run_loop_step(controller, inbox_rx), LoopStep::Closed);
}

}  // namespace
}  // namespace quelvorant::app
