// The installer under Wine: a silent install, the version resource, installing
// while the program runs, the uninstaller, the interactive pages of both (saved
// as pictures under QV_SCREENSHOT_DIR when it is set), what scripted and passive
// runs report when the program keeps running, and an install into a chosen folder.
//   installer_wine_tests.exe SETUP.exe
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/screenshot_win32.h"
#include "core/testing/heap_check.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Path of the installer under test, set by main before the tests run. It is stored without quotes,
// so each command line adds them.
std::wstring g_setup;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quelvorant";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Gives an empty path when the variable is unset or does not fit: the call returns 0 for the first
// and the size it would need, which is at least MAX_PATH, for the second.
fs::path known(const wchar_t* variable) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(variable, buffer, MAX_PATH);
    return n && n < MAX_PATH ? fs::path(buffer) : fs::path();
}

// The default folder. The test with a chosen folder relies on this one staying absent.
fs::path install_dir() { return known(L"LOCALAPPDATA") / "Programs" / "Quelvorant"; }

// Owns the process handle and closes it at the end. It is handed round by unique_ptr, so that one
// object alone closes the handle.
struct Process {
    HANDLE handle = nullptr;
    ~Process() {
        if (handle) CloseHandle(handle);
    }
    // An empty result means that the process had not ended within the limit, which keeps "still
    // running" apart from an exit code of 0.
    std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        return code;
    }
};

// Returns null when the process cannot be started. No program name is passed apart from the
// command line, so a path with blanks must be quoted in the command.
std::unique_ptr<Process> start(const std::wstring& command) {
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring line = command;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    auto p = std::make_unique<Process>();
    p->handle = pi.hProcess;
    return p;
}

// A missing key or value, another type, or a text too long for the buffer all give an empty
// result. RegGetValueW makes sure that the text ends in a null, so it can be read as a plain
// string.
std::optional<std::wstring> reg_string(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<DWORD> reg_dword(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Returns an empty string when the file has no version resource or lacks this entry, so a
// comparison with an expected version fails instead of stopping the test.
std::wstring product_version(const fs::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (!size) return L"";
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&value),
                        &length))
        return L"";
    // The value points into data, so it is copied before that buffer goes away.
    return std::wstring(value);
}

bool installed_files_present() {
    return fs::exists(install_dir() / "quelvorant.exe") && fs::exists(install_dir() / "quelvorant_speech.dll") &&
           fs::exists(install_dir() / "uninstall.exe");
}

// A command that did not start and one that did not end in time both give an empty result, which
// equals no exit code, so one EXPECT_EQ at the caller catches both.
std::optional<DWORD> run(const std::wstring& command, std::chrono::milliseconds limit = 120s) {
    auto process = start(command);
    if (!process) return std::nullopt;
    return process->wait(limit);
}

// What a running copy holds for as long as it runs.
HANDLE hold_running_event() { return CreateEventW(nullptr, TRUE, FALSE, L"Local\\Quelvorant.SingleInstance"); }

// Installs without naming a folder; the last test depends on that. An ASSERT in here leaves only
// this function, and the calling test goes on to its own checks.
void silent_install() {
    auto setup = start(L"\"" + g_setup + L"\" /S");
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->wait(120s), 0u);
}

// The tests run in order: install, install while running, uninstall.
TEST(Installer, ASilentInstallPutsTheProgramAndItsEntryInPlace) {
    silent_install();
    EXPECT_TRUE(installed_files_present());
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayName"), L"Quelvorant");
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayVersion"), L"0.1.1");
    EXPECT_EQ(reg_string(kUninstallKey, L"Publisher"), L"Quelvorant");
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayIcon"), (install_dir() / "quelvorant.exe").wstring() + L",0");
    // A missing value counts as 0 and so fails the comparison.
    EXPECT_GT(reg_dword(kUninstallKey, L"EstimatedSize").value_or(0), 100u);
    EXPECT_TRUE(reg_string(kUninstallKey, L"UninstallString"));
    EXPECT_TRUE(fs::exists(known(L"APPDATA") / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Quelvorant.lnk"));
    EXPECT_EQ(product_version(install_dir() / "quelvorant.exe"), L"0.1.1");
    EXPECT_EQ(product_version(g_setup), L"0.1.1");
}

TEST(Installer, WaitsForARunningProgramToEnd) {
    // A running copy holds this event for as long as it runs.
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"Local\\Quelvorant.SingleInstance");
    ASSERT_TRUE(running);
    // An "older version" in place, to see when it is replaced.
    const fs::path program = install_dir() / "quelvorant.exe";
    // Three bytes serve as the marker: while the size is 3 the file has not been replaced, and a
    // real program is larger.
    std::ofstream(program, std::ios::binary | std::ios::trunc) << "old";
    auto setup = start(L"\"" + g_setup + L"\" /S");
    ASSERT_TRUE(setup);
    // No exit code after four seconds means that the installer is still waiting, which is what is
    // wanted here.
    EXPECT_FALSE(setup->wait(4s)) << "the installer did not wait";
    EXPECT_EQ(fs::file_size(program), 3u) << "a file was replaced in use";
    // A named event goes away with its last handle, so closing this one looks to the installer
    // like the program ending.
    CloseHandle(running);
    EXPECT_EQ(setup->wait(60s), 0u);
    EXPECT_GT(fs::file_size(program), 3u);
}

TEST(Installer, TheUninstallerRemovesTheProgramAndKeepsTheUsersFiles) {
    // Builds on the install left by the tests before; run alone on a clean system it stops here.
    ASSERT_TRUE(installed_files_present());
    HKEY run = nullptr;
    // Adds the entry that starts the program at logon, so that there is something for the
    // uninstaller to remove.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const std::wstring command = L"\"" + (install_dir() / "quelvorant.exe").wstring() + L"\" --hidden";
    // The size is in bytes and includes the closing null, as REG_SZ data requires.
    RegSetValueExW(run, L"Quelvorant", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(run);
    const fs::path settings = known(L"APPDATA") / "Quelvorant" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "{}";

    auto uninstall = start(L"\"" + (install_dir() / "uninstall.exe").wstring() + L"\" /S");
    ASSERT_TRUE(uninstall);
    // Only the end of this first process is checked, not its exit code, because the removal may go
    // on after it.
    ASSERT_TRUE(uninstall->wait(60s));
    // The uninstaller runs on from a copy of itself: wait for its work.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fs::exists(install_dir()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_FALSE(reg_string(kUninstallKey, L"DisplayName"));
    EXPECT_FALSE(reg_string(kRunKey, L"Quelvorant"));
    EXPECT_TRUE(fs::exists(settings)) << "a silent uninstall removed the user's settings";
}

// ---- The interactive pages ----------------------------------------------------------------------

fs::path screenshot_dir() {
    // Wine's Z: drive normally stands for the root of the host's file system, so a host path such
    // as /tmp/shots becomes Z:/tmp/shots. An empty path means that no pictures are wanted.
    const char* dir = std::getenv("QV_SCREENSHOT_DIR");
    return dir ? fs::path("Z:" + std::string(dir)) : fs::path();
}

// Polls until the condition holds or the time is up. Callers often store the window they find from
// inside the condition, so the handle is ready for use once this returns true.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition comes before the clock, so it is tried at least once and an immediate success
    // costs no sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Longer texts are cut to 1023 characters. The buffer starts out zeroed, so a window without text,
// or one that has just closed, gives an empty string.
std::wstring text_of(HWND window) {
    wchar_t buffer[1024]{};
    GetWindowTextW(window, buffer, 1024);
    return buffer;
}

// The titles of the visible top-level windows, for a failure's message.
std::wstring visible_titles() {
    std::wstring titles;
    // The callback can capture nothing, so the string travels through the LPARAM. Pointing at a
    // local is fine because EnumWindows makes all its calls before it returns.
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            if (IsWindowVisible(hwnd)) *reinterpret_cast<std::wstring*>(lp) += L"[" + text_of(hwnd) + L"] ";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&titles));
    return titles;
}

// Every visible text of a window and its children, joined by line breaks.
std::wstring all_texts(HWND window) {
    std::wstring texts = text_of(window);
    // Goes through children of children as well, so texts on a page nested inside the dialog are
    // found.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM lp) -> BOOL {
            if (IsWindowVisible(child)) *reinterpret_cast<std::wstring*>(lp) += L"\n" + text_of(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// An empty text is found in every window, which is why find_dialog can leave its text out to match
// by title alone.
bool shows(HWND window, std::wstring_view text) { return all_texts(window).find(text) != std::wstring::npos; }

// A visible dialog window whose title is `title` and that shows `text`, in any
// process (the uninstaller's pages add a blank after the title).
HWND find_dialog(const std::wstring& title, std::wstring_view text = {}) {
    struct Search {
        const std::wstring* title;
        std::wstring_view text;
        HWND found;
    } search{&title, text, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t cls[64]{};
            GetClassNameW(hwnd, cls, 64);
            std::wstring shown = text_of(hwnd);
            while (shown.ends_with(L' ')) shown.pop_back();
            // #32770 is the class name Windows gives its dialog boxes. The texts are compared
            // last, as that means walking all of the window's children.
            if (IsWindowVisible(hwnd) && std::wstring(cls) == L"#32770" && shown == *s->title &&
                shows(hwnd, s->text)) {
                s->found = hwnd;
                // Returning FALSE ends the enumeration, so the first match is kept.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first visible child button with this text.
HWND button(HWND window, const std::wstring& text) {
    struct Search {
        const std::wstring* text;
        HWND found;
    } search{&text, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            wchar_t cls[32]{};
            GetClassNameW(child, cls, 32);
            // Check boxes are of the class Button too, so this also finds the "Start Quelvorant"
            // box on the finish page.
            if (std::wstring(cls) == L"Button" && IsWindowVisible(child) && text_of(child) == *s->text) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Sends the dialog the message that a press of the button would cause. It is posted, not sent, so
// the test does not hang while the handler works or shows a question of its own.
void click(HWND window, int id) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

// The page as a picture, once it has drawn itself.
void shoot(HWND window, const char* name) {
    // Without a folder for pictures this returns before the pause, so ordinary runs lose no time.
    if (screenshot_dir().empty()) return;
    std::this_thread::sleep_for(400ms);
    RECT area{};
    GetWindowRect(window, &area);
    fs::create_directories(screenshot_dir());
    EXPECT_TRUE(quelvorant::shell::save_screenshot(area, screenshot_dir() / name)) << name;
}

// Walks through both programs as a user would, waiting for a text of each page before acting on
// it, since a click posted too early would reach the page before.
TEST(Installer, TheInteractivePagesInstallAndTheUninstallerAsksBeforeRemovingSettings) {
    auto setup = start(L"\"" + g_setup + L"\"");
    ASSERT_TRUE(setup);
    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = find_dialog(L"Quelvorant 0.1.1 Setup")) != nullptr; }))
        << visible_titles();
    ASSERT_TRUE(wait_until([&] { return shows(window, L"Welcome to Quelvorant 0.1.1 Setup"); }))
        << all_texts(window);
    shoot(window, "installer-1-welcome.png");

    EXPECT_FALSE(shows(window, L"reboot")) << "the stock text for installs that replace system files";

    // A running copy keeps the progress page waiting, as an update's passive install shows it.
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"Local\\Quelvorant.SingleInstance");
    ASSERT_TRUE(running);
    click(window, IDOK);  // Install
    EXPECT_TRUE(wait_until([&] { return shows(window, L"Waiting for Quelvorant to end"); })) << all_texts(window);
    shoot(window, "installer-2-progress.png");
    CloseHandle(running);
    HWND start_program = nullptr;
    // The box to start the program is the sign that the finish page is up. The longer limit leaves
    // time for the files to be installed.
    ASSERT_TRUE(wait_until([&] { return (start_program = button(window, L"Start Quelvorant")) != nullptr; }, 120s))
        << all_texts(window);
    EXPECT_TRUE(shows(window, L"Completing Quelvorant 0.1.1 Setup")) << all_texts(window);
    shoot(window, "installer-3-finish.png");
    // Not started here: the uninstaller would wait for it.
    SendMessageW(start_program, BM_SETCHECK, BST_UNCHECKED, 0);
    click(window, IDOK);  // Finish
    EXPECT_EQ(setup->wait(30s), 0u);
    EXPECT_TRUE(installed_files_present());

    // Puts a settings file in place, so that answering No has something to keep.
    const fs::path settings = known(L"APPDATA") / "Quelvorant" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "{}";
    // The uninstaller runs on from a copy of itself: its windows are found by title.
    auto uninstall = start(L"\"" + (install_dir() / "uninstall.exe").wstring() + L"\"");
    ASSERT_TRUE(uninstall);
    ASSERT_TRUE(wait_until([&] { return (window = find_dialog(L"Quelvorant 0.1.1 Uninstall")) != nullptr; }))
        << visible_titles();
    ASSERT_TRUE(wait_until([&] { return shows(window, L"Uninstall Quelvorant 0.1.1"); })) << all_texts(window);
    shoot(window, "uninstaller-1-confirm.png");
    click(window, IDOK);  // Uninstall

    HWND question = nullptr;
    // The question has the same title as the uninstaller's main window, so it is told apart by its
    // handle and its text.
    ASSERT_TRUE(wait_until([&] {
        question = find_dialog(L"Quelvorant 0.1.1 Uninstall");
        return question && question != window && shows(question, L"Also remove your Quelvorant settings");
    }, 60s));
    shoot(question, "uninstaller-2-question.png");
    click(question, IDNO);
    ASSERT_TRUE(wait_until([&] { return shows(window, L"Completed"); }, 60s)) << all_texts(window);
    shoot(window, "uninstaller-3-done.png");
    click(window, IDOK);
    // The copy that does the work is not the process started above, so its end is seen by its
    // windows going away.
    EXPECT_TRUE(wait_until([&] { return find_dialog(L"Quelvorant 0.1.1 Uninstall") == nullptr; }));
    EXPECT_FALSE(fs::exists(install_dir() / "quelvorant.exe"));
    EXPECT_TRUE(fs::exists(settings)) << "answered No, yet the settings were removed";
}

// What an update starts: progress only, no questions, waiting for the running copy,
// then the new program started.
TEST(Installer, APassiveInstallWaitsForTheProgramAsksNothingAndStartsTheNewOne) {
    // Held from before the start, so that the installer has to wait and its progress page stays up
    // long enough to be checked.
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"Local\\Quelvorant.SingleInstance");
    ASSERT_TRUE(running);
    auto setup = start(L"\"" + g_setup + L"\" /PASSIVE");
    ASSERT_TRUE(setup);
    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = find_dialog(L"Quelvorant 0.1.1 Setup")) != nullptr; }))
        << visible_titles();
    EXPECT_TRUE(wait_until([&] { return shows(window, L"Waiting for Quelvorant to end"); })) << all_texts(window);
    EXPECT_FALSE(shows(window, L"Welcome")) << all_texts(window);
    shoot(window, "installer-4-passive.png");
    CloseHandle(running);
    // The installer must end by itself with code 0; nothing is clicked in this test.
    EXPECT_EQ(setup->wait(60s), 0u);
    EXPECT_TRUE(installed_files_present());

    HWND program = nullptr;
    // Looks for the window class instead of a title, and takes a window as proof that the program
    // really started.
    EXPECT_TRUE(wait_until([&] { return (program = FindWindowW(L"QuelvorantWindow", nullptr)) != nullptr; }))
        << "the installed program did not start; windows: " << visible_titles();
    // Without a window there is no process to identify or end, and the failure is already
    // recorded.
    if (!program) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(program, &pid);
    wchar_t path[MAX_PATH]{};
    DWORD length = MAX_PATH;
    // One right for each use below: ending the process, reading its path and waiting for it.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    ASSERT_TRUE(process);
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, path, &length));
    // Compares the files themselves, so another spelling of the same path still matches.
    EXPECT_TRUE(fs::equivalent(fs::path(path), install_dir() / "quelvorant.exe")) << fs::path(path);
    // Ended here because the next test overwrites the program's file, which fails while it is
    // running. TerminateProcess returns before the process is gone, hence the wait.
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

// ---- When the program keeps running, and a chosen folder -----------------------------------------

// Run by hand over a copy that does not end: it asks nothing, but says why it stops.
TEST(Installer, APassiveInstallOverAProgramThatKeepsRunningSaysWhyItStops) {
    // Needs the install of the test before and leaves the three-byte file in its place, which is
    // enough for the next test, as that one only asks whether the files exist.
    ASSERT_TRUE(installed_files_present());
    const fs::path program = install_dir() / "quelvorant.exe";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << "old";
    HANDLE running = hold_running_event();
    ASSERT_TRUE(running);
    auto setup = start(L"\"" + g_setup + L"\" /PASSIVE");
    ASSERT_TRUE(setup);
    HWND notice = nullptr;
    // The notice shares its title with the progress window, so its text has to match too. The long
    // limit covers the time the installer waits for the program before giving up.
    EXPECT_TRUE(wait_until(
        [&] { return (notice = find_dialog(L"Quelvorant 0.1.1 Setup", L"is still running")) != nullptr; }, 120s))
        << "stopped without a word; windows: " << visible_titles();
    // If the notice never came there is nothing to click, and the exit code below is still
    // checked.
    if (notice) {
        shoot(notice, "installer-5-still-running.png");
        click(notice, IDOK);
    }
    // Exit code 3 tells a caller that the program was still running; the quiet uninstall in the
    // next test reports the same code.
    EXPECT_EQ(setup->wait(60s), 3u);
    EXPECT_EQ(fs::file_size(program), 3u) << "a file was replaced in use";
    // Let go only after the installer has ended, so that at no point could it take the program for
    // finished.
    CloseHandle(running);
}

// A script runs the entry's quiet uninstall command: its exit code must say
// whether the program was removed.
TEST(Installer, TheQuietUninstallCommandFailsWhileTheProgramRunsAndRemovesItOnceItEnded) {
    struct Case {
        const char* name;
        bool running;
        DWORD exit_code;
        bool removed;
    };
    // The order matters: the refused run must leave everything in place, and the second run then
    // removes that same install.
    const Case cases[] = {
        {"while the program runs", true, 3, false},
        {"once it ended", false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(installed_files_present());
        // Read from the registry each time round, so the command tested is the one that the entry
        // really offers, and the first run must have left it there.
        const auto command = reg_string(kUninstallKey, L"QuietUninstallString");
        ASSERT_TRUE(command);
        HANDLE running = c.running ? hold_running_event() : nullptr;
        EXPECT_EQ(run(*command), c.exit_code);
        if (running) CloseHandle(running);
        // Checked as the command ends, before anything it left behind could go on.
        EXPECT_EQ(fs::exists(install_dir() / "quelvorant.exe"), !c.removed);
        EXPECT_EQ(fs::exists(install_dir() / "quelvorant_speech.dll"), !c.removed);
        EXPECT_EQ(reg_string(kUninstallKey, L"DisplayName").has_value(), !c.removed);
    }
    // The uninstaller's own file and the folder follow once it has ended.
    EXPECT_TRUE(wait_until([] { return !fs::exists(install_dir()); }, 60s));
}

// An update installs without /D=: it must go where the first install was put.
TEST(Installer, AnInstallIntoAChosenFolderIsUpdatedInThatFolder) {
    // Relies on the test before having removed the default folder; otherwise the later check for a
    // second copy would mean nothing.
    ASSERT_FALSE(fs::exists(install_dir()));
    // A blank in the name, as "C:\\Users\\First Last\\..." has.
    const fs::path chosen = known(L"LOCALAPPDATA") / "Chosen place" / "Quelvorant";
    // The folder comes last and without quotes, although it contains a blank.
    EXPECT_EQ(run(L"\"" + g_setup + L"\" /S /D=" + chosen.wstring()), 0u);
    ASSERT_TRUE(fs::exists(chosen / "quelvorant.exe"));
    EXPECT_EQ(reg_string(kUninstallKey, L"InstallLocation"), chosen.wstring());

    // The three-byte marker again: if the update went to another folder, this file would keep its
    // size of 3.
    std::ofstream(chosen / "quelvorant.exe", std::ios::binary | std::ios::trunc) << "old";
    silent_install();
    EXPECT_GT(fs::file_size(chosen / "quelvorant.exe"), 3u) << "the update went elsewhere";
    EXPECT_FALSE(fs::exists(install_dir())) << "a second copy in the default folder";
    // The entry must still name the chosen folder after the update, or the next update and the
    // uninstaller would look elsewhere.
    EXPECT_EQ(reg_string(kUninstallKey, L"InstallLocation"), chosen.wstring());
    EXPECT_EQ(reg_string(kUninstallKey, L"DisplayIcon"), (chosen / "quelvorant.exe").wstring() + L",0");

    const auto command = reg_string(kUninstallKey, L"QuietUninstallString");
    ASSERT_TRUE(command);
    EXPECT_EQ(run(*command), 0u);
    // Polled because the folder may go only after the command has ended.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(chosen); }, 60s));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int wargc = 0;
    // The arguments are read again as wide text, so that a path with characters outside the
    // current code page survives.
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargc < 2) {
        fprintf(stderr, "usage: installer_wine_tests SETUP.exe\n");
        return 2;
    }
    // The installer is the last argument, so test options can stand before it: InitGoogleTest
    // takes them out of argv, but they are still in this second list.
    g_setup = wargv[wargc - 1];
    return quelvorant::testing::run_all_tests_checking_heaps();
}
