#pragma once
// Saving the clipboard format by format within a time and size budget, putting
// the dictation on it, marking it to stay out of the clipboard history and the
// cloud clipboard, and putting the saved content back. The clipboard is open
// for every call here; the caller serialises them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paste/clipboard.h"
#include "platform/platform_error.h"

namespace quelvorant::paste {

inline constexpr std::string_view kPasteLogTarget = "quelvorant_platform::paste::windows";

inline constexpr std::size_t kSnapshotBytes = 64 * 1024 * 1024;
// Formats past the text-like ones are saved only this soon after reading starts.
inline constexpr std::chrono::milliseconds kSnapshotTime{750};
inline constexpr std::size_t kFormatNameUnits = 256;

// Keep the dictation out of the clipboard history, the cloud clipboard and
// clipboard viewers.
inline constexpr std::string_view kMarkFormats[] = {"CanIncludeInClipboardHistory", "CanUploadToCloudClipboard",
                                                    "Clipboard Viewer Ignore"};

using SteadyTime = std::chrono::steady_clock::time_point;
using Clock = std::function<SteadyTime()>;

struct SavedFormat {
    std::uint32_t format = 0;
    FormatKind kind = FormatKind::MemoryBlock;
    std::vector<std::byte> data;

    bool operator==(const SavedFormat&) const = default;
};
// In the order the clipboard listed the formats.
using Snapshot = std::vector<SavedFormat>;

// The saving order of a format: 0 for the plain text and file lists, 1 for the
// other text-like formats, 2 for images, 3 for the rest; none for formats that
// cannot be saved (GDI objects, private ids, OLE formats, owner-drawn content).
// `name` is the registered name of an id from 0xC000 up.
std::optional<int> format_class(std::uint32_t format, std::optional<std::string_view> name);

Snapshot take_clipboard_snapshot(Clipboard& clipboard, const Clock& now);

// The dictation as the clipboard holds it: line feeds as CR LF, UTF-16 with a
// terminating NUL.
std::u16string clipboard_text(std::string_view text);

std::expected<void, platform::PlatformError> put_text_on_clipboard(Clipboard& clipboard, std::string_view text,
                                                                   bool marks);

// Sets each mark format, except those whose ids are in `leave_alone`.
void mark_clipboard_content(Clipboard& clipboard, std::span<const std::uint32_t> leave_alone);

void restore_clipboard_snapshot(Clipboard& clipboard, const Snapshot& snapshot);

}  // namespace quelvorant::paste
