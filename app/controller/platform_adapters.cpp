/*
 * Implements the microphone, shortcut and paste ports by forwarding their calls to the audio,
 * hotkey and paste functions of the platform layer, with errors handed on unchanged. A started
 * capture or listener is wrapped in a heap object behind the port's abstract type, and the wrapper
 * is cast back when the controller passes it in again. Those casts are unchecked, so these
 * adapters must only be given objects that they created themselves. The classes are local to this
 * unit, and the make_ functions at the end create them.
 */
#include "app/controller/platform_adapters.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/audio/microphone.h"
#include "platform/hotkey/listener.h"
#include "platform/hotkey/recording.h"
#include "platform/paste/paste.h"

namespace quelvorant::app {
namespace {

// ---- Microphone ------------------------------------------------------------------------

class SystemCapture final : public MicrophoneCapture {
public:
    // Takes over the running capture; it then lives as long as this wrapper unless take_capture
    // moves it out.
    explicit SystemCapture(audio::MicrophoneCapture running) : capture(std::move(running)) {}
    audio::MicrophoneCapture capture;
};

// Moves the platform capture out of its wrapper, which is then destroyed holding only a moved-from
// value. The pointer must be non-null and come from SystemMicrophone::start, since it is
// dereferenced and cast without a check.
audio::MicrophoneCapture take_capture(std::unique_ptr<MicrophoneCapture> capture) {
    return std::move(static_cast<SystemCapture&>(*capture).capture);
}

class SystemMicrophone final : public Microphone {
public:
    std::expected<std::unique_ptr<MicrophoneCapture>, PlatformError> start(const std::optional<std::string>& device,
                                                                           LevelCallback on_level) override {
        auto started = audio::start_microphone(device, std::move(on_level));
        if (!started) return std::unexpected(std::move(started.error()));
        return std::make_unique<SystemCapture>(std::move(*started));
    }
    // Uses up the capture whether or not the platform call succeeds, so a failed stop can't be
    // tried again with the same object.
    std::expected<std::vector<float>, PlatformError> stop(std::unique_ptr<MicrophoneCapture> capture) override {
        return audio::stop_microphone(take_capture(std::move(capture)));
    }
    void discard(std::unique_ptr<MicrophoneCapture> capture) override {
        audio::discard_microphone(take_capture(std::move(capture)));
    }
    std::vector<MicrophoneEntry> enumerate() override {
        std::vector<MicrophoneEntry> entries;
        // The strings are moved out of the platform's entries; no devices gives an empty vector.
        for (auto& entry : audio::enumerate_microphones())
            entries.push_back({std::move(entry.id), std::move(entry.name), entry.is_default});
        return entries;
    }
    bool is_blocked() override { return audio::is_microphone_blocked(); }
};

// ---- Shortcut listener and recorder ---------------------------------------------------------

class SystemListener final : public ShortcutListener {
public:
    explicit SystemListener(hotkey::ShortcutListener running) : listener(std::move(running)) {}
    std::uint32_t hook_thread_id() const override { return listener.hook_thread_id(); }
    bool chord_held() const override { return listener.chord_held(); }
    // Public so that record_via_listener can reach the platform object behind the port type.
    // Destroying the wrapper destroys this listener too.
    hotkey::ShortcutListener listener;
};

class SystemShortcutListeners final : public ShortcutListeners {
public:
    explicit SystemShortcutListeners(std::function<bool()> recording_pending)
        : recording_pending_(std::move(recording_pending)) {}

    std::expected<std::unique_ptr<ShortcutListener>, PlatformError> start(const std::string& shortcut,
                                                                          ShortcutMode mode,
                                                                          HotkeyHandler handler) override {
        auto started = hotkey::start_shortcut_listener(shortcut, mode, std::move(handler));
        if (!started) return std::unexpected(std::move(started.error()));
        return std::make_unique<SystemListener>(std::move(*started));
    }
    void post_to_hook_thread(std::uint32_t thread_id, std::uint32_t message) override {
        hotkey::post_to_shortcut_hook(thread_id, message);
    }
    void record_via_listener(ShortcutListener& listener, std::uint32_t timeout_ms,
                             Sender<hotkey::RecordingUpdate> reply) override {
        // A relay that cannot start has told `reply` so itself.
        auto relay = hotkey::spawn_recording_relay(std::move(reply));
        // `reply` has been moved into the call above and must not be used from here on.
        if (!relay) return;
        // The cast needs a listener that came from start() above. It is borrowed for the call,
        // while the relay is handed over.
        hotkey::record_shortcut_via_listener(static_cast<SystemListener&>(listener).listener, timeout_ms,
                                             std::move(*relay));
    }
    void record_with_own_hook(std::uint64_t timeout_ms, Sender<hotkey::RecordingUpdate> reply) override {
        // The limit narrows from 64 to 32 bits, so it is capped first: 4294967296 ms becomes
        // 4294967295, where a bare cast would wrap it to 0. The comparison is done in 64 bits for
        // the same reason.
        const auto limit = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(timeout_ms, std::numeric_limits<std::uint32_t>::max()));
        hotkey::record_shortcut_with_own_hook(limit, std::move(reply));
    }
    void cancel_recording() override { hotkey::cancel_shortcut_recording(); }
    // Calling an empty std::function throws, so without a callback the answer is simply false.
    bool recording_pending() override { return recording_pending_ && recording_pending_(); }

private:
    std::function<bool()> recording_pending_;
};

// ---- Paste -----------------------------------------------------------------------------

class SystemPaste final : public Paste {
public:
    std::expected<PasteOutcome, PlatformError> paste_text(const std::string& text, bool press_enter,
                                                          const GiveWay& give_way) override {
        return paste::paste_text(text, press_enter, give_way);
    }
    std::expected<PasteOutcome, PlatformError> press_enter_only(const GiveWay& give_way) override {
        return paste::press_enter_only(give_way);
    }
    std::expected<void, PlatformError> copy_to_clipboard(const std::string& text) override {
        return paste::copy_to_clipboard(text);
    }
    // C++ picks a default argument by the static type of the call, so callers holding a Paste get
    // the default declared there; keep the two alike.
    std::expected<paste::Left, PlatformError> leave_on_clipboard(const std::string& text,
                                                                const GiveWay& give_way = {}) override {
        return paste::leave_on_clipboard(text, give_way);
    }
    void restore_clipboard_now() override { paste::restore_clipboard_now(); }
    bool clipboard_restore_pending() override { return paste::clipboard_restore_pending(); }
};

}  // namespace

std::shared_ptr<Microphone> make_system_microphone() { return std::make_shared<SystemMicrophone>(); }

// The callback is kept for the adapter's lifetime and runs anew on each recording_pending() call,
// on the caller's thread, so whatever it refers to must live as long as the adapter.
std::shared_ptr<ShortcutListeners> make_system_shortcut_listeners(std::function<bool()> recording_pending) {
    return std::make_shared<SystemShortcutListeners>(std::move(recording_pending));
}

std::shared_ptr<Paste> make_system_paste() { return std::make_shared<SystemPaste>(); }

}  // namespace quelvorant::app
