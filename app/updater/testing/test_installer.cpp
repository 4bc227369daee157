// A stand-in for the real installer in the update tests: appends one line with
// its arguments to the file named by QV_TEST_INSTALLER_RECORD and ends. The feed
// server signs it at test time.
#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"QV_TEST_INSTALLER_RECORD", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    std::wstring line = L"ran";
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) line += std::wstring(L" ") + arguments[i];
        LocalFree(arguments);
    }
    line += L"\n";
    std::string text;
    for (wchar_t c : line) text += c < 0x80 ? static_cast<char>(c) : '?';
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    CloseHandle(file);
    return ok ? 0 : 4;
}
