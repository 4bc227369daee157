#pragma once
// Entries of a folder opened so that nothing is done through a link: a handle
// counts as the entry only when the system names it exactly (case included) as
// its folder's name plus the entry's. Under Wine a Unix link to a file looks like
// a plain file, not a reparse point, and deleting it by name (or through a handle
// opened on it) deletes what it leads to; the name check also closes the gap
// between looking at an entry and acting on it, since the check and the act share
// one handle.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/os/win32_handle.h"

namespace quelvorant::os {

// `path` without the old path-length limit ("\\?\C:\...", "\\?\UNC\server\...").
std::wstring long_path(const std::filesystem::path& path);

struct OwnEntry {
    std::filesystem::path path;
    unique_handle handle;
    std::wstring name;  // the system's name for what the handle is
};

// Opens the folder `path`, with `access` (folders above it, links among them, are
// taken as they are).
std::expected<OwnEntry, std::error_code> open_folder(const std::filesystem::path& path, DWORD access);

// Opens `name` inside `folder`, a file or a folder, with `access`; `name` is
// spelled as the folder's listing spells it. When the handle is something else
// than that entry (what a link there leads to, a differently cased copy among
// them), nothing is done with it and the error is linked_file_error().
std::expected<OwnEntry, std::error_code> open_entry(const OwnEntry& folder, const std::wstring& name, DWORD access);

// Creates the file `name` inside `folder`, which must not exist (a link there,
// leading anywhere or nowhere, is something that exists), with `access`. What the
// handle is must be a plain file of the folder's own with no other name, or the
// error is linked_file_error() and the handle is closed untouched.
std::expected<OwnEntry, std::error_code> create_entry(const OwnEntry& folder, const std::wstring& name, DWORD access);

struct ListedEntry {
    std::wstring name;
    DWORD attributes;
};

// What the folder `entry` holds ("." and ".." left out), read through its handle
// (opened with FILE_LIST_DIRECTORY). Under Wine a link whose target is missing is
// not among it, though it is there.
std::expected<std::vector<ListedEntry>, std::error_code> list_entries(const OwnEntry& folder);

// Deletes the entry through its handle (opened with DELETE); it goes when the
// handle is closed. A folder must be empty.
std::expected<void, std::error_code> delete_entry(const OwnEntry& entry);

}  // namespace quelvorant::os
