/*
 * Drives the real program through one or more dictations and gathers what came of them.
 * run_dictation prepares the settings, model, Notepad and clipboard, starts the program, holds the
 * shortcut with synthetic keys, and then reads back Notepad's text, the clipboard, the log and the
 * take record. Where a test needs exact timing, pairs of named events whose names end in "-held"
 * and "-go" let it wait for the program to reach a point and then release it. The keys go to
 * whichever window has the focus, so a run needs the desktop to itself. The helpers turn log lines
 * into counts and times that can be set against the key presses.
 */
#include "app/e2e/testing/dictation_run.h"

#include <cstring>
#include <fstream>

#include "app/e2e/take_recorder.h"
#include "app/e2e/testing/program_process.h"
#include "app/shell/win32_shell.h"
#include "core/paths.h"
#include "core/os/files.h"
#include "core/os/handle_win32.h"
#include "core/os/text.h"

namespace quelvorant::app::testing {
namespace {

namespace fs = std::filesystem;

// One fixed folder that run_dictation empties at its start, so runs must follow one another and
// not overlap.
fs::path record_dir() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"quelvorant-e2e-record";
}

std::vector<float> read_samples(const fs::path& file) {
    // Opened at the end so that the position gives the size; the file must already exist. A
    // trailing partial float is dropped: 10 bytes give 2 samples.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> samples(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// Each take ends in the log one of these ways.
int finished_takes() {
    // Counts over the whole log, not since the last call. The phrases must match the program's log
    // wording, and a take must match just one of them or it would count twice.
    int finished = 0;
    for (const char* end : {"controller: pasted ", "controller: paste failed: ", ": nothing heard",
                            "controller: recording too short", ": scratched"})
        finished += count_in_log(end);
    return finished;
}

// Milliseconds since midnight UTC, the clock of the log's time stamps.
std::int64_t utc_day_ms() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // 01:02:03.004 becomes 3,723 seconds, then 3,723,004 milliseconds.
    return ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000LL + now.wMilliseconds;
}

// The same of each log line that holds `needle` ("2026-12-17T19:28:39.123Z ...").
std::vector<std::int64_t> logged_day_ms(const std::string& log, std::string_view needle) {
    std::vector<std::int64_t> times;
    std::size_t line = 0;
    while (line < log.size()) {
        // A last line without a newline ends at the end of the log.
        const auto end = std::min(log.find('\n', line), log.size());
        const std::string_view text(log.data() + line, end - line);
        // The length and the 'T' are checked before the fixed offsets are read, so lines without a
        // time stamp, such as the rest of a multi-line message, are skipped.
        if (text.find(needle) != std::string_view::npos && text.size() > 23 && text[10] == 'T') {
            const auto number = [&](std::size_t at, std::size_t digits) {
                return std::stoll(std::string(text.substr(at, digits)));
            };
            // 19:28:39.123 gives 70,119 seconds, then 70,119,123, on the same scale as utc_day_ms.
            times.push_back(((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3));
        }
        line = end + 1;
    }
    return times;
}

}  // namespace

// Feeds the system's input stream as a keyboard would, so a global shortcut can see it. A key sent
// down stays down until it is sent up.
void send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

std::wstring window_text(HWND window) {
    // Sent as messages because GetWindowText doesn't fetch the text of a control in another
    // process; the system carries the buffer across for WM_GETTEXT.
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    // The buffer has room for the terminator, and the reported length may exceed what is copied,
    // so the text is cut to the count really received.
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// Gives no value when the clipboard can't be opened or holds no Unicode text, which differs from
// an empty string. The text is copied before the memory is unlocked.
std::optional<std::wstring> clipboard_text() {
    std::optional<std::wstring> text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool set_clipboard_text(const std::wstring& text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    // The format needs the terminating null: "ab" takes 6 bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool done = false;
    if (memory) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        // Once SetClipboardData succeeds the system owns the memory, so it is freed here only on
        // failure.
        if (!done) GlobalFree(memory);
    }
    CloseClipboard();
    return done;
}

// On failure, error is set and the outcome comes back as far as it was filled; the comma in the
// returns does both in one statement. Callers tell failure by error, not by the outcome.
DictationOutcome run_dictation(const DictationRun& run, std::string& error) {
    DictationOutcome outcome;
    forget_program();
    std::error_code ignored;
    // A record left from an earlier run would satisfy the waits for take.json and take.f32 further
    // down.
    fs::remove_all(record_dir(), ignored);
    fs::create_directories(record_dir());

    // The tiny model, installed and selected; the program starts in the tray.
    // The test build's table names the model by this very file's name and size.
    fs::create_directories(resolve_models_dir());
    fs::copy_file(run.model_file, resolve_models_dir() / run.model_file.filename(), fs::copy_options::overwrite_existing);
    outcome.settings = build_default_settings();
    outcome.settings.onboarding_complete = true;
    outcome.settings.launch_at_login = false;
    outcome.settings.model = "whisper_large_v3_turbo";
    outcome.settings.shortcut = run.shortcut;
    // In hold mode the length of the press sets the length of the recording, which is why the loop
    // below sleeps between key down and key up.
    outcome.settings.shortcut_mode = ShortcutMode::Hold;
    fs::create_directories(resolve_data_dir());
    if (!write_settings(resolve_settings_path(), outcome.settings)) return error = "could not write the settings", outcome;

    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    ProgramProcess notepad(fs::path(system) / L"notepad.exe", {});
    HWND notepad_window = notepad.wait_window(L"Notepad", nullptr);
    // Notepad's window can show a moment before its Edit child is made.
    HWND edit = nullptr;
    for (int tries = 0; notepad_window && !edit && tries < 100; ++tries) {
        edit = FindWindowExW(notepad_window, nullptr, L"Edit", nullptr);
        if (!edit) Sleep(50);
    }
    if (!edit) return error = "notepad did not open", outcome;
    // Known text goes in before the program starts, so the end of the run can tell whether it came
    // back.
    if (!set_clipboard_text(run.previous_clipboard)) return error = "could not fill the clipboard", outcome;

    std::vector<std::wstring> environment{L"QUELVORANT_E2E_RECORD=" + record_dir().wstring()};
    os::unique_handle paste_held, paste_go;
    if (!run.press_inside_first_paste.empty()) {
        // Manual-reset events: this pause is used for one paste only, so both may stay signalled.
        // The program gets just the base name, through its environment.
        paste_held.reset(CreateEventW(nullptr, TRUE, FALSE, (run.press_inside_first_paste + L"-held").c_str()));
        paste_go.reset(CreateEventW(nullptr, TRUE, FALSE, (run.press_inside_first_paste + L"-go").c_str()));
        if (!paste_held || !paste_go) return error = "could not make the paste's events", outcome;
        environment.push_back(L"QUELVORANT_E2E_PASTE_PAUSE=" + run.press_inside_first_paste);
    }
    os::unique_handle gate_held, gate_go;
    if (!run.first_key_before_paste.empty()) {
        const std::wstring gate = L"Local\\quelvorant-e2e-gate";
        // Auto-reset, unlike the other pairs: the gate is used again for each take, and each
        // successful wait must use up its signal, or the next take would seem to have arrived
        // already.
        gate_held.reset(CreateEventW(nullptr, FALSE, FALSE, (gate + L"-held").c_str()));
        gate_go.reset(CreateEventW(nullptr, FALSE, FALSE, (gate + L"-go").c_str()));
        if (!gate_held || !gate_go) return error = "could not make the paste gate's events", outcome;
        environment.push_back(L"QUELVORANT_E2E_PASTE_GATE=" + gate);
    }
    os::unique_handle answer_held, answer_go;
    if (!run.quit_while_transcribing.empty()) {
        answer_held.reset(CreateEventW(nullptr, TRUE, FALSE, (run.quit_while_transcribing + L"-held").c_str()));
        answer_go.reset(CreateEventW(nullptr, TRUE, FALSE, (run.quit_while_transcribing + L"-go").c_str()));
        if (!answer_held || !answer_go) return error = "could not make the answer's events", outcome;
        environment.push_back(L"QUELVORANT_E2E_ANSWER_GATE=" + run.quit_while_transcribing);
    }
    ProgramProcess program(run.program, {L"--hidden"}, environment);
    // Both must be in the log before a key is pressed, as a press before the shortcut is live
    // would start no dictation.
    if (!wait_for_log("quelvorant_app::engine_worker: loaded whisper_large_v3_turbo") ||
        !wait_for_log("shortcut " + run.shortcut + " (Hold) is live"))
        return error = "the program did not get ready:\n" + log_text(), outcome;

    SetForegroundWindow(notepad_window);
    SetFocus(edit);
    // Asking for the foreground doesn't guarantee getting it, and the paste goes to the window
    // that has it.
    if (!wait_until([&] { return GetForegroundWindow() == notepad_window; }))
        return error = "notepad did not get the focus", outcome;

    const bool gated = static_cast<bool>(gate_held);
    // A take that leaves nothing to paste (its microphone heard nothing) ends
    // without coming to the gate: the next hold is then pressed as usual.
    const auto reach_gate = [&](int ended) {
        for (int waited = 0; waited < 60000; waited += 50) {
            if (WaitForSingleObject(gate_held.get(), 50) == WAIT_OBJECT_0) return true;
            // "ended" is the total of finished takes if the awaited one is over too. For the
            // second take it is 2: the first has finished, and one more ending means no paste will
            // come. A false after a timeout is told apart by the caller, which counts again.
            if (finished_takes() >= ended) return false;
        }
        return false;
    };
    // Counts the first press plus one for each list entry, so two pauses make three takes. With
    // the gate in use, the pauses are ignored.
    const int takes = 1 + static_cast<int>(gated ? run.first_key_before_paste.size() : run.pauses.size());
    std::vector<std::int64_t> chords;
    for (int take = 0; take < takes; ++take) {
        if (take > 0 && gated && !reach_gate(take)) {
            // If the take did end without a paste, control falls through to the ordinary press
            // below.
            if (finished_takes() < take)
                return error = "take " + std::to_string(take) + "'s paste never came:\n" + log_text(), outcome;
        } else if (take > 0 && gated) {
            // The sign sets the order: 30 presses the first key 30 ms before the gate opens, -30
            // presses it 30 ms after, and 0 opens the gate and presses at once.
            const auto lead = run.first_key_before_paste[take - 1].count();
            if (lead > 0) {
                send_key(run.keys[0], false);
                Sleep(static_cast<DWORD>(lead));
                SetEvent(gate_go.get());
            } else {
                SetEvent(gate_go.get());
                if (lead < 0) Sleep(static_cast<DWORD>(-lead));
                send_key(run.keys[0], false);
            }
            for (std::size_t key = 1; key < run.keys.size(); ++key) {
                Sleep(40);
                send_key(run.keys[key], false);
            }
            // Taken when the last key of the shortcut is down, once per take, so that entry n
            // belongs to take n.
            chords.push_back(utc_day_ms());
            Sleep(static_cast<DWORD>(run.hold.count()));
            for (auto key = run.keys.rbegin(); key != run.keys.rend(); ++key) send_key(*key, true);
            continue;
        }
        if (take > 0 && !gated) Sleep(static_cast<DWORD>(run.pauses[take - 1].count()));
        // Only the second press can fall inside the first paste; the program must already be in
        // that paste when the key goes down.
        const bool inside_paste = take == 1 && paste_held;
        if (inside_paste && WaitForSingleObject(paste_held.get(), 60000) != WAIT_OBJECT_0)
            return error = "the first paste never came:\n" + log_text(), outcome;
        // A person's fingers: one key, then the next a moment later.
        for (std::size_t key = 0; key < run.keys.size(); ++key) {
            if (key > 0) Sleep(40);
            send_key(run.keys[key], false);
            // The first key is down while the paste holds Ctrl: now the paste lets go of Ctrl.
            if (key == 0 && inside_paste) SetEvent(paste_go.get());
        }
        chords.push_back(utc_day_ms());
        Sleep(static_cast<DWORD>(run.hold.count()));
        // Released in reverse order, as fingers leave a chord; the release ends the recording.
        for (auto key = run.keys.rbegin(); key != run.keys.rend(); ++key) send_key(*key, true);
    }
    // Uses the same counter as the times in take.json, so the two can be subtracted.
    outcome.released_us = e2e::counter_micros();
    if (answer_held) {
        if (WaitForSingleObject(answer_held.get(), 60000) != WAIT_OBJECT_0)
            return error = "the take was never transcribed:\n" + log_text(), outcome;
        // Quit from the tray menu, its last item, while the answer is held back.
        HWND tray = program.find_window(L"QuelvorantTray", L"Quelvorant tray");
        if (!tray) return error = "no tray window", outcome;
        // Imitates the shell's own notice, with the event in the low word and the icon id in the
        // high word. It is posted because an open menu runs its own message loop, and a send could
        // block until the menu closes.
        PostMessageW(tray, shell::Win32Shell::kTrayCallback, 0,
                     MAKELPARAM(WM_CONTEXTMENU, shell::Win32Shell::kTrayIconUid));
        // "#32768" is the window class Windows gives to menus.
        if (!wait_until([&] { return program.find_window(L"#32768", nullptr) != nullptr; }))
            return error = "the tray menu did not open", outcome;
        // With nothing selected yet, Up goes to the last item and Return chooses it.
        for (const WORD key : {WORD{VK_UP}, WORD{VK_RETURN}}) {
            send_key(key, false);
            send_key(key, true);
        }
        // The answer is released only after the program has said it is waiting; released earlier,
        // the take could end before the quit was handled.
        if (!wait_for_log("controller: quitting once 1 dictation(s)"))
            return error = "the program did not wait for the take:\n" + log_text(), outcome;
        SetEvent(answer_go.get());
        if (!program.wait_exit(60s)) return error = "the program did not end:\n" + log_text(), outcome;
        // The program has ended, so there is nothing left to poll for. This path returns without
        // filling the samples, text_seen_us or press_to_start_ms.
        outcome.pasted = window_text(edit);
        outcome.notepad_title = window_text(notepad_window);
        outcome.clipboard_after_restore = clipboard_text();
        outcome.log = log_text();
        auto record = os::read_file(record_dir() / "take.json");
        // An unreadable file is turned into an error of the same kind as a failed parse, so one
        // check covers both.
        auto parsed = record ? json::parse(*record) : std::unexpected(std::string("unreadable"));
        if (!parsed) return error = "the record is not JSON: " + parsed.error(), outcome;
        outcome.take = std::move(*parsed);
        return outcome;
    }
    // The last take's paste waits at the gate too.
    if (gated) {
        // The loop opens the gate only when a following take begins, so the last one is released
        // here. If it never arrives, that is accepted as long as all the takes have ended.
        if (reach_gate(takes)) SetEvent(gate_go.get());
        else if (finished_takes() < takes) return error = "the last take's paste never came:\n" + log_text(), outcome;
    }

    // Polled finely: the benchmark times the paste by it.
    if (!wait_until([&] { return !window_text(edit).empty(); }, 120s, 1ms))
        return error = "nothing was pasted into notepad:\n" + log_text(), outcome;
    outcome.text_seen_us = e2e::counter_micros();
    // The first text in Notepad proves only one paste; a burst has to run to its end before the
    // results are read.
    if (takes > 1 && !wait_until([&] { return finished_takes() >= takes; }, 120s))
        return error = "not every take of the burst came to an end:\n" + log_text(), outcome;
    // The paste is one Ctrl+V: let the whole text land before it is read.
    Sleep(200);
    outcome.pasted = window_text(edit);
    outcome.notepad_title = window_text(notepad_window);
    // The result of this wait is not an error: whatever the clipboard holds afterwards goes into
    // the outcome for the caller to judge.
    wait_until([&] { return clipboard_text() == run.previous_clipboard; });
    outcome.clipboard_after_restore = clipboard_text();

    if (!wait_until([&] { return fs::exists(record_dir() / "take.json") && fs::exists(record_dir() / "take.f32"); }))
        return error = "the program kept no record of the take", outcome;
    // take.json exists from the transcription on, so its presence doesn't show that the paste is
    // over; "paste_end_us" is added once the paste call has returned.
    wait_until([&] {
        auto text = os::read_file(record_dir() / "take.json");
        return text && text->find("paste_end_us") != std::string::npos;
    });
    auto record = os::read_file(record_dir() / "take.json");
    auto parsed = record ? json::parse(*record) : std::unexpected(std::string("unreadable"));
    if (!parsed) return error = "the record is not JSON: " + parsed.error(), outcome;
    outcome.take = std::move(*parsed);
    outcome.samples = read_samples(record_dir() / "take.f32");
    outcome.log = log_text();
    // Presses and logged starts are paired by position, which holds only if the counts agree;
    // otherwise the list stays empty. A chord at 70,119,100 and a start at 70,119,123 give 23 ms.
    if (const auto starts = logged_day_ms(outcome.log, "controller: dictation started"); starts.size() == chords.size())
        for (std::size_t take = 0; take < chords.size(); ++take) outcome.press_to_start_ms.push_back(starts[take] - chords[take]);
    return outcome;
}

}  // namespace quelvorant::app::testing
