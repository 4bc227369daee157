// The foreground context against real windows: Wine's notepad as the
// application, windows of this process, and a helper process that shows the
// kinds of windows the search passes over.
#include "platform/context/foreground.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/testing/notepad_win32.h"
#include "core/os/text.h"

namespace quelvorant::context {
namespace {

using quelvorant::testing::Notepad;

// The helper process has to signal an event of exactly this name; the Local prefix keeps it within
// the login session.
constexpr wchar_t kReadyEvent[] = L"Local\\QuelvorantTestWindowsReady";

std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    // The + 1 keeps the final separator, so a file name can be appended directly: C:\t\x.exe gives
    // C:\t\.
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The helper process with its windows; ended with the test.
class WindowHost {
public:
    explicit WindowHost(const std::wstring& program = program_folder() + L"window_host.exe",
                        const std::wstring& argument = L"") {
        // Created before the process starts, so the event is there when the helper wants to signal
        // it. It is a manual-reset event and starts unsignalled.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring command = L"\"" + program + L"\"" + (argument.empty() ? L"" : L" " + argument);
        // CreateProcessW may write into the command line, so it gets a mutable string and not a
        // literal.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
            // The process handle is in the list so that a helper that exits early ends the wait at
            // once. The result is then WAIT_OBJECT_0 + 1, and started() stays false, as it does
            // after the 20 seconds run out.
            HANDLE waits[] = {ready, process_.hProcess};
            started_ = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
        }
        CloseHandle(ready);
    }
    ~WindowHost() {
        // A null handle means CreateProcessW failed, which leaves nothing to end or close.
        if (process_.hProcess == nullptr) return;
        TerminateProcess(process_.hProcess, 0);
        // Termination is asynchronous. Waiting makes sure that the process has gone before the
        // test carries on, for example to delete the executable it ran from.
        WaitForSingleObject(process_.hProcess, 10000);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    bool started() const { return started_; }
    DWORD process_id() const { return process_.dwProcessId; }
    HWND first_visible_window() const {
        // The walk starts at the top, so this is the helper's frontmost visible window.
        for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
            DWORD process_id = 0;
            GetWindowThreadProcessId(window, &process_id);
            if (process_id == process_.dwProcessId && IsWindowVisible(window)) return window;
        }
        return nullptr;
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// A plain visible window of this process.
class OwnWindow {
public:
    OwnWindow() {
        // STATIC is a system window class, so no class has to be registered first.
        window_ = CreateWindowExW(0, L"STATIC", L"quelvorant own window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 300,
                                  200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~OwnWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

std::string window_text(HWND window) {
    std::wstring text(1100, L'\0');
    // Cuts the buffer to the units read; a window without text gives an empty string.
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return os::narrow(text);
}

// Topmost window first, so a smaller index means nearer to the front.
std::vector<HWND> z_order() {
    std::vector<HWND> windows;
    for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT))
        windows.push_back(window);
    return windows;
}

TEST(ForegroundApp, NamesNotepadWithItsTitle) {
    Notepad notepad;
    ASSERT_TRUE(notepad.started());
    ASSERT_TRUE(notepad.bring_to_front());
    const auto app = foreground_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->process, "notepad.exe");
    ASSERT_TRUE(app->title);
    // Compares with the raw window text, which works as long as Notepad's title needs no trimming
    // or cutting.
    EXPECT_EQ(*app->title, window_text(notepad.window()));
    EXPECT_NE(app->title->find("Notepad"), std::string::npos) << *app->title;
    EXPECT_EQ(process_name(notepad.process_id()), "notepad.exe");
}

TEST(ForegroundApp, OwnWindowHasNoTitle) {
    OwnWindow own;
    ASSERT_NE(own.get(), nullptr);
    ASSERT_TRUE(focus_window(own.get()));
    const auto app = foreground_app();
    ASSERT_TRUE(app);
    // A window of this process is still named by its executable; only the title is held back.
    EXPECT_EQ(app->process, process_name(GetCurrentProcessId()));
    EXPECT_NE(app->process.find(".exe"), std::string::npos);
    EXPECT_EQ(app->title, std::nullopt);
}

TEST(ForegroundApp, TitleTrimmedAndBlankTitleAbsent) {
    Notepad notepad;
    ASSERT_TRUE(notepad.started());
    ASSERT_TRUE(notepad.bring_to_front());
    SetWindowTextW(notepad.window(), L"   padded title \t ");
    EXPECT_EQ(foreground_app()->title, "padded title");
    // A title of spaces only is trimmed to nothing and reported as absent, not as an empty string.
    SetWindowTextW(notepad.window(), L"     ");
    EXPECT_EQ(foreground_app()->title, std::nullopt);
    SetWindowTextW(notepad.window(), std::wstring(1500, L'x').c_str());
    // Cut from 1,500 to 1,024 units. An x is one UTF-16 unit and also one UTF-8 byte, so the
    // string has the same length.
    EXPECT_EQ(foreground_app()->title, std::string(1024, 'x'));
}

TEST(ForegroundApp, FrameHostNamesTheAppItHosts) {
    // The helper, copied under the Store frame host's name, shows the frame.
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // foreground_app recognises the frame host by its file name alone, so a renamed copy of the
    // helper is enough to reach that branch.
    const std::wstring frame_host = std::wstring(temp) + L"ApplicationFrameHost.exe";
    ASSERT_TRUE(CopyFileW((program_folder() + L"window_host.exe").c_str(), frame_host.c_str(), FALSE));
    {
        // The inner scope ends the helper before the copy is deleted, since Windows won't delete
        // the file of a running executable.
        WindowHost host(frame_host, L"frame");
        ASSERT_TRUE(host.started());
        HWND frame = host.first_visible_window();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(focus_window(frame));

        // No window of another process inside: the frame host it stays.
        EXPECT_EQ(foreground_app(), (ForegroundApp{"applicationframehost.exe", "frame"}));

        // A child window of this process stands for the hosted app.
        HWND hosted = CreateWindowExW(0, L"STATIC", L"hosted", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, frame, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(hosted, nullptr) << GetLastError();
        const auto app = foreground_app();
        // Destroyed before the result is checked, so a failing ASSERT can't leave the child window
        // behind.
        DestroyWindow(hosted);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->process, process_name(GetCurrentProcessId()));
        // The name comes from the child but the title from the frame. The child belongs to this
        // process, yet the title is not held back, because the check looks at the frame's owner.
        EXPECT_EQ(app->title, "frame");
    }
    DeleteFileW(frame_host.c_str());
}

// The order of creation builds the stack: notepad comes to the front first, then the helper's
// windows open above it, then this process's own window.
TEST(FindAppWindowBehind, PassesOverOwnToolNoActivateMinimisedAndShellWindows) {
    Notepad notepad;
    ASSERT_TRUE(notepad.started());
    ASSERT_TRUE(notepad.bring_to_front());
    WindowHost host;
    ASSERT_TRUE(host.started());
    OwnWindow own;
    ASSERT_NE(own.get(), nullptr);

    // Each window the search must pass over sits above notepad.
    const auto windows = z_order();
    // Checks the setup before the search is tried. If notepad were already on top, the search
    // would find it without passing over anything.
    const auto notepad_at = std::find(windows.begin(), windows.end(), notepad.window());
    ASSERT_NE(notepad_at, windows.end());
    std::vector<std::string> above;
    for (auto it = windows.begin(); it != notepad_at; ++it) {
        DWORD process_id = 0;
        GetWindowThreadProcessId(*it, &process_id);
        // Visible windows of unrelated processes are left out of the list, so only the windows
        // this test made are compared.
        if (IsWindowVisible(*it) && process_id == host.process_id()) above.push_back(window_text(*it));
        if (*it == own.get()) above.push_back("own");
    }
    // Sorted because it matters which windows lie above notepad, not how they are stacked among
    // themselves.
    std::sort(above.begin(), above.end());
    EXPECT_EQ(above, (std::vector<std::string>{"desktop worker", "minimised", "no-activate", "own", "tool"}));

    const auto found = find_app_window_behind();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, static_cast<WindowHandle>(notepad.window()));
}

TEST(FocusWindow, BringsAWindowForwardAndRefusesAGoneOne) {
    Notepad notepad;
    ASSERT_TRUE(notepad.started());
    OwnWindow own;
    ASSERT_TRUE(focus_window(own.get()));
    EXPECT_EQ(GetForegroundWindow(), own.get());
    ASSERT_TRUE(focus_window(notepad.window()));
    // Notepad runs in another process and may take the focus a little later, so this polls, while
    // the own window above is checked at once.
    EXPECT_TRUE(Notepad::wait_until([&] { return GetForegroundWindow() == notepad.window(); }));

    HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    // The handle value is kept after the window is destroyed, as the controller might do.
    // focus_window then stops at IsWindow and never asks Windows for the focus.
    DestroyWindow(gone);
    EXPECT_FALSE(focus_window(gone));
}

}  // namespace
}  // namespace quelvorant::context
