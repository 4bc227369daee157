/*
 * Sets up a dictation controller whose microphone, listeners, paste, clock and windows are fakes
 * that a test can steer and read back. Nothing here runs a loop over the inbox, so a test drives
 * the controller by calling dispatch, tick or its other methods, or by writing its fields. Results
 * are then read from the fakes, from the shared status and from the captured log. The fakes are
 * shared pointers held by the fixture, so what a test changes on them is what the controller meets
 * at its next call.
 */
#pragma once
// A controller over recording fakes, with its inbox and the engine's channel in
// the test's hands.

#include <memory>

#include <gtest/gtest.h>

#include "app/controller/controller.h"
#include "app/testing/fakes.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"

namespace quelvorant::app::testing {

inline constexpr WindowHandle kTargetWindow = 0x500;
inline constexpr WindowHandle kPillWindowHandle = 0x700;

class ControllerTest : public ::testing::Test {
protected:
    // Runs after the member initializers, so the fakes already exist. The channels and hooks must
    // be in place before the shared state, and that before the controller, which takes it as a
    // service.
    explicit ControllerTest(Settings settings = build_default_settings()) {
        auto [inbox_sender, inbox_receiver] = channel<ControllerMessage>();
        auto [engine_sender, engine_receiver] = channel<EngineRequest>();
        inbox_tx = std::move(inbox_sender);
        inbox_rx = std::move(inbox_receiver);
        engine_rx = std::move(engine_receiver);
        shell->pill = kPillWindowHandle;
        // A raw pointer, so a test must not replace listeners with another object; chord_held is
        // read at the time of the call.
        paste->keys_held = [l = listeners.get()] { return l->chord_held; };
        shared = new_app_state(AppStateParts{shell, sounds, inbox_tx, std::move(engine_sender),
                                             [this] { return microphone->blocked; },
                                             [] { return std::filesystem::temp_directory_path() /
                                                         "quelvorant-controller-test-settings.json"; }},
                               std::move(settings));
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, foreground, clock, word_lists}, inbox_tx);
    }

    // The engine has a model loaded.
    void set_engine(ModelState state = ModelStatus::Ready{"cpu"}) {
        std::lock_guard lock(shared->status_lock);
        shared->status.engine_state = std::move(state);
    }
    // A running listener follows, as the reinstall after a save would make it.
    void change_settings(const std::function<void(Settings&)>& change) {
        Settings settings = settings_snapshot(*shared);
        change(settings);
        // Without a listener running, live_shortcut stays empty here too.
        if (controller->live_shortcut) controller->live_shortcut = LiveShortcut{settings.shortcut, settings.shortcut_mode};
        persist_settings(*shared, settings);
    }
    std::optional<engine_request::Transcribe> sent_transcribe() {
        // Takes requests off the channel up to the first Transcribe and drops the others before
        // it. A second call therefore finds the next one, or nullopt once the channel is empty.
        while (auto request = engine_rx.try_recv()) {
            if (auto* transcribe = std::get_if<engine_request::Transcribe>(&*request)) return std::move(*transcribe);
        }
        return std::nullopt;
    }

    // A capture the test puts in the record directly.
    void begin_capture(bool is_test, bool confirmed, bool started_by_toggle = false) {
        // Goes round the controller's own start, so no cue, pill or phase change comes from it.
        // The start time is the manual clock's, from which the recording limits count.
        controller->capture = ActiveCapture{microphone->make_capture(), clock->now(), is_test, confirmed,
                                            started_by_toggle};
    }

    PillState pill() const {
        std::lock_guard lock(shared->status_lock);
        return shared->status.pill;
    }
    DictationPhase phase() const {
        std::lock_guard lock(shared->status_lock);
        return shared->status.phase;
    }
    std::vector<Cue> cues() const {
        std::vector<Cue> out;
        for (const auto& request : sounds->played) out.push_back(request.cue);
        return out;
    }
    std::size_t logged(std::string_view needle) const { return log->matching(needle).size(); }

    log::CaptureSink::Installed log = log::CaptureSink::install();
    ::quelvorant::testing::TempDir data_dir;
    WordListPaths word_lists{data_dir.path() / "dictionary.json", data_dir.path() / "corrections.json",
                             data_dir.path() / "snippets.json"};
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeListeners> listeners = std::make_shared<FakeListeners>();
    std::shared_ptr<FakePaste> paste = std::make_shared<FakePaste>();
    std::shared_ptr<FakeForeground> foreground = std::make_shared<FakeForeground>();
    Sender<ControllerMessage> inbox_tx;
    Receiver<ControllerMessage> inbox_rx;
    Receiver<EngineRequest> engine_rx;
    std::shared_ptr<AppState> shared;
    // Declared last and so destroyed first, while the state and the fakes it uses still exist.
    std::unique_ptr<DictationController> controller;
};

inline bool is_hidden(const PillState& pill) { return std::holds_alternative<PillState::Hidden>(pill.kind); }

}  // namespace quelvorant::app::testing
