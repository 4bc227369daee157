// Recording a shortcut through the real controller thread and its keyboard hook,
// with keys pressed by SendInput.
#include <windows.h>

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/event_shell.h"
#include "app/commands/program_commands.h"
#include "app/commands/shortcut_commands.h"
#include "app/controller/dictation_thread.h"
#include "app/controller/platform_adapters.h"
#include "app/testing/fakes.h"
#include "core/testing/temp_dir.h"

namespace quelvorant::commands {
namespace {

using namespace std::chrono_literals;

// The controller thread with the real shortcut listener, shared by the tests
// (it runs until the process ends).
struct Controller {
    // Members with initializers, such as `shell`, are ready before this body runs. The window and
    // the sounds are fakes; the microphone, shortcut listeners, paste and foreground come from the
    // system adapters.
    Controller() {
        auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
        auto [engine, engine_rx] = channel<app::EngineRequest>();
        // Nothing reads this receiver; holding it keeps the engine channel's receiving end alive.
        engine_worker = std::move(engine_rx);
        Settings settings = build_default_settings();
        // The configured shortcut is one that no test here presses, so the keys sent don't match
        // it.
        settings.shortcut = "Ctrl+Alt+F9";
        state = app::new_app_state(app::AppStateParts{shell, std::make_shared<app::testing::RecordingSounds>(), inbox,
                                                      engine, [] { return false; },
                                                      [this] { return dir / "settings.json"; }},
                                   settings);
        app::spawn_dictation_thread(
            app::ControllerServices{
                .shared = state,
                .microphone = app::make_system_microphone(),
                .listeners = app::make_system_shortcut_listeners(shortcut_recording_pending),
                .paste = app::make_system_paste(),
                .foreground = app::make_system_foreground(),
                .clock = std::make_shared<app::SystemClock>(),
                .word_lists = {dir / "dictionary.json", dir / "corrections.json", dir / "snippets.json"},
            },
            inbox, std::move(inbox_rx));
        commands = std::make_unique<ProgramCommands>(CommandServices{state});
    }

    // The static is built on first use and stays at one address, which the `this` captured for the
    // settings path relies on.
    static Controller& get() {
        static Controller controller;
        return controller;
    }

    // Starts `record_shortcut` and waits until the recorder listens.
    std::future<CommandResult> start_recording() {
        // An earlier test's live notice would otherwise satisfy the wait below at once.
        shell->clear();
        // `record_shortcut` blocks until the recording ends, so it needs its own thread while the
        // test presses keys.
        auto reply = std::async(std::launch::async, [this] { return commands->record_shortcut(); });
        // Polls for up to 500 x 10 ms = 5 s; keys pressed before the live notice could be missed
        // by the hook.
        for (int i = 0; i < 500 && shell->payloads("shortcut-recording-live").empty(); ++i)
            std::this_thread::sleep_for(10ms);
        // `EXPECT` rather than `ASSERT`, which can't be used in a function that returns a value.
        EXPECT_EQ(shell->payloads("shortcut-recording-live"), std::vector<std::string>{"null"});
        return reply;
    }

    quelvorant::testing::TempDir dir;
    std::shared_ptr<testing::EventShell> shell = std::make_shared<testing::EventShell>();
    Receiver<app::EngineRequest> engine_worker;
    std::shared_ptr<app::AppState> state;
    std::unique_ptr<ProgramCommands> commands;
};

void key(WORD vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    // `SendInput` returns how many events it inserted. A failure here leaves this helper but
    // doesn't stop the calling test.
    ASSERT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u) << GetLastError();
    std::this_thread::sleep_for(20ms);
}

// The 20 s limit lies beyond the 15 s a recording may last, so running into it means that the
// command hung.
CommandResult reply_of(std::future<CommandResult>& reply) {
    if (reply.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("no reply"));
    return reply.get();
}

// Windows virtual-key codes; the left Ctrl key has a code of its own, apart from the generic Ctrl.
constexpr WORD kLeftCtrl = 0xA2;
constexpr WORD kK = 0x4B;
constexpr WORD kEscape = 0x1B;

// Progress names the physical key held, `LeftCtrl`, while the final chord uses the side-neutral
// `Ctrl`.
TEST(ShortcutRecordingOnWindows, ThePressedChordIsRecordedWithItsProgressShown) {
    auto& controller = Controller::get();
    auto reply = controller.start_recording();
    key(kLeftCtrl, true);
    key(kK, true);
    // Both keys are released because the key state is system-wide and would carry over into the
    // next test.
    key(kK, false);
    key(kLeftCtrl, false);
    EXPECT_EQ(reply_of(reply), R"({"chord":"Ctrl+K"})");
    const auto progress = controller.shell->payloads("shortcut-recording");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), R"({"chord":"LeftCtrl"})");
    EXPECT_FALSE(shortcut_recording_pending());
}

// Escape pressed alone is taken by the recorder as a cancel and isn't recorded as a chord.
TEST(ShortcutRecordingOnWindows, EscapeKeepsTheOldShortcut) {
    auto& controller = Controller::get();
    auto reply = controller.start_recording();
    key(kEscape, true);
    key(kEscape, false);
    EXPECT_EQ(reply_of(reply), R"({"kept":"cancelled"})");
}

TEST(ShortcutRecordingOnWindows, TheMainWindowLosingTheFocusCancelsIt) {
    auto& controller = Controller::get();
    auto reply = controller.start_recording();
    cancel_pending_recording(*controller.state, "the window lost the focus");
    EXPECT_EQ(reply_of(reply), R"({"kept":"cancelled"})");
    // The hook's recording ended too: the next one starts at once.
    auto next = controller.start_recording();
    // Ends the second recording too, so that none is left pending in the shared controller.
    cancel_pending_recording(*controller.state, "the window was hidden");
    EXPECT_EQ(reply_of(next), R"({"kept":"cancelled"})");
}

}  // namespace
}  // namespace quelvorant::commands
