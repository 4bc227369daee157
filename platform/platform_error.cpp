/*
 * Builds the display text of a PlatformError from its kind and, for two kinds, its stored text.
 * Shortcut text goes through quoted, which decodes it as UTF-8 one code point at a time and emits
 * either an escape or the original bytes, with printable deciding for characters that have no
 * short escape. The text of a Failed error goes out unchanged, so line breaks in it survive.
 */
#include "platform/platform_error.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace quelvorant::platform {
namespace {

bool printable(UChar32 c) {
    // The plain space must pass first: it shares U_SPACE_SEPARATOR with characters such as U+00A0,
    // which are to show as escapes.
    if (c == U' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT sets c negative for ill-formed input and has already moved i past it, so start
        // up to i are the bytes to print.
        if (c < 0) {
            // Not UTF-8: show the bytes rather than lose them.
            for (std::int32_t b = start; b < i; ++b) out += fmt::format("\\x{:02x}", bytes[b]);
            continue;
        }
        // Inside this switch, continue moves on to the next character of the while loop; only the
        // default case reaches the printable test.
        switch (c) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (printable(c)) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string PlatformError::display() const {
    switch (kind_) {
        case Kind::NotSupported: return "not supported on this operating system";
        case Kind::Failed: return text_;
        case Kind::NoMicrophone: return "no microphone available";
        case Kind::NoSound: return "no sound from the microphone";
        case Kind::InvalidShortcut: return "invalid shortcut " + quoted(text_);
        case Kind::RecordingCancelled: return "shortcut recording cancelled";
        case Kind::RecordingTimedOut: return "timed out waiting for a shortcut";
        case Kind::AlreadyRecording: return "a shortcut is already being recorded";
    }
    // Reached only if kind_ holds none of the listed values. The switch has no default, so
    // compilers can warn about an unhandled kind.
    return {};
}

}  // namespace quelvorant::platform
