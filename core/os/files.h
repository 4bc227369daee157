#pragma once
// Whole-file reads and durable writes: the stored files are small and replaced
// whole, so a crash or power loss must leave either the old file or the new one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quelvorant::os {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Stops one byte after `limit`: a longer result means the file is larger than that.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit);

// What a file that is a link gives where a folder's own file was expected.
std::error_code linked_file_error();

// Reads the file `name` of `folder` as read_file with `limit` does, then deletes
// it (when it can; the content is what the caller wants), both through one handle.
// A link there is neither read nor deleted (linked_file_error()): under Wine a
// link to a file looks like a plain file, and deleting it deletes its target.
std::expected<std::string, std::error_code> take_file(const std::filesystem::path& folder,
                                                      const std::filesystem::path& name, std::size_t limit);

// Creates `path` and every missing folder above it. A failure is the system's
// error for the folder that could not be made.
std::expected<void, std::error_code> create_folders(const std::filesystem::path& path);

// Creates or truncates `path`, writes every byte and flushes it to the disk.
std::expected<void, std::error_code> write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// A file this program has just created, open for writing: never one that was
// there before, nor what a link at its name leads to. Dropped before it replaced
// anything, it is deleted.
class NewFile {
public:
    NewFile(std::filesystem::path path, std::intptr_t native) : path_(std::move(path)), native_(native) {}
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    // Writes every byte and flushes them to the disk.
    std::expected<void, std::error_code> write_flushed(std::string_view bytes);
    // Renames this very file over `to`, replacing what is there (a link there is
    // replaced, never followed).
    std::expected<void, std::error_code> replace(const std::filesystem::path& to);

private:
    std::filesystem::path path_;
    std::intptr_t native_;  // the handle (Windows) or the descriptor; -1 once closed
    bool placed_ = false;
};

// Creates `path`, which must not exist: anything at the name (a link leading
// nowhere among them) gives an error for which name_taken() holds, and what the
// system made anything but a plain file of the folder's own gives
// linked_file_error().
std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path);

// The error of a name already in use.
bool name_taken(std::error_code error);

// Deletes `path` when it is a plain file of its folder's own; a link, a folder or
// anything else stays. True when it was deleted.
bool remove_plain_file(const std::filesystem::path& path);

// Renames `from` over `to`, replacing it.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's own text for an error (Windows: FormatMessage).
std::string error_text(std::error_code error);

}  // namespace quelvorant::os
