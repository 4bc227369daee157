#pragma once
// The clipboard calls the paste needs, behind an interface so the saving,
// marking and restoring rules run and are tested without Windows. Every call
// except `open` expects the clipboard to be open.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::paste {

// Standard clipboard format ids.
namespace cf {
inline constexpr std::uint32_t kText = 1;
inline constexpr std::uint32_t kBitmap = 2;
inline constexpr std::uint32_t kMetafilePict = 3;
inline constexpr std::uint32_t kOemText = 7;
inline constexpr std::uint32_t kDib = 8;
inline constexpr std::uint32_t kPalette = 9;
inline constexpr std::uint32_t kUnicodeText = 13;
inline constexpr std::uint32_t kEnhMetafile = 14;
inline constexpr std::uint32_t kHdrop = 15;
inline constexpr std::uint32_t kLocale = 16;
inline constexpr std::uint32_t kDibV5 = 17;
inline constexpr std::uint32_t kOwnerDisplay = 0x80;
inline constexpr std::uint32_t kDspText = 0x81;
inline constexpr std::uint32_t kDspBitmap = 0x82;
inline constexpr std::uint32_t kDspMetafilePict = 0x83;
inline constexpr std::uint32_t kDspEnhMetafile = 0x8E;
inline constexpr std::uint32_t kPrivateFirst = 0x200;  // private and GDI-object ids
inline constexpr std::uint32_t kPrivateLast = 0x3FF;
inline constexpr std::uint32_t kRegisteredFirst = 0xC000;
}  // namespace cf

// How a format's data is read and written back.
enum class FormatKind : std::uint8_t { MemoryBlock, EnhancedMetafile };

struct FormatData {
    enum class Status : std::uint8_t { Unavailable, TooLarge, Read };
    Status status = Status::Unavailable;
    std::size_t size = 0;  // of the data, also when it is too large
    std::vector<std::byte> bytes;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // One attempt; false when another program has it open.
    virtual bool open() = 0;
    virtual void close() = 0;
    // Works whether or not the clipboard is open.
    virtual std::uint32_t sequence_number() = 0;
    // The formats on the clipboard, in its own order.
    virtual std::vector<std::uint32_t> formats() = 0;
    // The name of a registered format (id 0xC000 and up).
    virtual std::optional<std::string> format_name(std::uint32_t format) = 0;
    virtual std::optional<std::uint32_t> register_format(std::string_view name) = 0;
    // Reads a format's data unless it holds more than `room` bytes.
    virtual FormatData read(std::uint32_t format, FormatKind kind, std::size_t room) = 0;
    virtual bool empty() = 0;
    virtual bool set(std::uint32_t format, FormatKind kind, std::span<const std::byte> data) = 0;
    // The system's message for the error of the last call that failed on this thread.
    virtual std::string last_error_text() = 0;
};

}  // namespace quelvorant::paste
