/*
 * Drives the relay through real channels, once on its own thread and once by a direct call. The
 * table test feeds raw results, drops the raw sender and compares the complete list of updates.
 * Reading until the update channel closes also shows that the relay let go of its sender.
 */
#include <chrono>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hotkey/recording.h"

namespace quelvorant::hotkey {
namespace {

using platform::PlatformError;
using Kind = RecordingUpdate::Kind;

// Every update until the relay lets go of its sender.
std::vector<RecordingUpdate> all_updates(Receiver<RecordingUpdate>& updates) {
    std::vector<RecordingUpdate> out;
    for (;;) {
        // The timeout keeps a stuck relay from hanging the run: a timeout fails the check for
        // Closed, and the updates so far are returned.
        auto got = updates.recv_timeout(std::chrono::seconds(20));
        if (!std::holds_alternative<RecordingUpdate>(got)) {
            EXPECT_EQ(std::get<RecvError>(got), RecvError::Closed);
            return out;
        }
        out.push_back(std::get<RecordingUpdate>(got));
    }
}

Shortcut ctrl_a() { return *parse_shortcut("Ctrl+A"); }

TEST(RecordingRelay, TurnsRawResultsIntoUpdatesAndEndsAtTheFirstFinalOne) {
    struct Case {
        std::string_view name;
        std::vector<RecorderResult> raw;
        std::vector<RecordingUpdate> expected;
    };
    const RecordingUpdate live{Kind::Live, {}, {}};
    const auto error = [](PlatformError e) { return RecordingUpdate{Kind::Error, {}, std::move(e)}; };
    // The first case queues cancelled after recorded and expects nothing for it, since the chord
    // is already final.
    const Case cases[] = {
        {"progress then chord",
         {RecorderResult::live(), RecorderResult::progress(mod::kLCtrl), RecorderResult::progress(mod::kLCtrl | mod::kLWin),
          RecorderResult::recorded(ctrl_a()), RecorderResult::cancelled()},
         {live, {Kind::Progress, "LeftCtrl", {}}, {Kind::Progress, "Ctrl+Win", {}}, {Kind::Chord, "Ctrl+A", {}}}},
        {"cancelled", {RecorderResult::live(), RecorderResult::cancelled()}, {live, error(PlatformError::recording_cancelled())}},
        {"already recording", {RecorderResult::already_recording()}, {error(PlatformError::already_recording())}},
        {"closed without a final result", {RecorderResult::live()}, {live, error(PlatformError::recording_cancelled())}},
    };
    for (const auto& c : cases) {
        auto [updates_tx, updates] = channel<RecordingUpdate>();
        auto raw = spawn_recording_relay(std::move(updates_tx));
        ASSERT_TRUE(raw) << c.name;
        for (const auto& result : c.raw) raw->send(result);
        // Closes the raw channel. The last case has no final result, so with the sender still held
        // the relay would go on waiting.
        raw.reset();
        EXPECT_EQ(all_updates(updates), c.expected) << c.name;
    }
}

TEST(RecordingRelay, AFailureCarriesItsStageAndTheSystemsText) {
    auto [updates_tx, updates] = channel<RecordingUpdate>();
    auto [raw_tx, raw] = channel<RecorderResult>();
    raw_tx.send(RecorderResult::failed(RecorderStage::WatchKeyboard, 5));
    // Runs on the test's own thread. It returns although raw_tx is still open, because a failure
    // is final, so the update is already there for try_recv.
    relay_recording_updates(raw, updates_tx);
    auto update = updates.try_recv();
    ASSERT_TRUE(update);
    ASSERT_EQ(update->kind, Kind::Error);
    EXPECT_EQ(update->error->kind(), PlatformError::Kind::Failed);
    EXPECT_TRUE(update->error->text().starts_with("could not watch the keyboard: ")) << update->error->text();
    // The system's wording can vary with its language, so only its presence is checked.
    EXPECT_GT(update->error->text().size(), std::string_view("could not watch the keyboard: ").size());
}

}  // namespace
}  // namespace quelvorant::hotkey
