/*
 * Saves the clipboard's formats, puts text in their place and later writes them back.
 * take_clipboard_snapshot lets format_class choose what to read and in which order, under one
 * shared limit for bytes and time. put_text_on_clipboard and restore_clipboard_snapshot empty the
 * clipboard, set their data and then add the marks, the former only on request. A format that
 * can't be saved, restored or marked is passed over, while failing to place the text is returned
 * as an error.
 */
#include "platform/paste/clipboard_content.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/log.h"
#include "core/os/text.h"

namespace quelvorant::paste {
namespace {

using platform::PlatformError;

// OLE and shell transfer formats: handles and streams that mean nothing once
// their source is gone.
constexpr std::array<std::string_view, 12> kUnsavedNames = {
    "Native",          "OwnerLink",        "ObjectLink",        "Link Source",         "Embed Source",
    "FileContents",    "Embedded Object",  "Ole Private Data",  "Object Descriptor",   "FileGroupDescriptor",
    "FileGroupDescriptorW", "Link Source Descriptor",
};
constexpr std::array<std::string_view, 4> kTextLikeNames = {"HTML Format", "Rich Text Format", "Preferred DropEffect",
                                                            "UniformResourceLocatorW"};

bool listed(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The position in the clipboard's own listing is kept because reading goes by class, and the
// listed order has to be rebuilt afterwards.
struct Candidate {
    std::uint32_t format;
    int format_class;
    std::size_t position;
};

void log_unsaved(std::uint32_t format) { log::debug(kPasteLogTarget, "clipboard: format {} could not be saved", format); }

}  // namespace

// Fixed ids are settled first, then the private range, then registered names. An id of 0xC123
// named "PNG" gives 2; without a name it gives 3.
std::optional<int> format_class(std::uint32_t format, std::optional<std::string_view> name) {
    switch (format) {
    case cf::kBitmap:
    case cf::kMetafilePict:
    case cf::kPalette:
    case cf::kOwnerDisplay:
    case cf::kDspBitmap:
    case cf::kDspMetafilePict:
    case cf::kDspEnhMetafile:
        return std::nullopt;
    case cf::kUnicodeText:
    case cf::kHdrop:
        return 0;
    case cf::kText:
    case cf::kOemText:
    case cf::kLocale:
        return 1;
    case cf::kDib:
    case cf::kDibV5:
        return 2;
    default:
        break;
    }
    if (format >= cf::kPrivateFirst && format <= cf::kPrivateLast) return std::nullopt;
    if (format >= cf::kRegisteredFirst && name) {
        if (listed(*name, kUnsavedNames)) return std::nullopt;
        if (listed(*name, kTextLikeNames)) return 1;
        if (*name == "PNG") return 2;
    }
    // Enhanced metafiles end up here too, as do registered formats with names not listed above.
    return 3;
}

Snapshot take_clipboard_snapshot(Clipboard& clipboard, const Clock& now) {
    std::vector<Candidate> candidates;
    const auto listed_formats = clipboard.formats();
    for (std::size_t position = 0; position < listed_formats.size(); ++position) {
        const auto format = listed_formats[position];
        std::optional<std::string> name;
        if (format >= cf::kRegisteredFirst) name = clipboard.format_name(format);
        if (const auto format_class_ = format_class(format, name)) candidates.push_back({format, *format_class_, position});
    }
    // Text first, so that it is what survives when time runs out.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.format_class < b.format_class; });

    struct Saved {
        SavedFormat format;
        std::size_t position;
    };
    std::vector<Saved> saved;
    std::size_t total = 0;
    // Listing and name lookups are already done, so the 750 ms cover just the reading.
    const auto started = now();
    for (const auto& candidate : candidates) {
        // Classes 0 and 1 are read however late it is. A read already begun isn't cut short: an
        // image started at 700 ms is finished, and another due at 900 ms is skipped.
        if (candidate.format_class >= 2 && now() - started > kSnapshotTime) {
            log::warn(kPasteLogTarget, "clipboard: out of time saving the clipboard; format {} won't be restored",
                      candidate.format);
            continue;
        }
        const auto kind = candidate.format == cf::kEnhMetafile ? FormatKind::EnhancedMetafile : FormatKind::MemoryBlock;
        // The room shrinks with what has been saved. After 60 MiB a 5 MiB format is too large, yet
        // a later one of 3 MiB still fits. The subtraction can't wrap as long as read keeps to the
        // room it is given.
        auto data = clipboard.read(candidate.format, kind, kSnapshotBytes - total);
        if (data.status == FormatData::Status::Read) {
            total += data.bytes.size();
            saved.push_back({{candidate.format, kind, std::move(data.bytes)}, candidate.position});
            continue;
        }
        if (data.status == FormatData::Status::TooLarge && kind == FormatKind::MemoryBlock) {
            log::warn(kPasteLogTarget, "clipboard: format {} ({} bytes) is too large to restore", candidate.format,
                      data.size);
        }
        log_unsaved(candidate.format);
    }

    // Programs usually list their richest format first and readers often take the first one they
    // know, so the listed order is brought back.
    std::stable_sort(saved.begin(), saved.end(), [](const Saved& a, const Saved& b) { return a.position < b.position; });
    Snapshot snapshot;
    snapshot.reserve(saved.size());
    for (auto& entry : saved) snapshot.push_back(std::move(entry.format));
    return snapshot;
}

std::u16string clipboard_text(std::string_view text) {
    const auto utf16 = os::utf8_to_utf16(text);
    std::u16string out;
    out.reserve(utf16.size() + utf16.size() / 8 + 1);
    char16_t previous = 0;
    for (const char16_t unit : utf16) {
        // Only a line feed without a preceding CR gains one: "a\nb\r\nc" becomes "a\r\nb\r\nc".
        if (unit == u'\n' && previous != u'\r') out += u'\r';
        out += unit;
        previous = unit;
    }
    // The NUL counts towards size(), so the bytes handed to the clipboard include it: "a" gives
    // two units, four bytes.
    out += u'\0';
    return out;
}

// If setting the text fails, the clipboard has already been emptied; the old content comes back
// only if the caller restores its snapshot.
std::expected<void, PlatformError> put_text_on_clipboard(Clipboard& clipboard, std::string_view text, bool marks) {
    if (!clipboard.empty())
        return std::unexpected(
            PlatformError::failed(fmt::format("could not empty the clipboard: {}", clipboard.last_error_text())));
    const auto units = clipboard_text(text);
    if (!clipboard.set(cf::kUnicodeText, FormatKind::MemoryBlock, std::as_bytes(std::span(units))))
        return std::unexpected(PlatformError::failed(
            fmt::format("could not put the text on the clipboard: {}", clipboard.last_error_text())));
    if (marks) mark_clipboard_content(clipboard, {});
    return {};
}

void mark_clipboard_content(Clipboard& clipboard, std::span<const std::uint32_t> leave_alone) {
    // Windows reads a zero DWORD in the two "Can..." formats as a refusal.
    static constexpr std::array<std::byte, 4> kZero{};
    for (const auto name : kMarkFormats) {
        const auto format = clipboard.register_format(name);
        if (!format) continue;
        // A mark that came with the saved content keeps its own value; writing zero over it could
        // turn a permission into a refusal.
        if (std::find(leave_alone.begin(), leave_alone.end(), *format) != leave_alone.end()) continue;
        if (!clipboard.set(*format, FormatKind::MemoryBlock, kZero))
            log::debug(kPasteLogTarget, "clipboard: could not mark the content {}", name);
    }
}

void restore_clipboard_snapshot(Clipboard& clipboard, const Snapshot& snapshot) {
    clipboard.empty();
    std::vector<std::uint32_t> formats;
    formats.reserve(snapshot.size());
    for (const auto& saved : snapshot) {
        formats.push_back(saved.format);
        if (!clipboard.set(saved.format, saved.kind, saved.data))
            log::debug(kPasteLogTarget, "clipboard: format {} could not be restored", saved.format);
    }
    // Restored content is marked as well, since putting it back could otherwise add it to the
    // clipboard history again.
    mark_clipboard_content(clipboard, formats);
}

}  // namespace quelvorant::paste
