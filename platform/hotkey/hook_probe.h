#pragma once
// What the keyboard hooks let tests and the benchmark see of them: how often
// a listener hook was installed, how many thread messages the hook threads
// handled, and the listener hook procedure's own time per event; and three
// switches that stand in for what a test cannot make Windows do. Not used by
// the program itself.

#include <atomic>
#include <cstdint>

namespace quelvorant::hotkey::probe {

// Listener hooks installed (the first one and every re-install).
extern std::atomic<std::uint32_t> hook_installs;
// Thread messages the listener hook threads have handled, WM_TIMER included.
extern std::atomic<std::uint32_t> thread_messages;

// Own-hook recorder threads that have ended.
extern std::atomic<std::uint32_t> recorders_ended;

// Makes every mask-key injection fail as if Windows had refused it.
extern std::atomic<bool> refuse_mask_key;

// Makes the listener's hook procedures pass every event on without looking at
// it, as if Windows had taken the hook away.
extern std::atomic<bool> hook_gone;

// Moves the listener watchdog's view of the clock and of the last input this
// many milliseconds ahead, as if the hook had been silent that long while the
// system saw input.
extern std::atomic<std::int32_t> watchdog_skew_ms;

// Receives the hook procedure's time for each event it was called with, in
// performance-counter ticks, on the hook thread. Null (the default) measures nothing.
using HookTimeSink = void (*)(std::int64_t ticks);
extern std::atomic<HookTimeSink> hook_time_sink;

}  // namespace quelvorant::hotkey::probe
