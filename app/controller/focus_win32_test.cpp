// The controller's window work against real windows: Wine's notepad as the app
// being dictated into and an invisible window of this process in front of it.

#include <windows.h>

#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"
#include "app/controller/platform_adapters.h"
#include "platform/context/testing/notepad_win32.h"

namespace quelvorant::app {
namespace {

using quelvorant::testing::Notepad;
using testing::ControllerTest;

WindowHandle handle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

class InvisibleWindow {
public:
    InvisibleWindow() {
        window_ = CreateWindowExW(0, L"STATIC", L"quelvorant invisible window", WS_OVERLAPPEDWINDOW, 40, 40, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~InvisibleWindow() { DestroyWindow(window_); }
    InvisibleWindow(const InvisibleWindow&) = delete;
    InvisibleWindow& operator=(const InvisibleWindow&) = delete;
    HWND get() const { return window_; }

    // Takes the foreground as the tray menu's or the page's hidden window would.
    bool bring_to_front() const {
        SetForegroundWindow(window_);
        return GetForegroundWindow() == window_;
    }

private:
    HWND window_ = nullptr;
};

class SystemWindows : public ControllerTest {
protected:
    SystemWindows() {
        shell->pill = 0;
        set_engine();
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, make_system_foreground(), clock, word_lists},
            inbox_tx);
    }
};

TEST_F(SystemWindows, DictationFromAnInvisibleOwnWindowGoesToTheAppBehindIt) {
    Notepad notepad;
    ASSERT_TRUE(notepad.started());
    InvisibleWindow own;
    ASSERT_TRUE(own.bring_to_front());
    ASSERT_FALSE(IsWindowVisible(own.get()));

    controller->dispatch(message::ToggleDictation{});
    ASSERT_TRUE(controller->capture);
    EXPECT_EQ(controller->target, handle(notepad.window()));
    // Another process's window takes the foreground a moment later under Wine.
    EXPECT_TRUE(Notepad::wait_until([&] { return GetForegroundWindow() == notepad.window(); }));
    EXPECT_EQ(logged("gave the focus to the app behind Quelvorant's window"), 1u);
    EXPECT_EQ(logged("dictation started"), 1u);
    controller->dispatch(message::CancelDictation{});

    // The app itself in front: it is the target, and nothing moves.
    log->clear();
    controller->dispatch(message::ToggleDictation{});
    EXPECT_EQ(controller->target, handle(notepad.window()));
    EXPECT_EQ(logged("gave the focus"), 0u);
    controller->dispatch(message::CancelDictation{});
}

TEST_F(SystemWindows, FocusGoesBackToTheTargetFromAnInvisibleOwnWindowBeforeThePaste) {
    Notepad notepad;
    ASSERT_TRUE(notepad.started());
    InvisibleWindow own;
    controller->target = handle(notepad.window());
    ASSERT_TRUE(own.bring_to_front());

    controller->paste_queue.push_back({"hello", false});
    controller->deliver_text();
    EXPECT_TRUE(Notepad::wait_until([&] { return GetForegroundWindow() == notepad.window(); }));
    EXPECT_EQ(logged("gave the focus back to the app being dictated into"), 1u);
    EXPECT_EQ(clock->slept, std::chrono::milliseconds{100});
    ASSERT_EQ(paste->pastes.size(), 1u);

    // From the app itself nothing is moved.
    log->clear();
    EXPECT_FALSE(controller->give_focus_back(handle(notepad.window())));
    EXPECT_EQ(logged("focus back"), 0u);
}

}  // namespace
}  // namespace quelvorant::app
