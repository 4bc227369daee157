// Release-to-paste time of whole dictations through the benchmark build of the
// program under Wine (notepad focused, the shortcut held with SendInput while the
// microphone speaks), on one real-size model of random weights:
//   - at start: pressed the moment the shortcut is live after start, so the take
//     waits behind the model's load and warm-up run;
//   - steady: the following takes (the baseline);
//   - after idle: a take after a pause longer than the engine's prewarm interval,
//     so the prewarm runs while it records;
//   - after load: started again, the first take once the model is loaded.
// Each is split into stop (release until the engine starts), transcription,
// clean-up (engine done until the paste starts) and paste (until notepad shows
// the text); after load and after idle are printed against the steady median and
// against one warm-up run, the most they may be delayed by.
//
// Run through bench/dictation_bench.sh, which makes the model, the prefix and
// the microphone.
//
//   dictation_bench PROGRAM.exe MODEL_ID MODEL_FILE [--steady N] [--idle SECONDS] [--hold MS]

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/e2e/take_recorder.h"
#include "app/e2e/testing/dictation_run.h"
#include "app/e2e/testing/program_process.h"
#include "core/os/files.h"
#include "core/paths.h"

namespace {

using namespace quelvorant;
using namespace quelvorant::app::testing;
namespace fs = std::filesystem;

constexpr std::chrono::minutes kLoadWait{5};

struct Take {
    double total = 0, stop = 0, transcription = 0, cleanup = 0, paste = 0, audio_s = 0;
};

std::int64_t micros(const json::Value& take, std::string_view key) {
    const auto* value = take.find(key);
    return value && value->is_integer() ? value->as_int() : 0;
}

fs::path record_dir() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"quelvorant-bench-record";
}

std::optional<json::Value> read_record() {
    const auto text = os::read_file(record_dir() / "take.json");
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The last number logged after `prefix` (a regular expression ending before it).
std::optional<double> last_logged(const std::string& pattern) {
    const std::string log = log_text();
    const std::regex expression(pattern);
    std::optional<double> value;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), expression); it != std::sregex_iterator(); ++it)
        value = std::stod((*it)[1].str());
    return value;
}

class Bench {
public:
    Bench(HWND notepad, HWND edit, std::chrono::milliseconds hold) : notepad_(notepad), edit_(edit), hold_(hold) {}

    // One dictation; nothing when no text arrived.
    std::optional<Take> dictate(std::string& error) {
        SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        SetForegroundWindow(notepad_);
        SetFocus(edit_);
        if (!wait_until([&] { return GetForegroundWindow() == notepad_; }))
            return error = "notepad did not get the focus", std::nullopt;
        send_key(VK_CONTROL, false);
        send_key(VK_F9, false);
        Sleep(static_cast<DWORD>(hold_.count()));
        send_key(VK_F9, true);
        send_key(VK_CONTROL, true);
        const std::int64_t released = app::e2e::counter_micros();
        if (!wait_until([&] { return !window_text(edit_).empty(); }, kLoadWait, std::chrono::milliseconds(1)))
            return error = "nothing was pasted into notepad:\n" + log_text(), std::nullopt;
        const std::int64_t seen = app::e2e::counter_micros();
        std::optional<json::Value> record;
        wait_until([&] {
            record = read_record();
            return record && micros(*record, "paste_end_us") > released;
        });
        if (!record || micros(*record, "paste_start_us") < released)
            return error = "the program kept no record of the take", std::nullopt;
        // Let the clipboard be put back before the next take.
        Sleep(500);
        const auto& r = *record;
        Take take;
        take.total = (seen - released) / 1000.0;
        take.stop = (micros(r, "transcribe_start_us") - released) / 1000.0;
        take.transcription = (micros(r, "transcribe_end_us") - micros(r, "transcribe_start_us")) / 1000.0;
        take.cleanup = (micros(r, "paste_start_us") - micros(r, "transcribe_end_us")) / 1000.0;
        take.paste = (seen - micros(r, "paste_start_us")) / 1000.0;
        std::error_code ignored;
        take.audio_s = static_cast<double>(fs::file_size(record_dir() / "take.f32", ignored)) / sizeof(float) / 16000.0;
        return take;
    }

private:
    HWND notepad_;
    HWND edit_;
    std::chrono::milliseconds hold_;
};

void print_take(const char* what, const Take& take) {
    std::printf("%-12s %9.1f %9.1f %9.1f %9.1f %9.1f   %.1f s of audio\n", what, take.total, take.stop, take.transcription,
                take.cleanup, take.paste, take.audio_s);
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Until the log holds `line` more than `before` times; false at once when the
// model fails to load instead.
bool wait_for_model(const std::string& line, int before, const std::string& model_id) {
    const std::string failed = "could not load " + model_id;
    const int failures = count_in_log(failed);
    wait_until([&] { return count_in_log(line) > before || count_in_log(failed) > failures; }, kLoadWait,
               std::chrono::milliseconds(200));
    return count_in_log(line) > before;
}

int usage() {
    std::fprintf(stderr, "usage: dictation_bench PROGRAM.exe MODEL_ID MODEL_FILE [--steady N] [--idle SECONDS] [--hold MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const fs::path program = argv[1];
    const std::string model_id = argv[2];
    const fs::path model_file = argv[3];
    int steady_takes = 3;
    int idle_s = 70;
    int hold_ms = 3500;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--steady") steady_takes = std::max(1, value);
        else if (option == "--idle") idle_s = std::max(0, value);
        else if (option == "--hold") hold_ms = std::max(100, value);
        else return usage();
    }

    // The model in the models folder (a hard link where it can be), selected.
    forget_program();
    std::error_code ignored;
    fs::remove_all(record_dir(), ignored);
    fs::create_directories(record_dir());
    fs::create_directories(resolve_models_dir());
    const fs::path installed = resolve_models_dir() / model_file.filename();
    if (!CreateHardLinkW(installed.c_str(), model_file.c_str(), nullptr))
        fs::copy_file(model_file, installed, fs::copy_options::overwrite_existing);
    Settings settings = build_default_settings();
    settings.onboarding_complete = true;
    settings.launch_at_login = false;
    settings.model = model_id;
    settings.shortcut = std::string(kDictationShortcut);
    settings.shortcut_mode = ShortcutMode::Hold;
    fs::create_directories(resolve_data_dir());
    if (!write_settings(resolve_settings_path(), settings)) return std::fprintf(stderr, "could not write the settings\n"), 1;

    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    ProgramProcess notepad(fs::path(system) / L"notepad.exe", {});
    HWND notepad_window = notepad.wait_window(L"Notepad", nullptr);
    HWND edit = notepad_window ? FindWindowExW(notepad_window, nullptr, L"Edit", nullptr) : nullptr;
    if (!edit) return std::fprintf(stderr, "notepad did not open\n"), 1;
    set_clipboard_text(L"clipboard before the dictation");

    const std::vector<std::wstring> environment{L"QUELVORANT_E2E_RECORD=" + record_dir().wstring()};
    const std::string loaded_line = "quelvorant_app::engine_worker: loaded " + model_id;
    const std::string live_line = "shortcut " + std::string(kDictationShortcut) + " (Hold) is live";
    {
        // A first start checks the file's digest once and records it, as after a download.
        ProgramProcess priming(program, {L"--hidden"}, environment);
        if (!wait_for_model(loaded_line, 0, model_id)) {
            std::fprintf(stderr, "the program did not load the model:\n%s\n", log_text().c_str());
            return 1;
        }
    }
    Bench bench(notepad_window, edit, std::chrono::milliseconds(hold_ms));
    std::printf("model %s (%s), release to paste in ms, a %.1f s hold\n", model_id.c_str(),
                model_file.filename().string().c_str(), hold_ms / 1000.0);
    std::printf("%-12s %9s %9s %9s %9s %9s\n", "take", "total", "stop", "transcr.", "clean-up", "paste");
    const std::string number = "([0-9]+)";
    std::string error;
    std::optional<double> load_ms, warm_up_ms;
    std::optional<Take> at_start, after_load, idle;
    std::vector<double> totals, transcriptions;
    {
        const int live_before = count_in_log(live_line);
        const int loads_before = count_in_log(loaded_line);
        ProgramProcess running(program, {L"--hidden"}, environment);
        if (!wait_for_log(live_line, live_before + 1, kLoadWait))
            return std::fprintf(stderr, "the shortcut did not go live:\n%s\n", log_text().c_str()), 1;
        at_start = bench.dictate(error);
        if (!at_start) return std::fprintf(stderr, "take at start: %s\n", error.c_str()), 1;
        print_take("at start", *at_start);
        wait_for_model(loaded_line, loads_before, model_id);
        load_ms = last_logged(" in " + number + " ms, warm-up run");
        warm_up_ms = last_logged("warm-up run " + number + " ms");
        for (int i = 1; i <= steady_takes; ++i) {
            Sleep(1000);
            const auto take = bench.dictate(error);
            if (!take) return std::fprintf(stderr, "steady take: %s\n", error.c_str()), 1;
            print_take(("steady " + std::to_string(i)).c_str(), *take);
            totals.push_back(take->total);
            transcriptions.push_back(take->transcription);
        }
        std::printf("(idle %d s)\n", idle_s);
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(idle_s) * 1000);
        idle = bench.dictate(error);
        if (!idle) return std::fprintf(stderr, "take after idle: %s\n", error.c_str()), 1;
        print_take("after idle", *idle);
    }
    const auto prewarm_ms = last_logged("prewarmed the model in " + number);
    {
        // Started again: the first take the moment the model (and its warm-up run) is ready.
        const int loads_before = count_in_log(loaded_line);
        ProgramProcess running(program, {L"--hidden"}, environment);
        if (!wait_for_model(loaded_line, loads_before, model_id) || !wait_for_log(live_line, 1, kLoadWait))
            return std::fprintf(stderr, "the program did not get ready:\n%s\n", log_text().c_str()), 1;
        after_load = bench.dictate(error);
        if (!after_load) return std::fprintf(stderr, "take after load: %s\n", error.c_str()), 1;
        print_take("after load", *after_load);
    }

    const double steady = median(totals);
    const double warm_up = warm_up_ms.value_or(0);
    std::printf("steady release to paste (median of %d): %.1f ms; transcription %.1f ms\n", steady_takes, steady,
                median(transcriptions));
    std::printf("model load %.0f ms, warm-up run %.0f ms, prewarm after idle %s\n", load_ms.value_or(0), warm_up,
                prewarm_ms ? (std::to_string(static_cast<int>(*prewarm_ms)) + " ms").c_str() : "not logged");
    std::printf("at start: %.2fx steady; the take waited %.1f ms for the model's load and warm-up run\n",
                at_start->total / steady, at_start->stop);
    const auto delay = [&](const char* what, const Take& take) {
        const double extra = take.total - steady;
        std::printf("%s: %.2fx steady, delayed %.1f ms = %.2f warm-up runs (at most 1: %s)\n", what, take.total / steady,
                    extra, warm_up > 0 ? extra / warm_up : 0.0, warm_up > 0 && extra <= warm_up ? "ok" : "OVER");
    };
    delay("first take after load", *after_load);
    delay("after idle", *idle);
    return 0;
}
