#pragma once
// The dictation controller: the one owner of the state of dictation. It runs on
// the thread "quelvorant-dictation" and changes its record only for a message
// from its inbox (`dispatch`) or a deadline falling due (`tick`); the thread is
// a thin loop around the two (dictation_thread.h). Time comes from the injected
// clock, so every deadline is testable without sleeping.
//
// Not thread-safe: one thread owns a `DictationController`; everyone else sends
// it a `ControllerMessage`.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_state.h"
#include "app/controller/ports.h"
#include "app/messages.h"
#include "core/pipeline/cleanup.h"

namespace quelvorant::app {

inline constexpr std::string_view kControllerLogTarget = "quelvorant_app::controller";

inline constexpr std::chrono::seconds kLongestDictation{600};
inline constexpr std::chrono::seconds kLongestMicTest{20};
inline constexpr std::chrono::seconds kNoticeShownFor{6};
inline constexpr std::chrono::milliseconds kModifierOnlyConfirmDelay{150};
// Shorter takes (0.3 s at 16 kHz) are dropped.
inline constexpr std::size_t kShortestTake = 4800;
// With nothing pending the loop still wakes once an hour.
inline constexpr std::chrono::seconds kIdleWait{3600};
// A retry of a new shortcut that falls due during a dictation or a shortcut recording
// is looked at again this much later.
inline constexpr std::chrono::seconds kRetryWhenBusyAgainIn{1};

inline constexpr std::string_view kPanicNotice = "Something went wrong — try again";
inline constexpr std::string_view kCopiedNotice = "Couldn't paste here — copied. Press Ctrl+V";
inline constexpr std::string_view kCopiedAfterEarlierNotice =
    "Couldn't paste here — copied after the earlier one. Press Ctrl+V";
// How long the end of the program waits for the controller to hand the held texts over.
inline constexpr std::chrono::seconds kQuitHandOverWait{10};
// At Quit, the takes still to be transcribed get as long as they lasted (a model that
// keeps up with speech needs less), at least 10 s for a short take or a slow first
// pass, at most 30 s: longer than a user waits for a program to close, and Quit again
// ends at once. The engine's own limit for a runaway take is far longer.
inline constexpr std::chrono::seconds kFinishAtQuitAtLeast{10};
inline constexpr std::chrono::seconds kFinishAtQuitAtMost{30};
// The main thread waits that long for the controller to finish, and the hand-over's
// time on top, before it ends the program without an answer.
inline constexpr std::chrono::seconds kFinishAtQuitWait = kFinishAtQuitAtMost + kQuitHandOverWait;
// How long the exit's fallback waits for a paste under way to stand aside or end, or
// for a controller already putting the held texts on the clipboard.
inline constexpr std::chrono::seconds kExitFallbackGrace{5};
inline constexpr std::string_view kFinishingNotice = "Finishing the dictation before quitting — Quit again to stop now";

// The three word-list files, read anew for every dictation.
struct WordListPaths {
    std::filesystem::path dictionary;
    std::filesystem::path corrections;
    std::filesystem::path snippets;
};

// The files in the user's data folder.
WordListPaths resolve_word_list_paths();

// What the controller drives. Every member must be set.
struct ControllerServices {
    std::shared_ptr<AppState> shared;
    std::shared_ptr<Microphone> microphone;
    std::shared_ptr<ShortcutListeners> listeners;
    std::shared_ptr<Paste> paste;
    std::shared_ptr<Foreground> foreground;
    std::shared_ptr<const Clock> clock;
    WordListPaths word_lists;
};

// The running microphone take: a dictation or a microphone test.
struct ActiveCapture {
    std::unique_ptr<MicrophoneCapture> microphone;
    Instant started_at{};
    bool is_test = false;
    bool confirmed = false;  // start cue played, pill recording; a test starts confirmed
    bool started_by_toggle = false;
    bool hands_free = false;  // a hold-mode double press: it ends at the next press
};

struct PendingPaste {
    std::string text;
    bool press_enter = false;
};

// Why a dictation cannot start.
struct Refusal {
    enum class Kind : std::uint8_t { NoModel, ModelFailed, ProcessorUnsupported, MicrophoneBlocked };
    Kind kind = Kind::NoModel;
    std::string message;  // ModelFailed and ProcessorUnsupported
};

// What the clean-up pipeline needs of the word lists and settings, and the
// terms again as the engine's vocabulary.
struct LoadedCleanupContext {
    pipeline::CleanupContext context;
    std::vector<std::string> vocabulary;
};

// What the app classifier is asked about the foreground application: its
// process name without ".exe" and its window title.
struct ClassifyInputs {
    std::string name;
    std::optional<std::string> title;
    bool operator==(const ClassifyInputs&) const = default;
};

// None (the category is `Other`) without a foreground application.
std::optional<ClassifyInputs> classification_inputs(const std::optional<ForegroundApp>& app);

// At the program's end: dictations still waiting to be pasted go on the clipboard,
// in order, after a text left there before; with none, a restore still to come runs.
void copy_held_at_exit(AppState& shared, Paste& paste);

// At the program's end, on the main thread: the controller finishes the paste under
// way and runs `copy_held_at_exit` itself, so nothing it pastes later replaces the
// held texts. A controller that does not answer within `wait` is done without.
// Without the answer, pastes stop first: a paste under way may stand aside or end,
// and only the texts it did not paste are copied, once.
void hand_over_at_exit(AppState& shared, Paste& paste, std::chrono::milliseconds wait = kQuitHandOverWait,
                       std::chrono::milliseconds grace = kExitFallbackGrace);

// The user's Quit (the tray, or closing the main window without a tray). The first asks
// the controller to finish the dictation under way and ends the program once it has,
// or after `wait` without an answer; a second ends it at once. Main thread only.
class QuitRequests {
public:
    explicit QuitRequests(std::function<void()> end_program,
                          std::chrono::milliseconds wait = kFinishAtQuitWait);
    ~QuitRequests();  // waits for the waiting thread, which a test's controller has answered
    QuitRequests(const QuitRequests&) = delete;
    QuitRequests& operator=(const QuitRequests&) = delete;

    void quit(AppState& shared);

private:
    std::function<void()> end_once_;
    std::chrono::milliseconds wait_;
    bool asked_ = false;
    std::thread waiting_;
};

// The shortcut consists of modifiers only ("Ctrl+Win", "LeftCtrl+Win"), so a
// press is confirmed only after a short delay.
bool is_modifier_only_shortcut(std::string_view shortcut);

class DictationController {
public:
    DictationController(ControllerServices services, Sender<ControllerMessage> inbox);
    ~DictationController();
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    // One message from the inbox.
    void dispatch(ControllerMessage message);
    // The deadlines due at `now`, in their fixed order.
    void tick(Instant now);
    // The earliest pending deadline, if any.
    std::optional<Instant> next_deadline() const;
    // After a handler or the tick threw: drop the take and the pending start,
    // tell the user, and carry on with the queues and the listener as they are.
    void recover_after_panic();
    // When delivering fails during a recovery: every held text goes on the clipboard at once.
    void copy_held_after_failure();

    // An error or info notice on the pill for a few seconds, shown only while
    // no dictation is recording; a newer one replaces it.
    void show_notice(PillState notice);
    // Stores the phase (emitting the status when it changed) and hides an idle pill.
    void publish_phase();

    // The shortcut the listener answers to: the running one, else the settings'.
    LiveShortcut listening_shortcut() const;
    // The pill while a confirmed dictation records.
    PillState recording_pill() const;
    // The pill with no recording on screen: "processing" while an answer is awaited, else hidden.
    PillState resting_pill() const;

    // A dictation is recording: a capture that is not a microphone test, confirmed or not.
    bool dictation_recording() const;
    // No dictation is recording.
    bool quiet() const { return !dictation_recording(); }
    // A press of the shortcut waits in the inbox: its recording comes before any paste.
    bool press_waiting() const;
    // The program is ending: no further paste starts.
    bool quit_waiting() const;
    // The main thread's fallback at exit has the held texts: no paste starts or waits on.
    bool exit_fallback_began() const;
    // The press that held texts back is over: nothing records, no refusal waits for its
    // confirmation, and the user's chord is up. Held texts go out only then.
    bool press_over() const;

    // ---- Steps of a dictation --------------------------------------------------------
    void start_dictation(bool modifier_only, bool started_by_toggle);
    void confirm_dictation();
    std::optional<Refusal> check_ready() const;
    void refuse_dictation(const Refusal& refusal);
    // A hold-mode dictation went hands-free: the pill offers Finish from now on.
    void went_hands_free();
    LoadedCleanupContext load_cleanup_context(const Settings& settings) const;
    void finish_recording();
    void discard_dictation();
    void handle_transcribed(message::Transcribed transcribed);
    void deliver_text();
    // The held texts, oldest first: those not delivered, then those waiting to be
    // pasted (not Enter alone). What the end of the program puts on the clipboard.
    std::vector<std::string> held_texts() const;
    // After the held texts changed: all of them for the exit, and as the last dictation
    // those not delivered, else the newest waiting one.
    void publish_held();
    // The user copied `text` from the tray or the page: the texts not delivered it holds are.
    void dictation_copied(const std::string& text);
    bool give_focus_back(WindowHandle target);

    // ---- Microphone test and shortcut --------------------------------------------------
    void mic_test_on();
    void stop_mic_test();
    void install_shortcut();
    void start_shortcut_recording(message::StartShortcutRecording request);
    void stop_shortcut_recording();

    // ---- The record --------------------------------------------------------------------
    WindowHandle target = 0;  // gets the dictation's text; chosen at each start
    Sender<ControllerMessage> inbox;  // for the shortcut listener's event handler; also looked into for a press
    std::optional<ActiveCapture> capture;
    std::optional<Refusal> pending_refusal;
    std::deque<std::uint64_t> in_flight;  // sent to the engine, not answered yet
    std::deque<PendingPaste> paste_queue;
    // Texts that reached neither the app nor the clipboard, oldest first: held until the
    // user copies them, a later text goes on the clipboard after them, or the program ends.
    std::vector<std::string> undelivered;
    std::optional<Instant> tap_deadline;
    std::optional<Instant> notice_deadline;
    std::optional<Instant> retry_deadline;
    std::unique_ptr<ShortcutListener> listener;
    std::optional<LiveShortcut> live_shortcut;  // what `listener` listens for
    std::uint64_t next_id = 1;
    std::optional<std::string_view> install_wait_reason;
    std::uint64_t retry_count = 0;  // 0..3
    bool update_installing = false;
    bool delivery_failed = false;  // a delivery threw with its texts back in the queue
    bool quitting = false;         // the held texts went on the clipboard for the end of the program
    // Quit was chosen: nothing is pasted or started; the reply goes once `in_flight` is
    // empty or at `quit_deadline`.
    bool finishing_for_quit = false;
    std::optional<Instant> quit_deadline;
    ReplySender<std::monostate> finished_reply;
    std::map<std::uint64_t, float> take_seconds;  // each take in flight: its length

    const ControllerServices& services() const { return services_; }

private:
    AppState& shared() const { return *services_.shared; }
    Instant now() const { return services_.clock->now(); }
    // WM_APP+3 or WM_APP+4 to the listener's hook thread, only while one runs.
    void post_to_hook(std::uint32_t message);
    void end_from_outside();
    void may_install(message::MayInstall request);
    void installer_failed();
    void quit(message::Quit request);
    void finish_before_quit(message::FinishBeforeQuit request);
    // Answers the finish before Quit once nothing is left to transcribe or the time ran out.
    void answer_finish_when_done(Instant at);
    // Logs each take still in flight as dropped, with its length, and forgets it.
    void drop_unfinished(std::string_view why);
    void emit_main(std::string_view event, std::string payload_json);
    void choose_target();
    void send_take(std::vector<float> samples, Instant started_at);
    void clean_and_queue(std::uint64_t id, std::string_view raw_text);
    // The cleaned entry to paste, or none (scratched, nothing heard). `kept` follows the
    // text as far as cleaning got, for the caller to save should a step throw.
    std::optional<PendingPaste> clean_for_paste(std::uint64_t id, std::string_view raw_text, std::string& kept);
    void count_dictionary_usage(std::string_view text);
    // How many of the queue's first entries go out as one paste.
    std::size_t next_batch() const;
    // Stores the last dictation and sends the status.
    void keep_last_dictation(std::string text, bool pasted);
    std::expected<std::unique_ptr<ShortcutListener>, PlatformError> start_listener(const std::string& shortcut,
                                                                                  ShortcutMode mode);
    void stop_listener();
    // The retry of a failed install is due.
    void retry_shortcut(Instant at);

    ControllerServices services_;
};

}  // namespace quelvorant::app
