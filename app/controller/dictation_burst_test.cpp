// Dictations in quick succession, pasted by the real paste over a clipboard in
// memory. The keys and the engine's answers follow a script on the controller's
// clock; whatever blocks the controller (the microphone's tail, the paste's
// polling) moves that clock and lets the script go on meanwhile, as the hook
// and engine threads would.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/controller/controller.h"
#include "app/testing/fakes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "platform/hotkey/key_event.h"
#include "platform/paste/paster.h"
#include "platform/paste/testing/fake_system.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using hotkey::HotkeyEvent;
using paste::testing::FakeClipboard;
namespace vk = hotkey::vk;

constexpr auto kTail = 150ms;            // the capture records on after the release while the controller waits
constexpr auto kChordSpread = 40ms;      // Win goes down first; Ctrl completes the chord this much later
constexpr auto kHold = 3000ms;           // from the chord's start to its release: longer than the paste waits
constexpr auto kTranscription = 600ms;   // from the release to the engine's answer
constexpr auto kRestoreDelay = 1500ms;   // the paste's restore thread waits this long
constexpr auto kPoll = 10ms;             // the paste looks at the keys this often
constexpr int kTakes = 4;
const std::vector<std::string> kSpoken = {"Apples are red.", "Pears are green.", "Plums are blue.", "Limes are sour."};
constexpr std::string_view kUsersClipboard = "what the user had copied";

struct KeyStep {
    Instant at;
    std::uint16_t key;
    bool down;
    std::optional<HotkeyEvent> event;  // what the listener reports for it
    bool chord_released = false;       // the listener then tells the release too
    std::function<void()> before;      // what else happens at that moment
};

// What goes wrong for one press of the burst.
enum class Failure { None, Microphone, Model };

// The controller with its fakes, the real paste, and the script around them.
class Burst final : public paste::Desktop, public Paste {
public:
    // `taken_in_after`: notepad reads the clipboard this long after each Ctrl+V.
    Burst(std::chrono::milliseconds gap, std::chrono::milliseconds taken_in_after, Failure failure = Failure::None,
          int failing_take = 1)
        : taken_in_after_(taken_in_after) {
        auto [inbox_sender, inbox_receiver] = channel<ControllerMessage>();
        auto [engine_sender, engine_receiver] = channel<EngineRequest>();
        inbox_ = std::move(inbox_receiver);
        engine_ = std::move(engine_receiver);
        shared_ = new_app_state(AppStateParts{shell_,
                                              std::make_shared<testing::RecordingSounds>(), inbox_sender,
                                              std::move(engine_sender), [] { return false; },
                                              [] { return std::filesystem::temp_directory_path() /
                                                          "quelvorant-burst-test-settings.json"; }},
                                build_default_settings());
        {
            std::lock_guard lock(shared_->status_lock);
            shared_->status.engine_state = ModelStatus::Ready{"cpu"};
        }
        microphone_->take = std::vector<float>(16000, 0.1f);
        microphone_->while_stopping = [this] { sleep(kTail); };
        clipboard_.put(paste::cf::kUnicodeText, FakeClipboard::utf16_bytes(kUsersClipboard));
        const WordListPaths lists{folder_.path() / "dictionary.json", folder_.path() / "corrections.json",
                                  folder_.path() / "snippets.json"};
        controller_ = std::make_unique<DictationController>(
            ControllerServices{shared_, microphone_, listeners_, std::shared_ptr<Paste>(this, [](Paste*) {}),
                               std::make_shared<testing::FakeForeground>(), clock_, lists},
            std::move(inbox_sender));
        controller_->install_shortcut();

        // Each take: Win, then Ctrl makes the chord; both come up together.
        Instant press = clock_->now() + 100ms;
        for (int take = 0; take < kTakes; ++take) {
            const Instant chord = press + kChordSpread;
            const Instant release = chord + kHold;
            const bool fails = failure != Failure::None && take == failing_take;
            script_.push_back({press, vk::kLWin, true, std::nullopt, false, [this, fails, failure] {
                                   if (fails) fail(failure, true);
                               }});
            script_.push_back({chord, vk::kControl, true, HotkeyEvent::Start});
            script_.push_back({release, vk::kControl, false, HotkeyEvent::Stop, true, [this, fails, failure] {
                                   if (fails) fail(failure, false);
                               }});
            script_.push_back({release, vk::kLWin, false, std::nullopt});
            chords.push_back(chord);
            releases.push_back(release);
            press = release + gap;
        }
    }

    // Until every take has been answered and every restore has run.
    void run() {
        for (;;) {
            catch_up();
            run_due_restores();
            if (auto message = inbox_.try_recv()) {
                controller_->dispatch(std::move(*message));
                after_step();
                continue;
            }
            if (const auto due = controller_->next_deadline(); due && *due <= clock_->now()) {
                controller_->tick(clock_->now());
                after_step();
                continue;
            }
            if (next_step_ == script_.size() && answers_.empty() && reads_.empty() && restores_.empty()) return;
            Instant next = Instant::max();
            if (next_step_ < script_.size()) next = std::min(next, script_[next_step_].at);
            if (!reads_.empty()) next = std::min(next, reads_.front());
            for (const auto& [at, answer] : answers_) next = std::min(next, at);
            for (const auto& [due, body] : restores_) next = std::min(next, due);
            if (const auto due = controller_->next_deadline()) next = std::min(next, *due);
            clock_->instant = std::max(clock_->instant, next);
        }
    }

    std::vector<Instant> chords;          // when each chord was made
    std::vector<Instant> releases;
    std::vector<Instant> recording_starts;
    std::vector<std::string> pasted;      // what notepad took from the clipboard at each Ctrl+V
    std::string clipboard_text() { return clipboard_.text(); }
    std::size_t logged(std::string_view needle) const { return log_->matching(needle).size(); }
    // The "dictation" events' texts, and whether each says pasted.
    std::vector<std::string> dictations() const {
        std::vector<std::string> texts;
        for (const auto& event : shell_->events("dictation")) {
            auto parsed = json::parse(event.payload);
            if (!parsed) continue;
            const auto* went_in = parsed->find("pasted");
            if (went_in != nullptr && went_in->is_bool() && went_in->as_bool())
                texts.push_back(parsed->find("text")->as_string());
        }
        return texts;
    }

    // ---- paste::Desktop ----------------------------------------------------------------
    bool key_down(std::uint16_t key) override { return held_.contains(key); }
    paste::ForegroundWindow foreground_window() override { return {true, 42, true, "Notepad"}; }
    std::optional<std::string> process_name(std::uint32_t) override { return "notepad.exe"; }
    std::uint32_t current_process_id() override { return 7; }
    std::optional<std::uint32_t> integrity_level(std::uint32_t) override { return 0x2000; }
    std::size_t send_keys(std::span<const paste::KeyStroke> keys) override {
        for (const auto& key : keys)
            if (key == paste::KeyStroke{0x56, false}) reads_.push_back(clock_->now() + taken_in_after_);
        return keys.size();
    }
    paste::SteadyTime now() override { return clock_->now(); }
    void sleep(std::chrono::milliseconds duration) override {
        // A restore runs when its delay has passed on the script's clock.
        if (restoring_) return;
        clock_->advance(duration);
        catch_up();
    }
    std::optional<std::string> start_restore_thread(std::function<void()> body) override {
        restores_.emplace_back(clock_->now() + kRestoreDelay, std::move(body));
        return std::nullopt;
    }

    // ---- Paste -------------------------------------------------------------------------
    std::expected<PasteOutcome, PlatformError> paste_text(const std::string& text, bool press_enter,
                                                          const GiveWay& give_way) override {
        return paster_.paste_text(text, press_enter, give_way);
    }
    std::expected<PasteOutcome, PlatformError> press_enter_only(const GiveWay& give_way) override {
        return paster_.press_enter_only(give_way);
    }
    std::expected<void, PlatformError> copy_to_clipboard(const std::string& text) override {
        return paster_.copy_to_clipboard(text);
    }
    std::expected<paste::Left, PlatformError> leave_on_clipboard(const std::string& text,
                                                                const GiveWay& give_way = {}) override {
        return paster_.leave_on_clipboard(text, give_way);
    }
    void restore_clipboard_now() override { paster_.restore_clipboard_now(); }
    bool clipboard_restore_pending() override { return paster_.clipboard_restore_pending(); }

private:
    // What the hook and the engine did up to now.
    void catch_up() {
        for (; next_step_ < script_.size() && script_[next_step_].at <= clock_->now(); ++next_step_) {
            const KeyStep& step = script_[next_step_];
            if (step.before) step.before();
            if (step.down) held_.insert(step.key);
            else held_.erase(step.key);
            // As the hook does: the chord's state first, then the step's events, then the release.
            if (step.event == HotkeyEvent::Start) listeners_->chord_held = true;
            if (step.chord_released) listeners_->chord_held = false;
            if (step.event) listeners_->handler(*step.event);
            if (step.chord_released) listeners_->handler(HotkeyEvent::Released);
        }
        while (!reads_.empty() && reads_.front() <= clock_->now()) {
            pasted.push_back(clipboard_.text());
            reads_.erase(reads_.begin());
        }
        while (!answers_.empty() && answers_.begin()->first <= clock_->now()) {
            auto answer = answers_.extract(answers_.begin());
            sender().send(message::Transcribed{answer.mapped().text, answer.mapped().id});
        }
    }
    void run_due_restores() {
        restoring_ = true;
        while (!restores_.empty() && restores_.front().first <= clock_->now()) {
            auto body = std::move(restores_.front().second);
            restores_.erase(restores_.begin());
            body();
        }
        restoring_ = false;
    }
    // The engine answers each take a while after its release; a recording started late shows here too.
    void after_step() {
        while (auto request = engine_.try_recv()) {
            const auto* transcribe = std::get_if<engine_request::Transcribe>(&*request);
            if (transcribe == nullptr) continue;
            // The take whose release came last: a press that recorded nothing sends no take.
            const auto take = static_cast<std::size_t>(
                std::count_if(releases.begin(), releases.end(), [this](Instant at) { return at <= clock_->now(); }) - 1);
            answers_.emplace(std::max(clock_->now(), releases.at(take) + kTranscription),
                             Answer{transcribe->id, kSpoken.at(take)});
        }
        if (controller_->dictation_recording() &&
            (recording_starts.empty() || recording_starts.back() != controller_->capture->started_at))
            recording_starts.push_back(controller_->capture->started_at);
    }
    Sender<ControllerMessage> sender() const { return controller_->inbox; }
    void fail(Failure failure, bool on) {
        if (failure == Failure::Microphone) {
            microphone_->start_error = on ? std::optional(PlatformError::failed("the device is gone")) : std::nullopt;
        } else {
            std::lock_guard lock(shared_->status_lock);
            shared_->status.engine_state =
                on ? ModelState{ModelStatus::Failed{"the model file is damaged"}} : ModelState{ModelStatus::Ready{"cpu"}};
        }
    }

    struct Answer {
        std::uint64_t id;
        std::string text;
    };

    log::CaptureSink::Installed log_ = log::CaptureSink::install();
    std::chrono::milliseconds taken_in_after_;
    std::shared_ptr<testing::RecordingShell> shell_ = std::make_shared<testing::RecordingShell>();
    ::quelvorant::testing::TempDir folder_;
    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
    std::shared_ptr<testing::FakeMicrophone> microphone_ = std::make_shared<testing::FakeMicrophone>();
    std::shared_ptr<testing::FakeListeners> listeners_ = std::make_shared<testing::FakeListeners>();
    FakeClipboard clipboard_;
    paste::Paster paster_{clipboard_, *this};
    Receiver<ControllerMessage> inbox_;
    Receiver<EngineRequest> engine_;
    std::shared_ptr<AppState> shared_;
    std::unique_ptr<DictationController> controller_;
    std::vector<KeyStep> script_;
    std::size_t next_step_ = 0;
    std::set<std::uint16_t> held_;
    std::multimap<Instant, Answer> answers_;
    std::vector<Instant> reads_;  // when notepad takes in the clipboard for a Ctrl+V
    std::vector<std::pair<Instant, std::function<void()>>> restores_;
    bool restoring_ = false;
};

// Texts that wait together go out as one paste; a text that comes later waits
// until the target has read the earlier one, however long the target takes to
// read, so no Ctrl+V finds another text than its own.
TEST(DictationBurst, EachPressRecordsOnTimeAndEveryTakeIsPastedOnceInOrderWithTheClipboardBack) {
    struct Case {
        const char* what;
        std::chrono::milliseconds gap;             // from a release to the next press
        std::chrono::milliseconds taken_in_after;  // notepad reads the clipboard this long after Ctrl+V
    };
    const Case cases[] = {
        {"no pause", 0ms, 50ms},
        {"a 50 ms pause", 50ms, 50ms},
        {"a 150 ms pause", 150ms, 50ms},
        // Each answer comes as the next press begins: the paste is already waiting for Win.
        {"a pause as long as the transcription", kTranscription, 50ms},
        // A machine so busy that notepad reads the clipboard over a second after Ctrl+V.
        {"no pause, notepad slow to read", 0ms, 1200ms},
        {"a pause as long as the transcription, notepad slow to read", kTranscription, 1200ms},
    };
    std::string spoken;
    for (const auto& text : kSpoken) spoken += text;
    for (const auto& c : cases) {
        Burst burst(c.gap, c.taken_in_after);
        burst.run();

        // A press waits only for the previous take's stop, never for a paste.
        ASSERT_EQ(burst.recording_starts.size(), static_cast<std::size_t>(kTakes)) << c.what;
        for (std::size_t take = 0; take < kTakes; ++take) {
            const Instant free = take == 0 ? burst.chords[0] : burst.releases[take - 1] + kTail;
            const auto late = burst.recording_starts[take] - std::max(burst.chords[take], free);
            EXPECT_GE(late, 0ms) << c.what << ", take " << take + 1;
            EXPECT_LE(late, kPoll) << c.what << ", take " << take + 1;
        }
        // What notepad took at its Ctrl+Vs, one after another: every text once, in order.
        std::string received;
        for (const auto& text : burst.pasted) received += text;
        EXPECT_EQ(received, spoken) << c.what;
        EXPECT_EQ(burst.dictations(), kSpoken) << c.what;
        EXPECT_EQ(burst.clipboard_text(), kUsersClipboard) << c.what;
    }
}

// A press that records nothing (the microphone fails to start, the model failed)
// still holds the chord for the whole hold: the texts held back for it wait for
// its release, then go out, and the user's clipboard comes back.
TEST(DictationBurst, TextsHeldForAPressThatRecordsNothingGoOutAtItsRelease) {
    struct Case {
        const char* what;
        Failure failure;
    };
    const Case cases[] = {{"the microphone fails to start", Failure::Microphone}, {"the model failed", Failure::Model}};
    for (const auto& c : cases) {
        // The first take's text arrives during the second press, which records nothing.
        Burst burst(150ms, 50ms, c.failure, 1);
        burst.run();
        std::vector<std::string> expected = kSpoken;
        expected.erase(expected.begin() + 1);
        std::string spoken;
        for (const auto& text : expected) spoken += text;
        std::string received;
        for (const auto& text : burst.pasted) received += text;
        EXPECT_EQ(received, spoken) << c.what;
        EXPECT_EQ(burst.dictations(), expected) << c.what;
        EXPECT_EQ(burst.logged("paste failed"), 0u) << c.what;
        EXPECT_EQ(burst.clipboard_text(), kUsersClipboard) << c.what;
    }
}

}  // namespace
}  // namespace quelvorant::app
