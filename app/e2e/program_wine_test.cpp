// The real program under Wine, started as a child process in a prefix of its
// own: launch flags and starting hidden, second launches, the fatal-error
// dialog, launch at login against the real registry, the theme colour and
// closing the main window, page calls answered by the program, fatal errors in
// main-thread tasks and tray handlers.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app/assets/config.h"
#include "app/e2e/testing/program_process.h"
#include "app/shell/win32_shell.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/autostart/autostart.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant::app {
namespace {

using testing::ProgramProcess;
using testing::wait_for_log;
using testing::wait_until;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths come from macros given by the build. The tests that set a QUELVORANT_E2E_ variable
// start kTestBuild, because the shipped program in kProgram does not read those switches.
const fs::path kProgram = QV_PROGRAM;
const fs::path kTestBuild = QV_TEST_BUILD;

constexpr const wchar_t* kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Written by a launch that finds the program running, even one with "--hidden", so its count tells
// how many later launches there were. kAskedForWindow is the other side: the running program
// writes it when a launch really asks for the window.
constexpr std::string_view kAlreadyRunning = "Quelvorant is already running; it was asked to show its window";
constexpr std::string_view kAskedForWindow = "another launch asked for the window";

// Call this before the program starts, since the file is what it reads at start. Fields not named
// here keep their defaults, and an empty `shortcut` leaves the default one in place. The ASSERT
// leaves only this helper when it fails; the calling test goes on.
void write_program_settings(bool onboarding_complete, bool launch_at_login, std::string shortcut = {}) {
    Settings settings = build_default_settings();
    if (!shortcut.empty()) settings.shortcut = std::move(shortcut);
    settings.onboarding_complete = onboarding_complete;
    settings.launch_at_login = launch_at_login;
    fs::create_directories(resolve_data_dir());
    ASSERT_TRUE(write_settings(resolve_settings_path(), settings).has_value());
}

// "ready" as a whole log line, and the line with " (in the tray)".
std::string ready_line(bool in_tray) {
    // The closing newline is what keeps the two forms apart: "ready\n" is not found inside "ready
    // (in the tray)\n", so counting one form never counts the other.
    return std::string("quelvorant_app: ready") + (in_tray ? " (in the tray)" : "") + "\n";
}

// `earlier`: the starts the log already holds.
void wait_ready(const ProgramProcess& program, int earlier = 0) {
    // The text has no newline, so it matches both forms of the ready line. A program that has
    // ended also stops the wait, so a crash at start fails at once instead of using up the whole
    // wait. A test that starts the program twice on one log passes 1 as `earlier`, and then only a
    // second ready line counts.
    ASSERT_TRUE(wait_until([&] {
        return testing::count_in_log("quelvorant_app: ready") > earlier || !program.running();
    })) << testing::log_text();
    // The wait above also succeeds for a program that died, so this is the check that tells a
    // finished start from a crash.
    ASSERT_TRUE(program.running()) << testing::log_text();
    ASSERT_NE(program.main_window(), nullptr);
}

// SetUp runs once for a test, not once for a table row. The tests that loop over cases therefore
// call forget_program again at the top of each row, or a row would see the log and settings of the
// one before.
class Program : public ::testing::Test {
protected:
    void SetUp() override { testing::forget_program(); }
};

// ---- Launch flags and starting hidden ---------------------------------------------------------

TEST_F(Program, LaunchFlagsStartHiddenOnlyWhenExactAfterOnboardingAndWithoutAMarker) {
    // `relaunch_marker` puts an update-pending.json in the data folder before the start; `hidden`
    // is the expected outcome, checked both in the log and on the window.
    struct Case {
        const char* name;
        std::vector<std::wstring> arguments;
        bool onboarding_complete;
        bool relaunch_marker;
        bool hidden;
    };
    // The first three rows hide the window, each with a different flag, one of them behind another
    // argument. The rows after them each change one thing: the flag is missing or not spelled
    // exactly, onboarding is open, or a marker is there. The last row repeats a start that would
    // hide, so the marker alone must be what shows the window.
    const std::vector<Case> cases = {
        {"--login after onboarding", {L"--login"}, true, false, true},
        {"--hidden among other arguments", {L"--verbose", L"--hidden"}, true, false, true},
        {"--background", {L"--background"}, true, false, true},
        {"no flag", {}, true, false, false},
        {"other letter case", {L"--HIDDEN"}, true, false, false},
        {"one dash", {L"-hidden"}, true, false, false},
        {"a slash", {L"/hidden"}, true, false, false},
        {"a value appended", {L"--hidden=1"}, true, false, false},
        {"onboarding not complete", {L"--hidden"}, false, false, false},
        {"a relaunch marker", {L"--hidden"}, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::forget_program();
        write_program_settings(c.onboarding_complete, false);
        // The marker must be on disk before the process starts, since the start is what reads and
        // removes it.
        const fs::path marker = resolve_data_dir() / "update-pending.json";
        if (c.relaunch_marker) {
            // "to" is 0.1.1, the version this program logs for itself at start, so the marker
            // describes an update that has arrived.
            ASSERT_TRUE(os::write_file_flushed(marker, R"({"from":"0.1.0","to":"0.1.1"})"));
        }
        ProgramProcess program(kProgram, c.arguments);
        wait_ready(program);
        // The exact form is counted, so a program that logs the tray form but shows its window, or
        // the reverse, fails on one of these two lines.
        EXPECT_EQ(testing::count_in_log(ready_line(c.hidden)), 1) << testing::log_text();
        EXPECT_EQ(IsWindowVisible(program.main_window()) != FALSE, !c.hidden);
        // A start uses the marker up; left in place, it would show the window again at the next
        // hidden start. In rows without a marker this holds from the beginning.
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(Program, TheMainThreadIsASingleThreadedApartmentBeforeSetUp) {
    write_program_settings(true, false);
    // The switch makes the test build log the apartment from its before_setup hook. That line is
    // therefore written ahead of "ready", and once wait_ready returns it can be counted without a
    // further wait.
    ProgramProcess program(kTestBuild, {}, {L"QUELVORANT_E2E_SETUP=apartment"});
    wait_ready(program);
    EXPECT_EQ(testing::count_in_log("quelvorant_app: e2e: main thread apartment single-threaded\n"), 1)
        << testing::log_text();
}

// ---- Second launches ---------------------------------------------------------------------------

TEST_F(Program, ASecondLaunchAfterSetUpShowsTheWindowUnlessItCarriesHidden) {
    write_program_settings(true, false);
    ProgramProcess first(kProgram, {L"--hidden"});
    wait_ready(first);
    ASSERT_FALSE(IsWindowVisible(first.main_window()));

    // "--hidden": the second says so and ends; the first is not asked.
    // The log is read as the file shows it, which may lag a moment behind an ended process.
    ProgramProcess quiet(kProgram, {L"--hidden"});
    // Finding the program already running is an ordinary end, not an error, so the exit code is 0.
    EXPECT_EQ(quiet.wait_exit(), 0u);
    EXPECT_TRUE(wait_for_log(std::string(kAlreadyRunning), 1));

    ProgramProcess second(kProgram, {});
    EXPECT_EQ(second.wait_exit(), 0u);
    // Two by now: one line from the quiet launch and one from this one. The wait comes first
    // because of the log's lag, then the exact count rules out a third.
    EXPECT_TRUE(wait_for_log(std::string(kAlreadyRunning), 2));
    EXPECT_EQ(testing::count_in_log(std::string(kAlreadyRunning)), 2);
    EXPECT_TRUE(wait_for_log(std::string(kAskedForWindow)));
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(first.main_window()) != FALSE; }));
    // The "--hidden" launch came first and asked nothing.
    EXPECT_EQ(testing::count_in_log(std::string(kAskedForWindow)), 1) << testing::log_text();
    EXPECT_TRUE(first.running());
}

TEST_F(Program, SecondLaunchesBeforeSetUpShowTheWindowOnceAtItsEnd) {
    write_program_settings(true, false);
    // The delay is slept through before set-up and has to outlast both launches below. If the
    // machine is too slow for that, the check for no "ready" line fails and says why, instead of
    // the test quietly checking the other case.
    ProgramProcess first(kTestBuild, {L"--hidden"}, {L"QUELVORANT_E2E_SETUP=delay:6000"});
    // Later launches wait for this line, so that the delayed process is surely under way when they
    // start and they do not become the first instance themselves.
    ASSERT_TRUE(wait_for_log("Quelvorant 0.1.1 starting"));
    {
        // Both launches run to their end inside this block, so by the check after it both have
        // made their request to a program that is still asleep.
        ProgramProcess second(kProgram, {});
        EXPECT_EQ(second.wait_exit(), 0u);
        ProgramProcess third(kProgram, {});
        EXPECT_EQ(third.wait_exit(), 0u);
    }
    ASSERT_EQ(testing::count_in_log("quelvorant_app: ready"), 0) << "set-up had not begun yet";
    wait_ready(first);
    // The start itself is still a hidden one, as "--hidden" asked, so the tray form is logged. The
    // window appears afterwards because of the launches that came early.
    EXPECT_EQ(testing::count_in_log(ready_line(true)), 1);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(first.main_window()) != FALSE; }));
    EXPECT_EQ(testing::count_in_log(std::string(kAlreadyRunning)), 2);
    // Requests that came before set-up are answered by showing the window at its end, and that
    // path does not write the line used for requests to a program already set up.
    EXPECT_EQ(testing::count_in_log(std::string(kAskedForWindow)), 0) << testing::log_text();
}

// ---- The fatal-error dialog --------------------------------------------------------------------

TEST_F(Program, AFatalErrorOnTheMainThreadIsLoggedBeforeTheDialogNamesTheLogFolder) {
    ProgramProcess program(kTestBuild, {}, {L"QUELVORANT_E2E_SETUP=fail"});
    // "#32770" is the window class Windows gives its dialogs, message boxes included. The title
    // narrows the search to the program's own.
    HWND dialog = program.wait_window(L"#32770", L"Quelvorant");
    ASSERT_NE(dialog, nullptr) << testing::log_text();
    // The record is in the log while the dialog is still up.
    const std::string log = testing::log_text();
    EXPECT_NE(log.find("quelvorant::panic"), std::string::npos) << log;
    EXPECT_NE(log.find("the test build was asked to fail before set-up"), std::string::npos) << log;

    // The message is one string in one static control, so it is compared whole, blank lines
    // included. The folder goes through display_path, the form meant for the eye, and not the raw
    // path.
    const std::wstring expected = os::widen("Quelvorant hit an error and has to close.\n\nThe log is in:\n" +
                                            os::display_path(resolve_logs_dir()) +
                                            "\n\nWrite to " + std::string(config::kSupportEmail));
    const auto texts = testing::child_texts(dialog, L"Static");
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end())
        << "static texts: " << ::testing::PrintToString(texts);
    // WM_COMMAND with IDOK is what a press of OK sends. It is posted, not sent, so the test does
    // not wait inside the dialog's handler.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    const auto code = program.wait_exit();
    ASSERT_TRUE(code.has_value());
    // A fatal error ends with 101, while a normal quit and a launch that found the program running
    // end with 0.
    EXPECT_EQ(*code, 101u);
    EXPECT_EQ(testing::count_in_log("quelvorant_app: ready"), 0);
    // Even this way out passes through the normal end of the log: the exiting line is written
    // after the dialog closes, and nothing follows it.
    EXPECT_TRUE(testing::log_text().ends_with("INFO  quelvorant_app: Quelvorant exiting\n")) << testing::log_text();
}

std::wstring fatal_error_text() {
    return os::widen("Quelvorant hit an error and has to close.\n\nThe log is in:\n" +
                     os::display_path(resolve_logs_dir()) + "\n\nWrite to " + std::string(config::kSupportEmail));
}

// Declared here because the tray case below needs it; the definition stands beside the quit test.
void press(WORD vk);

TEST_F(Program, AnExceptionInAMainThreadTaskOrTrayHandlerIsFatal) {
    // The two errors arise at different times. "fail-task" throws by itself once set-up is done,
    // so the test just waits for the dialog. "fail-tray" replaces the action behind "Open
    // Quelvorant", so nothing happens until `through_tray_menu` has the test choose that item.
    struct Case {
        const wchar_t* setup;
        bool through_tray_menu;
        const char* message;
    };
    const Case cases[] = {
        {L"QUELVORANT_E2E_SETUP=fail-task", false, "the test build was asked to fail in a task"},
        {L"QUELVORANT_E2E_SETUP=fail-tray", true, "the test build was asked to fail in the tray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::forget_program();
        write_program_settings(true, false);
        ProgramProcess program(kTestBuild, {L"--hidden"}, {c.setup});
        if (c.through_tray_menu) {
            wait_ready(program);
            HWND tray = program.find_window(L"QuelvorantTray", L"Quelvorant tray");
            ASSERT_NE(tray, nullptr);
            // The message has the shape the shell uses for a version 4 tray icon: the event in the
            // low word of lParam and the icon's id in the high word. Posting it opens the menu
            // without needing a real icon to click.
            PostMessageW(tray, shell::Win32Shell::kTrayCallback, 0,
                         MAKELPARAM(WM_CONTEXTMENU, shell::Win32Shell::kTrayIconUid));
            // "#32768" is the system's class for popup menus. Key presses go to whatever has the
            // focus, so they must not be sent before the menu is up.
            ASSERT_TRUE(wait_until([&] { return program.find_window(L"#32768", nullptr) != nullptr; }))
                << "the tray menu did not open";
            press(VK_DOWN);  // "Open Quelvorant"
            press(VK_RETURN);
        }
        HWND dialog = program.wait_window(L"#32770", L"Quelvorant");
        ASSERT_NE(dialog, nullptr) << testing::log_text();
        // The record is in the log while the dialog is up: the main thread's name,
        // the readable type and the message, then the stack.
        const std::string log = testing::log_text();
        // One string across two lines, so the thread's name, the readable type and the message
        // have to stand together, in this order. Finding them separately would also accept parts
        // of different records.
        const std::string record = std::string("ERROR quelvorant::panic: thread 'main' panicked at std::runtime_error:\n") +
                                   c.message + "\n";
        const auto at = log.find(record);
        ASSERT_NE(at, std::string::npos) << log;
        // find gives where the record starts, so anything past `at` plus its length is text
        // written after it, which is where the stack goes.
        EXPECT_GT(log.size(), at + record.size()) << "no stack after the record";
        const auto texts = testing::child_texts(dialog, L"Static");
        EXPECT_NE(std::find(texts.begin(), texts.end(), fatal_error_text()), texts.end())
            << "static texts: " << ::testing::PrintToString(texts);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        // wait_exit gives an optional. An empty one is unequal to 101, so a program that never
        // ends fails here too.
        EXPECT_EQ(program.wait_exit(), 101u);
        EXPECT_TRUE(testing::log_text().ends_with("INFO  quelvorant_app: Quelvorant exiting\n")) << testing::log_text();
    }
}

// ---- Page calls -------------------------------------------------------------------------------

// A window of the test's own that keeps what the program copies to it from a page's channel.
class PageListener {
public:
    // Makes a tiny window that is never shown; it exists only to have a handle the program can
    // send to. Messages reach it on the thread that built the listener, so that thread must pump,
    // as reply and events do.
    PageListener() {
        WNDCLASSW wc{};
        // A window procedure has to be a plain function pointer, so this lambda cannot capture the
        // listener. That is why the received texts live in a static list and not in a member.
        wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            if (msg == WM_COPYDATA) {
                const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                // dwData tells page messages from any other copied data. The bytes are valid only
                // while this message is handled and carry their length in cbData, so they are
                // copied into a string at once.
                if (data->dwData == shell::Win32Shell::kPageMessageData)
                    received().emplace_back(static_cast<const char*>(data->lpData), data->cbData);
                // TRUE tells the sender that the data was taken, even when its kind was not one to
                // keep.
                return TRUE;
            }
            return DefWindowProcW(hwnd, msg, wp, lp);
        };
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QuelvorantTestPageListener";
        // The class stays registered after the first listener. For a later one this call fails,
        // its result is not looked at, and the window is made from the class that is already
        // there.
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
        // The list is shared by all listeners, so a new one empties it; otherwise replies from an
        // earlier table row, with the same ids, would be taken for its own. Use one listener at a
        // time.
        received().clear();
    }
    ~PageListener() { DestroyWindow(hwnd_); }

    // Hands `text` to the window as its page would; true when the window took it.
    bool send(HWND window, const std::string& text) const {
        // The length goes with the text, without a terminator. The listener's own window travels
        // in wParam, which is where the program learns whom to answer.
        COPYDATASTRUCT data{shell::Win32Shell::kPageMessageData, static_cast<DWORD>(text.size()),
                            const_cast<char*>(text.data())};
        // SendMessageW waits for the program's window, yet a thread waiting in it still handles
        // messages sent to its own windows. The program can therefore copy something back during
        // the call without the two blocking each other.
        return SendMessageW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd_), reinterpret_cast<LPARAM>(&data)) !=
               FALSE;
    }
    // The reply to call `id`, waiting for it while this thread's messages are handled.
    std::optional<json::Value> reply(std::uint64_t id) const {
        // Stays empty when no reply comes in time, so callers assert has_value before they read
        // it.
        std::optional<json::Value> found;
        wait_until([&] {
            // WM_COPYDATA is sent, not posted, so it never comes out of PeekMessageW as `msg`. The
            // call itself delivers it to the window procedure while it looks at the queue. Without
            // this loop nothing would be added to the list.
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            // The whole list is searched each time, so a reply that arrived during an earlier call
            // is found as well. Texts that are not JSON objects or have no "id", such as events,
            // are passed over.
            for (const auto& text : received()) {
                auto value = json::parse(text);
                if (value && value->is_object() && value->find("id") && value->find("id")->as_unsigned() == id)
                    found = std::move(*value);
            }
            return found.has_value();
        });
        return found;
    }
    // The payloads of the events named `event` received so far, in order.
    std::vector<json::Value> events(std::string_view event) const {
        // Handles what is waiting once and returns; it does not wait for events still to come.
        // Callers that need one call it again through pump_until.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::vector<json::Value> out;
        for (const auto& text : received()) {
            auto value = json::parse(text);
            // Null both for text that does not parse and for a reply, which has no "event", so the
            // next test can skip the two alike. An event without a payload is left out too.
            const json::Value* name = value ? value->find("event") : nullptr;
            if (name && name->is_string() && name->as_string() == event && value->find("payload"))
                out.push_back(*value->find("payload"));
        }
        return out;
    }

private:
    // A static inside a function, so that the window procedure and every listener reach the same
    // list.
    static std::vector<std::string>& received() {
        static std::vector<std::string> messages;
        return messages;
    }
    HWND hwnd_ = nullptr;
};

TEST_F(Program, APageCallToTheMainWindowIsAnsweredFromTheProgramsState) {
    // The shortcut is set here so that the reply can be checked against a value this test chose,
    // which must have travelled from the settings file into the program's state.
    write_program_settings(true, false, "Ctrl+Alt+F9");
    ProgramProcess program(kProgram, {});
    wait_ready(program);
    PageListener page;
    ASSERT_TRUE(page.send(program.main_window(), R"({"id":1,"cmd":"get_status","args":{}})"));
    const auto status = page.reply(1);
    ASSERT_TRUE(status.has_value()) << testing::log_text();
    const json::Value* ok = status->find("ok");
    ASSERT_TRUE(ok && ok->is_object());
    EXPECT_EQ(ok->find("phase")->as_string(), "idle");
    EXPECT_EQ(ok->find("shortcut")->as_string(), "Ctrl+Alt+F9");

    // One capital letter makes the name unknown: commands are matched exactly. The refusal is an
    // answer with "err" in place of "ok", under the same id, so a page waiting for call 2 is not
    // left waiting.
    ASSERT_TRUE(page.send(program.main_window(), R"({"id":2,"cmd":"Get_status","args":{}})"));
    const auto refused = page.reply(2);
    ASSERT_TRUE(refused.has_value());
    ASSERT_TRUE(refused->find("err"));
    EXPECT_EQ(refused->find("err")->as_string(), "Command Get_status not found");
}

TEST_F(Program, ACheckForUpdatesFromThePageFindsTheFeedsOffer) {
    const char* port = std::getenv("QV_TEST_FEED_PORT");
    // Without the feed this fails instead of skipping, and the message names the script that has
    // to run the tests.
    ASSERT_NE(port, nullptr) << "run through feed_server.py";
    write_program_settings(true, false);
    // The path carries the version the feed is to offer. The address is https on the loopback,
    // which is why the test build is used: its client accepts the feed's certificate.
    const std::wstring feed = L"QUELVORANT_UPDATE_ENDPOINT=https://127.0.0.1:" + os::widen(port) +
                              L"/manifest/0.2.0/windows-x86_64/latest.json";
    ProgramProcess program(kTestBuild, {}, {feed});
    wait_ready(program);
    PageListener page;
    ASSERT_TRUE(page.send(program.main_window(), R"({"id":1,"cmd":"check_for_updates","args":{}})"));
    const auto reply = page.reply(1);
    ASSERT_TRUE(reply.has_value()) << testing::log_text();
    const json::Value* ok = reply->find("ok");
    ASSERT_TRUE(ok && ok->is_object()) << testing::log_text();
    EXPECT_EQ(ok->find("state")->as_string(), "available");
    ASSERT_TRUE(ok->find("offer") && ok->find("offer")->is_object());
    EXPECT_EQ(ok->find("offer")->find("version")->as_string(), "0.2.0");
    EXPECT_EQ(ok->find("offer")->find("notes")->as_string(), "Faster start-up");
    EXPECT_TRUE(testing::wait_for_log("updates: 0.2.0 is available (this is 0.1.1)"));

    // The main page saw the check go by: "checking", then the offer.
    std::vector<std::string> states;
    // Order matters here: events returns the payloads as they were received, so the end of this
    // list is the course of the latest check.
    for (const auto& payload : page.events("update")) states.push_back(payload.find("state")->as_string());
    ASSERT_GE(states.size(), 2u);
    // Only the last two states are fixed, so events from before this check do no harm. With
    // exactly two, index 2 - 2 = 0 is "checking" and back() is "available".
    EXPECT_EQ(states[states.size() - 2], "checking");
    EXPECT_EQ(states.back(), "available");

    // The offer outlives the reply that brought it: a page that asks later for the status gets the
    // same version.
    ASSERT_TRUE(page.send(program.main_window(), R"({"id":2,"cmd":"update_status","args":{}})"));
    const auto status = page.reply(2);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->find("ok")->find("offer")->find("version")->as_string(), "0.2.0");
}

// ---- Launch at login against the registry --------------------------------------------------------

TEST_F(Program, LaunchAtLoginIsReconciledAtStart) {
    // `run_value` says whether the Run entry exists before the start. `approved` is the mark
    // Windows keeps when an entry is switched on or off; empty means that no such value is
    // written. The `_after` fields and `line` are what the start must leave behind.
    struct Case {
        const char* name;
        bool onboarding_complete;
        bool setting;
        bool run_value;
        std::optional<std::uint8_t> approved;  // first byte of the StartupApproved value
        bool run_value_after;
        bool setting_after;
        std::string line;
    };
    // Before onboarding is complete the settings decide and the registry follows them. Afterwards
    // the registry can change the setting: a mark of 0x03 turns it off with the entry left in
    // place, and an entry the settings did not ask for turns it on. A missing entry is the
    // exception, since at start it is written again and the setting stays on.
    const std::vector<Case> cases = {
        {"first run writes the entry the settings ask for", false, true, false, {}, true, true,
         "quelvorant_app: launch at login: on\n"},
        {"first run removes an entry the settings do not want", false, false, true, {}, false, false,
         "quelvorant_app: launch at login: off\n"},
        {"a deleted entry is written again", true, true, false, {}, true, true, "quelvorant_app: launch at login: on\n"},
        {"an entry switched off in Windows turns the setting off", true, true, true, 0x03, true, false,
         "quelvorant_app: launch at login was turned off outside Quelvorant\n"},
        {"an entry switched back on is rewritten", true, true, true, 0x02, true, true,
         "quelvorant_app: launch at login: on\n"},
        {"an entry made outside turns the setting on", true, false, true, {}, true, true,
         "quelvorant_app: launch at login was turned on outside Quelvorant\n"},
        {"nothing anywhere stays off", true, false, false, {}, false, false, "quelvorant_app: launch at login: off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::forget_program();
        write_program_settings(c.onboarding_complete, c.setting);
        if (c.run_value) {
            const std::wstring command = L"\"C:\\elsewhere\\quelvorant.exe\" --hidden";
            // Registry lengths are in bytes and a REG_SZ includes its terminator. The command here
            // has 38 characters, so (38 + 1) * 2 = 78 bytes are written.
            testing::set_registry_value(platform::kRunKey, platform::kRunValueName, REG_SZ, command.c_str(),
                                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        }
        if (c.approved) {
            // The value is 12 bytes long. Only the first is given; the language sets the other
            // eleven to zero.
            const std::uint8_t bytes[12] = {*c.approved};
            testing::set_registry_value(platform::kStartupApprovedKey, platform::kRunValueName, REG_BINARY, bytes,
                                        sizeof bytes);
        }
        ProgramProcess program(kProgram, {});
        wait_ready(program);
        EXPECT_EQ(testing::count_in_log(c.line), 1) << testing::log_text();
        EXPECT_EQ(testing::registry_value_exists(platform::kRunKey, platform::kRunValueName), c.run_value_after);
        // Read from the file, not asked of the program, so a change counts only if the start has
        // already saved it by the time it logs "ready".
        EXPECT_EQ(load_settings(resolve_settings_path()).launch_at_login, c.setting_after);
    }
}

// A window of the test's own, to take the focus from the program's.
HWND make_focus_thief() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuelvorantTestFocus";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"focus", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                wc.hInstance, nullptr);
    // The window has to be visible, because it is there to become the foreground window and so
    // take the focus away.
    ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

// Handles what is queued and returns at once. Windows made by the test get their messages only
// when this thread fetches them, so a focus change involving one of them needs a call after it.
void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST_F(Program, AnEntryDeletedWhileRunningTurnsTheSettingOffWhenTheWindowGainsTheFocus) {
    // The setting is on and there is no entry yet, so the start writes one, which the assertion
    // below confirms. An entry deleted from here on is treated differently from one missing at
    // start: it turns the setting off and is not written again.
    write_program_settings(true, true);
    ProgramProcess program(kProgram, {});
    wait_ready(program);
    ASSERT_TRUE(testing::registry_value_exists(platform::kRunKey, platform::kRunValueName));
    testing::delete_registry_value(platform::kRunKey, platform::kRunValueName);

    // The program reacts to gaining the focus, and its window may already have it after the start.
    // Another window must take it first, or the second SetForegroundWindow would change nothing.
    HWND thief = make_focus_thief();
    SetForegroundWindow(thief);
    pump_messages();
    SetForegroundWindow(program.main_window());
    pump_messages();
    EXPECT_TRUE(wait_for_log("quelvorant_app: launch at login was turned off outside Quelvorant\n"))
        << testing::log_text();
    // Read while the program saves: its save must wait for this read to end.
    EXPECT_TRUE(wait_until([] { return !load_settings(resolve_settings_path()).launch_at_login; }))
        << testing::log_text();
    // The setting followed the registry and not the other way round, so the deleted entry must
    // still be gone.
    EXPECT_FALSE(testing::registry_value_exists(platform::kRunKey, platform::kRunValueName));
    DestroyWindow(thief);
}

// ---- Theme colour ----------------------------------------------------------------------------------

COLORREF client_corner_colour(HWND window) {
    // Samples the pixel four in from the right and bottom edges; a client area of 800 by 600 gives
    // (796, 596). It reads from the screen and not from the window's own surface, so it tells what
    // is really on show there, and a window lying on top would be read instead.
    RECT client{};
    GetClientRect(window, &client);
    POINT corner{client.right - 4, client.bottom - 4};
    ClientToScreen(window, &corner);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, corner.x, corner.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

TEST_F(Program, TheMainWindowIsDarkOnlyWhenTheAppThemeDwordIsZero) {
    // No `type` means that the value is not written at all; `data` is then unused.
    struct Case {
        const char* name;
        std::optional<DWORD> type;
        std::vector<std::uint8_t> data;
        COLORREF colour;
    };
    // These are compared exactly. A COLORREF keeps red in its lowest byte, so the dark colour
    // shows as 1e1c1c in the hexadecimal failure text below, not as 1c1c1e.
    const COLORREF dark = RGB(0x1C, 0x1C, 0x1E);
    const COLORREF white = RGB(0xFF, 0xFF, 0xFF);
    // Only a DWORD of zero gives the dark window. The last row's four bytes are the wide text "0"
    // and its terminator, the same length as a DWORD but of the wrong type, and it must count as
    // light like a missing value.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {}, white},
        {"DWORD 0", REG_DWORD, {0, 0, 0, 0}, dark},
        {"DWORD 1", REG_DWORD, {1, 0, 0, 0}, white},
        {"text \"0\"", REG_SZ, {'0', 0, 0, 0}, white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::forget_program();
        write_program_settings(true, false);
        if (c.type)
            testing::set_registry_value(kPersonalizeKey, L"AppsUseLightTheme", *c.type, c.data.data(),
                                        static_cast<DWORD>(c.data.size()));
        ProgramProcess program(kProgram, {});
        wait_ready(program);
        HWND window = program.main_window();
        COLORREF seen = CLR_INVALID;
        // "ready" may come before the window is painted, so the colour is read until it fits or
        // ten seconds pass. The result of the wait is dropped on purpose: `seen` keeps the last
        // colour read, and the line below compares and prints it.
        wait_until([&] { return (seen = client_corner_colour(window)) == c.colour; }, 10s);
        EXPECT_EQ(seen, c.colour) << std::hex << seen;
    }
}

// ---- Closing the main window -------------------------------------------------------------------------

TEST_F(Program, ClosingTheMainWindowWithATrayHidesItAndTheProgramRunsOn) {
    write_program_settings(true, false);
    ProgramProcess program(kProgram, {});
    wait_ready(program);
    HWND window = program.main_window();
    ASSERT_TRUE(IsWindowVisible(window));
    // WM_CLOSE is what the window's close button leads to.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) == FALSE; }));
    EXPECT_TRUE(IsWindow(window)) << "hidden, not destroyed";
    // Still running: another launch brings the same window back.
    ProgramProcess second(kProgram, {});
    EXPECT_EQ(second.wait_exit(), 0u);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
    // The same handle as before the close: the window was brought back, not made anew.
    EXPECT_EQ(program.main_window(), window);
    EXPECT_EQ(testing::count_in_log("Quelvorant exiting"), 0);
}

// A press is a key-down and a key-up sent in one call, so no other input falls between them. It
// goes to whatever has the keyboard, not to a chosen window, so callers first wait until the menu
// is open.
void press(WORD vk) {
    INPUT keys[2]{};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = vk;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

TEST_F(Program, QuitFromTheTrayMenuEndsTheProgramWithExitingAsTheLastLine) {
    write_program_settings(true, false);
    ProgramProcess program(kProgram, {L"--hidden"});
    wait_ready(program);
    HWND tray = program.find_window(L"QuelvorantTray", L"Quelvorant tray");
    ASSERT_NE(tray, nullptr);
    // A right click on the icon opens the menu; its last item is Quit.
    PostMessageW(tray, shell::Win32Shell::kTrayCallback, 0, MAKELPARAM(WM_CONTEXTMENU, shell::Win32Shell::kTrayIconUid));
    ASSERT_TRUE(wait_until([&] { return program.find_window(L"#32768", nullptr) != nullptr; }))
        << "the tray menu did not open";
    // With nothing selected yet, Up wraps round to the last item, so the test does not depend on
    // how many items the menu has.
    press(VK_UP);
    press(VK_RETURN);
    EXPECT_EQ(program.wait_exit(), 0u);
    EXPECT_TRUE(testing::log_text().ends_with("INFO  quelvorant_app: Quelvorant exiting\n")) << testing::log_text();
}

// A taskbar of the test's own, found before the real one, since windows are
// searched from the top of the z-order: it refuses every icon, or takes them and
// keeps what it was told (Wine's shell sends each notification as WM_COPYDATA).
class FakeTaskbar {
public:
    // One notification as the shell received it. `sets_state` is true only when it speaks about
    // the hidden bit at all; without it `hidden` is false and says nothing about the icon.
    struct Notice {
        DWORD message;  // NIM_*
        bool sets_state;
        bool hidden;
    };

    explicit FakeTaskbar(bool accept) {
        // These statics are set before the thread starts, so its window procedure never works with
        // the values of an earlier taskbar.
        accept_ = accept;
        tip_at_ = 0;
        notices().clear();
        // The window gets a thread and a message loop of its own. The program waits for an answer
        // to each notification, and the test's thread is often busy waiting for the program.
        thread_ = std::thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                if (msg != WM_COPYDATA) return DefWindowProcW(hwnd, msg, wp, lp);
                // FALSE is the shell's refusal, which makes adding the icon fail in the program.
                // Nothing is recorded in that case.
                if (!accept_) return FALSE;
                record(*reinterpret_cast<const COPYDATASTRUCT*>(lp));
                return TRUE;
            };
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"Shell_TrayWnd";
            RegisterClassW(&wc);
            HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1,
                                        nullptr, nullptr, wc.hInstance, nullptr);
            // Being topmost is not enough when the real taskbar is topmost too. This puts the
            // window above the other topmost ones, where FindWindowW meets it first; found_first
            // lets a test check that it worked.
            SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            // Stored before window_, because the constructor returns as soon as window_ is set.
            // The destructor then always has a valid thread to send WM_QUIT to.
            thread_id_ = GetCurrentThreadId();
            window_ = hwnd;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            // A window can be destroyed only by the thread that made it, and its class can be
            // removed only once the window is gone. Removing it lets the next FakeTaskbar register
            // the same name with its own procedure.
            DestroyWindow(hwnd);
            UnregisterClassW(wc.lpszClassName, wc.hInstance);
        });
        wait_until([this] { return window_.load() != nullptr; });
    }
    ~FakeTaskbar() {
        // WM_QUIT ends the thread's GetMessageW loop, and the join then waits for the window to be
        // gone. A std::thread destroyed without a join would end the test process.
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    bool found_first() const { return FindWindowW(L"Shell_TrayWnd", nullptr) == window_.load(); }
    // Returns a copy made under the lock, since the taskbar's thread may add a notice at any
    // moment.
    std::vector<Notice> received() const {
        std::lock_guard lock(mutex());
        return notices();
    }
    // Whether the icon is there and shown, as the notifications so far leave it.
    bool icon_shown() const {
        // Plays the notices through in order. Added, then modified with hidden set, gives false; a
        // later modification that clears hidden gives true again; a deletion gives false whatever
        // the state. A modification that does not touch the hidden bit, such as a new tooltip,
        // leaves the last known state.
        bool exists = false, hidden = false;
        for (const auto& notice : received()) {
            if (notice.message == NIM_ADD) exists = true;
            if (notice.message == NIM_DELETE) exists = false;
            if ((notice.message == NIM_ADD || notice.message == NIM_MODIFY) && notice.sets_state) hidden = notice.hidden;
        }
        return exists && !hidden;
    }

private:
    // Wine copies only the fields a notification's flags name. The tooltip of the
    // first one starts "Quelvorant"; its place tells the layout (newer Wine puts the
    // icon's size before it), and the state follows its 128 characters.
    static void record(const COPYDATASTRUCT& data) {
        const auto* bytes = static_cast<const std::uint8_t*>(data.lpData);
        const std::wstring_view tip = L"Quelvorant";
        // The layout is worked out once for each taskbar and then kept, because later
        // notifications may leave the tooltip out and would give nothing to search for.
        if (tip_at_ == 0) {
            for (std::size_t at : {std::size_t{16}, std::size_t{32}})
                if (data.cbData >= at + tip.size() * sizeof(wchar_t) &&
                    std::memcmp(bytes + at, tip.data(), tip.size() * sizeof(wchar_t)) == 0)
                    tip_at_ = at;
        }
        Notice notice{static_cast<DWORD>(data.dwData), false, false};
        // The tooltip takes 128 * 2 = 256 bytes, and the state and its mask 4 each, together 264.
        // With the tooltip at 16 the state is at 272 and the mask at 276, so 280 bytes are needed;
        // at 32 it is 288, 292 and 296. Shorter data is recorded without a state.
        if (tip_at_ != 0 && data.cbData >= tip_at_ + 264) {
            DWORD flags = 0, state = 0, mask = 0;
            std::memcpy(&flags, bytes + 8, 4);
            std::memcpy(&state, bytes + tip_at_ + 256, 4);
            std::memcpy(&mask, bytes + tip_at_ + 260, 4);
            // The shell changes only the state bits that the mask names, and only when the flags
            // include NIF_STATE. Mask and state both set means hidden, mask set with the state
            // clear means shown, and a clear mask means that the icon stays as it was.
            notice.sets_state = (flags & NIF_STATE) && (mask & NIS_HIDDEN);
            notice.hidden = notice.sets_state && (state & NIS_HIDDEN);
        }
        std::lock_guard lock(mutex());
        notices().push_back(notice);
    }
    // Guards notices, which the taskbar's thread fills and the test's thread reads.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Notice>& notices() {
        static std::vector<Notice> list;
        return list;
    }
    static inline std::atomic<bool> accept_{false};
    static inline std::size_t tip_at_ = 0;  // on the taskbar's thread
    // Started in the constructor's body and not in an initialiser, because the thread writes to
    // the two members declared below, which must exist by then.
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    std::atomic<HWND> window_{nullptr};
};

TEST_F(Program, ClosingTheMainWindowWithoutATrayEndsTheProgram) {
    write_program_settings(true, false);
    // Must stand before the program starts, since the program looks for the taskbar when it adds
    // its icon.
    FakeTaskbar taskbar(false);
    ASSERT_TRUE(taskbar.found_first());
    ProgramProcess program(kProgram, {});
    wait_ready(program);
    // This shows that the refusal really arrived. Without it the close below might be tried on a
    // program that has a tray after all.
    ASSERT_EQ(testing::count_in_log("ERROR quelvorant_app: could not create the tray icon: "), 1) << testing::log_text();
    // The same message that hides the window in the test above. With no icon to bring the window
    // back, closing it must end the program.
    PostMessageW(program.main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait_exit(), 0u);
    EXPECT_TRUE(testing::log_text().ends_with("INFO  quelvorant_app: Quelvorant exiting\n")) << testing::log_text();
}


// ---- Installing an update ----------------------------------------------------------------------
// The feed (feed_server.py --installer) serves releases of 0.2.0 whose installer is
// a test program that notes its arguments and ends, signed at test time.

const fs::path kTinyModel = QV_TINY_MODEL;
// The tests also take this file's size, to compare with the number of bytes the program says it
// downloaded.
const fs::path kTestInstaller = QV_TEST_INSTALLER;

// The installer is a separate process, so this file is how the tests learn whether and how it ran.
// Its path is handed down through the environment as QV_TEST_INSTALLER_RECORD.
fs::path installer_record() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"quelvorant-test-installer.txt";
}

fs::path relaunch_marker() { return resolve_data_dir() / "update-pending.json"; }

// The program's environment for the feed's release `release`, with the key the feed signs with.
std::vector<std::wstring> update_environment(std::string_view release) {
    // Either variable may be missing when the tests run without the script. The fallbacks further
    // down keep a null pointer from being handed to widen.
    const char* port = std::getenv("QV_TEST_FEED_PORT");
    const char* key = std::getenv("QV_TEST_UPDATE_KEY");
    return {L"QUELVORANT_UPDATE_ENDPOINT=https://127.0.0.1:" + os::widen(port ? port : "1") + L"/release/" +
                os::widen(release) + L"/latest.json",
            L"QUELVORANT_E2E_UPDATE_KEY=" + os::widen(key ? key : ""),
            L"QV_TEST_INSTALLER_RECORD=" + installer_record().wstring(), L"QUELVORANT_E2E_MICROPHONE=silence",
            L"QUELVORANT_ENGINE_THREADS=1"};
}

// Waits while this thread's messages are handled: the program waits for the page
// listener to take each message it copies.
template <typename Condition>
bool pump_until(Condition condition, std::chrono::milliseconds wait = testing::kWait) {
    // The messages are handled before the condition is asked, so it sees what has just arrived.
    // Use this in place of wait_until while a PageListener is open; with a plain wait the program
    // could hang on a message that nobody takes.
    return wait_until([&] {
        pump_messages();
        return condition();
    }, wait);
}

// For failure texts: the NIM_ number, then "s" when the notice sets the hidden state and "h" when
// it sets it to hidden. "0 1sh 1s " is an icon added, hidden and shown again.
std::string describe(const std::vector<FakeTaskbar::Notice>& notices) {
    std::string text;
    for (const auto& n : notices)
        text += fmt::format("{}{}{} ", n.message, n.sets_state ? "s" : "", n.hidden ? "h" : "");
    return text;
}

std::vector<json::Value> update_events(const PageListener& page) { return page.events("update"); }

// Empty until the first event arrives, so a wait for a certain state simply goes on. Each call
// also handles the waiting messages, through events.
std::string last_update_state(const PageListener& page) {
    const auto events = update_events(page);
    return events.empty() ? "" : events.back().find("state")->as_string();
}

class Updates : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        // A failed assertion in SetUp keeps the test's body from running, so the update tests stop
        // here with a hint instead of failing later for an unclear reason.
        ASSERT_NE(std::getenv("QV_TEST_UPDATE_KEY"), nullptr) << "run through feed_server.py --installer";
        std::error_code ignored;
        // A record left by an earlier run would look like an installer that ran in this one.
        fs::remove(installer_record(), ignored);
    }
};

TEST_F(Updates, AnUpdateWaitsForTheDictationStartsTheVerifiedInstallerAndTheNextStartReportsIt) {
    // The tiny model installed and selected, so that a dictation can start.
    fs::create_directories(resolve_models_dir());
    // overwrite_existing matters because copy_file throws when the file is already there, for
    // example from an earlier run.
    fs::copy_file(kTinyModel, resolve_models_dir() / kTinyModel.filename(), fs::copy_options::overwrite_existing);
    Settings settings = build_default_settings();
    settings.onboarding_complete = true;
    settings.launch_at_login = false;
    settings.model = "whisper_large_v3_turbo";
    ASSERT_TRUE(write_settings(resolve_settings_path(), settings).has_value());

    FakeTaskbar taskbar(true);
    ASSERT_TRUE(taskbar.found_first());
    ProgramProcess program(kTestBuild, {L"--hidden"}, update_environment("good"));
    wait_ready(program);
    ASSERT_TRUE(wait_until([&] { return taskbar.icon_shown(); }));
    PageListener page;
    HWND main = program.main_window();

    // A dictation runs (the test build's microphone hears silence) when the download is done.
    ASSERT_TRUE(page.send(main, R"({"id":1,"cmd":"toggle_dictation","args":{}})"));
    ASSERT_TRUE(page.reply(1).has_value());
    // The reply to call 1 alone does not prove that a dictation is running, so the log line is
    // waited for. Otherwise the install could find nothing to wait for and start straight away.
    ASSERT_TRUE(pump_until([] { return testing::count_in_log("dictation started") > 0; })) << testing::log_text();
    ASSERT_TRUE(page.send(main, R"({"id":2,"cmd":"install_update","args":{}})"));
    const auto started = page.reply(2);
    ASSERT_TRUE(started.has_value());
    // install_update answers with a null "ok" while the work is still going on. How it fares is
    // told later, by "update" events and the log.
    EXPECT_TRUE(started->find("ok") && started->find("ok")->is_null());
    const std::string waiting = "updates: 0.2.0 waits for the dictation to finish";
    ASSERT_TRUE(pump_until([&] { return testing::count_in_log(waiting) > 0; })) << testing::log_text();
    // The controller is asked every 250 ms; the wait is told once.
    pump_until([] { return false; }, 1500ms);
    // In the 1500 ms above the controller is asked about six times, and still the line must be
    // there just once.
    EXPECT_EQ(testing::count_in_log(waiting), 1);
    EXPECT_EQ(testing::count_in_log("updates: the installer waits: "), 1) << testing::log_text();
    EXPECT_TRUE(program.running());
    // None of the steps that belong to the install itself may be taken while it waits: no
    // installer, no marker, and the tray icon still in its place.
    EXPECT_FALSE(fs::exists(installer_record()));
    EXPECT_FALSE(fs::exists(relaunch_marker()));
    EXPECT_TRUE(taskbar.icon_shown());

    // The dictation ends: the installer starts and the program ends.
    ASSERT_TRUE(page.send(main, R"({"id":3,"cmd":"cancel_dictation","args":{}})"));
    // The program still sends events to the page while it shuts down, so this thread must keep
    // handling messages until it has ended.
    ASSERT_TRUE(pump_until([&] { return !program.running(); })) << testing::log_text();
    EXPECT_EQ(program.wait_exit(), 0u);
    const std::string log = testing::log_text();
    EXPECT_TRUE(log.ends_with("INFO  quelvorant_app: Quelvorant exiting\n")) << log;
    EXPECT_NE(log.find("updates: 0.2.0 downloaded (" + std::to_string(fs::file_size(kTestInstaller)) +
                       " bytes); its signature checks out"),
              std::string::npos)
        << log;
    // The installer runs as its own process and may write its record after the program has ended,
    // hence the wait. The whole content is compared, so an extra argument would fail as well.
    EXPECT_TRUE(wait_until([] { return os::read_file(installer_record()).value_or("") == "ran /PASSIVE\n"; }))
        << os::read_file(installer_record()).value_or("(no record)");
    // The old version leaves this behind for the start that follows; that start, further down,
    // reads and removes it.
    EXPECT_EQ(os::read_file(relaunch_marker()).value_or(""), R"({"from":"0.1.1","to":"0.2.0"})");
    const auto notices = taskbar.received();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                            [](const auto& n) { return n.message == NIM_MODIFY && n.hidden; }))
        << "the tray icon was never hidden: " << describe(notices);
    EXPECT_FALSE(taskbar.icon_shown());

    // The page saw the install's own check (nothing was offered before), the download's
    // progress, the wait and the install, in that order.
    std::vector<std::string> states;
    std::optional<json::Value> last_progress;
    for (const auto& event : update_events(page)) {
        const std::string state = event.find("state")->as_string();
        // Overwritten by each progress event, so the last one remains. It must report the full
        // size as both done and total.
        if (state == "downloading") last_progress = event;
        // Neighbouring repeats are folded into one: checking, downloading, downloading, waiting
        // becomes three states. The number of progress events depends on the transfer, the order
        // of the states does not.
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"checking", "downloading", "waiting", "installing"}));
    ASSERT_TRUE(last_progress.has_value());
    EXPECT_EQ(last_progress->find("done")->as_unsigned(), fs::file_size(kTestInstaller));
    EXPECT_EQ(last_progress->find("total")->as_unsigned(), fs::file_size(kTestInstaller));

    // The next start, as the new version, reads the marker and shows its window.
    std::vector<std::wstring> environment = update_environment("good");
    // The installer only notes its arguments, so the program on disk is still the old one. This
    // switch makes it take itself for 0.2.0, the version the marker names in "to".
    environment.push_back(L"QUELVORANT_E2E_VERSION=0.2.0");
    ProgramProcess next(kTestBuild, {L"--hidden"}, environment);
    // The log still holds the first start's "ready" line, as nothing has been forgotten in
    // between, so one more is waited for.
    wait_ready(next, 1);
    EXPECT_FALSE(fs::exists(relaunch_marker()));
    EXPECT_EQ(testing::count_in_log("updates: updated from 0.1.1 to 0.2.0\n"), 1) << testing::log_text();
    // Shown in spite of "--hidden", because the marker was there when it started.
    EXPECT_TRUE(IsWindowVisible(next.main_window()));
    // The id must be a new one. The listener still keeps the first program's replies 1 to 3, and
    // asking for one of those ids would find the old reply.
    ASSERT_TRUE(page.send(next.main_window(), R"({"id":10,"cmd":"update_status","args":{}})"));
    const auto status = page.reply(10);
    ASSERT_TRUE(status.has_value() && status->find("ok")) << testing::log_text();
    EXPECT_EQ(status->find("ok")->find("updated_from")->as_string(), "0.1.1");
    EXPECT_EQ(status->find("ok")->find("current_version")->as_string(), "0.2.0");
}

TEST_F(Updates, ARefusedInstallerNeverRunsAndOneThatCannotStartPutsTrayAndWindowBack) {
    const std::string refused = "The downloaded update failed its signature check, so it wasn't installed.";
    // `verified` says whether the download passes its signature check. Only then does the program
    // go on to hide its icon and try to start the installer, so it decides which set of checks
    // applies below.
    struct Case {
        const char* release;
        std::string message;  // its start, for an installer that cannot start
        bool verified;
    };
    // The first three releases must all be refused with the same words. The last one passes the
    // check and fails only when it is started; its message goes on with a reason, so only its
    // beginning is compared.
    const Case cases[] = {
        {"tampered", refused, false},
        {"other-key", refused, false},
        {"wrong-version", refused, false},
        {"unstartable", "Couldn't save or start the installer: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        testing::forget_program();
        write_program_settings(true, false);
        // Declared before the program, so it is destroyed after it and is there to answer the
        // program's notifications to the end.
        FakeTaskbar taskbar(true);
        ProgramProcess program(kTestBuild, {L"--hidden"}, update_environment(c.release));
        wait_ready(program);
        ASSERT_TRUE(wait_until([&] { return taskbar.icon_shown(); }));
        PageListener page;
        ASSERT_TRUE(page.send(program.main_window(), R"({"id":1,"cmd":"install_update","args":{}})"));
        ASSERT_TRUE(page.reply(1).has_value());
        ASSERT_TRUE(pump_until([&] { return last_update_state(page) == "failed"; })) << testing::log_text();
        // Copied out, because the vector that update_events returns is gone at the end of this
        // statement and a reference into it would not last.
        const json::Value failed = update_events(page).back();
        EXPECT_EQ(failed.find("stage")->as_string(), "install");
        EXPECT_TRUE(failed.find("message")->as_string().starts_with(c.message)) << failed.find("message")->as_string();

        EXPECT_TRUE(program.running());
        EXPECT_FALSE(fs::exists(installer_record())) << "an installer ran";
        EXPECT_FALSE(fs::exists(relaunch_marker()));
        const auto notices = taskbar.received();
        const bool hid = std::any_of(notices.begin(), notices.end(), [](const auto& n) { return n.hidden; });
        if (c.verified) {
            EXPECT_TRUE(hid) << "the tray icon was never hidden: " << describe(notices) << testing::log_text();
            // The icon and the window may come back shortly after the "failed" event, so both are
            // waited for. The window is shown although the program was started hidden.
            EXPECT_TRUE(pump_until([&] { return taskbar.icon_shown(); })) << "the tray icon did not come back";
            EXPECT_TRUE(pump_until([&] { return IsWindowVisible(program.main_window()) != FALSE; }));
            EXPECT_TRUE(testing::wait_for_log("updates: the installer didn't start; dictation is back"))
                << testing::log_text();
            EXPECT_EQ(testing::count_in_log("updates: the 0.2.0 installer didn't start: "), 1);
        } else {
            // A refused download never gets as far as the steps before an install, so the icon
            // stays, the hidden window stays hidden, and no line about starting the installer is
            // written.
            EXPECT_FALSE(hid);
            EXPECT_FALSE(IsWindowVisible(program.main_window()));
            EXPECT_EQ(testing::count_in_log("updates: the download of 0.2.0 failed: "), 1) << testing::log_text();
            EXPECT_EQ(testing::count_in_log("updates: starting the 0.2.0 installer"), 0);
        }
    }
}

}  // namespace
}  // namespace quelvorant::app
