#pragma once
// Whole-file reads and durable writes: the stored files are small and replaced
// whole, so a crash or power loss must leave either the old file or the new one.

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

// Renames `from` over `to`, replacing it.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's own text for an error (Windows: FormatMessage).
std::string error_text(std::error_code error);

}  // namespace quelvorant::os
