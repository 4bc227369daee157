#include "platform/paste/paster.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "platform/context/window_rules.h"
#include "platform/hotkey/key_event.h"

namespace quelvorant::paste {
namespace {

using namespace std::chrono_literals;
using platform::PlatformError;

constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkV = 0x56;

// Ctrl is left out: the user's own Ctrl still makes Ctrl+V.
constexpr std::array<std::uint16_t, 4> kPasteModifiers = {hotkey::vk::kShift, hotkey::vk::kMenu, hotkey::vk::kLWin,
                                                          hotkey::vk::kRWin};
constexpr std::array<std::uint16_t, 5> kEnterModifiers = {hotkey::vk::kControl, hotkey::vk::kShift, hotkey::vk::kMenu,
                                                          hotkey::vk::kLWin, hotkey::vk::kRWin};

constexpr std::array<KeyStroke, 2> kEnterKeys = {KeyStroke{kVkReturn, false}, KeyStroke{kVkReturn, true}};
constexpr auto kPoll = 10ms;
constexpr auto kModifierWait = 2000ms;
constexpr auto kEnterModifierWait = 1000ms;
constexpr auto kClipboardWait = 1000ms;
constexpr auto kSlowTargetPause = 400ms;
constexpr auto kEnterPause = 100ms;
constexpr auto kRestoreDelay = 1500ms;
constexpr auto kSlowRestoreDelay = 3000ms;
constexpr auto kFocusSettleWait = 250ms;

// Remote desktop and virtual-machine consoles pass the keys on over the network
// and read the clipboard late.
bool is_slow_target(std::string_view process) {
    static constexpr std::array<std::string_view, 3> kSlowTargets = {"mstsc.exe", "msrdc.exe", "vmconnect.exe"};
    const auto same = [process](std::string_view target) {
        return std::ranges::equal(process, target, [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    return std::ranges::any_of(kSlowTargets, same);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void append_dictation(std::string& to, std::string_view next) {
    if (!to.empty() && !next.empty() && !is_blank(to.back()) && !is_blank(next.front())) to += ' ';
    to += next;
}

std::vector<KeyStroke> ctrl_v_inputs(std::uint16_t key, bool ctrl_held) {
    if (ctrl_held) return {{key, false}, {key, true}};
    return {{hotkey::vk::kControl, false}, {key, false}, {key, true}, {hotkey::vk::kControl, true}};
}

std::optional<std::string> send_key_inputs(Desktop& desktop, std::span<const KeyStroke> keys) {
    const auto taken = desktop.send_keys(keys);
    if (taken >= keys.size()) return std::nullopt;
    std::vector<KeyStroke> releases;
    std::ranges::copy_if(keys, std::back_inserter(releases), [](const KeyStroke& key) { return key.key_up; });
    if (!releases.empty()) desktop.send_keys(releases);
    return fmt::format(
        "Windows accepted {} of {} synthetic key presses (an app running as administrator refuses input from Quelvorant)",
        taken, keys.size());
}

std::uint64_t PendingRestore::store(Snapshot taken, bool taken_is_left_text, std::uint32_t sequence_before,
                                    std::uint32_t sequence_after) {
    ++generation;
    // Otherwise the new snapshot would hold only our earlier dictation.
    if (!(recorded_sequence && *recorded_sequence == sequence_before)) {
        snapshot = std::move(taken);
        snapshot_is_left_text = taken_is_left_text;
    }
    recorded_sequence = sequence_after;
    return generation;
}

void PendingRestore::cancel() {
    ++generation;
    snapshot.reset();
    recorded_sequence.reset();
    snapshot_is_left_text = false;
}

std::expected<PasteOutcome, PlatformError> Paster::paste_text(std::string_view text, bool press_enter_after,
                                                               const GiveWay& give_way) {
    if (text.empty()) return std::unexpected(PlatformError::failed("there is nothing to paste"));

    const auto target = desktop_.foreground_window();
    bool slow_target = false;
    if (target.present && target.process_id != 0) {
        const auto name = desktop_.process_name(target.process_id);
        slow_target = name && is_slow_target(*name);
    }

    // The text of the paste before may not have been read yet: it stays on the
    // clipboard until the moment its restore counts on the app having read it.
    if (!wait_until(read_by_, give_way)) return PasteOutcome::GaveWay;
    // While the user switches windows, Windows may have no foreground window for a moment.
    if (!wait_for_foreground(give_way)) return PasteOutcome::GaveWay;
    // Shift, Alt or Win held would turn Ctrl+V into another shortcut; the checks
    // below refuse if they stay down. Held for a new press of the shortcut, they
    // will stay down for a whole dictation: stand aside for it, touching nothing.
    const auto modifiers_by = desktop_.now() + kModifierWait;
    std::uint64_t generation = 0;
    for (;;) {
        const auto left_to_wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(modifiers_by - desktop_.now()),
                                           std::chrono::milliseconds::zero());
        if (wait_for_keys_up(kPasteModifiers, left_to_wait, give_way) == KeysUp::GaveWay) return PasteOutcome::GaveWay;
        {
            std::lock_guard lock(lock_);
            if (auto opened = open_clipboard(give_way); !opened) {
                if (opened.error() == ClipboardWait::GaveWay) return PasteOutcome::GaveWay;
                return std::unexpected(busy_clipboard_error());
            }
            const auto sequence_before = clipboard_.sequence_number();
            const bool over_left_text = left_ && left_->sequence == sequence_before;
            auto snapshot = take_clipboard_snapshot(clipboard_, [this] { return desktop_.now(); });
            if (auto put = put_text_on_clipboard(clipboard_, text, true); !put) {
                restore_clipboard_snapshot(clipboard_, snapshot);
                clipboard_.close();
                return std::unexpected(std::move(put.error()));
            }
            clipboard_.close();
            generation =
                pending_.store(std::move(snapshot), over_left_text, sequence_before, clipboard_.sequence_number());
        }
        // Remote desktops pass the keys on late: they get a moment after the text is set.
        if (slow_target && !pause(kSlowTargetPause, give_way)) {
            restore_now_or_later(generation);
            return PasteOutcome::GaveWay;
        }
        // The keys of a new press can show down before its event reaches the controller,
        // also during the pause: the user's content goes back, and the wait goes on.
        if (!any_down(kPasteModifiers) || desktop_.now() >= modifiers_by) break;
        restore_now_or_later(generation);
    }

    // Checked right before the keys, after every wait.
    if (auto reason = refusal_before_keys()) {
        // The press came as the wait ran out: the user's content goes back at once
        // rather than being dropped with a refusal.
        if (any_down(kPasteModifiers) && give_way && give_way()) {
            restore_now_or_later(generation);
            return PasteOutcome::GaveWay;
        }
        return std::unexpected(refuse_after_copy(*reason, text, generation));
    }
    if (give_way && give_way()) {
        restore_now_or_later(generation);
        return PasteOutcome::GaveWay;
    }
    if (auto error = send_key_inputs(desktop_, ctrl_v_inputs(kVkV, desktop_.key_down(hotkey::vk::kControl))))
        return std::unexpected(refuse_after_copy(*error, text, generation));
    const std::chrono::milliseconds delay = slow_target ? kSlowRestoreDelay : kRestoreDelay;
    {
        std::lock_guard lock(lock_);
        const auto sent = desktop_.now();
        taken_in_by_ = sent + (slow_target ? kSlowTargetPause : kEnterPause);
        read_by_ = sent + delay;
    }

    if (press_enter_after) press_enter(slow_target, give_way);

    // Restore later: the target may read the clipboard well after Ctrl+V returns.
    if (auto error = desktop_.start_restore_thread([this, generation, delay] { restore_clipboard_later(generation, delay); })) {
        log::warn(kPasteLogTarget, "clipboard: the previous clipboard won't be restored: {}", *error);
        std::lock_guard lock(lock_);
        pending_.cancel();
    }
    return PasteOutcome::Pasted;
}

std::expected<PasteOutcome, PlatformError> Paster::press_enter_only(const GiveWay& give_way) {
    if (!wait_until(taken_in_by_, give_way)) return PasteOutcome::GaveWay;
    // Ctrl+Enter sends the message in many chat apps: every modifier must be up.
    switch (wait_for_keys_up(kEnterModifiers, kModifierWait, give_way)) {
        case KeysUp::Up: break;
        case KeysUp::GaveWay: return PasteOutcome::GaveWay;
        case KeysUp::StillDown:
            return std::unexpected(PlatformError::failed("a modifier key is still held, so Enter wasn't sent"));
    }
    if (auto reason = refusal_before_keys()) return std::unexpected(PlatformError::failed(*reason));
    if (auto error = send_key_inputs(desktop_, kEnterKeys)) return std::unexpected(PlatformError::failed(*error));
    return PasteOutcome::Pasted;
}

std::optional<std::string> Paster::refusal_before_keys() {
    static constexpr std::string_view kUnknownTarget = "couldn't tell whether the focused app accepts input";
    if (any_down(kPasteModifiers)) return "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut";
    const auto target = desktop_.foreground_window();
    if (!target.present || target.process_id == 0) return std::string(kUnknownTarget);
    const auto own_process = desktop_.current_process_id();
    if (target.process_id != own_process) {
        // Windows drops input sent to a process of a higher integrity level.
        const auto theirs = desktop_.integrity_level(target.process_id);
        const auto ours = desktop_.integrity_level(own_process);
        if (!theirs || !ours) return std::string(kUnknownTarget);
        if (*ours < *theirs) return "the focused app runs as administrator, so Windows won't let Quelvorant type into it";
    }
    if (!target.visible || context::is_shell_window_class(target.class_name))
        return "the desktop, the taskbar or a hidden window is focused, so there is nowhere to type";
    return std::nullopt;
}

PlatformError Paster::refuse_after_copy(std::string_view reason, std::string_view text, std::uint64_t generation) {
    std::unique_lock lock(lock_);
    // A copy another program made since the text went there is the user's: it stays,
    // and this text is not on the clipboard.
    if (pending_.generation != generation || !pending_.pending() ||
        pending_.recorded_sequence != clipboard_.sequence_number()) {
        if (pending_.generation == generation) pending_.cancel();
        return PlatformError::failed(fmt::format("{}{}", reason, kClipboardChangedSuffix));
    }
    // Otherwise it is already on the clipboard by itself.
    if (!(pending_.snapshot_is_left_text && left_)) {
        left_ = LeftText{std::string(text), clipboard_.sequence_number()};
        pending_.cancel();
        return PlatformError::failed(fmt::format("{}{}", reason, kOnClipboardSuffix));
    }
    // The restore to come would have put back the text left before this one: the
    // user has not taken it yet, so this one goes after it rather than over it.
    if (!open_clipboard({})) {
        // That text is in the pending snapshot and goes back once the clipboard is free.
        auto busy = busy_clipboard_error();
        lock.unlock();
        restore_later(generation);
        return PlatformError::failed(fmt::format("{}; {}", reason, busy.display()));
    }
    auto put = put_left_text(text, true);
    clipboard_.close();
    if (put) {
        left_->sequence = clipboard_.sequence_number();
        pending_.cancel();
        return PlatformError::failed(fmt::format("{}{}{}", reason, kOnClipboardSuffix, kAfterEarlierText));
    }
    // The clipboard may have been emptied: what it holds now is ours, and the text
    // left before goes back over it.
    pending_.recorded_sequence = clipboard_.sequence_number();
    const bool restored = restore_if_current(generation);
    lock.unlock();
    if (!restored) restore_later(generation);
    return PlatformError::failed(fmt::format("{}; {}", reason, put.error().display()));
}

std::expected<Left, PlatformError> Paster::put_left_text(std::string_view text, bool after_left) {
    const bool joined = after_left && left_;
    std::string kept;
    if (joined) {
        kept = left_->text;
        append_dictation(kept, text);
    } else {
        kept.assign(text);
    }
    // Marked like a paste: a dictation stays out of the clipboard history and the cloud clipboard.
    if (auto put = put_text_on_clipboard(clipboard_, kept, true); !put) return std::unexpected(std::move(put.error()));
    left_ = LeftText{std::move(kept), clipboard_.sequence_number()};
    return joined ? Left::AfterEarlierText : Left::Alone;
}

void Paster::press_enter(bool slow_target, const GiveWay& give_way) {
    // A new press of the shortcut holds its modifiers for a whole dictation: no use waiting.
    if (!pause(slow_target ? kSlowTargetPause : kEnterPause, give_way)) {
        log::warn(kPasteLogTarget, "paste: pasted, but Enter wasn't sent: the shortcut was pressed again");
        return;
    }
    if (wait_for_keys_up(kEnterModifiers, kEnterModifierWait, give_way) != KeysUp::Up) {
        log::warn(kPasteLogTarget, "paste: pasted, but Enter wasn't sent: a modifier key is still held");
        return;
    }
    if (auto error = send_key_inputs(desktop_, kEnterKeys))
        log::warn(kPasteLogTarget, "paste: pasted, but Enter failed: {}", *error);
}

bool Paster::any_down(std::span<const std::uint16_t> keys) {
    return std::ranges::any_of(keys, [this](std::uint16_t key) { return desktop_.key_down(key); });
}

Paster::KeysUp Paster::wait_for_keys_up(std::span<const std::uint16_t> keys, std::chrono::milliseconds limit,
                                        const GiveWay& give_way) {
    const auto deadline = desktop_.now() + limit;
    for (;;) {
        if (!any_down(keys)) return KeysUp::Up;
        if (give_way && give_way()) return KeysUp::GaveWay;
        if (desktop_.now() >= deadline) return KeysUp::StillDown;
        desktop_.sleep(kPoll);
    }
}

// The target reads the clipboard a moment after its Ctrl+V: an Enter sent sooner
// could overtake the text, and a new text put there sooner would be pasted in
// its place.
bool Paster::wait_until(const std::optional<SteadyTime>& moment, const GiveWay& give_way) {
    std::optional<SteadyTime> until;
    {
        std::lock_guard lock(lock_);
        until = moment;
    }
    return !until || pause(std::chrono::ceil<std::chrono::milliseconds>(*until - desktop_.now()), give_way);
}

bool Paster::pause(std::chrono::milliseconds length, const GiveWay& give_way) {
    if (length <= std::chrono::milliseconds::zero()) return true;
    if (!give_way) {
        desktop_.sleep(length);
        return true;
    }
    const auto until = desktop_.now() + length;
    while (desktop_.now() < until) {
        if (give_way && give_way()) return false;
        desktop_.sleep(std::min<std::chrono::milliseconds>(
            kPoll, std::chrono::ceil<std::chrono::milliseconds>(until - desktop_.now())));
    }
    // A press during the last poll counts too.
    return !give_way();
}

bool Paster::wait_for_foreground(const GiveWay& give_way) {
    const auto deadline = desktop_.now() + kFocusSettleWait;
    while (!desktop_.foreground_window().present && desktop_.now() < deadline) {
        if (give_way && give_way()) return false;
        desktop_.sleep(kPoll);
    }
    return true;
}

std::expected<void, Paster::ClipboardWait> Paster::open_clipboard(const GiveWay& give_way) {
    const auto deadline = desktop_.now() + kClipboardWait;
    for (;;) {
        if (clipboard_.open()) return {};
        busy_error_ = clipboard_.last_error_text();
        if (desktop_.now() >= deadline) return std::unexpected(ClipboardWait::Busy);
        if (give_way && give_way()) return std::unexpected(ClipboardWait::GaveWay);
        desktop_.sleep(kPoll);
    }
}

PlatformError Paster::busy_clipboard_error() const {
    return PlatformError::failed(fmt::format("the clipboard is busy (another app has it open): {}", busy_error_));
}

std::expected<void, PlatformError> Paster::copy_to_clipboard(std::string_view text) {
    if (!open_clipboard({})) return std::unexpected(busy_clipboard_error());
    // Marked like a paste: a dictation stays out of the clipboard history and the cloud clipboard.
    auto put = put_text_on_clipboard(clipboard_, text, true);
    clipboard_.close();
    if (!put) return std::unexpected(std::move(put.error()));
    std::lock_guard lock(lock_);
    pending_.cancel();
    return {};
}

std::expected<Left, PlatformError> Paster::leave_on_clipboard(std::string_view text, const GiveWay& give_way) {
    // Put there sooner, the text would be pasted in place of the one the target is reading.
    if (!wait_until(read_by_, give_way)) return Left::GaveWay;
    std::lock_guard lock(lock_);
    if (auto opened = open_clipboard(give_way); !opened) {
        if (opened.error() == ClipboardWait::GaveWay) return Left::GaveWay;
        return std::unexpected(busy_clipboard_error());
    }
    const auto sequence = clipboard_.sequence_number();
    // The clipboard holds the text left before, or a paste of ours whose restore would put it back.
    const bool after_left = left_ && (left_->sequence == sequence ||
                                      (pending_.recorded_sequence == sequence && pending_.snapshot_is_left_text));
    auto put = put_left_text(text, after_left);
    clipboard_.close();
    if (put) {
        // Read after the close, as every other record of the sequence number.
        left_->sequence = clipboard_.sequence_number();
        pending_.cancel();
    }
    return put;
}

void Paster::restore_clipboard_now() {
    wait_until(read_by_, {});
    std::lock_guard lock(lock_);
    // No restore thread runs once the program has ended.
    for (int attempt = 1; !restore_if_current(pending_.generation); ++attempt) {
        if (attempt >= kExitRestoreAttempts) {
            give_up_restore();
            return;
        }
    }
}

bool Paster::clipboard_restore_pending() {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    return pending_.pending();
}

void Paster::restore_clipboard_later(std::uint64_t generation, std::chrono::milliseconds delay) {
    desktop_.sleep(delay);
    for (int attempt = 1;; ++attempt) {
        {
            std::lock_guard lock(lock_);
            if (restore_if_current(generation)) return;
            if (attempt >= kRestoreAttempts) {
                give_up_restore();
                return;
            }
            if (attempt == 1)
                log::info(kPasteLogTarget, "clipboard: {}; the previous clipboard goes back once it is free",
                          busy_clipboard_error().display());
        }
        desktop_.sleep(kRestoreRetryEvery);
    }
}

void Paster::restore_later(std::uint64_t generation) {
    if (auto error =
            desktop_.start_restore_thread([this, generation] { restore_clipboard_later(generation, kRestoreRetryEvery); })) {
        log::warn(kPasteLogTarget, "clipboard: the previous clipboard won't be restored: {}", *error);
        std::lock_guard lock(lock_);
        if (pending_.generation == generation) pending_.cancel();
    }
}

void Paster::restore_now_or_later(std::uint64_t generation) {
    bool restored = false;
    {
        std::lock_guard lock(lock_);
        restored = restore_if_current(generation);
    }
    if (!restored) restore_later(generation);
}

void Paster::give_up_restore() {
    log::warn(kPasteLogTarget, "clipboard: could not restore the previous clipboard: {}", busy_clipboard_error().display());
    pending_.cancel();
}

bool Paster::restore_if_current(std::uint64_t generation) {
    if (pending_.generation != generation || !pending_.pending()) return true;
    // Busy: the snapshot stays, so a paste in the meantime keeps it rather than saving its own text.
    if (!open_clipboard({})) return false;
    const auto sequence = clipboard_.sequence_number();
    auto snapshot = std::exchange(pending_.snapshot, std::nullopt);
    const auto recorded = std::exchange(pending_.recorded_sequence, std::nullopt);
    const bool left_text = std::exchange(pending_.snapshot_is_left_text, false);
    // Anyone who changed the clipboard since our paste wants their content kept.
    const bool restored = snapshot && recorded == sequence;
    if (restored) restore_clipboard_snapshot(clipboard_, *snapshot);
    clipboard_.close();
    // The text left there is back: still the one the next left text goes after.
    if (restored && left_text && left_) left_->sequence = clipboard_.sequence_number();
    return true;
}

}  // namespace quelvorant::paste
