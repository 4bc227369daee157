#pragma once
// Runs the real program as a child process under Wine and watches it from
// outside: its log, its windows, the user's folders and registry values it uses.
// For tests and benchmarks only.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quelvorant::app::testing {

using namespace std::chrono_literals;

// Long enough for a slow Wine start; waits end as soon as what they wait for happens.
inline constexpr std::chrono::milliseconds kWait = 30s;

class ProgramProcess {
public:
    // Starts `exe` with `arguments`; `environment` entries ("NAME=value") are added to ours.
    // `desktop` ("WinSta0\\Name"): start it on another desktop.
    ProgramProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& arguments,
                   const std::vector<std::wstring>& environment = {}, const wchar_t* desktop = nullptr);
    ~ProgramProcess();  // ends the process if it still runs
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    DWORD pid() const { return pid_; }
    bool running() const;
    // The exit code, once the process has ended within `wait`.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds wait = kWait) const;
    void terminate();

    // The process's top-level window of this class and title (any title for nullptr), if it exists.
    HWND find_window(const wchar_t* window_class, const wchar_t* title, HDESK desktop = nullptr) const;
    HWND main_window() const { return find_window(L"QuelvorantWindow", L"Quelvorant"); }
    HWND wait_window(const wchar_t* window_class, const wchar_t* title,
                     std::chrono::milliseconds wait = kWait) const;

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// The program's log file and its text now ("" when it does not exist).
std::filesystem::path log_file();
std::string log_text();
// Waits until the log holds `line` `count` times; false after `wait`.
bool wait_for_log(const std::string& line, int count = 1, std::chrono::milliseconds wait = kWait);
int count_in_log(const std::string& line);

// Polls `condition` every `interval` until it holds; false after `wait`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds wait = kWait,
                std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(static_cast<DWORD>(interval.count()));
    }
    return true;
}

// Deletes the program's folders (settings, lists, marker, models, logs) and its
// registry values (launch at login, the app theme), as on a machine it never ran on.
void forget_program();

// Registry values under HKEY_CURRENT_USER.
void set_registry_value(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size);
void delete_registry_value(const wchar_t* key, const wchar_t* name);
bool registry_value_exists(const wchar_t* key, const wchar_t* name);

// The texts of a window's children of one class, in order.
std::vector<std::wstring> child_texts(HWND parent, const wchar_t* child_class);

}  // namespace quelvorant::app::testing
