// Opens an address or a folder with the program Windows associates with it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <expected>
#include <string>
#include <system_error>

#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant::commands {

std::expected<void, std::string> open_with_default_handler(const std::string& target) {
    // The shell's handlers may be COM objects; run-time threads have no apartment of their own.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = os::widen(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No dialog of the shell's own: the page shows the error text.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);
    const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!opened) return std::unexpected(os::error_text(std::error_code(static_cast<int>(error), std::system_category())));
    return {};
}

}  // namespace quelvorant::commands
