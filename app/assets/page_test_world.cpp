#include "app/assets/page_test_world.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <variant>

#include "app/app_state.h"
#include "app/assets/config.h"
#include "app/assets/page_test_fakes.h"
#include "app/commands/dispatch.h"
#include "app/commands/program_commands.h"
#include "app/commands/shortcut_commands.h"
#include "core/log.h"
#include "core/settings.h"
#include "engine/catalogue.h"

namespace quelvorant::page_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHostTarget = "page_test_host";

// Keeps lines from different threads from mixing on stdout. write_line takes no other lock while
// holding it, so it may be called with another lock held.
std::mutex out_mutex;

// The sink given to the shell, also called directly for update events. It has no state of its own,
// so it can be used from any thread.
void send_event(std::string_view window, std::string_view event, std::string payload) {
    write_line(std::string(window) + "\t" + commands::encode_event(event, payload));
}

// ---- JSON helpers --------------------------------------------------------------------

std::string compact(const json::Value& value) { return json::write(value, json::Style::Compact); }

// Gives null both for a missing key and for a value that is no object, so the helpers built on it
// need no type check first.
const json::Value* member(const json::Value& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

// A value of another type counts as absent; need_text is the variant that refuses instead.
std::optional<std::string> text_of(const json::Value& object, std::string_view key) {
    const auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

// A string, or nothing for null/absent: the form the "clear it" ops take.
std::optional<std::string> text_or_null(const json::Value& object, std::string_view key) {
    return text_of(object, key);
}

// The fallback also stands in for a value of the wrong type: {"ms":"50"} read with fallback 0
// gives 0.
std::int64_t int_of(const json::Value& object, std::string_view key, std::int64_t fallback) {
    const auto* v = member(object, key);
    return v && v->is_integer() ? v->as_int() : fallback;
}

bool bool_of(const json::Value& object, std::string_view key, bool fallback) {
    const auto* v = member(object, key);
    return v && v->is_bool() ? v->as_bool() : fallback;
}

// A control message the host cannot do: answered as {"id", "err"}.
struct ControlError {
    std::string text;
};

// Being noreturn lets the parsers below end with a refusal and no return value. The exception is
// turned into an "err" reply by run_controls, so call this only on the control thread.
[[noreturn]] void refuse(std::string text) { throw ControlError{std::move(text)}; }

std::string need_text(const json::Value& object, std::string_view key) {
    auto text = text_of(object, key);
    if (!text) refuse("\"" + std::string(key) + "\" must be a string");
    return *text;
}

// Refuses both a missing id and one the catalogue does not know, so callers can use the result
// without a check.
const engine::CatalogueEntry& need_model(const json::Value& object) {
    const std::string id = need_text(object, "id");
    const auto* entry = engine::find_model(id);
    if (!entry) refuse("no model \"" + id + "\" in the catalogue");
    return *entry;
}

// Shares one refusal between a wrong type and an unknown word.
DictationPhase parse_phase(const json::Value& v) {
    if (v.is_string()) {
        if (v.as_string() == "idle") return DictationPhase::Idle;
        if (v.as_string() == "recording") return DictationPhase::Recording;
        if (v.as_string() == "processing") return DictationPhase::Processing;
    }
    refuse("phase must be \"idle\", \"recording\" or \"processing\"");
}

// Only some fields matter for each state: "ready" reads "backend", with "cpu" as the default,
// while "failed" and "unsupported" read "message", empty by default.
ModelStatus::State parse_model_state(const json::Value& v) {
    const std::string state = need_text(v, "state");
    const std::string message = text_of(v, "message").value_or("");
    if (state == "not_installed") return ModelStatus::NotInstalled{};
    if (state == "loading") return ModelStatus::Loading{};
    if (state == "ready") return ModelStatus::Ready{text_of(v, "backend").value_or("cpu")};
    if (state == "failed") return ModelStatus::Failed{message};
    if (state == "unsupported") return ModelStatus::Unsupported{message};
    refuse("unknown model state \"" + state + "\"");
}

// "error" and "info" must carry a message, since the pill has nothing to show without one;
// "can_finish" is optional and false by default.
PillState parse_pill(const json::Value& v) {
    const std::string kind = need_text(v, "kind");
    if (kind == "hidden") return PillState{PillState::Hidden{}};
    if (kind == "recording") return PillState{PillState::Recording{bool_of(v, "can_finish", false)}};
    if (kind == "processing") return PillState{PillState::Processing{}};
    if (kind == "error") return PillState{PillState::Error{need_text(v, "message")}};
    if (kind == "info") return PillState{PillState::Info{need_text(v, "message")}};
    refuse("unknown pill kind \"" + kind + "\"");
}

hotkey::RecordingUpdate parse_outcome(const json::Value& v) {
    using hotkey::RecordingUpdate;
    using platform::PlatformError;
    // A plain string is a recorded chord; an object must name an error. So "Ctrl+Space" ends a
    // recording with that chord, and {"error":"timeout"} ends it as timed out.
    if (v.is_string()) return RecordingUpdate{.kind = RecordingUpdate::Kind::Chord, .text = v.as_string()};
    const std::string error = need_text(v, "error");
    // Used by "invalid" and "failed" alone; the other errors take no text from the message.
    const std::string message = text_of(v, "message").value_or("the recorder failed");
    std::optional<PlatformError> e;
    if (error == "cancelled") e = PlatformError::recording_cancelled();
    else if (error == "timeout") e = PlatformError::recording_timed_out();
    else if (error == "already") e = PlatformError::already_recording();
    else if (error == "not_supported") e = PlatformError::not_supported();
    else if (error == "invalid") e = PlatformError::invalid_shortcut(message);
    else if (error == "failed") e = PlatformError::failed(message);
    else refuse("unknown recorder error \"" + error + "\"");
    return RecordingUpdate{.kind = RecordingUpdate::Kind::Error, .error = *e};
}

// Wall-clock time, because it is stored as the moment of a dictation; delays and deadlines here
// use the steady clock.
std::uint64_t unix_millis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// ---- Update commands -------------------------------------------------------------------

class ScriptedUpdates {
public:
    // The defaults under `given`'s keys.
    static json::Value complete(const json::Value& given) {
        // Given members overwrite defaults in place and unknown ones are appended:
        // {"can_install":false,"x":1} gives the six defaults with can_install false, then x as a
        // seventh. A test thus names only what differs.
        json::Object out{{"current_version", json::Value(config::kVersion)},
                         {"state", json::Value("idle")},
                         {"offer", json::Value()},
                         {"last_checked", json::Value()},
                         {"updated_from", json::Value()},
                         {"can_install", json::Value(true)}};
        if (!given.is_object()) refuse("an update status must be an object");
        for (const auto& m : given.as_object()) {
            bool replaced = false;
            for (auto& o : out)
                if (o.key == m.key) {
                    o.value = m.value;
                    replaced = true;
                }
            if (!replaced) out.push_back(m);
        }
        return json::Value(std::move(out));
    }

    // Guards the three strings below, which the update commands read on one thread while the
    // control thread sets them.
    std::mutex lock;
    // Kept as compact JSON text, ready to be sent as an event or returned as a reply.
    std::string status = compact(complete(json::Object{}));
    std::optional<std::string> check;  // what the next checks find
    std::optional<std::string> install_error;
};

// ---- The host ------------------------------------------------------------------------

std::string controller_message_name(const app::ControllerMessage& m) {
    // Indexed by the variant's position, so the names must stand in the order of its alternatives.
    // The assertion below catches a changed count, but not two alternatives that swapped places.
    static constexpr std::string_view names[] = {
        "hotkey",          "toggle_dictation",         "cancel_dictation",        "finish_dictation",
        "transcribed",     "reinstall_shortcut",       "start_shortcut_recording", "stop_shortcut_recording",
        "deliver_held",    "mic_test_on",              "mic_test_off",            "give_focus_back",
        "may_install",     "installer_failed",         "quit",                    "finish_before_quit",
        "dictation_copied"};
    static_assert(std::size(names) == std::variant_size_v<app::ControllerMessage>);
    return std::string(names[m.index()]);
}

std::string engine_request_name(const app::EngineRequest& r) {
    // Follows the order of the variant's alternatives, as above.
    static constexpr std::string_view names[] = {"load_selected", "unload", "prewarm", "transcribe"};
    static_assert(std::size(names) == std::variant_size_v<app::EngineRequest>);
    return std::string(names[r.index()]);
}

// List saves armed to stop inside their body, as a write to a slow disk: the call
// has reached the program and holds its place among the calls of its list.
class BodyHolds {
public:
    // Replaces an earlier hold of the same command. A positive count holds that many bodies, a
    // negative one holds each body until release().
    void arm(const std::string& cmd, std::int64_t times) {
        std::lock_guard lock(mutex_);
        armed_[cmd] = times;
    }
    // Called by the body: waits while a hold of `cmd` is armed for it.
    void pass(const std::string& cmd) {
        std::unique_lock lock(mutex_);
        auto found = armed_.find(cmd);
        // After close() nothing waits any more, so a body that starts late cannot block the
        // shutdown.
        if (found == armed_.end() || closing_) return;
        // Using up the last hold only lets later bodies through; this one still waits below.
        if (found->second > 0 && --found->second == 0) armed_.erase(found);
        // Remembers the release count on entry and waits for it to change. With 3 noted, the next
        // release makes it 4 and lets every body that noted 3 go, while a body held afterwards
        // notes 4 and waits for 5.
        const std::uint64_t round = released_[cmd];
        ++waiting_[cmd];
        changed_.wait(lock, [&] { return closing_ || released_[cmd] != round; });
        --waiting_[cmd];
    }
    // Ends the hold of `cmd` and lets its waiting bodies go on; how many there were.
    std::int64_t release(const std::string& cmd) {
        std::lock_guard lock(mutex_);
        // Disarming and counting up happen under one lock, so no body can slip into a hold that
        // has just been ended.
        armed_.erase(cmd);
        ++released_[cmd];
        changed_.notify_all();
        // Still the full number, as the woken bodies need this lock before they can count
        // themselves out.
        return waiting_[cmd];
    }
    void close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::int64_t> armed_;
    std::map<std::string, std::uint64_t> released_;
    std::map<std::string, std::int64_t> waiting_;
    bool closing_ = false;
};

// The real bodies; get_status shows what a test pretends besides the state.
class HostCommands final : public commands::ProgramCommands {
public:
    HostCommands(commands::CommandServices services, commands::ModelServices models,
                 std::shared_ptr<StatusOverrides> overrides, std::shared_ptr<BodyHolds> holds)
        : ProgramCommands(std::move(services), std::move(models)),
          overrides_(std::move(overrides)),
          holds_(std::move(holds)) {}

    // Applies the pretended values to the reply; the shell does the same for status events, so a
    // page sees one story from both.
    AppStatus app_status() override {
        AppStatus status = ProgramCommands::app_status();
        overrides_->apply(status);
        return status;
    }

    // The wait comes before the real save, so while it is held the list on disk and in the state
    // is still the old one.
    commands::CommandResult save_dictionary(const std::vector<DictionaryEntry>& entries) override {
        holds_->pass("save_dictionary");
        return ProgramCommands::save_dictionary(entries);
    }
    commands::CommandResult save_corrections(const std::vector<Correction>& corrections) override {
        holds_->pass("save_corrections");
        return ProgramCommands::save_corrections(corrections);
    }
    commands::CommandResult save_snippets(const std::vector<Snippet>& snippets) override {
        holds_->pass("save_snippets");
        return ProgramCommands::save_snippets(snippets);
    }

private:
    std::shared_ptr<StatusOverrides> overrides_;
    std::shared_ptr<BodyHolds> holds_;
};

// One scripted effect on the calls of a command. A "fail" uses `error`, a "delay" uses `ms`, a
// hold uses neither.
struct Armed {
    std::string error;  // fail
    std::chrono::milliseconds ms{0};  // delay
    std::int64_t times = 1;  // negative: every call
};

}  // namespace

class World::Host {
public:
    explicit Host(std::filesystem::path folder) : data_(std::move(folder)) {
        auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
        auto [engine, engine_rx] = channel<app::EngineRequest>();
        inbox_ = std::move(inbox_rx);
        engine_ = std::move(engine_rx);
        // Must exist before the state, which keeps a pointer to it. The overrides are the same
        // object the commands get.
        shell_ = std::make_shared<page_test::ForwardingShell>(send_event, overrides_);
        // What the state and the commands keep captures no `this`: a download's
        // thread may end a moment after the host.
        const auto data = data_;
        state_ = app::new_app_state(
            app::AppStateParts{shell_, sounds_, inbox, engine,
                               [microphones = microphones_] { return microphones->is_blocked(); },
                               [data] { return data / "settings.json"; }},
            load_settings(data_ / "settings.json"));
        commands::CommandServices services{
            state_,
            clipboard_,
            microphones_,
            [system = system_](bool on) { return system->apply_launch(on); },
            [system = system_](const std::string& target) { return system->open(target); },
            [data] {
                return app::WordListPaths{data / "dictionary.json", data / "corrections.json", data / "snippets.json"};
            },
            [data] { return commands::Folders{data, data / "models", data / "logs"}; },
        };
        commands::ModelServices models;
        models.fetch = [this](const std::filesystem::path& dir, const engine::CatalogueEntry& entry,
                              const engine::DownloadProgressFn& progress, const engine::CancelFlag& cancel) {
            return fetches_.fetch(dir, entry, progress, cancel);
        };
        // Every progress report becomes an event: a second passes between any two.
        models.now = [ticks = std::make_shared<std::atomic<std::int64_t>>(0)] {
            return std::chrono::steady_clock::time_point{} + 1s * ++*ticks;
        };
        commands_ = std::make_unique<HostCommands>(services, models, overrides_, body_holds_);
        // Three functions, by their bodies: a check, reading the status, and an install, which
        // either gives the scripted error or answers null.
        commands_->set_update_commands({
            [this] { return check_for_updates(); },
            [this] () -> commands::CommandResult {
                std::lock_guard lock(updates_.lock);
                return updates_.status;
            },
            [this]() -> commands::CommandResult {
                std::lock_guard lock(updates_.lock);
                if (updates_.install_error) return std::unexpected(*updates_.install_error);
                return std::string("null");
            },
        });
        {
            // The listener the controller starts with listens for the settings' shortcut.
            const Settings settings = app::settings_snapshot(*state_);
            // Set before any thread starts, so the first status a page asks for already shows a
            // live shortcut.
            std::lock_guard lock(state_->status_lock);
            state_->status.hotkey = HotkeyStatus{true, std::nullopt};
            state_->status.live_shortcut = app::LiveShortcut{settings.shortcut, settings.shortcut_mode};
        }
        // Started after the commands and the state are complete, as the threads below use both
        // from their first message.
        runtime_ = std::make_unique<commands::Runtime>(commands::Runtime::Options{.workers = 2});
        controller_ = std::thread([this] { run_controller(); });
        engine_thread_ = std::thread([this] { run_engine(); });
        control_thread_ = std::thread([this] { run_controls(); });
        delay_thread_ = std::thread([this] { run_delays(); });
        (void)state_->engine_tx.send(app::engine_request::LoadSelected{});
    }

    ~Host() {
        {
            // Set under the lock, so the control thread cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard lock(controls_lock_);
            closing_ = true;
        }
        controls_changed_.notify_all();
        // First to end, since control messages touch everything else. The thread works off the
        // queue before it returns, so messages that came before the end still get replies.
        control_thread_.join();
        // A waiting recording and fetches end now rather than at their time limits.
        commands::cancel_pending_recording(*state_, "the test host closed");
        if (fetches_.close()) std::this_thread::sleep_for(100ms);  // the download threads' last events
        // Bodies stopped in a hold have to go on before the runtime that runs them is taken down.
        body_holds_->close();
        runtime_.reset();
        // Only after the runtime, as its last replies may still be given to the delay queue; the
        // thread writes out whatever is left there.
        delays_stop_ = true;
        delays_changed_.notify_all();
        delay_thread_.join();
        // Both serve loops look at this flag between messages and notice it within about 50 ms.
        stop_ = true;
        controller_.join();
        engine_thread_.join();
        commands_.reset();
    }

    // Called by the host's reading loop and, for released calls, by the control thread.
    void page_message(const std::string& label, const std::string& text) {
        std::optional<Armed> armed_fail, armed_delay;
        std::uint64_t id = 0;
        if (auto call = commands::parse_call(text)) {
            id = call->id;
            // A hold is tested first and alone: a held call uses up no armed failure or delay.
            // Those are looked up when "release" sends the text through here again.
            if (take_armed(holds_, call->cmd)) {
                std::lock_guard lock(armed_lock_);
                held_.emplace_back(call->cmd, label, text);
                return;
            }
            armed_fail = take_armed(fails_, call->cmd);
            armed_delay = take_armed(delays_, call->cmd);
        }
        // The body does not run at all. A delay armed for the same command still applies, so a
        // failure can also arrive late.
        if (armed_fail) {
            post_reply(label, commands::encode_err(id, armed_fail->error), armed_delay);
            return;
        }
        // The reply may come later from another thread, so the lambda copies the delay instead of
        // referring to it. Text that could not be parsed as a call comes here too, with nothing
        // armed for it.
        commands::handle_page_message(*runtime_, *commands_, label, text,
                                      [this, armed_delay](const std::string& to, std::string json) {
                                          post_reply(to, std::move(json), armed_delay);
                                      });
    }

    // Only queues the text: the reading loop goes on to page calls while a slow control message
    // waits.
    void control(std::string text) {
        {
            std::lock_guard lock(controls_lock_);
            controls_.push_back(std::move(text));
        }
        controls_changed_.notify_all();
    }

private:
    // ---- fail and delay ----
    std::optional<Armed> take_armed(std::map<std::string, Armed>& armed, const std::string& cmd) {
        // Finding and counting down are one step under the lock, so two calls at once cannot share
        // the last use. With times 2, the first call leaves 1, the second removes the entry and
        // the third finds nothing; a negative count is never lowered.
        std::lock_guard lock(armed_lock_);
        auto found = armed.find(cmd);
        if (found == armed.end()) return std::nullopt;
        Armed out = found->second;
        if (found->second.times > 0 && --found->second.times == 0) armed.erase(found);
        return out;
    }

    void post_reply(const std::string& label, std::string json, const std::optional<Armed>& delay) {
        if (!delay) {
            write_line(label + "\t" + json);
            return;
        }
        {
            std::lock_guard lock(delays_lock_);
            // Sorted by due time, not by arrival: a reply delayed 200 ms and one delayed 50 ms
            // right after it come out in reverse order. Equal times keep their order of insertion.
            delayed_.emplace(std::chrono::steady_clock::now() + delay->ms, label + "\t" + json);
        }
        // The new line may be due before the one the thread is waiting for, so it has to look
        // again.
        delays_changed_.notify_all();
    }

    void run_delays() {
        std::unique_lock lock(delays_lock_);
        for (;;) {
            if (delays_stop_) {
                // At the end the remaining lines go out at once, in order of due time, so no page
                // call is left without its reply.
                for (auto& [at, line] : delayed_) write_line(line);
                return;
            }
            if (delayed_.empty()) {
                // A timed wait: the stop flag is set without this lock, so its notify can fall
                // between the test above and the wait.
                delays_changed_.wait_for(lock, 50ms);
                continue;
            }
            auto first = delayed_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                // The key stays valid while the wait releases the lock, because only this thread
                // removes entries. Waking early is harmless, as the loop reads the first entry
                // afresh.
                delays_changed_.wait_until(lock, first->first);
                continue;
            }
            std::string line = std::move(first->second);
            delayed_.erase(first);
            write_line(line);
        }
    }

    // Takes one stand-in's messages until the host ends, keeping their names.
    template <class T, class Handle>
    void serve(Receiver<T>& inbox, std::vector<std::string>& names, std::string (*name)(const T&), Handle handle,
               std::string_view who) {
        while (!stop_) {
            // The time limit is there so that the loop gets back to `stop_` when no message comes.
            auto got = inbox.recv_timeout(50ms);
            auto* message = std::get_if<T>(&got);
            if (!message) continue;
            {
                // Recorded before it is handled, so a message shows in "recorded" even if its
                // handler throws. The lock ends with this block because several handlers take it
                // themselves.
                std::lock_guard lock(record_lock_);
                names.emplace_back(name(*message));
            }
            try {
                handle(*message);
            } catch (const std::exception& e) {
                // One failing handler is logged and the thread goes on serving; an exception
                // leaving the thread would end the process.
                log::error(kHostTarget, "{}: {}", who, e.what());
            }
        }
    }

    // ---- the controller stand-in ----
    void run_controller() {
        // Each alternative goes to the overload made for it; those without one fall to the
        // template below and are only recorded.
        serve(inbox_, controller_log_, controller_message_name,
              [this](app::ControllerMessage& m) { std::visit([this](auto& kind) { on_controller(kind); }, m); },
              "controller stand-in");
    }

    template <class M>
    void on_controller(M&) {}

    // Starts from Idle and stops from Recording; during Processing the message does nothing.
    void on_controller(app::message::ToggleDictation&) {
        DictationPhase phase = current_phase();
        if (phase == DictationPhase::Idle) start_dictation();
        else if (phase == DictationPhase::Recording) stop_dictation();
    }
    void on_controller(app::message::FinishDictation&) {
        if (current_phase() == DictationPhase::Recording) stop_dictation();
    }
    // Going back to Idle also settles a transcription still under way: its result then finds no
    // Processing phase and is dropped.
    void on_controller(app::message::CancelDictation&) {
        if (current_phase() == DictationPhase::Idle) return;
        set_phase(DictationPhase::Idle);
        app::set_pill_state(*state_, PillState{PillState::Hidden{}});
        app::emit_status(*state_);
    }
    void on_controller(app::message::Transcribed& m) {
        // Accepts a result only while one is awaited, so an answer that comes after a cancel is
        // neither pasted nor stored.
        if (current_phase() != DictationPhase::Processing) return;
        if (m.result) {
            {
                // Text and phase change under one lock, so a reader of the status cannot see Idle
                // without the new dictation.
                std::lock_guard lock(state_->status_lock);
                state_->status.last_dictation = LastDictation{*m.result, unix_millis(), true};
                state_->status.phase = DictationPhase::Idle;
            }
            (void)clipboard_->paste_text(*m.result, false, {});
            app::play_settings_cue(*state_, Cue::Done);
            app::set_pill_state(*state_, PillState{PillState::Hidden{}});
        } else {
            set_phase(DictationPhase::Idle);
            app::play_settings_cue(*state_, Cue::Error);
            // The pill shows the error text; the last dictation in the status stays as it was.
            app::set_pill_state(*state_, PillState{PillState::Error{m.result.error()}});
        }
        app::emit_status(*state_);
    }
    void on_controller(app::message::ReinstallShortcut&) {
        const Settings settings = app::settings_snapshot(*state_);
        std::optional<std::string> refusal;
        {
            // The refusal is copied out first, so this lock and the status lock are never held
            // together here.
            std::lock_guard lock(record_lock_);
            refusal = shortcut_refusal_;
        }
        {
            std::lock_guard lock(state_->status_lock);
            if (refusal) {
                // A refusal leaves `live_shortcut` alone, so the status goes on naming the
                // shortcut that was live before.
                state_->status.hotkey = HotkeyStatus{false, refusal};
            } else {
                state_->status.hotkey = HotkeyStatus{true, std::nullopt};
                state_->status.live_shortcut = app::LiveShortcut{settings.shortcut, settings.shortcut_mode};
            }
        }
        app::emit_status(*state_);
    }
    void on_controller(app::message::StartShortcutRecording& m) {
        std::lock_guard lock(record_lock_);
        // Keeps the sender until the "recorder" op answers through it; a second start replaces the
        // first one's sender.
        recorder_ = m.reply;
        ++recorder_starts_;
    }
    void on_controller(app::message::StopShortcutRecording&) {
        std::lock_guard lock(record_lock_);
        // Drops the sender without an answer and counts the stop, which "recorder" reports.
        recorder_.reset();
        ++recorder_stops_;
    }
    void on_controller(app::message::MicTestOn&) { set_mic_test(true); }
    void on_controller(app::message::MicTestOff&) { set_mic_test(false); }
    // Agrees at once, whatever the phase.
    void on_controller(app::message::MayInstall& m) { m.reply.send(true); }

    void set_mic_test(bool on) {
        std::lock_guard lock(record_lock_);
        mic_test_ = on;
    }

    DictationPhase current_phase() {
        std::lock_guard lock(state_->status_lock);
        return state_->status.phase;
    }
    // Changes the status only; callers emit it after the pill has been changed too.
    void set_phase(DictationPhase phase) {
        std::lock_guard lock(state_->status_lock);
        state_->status.phase = phase;
    }

    void start_dictation() {
        set_phase(DictationPhase::Recording);
        app::play_settings_cue(*state_, Cue::Start);
        app::set_pill_state(*state_, PillState{PillState::Recording{true}});
        app::emit_status(*state_);
    }
    void stop_dictation() {
        set_phase(DictationPhase::Processing);
        app::play_settings_cue(*state_, Cue::Stop);
        app::set_pill_state(*state_, PillState{PillState::Processing{}});
        app::emit_status(*state_);
        (void)state_->engine_tx.send(app::engine_request::Transcribe{{}, {}, std::nullopt, ++dictation_id_});
    }

    // ---- the engine worker stand-in ----
    void run_engine() {
        serve(engine_, engine_log_, engine_request_name, [this](app::EngineRequest& r) { answer_engine(r); },
              "engine stand-in");
    }

    // A prewarm request matches none of the branches and is only recorded by serve().
    void answer_engine(app::EngineRequest& request) {
        if (std::holds_alternative<app::engine_request::LoadSelected>(request)) {
            load_selected();
        } else if (auto* unload = std::get_if<app::engine_request::Unload>(&request)) {
            // The sender of an unload gets its answer straight away, as there is nothing to free.
            unload->reply.send(std::monostate{});
        } else if (auto* transcribe = std::get_if<app::engine_request::Transcribe>(&request)) {
            std::expected<std::string, std::string> result;
            {
                std::lock_guard lock(record_lock_);
                // A scripted error wins over the text and stays until a "dictation" message clears
                // it.
                if (transcript_error_) result = std::unexpected(*transcript_error_);
                else result = transcript_;
            }
            (void)state_->inbox_tx.send(app::message::Transcribed{std::move(result), transcribe->id});
        }
    }

    // Judges by the files in the data folder, so sized files made by a fetch or a "download"
    // message count. An unknown model id is shown as not installed. Besides the engine thread, the
    // control thread calls this too.
    void load_selected() {
        const std::string id = app::settings_snapshot(*state_).model;
        const auto* entry = engine::find_model(id);
        if (entry && engine::is_installed(data_ / "models", *entry))
            app::set_engine_state(*state_, id, ModelStatus::Ready{"cpu"});
        else
            app::set_engine_state(*state_, id, ModelStatus::NotInstalled{});
    }

    commands::CommandResult check_for_updates() {
        std::string status;
        {
            std::lock_guard lock(updates_.lock);
            // The scripted find stays armed, so repeated checks give the same result until it is
            // changed.
            if (updates_.check) updates_.status = *updates_.check;
            status = updates_.status;
        }
        // Sent from a copy after the lock is released; the page gets the same text twice, first as
        // an event and then as the reply.
        send_event(app::kMainWindow, "update", status);
        return status;
    }

    // ---- control messages ----
    void run_controls() {
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(controls_lock_);
                controls_changed_.wait(lock, [this] { return closing_ || !controls_.empty(); });
                // Returns only on an empty queue, so closing still lets queued messages run.
                if (controls_.empty()) return;
                text = std::move(controls_.front());
                controls_.pop_front();
            }
            const auto tab = text.find('\t');
            // For "7<TAB>{...}" the id is "7" and the answer starts "@reply<TAB>7<TAB>". Without a
            // tab the whole text becomes the id, so even that refusal can be matched to its
            // message.
            const std::string id = text.substr(0, tab);
            std::string reply;
            try {
                if (tab == std::string::npos) refuse("a control message is \"N<TAB>JSON\"");
                auto parsed = json::parse(std::string_view(text).substr(tab + 1));
                if (!parsed || !parsed->is_object()) refuse("a control message is a JSON object");
                reply = compact(json::Object{{"ok", run_control(*parsed)}});
            } catch (const ControlError& e) {
                reply = compact(json::Object{{"err", json::Value(e.text)}});
            } catch (const std::exception& e) {
                // Other failures become a reply as well, so the sender is not left waiting and the
                // thread lives on.
                reply = compact(json::Object{{"err", json::Value(std::string("the host failed: ") + e.what())}});
            }
            write_line("@reply\t" + id + "\t" + reply);
        }
    }

    // Takes the route of a real status reply, overrides and encoding included, so a test compares
    // against what pages receive.
    json::Value status_json() {
        return *json::parse(encode_status_reply(commands_->app_status()));
    }

    json::Value run_control(const json::Value& c) {
        const std::string op = need_text(c, "op");
        if (op == "status") return control_status(c);
        if (op == "pill") {
            app::set_pill_state(*state_, parse_pill(need(c, "state")));
            return json::Value();
        }
        if (op == "emit") {
            const auto* payload = member(c, "payload");
            // Goes through the shell, not straight to the output, so an emitted "status" has the
            // overrides applied too. A missing payload is sent as null.
            shell_->emit(need_text(c, "window"), need_text(c, "event"), payload ? compact(*payload) : "null");
            return json::Value();
        }
        if (op == "fail" || op == "delay") {
            const std::string cmd = need_text(c, "cmd");
            Armed armed;
            armed.times = int_of(c, "times", 1);
            auto& table = op == "fail" ? fails_ : delays_;
            bool clear;
            if (op == "fail") {
                const auto error = text_of(c, "error");
                // A missing or null error disarms the failure; for a delay, zero or fewer
                // milliseconds do the same.
                clear = !error;
                armed.error = error.value_or("");
            } else {
                armed.ms = std::chrono::milliseconds(int_of(c, "ms", 0));
                clear = armed.ms.count() <= 0;
            }
            std::lock_guard lock(armed_lock_);
            // One entry per command and table: arming again replaces the old entry with its
            // remaining count.
            if (clear || armed.times == 0) table.erase(cmd);
            else table[cmd] = armed;
            return json::Value();
        }
        if (op == "hold") {
            Armed armed;
            armed.times = int_of(c, "times", 1);
            // Two kinds of hold. By default the call is kept before the program sees it; with
            // "running" true its body starts and stops inside, which works for the three list
            // saves that pass through BodyHolds.
            if (const auto* running = member(c, "running"); running && running->is_bool() && running->as_bool()) {
                body_holds_->arm(need_text(c, "cmd"), armed.times);
                return json::Value();
            }
            std::lock_guard lock(armed_lock_);
            holds_[need_text(c, "cmd")] = armed;
            return json::Value();
        }
        if (op == "release") {
            const std::string cmd = need_text(c, "cmd");
            std::vector<std::pair<std::string, std::string>> calls;
            {
                std::lock_guard lock(armed_lock_);
                // Disarmed before the calls are replayed, as they would otherwise be held again.
                holds_.erase(cmd);
                // Moves out the calls of this command in their order of arrival; held calls of
                // other commands stay.
                std::erase_if(held_, [&](auto& held) {
                    if (std::get<0>(held) != cmd) return false;
                    calls.emplace_back(std::move(std::get<1>(held)), std::move(std::get<2>(held)));
                    return true;
                });
            }
            const std::int64_t running = body_holds_->release(cmd);
            // Replayed after the lock is released, because page_message takes it itself.
            for (const auto& [label, text] : calls) page_message(label, text);
            // Counts both kinds: 2 calls kept outside plus 1 body waiting inside gives 3.
            return json::Value(static_cast<std::int64_t>(calls.size()) + running);
        }
        if (op == "microphones") return control_microphones(c);
        if (op == "recorder") return control_recorder(c);
        if (op == "download") return control_download(c);
        if (op == "update") return control_update(c);
        if (op == "clipboard") {
            std::lock_guard lock(clipboard_->lock);
            // Here and in the ops below, leaving the key out keeps the present error, while null
            // clears it; hence the separate test for presence.
            if (member(c, "error")) clipboard_->copy_error = text_or_null(c, "error");
            return json::Object{
                {"text", clipboard_->copies.empty() ? json::Value() : clipboard_->copies.back()},
                {"copies", json::Value(clipboard_->copies)},
                {"pastes", json::Value(clipboard_->pastes)}};
        }
        if (op == "launch") {
            std::lock_guard lock(system_->lock);
            if (member(c, "refusal")) system_->launch_refusal = text_or_null(c, "refusal");
            if (const auto* entry = member(c, "entry"); entry && entry->is_bool()) system_->launch_entry = entry->as_bool();
            return json::Object{{"entry", json::Value(system_->launch_entry)},
                                {"calls", json::Value(system_->launch_calls)}};
        }
        if (op == "opened") {
            std::lock_guard lock(system_->lock);
            if (member(c, "error")) system_->open_error = text_or_null(c, "error");
            return json::Value(system_->opened);
        }
        if (op == "dictation") {
            std::lock_guard lock(record_lock_);
            if (auto text = text_of(c, "text")) transcript_ = *text;
            if (member(c, "error")) transcript_error_ = text_or_null(c, "error");
            return json::Value();
        }
        if (op == "shortcut") {
            std::lock_guard lock(record_lock_);
            // No presence test here: a message without "refuse" clears the refusal. It takes
            // effect at the next reinstall message.
            shortcut_refusal_ = text_or_null(c, "refuse");
            return json::Value();
        }
        if (op == "recorded") {
            json::Array controller, engine;
            bool mic_test;
            {
                // One lock for both logs and the microphone test, so they belong to the same
                // moment; sounds and shell are read afterwards under their own locks.
                std::lock_guard lock(record_lock_);
                for (const auto& name : controller_log_) controller.emplace_back(name);
                for (const auto& name : engine_log_) engine.emplace_back(name);
                mic_test = mic_test_;
            }
            return json::Object{{"controller", json::Value(std::move(controller))},
                                {"engine", json::Value(std::move(engine))},
                                {"mic_test", json::Value(mic_test)},
                                {"sounds", sounds_->recorded()},
                                {"main_window_shown", json::Value(shell_->main_window_shown())}};
        }
        refuse("unknown op \"" + op + "\"");
    }

    json::Value control_status(const json::Value& c) {
        const auto* set = member(c, "set");
        if (set && !set->is_object()) refuse("\"set\" must be an object");
        if (set) {
            // Members are applied one by one in the order given. A refusal keeps those already
            // applied and ends the message before the status is emitted.
            for (const auto& m : set->as_object()) {
                const json::Value& v = m.value;
                if (m.key == "model_name") {
                    std::lock_guard lock(overrides_->lock);
                    // A value that is no string, such as null, ends the pretence.
                    overrides_->model_name = v.is_string() ? std::optional(v.as_string()) : std::nullopt;
                } else if (m.key == "platform_supported") {
                    std::lock_guard lock(overrides_->lock);
                    overrides_->platform_supported = v.is_bool() ? std::optional(v.as_bool()) : std::nullopt;
                } else if (m.key == "microphone_blocked") {
                    std::lock_guard lock(microphones_->lock);
                    microphones_->blocked = v.is_bool() && v.as_bool();
                } else if (m.key == "phase") {
                    // Changes the phase alone: pill, sounds and engine are not touched, unlike a
                    // toggle sent through the controller.
                    set_phase(parse_phase(v));
                } else if (m.key == "model") {
                    auto state = parse_model_state(v);
                    std::lock_guard lock(state_->status_lock);
                    state_->status.model_id = text_of(v, "id").value_or(app::settings_snapshot(*state_).model);
                    state_->status.engine_state = std::move(state);
                } else if (m.key == "hotkey") {
                    std::lock_guard lock(state_->status_lock);
                    state_->status.hotkey = HotkeyStatus{bool_of(v, "active", false), text_of(v, "message")};
                } else if (m.key == "last_dictation") {
                    std::optional<LastDictation> last;
                    if (!v.is_null())
                        last = LastDictation{need_text(v, "text"),
                                             static_cast<std::uint64_t>(int_of(v, "at", 0)), bool_of(v, "pasted", true)};
                    std::lock_guard lock(state_->status_lock);
                    state_->status.last_dictation = std::move(last);
                } else if (m.key == "downloads") {
                    // The given map replaces the whole set of downloads, so an empty object clears
                    // it.
                    if (!v.is_object()) refuse("\"downloads\" must be an object");
                    std::map<std::string, DownloadProgress> downloads;
                    for (const auto& d : v.as_object())
                        downloads[d.key] = DownloadProgress{static_cast<std::uint64_t>(int_of(d.value, "done", 0)),
                                                            static_cast<std::uint64_t>(int_of(d.value, "total", 0))};
                    std::lock_guard lock(state_->status_lock);
                    state_->status.downloads = std::move(downloads);
                } else if (m.key == "shortcut" || m.key == "shortcut_mode") {
                    const Settings settings = app::settings_snapshot(*state_);
                    std::lock_guard lock(state_->status_lock);
                    // Starts from the live shortcut, or from the settings when there is none, so
                    // that setting one half keeps the other.
                    auto live = state_->status.live_shortcut.value_or(
                        app::LiveShortcut{settings.shortcut, settings.shortcut_mode});
                    if (m.key == "shortcut") live.shortcut = need_text(*set, "shortcut");
                    else live.mode = need_text(*set, "shortcut_mode") == "toggle" ? ShortcutMode::Toggle
                                                                                   : ShortcutMode::Hold;
                    state_->status.live_shortcut = live;
                } else {
                    refuse("the status has no \"" + m.key + "\" to set");
                }
            }
        }
        // Merely reading the status sends no event to the pages unless "send" is true.
        if (set || bool_of(c, "send", false)) app::emit_status(*state_);
        return status_json();
    }

    json::Value control_microphones(const json::Value& c) {
        std::lock_guard lock(microphones_->lock);
        if (const auto* list = member(c, "list")) {
            if (!list->is_array()) refuse("\"list\" must be an array");
            // Built aside and swapped in at the end, so a bad entry is refused with the old list
            // still whole.
            std::vector<app::MicrophoneEntry> devices;
            for (const auto& d : list->as_array())
                devices.push_back({need_text(d, "id"), need_text(d, "name"), bool_of(d, "is_default", false)});
            microphones_->devices = std::move(devices);
        }
        if (const auto* blocked = member(c, "blocked"); blocked && blocked->is_bool())
            microphones_->blocked = blocked->as_bool();
        return json::Value();
    }

    json::Value control_recorder(const json::Value& c) {
        using hotkey::RecordingUpdate;
        std::optional<RecordingUpdate> update;
        // One message sends one update: an "outcome" wins over "progress", and that wins over
        // "live".
        if (bool_of(c, "live", false)) update = RecordingUpdate{.kind = RecordingUpdate::Kind::Live};
        if (auto chord = text_of(c, "progress"))
            update = RecordingUpdate{.kind = RecordingUpdate::Kind::Progress, .text = *chord};
        if (const auto* outcome = member(c, "outcome")) update = parse_outcome(*outcome);
        // The recording may be asked for a moment after the click that starts it.
        const auto deadline =
            std::chrono::steady_clock::now() + (update ? std::chrono::milliseconds(int_of(c, "wait", 5000)) : 0ms);
        for (;;) {
            {
                std::lock_guard lock(record_lock_);
                const bool pending = recorder_.has_value();
                // Returns when there is nothing to send, when a recording waits, or when time is
                // up. Without an update this is true on the first round, so a plain query does not
                // wait.
                if (!update || pending || std::chrono::steady_clock::now() >= deadline) {
                    bool sent = false;
                    if (update && pending) {
                        sent = recorder_->send(*update);
                        // A final update ends the recording, so the reply says pending false; live
                        // and progress updates keep the sender for the next message.
                        if (update->is_final()) recorder_.reset();
                    }
                    if (update && !sent) refuse("no shortcut recording is pending");
                    return json::Object{{"pending", json::Value(recorder_.has_value())},
                                        {"starts", json::Value(recorder_starts_)},
                                        {"stops", json::Value(recorder_stops_)}};
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    json::Value control_download(const json::Value& c) {
        const auto& entry = need_model(c);
        const std::string id(entry.id);
        const auto models = data_ / "models";
        std::error_code ignored;
        std::filesystem::create_directories(models, ignored);
        if (const auto* part = member(c, "part")) {
            const auto bytes = part->is_integer() ? part->as_unsigned() : 0;
            // Zero removes the part file, and so does a value that is no integer.
            if (bytes == 0) std::filesystem::remove(engine::partial_path(models, entry), ignored);
            else FakeFetches::write_sized(engine::partial_path(models, entry), bytes);
        }
        if (const auto* installed = member(c, "installed"); installed && installed->is_bool()) {
            if (installed->as_bool()) FakeFetches::write_sized(engine::model_path(models, entry), entry.bytes());
            else std::filesystem::remove(engine::model_path(models, entry), ignored);
            // Files changed behind the engine's back alter the shown state only if they belong to
            // the selected model.
            if (app::settings_snapshot(*state_).model == id) load_selected();
        }
        std::optional<FetchStep> step;
        // The last match wins: "error" over "finish" over "done". With "done" 1000 and no "total",
        // the step reports 1000 of the model's catalogue size.
        if (member(c, "done"))
            step = FetchStep{FetchStep::Kind::Progress, static_cast<std::uint64_t>(int_of(c, "done", 0)),
                             static_cast<std::uint64_t>(int_of(c, "total", static_cast<std::int64_t>(entry.bytes())))};
        if (bool_of(c, "finish", false)) step = FetchStep{FetchStep::Kind::Finish};
        if (auto error = text_of(c, "error")) step = FetchStep{FetchStep::Kind::Error, 0, 0, *error};
        // Waits for the fetch to start and then for the step to take effect, so the values in the
        // reply below describe the time after it.
        if (step && !fetches_.drive(id, *step, std::chrono::milliseconds(int_of(c, "wait", 5000))))
            refuse("no download of " + id + " is running");
        return json::Object{{"running", json::Value(fetches_.running(id))},
                            {"installed", json::Value(engine::is_installed(models, entry))},
                            {"partial_bytes", json::Value(engine::partial_size(models, entry))}};
    }

    json::Value control_update(const json::Value& c) {
        std::optional<std::string> status;
        {
            std::lock_guard lock(updates_.lock);
            // complete() refuses before the assignment, so a bad status leaves the old one in
            // place.
            if (const auto* s = member(c, "status")) status = updates_.status = compact(ScriptedUpdates::complete(*s));
            // Null disarms the scripted find; later checks then report the status as it stands.
            if (const auto* check = member(c, "check"))
                updates_.check = check->is_null() ? std::nullopt
                                                  : std::optional(compact(ScriptedUpdates::complete(*check)));
            if (member(c, "install_error")) updates_.install_error = text_or_null(c, "install_error");
        }
        // Sent without the lock. Pages hear of a new status by default; "send" false changes it
        // silently.
        if (status && bool_of(c, "send", true)) send_event(app::kMainWindow, "update", *status);
        std::lock_guard lock(updates_.lock);
        return *json::parse(updates_.status);
    }

    static const json::Value& need(const json::Value& object, std::string_view key) {
        const auto* v = member(object, key);
        if (!v) refuse("\"" + std::string(key) + "\" is missing");
        return *v;
    }

    std::filesystem::path data_;
    std::shared_ptr<StatusOverrides> overrides_ = std::make_shared<StatusOverrides>();
    std::shared_ptr<page_test::ForwardingShell> shell_;
    std::shared_ptr<page_test::RecordingSounds> sounds_ = std::make_shared<page_test::RecordingSounds>();
    std::shared_ptr<page_test::ScriptedClipboard> clipboard_ = std::make_shared<page_test::ScriptedClipboard>();
    std::shared_ptr<page_test::ScriptedMicrophones> microphones_ =
        std::make_shared<page_test::ScriptedMicrophones>();
    std::shared_ptr<page_test::RecordingSystem> system_ = std::make_shared<page_test::RecordingSystem>();
    Receiver<app::ControllerMessage> inbox_;
    Receiver<app::EngineRequest> engine_;
    std::shared_ptr<app::AppState> state_;
    FakeFetches fetches_;
    ScriptedUpdates updates_;
    std::shared_ptr<BodyHolds> body_holds_ = std::make_shared<BodyHolds>();
    std::unique_ptr<HostCommands> commands_;
    std::unique_ptr<commands::Runtime> runtime_;

    // Guards the three tables and the held calls below, used by page calls and control messages
    // alike.
    std::mutex armed_lock_;
    std::map<std::string, Armed> fails_;
    std::map<std::string, Armed> delays_;
    std::map<std::string, Armed> holds_;
    // Held calls, in order: command, window, message.
    std::vector<std::tuple<std::string, std::string, std::string>> held_;

    std::mutex delays_lock_;
    std::condition_variable delays_changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::string> delayed_;

    // Guards the fields from here down to `shortcut_refusal_`, shared by the controller, engine
    // and control threads. It is not recursive, so do not call a method that takes it while
    // holding it.
    std::mutex record_lock_;
    std::vector<std::string> controller_log_;
    std::vector<std::string> engine_log_;
    // Set while a shortcut recording waits for an answer, empty otherwise.
    std::optional<Sender<hotkey::RecordingUpdate>> recorder_;
    std::int64_t recorder_starts_ = 0;
    std::int64_t recorder_stops_ = 0;
    bool mic_test_ = false;
    std::string transcript_ = "Hello from the test host.";
    std::optional<std::string> transcript_error_;
    std::optional<std::string> shortcut_refusal_;
    // Used by the controller thread alone, so it needs no lock.
    std::uint64_t dictation_id_ = 0;

    std::mutex controls_lock_;
    std::condition_variable controls_changed_;
    std::deque<std::string> controls_;
    bool closing_ = false;

    // Atomic because the loops read it without holding a lock.
    std::atomic<bool> stop_{false};
    std::atomic<bool> delays_stop_{false};
    std::thread controller_;
    std::thread engine_thread_;
    std::thread control_thread_;
    std::thread delay_thread_;
};

void write_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed for each line, since stdout to a pipe is buffered and the reader would otherwise
    // wait for lines already written.
    std::fflush(stdout);
}

World::World(std::filesystem::path data_dir) : host_(std::make_unique<Host>(std::move(data_dir))) {}
// Defined here, where Host is a complete type, because destroying `host_` has to run its
// destructor.
World::~World() = default;
void World::page_message(const std::string& label, const std::string& text) { host_->page_message(label, text); }
void World::control(std::string text) { host_->control(std::move(text)); }

}  // namespace quelvorant::page_test
