// Helper for the foreground tests: another process that shows the windows an
// application search must pass over (a tool window, a no-activate window, a
// minimised window, a desktop-class window), or with the argument "frame" one
// ordinary window in front, signals kReadyEvent and keeps them until it is ended.
#include <windows.h>

#include <string_view>


namespace {

constexpr wchar_t kReadyEvent[] = L"Local\\QuelvorantTestWindowsReady";

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_class(const wchar_t* name) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = name;
    return RegisterClassW(&window_class) != 0;
}

HWND show(const wchar_t* class_name, const wchar_t* title, DWORD ex_style, int show_command) {
    HWND window = CreateWindowExW(ex_style, class_name, title, WS_OVERLAPPEDWINDOW, 40, 40, 300, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) ShowWindow(window, show_command);
    return window;
}

}  // namespace

int main() {
    if (!register_class(L"QuelvorantTestWindow") || !register_class(L"WorkerW")) return 3;
    const bool frame = std::wstring_view(GetCommandLineW()).ends_with(L" frame");
    const bool shown = frame ? show(L"QuelvorantTestWindow", L"frame", 0, SW_SHOW) != nullptr
                             : show(L"QuelvorantTestWindow", L"tool", WS_EX_TOOLWINDOW, SW_SHOWNOACTIVATE) &&
                       show(L"QuelvorantTestWindow", L"no-activate", WS_EX_NOACTIVATE, SW_SHOWNOACTIVATE) &&
                       show(L"QuelvorantTestWindow", L"minimised", 0, SW_SHOWMINNOACTIVE) &&
                       show(L"WorkerW", L"desktop worker", 0, SW_SHOWNOACTIVATE);
    if (!shown) return 4;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
    if (ready == nullptr) return 5;
    SetEvent(ready);
    CloseHandle(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
