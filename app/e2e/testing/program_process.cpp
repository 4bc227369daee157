/*
 * Starts a program as a child process and observes it from outside through its process handle, its
 * windows, its log file and the registry. A ProgramProcess owns the handle from construction to
 * destruction and ends the child when it goes. Waiting for a window or a log line repeats the
 * plain lookup through wait_until until it succeeds or the time is up. The free functions keep no
 * state, so a call sees the log or registry as it is at that moment.
 */
#include "app/e2e/testing/program_process.h"

#include <system_error>

#include "core/paths.h"
#include "platform/autostart/autostart.h"
#include "core/os/files.h"

namespace quelvorant::app::testing {
namespace {

std::wstring quote(const std::wstring& text) { return L"\"" + text + L"\""; }

// Carries the search into find_proc through the LPARAM and the match back out; `found` stays null
// when no window fits.
struct FindArgs {
    DWORD pid;
    const wchar_t* window_class;
    const wchar_t* title;
    HWND found;
};

// TRUE moves on to the next window, FALSE ends the enumeration at the first match. The process id
// is compared first, so another program's window of the same class is passed over. Class and title
// must match exactly, case included.
BOOL CALLBACK find_proc(HWND hwnd, LPARAM lp) {
    auto* args = reinterpret_cast<FindArgs*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != args->pid) return TRUE;
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    if (std::wstring_view(name) != args->window_class) return TRUE;
    if (args->title != nullptr && std::wstring_view(title) != args->title) return TRUE;
    args->found = hwnd;
    return FALSE;
}

}  // namespace

// Arguments are joined with spaces just as they come, so one that contains a space must already
// carry its own quotes. The child's working directory is the folder of `exe`. Throws
// std::system_error when the process can't be created.
ProgramProcess::ProgramProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& arguments,
                               const std::vector<std::wstring>& environment, const wchar_t* desktop) {
    std::wstring line = quote(exe.wstring());
    for (const auto& argument : arguments) line += L" " + argument;
    // The child inherits our environment, with the additions set for the moment.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    // These changes apply to our whole process, so code on other threads can see them until they
    // are put back below.
    for (const auto& entry : environment) {
        const auto eq = entry.find(L'=');
        const std::wstring name = entry.substr(0, eq);
        wchar_t old[1024];
        const DWORD n = GetEnvironmentVariableW(name.c_str(), old, 1024);
        saved.emplace_back(name, n > 0 && n < 1024 ? std::optional<std::wstring>(old) : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), entry.substr(eq + 1).c_str());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // lpDesktop takes a non-const pointer, hence a copy that lives until CreateProcessW returns.
    // CreateProcessW may also write to its command line, which is why `line` is passed as a
    // mutable buffer.
    std::wstring desktop_name = desktop ? desktop : L"";
    if (desktop) startup.lpDesktop = desktop_name.data();
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     exe.parent_path().wstring().c_str(), &startup, &info);
    // A null value deletes the variable, so a name that was unset before is unset again.
    for (const auto& [name, value] : saved) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    if (!made) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcessW");
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
}

ProgramProcess::~ProgramProcess() {
    terminate();
    CloseHandle(process_);
}

bool ProgramProcess::running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

// Empty means the process is still running after `wait`, and the call can be repeated. A process
// ended by terminate() gives 1.
std::optional<DWORD> ProgramProcess::wait_exit(std::chrono::milliseconds wait) const {
    if (WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

// TerminateProcess returns before the process is gone, so this waits up to 10 seconds for the end.
// Does nothing when the process has already ended.
void ProgramProcess::terminate() {
    if (!running()) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
}

HWND ProgramProcess::find_window(const wchar_t* window_class, const wchar_t* title, HDESK desktop) const {
    FindArgs args{pid_, window_class, title, nullptr};
    if (desktop)
        EnumDesktopWindows(desktop, find_proc, reinterpret_cast<LPARAM>(&args));
    else
        EnumWindows(find_proc, reinterpret_cast<LPARAM>(&args));
    return args.found;
}

// The condition stores its last result in `found`, so a timeout returns null.
HWND ProgramProcess::wait_window(const wchar_t* window_class, const wchar_t* title,
                                 std::chrono::milliseconds wait) const {
    HWND found = nullptr;
    wait_until([&] { return (found = find_window(window_class, title)) != nullptr; }, wait);
    return found;
}

std::filesystem::path log_file() { return resolve_logs_dir() / "quelvorant.log"; }

std::string log_text() {
    auto text = os::read_file(log_file());
    return text ? *text : std::string();
}

// Counts occurrences anywhere in the text, not whole lines, and without overlap: "aa" in "aaaa"
// gives 2. `line` must not be empty, because the search moves on by its length.
int count_in_log(const std::string& line) {
    const std::string text = log_text();
    int count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
}

// Counts from the start of the log, so to wait for a new occurrence pass the count seen before
// plus one.
bool wait_for_log(const std::string& line, int count, std::chrono::milliseconds wait) {
    return wait_until([&] { return count_in_log(line) >= count; }, wait);
}

// Errors are dropped, so folders and values that don't exist are no problem. End the program
// first: a file it still holds open may stay behind unnoticed.
void forget_program() {
    std::error_code ignored;
    std::filesystem::remove_all(resolve_data_dir(), ignored);
    // Removes the folder above the logs folder, with everything else in it.
    std::filesystem::remove_all(resolve_logs_dir().parent_path(), ignored);
    delete_registry_value(platform::kRunKey, platform::kRunValueName);
    delete_registry_value(platform::kStartupApprovedKey, platform::kRunValueName);
    delete_registry_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme");
}

// RegSetKeyValueW creates the key when it is missing. `size` is in bytes and, for a string,
// includes the terminating null.
void set_registry_value(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, data, size);
    if (status != ERROR_SUCCESS) throw std::system_error(status, std::system_category(), "RegSetKeyValueW");
}

void delete_registry_value(const wchar_t* key, const wchar_t* name) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
}

// With no buffers given, RegGetValueW just reports whether the value can be read, whatever its
// type.
bool registry_value_exists(const wchar_t* key, const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// EnumChildWindows also visits children of children, so nested controls are included. The class is
// compared without regard to case, unlike in find_window.
std::vector<std::wstring> child_texts(HWND parent, const wchar_t* child_class) {
    struct Args {
        const wchar_t* child_class;
        std::vector<std::wstring> texts;
    } args{child_class, {}};
    EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* a = reinterpret_cast<Args*>(lp);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (lstrcmpiW(name, a->child_class) != 0) return TRUE;
            const int length = GetWindowTextLengthW(hwnd);
            std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
            // The reported length can be larger than the real text, so the string is cut to the
            // count actually copied. The extra character above leaves room for the terminator.
            text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
            a->texts.push_back(std::move(text));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&args));
    return args.texts;
}

}  // namespace quelvorant::app::testing
