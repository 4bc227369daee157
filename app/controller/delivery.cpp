// The engine's answer for a dictation: cleaned up with the word lists for the
// foreground application, counted in the dictionary, queued, and pasted into
// the window the user dictated into, with the clipboard as the fall-back.

#include <algorithm>
#include <utility>

#include "app/controller/controller.h"
#include "core/json.h"
#include "core/log.h"
#include "core/unicode.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kPillHasFocus = "the recording pill has the focus, so there is nowhere to type";
constexpr std::string_view kLeftOnClipboard = "the dictation is on the clipboard";
constexpr std::string_view kNotCopiedNotice = "Couldn't paste — open Quelvorant to copy it";
constexpr auto kSettleAfterFocus = std::chrono::milliseconds{100};
constexpr std::string_view kHeldForPress = "the shortcut was pressed again; the paste waits until that dictation ends";

// Up to the first line feed, without a carriage return before it.
std::string_view first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

PillState error_notice(std::string_view message) { return PillState{PillState::Error{std::string(message)}}; }

// A paste and what follows from it (the queue, the held texts), for the exit's
// fallback to wait for; none once that fallback has the held texts.
class PasteUnderWay {
public:
    static std::optional<PasteUnderWay> begin(AppState& shared) {
        std::lock_guard lock(shared.status_lock);
        if (shared.exit_copy == ExitCopy::Fallback) return std::nullopt;
        shared.paste_under_way = true;
        return PasteUnderWay(shared);
    }
    PasteUnderWay(PasteUnderWay&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
    PasteUnderWay(const PasteUnderWay&) = delete;
    PasteUnderWay& operator=(const PasteUnderWay&) = delete;
    PasteUnderWay& operator=(PasteUnderWay&&) = delete;
    ~PasteUnderWay() {
        if (shared_ == nullptr) return;
        {
            std::lock_guard lock(shared_->status_lock);
            shared_->paste_under_way = false;
        }
        shared_->paste_ended.notify_all();
    }

private:
    explicit PasteUnderWay(AppState& shared) : shared_(&shared) {}
    AppState* shared_;
};

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) paste::append_dictation(all, text);
    return all;
}

PillState info_notice(std::string_view message) { return PillState{PillState::Info{std::string(message)}}; }

}  // namespace

LoadedCleanupContext DictationController::load_cleanup_context(const Settings& settings) const {
    const WordListPaths& files = services_.word_lists;
    LoadedCleanupContext loaded;
    pipeline::CleanupContext& context = loaded.context;
    // An unreadable list is left out of this dictation; the others still apply.
    if (auto entries = read_dictionary_file(files.dictionary)) {
        context.terms = pipeline::dictionary_terms(*entries);
    } else {
        log::warn(kControllerLogTarget, "dictionary unreadable: {}", format_store_error(entries.error()));
    }
    if (auto corrections = read_corrections_file(files.corrections)) {
        context.corrections = std::move(*corrections);
    } else {
        log::warn(kControllerLogTarget, "corrections unreadable: {}", format_store_error(corrections.error()));
    }
    if (auto snippets = read_snippets_file(files.snippets)) {
        std::erase_if(*snippets, [](const Snippet& snippet) { return !snippet.is_enabled; });
        context.snippets = std::move(*snippets);
    } else {
        log::warn(kControllerLogTarget, "snippets unreadable: {}", format_store_error(snippets.error()));
    }
    context.language = settings.language;
    context.emoji_policy = static_cast<std::uint8_t>(settings.emoji_policy);
    loaded.vocabulary = context.terms;
    return loaded;
}

std::optional<ClassifyInputs> classification_inputs(const std::optional<ForegroundApp>& app) {
    if (!app) return std::nullopt;
    std::string name = app->process;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return ClassifyInputs{std::move(name), app->title};
}

void DictationController::handle_transcribed(message::Transcribed transcribed) {
    std::erase(in_flight, transcribed.id);
    take_seconds.erase(transcribed.id);
    if (transcribed.result) {
        clean_and_queue(transcribed.id, *transcribed.result);
    } else {
        play_settings_cue(shared(), Cue::Error);
        show_notice(error_notice(first_line(transcribed.result.error())));
    }
    publish_phase();
}

void DictationController::clean_and_queue(std::uint64_t id, std::string_view raw_text) {
    std::string kept(raw_text);
    std::optional<PendingPaste> entry;
    try {
        entry = clean_for_paste(id, raw_text, kept);
    } catch (...) {
        // The words are the user's: they stay where the tray and the page can copy them.
        if (!unicode::trim(kept).empty()) keep_last_dictation(std::move(kept), false);
        throw;
    }
    if (!entry) return;
    paste_queue.push_back(std::move(*entry));
    deliver_text();
    publish_held();
}

std::optional<PendingPaste> DictationController::clean_for_paste(std::uint64_t id, std::string_view raw_text,
                                                                 std::string& kept) {
    const Settings settings = settings_snapshot(shared());
    const pipeline::CleanupContext context = load_cleanup_context(settings).context;
    pipeline::CleanupOptions options{settings.press_enter_command, settings.scratch_command, pipeline::AppCategory::Other};
    if (const auto inputs = classification_inputs(services_.foreground->foreground_app())) {
        options.category = pipeline::classify_app(inputs->name, std::nullopt,
                                                  inputs->title ? std::optional<std::string_view>(*inputs->title)
                                                                : std::nullopt);
    }
    pipeline::CleanupOutcome outcome =
        pipeline::clean_transcript(raw_text, settings.cleanup_mode == CleanupMode::Basic, context, options);

    if (outcome.scratched) {
        log::info(kControllerLogTarget, "dictation {}: scratched", id);
        return std::nullopt;
    }
    kept = outcome.text;
    const bool has_text = !unicode::trim(outcome.text).empty();
    if (has_text) count_dictionary_usage(outcome.text);
    if (!has_text && !outcome.press_enter) {
        log::info(kControllerLogTarget, "dictation {}: nothing heard", id);
        return std::nullopt;
    }
    if (quiet() && services_.listeners->recording_pending())
        log::info(kControllerLogTarget, "dictation {}: held until the shortcut recording ends", id);
    return PendingPaste{std::move(outcome.text), outcome.press_enter};
}

void DictationController::keep_last_dictation(std::string text, bool pasted) {
    {
        std::lock_guard lock(shared().status_lock);
        shared().status.last_dictation = LastDictation{std::move(text), services_.clock->unix_millis(), pasted};
    }
    emit_status(shared());
}

// Under the dictionary file's lock, so a save from the page in the meantime is not undone.
void DictationController::count_dictionary_usage(std::string_view text) {
    bool read = false;
    const auto counted = update_dictionary_file(services_.word_lists.dictionary, [&](std::vector<DictionaryEntry>& entries) {
        read = true;
        return pipeline::record_dictionary_usage(entries, text);
    });
    if (counted) return;
    if (read) {
        log::warn(kControllerLogTarget, "could not save dictionary usage: {}",
                  format_store_error(counted.error(), services_.word_lists.dictionary));
    } else {
        log::warn(kControllerLogTarget, "dictionary unreadable, usage not recorded: {}",
                  format_store_error(counted.error()));
    }
}

void copy_held_at_exit(AppState& shared, Paste& paste) {
    std::vector<std::string> texts;
    {
        std::lock_guard lock(shared.status_lock);
        texts = shared.held_texts;
    }
    if (texts.empty()) {
        // No restore thread runs once the program has ended.
        paste.restore_clipboard_now();
        return;
    }
    std::string joined;
    for (const auto& text : texts) paste::append_dictation(joined, text);
    if (auto left = paste.leave_on_clipboard(joined)) {
        log::info(kControllerLogTarget, "exiting with {} dictations not pasted yet: they are on the clipboard{}",
                  texts.size(), *left == paste::Left::AfterEarlierText ? ", after the one left there before" : "");
    } else {
        log::error(kControllerLogTarget, "exiting with {} dictations not pasted yet; the clipboard refused them: {}",
                   texts.size(), left.error().display());
    }
}

bool DictationController::press_over() const {
    return quiet() && !pending_refusal && !(listener && listener->chord_held());
}

std::vector<std::string> DictationController::held_texts() const {
    std::vector<std::string> texts = undelivered;
    for (const auto& entry : paste_queue)
        if (!unicode::trim(entry.text).empty()) texts.push_back(entry.text);
    return texts;
}

void DictationController::publish_held() {
    auto texts = held_texts();
    // Texts not delivered are what the tray and the page copy until they are copied, all
    // of them: a later dictation does not push them out. Else the newest held text,
    // until it is pasted.
    std::optional<LastDictation> newest;
    if (!undelivered.empty()) {
        newest = LastDictation{joined(undelivered), services_.clock->unix_millis(), false};
    } else if (!texts.empty()) {
        newest = LastDictation{texts.back(), services_.clock->unix_millis(), false};
    }
    bool changed = false;
    {
        std::lock_guard lock(shared().status_lock);
        shared().held_texts = std::move(texts);
        const auto& last = shared().status.last_dictation;
        if (newest && !(last && !last->pasted && last->text == newest->text)) {
            shared().status.last_dictation = std::move(newest);
            changed = true;
        }
    }
    if (changed) emit_status(shared());
}

void DictationController::dictation_copied(const std::string& text) {
    // The copy was made from the record, so it holds the oldest texts not delivered.
    std::string copied;
    std::size_t covered = 0;
    for (std::size_t i = 0; i < undelivered.size(); ++i) {
        paste::append_dictation(copied, undelivered[i]);
        if (copied == text) covered = i + 1;
    }
    if (covered == 0) return;
    undelivered.erase(undelivered.begin(), undelivered.begin() + static_cast<std::ptrdiff_t>(covered));
    log::info(kControllerLogTarget, "{} dictation(s) not pasted were copied", covered);
    publish_held();
}

std::size_t DictationController::next_batch() const {
    // Enter alone goes alone; otherwise texts go together up to the first that asks for Enter.
    if (unicode::trim(paste_queue.front().text).empty()) return 1;
    std::size_t count = 1;
    while (count < paste_queue.size() && !paste_queue[count - 1].press_enter &&
           !unicode::trim(paste_queue[count].text).empty())
        ++count;
    return count;
}

void DictationController::deliver_text() {
    if (quitting || finishing_for_quit || !press_over()) return;
    const GiveWay give_way = [this] { return press_waiting() || exit_fallback_began(); };
    while (!services_.listeners->recording_pending() && !paste_queue.empty()) {
        // The held texts go on the clipboard for the end of the program instead.
        if (quit_waiting()) return;
        const std::optional<PasteUnderWay> under_way = PasteUnderWay::begin(shared());
        if (!under_way) return;
        // A paste now would hold up the press's recording; the texts wait for that dictation to end.
        if (press_waiting()) {
            log::info(kControllerLogTarget, "{}", kHeldForPress);
            return;
        }
        // Texts that waited together go out as one paste: a second Ctrl+V right after the
        // first could replace the clipboard before the app has read the first text. Each
        // stays its own dictation in the log, the events and the last dictation.
        const auto batch_end = paste_queue.begin() + static_cast<std::ptrdiff_t>(next_batch());
        std::vector<PendingPaste> sent(std::make_move_iterator(paste_queue.begin()), std::make_move_iterator(batch_end));
        paste_queue.erase(paste_queue.begin(), batch_end);
        std::string text;
        for (const auto& entry : sent) text += entry.text;
        const bool press_enter = sent.back().press_enter;
        // Only the spoken press-Enter command: Enter goes to the app, the clipboard stays as it is.
        const bool enter_only = unicode::trim(text).empty();

        bool pasted = false;
        try {
            if (give_focus_back(target)) services_.clock->sleep_for(kSettleAfterFocus);
            const Instant attempt = now();
            const WindowHandle pill = shared().app ? shared().app->pill_window() : 0;
            const auto result =
                pill != 0 && services_.foreground->foreground_window() == pill
                    ? std::expected<PasteOutcome, PlatformError>(
                          std::unexpected(PlatformError::failed(std::string(kPillHasFocus))))
                : enter_only ? services_.paste->press_enter_only(give_way)
                             : services_.paste->paste_text(text, press_enter, give_way);
            if (result && *result == PasteOutcome::GaveWay) {
                // Nothing was sent and the clipboard is as it was: the texts keep their place.
                log::info(kControllerLogTarget, "{}",
                          exit_fallback_began() ? "the paste stood aside for the end of the program" : kHeldForPress);
                paste_queue.insert(paste_queue.begin(), std::make_move_iterator(sent.begin()),
                                   std::make_move_iterator(sent.end()));
                return;
            }
            pasted = result.has_value();
            if (result) {
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now() - attempt).count();
                for (const auto& entry : sent)
                    log::info(kControllerLogTarget, "pasted {} characters in {} ms{}",
                              enter_only ? 0 : unicode::code_point_count(entry.text), took,
                              entry.press_enter ? " and pressed Enter" : "");
                play_settings_cue(shared(), Cue::Done);
                // A notice still up (why the press that held the text back recorded nothing) stays.
                if (!notice_deadline) set_pill_state(shared(), resting_pill());
            } else {
                const PlatformError& error = result.error();
                log::warn(kControllerLogTarget, "paste failed: {}", error.display());
                // Nothing of the user's to keep: no cue, no notice, no clipboard.
                if (enter_only) {
                    publish_held();
                    continue;
                }
                play_settings_cue(shared(), Cue::Error);
                const auto keep_undelivered = [&] {
                    for (const auto& entry : sent)
                        if (!unicode::trim(entry.text).empty()) undelivered.push_back(entry.text);
                    show_notice(error_notice(kNotCopiedNotice));
                };
                const bool failed = error.kind() == PlatformError::Kind::Failed;
                if (failed && error.text().find(kLeftOnClipboard) != std::string::npos) {
                    show_notice(info_notice(error.text().find(paste::kAfterEarlierText) != std::string::npos
                                                ? kCopiedAfterEarlierNotice
                                                : kCopiedNotice));
                } else if (failed && error.text().find(paste::kClipboardChangedSuffix) != std::string::npos) {
                    // Another app's copy came first and stays; the text waits to be copied.
                    keep_undelivered();
                } else {
                    // Texts not delivered before go first, so the clipboard keeps them in order.
                    std::string to_leave = joined(undelivered);
                    paste::append_dictation(to_leave, text);
                    if (auto left = services_.paste->leave_on_clipboard(to_leave, give_way); !left) {
                        log::warn(kControllerLogTarget, "copy failed too: {}", left.error().display());
                        keep_undelivered();
                    } else if (*left == paste::Left::GaveWay) {
                        log::info(kControllerLogTarget,
                                  "the shortcut was pressed again; the dictation waits to be copied");
                        keep_undelivered();
                    } else {
                        undelivered.clear();
                        show_notice(info_notice(*left == paste::Left::AfterEarlierText ? kCopiedAfterEarlierNotice
                                                                                       : kCopiedNotice));
                    }
                }
            }
            // An Enter alone leaves the last dictation as it was, so it can still be copied.
            if (enter_only) {
                publish_held();
                continue;
            }

            for (auto& entry : sent) {
                emit_main("dictation", json::write(json::Object{{"text", entry.text, {}}, {"pasted", pasted, {}}},
                                                   json::Style::Compact));
            }
            // A text still held stays the last dictation until it goes out itself.
            if (held_texts().empty()) {
                std::lock_guard lock(shared().status_lock);
                shared().status.last_dictation = LastDictation{sent.back().text, services_.clock->unix_millis(), pasted};
            }
            publish_held();
            emit_status(shared());
        } catch (...) {
            // The text is the user's: keep it where the tray and the page can copy it
            // before the failure is reported, and say truly whether it reached the app.
            // Texts that did not reach it wait in their place for the recovery.
            if (pasted) {
                keep_last_dictation(std::move(text), true);
            } else if (!enter_only) {
                paste_queue.insert(paste_queue.begin(), std::make_move_iterator(sent.begin()),
                                   std::make_move_iterator(sent.end()));
                delivery_failed = true;
                publish_held();
            }
            throw;
        }
    }
}

bool DictationController::give_focus_back(WindowHandle to) {
    Foreground& windows = *services_.foreground;
    const WindowHandle foreground = windows.foreground_window();
    if (foreground == 0 || to == 0) return false;
    const WindowHandle pill = shared().app ? shared().app->pill_window() : 0;
    // The focus is taken back only from the pill or from a hidden window of ours.
    if (foreground == to || !windows.belongs_to_this_process(foreground) ||
        (windows.is_visible(foreground) && foreground != pill)) {
        return false;
    }
    if (windows.exists(to) && windows.set_foreground(to)) {
        log::info(kControllerLogTarget, "gave the focus back to the app being dictated into");
        return true;
    }
    log::warn(kControllerLogTarget, "could not give the focus back to the app being dictated into");
    return false;
}

}  // namespace quelvorant::app
