// The controller's duties besides a dictation: the microphone test, installing
// the shortcut listener (with retries), and handing shortcut recordings to it.

#include <algorithm>
#include <array>
#include <utility>

#include "app/controller/controller.h"
#include "app/controller/microphone_errors.h"
#include "core/json.h"
#include "core/log.h"

namespace quelvorant::app {
namespace {

// Waits before retrying a failed install, by the number of retried failures so far.
constexpr std::array<std::chrono::seconds, 4> kRetryWaits{std::chrono::seconds{5}, std::chrono::seconds{15},
                                                          std::chrono::seconds{30}, std::chrono::seconds{60}};
constexpr std::uint64_t kLongestRecordingMs = 600000;

std::string_view mode_name(ShortcutMode mode) { return mode == ShortcutMode::Toggle ? "Toggle" : "Hold"; }

std::string hotkey_message(const PlatformError& error) {
    switch (error.kind()) {
        case PlatformError::Kind::NotSupported:
            return "Global shortcuts need Windows; this build is running elsewhere.";
        case PlatformError::Kind::InvalidShortcut:
            return fmt::format("That shortcut won't work ({}). Record another in General.", error.text());
        default:
            return fmt::format("The shortcut couldn't be installed: {}", error.display());
    }
}

}  // namespace

void DictationController::mic_test_on() {
    if (capture) return;
    const Settings settings = settings_snapshot(shared());
    auto shell = shared().app;
    auto started = services_.microphone->start(settings.microphone, [shell](float level) {
        if (shell) shell->emit(kMainWindow, "mic-level", json::format_f32(level));
    });
    if (!started) {
        log::warn(kControllerLogTarget, "microphone test failed: {}", started.error().display());
        emit_main("mic-test-error", json::quote(microphone_error_text(started.error())));
        return;
    }
    capture = ActiveCapture{std::move(*started), now(), true, true, false};
}

void DictationController::stop_mic_test() {
    if (!capture || !capture->is_test) return;
    auto taken = std::exchange(capture, std::nullopt);
    services_.microphone->discard(std::move(taken->microphone));
    emit_main("mic-level", json::format_f32(0.0f));
    emit_main("mic-test-stopped", "null");
}

std::expected<std::unique_ptr<ShortcutListener>, PlatformError> DictationController::start_listener(
    const std::string& shortcut, ShortcutMode mode) {
    HotkeyHandler forward_hotkey_event = [sender = inbox](hotkey::HotkeyEvent event) {
        sender.send(message::Hotkey{event});
    };
    return services_.listeners->start(shortcut, mode, std::move(forward_hotkey_event));
}

void DictationController::stop_listener() {
    // A recording inside the old hook ends as cancelled before that hook goes away.
    if (services_.listeners->recording_pending()) post_to_hook(kStopShortcutRecordingMessage);
    // Joins the old listener's threads.
    listener.reset();
}

void DictationController::retry_shortcut(Instant at) {
    // Swapping the working listener under a held chord would lose its release, and the
    // old hook may be recording a shortcut for the page: wait for a quiet moment.
    if (listener && (dictation_recording() || services_.listeners->recording_pending())) {
        retry_deadline = at + kRetryWhenBusyAgainIn;
        return;
    }
    install_shortcut();
}

void DictationController::install_shortcut() {
    const Settings settings = settings_snapshot(shared());
    // Armed before the attempt, so one that throws does not leave a deadline that is
    // always due behind it.
    const std::uint64_t count_before = retry_count;
    retry_deadline = now() + kRetryWaits[std::min<std::uint64_t>(retry_count, kRetryWaits.size() - 1)];
    if (retry_count < kRetryWaits.size() - 1) ++retry_count;

    // A listener for another key combination keeps working until the new one runs, so
    // a new shortcut that fails changes nothing for the user. The same keys are never
    // listened for twice: that listener goes first.
    std::optional<LiveShortcut> previous;
    if (listener && !(live_shortcut && live_shortcut->shortcut != settings.shortcut)) {
        previous = std::exchange(live_shortcut, std::nullopt);
        stop_listener();
    }

    auto started = start_listener(settings.shortcut, settings.shortcut_mode);

    HotkeyStatus status;
    if (started) {
        log::info(kControllerLogTarget, "shortcut {} ({}) is live", settings.shortcut, mode_name(settings.shortcut_mode));
        if (listener) stop_listener();
        listener = std::move(*started);
        live_shortcut = LiveShortcut{settings.shortcut, settings.shortcut_mode};
        retry_deadline.reset();
        retry_count = 0;
        status = HotkeyStatus{true, std::nullopt};
    } else {
        const PlatformError& error = started.error();
        log::warn(kControllerLogTarget, "shortcut {} could not be installed: {}", settings.shortcut, error.display());
        if (error.kind() == PlatformError::Kind::NotSupported || error.kind() == PlatformError::Kind::InvalidShortcut) {
            retry_deadline.reset();
            retry_count = count_before;
        }
        status = HotkeyStatus{false, hotkey_message(error)};

        // The shortcut that worked until now keeps dictation going meanwhile.
        if (previous) {
            if (auto restored = start_listener(previous->shortcut, previous->mode)) {
                log::info(kControllerLogTarget, "shortcut {} ({}) is live again", previous->shortcut,
                          mode_name(previous->mode));
                listener = std::move(*restored);
                live_shortcut = std::move(previous);
            } else {
                log::warn(kControllerLogTarget, "shortcut {} could not be installed again: {}", previous->shortcut,
                          restored.error().display());
            }
        }
        // Still active through the shortcut that works; the message says why the new one does not.
        status.active = listener != nullptr;
    }
    if (!listener) live_shortcut.reset();
    // The listener's hook takes over from a recording on a hook of its own.
    if (listener) services_.listeners->cancel_recording();
    {
        std::lock_guard lock(shared().status_lock);
        shared().status.hotkey = std::move(status);
        shared().status.live_shortcut = live_shortcut;
    }
    emit_status(shared());
}

void DictationController::start_shortcut_recording(message::StartShortcutRecording request) {
    if (listener) {
        log::info(kControllerLogTarget, "recording a shortcut through the shortcut listener");
        const auto timeout = static_cast<std::uint32_t>(
            request.timeout_ms == 0 ? 1 : std::min(request.timeout_ms, kLongestRecordingMs));
        services_.listeners->record_via_listener(*listener, timeout, std::move(request.reply));
    } else {
        log::info(kControllerLogTarget, "recording a shortcut on a hook of its own (no shortcut listener is running)");
        services_.listeners->record_with_own_hook(request.timeout_ms, std::move(request.reply));
    }
}

void DictationController::stop_shortcut_recording() {
    post_to_hook(kStopShortcutRecordingMessage);
    services_.listeners->cancel_recording();
}

}  // namespace quelvorant::app
