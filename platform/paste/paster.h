#pragma once
// Paste through the clipboard: the dictation goes on the clipboard, a synthetic
// Ctrl+V (and Enter) pastes it, and the content the user had before comes back
// a little later on its own thread, unless someone changed the clipboard since.
// The Windows calls sit behind `Clipboard` and `Desktop`; `Paster` holds the one
// pending restore and is safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paste/clipboard.h"
#include "platform/paste/clipboard_content.h"
#include "platform/paste/paste.h"
#include "platform/platform_error.h"

namespace quelvorant::paste {

inline constexpr char kRestoreThreadName[] = "quelvorant-clipboard-restore";
inline constexpr std::string_view kOnClipboardSuffix = "; the dictation is on the clipboard";
// A snapshot that cannot go back because another program holds the clipboard open
// is tried again this often, this many times in all (about half a minute), and at
// the program's end a few times at once; then it is dropped with a warning.
inline constexpr std::chrono::milliseconds kRestoreRetryEvery{2000};
inline constexpr int kRestoreAttempts = 15;
inline constexpr int kExitRestoreAttempts = 3;

struct KeyStroke {
    std::uint16_t virtual_key = 0;
    bool key_up = false;

    bool operator==(const KeyStroke&) const = default;
};

// With Ctrl already held only the key goes down and up, so the user's Ctrl stays held.
std::vector<KeyStroke> ctrl_v_inputs(std::uint16_t key, bool ctrl_held);

// The focused window as the paste checks it.
struct ForegroundWindow {
    bool present = false;
    std::uint32_t process_id = 0;
    bool visible = false;
    std::string class_name;
};

// Keyboard, windows, processes, time and the restore thread.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual bool key_down(std::uint16_t virtual_key) = 0;
    virtual ForegroundWindow foreground_window() = 0;
    virtual std::optional<std::string> process_name(std::uint32_t process_id) = 0;
    virtual std::uint32_t current_process_id() = 0;
    // The last sub-authority of the process's integrity label.
    virtual std::optional<std::uint32_t> integrity_level(std::uint32_t process_id) = 0;
    // Sends the keys in one call, marked as the program's own, in the focused
    // window's keyboard layout; how many Windows took.
    virtual std::size_t send_keys(std::span<const KeyStroke> keys) = 0;
    virtual SteadyTime now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Runs `body` on a thread of its own named kRestoreThreadName; the system's
    // error text when the thread cannot start.
    virtual std::optional<std::string> start_restore_thread(std::function<void()> body) = 0;
};

// Sends the keys; when Windows refuses some, lets go of every key-up of the
// list so nothing stays held, and says how many it took.
std::optional<std::string> send_key_inputs(Desktop& desktop, std::span<const KeyStroke> keys);

// What is to be put back, and by which restore thread.
struct PendingRestore {
    std::optional<Snapshot> snapshot;
    // The clipboard's sequence number right after our text went on it.
    std::optional<std::uint32_t> recorded_sequence;
    // Raised by every paste, copy and cancelled restore: a restore thread acts
    // only while it is unchanged.
    std::uint64_t generation = 0;
    // The snapshot is a dictation the program left on the clipboard: putting it
    // back leaves it there again.
    bool snapshot_is_left_text = false;

    // Keeps the user's content across back-to-back dictations: when the
    // clipboard still held our previous text, that older snapshot stays.
    std::uint64_t store(Snapshot taken, bool taken_is_left_text, std::uint32_t sequence_before,
                        std::uint32_t sequence_after);
    void cancel();
    bool pending() const { return recorded_sequence.has_value(); }
};

class Paster {
public:
    Paster(Clipboard& clipboard, Desktop& desktop) : clipboard_(clipboard), desktop_(desktop) {}

    // Pasted: the text was pasted and a restore is scheduled. GaveWay: `give_way`
    // said yes before the keys went out, and the user's content is back (or goes
    // back as soon as the clipboard is free). An error whose text contains
    // kOnClipboardSuffix left the text on the clipboard; any other error did not.
    std::expected<PasteOutcome, platform::PlatformError> paste_text(std::string_view text, bool press_enter,
                                                                    const GiveWay& give_way = {});
    // Only Enter, for a dictation that was nothing but the spoken press-Enter
    // command; the clipboard is not touched.
    std::expected<PasteOutcome, platform::PlatformError> press_enter_only(const GiveWay& give_way = {});
    // Puts the text on the clipboard to stay: a pending restore is called off.
    std::expected<void, platform::PlatformError> copy_to_clipboard(std::string_view text);
    // A dictation that could not be pasted, put on the clipboard for the user by the
    // same rule as a refused paste's: after the text left there before when the
    // clipboard has held nothing else since, else alone. Waits first until the last
    // pasted text has been read, giving way to a press (Left::GaveWay, nothing
    // touched). A pending restore is called off.
    std::expected<Left, platform::PlatformError> leave_on_clipboard(std::string_view text, const GiveWay& give_way = {});
    // Waits until the last pasted text has been read, then runs a pending restore now,
    // trying kExitRestoreAttempts times while the clipboard is busy.
    void restore_clipboard_now();
    // True while a restore is to come, or while a paste or restore holds the
    // clipboard lock. Never waits.
    bool clipboard_restore_pending();
    // The restore thread's body: after `delay`, and while the clipboard is busy every
    // kRestoreRetryEvery up to kRestoreAttempts tries in all.
    void restore_clipboard_later(std::uint64_t generation, std::chrono::milliseconds delay);

private:
    enum class KeysUp : std::uint8_t { Up, StillDown, GaveWay };
    enum class ClipboardWait : std::uint8_t { Busy, GaveWay };

    // Tries for a second; the last refusal's text is kept for busy_clipboard_error.
    std::expected<void, ClipboardWait> open_clipboard(const GiveWay& give_way);
    platform::PlatformError busy_clipboard_error() const;
    std::optional<std::string> refusal_before_keys();
    // The paste's text, already on the clipboard, stays there for the user.
    platform::PlatformError refuse_after_copy(std::string_view reason, std::string_view text, std::uint64_t generation);
    // The one rule for a dictation left on the clipboard: after the text left there
    // before (`after_left`), else alone; recorded as the text left now. The lock is held.
    std::expected<Left, platform::PlatformError> put_left_text(std::string_view text, bool after_left);
    KeysUp wait_for_keys_up(std::span<const std::uint16_t> keys, std::chrono::milliseconds limit,
                            const GiveWay& give_way);
    bool any_down(std::span<const std::uint16_t> keys);
    // Each false when it gave way.
    bool wait_until(const std::optional<SteadyTime>& moment, const GiveWay& give_way);
    bool pause(std::chrono::milliseconds length, const GiveWay& give_way);
    bool wait_for_foreground(const GiveWay& give_way);
    void press_enter(bool slow_target, const GiveWay& give_way);
    // Puts back what the paste of this generation replaced; the lock is held. False
    // when the clipboard is busy: the snapshot stays pending, to be tried again.
    bool restore_if_current(std::uint64_t generation);
    // A restore that found the clipboard busy goes on trying on a restore thread.
    void restore_later(std::uint64_t generation);
    // The user's content goes back now, or later when the clipboard is busy.
    void restore_now_or_later(std::uint64_t generation);
    // The tries ran out: the snapshot is dropped, with a warning.
    void give_up_restore();

    Clipboard& clipboard_;
    Desktop& desktop_;
    std::mutex lock_;
    PendingRestore pending_;
    // When the target will have taken in the text of the last Ctrl+V (for an Enter
    // after it), and when its restore counts on the target having read it (for a
    // new text on the clipboard).
    std::optional<SteadyTime> taken_in_by_;
    std::optional<SteadyTime> read_by_;
    // The dictation left on the clipboard last, with the clipboard's sequence number
    // while it is there; the restore that puts it back brings the number up to date.
    struct LeftText {
        std::string text;
        std::uint32_t sequence = 0;
    };
    std::optional<LeftText> left_;
    std::string busy_error_;
};

}  // namespace quelvorant::paste
