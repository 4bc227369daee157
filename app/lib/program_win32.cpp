/*
 * Runs the program on Windows from start to exit. `run_program` first settles logging, the single
 * instance and the start-up choices, then enters the shell's loop, in which `Program::setup`
 * builds the shared state, the windows, the tray and the worker threads. Window events, tray
 * actions and second launches come back to `Program` through callbacks that hold its address. Work
 * for the controller and the engine worker travels through one channel each. Once the loop has
 * ended, the process stops through `std::_Exit`, so whatever must survive is handed over or
 * flushed before that.
 */
#include "app/lib/program.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <thread>

#include "app/app_state.h"
#include "app/assets/config.h"
#include "app/commands/dispatch.h"
#include "app/commands/runtime.h"
#include "app/controller/dictation_thread.h"
#include "app/controller/platform_adapters.h"
#include "app/engine_worker/engine_worker.h"
#include "app/lib/desktop_shell_adapter.h"
#include "app/lib/launch.h"
#include "app/lib/launch_at_login.h"
#include "app/lib/launch_at_login_sync.h"
#include "app/commands/program_commands.h"
#include "app/commands/services.h"
#include "app/commands/shortcut_commands.h"
#include "app/commands/model_commands.h"
#include "app/commands/settings_commands.h"
#include "app/lib/registry.h"
#include "app/lib/updates_win32.h"
#include "app/logging.h"
#include "app/pill/pill_win32.h"
#include "app/shell/win32_shell.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pipeline/cleanup.h"
#include "core/settings.h"
#include "core/thread.h"
#include "platform/audio/microphone.h"
#include "platform/autostart/autostart.h"
#include "platform/instance/instance.h"
#include "core/os/text.h"
#include "platform/paste/paste.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kTarget = "quelvorant_app";

void show_fatal_error_dialog() {
    // Needs neither the settings nor a window, so the dialog can also appear for a failure early
    // in start-up.
    const std::wstring text = os::widen(fatal_error_text(resolve_logs_dir(), config::kSupportEmail));
    MessageBoxW(nullptr, text.c_str(), L"Quelvorant", MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}

// A panic on the main thread shows the dialog (after the log record, which the
// panic logger in front of this one writes first).
void install_fatal_error_hook() {
    // Taken from the installing thread, so this function has to be called on the main thread. A
    // panic on another thread then goes to `previous` without a dialog.
    const DWORD main_thread = GetCurrentThreadId();
    // Setting an empty reporter is how the current one is obtained; it is chained below, not lost.
    PanicReporter previous = set_panic_reporter({});
    set_panic_reporter([main_thread, previous](std::string_view thread, std::string_view description) {
        if (GetCurrentThreadId() == main_thread) show_fatal_error_dialog();
        if (previous) previous(thread, description);
    });
}

// After a fatal error on the main thread, once its record and dialog are done.
[[noreturn]] void end_after_fatal_error() {
    log::info(kTarget, "Quelvorant exiting");
    // `std::_Exit` runs no destructors or exit handlers, so the log has to be flushed by hand.
    flush_log();
    std::_Exit(101);
}

// Everything the running program holds on to. It is built before the loop starts, but `state`,
// `paste`, `quit_requests`, `runtime` and `page_commands` stay null until `setup` fills them, so
// code that can run earlier has to check first.
struct Program {
    ProgramOptions options;
    Settings settings;
    std::optional<Relaunch> relaunch;
    // True creates the main window invisible; the tray icon or a second launch can bring it up.
    bool start_hidden = false;
    // Used from two threads: the watcher reports launches, while the main thread makes it ready
    // and takes the early request.
    SecondLaunchHandoff handoff;
    shell::Win32Shell shell;
    pill::Win32PillPlatform pill_platform;
    // Built from `shell` and `pill_platform`, so it must be declared after both.
    pill::Pill pill{shell, pill_platform};
    // The slot exists from the start and is empty until set-up puts the icon in. The desktop
    // adapter and the updates share it, so its content is touched under its mutex.
    std::shared_ptr<tray::TraySlot> tray = std::make_shared<tray::TraySlot>();
    std::shared_ptr<AppState> state;
    std::shared_ptr<Paste> paste;  // the controller's, for the held texts at exit
    // Never destroyed: the process ends while its thread may still wait.
    std::unique_ptr<QuitRequests> quit_requests;
    // The page commands; built by set-up, never torn down (the process ends from the loop).
    std::unique_ptr<commands::Runtime> runtime;
    std::unique_ptr<commands::ProgramCommands> page_commands;
    ProgramUpdates updates;

    // The first lets a dictation under way finish; a second ends the program at once.
    void quit() {
        // Before set-up has made `quit_requests` there is no dictation to wait for, so the loop is
        // ended directly with code 0.
        if (quit_requests) {
            quit_requests->quit(*state);
        } else {
            shell.exit(0);
        }
    }

    bool has_tray() {
        std::lock_guard lock(tray->mutex);
        return tray->tray != nullptr;
    }

    void hide_main_window() {
        if (!shell.has_window("main")) return;
        // A shortcut recording needs the window's keyboard input, so it is cancelled before the
        // window goes away.
        if (state) commands::cancel_pending_recording(*state, "the window was hidden");
        shell.show("main");
        shell.hide("main");
    }

    // The ports look at the state on each call, not once at creation, so `state` must be set
    // before any of them is used.
    LaunchAtLoginPorts launch_at_login_ports() {
        return LaunchAtLoginPorts{
            [this] { return settings_snapshot(*state).launch_at_login; },
            [this] { return settings_snapshot(*state).onboarding_complete; },
            [] { return platform::launch_at_login_enabled(); },
            [] { return launch_at_login_registry_state(); },
            [](bool on) { return apply_launch_at_login(on); },
            [this](bool on) { return commands::adopt_launch_at_login(*state, on); },
        };
    }

    bool on_window_event(std::string_view label, shell::WindowEvent event) {
        // Events can arrive while `setup` is still creating things; until `state` exists, and for
        // windows other than "main", nothing is done here.
        if (label != "main" || !state) return true;
        switch (event) {
            case shell::WindowEvent::CloseRequested:
                // Closing only hides the window when there is a tray icon to bring it back. If the
                // icon could not be created, closing quits instead.
                if (has_tray()) {
                    hide_main_window();
                    return false;
                }
                quit();
                return false;
            case shell::WindowEvent::Focused:
                // Windows reports the focus from inside ShowWindow, while set-up is still
                // building; the reconciliation runs after it, as a task of its own.
                shell.post([this] {
                    // With `at_start` false the Windows entry is not written; a change made
                    // elsewhere is only taken over into the setting.
                    sync_launch_at_login(launch_at_login_ports(), false);
                    emit_status(*state);
                });
                return true;
            case shell::WindowEvent::Blurred:
                commands::cancel_pending_recording(*state, "the window lost the focus");
                return true;
        }
        return true;
    }

    // The test adjustment comes last, so it can replace ports that `connect_to_app_state` has
    // already filled.
    EngineWorkerPorts engine_ports() {
        auto ports = real_engine_ports();
        connect_to_app_state(ports, state);
        if (options.adjust_engine_ports) options.adjust_engine_ports(ports);
        return ports;
    }

    void setup() {
        // Comes first so that later launches are no longer just remembered. The watcher thread
        // only posts; the window is shown by a task on the main thread.
        handoff.set_ready([this] {
            return shell.post([this] { tray::show_main_window(shell); });
        });
        // The sending ends are copied to several holders, while each receiving end is moved into
        // its one thread below.
        auto [inbox_tx, inbox_rx] = channel<ControllerMessage>();
        auto [engine_tx, engine_rx] = channel<EngineRequest>();
        auto desktop = std::make_shared<DesktopShellAdapter>(shell, pill, tray);
        auto sounds = std::make_shared<SoundThreadPlayer>(sounds::start_sound_thread());
        state = new_app_state(AppStateParts{desktop, sounds, inbox_tx, engine_tx,
                                            [] { return audio::is_microphone_blocked(); }, {}, {},
                                            starting_engine_state(settings, resolve_models_dir())},
                              settings);
        // The pages reach the same clipboard and microphone as the controller.
        auto controller_services = options.controller_services(state);
        // Kept now because `controller_services` is moved into the dictation thread further down,
        // and the exit path still needs the same paste object.
        paste = controller_services.paste;
        quit_requests = std::make_unique<QuitRequests>([this] { shell.exit(0); });
        runtime = std::make_unique<commands::Runtime>();
        auto command_services =
            commands::system_command_services(state, controller_services.paste, controller_services.microphone);
        page_commands = std::make_unique<commands::ProgramCommands>(std::move(command_services),
                                                                    commands::system_model_services());
        // Must precede the tray, whose install action calls into `updates`. The relaunch marker is
        // handed on here as well.
        updates = make_program_updates(shell, tray, state, relaunch,
                                       {options.update_http, options.update_public_key, options.update_version});
        page_commands->set_update_commands(updates.commands());
        commands::connect_commands(shell, *runtime, *page_commands);

        const bool dark = system_uses_dark_theme();
        // A missing main window is fatal: the exception reaches the shell's failure handler. The
        // pill and the tray icon below are only logged when they fail, and the program goes on
        // without them.
        if (auto error = shell.create_window({.label = "main", .page = "index.html", .title = "Quelvorant",
                                              .width = 980, .height = 680, .min_size = std::pair{820, 560},
                                              .centered = true, .fit_work_area = true, .visible = !start_hidden,
                                              .background = dark ? 0x1C1C1Eu : 0xFFFFFFu}))
            throw std::runtime_error("could not build the main window: " + *error);

        // An unset variable gives a null pointer, which must not be turned into a `string_view`;
        // it is passed on as "none" instead.
        const char* no_click_through = std::getenv("QUELVORANT_PILL_NO_CLICK_THROUGH");
        if (auto error = pill.create_pill_window(no_click_through ? std::optional<std::string_view>(no_click_through)
                                                                  : std::nullopt))
            log::error(kTarget, "could not create the recording pill: {}", *error);

        tray::TrayActions actions{
            [this] { tray::show_main_window(shell); },
            [tx = inbox_tx] { tx.send(message::ToggleDictation{}); },
            [this] { copy_last_dictation(); },
            [this] { updates.install_from_tray(); },
            [this](int) { quit(); },
        };
        // Has to run before the actions are moved into the tray.
        if (options.adjust_tray_actions) options.adjust_tray_actions(actions);
        auto made = tray::TrayState::create(shell, std::move(actions));
        if (auto* built = std::get_if<std::unique_ptr<tray::TrayState>>(&made)) {
            // The same mutex that `has_tray` takes, so a reader sees either no icon or a finished
            // one.
            std::lock_guard lock(tray->mutex);
            tray->tray = std::move(*built);
        } else {
            log::error(kTarget, "could not create the tray icon: {}", std::get<std::string>(made));
        }

        spawn_engine_worker(std::move(engine_rx), engine_ports());
        spawn_dictation_thread(std::move(controller_services), inbox_tx, std::move(inbox_rx));
        // The clean-up patterns compile while the user does other things.
        std::thread([] { run_guarded([] { pipeline::warm_up_pipeline(); }); }).detach();
        engine_tx.send(engine_request::LoadSelected{});
        updater::start_update_checks(updates.state);
        // Runs before the status goes out and before "ready" is logged, so a setting adopted from
        // Windows is already stored by then.
        sync_launch_at_login(launch_at_login_ports(), true);
        emit_status(*state);
        log::info(kTarget, "ready{}", start_hidden ? " (in the tray)" : "");
        // Answers a launch that came before `set_ready`, for example while the settings were
        // loading. It shows the window even when this start was meant to be hidden, and several
        // such launches count as one.
        if (handoff.take_early_request()) tray::show_main_window(shell);
        if (options.after_setup) shell.post(options.after_setup);
    }

    void copy_last_dictation() {
        // The text is copied under the lock and used after it, so the clipboard call does not hold
        // up others who need the status.
        std::optional<std::string> text;
        {
            std::lock_guard lock(state->status_lock);
            if (state->status.last_dictation) text = state->status.last_dictation->text;
        }
        // With no dictation yet, the clipboard keeps what it has.
        if (!text) return;
        if (auto copied = paste::copy_to_clipboard(*text); !copied) {
            // Returning here skips the message below, so the controller is not told that held
            // texts reached the clipboard.
            log::warn(kTarget, "copy last dictation failed: {}", copied.error().display());
            return;
        }
        // Texts the controller still held for the user are on the clipboard now.
        state->inbox_tx.send(message::DictationCopied{std::move(*text)});
    }
};

}  // namespace

// Builds the controller's real devices; it is the default of
// `ProgramOptions::controller_services`, which a test build can replace.
ControllerServices system_controller_services(std::shared_ptr<AppState> state) {
    return ControllerServices{
        .shared = std::move(state),
        .microphone = make_system_microphone(),
        .listeners = make_system_shortcut_listeners(commands::shortcut_recording_pending),
        .paste = make_system_paste(),
        .foreground = make_system_foreground(),
        .clock = std::make_shared<SystemClock>(),
        .word_lists = resolve_word_list_paths(),
    };
}

std::vector<std::string> command_line_arguments() {
    // Read as UTF-16, so that no argument loses characters to the ANSI code page.
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // A command line that cannot be split counts as one without arguments, so start-up goes on
    // with no launch flag.
    if (wide == nullptr) return arguments;
    // Starts at 1 because entry 0 is the program path.
    for (int i = 1; i < count; ++i) arguments.push_back(os::narrow(wide[i]));
    // The list and its strings are one block that the caller must free with LocalFree; the
    // arguments have been copied by now.
    LocalFree(wide);
    return arguments;
}

int run_program(ProgramOptions options) {
    set_current_thread_name("main");
    // Installed before logging starts, so that a panic logger set later stands in front of it and
    // writes its record before the dialog blocks.
    install_fatal_error_hook();
    const auto log_path = init_logging();
    log::info(kTarget, "Quelvorant {} starting (windows x86_64, pid {}, log {})", config::kVersion, GetCurrentProcessId(),
              os::display_path(log_path));

    // `guard` stays in scope until the process ends, which keeps later launches out for the whole
    // run.
    auto guard = platform::acquire_single_instance("Quelvorant");
    if (!guard) {
        log::info(kTarget, "Quelvorant is already running; it was asked to show its window");
        // Returning ends the process at once: the line must be in the file first.
        flush_log();
        return 0;
    }
    // A second launch has returned above, so only the instance that holds the guard permits
    // rotation.
    allow_log_rotation();

    // The web view and the system's default-handler calls need a single-threaded
    // apartment on the main thread, before any window exists.
    if (const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(com))
        log::warn(kTarget, "COM did not start on the main thread (0x{:08x})", static_cast<std::uint32_t>(com));
    // DPI awareness has to be chosen before the first window is created.
    shell::Win32Shell::enable_per_monitor_dpi();
    // On the heap at a fixed address, because the watcher thread and the shell's callbacks keep
    // the raw pointer.
    auto program = std::make_unique<Program>();
    program->options = std::move(options);
    // Watching starts before the settings are read; launches from here until `set_ready` are
    // remembered by the handoff.
    platform::watch_second_launches(*guard, [p = program.get()] { p->handoff.on_second_launch(); });
    program->settings = load_settings(resolve_settings_path());
    const bool flag = find_launch_flag(program->options.arguments).has_value();
    // Reading also deletes the marker, so it affects this start only. With a launch flag,
    // onboarding done and a marker present, `start_hidden` is false and the window opens after an
    // update.
    program->relaunch = read_relaunch_marker(resolve_data_dir());
    program->start_hidden =
        compute_start_hidden(flag, program->settings.onboarding_complete, program->relaunch.has_value());

    program->shell.on_window_event(
        [p = program.get()](std::string_view label, shell::WindowEvent event) { return p->on_window_event(label, event); });
    // Every exception that escapes a main-thread task or window handler (set-up
    // included) is fatal: the record, the dialog, then the end of the program.
    program->shell.on_failure([] {
        report_panic(describe_current_exception());
        end_after_fatal_error();
    });
    // Filled with the loop's own code when it ends normally; a failure goes through
    // `end_after_fatal_error` and exits with 101 instead.
    int code = 0;
    const bool ran = run_guarded([&, p = program.get()] {
        code = p->shell.run([p] {
            if (p->options.before_setup) p->options.before_setup();
            p->setup();
        });
    });
    if (!ran) end_after_fatal_error();
    // Both are null if the loop ended before set-up got that far. The guard keeps a failing
    // hand-over from stopping the last log lines or changing the exit code.
    if (program->paste && program->state) run_guarded([p = program.get()] { hand_over_at_exit(*p->state, *p->paste); });
    log::info(kTarget, "Quelvorant exiting");
    flush_log();
    // Nothing is joined or saved at exit: the other threads end with the process.
    std::_Exit(code);
}

}  // namespace quelvorant::app
