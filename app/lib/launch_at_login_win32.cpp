/*
 * Asks GetModuleFileNameW for the running program's path, fitting its result to what the growing
 * reader expects, and returns a failure as the system's error text.
 */
#include "app/lib/launch_at_login.h"

#include <windows.h>

#include <system_error>

#include "core/os/files.h"

namespace quelvorant::app {

std::expected<std::filesystem::path, std::string> running_executable_path() {
    DWORD error = ERROR_SUCCESS;
    auto path = read_module_path([&error](wchar_t* buffer, std::size_t size) -> std::size_t {
        // A successful call need not reset the last error; a leftover ERROR_INSUFFICIENT_BUFFER
        // would make a complete path look cut.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(size));
        error = GetLastError();
        // A cut path comes back as the full buffer, with ERROR_INSUFFICIENT_BUFFER.
        if (length != 0 && error == ERROR_INSUFFICIENT_BUFFER) return size;
        return length;
    });
    if (!path) {
        // Without this, a refusal that left no error code would be reported with the text for
        // success.
        if (error == ERROR_SUCCESS) error = ERROR_INSUFFICIENT_BUFFER;
        return std::unexpected(os::error_text(std::error_code(static_cast<int>(error), std::system_category())));
    }
    return std::filesystem::path(*path);
}

}  // namespace quelvorant::app
