/*
 * Implements the clipboard interface on the Win32 calls and supplies the hidden window the
 * clipboard is opened with. That window is made once, on a detached thread that then pumps its
 * messages, and the first caller waits until it exists or has failed. Formats are read by copying
 * bytes out of handles the clipboard owns, and set by handing over freshly made handles. Reading,
 * emptying and setting need the clipboard opened first and closed afterwards. A failed call leaves
 * its reason in the thread's last error, so the error text has to be asked for on the same thread
 * before other calls overwrite it.
 */
#include "platform/paste/paste_win32.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/thread.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "platform/paste/clipboard_content.h"

namespace quelvorant::paste {
namespace {

constexpr wchar_t kOwnerClass[] = L"QuelvorantClipboardOwner";

LRESULT CALLBACK owner_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return DefWindowProcW(window, message, wparam, lparam);
}

// Must run on the thread that will pump, since Windows delivers a window's messages to the thread
// that created it.
HWND create_owner_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = owner_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kOwnerClass;
    // A class that is already registered under this name is fine to use, so that one error is let
    // through.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    // The HWND_MESSAGE parent makes the window message-only: it is not shown, not enumerated with
    // the top-level windows and gets no broadcasts.
    return CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The window lives as long as the process; its thread does nothing but pump.
HWND start_owner_window() {
    // Shared between both threads, so the promise outlives whichever of them finishes with it
    // first.
    auto made = std::make_shared<std::promise<HWND>>();
    auto window = made->get_future();
    try {
        spawn_named(kClipboardOwnerThreadName, [made] {
            HWND owner = create_owner_window();
            // Set before the null check, so the waiting caller wakes on failure too.
            made->set_value(owner);
            if (owner == nullptr) return;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        }).detach();
    } catch (const std::system_error& error) {
        // Without a thread nobody would fulfil the promise, so this path returns before the wait
        // below.
        log::warn(kPasteLogTarget, "clipboard: no owner window for the clipboard: {}", error.what());
        return nullptr;
    }
    HWND owner = window.get();
    if (owner == nullptr) log::warn(kPasteLogTarget, "clipboard: no owner window for the clipboard");
    return owner;
}

class WindowsClipboard final : public Clipboard {
public:
    bool open() override { return OpenClipboard(clipboard_owner_window()) != FALSE; }
    void close() override { CloseClipboard(); }
    std::uint32_t sequence_number() override { return GetClipboardSequenceNumber(); }

    std::vector<std::uint32_t> formats() override {
        std::vector<std::uint32_t> ids;
        // Zero both starts the enumeration and ends it. An error also gives zero, so a failed
        // enumeration looks like a shorter list.
        for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format))
            ids.push_back(format);
        return ids;
    }

    std::optional<std::string> format_name(std::uint32_t format) override {
        // One unit more than the longest name, for the NUL that Windows writes. The returned
        // length leaves that NUL out, so the resize below cuts it off.
        std::u16string name(kFormatNameUnits + 1, u'\0');
        const int length = GetClipboardFormatNameW(format, reinterpret_cast<wchar_t*>(name.data()),
                                                   static_cast<int>(name.size()));
        // Predefined formats have no registered name and end up here as well.
        if (length <= 0) return std::nullopt;
        name.resize(static_cast<std::size_t>(length));
        return os::utf16_to_utf8(name);
    }

    std::optional<std::uint32_t> register_format(std::string_view name) override {
        const UINT format = RegisterClipboardFormatW(os::widen(name).c_str());
        if (format == 0) return std::nullopt;
        return format;
    }

    FormatData read(std::uint32_t format, FormatKind kind, std::size_t room) override {
        return kind == FormatKind::EnhancedMetafile ? read_metafile(room) : read_block(format, room);
    }

    bool empty() override { return EmptyClipboard() != FALSE; }

    bool set(std::uint32_t format, FormatKind kind, std::span<const std::byte> data) override {
        return kind == FormatKind::EnhancedMetafile ? set_metafile(data) : set_block(format, data);
    }

    std::string last_error_text() override {
        return os::error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }

private:
    // Copies a global memory block. The handle stays the clipboard's, so it is unlocked here but
    // not freed.
    static FormatData read_block(std::uint32_t format, std::size_t room) {
        HANDLE handle = GetClipboardData(format);
        if (handle == nullptr) return {};
        const void* bytes = GlobalLock(handle);
        if (bytes == nullptr) return {};
        // The size of the allocation, which can be larger than what the other program asked for.
        const SIZE_T size = GlobalSize(handle);
        // Starts out as too large with the real size filled in, so a refused block can still be
        // reported with its size. With 4 bytes of room, a 5-byte block returns size 5 and no
        // bytes.
        FormatData data{FormatData::Status::TooLarge, size, {}};
        if (size <= room) {
            data.status = FormatData::Status::Read;
            data.bytes.resize(size);
            if (size > 0) std::memcpy(data.bytes.data(), bytes, size);
        }
        GlobalUnlock(handle);
        return data;
    }

    static FormatData read_metafile(std::size_t room) {
        auto metafile = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
        if (metafile == nullptr) return {};
        // With no buffer the call returns the size needed, which lets the limit be checked before
        // anything is allocated.
        const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
        if (size == 0) return {};
        if (size > room) return {FormatData::Status::TooLarge, size, {}};
        FormatData data{FormatData::Status::Read, size, std::vector<std::byte>(size)};
        // A short copy would be a broken metafile, so it counts as unreadable.
        if (GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(data.bytes.data())) != size) return {};
        return data;
    }

    // The clipboard owns the block once it is set; until then it is ours to free.
    static bool set_block(std::uint32_t format, std::span<const std::byte> data) {
        // At least one byte: a moveable block of size zero is created discarded and can't be
        // locked, so empty data would otherwise fail.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(data.size(), 1));
        if (block == nullptr) return false;
        void* bytes = GlobalLock(block);
        if (bytes == nullptr) return free_keeping_error(block);
        if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
        // The block has to be unlocked before it is handed over.
        GlobalUnlock(block);
        if (SetClipboardData(format, block) == nullptr) return free_keeping_error(block);
        return true;
    }

    // Builds a new metafile from the saved bits. As with a block, ownership passes to the
    // clipboard when setting succeeds, so it is deleted here just on failure.
    static bool set_metafile(std::span<const std::byte> data) {
        HENHMETAFILE metafile =
            SetEnhMetaFileBits(static_cast<UINT>(data.size()), reinterpret_cast<const BYTE*>(data.data()));
        if (metafile == nullptr) return false;
        if (SetClipboardData(CF_ENHMETAFILE, metafile) == nullptr) {
            // Saved around the delete, which may change the last error that `last_error_text`
            // reports.
            const DWORD error = GetLastError();
            DeleteEnhMetaFile(metafile);
            SetLastError(error);
            return false;
        }
        return true;
    }

    // Frees a block the clipboard did not take and returns false, so callers can return it
    // directly. The error of the call that failed survives the free.
    static bool free_keeping_error(HGLOBAL block) {
        const DWORD error = GetLastError();
        GlobalFree(block);
        SetLastError(error);
        return false;
    }
};

}  // namespace

// The first call starts the thread and blocks until the window is made, while concurrent callers
// wait in `call_once`. A null result is remembered too, so a failed start is not tried again.
HWND clipboard_owner_window() {
    static std::once_flag once;
    static HWND owner = nullptr;
    std::call_once(once, [] { owner = start_owner_window(); });
    return owner;
}

Clipboard& system_clipboard() {
    // Never destroyed: a restore thread may still be running at exit.
    static auto* clipboard = new WindowsClipboard;
    return *clipboard;
}

}  // namespace quelvorant::paste
