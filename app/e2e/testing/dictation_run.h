#pragma once
// One whole dictation through the real program (its test build) under Wine:
// the tiny model installed and selected, notepad focused, the shortcut held with
// SendInput while the microphone speaks, then released; what notepad received,
// the clipboard afterwards and the program's own record of the take. Or a burst
// of such holds with short pauses between them.
// For the end-to-end test and the benchmark.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/settings.h"

namespace quelvorant::app::testing {

inline constexpr std::string_view kDictationShortcut = "Ctrl+F9";

struct DictationRun {
    std::filesystem::path program;     // quelvorant_e2e.exe
    std::filesystem::path model_file;  // the tiny model its table names
    std::string shortcut{kDictationShortcut};
    std::vector<WORD> keys{VK_CONTROL, VK_F9};  // the shortcut's keys, pressed in order, released in reverse
    std::chrono::milliseconds hold{3500};
    // More holds after the first, each after this pause from the previous release.
    std::vector<std::chrono::milliseconds> pauses;
    std::wstring previous_clipboard = L"clipboard before the dictation";
    // When set (an event name): the program holds its first paste with Ctrl down, and the
    // second hold's first key goes down just then, before the paste lets go of Ctrl.
    std::wstring press_inside_first_paste;
    // When set: every paste waits before its own Ctrl down, and each hold after the first
    // starts against the previous take's paste instead of after a pause: its first key
    // goes down this long before the paste is let go (negative: after it).
    std::vector<std::chrono::milliseconds> first_key_before_paste;
    // When set (an event name): the take's answer is held back while the test quits from
    // the tray, then let through; the run ends when the program does.
    std::wstring quit_while_transcribing;
};

struct DictationOutcome {
    Settings settings;                    // as the program ran with them
    std::wstring pasted;                  // notepad's text, every take's
    std::wstring notepad_title;           // its window title when the text arrived
    std::optional<std::wstring> clipboard_after_restore;  // after the program ended, when it quit
    std::int64_t released_us = 0;         // performance counter, microseconds
    std::int64_t text_seen_us = 0;
    // For each take, from the key that completed the chord to the program's "dictation
    // started" (by the log's clock); empty when the two counts differ.
    std::vector<std::int64_t> press_to_start_ms;
    json::Value take;                     // the program's record (take.json) of the latest take
    std::vector<float> samples;           // the take it transcribed
    std::string log;
};

// Runs it; a failed step ends it early with the reason in `error`.
DictationOutcome run_dictation(const DictationRun& run, std::string& error);

// One key pressed or released through SendInput.
void send_key(WORD vk, bool up);
std::wstring window_text(HWND window);
std::optional<std::wstring> clipboard_text();
bool set_clipboard_text(const std::wstring& text);

}  // namespace quelvorant::app::testing
