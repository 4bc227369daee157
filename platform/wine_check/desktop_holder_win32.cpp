// Holds Wine's desktop open for a whole test run. Wine starts its desktop
// process for the first program that uses the display; two test programs doing
// that at once can stall for seconds. The test set-up starts this program once
// and the teardown ends it by its process id.
#include <windows.h>

#include <cstdio>

int main() {
  // A window, never shown, makes Wine start the desktop and keeps this program on it.
  HWND window = CreateWindowExW(0, L"STATIC", L"quelvorant desktop holder", WS_POPUP, 0, 0, 1, 1, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    std::printf("desktop holder: no window (error %lu)\n", GetLastError());
    return 1;
  }
  std::puts("desktop held");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
