// The shortcut listener's hook procedure under a stream of key events sent
// with SendInput: its own time per event at p50 and p99, against two hook
// procedures timed the same way in the same run: an empty one, and one that
// only reads the eight modifier keys' state as the chord machine must for
// every event. Windows drops a low-level hook that is slow, so the p99 has to
// stay well under 50 µs.
//
//   hotkey_bench [EVENTS]     (default 10000; Windows or Wine only)

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/hotkey/hook_probe.h"
#include "platform/hotkey/injected_input.h"
#include "platform/hotkey/listener.h"

namespace {

using namespace quelvorant;
using namespace quelvorant::hotkey;

constexpr std::size_t kCapacity = 1 << 20;
std::vector<std::int64_t> g_times(kCapacity);
std::atomic<std::size_t> g_count{0};

void record_time(std::int64_t ticks) {
    const auto index = g_count.fetch_add(1, std::memory_order_relaxed);
    if (index < kCapacity) g_times[index] = ticks;
}

std::atomic<bool> g_read_keys{false};

// The baselines: a hook that looks at the event and passes it, timed like the
// listener's; and the same hook reading the eight modifier keys' state as the
// chord machine must for every event.
LRESULT CALLBACK empty_hook(int code, WPARAM message, LPARAM data) {
    LARGE_INTEGER started{};
    QueryPerformanceCounter(&started);
    volatile DWORD seen = 0;
    if (code == HC_ACTION && data != 0) seen = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data)->vkCode;
    if (g_read_keys) {
        for (int vk : {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0x5B, 0x5C}) seen = seen + GetAsyncKeyState(vk);
    }
    (void)seen;
    LARGE_INTEGER ended{};
    QueryPerformanceCounter(&ended);
    record_time(ended.QuadPart - started.QuadPart);
    return CallNextHookEx(nullptr, code, message, data);
}

class EmptyHookThread {
public:
    EmptyHookThread() {
        thread_ = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
            // Like the listener's thread, which keeps a hidden window for
            // session changes (under Wine each key-state read then also looks
            // for display events).
            window_ = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                                      nullptr);
            hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, empty_hook, GetModuleHandleW(nullptr), 0);
            id_ = GetCurrentThreadId();
            ready_ = true;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            if (hook_) UnhookWindowsHookEx(hook_);
            if (window_) DestroyWindow(window_);
        });
        while (!ready_) Sleep(1);
    }
    ~EmptyHookThread() {
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    bool installed() const { return hook_ != nullptr; }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    DWORD id_ = 0;
    HHOOK hook_ = nullptr;
    HWND window_ = nullptr;
};

void send_key(WORD vk, bool down, DWORD time, bool marked = false) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    input.ki.time = time;
    input.ki.dwExtraInfo = marked ? kInjectedInputMarker : 0;
    SendInput(1, &input, sizeof(INPUT));
}

// Ten events a round: Ctrl and the chord's second key held for two seconds
// (Start, then Stop), then three letters typed. With the default Ctrl+Win the
// Win release also sends the mask key from inside the hook.
struct Round {
    WORD vk;  // 0: the chord's second key
    bool down;
    DWORD at;
};
constexpr Round kRound[] = {
    {0xA2, true, 0},     {0, true, 20},       {0, false, 2020},   {0xA2, false, 2030}, {0x41, true, 2100},
    {0x41, false, 2150}, {0x42, true, 2200},  {0x42, false, 2250}, {0x43, true, 2300},  {0x43, false, 2350},
};

struct Run {
    double p50_us = 0;
    double p99_us = 0;
    double send_us = 0;  // wall time per SendInput call
    std::size_t measured = 0;
};

struct Percentiles {
    double p50_us = 0;
    double p99_us = 0;
};

Percentiles percentiles(std::vector<double> us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double to_us(std::int64_t ticks) {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return 1e6 * static_cast<double>(ticks) / frequency;
}

Run send_events(int events, WORD chord_key) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    g_count = 0;
    LARGE_INTEGER started{};
    QueryPerformanceCounter(&started);
    DWORD base = GetTickCount();
    for (int i = 0; i < events; ++i) {
        const auto& step = kRound[i % std::size(kRound)];
        if (i % std::size(kRound) == 0) base += 5000;
        send_key(step.vk ? step.vk : chord_key, step.down, base + step.at);
    }
    LARGE_INTEGER ended{};
    QueryPerformanceCounter(&ended);
    for (int i = 0; i < 500 && g_count < static_cast<std::size_t>(events); ++i) Sleep(10);
    Sleep(100);
    for (WORD vk : {WORD{0xA2}, chord_key}) send_key(vk, false, 0, true);

    Run run;
    run.measured = std::min(g_count.load(), kCapacity);
    std::vector<double> us(run.measured);
    for (std::size_t i = 0; i < run.measured; ++i) us[i] = to_us(g_times[i]);
    const auto p = percentiles(std::move(us));
    run.p50_us = p.p50_us;
    run.p99_us = p.p99_us;
    run.send_us = to_us(ended.QuadPart - started.QuadPart) / events;
    return run;
}

std::atomic<int> g_dictation_events{0};

bool measure_listener(const char* shortcut, WORD chord_key, int events, Run& run) {
    auto listener = start_shortcut_listener(shortcut, ShortcutMode::Hold, [](HotkeyEvent) { ++g_dictation_events; });
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().display().c_str());
        return false;
    }
    g_dictation_events = 0;
    probe::hook_time_sink = record_time;
    run = send_events(events, chord_key);
    probe::hook_time_sink = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::max(10, std::atoi(argv[1])) : 10000;
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    std::printf("hotkey_bench: %d key events sent with SendInput (%s)\n", events, wine ? "Wine" : "Windows");

    Run empty;
    Run reads;
    {
        EmptyHookThread hook;
        if (!hook.installed()) {
            std::fprintf(stderr, "could not install the empty hook (%lu)\n", GetLastError());
            return 1;
        }
        // Ctrl+Space: a Win key that nothing masks would open the Start menu.
        empty = send_events(events, 0x20);
        g_read_keys = true;
        reads = send_events(events, 0x20);
    }
    std::printf("  empty hook                    p50 %7.2f us   p99 %7.2f us   SendInput %7.2f us/event\n", empty.p50_us,
                empty.p99_us, empty.send_us);
    std::printf("  empty hook + 8 key reads      p50 %7.2f us   p99 %7.2f us   SendInput %7.2f us/event\n", reads.p50_us,
                reads.p99_us, reads.send_us);

    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    struct Case {
        const char* label;
        const char* shortcut;
        WORD chord_key;
    };
    for (const auto& c : {Case{"Ctrl+Win (mask key)", "Ctrl+Win", 0x5B}, Case{"Ctrl+Space", "Ctrl+Space", 0x20}}) {
        Run run;
        if (!measure_listener(c.shortcut, c.chord_key, events, run)) return 1;
        std::printf("  listener %-20s p50 %7.2f us   p99 %7.2f us   SendInput %7.2f us/event  (%zu calls, %d dictation events)\n",
                    c.label, run.p50_us, run.p99_us, run.send_us, run.measured, g_dictation_events.load());
        std::printf("    against the hook with 8 key reads: p50 %.1fx, p99 %.1fx; SendInput against the empty hook: %.2fx\n",
                    ratio(run.p50_us, reads.p50_us), ratio(run.p99_us, reads.p99_us), ratio(run.send_us, empty.send_us));
        std::printf("    p99 under 50 us: %s\n", run.p99_us < 50.0 ? "yes" : "no");
    }
    return 0;
}
