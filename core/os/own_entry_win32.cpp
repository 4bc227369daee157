#include "core/os/own_entry_win32.h"

#include <winternl.h>

#include <vector>

#include "core/os/files.h"

namespace quelvorant::os {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// The system's name for what `handle` is, whatever its length: under Wine
// GetFinalPathNameByHandleW gives none past the old path limit.
std::expected<std::wstring, std::error_code> object_name(HANDLE handle) {
    // Room for the longest name there is.
    std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + 65536 * sizeof(wchar_t));
    ULONG length = 0;
    const NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                          static_cast<ULONG>(buffer.size()), &length);
    if (status < 0) return std::unexpected(std::error_code(static_cast<int>(RtlNtStatusToDosError(status)),
                                                           std::system_category()));
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

std::expected<OwnEntry, std::error_code> open(const std::filesystem::path& path, DWORD access) {
    OwnEntry entry{path, unique_handle(CreateFileW(long_path(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
                   {}};
    if (!entry.handle) return std::unexpected(last_error());
    auto name = object_name(entry.handle.get());
    if (!name) return std::unexpected(name.error());
    entry.name = std::move(*name);
    return entry;
}

// Case counts: where the file system tells case apart (Wine's; a case-sensitive
// folder on Windows) a link to a differently cased copy leads to another file,
// and the folder's own entry, asked for as its listing spells it, is named so.
bool names_entry(const OwnEntry& folder, const std::wstring& name, const OwnEntry& entry) {
    std::wstring expected = folder.name;
    if (!expected.ends_with(L'\\')) expected += L'\\';
    expected += name;
    return entry.name == expected;
}

}  // namespace

std::wstring long_path(const std::filesystem::path& path) {
    std::wstring text = path.lexically_normal().make_preferred().native();
    // A folder's trailing backslash goes, but not the one of a drive (C:\ itself).
    if (text.size() > 3 && text.ends_with(L'\\')) text.pop_back();
    if (text.starts_with(L"\\\\?\\")) return text;
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') return L"\\\\?\\" + text;
    return text;  // relative: as it is
}

std::expected<OwnEntry, std::error_code> open_folder(const std::filesystem::path& path, DWORD access) {
    return open(path, access);
}

std::expected<OwnEntry, std::error_code> open_entry(const OwnEntry& folder, const std::wstring& name, DWORD access) {
    auto entry = open(folder.path / name, access);
    if (!entry) return entry;
    if (!names_entry(folder, name, *entry)) return std::unexpected(linked_file_error());
    return entry;
}

std::expected<OwnEntry, std::error_code> create_entry(const OwnEntry& folder, const std::wstring& name, DWORD access) {
    // Never through a reparse point: CREATE_NEW alone already refuses any name in use.
    OwnEntry entry{folder.path / name,
                   unique_handle(CreateFileW(long_path(folder.path / name).c_str(), access, FILE_SHARE_READ, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr)),
                   {}};
    if (!entry.handle) return std::unexpected(last_error());
    auto system_name = object_name(entry.handle.get());
    if (!system_name) return std::unexpected(system_name.error());
    entry.name = std::move(*system_name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(entry.handle.get(), &info)) return std::unexpected(last_error());
    const bool plain = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                       info.nNumberOfLinks == 1;
    if (!plain || !names_entry(folder, name, entry)) return std::unexpected(linked_file_error());
    return entry;
}

std::expected<std::vector<ListedEntry>, std::error_code> list_entries(const OwnEntry& folder) {
    std::vector<ListedEntry> entries;
    std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the records
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder.handle.get(), kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
            if (GetLastError() == ERROR_NO_MORE_FILES) return entries;
            return std::unexpected(last_error());
        }
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.push_back({std::move(name), info->FileAttributes});
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

std::expected<void, std::error_code> delete_entry(const OwnEntry& entry) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(entry.handle.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return std::unexpected(last_error());
    return {};
}

}  // namespace quelvorant::os
