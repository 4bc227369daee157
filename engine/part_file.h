#pragma once
// The ".part" file of a download: opened for reading and writing without losing
// its content, locked against a second download of the same model, grown at its
// end and cut back to nothing when the server starts over.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace quelvorant::engine {

class PartFile {
public:
    enum class Lock : std::uint8_t { Held, HeldElsewhere };

    // Creates the file when it is missing and keeps what is in it.
    static std::expected<PartFile, std::error_code> open(const std::filesystem::path& path);

    PartFile(PartFile&&) noexcept;
    PartFile& operator=(PartFile&&) noexcept;
    ~PartFile();

    // An exclusive lock over the whole file, without waiting; it lasts until the
    // file is closed, also when the process dies. `HeldElsewhere` when another
    // handle (in this process or another) has it.
    std::expected<Lock, std::error_code> lock_exclusive();

    std::expected<std::uint64_t, std::error_code> size() const;
    std::expected<void, std::error_code> set_length(std::uint64_t length);
    std::expected<void, std::error_code> seek(std::uint64_t offset);
    // Up to `buffer.size()` bytes at the current position; 0 at the end.
    // Interrupted reads are repeated inside.
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
    // Every byte, at the current position.
    std::expected<void, std::error_code> write(std::span<const char> bytes);
    std::expected<void, std::error_code> flush();
    // Releases the lock. Closing a closed file does nothing.
    void close();

private:
    struct Handle;
    explicit PartFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace quelvorant::engine
