// Tests marked DISPLAY get the run's own X display: a window can be created and
// shown, and the clipboard round-trips text.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

TEST(WineDisplay, ShowsAWindow) {
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  HWND window = CreateWindowExW(0, L"STATIC", L"quelvorant display check", WS_OVERLAPPEDWINDOW,
                                10, 10, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Ends the test here if creation failed, since the calls below need a valid handle.
  ASSERT_NE(window, nullptr) << GetLastError();
  ShowWindow(window, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(window));
  RECT rect{};
  EXPECT_TRUE(GetClientRect(window, &rect));
  EXPECT_GT(rect.right, 0);
  DestroyWindow(window);
}

TEST(WineDisplay, ClipboardRoundTrip) {
  const std::wstring text = L"Quelvorant \u00e9\u20ac";
  ASSERT_TRUE(OpenClipboard(nullptr)) << GetLastError();
  EXPECT_TRUE(EmptyClipboard());
  // Clipboard memory has to be movable, and CF_UNICODETEXT ends in a NUL: 13 characters plus one,
  // at 2 bytes each, make 28 bytes.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);  // the clipboard owns it now
  CloseClipboard();

  // Reopening makes the read a clipboard session of its own, after the write has been closed.
  ASSERT_TRUE(OpenClipboard(nullptr)) << GetLastError();
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  // The string is copied while the memory is locked and the clipboard open, because the handle
  // still belongs to the clipboard.
  std::wstring read(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(read, text);
}

}  // namespace
