#pragma once
// Symbolic links as a Unix program makes them, for tests of code that must never
// act through one. A Windows program under Wine cannot make them itself, and Wine
// shows a link to a file as a plain file; so there the host's own tools make them,
// started through Wine (which runs a Unix program as it is) and waited for.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelvorant::testing {

#ifdef _WIN32
namespace unix_detail {

// The host's path of a Windows path under Wine; empty elsewhere.
inline std::string host_path(const std::filesystem::path& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    static const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return {};
    char* name = unix_name(std::filesystem::absolute(path).c_str());
    if (!name) return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// One argument in Windows' quoting, as Wine splits the command line for a Unix
// program (our scripts and paths hold no backslash).
inline std::wstring quoted(const std::string& argument) {
    std::wstring out = L"\"";
    for (char c : argument) {
        if (c == '"') out += L'\\';
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out + L"\"";
}

}  // namespace unix_detail

// Runs `script` with /bin/sh on the host, its arguments the host paths of `paths`
// ($1, $2...), and waits until it has ended.
inline void run_on_host(const std::string& script, const std::vector<std::filesystem::path>& paths) {
    static int runs = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const auto done = std::filesystem::path(temp) /
                      (L"qv-host-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs));
    std::vector<std::string> arguments;
    for (const auto& path : paths) arguments.push_back(unix_detail::host_path(path));
    arguments.push_back(unix_detail::host_path(done));
    for (const auto& argument : arguments)
        if (argument.empty()) {
            ADD_FAILURE() << "no host path: this runs under Wine only";
            return;
        }
    // The process Wine starts for a Unix program has no handle to wait on: the
    // script leaves a file behind when it is through.
    const std::string whole = "(" + script + "); : >\"${" + std::to_string(arguments.size()) + "}\"";
    std::wstring command = L"/bin/sh -c " + unix_detail::quoted(whole) + L" sh";
    for (const auto& argument : arguments) command += L" " + unix_detail::quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "could not start /bin/sh: error " << GetLastError();
        return;
    }
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    for (int i = 0; i < 2000 && GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(5);
    ASSERT_NE(GetFileAttributesW(done.c_str()), INVALID_FILE_ATTRIBUTES) << "the host did not run " << script;
    DeleteFileW(done.c_str());
}
#endif

// Makes `link` a symbolic link to `target` (which need not exist), replacing
// whatever file `link` was.
inline void make_unix_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    run_on_host("ln -sfn \"$1\" \"$2\"", {target, link});
#else
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
#endif
}

// Removes `path` and all below it without following a link (a Windows program
// under Wine would delete what a link to a file leads to).
inline void remove_all_unfollowed(const std::filesystem::path& path) {
#ifdef _WIN32
    run_on_host("rm -rf \"$1\"", {path});
#else
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
#endif
}

}  // namespace quelvorant::testing
