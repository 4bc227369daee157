/*
 * Builds the command line stored for launch at login and reads the Startup apps bytes, without
 * touching the registry itself. launch_command rejects invalid Unicode before it converts the path
 * for good, and only then looks for a quote, so a path with both problems is reported as invalid
 * Unicode.
 */
#include "platform/autostart/autostart.h"

#include <fmt/format.h>

#include "core/os/text.h"

namespace quelvorant::platform {
namespace {

bool valid_unicode(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& text = path.native();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs a low one right after it. The extra step skips that low half,
            // which would otherwise be refused below as a lone one: D83D DE00 passes, D83D alone
            // fails.
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    }
    return true;
#else
    const std::string& text = path.native();
    // Invalid bytes turn into replacement characters on the way, so the round trip no longer
    // matches.
    return os::utf16_to_utf8(os::utf8_to_utf16(text)) == text;
#endif
}

// The path with replacement characters where it is not valid Unicode.
std::string lossy_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return os::display_path(path);
#else
    return os::utf16_to_utf8(os::utf8_to_utf16(path.native()));
#endif
}

}  // namespace

std::expected<std::string, PlatformError> launch_command(const std::filesystem::path& absolute_path) {
    if (!valid_unicode(absolute_path))
        return std::unexpected(PlatformError::failed(fmt::format("{} isn't valid Unicode", lossy_text(absolute_path))));
    const std::string text = os::display_path(absolute_path);
    // The Run key has no escape for a quote inside a quoted path.
    if (text.find('"') != std::string::npos)
        return std::unexpected(PlatformError::failed(fmt::format("{} can't be quoted for the Run key", text)));
    return fmt::format("\"{}\" --hidden", text);
}

bool startup_approved_allows(std::optional<std::span<const std::uint8_t>> value) {
    // Only bit 0 counts: 0x06 allows, 0x03 vetoes. front() is undefined on an empty span, so
    // empty() comes first.
    return !value || value->empty() || (value->front() & 1u) == 0;
}

}  // namespace quelvorant::platform
