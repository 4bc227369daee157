#pragma once
// Wine's notepad as the application the Windows tests type into: started by the
// test, found by its process, read back through its edit control, ended with
// the test.

#include <windows.h>

#include <functional>
#include <string>

namespace quelvorant::testing {

class Notepad {
public:
    Notepad() {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring command = L"notepad.exe";
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
            return;
        WaitForInputIdle(process_.hProcess, 10000);
        // Bounded waits for the window to appear, not timing assertions.
        for (int i = 0; i < 200 && window_ == nullptr; ++i) {
            EnumWindows(find_main_window, reinterpret_cast<LPARAM>(this));
            if (window_ == nullptr) Sleep(50);
        }
        if (window_ != nullptr) edit_ = FindWindowExW(window_, nullptr, L"Edit", nullptr);
    }
    ~Notepad() {
        if (process_.hProcess == nullptr) return;
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 10000);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Notepad(const Notepad&) = delete;
    Notepad& operator=(const Notepad&) = delete;

    bool started() const { return window_ != nullptr && edit_ != nullptr; }
    HWND window() const { return window_; }
    HWND edit() const { return edit_; }
    DWORD process_id() const { return process_.dwProcessId; }

    std::wstring text() const {
        const auto length = SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const auto read = SendMessageW(edit_, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(read));
        return text;
    }
    void set_text(const std::wstring& text) const {
        SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Its own copy, made in its own process.
    void copy_all() const {
        SendMessageW(edit_, EM_SETSEL, 0, -1);
        SendMessageW(edit_, WM_COPY, 0, 0);
    }
    // In front, with the keyboard focus in the edit control.
    bool bring_to_front() const {
        SetForegroundWindow(window_);
        return wait_until([this] { return GetForegroundWindow() == window_; });
    }
    // Waits, within a bound, until the edit control holds `expected`.
    bool wait_for_text(const std::wstring& expected) const {
        return wait_until([&] { return text() == expected; });
    }

    static bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            Sleep(20);
        }
        return done();
    }

private:
    static BOOL CALLBACK find_main_window(HWND window, LPARAM data) {
        auto* self = reinterpret_cast<Notepad*>(data);
        DWORD process_id = 0;
        GetWindowThreadProcessId(window, &process_id);
        if (process_id != self->process_.dwProcessId || !IsWindowVisible(window)) return TRUE;
        self->window_ = window;
        return FALSE;
    }

    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

}  // namespace quelvorant::testing
