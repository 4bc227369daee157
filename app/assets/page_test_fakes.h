#pragma once
// The page test host's stand-ins for the platform: each keeps what it was asked
// under a lock (page commands, the controller stand-in and control messages
// reach them from different threads) and answers what a control message set.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/ports.h"
#include "app/shell.h"
#include "app/sound_player.h"
#include "core/json.h"
#include "engine/catalogue.h"
#include "engine/download.h"

namespace quelvorant::page_test {

using namespace std::chrono_literals;

// Sends one event line to the pages of a window (stdout "LABEL<TAB>JSON").
using EventSink = std::function<void(std::string_view window, std::string_view event, std::string payload_json)>;

// What "status" shows that the shared state does not hold: a test may pretend
// another model name or an unsupported platform.
struct StatusOverrides {
    // Guards both fields; whoever sets them from outside must hold it too.
    std::mutex lock;
    // Empty means no pretence: the real value shows through.
    std::optional<std::string> model_name;
    std::optional<bool> platform_supported;

    // Changes only the status passed in, so the shared state keeps its true values and clearing an
    // override brings them back.
    void apply(AppStatus& status) {
        std::lock_guard guard(lock);
        if (model_name) status.model_name = *model_name;
        if (platform_supported) status.platform_supported = *platform_supported;
    }
    // The same for the JSON form of a status.
    std::string apply_json(std::string payload) {
        std::lock_guard guard(lock);
        // With nothing pretended the text goes on exactly as it came, without a parse and rewrite.
        if (!model_name && !platform_supported) return payload;
        auto value = json::parse(payload);
        // A payload that is no JSON object is passed on unchanged rather than dropped.
        if (!value || !value->is_object()) return payload;
        for (auto& member : value->as_object()) {
            // Only members already present are replaced; an override never adds a key to the
            // payload.
            if (member.key == "model_name" && model_name) member.value = json::Value(*model_name);
            if (member.key == "platform_supported" && platform_supported) member.value = json::Value(*platform_supported);
        }
        // Compact keeps the payload on one line, which the line-based output needs.
        return json::write(*value, json::Style::Compact);
    }
};

class ForwardingShell final : public app::DesktopShell {
public:
    ForwardingShell(EventSink sink, std::shared_ptr<StatusOverrides> overrides)
        : sink_(std::move(sink)), overrides_(std::move(overrides)) {}

    // Only "status" is rewritten; other events reach the sink as given. It runs on the caller's
    // thread, so the sink must cope with several threads at once.
    bool emit(std::string_view window, std::string_view event, std::string payload_json) override {
        if (event == "status") payload_json = overrides_->apply_json(std::move(payload_json));
        sink_(window, event, std::move(payload_json));
        return true;
    }
    // There is no main loop here: the task runs on the calling thread and has finished on return.
    // A caller must not hold a lock that the task takes.
    bool post_to_main(std::function<void()> task) override {
        task();
        return true;
    }
    void refresh_tray(const AppStatus&) override {}
    void show_main_window() override {
        std::lock_guard guard(lock_);
        ++main_window_shown_;
    }
    void pill_state_changed(const PillState&, const PillState&) override {}
    // No native pill window exists, so the handle is 0.
    app::WindowHandle pill_window() const override { return 0; }

    int main_window_shown() {
        std::lock_guard guard(lock_);
        return main_window_shown_;
    }

private:
    EventSink sink_;
    // Shared with the code that answers status calls, so events and replies pretend the same.
    std::shared_ptr<StatusOverrides> overrides_;
    std::mutex lock_;
    int main_window_shown_ = 0;
};

class RecordingSounds final : public app::SoundPlayer {
public:
    void play_cue(std::string_view sound_set, Cue cue, float volume) override {
        std::lock_guard guard(lock);
        // Kept as JSON from the start, so a control reply can show the list without converting it.
        played.push_back(json::Object{{"set", json::Value(sound_set)},
                                      {"cue", json::Value(to_json_name(cue))},
                                      {"volume", json::Value::f32(volume)}});
    }
    // Returns a copy and keeps the list, so each reply holds the cues since the start.
    json::Value recorded() {
        std::lock_guard guard(lock);
        return json::Value(played);
    }

private:
    std::mutex lock;
    json::Array played;
};

class ScriptedClipboard final : public app::Paste {
public:
    // Succeeds even while `copy_error` is set: that error is for copies alone.
    std::expected<app::PasteOutcome, platform::PlatformError> paste_text(const std::string& text, bool press_enter,
                                                                         const app::GiveWay&) override {
        std::lock_guard guard(lock);
        pastes.push_back(json::Object{{"text", json::Value(text)}, {"enter", json::Value(press_enter)}});
        return app::PasteOutcome::Pasted;
    }
    std::expected<app::PasteOutcome, platform::PlatformError> press_enter_only(const app::GiveWay&) override {
        return app::PasteOutcome::Pasted;
    }
    std::expected<void, platform::PlatformError> copy_to_clipboard(const std::string& text) override {
        std::lock_guard guard(lock);
        // A refused copy leaves no entry in `copies`, and the error stays in force until it is
        // cleared.
        if (copy_error) return std::unexpected(platform::PlatformError::failed(*copy_error));
        copies.emplace_back(text);
        return {};
    }
    std::expected<paste::Left, platform::PlatformError> leave_on_clipboard(const std::string& text,
                                                                          const paste::GiveWay& = {}) override {
        // Takes no lock here, because copy_to_clipboard takes it and std::mutex cannot be locked
        // twice by one thread.
        if (auto copied = copy_to_clipboard(text); !copied) return std::unexpected(std::move(copied.error()));
        return paste::Left::Alone;
    }
    void restore_clipboard_now() override {}
    bool clipboard_restore_pending() override { return false; }

    std::mutex lock;
    std::optional<std::string> copy_error;
    json::Array copies;
    json::Array pastes;
};

class ScriptedMicrophones final : public app::Microphone {
public:
    std::expected<std::unique_ptr<app::MicrophoneCapture>, platform::PlatformError> start(
        const std::optional<std::string>&, app::LevelCallback) override {
        return std::unexpected(platform::PlatformError::no_microphone());
    }
    std::expected<std::vector<float>, platform::PlatformError> stop(std::unique_ptr<app::MicrophoneCapture>) override {
        return std::vector<float>{};
    }
    void discard(std::unique_ptr<app::MicrophoneCapture>) override {}
    // Hands out a copy made under the lock, so a later change of the list cannot disturb the
    // caller.
    std::vector<app::MicrophoneEntry> enumerate() override {
        std::lock_guard guard(lock);
        return devices;
    }
    bool is_blocked() override {
        std::lock_guard guard(lock);
        return blocked;
    }

    std::mutex lock;
    // The third value marks the default device: the first entry has it, the second does not.
    std::vector<app::MicrophoneEntry> devices{{"{0.0.1.00000000}.{mic-1}", "Microphone (USB Audio)", true},
                                              {"{0.0.1.00000000}.{mic-2}", "Headset Microphone", false}};
    bool blocked = false;
};

// Windows' Run value and the default handler, as the commands see them.
struct RecordingSystem {
    std::mutex lock;
    bool launch_entry = false;
    std::optional<std::string> launch_refusal;
    json::Array launch_calls;
    std::optional<std::string> open_error;
    json::Array opened;

    // Returns the refusal text, or nothing on success. The call is logged before the refusal is
    // looked at: with the entry false and a refusal set, apply_launch(true) adds true to
    // `launch_calls` and leaves `launch_entry` false.
    std::optional<std::string> apply_launch(bool on) {
        std::lock_guard guard(lock);
        launch_calls.emplace_back(on);
        if (launch_refusal) return launch_refusal;
        launch_entry = on;
        return std::nullopt;
    }
    std::expected<void, std::string> open(const std::string& target) {
        std::lock_guard guard(lock);
        // Logged before the error check, so refused targets appear in the list too.
        opened.emplace_back(target);
        if (open_error) return std::unexpected(*open_error);
        return {};
    }
};

// ---- Model fetches driven by control messages -----------------------------------------

struct FetchStep {
    // Progress can repeat; Finish and Error each end the fetch. `done` and `total` matter for
    // Progress, `error` for Error.
    enum class Kind { Progress, Finish, Error } kind;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string error;
};

class FakeFetches {
public:
    // The model commands' fetch: waits for the control messages of its model.
    std::expected<void, engine::EngineError> fetch(const std::filesystem::path& models_dir,
                                                   const engine::CatalogueEntry& entry,
                                                   const engine::DownloadProgressFn& progress,
                                                   const engine::CancelFlag& cancel) {
        const std::string id(entry.id);
        std::unique_lock lock(mutex_);
        // One fetch per model: a second is turned away before it touches the first one's queue.
        if (running_.contains(id)) return std::unexpected(engine::EngineError::download_failed("already running"));
        // Having an entry in the map is what "running" means. The reference stays valid while the
        // lock is released below, since map nodes do not move and only this call erases its entry.
        auto& steps = running_[id];
        changed_.notify_all();
        std::expected<void, engine::EngineError> result;
        for (;;) {
            // The cancel flag is set without a notify here, so the wait wakes every 20 ms to look
            // at it.
            changed_.wait_for(lock, 20ms, [&] { return !steps.empty() || closing_ || cancel.load(); });
            // Checked before the queue: a cancel or close wins over steps that are still waiting.
            if (cancel.load() || closing_) {
                result = std::unexpected(engine::EngineError::download_cancelled());
                break;
            }
            if (steps.empty()) continue;
            FetchStep step = std::move(steps.front());
            steps.pop_front();
            if (step.kind == FetchStep::Kind::Error) {
                result = std::unexpected(engine::EngineError::download_failed(step.error));
                break;
            }
            std::error_code ignored;
            std::filesystem::create_directories(models_dir, ignored);
            if (step.kind == FetchStep::Kind::Finish) {
                // The finished model replaces the part file; `result` keeps its default, which is
                // success.
                std::filesystem::remove(engine::partial_path(models_dir, entry), ignored);
                write_sized(engine::model_path(models_dir, entry), entry.bytes());
                break;
            }
            // The part file grows as a real download's does, so a cancel leaves "Resume".
            write_sized(engine::partial_path(models_dir, entry), step.done);
            // The callback runs unlocked, so running() and drive() are not blocked by it. The step
            // is counted only afterwards, so drive() returns once the report is out.
            lock.unlock();
            progress(step.done, step.total);
            lock.lock();
            ++consumed_;
            changed_.notify_all();
        }
        // Steps left in the queue go with it. The end counts as consumed as well, which releases a
        // drive() that sent Finish or Error.
        running_.erase(id);
        ++consumed_;
        changed_.notify_all();
        return result;
    }

    // Hands a step to the running fetch of `id` (waiting up to `wait` for one to
    // start) and waits until it has been acted on; false when no fetch of `id` ran.
    bool drive(const std::string& id, FetchStep step, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return running_.contains(id); })) return false;
        running_[id].push_back(std::move(step));
        // Taken under the same lock as the push: with 4 consumed the target is 5, reached when the
        // step is done. If 5 s pass first, the answer is still true, as the step was handed over.
        const auto target = consumed_ + 1;
        changed_.notify_all();
        changed_.wait_for(lock, 5s, [&] { return consumed_ >= target || !running_.contains(id); });
        return true;
    }

    bool running(const std::string& id) {
        std::lock_guard lock(mutex_);
        return running_.contains(id);
    }

    // Ends every fetch as cancelled and waits for them to return; true when one ran.
    bool close() {
        std::unique_lock lock(mutex_);
        // Stays set, so a fetch that starts later ends as cancelled on its first round.
        closing_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return running_.empty(); });
        return consumed_ > 0;
    }

    // A sparse file of `bytes`: the catalogue's models are hundreds of megabytes.
    static void write_sized(const std::filesystem::path& path, std::uint64_t bytes) {
        // Append mode creates a missing file without emptying an existing one; resize_file needs
        // the file to exist and then cuts or extends it, so 1000 bytes followed by 400 leaves 400.
        std::FILE* file = std::fopen(path.c_str(), "ab");
        if (file) std::fclose(file);
        std::error_code ignored;
        std::filesystem::resize_file(path, bytes, ignored);
    }

private:
    std::mutex mutex_;
    // Serves both directions, steps arriving and steps consumed, hence notify_all everywhere.
    std::condition_variable changed_;
    std::map<std::string, std::deque<FetchStep>> running_;
    std::uint64_t consumed_ = 0;
    bool closing_ = false;
};

}  // namespace quelvorant::page_test
