// The test build's entry point: the program, with its model table and its HTTP
// client replaced at link time (see the build file; the client trusts the test
// feed's certificate), and switches that only this build reads:
//   QUELVORANT_E2E_RECORD=FOLDER   keeps a record of the dictation there;
//   QUELVORANT_E2E_MICROPHONE=silence  a microphone that hears one second of silence;
//   QUELVORANT_E2E_UPDATE_KEY=BASE64   the update key (a minisign public-key file) made by the test;
//   QUELVORANT_E2E_VERSION=V       the updater takes this build for version V (the start after an update);
//   QUELVORANT_E2E_SETUP=delay:MS  waits before set-up (second launches arrive early);
//   QUELVORANT_E2E_SETUP=fail      fails on the main thread before set-up;
//   QUELVORANT_E2E_SETUP=fail-task fails in a main-thread task after set-up;
//   QUELVORANT_E2E_SETUP=fail-tray fails when the tray's "Open Quelvorant" runs;
//   QUELVORANT_E2E_SETUP=apartment logs the main thread's COM apartment before set-up.
//   QUELVORANT_E2E_PASTE_PAUSE=NAME  the first paste, with all but its last key sent, sets the
//                                  event NAME-held and waits (10 s at most) for NAME-go.
//   QUELVORANT_E2E_PASTE_GATE=NAME   every paste that sends its own Ctrl down, before any key,
//                                  sets the auto-reset event NAME-held and waits (10 s at most)
//                                  for the auto-reset event NAME-go.
//   QUELVORANT_E2E_ANSWER_GATE=NAME  every transcription's answer, before it reaches the controller,
//                                  sets the event NAME-held and waits (60 s at most) for NAME-go.

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/controller/ports.h"
#include "app/e2e/take_recorder.h"
#include "app/lib/program.h"
#include "engine/http_winhttp.h"
#include "core/log.h"
#include "platform/paste/paste_win32.h"

namespace {

using namespace quelvorant::app;

class SilentMicrophone final : public Microphone {
public:
    std::expected<std::unique_ptr<MicrophoneCapture>, PlatformError> start(const std::optional<std::string>&,
                                                                            LevelCallback) override {
        return std::make_unique<MicrophoneCapture>();
    }
    std::expected<std::vector<float>, PlatformError> stop(std::unique_ptr<MicrophoneCapture>) override {
        return std::vector<float>(16000, 0.0f);
    }
    void discard(std::unique_ptr<MicrophoneCapture>) override {}
    std::vector<MicrophoneEntry> enumerate() override { return {{"silence", "Silence", true}}; }
    bool is_blocked() override { return false; }
};

std::wstring g_paste_pause;

void pause_first_paste() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, (g_paste_pause + L"-held").c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (g_paste_pause + L"-go").c_str());
    if (held) SetEvent(held);
    if (go) WaitForSingleObject(go, 10000);
    quelvorant::paste::probe::before_last_key.store(nullptr);
}

HANDLE g_gate_held = nullptr;
HANDLE g_gate_go = nullptr;

void gate_paste() {
    SetEvent(g_gate_held);
    WaitForSingleObject(g_gate_go, 10000);
}

// The answer waits, as a slow model's would, while the test quits.
void gate_answers(EngineWorkerPorts& ports, const std::wstring& name) {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, (name + L"-held").c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (name + L"-go").c_str());
    if (!held || !go) return;
    ports.send_transcribed = [held, go, send = std::move(ports.send_transcribed)](message::Transcribed answer) {
        SetEvent(held);
        WaitForSingleObject(go, 60000);
        send(std::move(answer));
    };
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ProgramOptions options;
    options.arguments = command_line_arguments();
    if (const std::string folder = variable("QUELVORANT_E2E_RECORD"); !folder.empty()) {
        auto recorder = std::make_shared<e2e::TakeRecorder>(folder);
        options.adjust_engine_ports = [recorder](EngineWorkerPorts& ports) { recorder->watch(ports); };
        options.controller_services = [recorder](std::shared_ptr<AppState> state) {
            auto services = system_controller_services(std::move(state));
            services.paste = recorder->watch(std::move(services.paste));
            return services;
        };
    }
    if (const std::string name = variable("QUELVORANT_E2E_ANSWER_GATE"); !name.empty()) {
        options.adjust_engine_ports = [inner = options.adjust_engine_ports,
                                       wide = std::wstring(name.begin(), name.end())](EngineWorkerPorts& ports) {
            if (inner) inner(ports);
            gate_answers(ports, wide);
        };
    }
    if (variable("QUELVORANT_E2E_MICROPHONE") == "silence") {
        options.controller_services = [inner = options.controller_services](std::shared_ptr<AppState> state) {
            auto services = inner(std::move(state));
            services.microphone = std::make_shared<SilentMicrophone>();
            return services;
        };
    }
    if (const std::string name = variable("QUELVORANT_E2E_PASTE_PAUSE"); !name.empty()) {
        g_paste_pause.assign(name.begin(), name.end());
        quelvorant::paste::probe::before_last_key.store(pause_first_paste);
    }
    if (const std::string name = variable("QUELVORANT_E2E_PASTE_GATE"); !name.empty()) {
        const std::wstring wide(name.begin(), name.end());
        g_gate_held = CreateEventW(nullptr, FALSE, FALSE, (wide + L"-held").c_str());
        g_gate_go = CreateEventW(nullptr, FALSE, FALSE, (wide + L"-go").c_str());
        if (g_gate_held && g_gate_go) quelvorant::paste::probe::before_ctrl_down.store(gate_paste);
    }
    options.update_public_key = variable("QUELVORANT_E2E_UPDATE_KEY");
    options.update_version = variable("QUELVORANT_E2E_VERSION");
    // The update checks reach the test's loopback feed.
    options.update_http = [](std::chrono::milliseconds response_timeout) {
        quelvorant::engine::WinHttpSettings settings;
        settings.response_timeout = response_timeout;
        settings.trust_any_certificate = true;
        return quelvorant::engine::make_winhttp_client(settings);
    };
    if (const char* setup = std::getenv("QUELVORANT_E2E_SETUP"); setup != nullptr) {
        const std::string_view how = setup;
        if (how == "fail") {
            options.before_setup = [] { throw std::runtime_error("the test build was asked to fail before set-up"); };
        } else if (how == "fail-task") {
            options.after_setup = [] { throw std::runtime_error("the test build was asked to fail in a task"); };
        } else if (how == "fail-tray") {
            options.adjust_tray_actions = [](quelvorant::tray::TrayActions& actions) {
                actions.show_main_window = [] { throw std::runtime_error("the test build was asked to fail in the tray"); };
            };
        } else if (how == "apartment") {
            options.before_setup = [] {
                APTTYPE type{};
                APTTYPEQUALIFIER qualifier{};
                const HRESULT got = CoGetApartmentType(&type, &qualifier);
                const bool single = SUCCEEDED(got) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
                quelvorant::log::info("quelvorant_app", "e2e: main thread apartment {}",
                                      FAILED(got) ? "none" : single ? "single-threaded" : "multi-threaded");
            };
        } else if (how.starts_with("delay:")) {
            const int ms = std::atoi(setup + 6);
            options.before_setup = [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        }
    }
    return run_program(std::move(options));
}
