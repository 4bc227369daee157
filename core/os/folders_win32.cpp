#include "core/os/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace quelvorant::os {
namespace {

struct CoTaskMemString {
    PWSTR text = nullptr;
    ~CoTaskMemString() { CoTaskMemFree(text); }
};

std::optional<std::filesystem::path> query_known_folder(KnownFolder folder) {
    const KNOWNFOLDERID& id = folder == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
    CoTaskMemString path;
    // The buffer is ours to free even when the call fails.
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path.text)) || path.text == nullptr) return std::nullopt;
    return std::filesystem::path(std::wstring(path.text));
}

// The folder a variable names, made absolute and ending in a backslash, as the
// system's own query gives it; none when the variable is unset or empty.
std::optional<std::filesystem::path> folder_from_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    if (value.empty()) return std::nullopt;
    const DWORD full_size = GetFullPathNameW(value.c_str(), 0, nullptr, nullptr);
    if (full_size == 0) return std::nullopt;
    std::wstring full(full_size, L'\0');
    full.resize(GetFullPathNameW(value.c_str(), full_size, full.data(), nullptr));
    if (full.empty()) return std::nullopt;
    if (full.back() != L'\\') full += L'\\';
    return std::filesystem::path(full);
}

std::filesystem::path query_temp_dir() {
    // GetTempPath2W exists only on newer Windows (and not in Wine).
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    if (length > 0 && length <= MAX_PATH + 1) return std::filesystem::path(std::wstring(buffer, length));
    // Neither gives a folder past the old path limit: read the variables they read.
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"})
        if (auto folder = folder_from_variable(name)) return *folder;
    return system_temp_dir();
}

}  // namespace

std::filesystem::path system_temp_dir() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    // The call has no reason to fail; the folder of a standard set-up stands in.
    std::wstring folder = length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : L"C:\\Windows";
    if (!folder.ends_with(L'\\')) folder += L'\\';
    return std::filesystem::path(folder + L"Temp\\");
}

const FolderQueries& system_folder_queries() {
    static const FolderQueries queries{query_known_folder, query_temp_dir};
    return queries;
}

}  // namespace quelvorant::os
