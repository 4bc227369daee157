#pragma once
// A file kept open for appending, shared with other processes for reading,
// writing and deleting (so a viewer or a second launch may open, rename or
// delete it meanwhile). Each `write` is one system write at the end of the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace quelvorant::os {

class AppendFile {
public:
    // Creates the file when it is missing.
    static std::expected<AppendFile, std::error_code> open(const std::filesystem::path& path);

    AppendFile(AppendFile&&) noexcept;
    AppendFile& operator=(AppendFile&&) noexcept;
    ~AppendFile();

    std::expected<void, std::error_code> write(std::string_view bytes);

private:
    struct Handle;
    explicit AppendFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// The wall clock in 100-nanosecond ticks since 1601-01-01 UTC (Windows:
// GetSystemTimePreciseAsFileTime).
std::int64_t system_time_ticks();

}  // namespace quelvorant::os
