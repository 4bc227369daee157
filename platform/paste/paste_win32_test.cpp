// Paste through the clipboard into Wine's notepad: the text arrives with its
// line breaks and Enter, the user's clipboard comes back, and the refusals
// leave the dictation on the clipboard.
#include "platform/paste/paste.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/testing/notepad_win32.h"
#include "platform/hotkey/injected_input.h"
#include "platform/paste/paste_win32.h"

namespace quelvorant::paste {
namespace {

using quelvorant::testing::Notepad;

// Clipboard access for the test itself, with the same owner window.
class OpenedClipboard {
public:
    // Retries, because a paste, a restore or another program may have the clipboard open at that
    // moment. After a timeout the object exists but `is_open` is false.
    OpenedClipboard() {
        Notepad::wait_until([this] { return (open_ = OpenClipboard(clipboard_owner_window()) != FALSE); });
    }
    ~OpenedClipboard() {
        // Closes just what was opened here, so a failed open leaves another holder's session
        // alone.
        if (open_) CloseClipboard();
    }
    bool is_open() const { return open_; }

private:
    bool open_ = false;
};

// Copies a format's bytes. The caller must have the clipboard open, and a format that isn't there
// gives an empty result.
std::vector<std::byte> block_bytes(UINT format) {
    HANDLE handle = GetClipboardData(format);
    if (handle == nullptr) return {};
    const void* data = GlobalLock(handle);
    std::vector<std::byte> bytes(GlobalSize(handle));
    if (data != nullptr && !bytes.empty()) std::memcpy(bytes.data(), data, bytes.size());
    GlobalUnlock(handle);
    return bytes;
}

void set_block(UINT format, const void* data, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    // Once set, the block belongs to the clipboard. It is freed here just when the clipboard
    // refused it.
    if (SetClipboardData(format, block) == nullptr) GlobalFree(block);
}

// Opens the clipboard itself, so it must not be called while the test already holds it open.
std::wstring clipboard_text() {
    OpenedClipboard opened;
    const auto bytes = block_bytes(CF_UNICODETEXT);
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    // The closing NUL, and any zero padding after it, is stripped below, so the result compares
    // equal to a plain string.
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

void put_text(const std::wstring& text) {
    OpenedClipboard opened;
    EmptyClipboard();
    // One unit more than the text, for the NUL that CF_UNICODETEXT needs at its end.
    set_block(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Registering a name again returns the number it already has, so this serves as a lookup.
bool format_available(const wchar_t* name) { return IsClipboardFormatAvailable(RegisterClipboardFormatW(name)) != FALSE; }

// The user's clipboard: text, HTML and a bitmap, whose DIB Windows offers too.
std::map<UINT, std::vector<std::byte>> put_user_content() {
    const UINT html = RegisterClipboardFormatW(L"HTML Format");
    {
        // This scope closes the clipboard before the contents are read back, so the second opening
        // sees what any program would be offered.
        OpenedClipboard opened;
        EmptyClipboard();
        const std::wstring text = L"the user's own text";
        set_block(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        const char markup[] = "Version:0.9\r\n<html><body>the user's <b>html</b></body></html>";
        set_block(html, markup, sizeof(markup));
        const DWORD pixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
        // The clipboard takes over the bitmap. No DIB is set here, so the one read below is made
        // by the system.
        SetClipboardData(CF_BITMAP, CreateBitmap(2, 2, 1, 32, pixels));
    }
    OpenedClipboard opened;
    // CF_BITMAP is left out of the map: it is a GDI handle and has no memory block whose bytes
    // could be compared.
    return {{CF_UNICODETEXT, block_bytes(CF_UNICODETEXT)}, {html, block_bytes(html)}, {CF_DIB, block_bytes(CF_DIB)}};
}

// Returns false when the restore is still pending at the timeout.
bool wait_for_restore() {
    return Notepad::wait_until([] { return !clipboard_restore_pending(); });
}

// Holds a key down through synthetic input, for as long as it lives.
class HeldKey {
public:
    explicit HeldKey(WORD key) : key_(key) { send(0); }
    // The key-up is sent even when an assertion leaves the test early, so the key can't stay down
    // for the tests that follow.
    ~HeldKey() { send(KEYEVENTF_KEYUP); }

private:
    void send(DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key_;
        input.ki.dwFlags = flags;
        // The same marker that the paste puts on its own strokes, so the held key counts as
        // injected input.
        input.ki.dwExtraInfo = kInjectedInputMarker;
        SendInput(1, &input, sizeof(input));
    }
    WORD key_;
};

// The Windows desktop with the focused app's integrity level raised: Wine
// cannot run anything elevated.
class ElevatedTarget final : public Desktop {
public:
    explicit ElevatedTarget(Desktop& real) : real_(real) {}
    bool key_down(std::uint16_t key) override { return real_.key_down(key); }
    ForegroundWindow foreground_window() override { return real_.foreground_window(); }
    std::optional<std::string> process_name(std::uint32_t id) override { return real_.process_name(id); }
    std::uint32_t current_process_id() override { return real_.current_process_id(); }
    std::optional<std::uint32_t> integrity_level(std::uint32_t id) override {
        const auto level = real_.integrity_level(id);
        // Raises every process but this one. A target on our own level, say 0x2000, is reported as
        // 0x3000 and so appears to be above us.
        if (level && id != current_process_id()) return *level + 0x1000;
        return level;
    }
    std::size_t send_keys(std::span<const KeyStroke> keys) override { return real_.send_keys(keys); }
    SteadyTime now() override { return real_.now(); }
    void sleep(std::chrono::milliseconds duration) override { real_.sleep(duration); }
    std::optional<std::string> start_restore_thread(std::function<void()> body) override {
        return real_.start_restore_thread(std::move(body));
    }

private:
    // Not owned: the wrapped desktop must outlive this object.
    Desktop& real_;
};

// Shares one Notepad among the tests of the suite and brings it back to a known state before each
// one.
class PasteIntoNotepad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { notepad_ = new Notepad; }
    static void TearDownTestSuite() {
        delete notepad_;
        notepad_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(notepad_->started());
        // Clears what the test before pasted, since the tests compare the whole text.
        notepad_->set_text(L"");
        ASSERT_TRUE(notepad_->bring_to_front());
        // A restore left over from the test before would otherwise overwrite the clipboard content
        // that this test sets up.
        ASSERT_TRUE(wait_for_restore());
    }
    Notepad& notepad() { return *notepad_; }

private:
    static Notepad* notepad_;
};
Notepad* PasteIntoNotepad::notepad_ = nullptr;

// Follows a whole paste, from the user's content through the marked dictation and back to the same
// bytes.
TEST_F(PasteIntoNotepad, ArrivesWithCrLfAndEnterAndTheUsersClipboardComesBack) {
    const auto before = put_user_content();
    // Without a DIB the comparison at the end would match empty with empty and prove nothing.
    ASSERT_FALSE(before.at(CF_DIB).empty()) << "no DIB offered for the bitmap";

    ASSERT_TRUE(paste_text("first line\nsecond line", true));
    // The last line break comes from the Enter key, as the pasted text itself has none at its end.
    EXPECT_TRUE(notepad().wait_for_text(L"first line\r\nsecond line\r\n")) << notepad().text().c_str();
    EXPECT_TRUE(clipboard_restore_pending());
    {
        // The dictation is marked to stay out of the clipboard history.
        OpenedClipboard opened;
        // These checks run with the clipboard held open, so a restore can't replace the formats
        // between them.
        EXPECT_TRUE(format_available(L"CanIncludeInClipboardHistory"));
        EXPECT_TRUE(format_available(L"CanUploadToCloudClipboard"));
        EXPECT_TRUE(format_available(L"Clipboard Viewer Ignore"));
    }

    ASSERT_TRUE(wait_for_restore());
    OpenedClipboard opened;
    ASSERT_TRUE(opened.is_open());
    // Byte for byte, with the sizes included.
    for (const auto& [format, bytes] : before) EXPECT_EQ(block_bytes(format), bytes) << "format " << format;
    // The bitmap itself can't be saved. It is offered again because the system makes one from the
    // restored DIB.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
}

// Like `block_bytes`, but for a metafile, whose handle is not a memory block. The clipboard must
// be open.
std::vector<std::byte> metafile_bits() {
    auto metafile = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
    if (metafile == nullptr) return {};
    std::vector<std::byte> bits(GetEnhMetaFileBits(metafile, 0, nullptr));
    if (!bits.empty()) GetEnhMetaFileBits(metafile, static_cast<UINT>(bits.size()), reinterpret_cast<BYTE*>(bits.data()));
    return bits;
}

// Enhanced metafiles are read and set through their own GDI calls, so they get a round trip of
// their own.
TEST_F(PasteIntoNotepad, AnEnhancedMetafileComesBackIntact) {
    {
        OpenedClipboard opened;
        EmptyClipboard();
        // With no file name the metafile is recorded in memory.
        HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(dc, nullptr);
        Rectangle(dc, 1, 2, 30, 40);
        MoveToEx(dc, 5, 5, nullptr);
        LineTo(dc, 25, 35);
        HENHMETAFILE drawn = CloseEnhMetaFile(dc);
        ASSERT_NE(drawn, nullptr);
        // From here on the clipboard owns the metafile, so the test doesn't delete it.
        ASSERT_NE(SetClipboardData(CF_ENHMETAFILE, drawn), nullptr) << GetLastError();
    }
    std::vector<std::byte> before;
    {
        OpenedClipboard opened;
        before = metafile_bits();
    }
    // Guards the last comparison, which would also hold if both reads had returned nothing.
    ASSERT_GT(before.size(), 100u);

    ASSERT_TRUE(paste_text("over a picture", false));
    ASSERT_TRUE(notepad().wait_for_text(L"over a picture"));
    {
        // While the restore waits (it needs the clipboard we hold), the dictation has replaced the picture.
        OpenedClipboard opened;
        // On a slow run the restore may already be done by now. The picture is then back, and
        // there is nothing to check.
        if (clipboard_restore_pending()) {
            EXPECT_TRUE(metafile_bits().empty());
        }
    }
    ASSERT_TRUE(wait_for_restore());
    OpenedClipboard opened;
    EXPECT_EQ(metafile_bits(), before);
}

// Other programs may send messages to the clipboard's owner, so the owner has to be a window whose
// thread answers.
TEST_F(PasteIntoNotepad, ClipboardIsOpenedWithAMessageOnlyOwnerWhoseThreadPumps) {
    put_text(L"original");
    ASSERT_TRUE(paste_text("owned", false));
    ASSERT_TRUE(notepad().wait_for_text(L"owned"));

    HWND owner = clipboard_owner_window();
    ASSERT_NE(owner, nullptr);
    // Holds while the dictation is on the clipboard, because emptying it made our window the
    // owner.
    EXPECT_EQ(GetClipboardOwner(), owner);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"QuelvorantClipboardOwner", nullptr), owner);
    // The window belongs to a thread other than the test's, which isn't pumping messages here.
    EXPECT_NE(GetWindowThreadProcessId(owner, nullptr), GetCurrentThreadId());
    DWORD_PTR answer = 0;
    // WM_NULL does nothing, so a result other than zero shows simply that the thread answered
    // within 5 seconds.
    EXPECT_NE(SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
    ASSERT_TRUE(wait_for_restore());
    EXPECT_EQ(clipboard_text(), L"original");
}

// The second paste starts before the first one's restore is due. It must keep the content saved by
// the first paste, or "one " would come back as if it were the user's.
TEST_F(PasteIntoNotepad, TwoPastesASecondApartRestoreTheOriginal) {
    put_text(L"original");
    ASSERT_TRUE(paste_text("one ", false));
    ASSERT_TRUE(notepad().wait_for_text(L"one "));
    // Shorter than the 1.5 s delay, so the first restore is still pending.
    Sleep(1000);
    ASSERT_TRUE(paste_text("two", false));
    ASSERT_TRUE(notepad().wait_for_text(L"one two"));
    ASSERT_TRUE(wait_for_restore());
    EXPECT_EQ(clipboard_text(), L"original");
}

// Notepad stands for the other program here. Its copy comes after the paste and before the
// restore, which must then leave the clipboard as it is.
TEST_F(PasteIntoNotepad, ACopyByAnotherProgramDuringTheDelayIsKept) {
    put_text(L"original");
    ASSERT_TRUE(paste_text("dictated", false));
    ASSERT_TRUE(notepad().wait_for_text(L"dictated"));
    // A text that differs from both the original and the dictation, so the last check can tell the
    // three apart.
    notepad().set_text(L"notepad's own copy");
    notepad().copy_all();
    ASSERT_TRUE(wait_for_restore());
    EXPECT_EQ(clipboard_text(), L"notepad's own copy");
    OpenedClipboard opened;
    // The marks went with the dictation. Finding one here would mean that something was added to
    // the other program's copy.
    EXPECT_FALSE(format_available(L"CanIncludeInClipboardHistory"));
}

// Another holder keeps the clipboard open past the moment of the restore: the
// user's content is kept and goes back once the clipboard is free.
TEST_F(PasteIntoNotepad, TheUsersClipboardComesBackOnceAnotherHolderLetsGoOfIt) {
    put_text(L"original");
    ASSERT_TRUE(paste_text("dictated", false));
    ASSERT_TRUE(notepad().wait_for_text(L"dictated"));
    std::atomic<bool> held{false};
    // The clipboard open on another thread refuses every other thread, as another program's would.
    std::thread holder([&held] {
        // If the open fails, `held` stays false and the test stops below instead of passing
        // without a real holder.
        if (OpenClipboard(nullptr) == FALSE) return;
        held = true;
        // Longer than the 1.5 s restore delay, so the restore comes due while the clipboard is
        // still taken.
        Sleep(4000);
        CloseClipboard();
    });
    const bool was_held = Notepad::wait_until([&held] { return held.load(); });
    // Joined before the assertion: leaving the test with a joinable thread would end the whole
    // process.
    holder.join();
    ASSERT_TRUE(was_held);
    ASSERT_TRUE(wait_for_restore());
    EXPECT_EQ(clipboard_text(), L"original");
}

TEST_F(PasteIntoNotepad, HeldShiftRefusesAndLeavesTheDictationOnTheClipboard) {
    put_text(L"original");
    {
        HeldKey shift(VK_SHIFT);
        // Injected input takes effect a little later, so the test waits until the key reads as
        // down.
        ASSERT_TRUE(Notepad::wait_until([] { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }));
        const auto result = paste_text("held", false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(),
                  "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the "
                  "clipboard");
    }
    // The dictation is now meant to stay. A pending restore would take it away again.
    EXPECT_FALSE(clipboard_restore_pending());
    EXPECT_EQ(clipboard_text(), L"held");
    // Nothing was typed: with Shift down, the strokes would have meant another shortcut to
    // Notepad.
    EXPECT_EQ(notepad().text(), L"");
}

// The same held key as above, but a press of the shortcut ends the wait. The paste then counts as
// a success that sent nothing, and the original content is still there.
TEST_F(PasteIntoNotepad, HeldShiftGivesWayToAPressOfTheShortcutAndLeavesTheClipboardAlone) {
    put_text(L"original");
    HeldKey shift(VK_SHIFT);
    ASSERT_TRUE(Notepad::wait_until([] { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }));
    int asked = 0;
    // The press comes at the paste's third look at the keys.
    const auto result = paste_text("held", false, [&] { return ++asked == 3; });
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, PasteOutcome::GaveWay);
    // The paste asked once per look and stopped after the first yes, so the callback must not be
    // asked again.
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(clipboard_restore_pending());
    EXPECT_EQ(clipboard_text(), L"original");
    EXPECT_EQ(notepad().text(), L"");
}

TEST_F(PasteIntoNotepad, LowerIntegrityLevelRefuses) {
    put_text(L"original");
    ElevatedTarget desktop(system_desktop());
    // A paster of its own, so the pending state is asked of this object further down and not of
    // the process-wide functions.
    Paster paster(system_clipboard(), desktop);
    const auto result = paster.paste_text("elevated", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "the focused app runs as administrator, so Windows won't let Quelvorant type into it; the dictation is "
              "on the clipboard");
    EXPECT_FALSE(paster.clipboard_restore_pending());
    EXPECT_EQ(clipboard_text(), L"elevated");
    // The refusal comes before any key is sent.
    EXPECT_EQ(notepad().text(), L"");
}

TEST_F(PasteIntoNotepad, DesktopInFrontRefusesWithNowhereToType) {
    // A window of the desktop's class, in front.
    WNDCLASSW desktop_class{};
    desktop_class.lpfnWndProc = DefWindowProcW;
    desktop_class.hInstance = GetModuleHandleW(nullptr);
    desktop_class.lpszClassName = L"Progman";
    RegisterClassW(&desktop_class);
    // The test matches on the class name "Progman", so an ordinary window of that class is enough
    // and the real shell isn't needed.
    HWND desktop = CreateWindowExW(0, L"Progman", L"Program Manager", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(desktop, nullptr);
    SetForegroundWindow(desktop);
    // The change of foreground window can take a moment. Pasting too early would reach Notepad
    // instead.
    ASSERT_TRUE(Notepad::wait_until([&] { return GetForegroundWindow() == desktop; }));

    const auto result = paste_text("nowhere", false);
    // Destroyed before the assertions, so a failure doesn't leave this window in front for the
    // next test.
    DestroyWindow(desktop);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "the desktop, the taskbar or a hidden window is focused, so there is nowhere to type; the dictation is "
              "on the clipboard");
    // The dictation isn't lost: the user can paste it by hand once a text field has the focus.
    EXPECT_EQ(clipboard_text(), L"nowhere");
    EXPECT_FALSE(clipboard_restore_pending());
}

// Copies while the restore of the paste before is still pending. The copy has to call that restore
// off, or the older content would replace it.
TEST_F(PasteIntoNotepad, CopyStaysOnTheClipboard) {
    ASSERT_TRUE(paste_text("pasted", false));
    ASSERT_TRUE(notepad().wait_for_text(L"pasted"));
    ASSERT_TRUE(copy_to_clipboard("copied\nline"));
    EXPECT_FALSE(clipboard_restore_pending());
    Sleep(2000);  // past the restore delay: nothing comes back over the copy
    EXPECT_EQ(clipboard_text(), L"copied\r\nline");
}

}  // namespace
}  // namespace quelvorant::paste
