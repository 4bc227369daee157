// The Win32 shell, pill and tray under Wine and Xvfb.

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/pill/pill.h"
#include "app/pill/pill_win32.h"
#include "app/shell/screenshot_win32.h"
#include "app/shell/win32_shell.h"
#include "app/tray/tray.h"
#include "core/log.h"
#include "core/os/text.h"
#include "core/testing/heap_check.h"

namespace quelvorant::shell {
namespace {

using namespace std::chrono_literals;

// Runs the loop until `body` has run on the main thread and the queue is idle.
void on_main_thread(Win32Shell& shell, const std::function<void()>& body) {
    // Posted before the loop starts, so it waits in the queue. The exit is posted only after body
    // returns, and therefore runs behind whatever tasks body itself posted. An ASSERT that fails
    // inside body just returns from it, and the loop still ends.
    shell.post([&] {
        body();
        shell.post([&] { shell.exit(0); });
    });
    shell.run(nullptr);
}

// Dispatches messages from inside a running task, so windows can react while the test body is
// still on the stack. The time is checked between drains of the queue, so the wait can run a
// little over.
void pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// An unset variable gives an empty path, which the tests take as a sign to skip their pictures.
// Wine maps drive Z: to the Unix root by default, so /tmp/shots becomes Z:/tmp/shots.
std::filesystem::path screenshot_dir() {
    const char* dir = std::getenv("QV_SCREENSHOT_DIR");
    return dir ? std::filesystem::path("Z:" + std::string(dir)) : std::filesystem::path();
}

// A label without a window gives a null handle.
HWND hwnd_of(const Win32Shell& shell, std::string_view label) {
    return reinterpret_cast<HWND>(shell.native_handle(label).value_or(0));
}

// Four workers post 200 tasks each. The order between workers is free, but each worker's own tasks
// must run in the order it posted them.
TEST(Win32Shell, TasksFromWorkerThreadsRunInOrderOnTheMainThread) {
    Win32Shell shell;
    const DWORD main_thread = GetCurrentThreadId();
    // Needs no lock as long as the tasks all run on the main thread, which off_main checks.
    std::vector<std::pair<int, int>> ran;
    std::atomic<int> off_main{0};
    std::vector<std::thread> workers;
    const int code = shell.run([&] {
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&, w] {
                for (int i = 0; i < 200; ++i) {
                    shell.post([&, w, i] {
                        if (GetCurrentThreadId() != main_thread) ++off_main;
                        ran.emplace_back(w, i);
                        // The 800th task (4 * 200) ends the loop. The code 3 shows that run
                        // returns what exit was given and not a default of 0.
                        if (ran.size() == 800) shell.exit(3);
                    });
                }
            });
        }
    });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(off_main.load(), 0);
    ASSERT_EQ(ran.size(), 800u);
    std::vector<int> next(4, 0);
    // next[w] is the number expected from worker w. If its tasks ran as 0, 2, 1, the second would
    // compare 2 with 1 and fail.
    for (auto [w, i] : ran) EXPECT_EQ(i, next[w]++) << "thread " << w;
    EXPECT_FALSE(shell.post([] {})) << "posting after the loop ended";
}

// The handler's answer decides: false keeps the window, true lets it be destroyed. The second
// window shows that a refusal for one label does not spill over to another.
TEST(Win32Shell, ClosingTheMainWindowIsRefusedAndHidesIt) {
    Win32Shell shell;
    on_main_thread(shell, [&] {
        // create_window returns an error text on failure, so an empty optional, which reads as
        // false, is success.
        ASSERT_FALSE(shell.create_window({.label = "main", .page = "index.html", .title = "Quelvorant", .width = 980,
                                          .height = 680, .min_size = std::pair{820, 560}, .centered = true,
                                          .fit_work_area = true, .visible = true}));
        ASSERT_FALSE(shell.create_window({.label = "other", .visible = true}));
        shell.on_window_event([&](std::string_view label, WindowEvent event) {
            if (event == WindowEvent::CloseRequested && label == "main") {
                shell.hide("main");
                return false;
            }
            return true;
        });
        HWND main = hwnd_of(shell, "main");
        // SendMessageW returns only after the window procedure has handled the close, so the
        // outcome can be checked on the next line.
        SendMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(main));
        EXPECT_FALSE(IsWindowVisible(main));
        HWND other = hwnd_of(shell, "other");
        SendMessageW(other, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(other));
        EXPECT_FALSE(shell.has_window("other"));

        // Without the web view, the window says what is missing.
        HWND text = FindWindowExW(main, nullptr, L"STATIC", nullptr);
        // The notice is a native STATIC child of the window, which is how the other tests also
        // tell a missing page from a shown one.
        ASSERT_NE(text, nullptr);
        wchar_t buffer[200]{};
        GetWindowTextW(text, buffer, 200);
        EXPECT_EQ(std::wstring(buffer), L"The Microsoft Edge WebView2 Runtime is needed to show this window.");
    });
}

// The child of TheMissingPageIsLoggedOncePerProcess: two windows without their pages.
int count_missing_page_lines() {
    // Installed before the shell exists, so that a line logged while the windows are made is
    // caught. Both windows lack their page, and what was caught goes to stdout for the parent
    // process to compare.
    auto capture = log::CaptureSink::install();
    Win32Shell shell;
    on_main_thread(shell, [&] {
        shell.create_window({.label = "main", .visible = false});
        shell.create_window({.label = "pill", .visible = false});
    });
    const auto lines = capture->matching("the pages cannot be shown: ");
    for (const auto& line : lines) std::printf("%d %s\n", static_cast<int>(line.level), line.message.c_str());
    return 0;
}

std::string run_child(const wchar_t* argument, DWORD* exit_code);

TEST(Win32Shell, TheMissingPageIsLoggedOncePerProcessAtError) {
    // A process of its own: this one's earlier tests may have logged it already.
    DWORD code = 1;
    std::string out = run_child(L"--missing-pages", &code);
    // The child's stdout is in text mode, which writes each newline as a carriage return and a
    // newline.
    std::erase(out, '\r');
    ASSERT_EQ(code, 0u) << out;
    const std::string expected = std::to_string(static_cast<int>(log::Level::Error)) +
                                 " the pages cannot be shown: the Microsoft Edge WebView2 Runtime is not installed\n";
    // The whole output is compared, so a second line from the second window would fail the test as
    // surely as a wrong level or text.
    EXPECT_EQ(out, expected);
}

// Two windows that must survive WM_CLOSE: one built with closable off, and the tray's own window,
// whose loss would take the icon's messages with it.
TEST(Win32Shell, WindowsBuiltNotClosableAndTheTrayWindowRefuseTheClose) {
    Win32Shell shell;
    std::vector<std::string> asked;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "fixed", .visible = true, .closable = false}));
        // Would agree to any close, so the window's survival cannot be the handler's doing.
        shell.on_window_event([&](std::string_view label, WindowEvent event) {
            if (event == WindowEvent::CloseRequested) asked.emplace_back(label);
            return true;
        });
        HWND fixed = hwnd_of(shell, "fixed");
        SendMessageW(fixed, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(fixed));
        EXPECT_TRUE(shell.has_window("fixed"));
        EXPECT_TRUE(asked.empty()) << "a window that cannot close asks nobody";

        ASSERT_FALSE(shell.create_tray("quelvorant", tray::tray_icon_png(false, tray::TaskbarTheme::Dark), "Quelvorant",
                                       std::span<const MenuItemSpec>(), {}, {}));
        HWND tray_window = shell.tray_window();
        SendMessageW(tray_window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(tray_window));
        // A window handle alone does not show that the tray still works, so the tooltip is changed
        // as well.
        EXPECT_TRUE(shell.set_tray_tooltip("still here"));
    });
}

// TrackPopupMenuEx runs a message loop of its own inside the shell's loop. An exit from another
// thread has to end the inner loop first and then still reach the outer one with its code.
TEST(Win32Shell, ExitFromAnotherThreadEndsTheLoopDuringAMenu) {
    Win32Shell shell;
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    std::atomic<HWND> owner{nullptr};
    // Only if exit cannot reach the loop: close the menu and wake the loop by hand.
    std::thread rescue([&] {
        // Waits up to 1000 * 10 ms, about ten seconds, and leaves early once run has returned.
        for (int i = 0; i < 1000 && !returned.load(); ++i) std::this_thread::sleep_for(10ms);
        if (returned.load()) return;
        // Set before the messages are posted, so that a loop ended by them is already marked as
        // rescued when the test looks.
        rescued = true;
        PostMessageW(owner.load(), WM_CANCELMODE, 0, 0);
        PostMessageW(owner.load(), WM_NULL, 0, 0);
    });
    const int code = shell.run([&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .visible = true}));
        owner = hwnd_of(shell, "main");
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, L"Item");
        // The delay lets the menu open first; the exit must arrive while TrackPopupMenuEx is still
        // blocking the main thread.
        std::thread([&] {
            std::this_thread::sleep_for(300ms);
            shell.exit(5);
        }).detach();
        SetForegroundWindow(owner.load());
        TrackPopupMenuEx(menu, TPM_RIGHTBUTTON, 100, 100, owner.load(), nullptr);
        DestroyMenu(menu);
    });
    returned = true;
    rescue.join();
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(rescued.load()) << "the menu's loop dropped the exit";
}

// Each case throws from a different kind of callback. The failure handler must see the exception
// once, and tasks queued behind the failure must not run, while the loop stays alive until exit is
// called.
TEST(Win32Shell, AnExceptionInATaskOrAWindowHandlerReachesTheFailureHandlerOnce) {
    struct Case {
        const char* name;
        std::function<void(Win32Shell&)> provoke;  // on the main thread
        // Set where the exception comes from a posted task; then a second task is queued behind it
        // to see whether it is held back.
        bool task = false;
    };
    const Case cases[] = {
        {"a task", [](Win32Shell& shell) { shell.post([] { throw std::runtime_error("from a task"); }); }, true},
        {"a close handler",
         [](Win32Shell& shell) {
             shell.on_window_event([](std::string_view, WindowEvent event) -> bool {
                 if (event == WindowEvent::CloseRequested) throw std::runtime_error("from a close handler");
                 return true;
             });
             // Posted and not sent, so the handler throws from the loop after this start function
             // has returned.
             PostMessageW(hwnd_of(shell, "main"), WM_CLOSE, 0, 0);
         }},
        {"a tray menu handler",
         [](Win32Shell& shell) {
             const MenuItemSpec items[] = {{"open", "Open"}};
             ASSERT_FALSE(shell.create_tray("quelvorant", tray::tray_icon_png(false, tray::TaskbarTheme::Dark), "Quelvorant", items,
                                            [](std::string_view) { throw std::runtime_error("from a tray menu handler"); },
                                            {}));
             // The command id is read back from the menu, since the shell assigns it. WM_COMMAND
             // carries it in the low word.
             PostMessageW(shell.tray_window(), WM_COMMAND, MAKEWPARAM(GetMenuItemID(shell.tray_menu(), 0), 0), 0);
         }},
        {"a tray icon handler",
         [](Win32Shell& shell) {
             ASSERT_FALSE(shell.create_tray("quelvorant", tray::tray_icon_png(false, tray::TaskbarTheme::Dark), "Quelvorant",
                                            std::span<const MenuItemSpec>(), {},
                                            [](TrayClick) { throw std::runtime_error("from a tray icon handler"); }));
             // The low word holds the mouse event and the high word the icon's id, as the tray
             // callback expects them.
             PostMessageW(shell.tray_window(), Win32Shell::kTrayCallback, 0,
                          MAKELPARAM(WM_LBUTTONUP, Win32Shell::kTrayIconUid));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Win32Shell shell;
        std::vector<std::string> failures;
        std::atomic<int> calls{0};
        bool later_task_ran = false;
        shell.on_failure([&] {
            try {
                // Rethrows the exception being handled in order to read its text. This works only
                // because the failure handler is called while that exception is still active;
                // otherwise a bare throw ends the process.
                throw;
            } catch (const std::exception& e) {
                failures.emplace_back(e.what());
            }
            ++calls;
        });
        // Waits up to about ten seconds for the first failure, then 100 ms more, so that a second
        // report or a task that should have been held back has time to show. Then it ends the loop
        // with 101.
        std::thread ender([&] {
            for (int i = 0; i < 1000 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(100ms);
            shell.exit(101);
        });
        const int code = shell.run([&] {
            ASSERT_FALSE(shell.create_window({.label = "main", .visible = false}));
            c.provoke(shell);
            if (c.task) shell.post([&] { later_task_ran = true; });
        });
        ender.join();
        EXPECT_EQ(code, 101);
        // The expected text is built from the case's name, so a case called \"a task\" must throw
        // \"from a task\". Comparing the whole vector also catches a second report.
        EXPECT_EQ(failures, std::vector<std::string>{std::string("from ") + c.name});
        EXPECT_FALSE(later_task_ran) << "a task queued behind the failure ran";
    }
}

// Web views that record what their page is sent and let a test speak for the page.
class RecordingWebViewHost final : public WebViewHost {
public:
    // Held jointly by the host's map and the View, so what the page received can still be read if
    // the shell drops its view.
    struct Page {
        std::function<void(std::string_view)> send;
        std::function<void(std::optional<std::string>)> drawn;  // to fail a drawn page later
        std::vector<std::string> received;
        bool drawn_yet = true;
    };
    // A second window with the same page name replaces the first one's record.
    std::map<std::string, std::shared_ptr<Page>> pages;  // by page name
    // Applies to one attach and then resets itself, so a test sets it just before creating the
    // window that is to go without a page.
    bool fail_next = false;
    bool pending_next = false;  // the next page is still being made

    // Keeps the hooks the shell passes in, so that a test can call them in the page's place. A
    // failed attach leaves no entry in pages, and looking its name up with at() would throw.
    std::expected<std::unique_ptr<WebView>, std::string> attach(std::uintptr_t, const WindowOptions& window,
                                                                PageHooks hooks) override {
        if (std::exchange(fail_next, false)) return std::unexpected(std::string("no runtime for this one"));
        auto record = std::make_shared<Page>();
        record->send = std::move(hooks.on_message);
        record->drawn = std::move(hooks.on_drawn);
        // exchange clears the request as it reads it, so the page after this one counts as drawn
        // again.
        record->drawn_yet = !std::exchange(pending_next, false);
        pages[window.page] = record;
        return std::make_unique<View>(record);
    }

private:
    class View final : public WebView {
    public:
        explicit View(std::shared_ptr<Page> page) : page_(std::move(page)) {}
        // Accepts every message, so whatever fails to arrive was held back by the shell.
        bool post_message(std::string_view json) override {
            page_->received.emplace_back(json);
            return true;
        }
        void resize(std::int32_t, std::int32_t) override {}
        bool drawn() const override { return page_->drawn_yet; }

    private:
        std::shared_ptr<Page> page_;
    };
};

TEST(Win32Shell, PageMessagesArriveWithTheirWindowAndRepliesGoToThatPageOnly) {
    auto host = std::make_unique<RecordingWebViewHost>();
    // Taken before the host moves into the shell. The move passes on ownership and not the object,
    // so the reference holds for as long as the shell lives.
    RecordingWebViewHost& pages = *host;
    Win32Shell shell(std::move(host));
    const DWORD main_thread = GetCurrentThreadId();
    std::vector<std::pair<std::string, std::string>> from_pages;
    bool off_main = false;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .page = "index.html", .visible = false}));
        ASSERT_FALSE(shell.create_window({.label = "pill", .page = "pill.html", .visible = false}));
        // Records the thread as well as the message, because page messages are promised on the
        // main thread.
        shell.on_page_message([&](std::string_view label, std::string_view json) {
            if (GetCurrentThreadId() != main_thread) off_main = true;
            from_pages.emplace_back(label, json);
        });
        pages.pages.at("pill.html")->send(R"({"id":1,"cmd":"pill_state","args":{}})");
        pages.pages.at("index.html")->send(R"({"id":2,"cmd":"get_status","args":{}})");
        // Replies and events come from other threads.
        std::thread([&] {
            // The main thread waits in join while these run, so they must return without needing
            // it. What arrived is checked once the loop has ended.
            EXPECT_TRUE(shell.post_to_page("main", R"({"id":2,"ok":null})"));
            EXPECT_TRUE(shell.emit("pill", "pill-hover", "true"));
            // No window has this label. The exact lists below show that the message does not stray
            // to another page.
            shell.post_to_page("nowhere", R"({"id":3,"ok":null})");
        }).join();
    });
    EXPECT_FALSE(off_main);
    EXPECT_EQ(from_pages, (std::vector<std::pair<std::string, std::string>>{
                              {"pill", R"({"id":1,"cmd":"pill_state","args":{}})"},
                              {"main", R"({"id":2,"cmd":"get_status","args":{}})"}}));
    // A reply reaches the page word for word, whereas an event is wrapped in an object with its
    // name and payload.
    EXPECT_EQ(pages.pages.at("index.html")->received, (std::vector<std::string>{R"({"id":2,"ok":null})"}));
    EXPECT_EQ(pages.pages.at("pill.html")->received,
              (std::vector<std::string>{R"({"event":"pill-hover","payload":true})"}));
}

TEST(Win32Shell, EventsReachOnlyTheirWindowAndTheirNamesAreEscaped) {
    auto host = std::make_unique<RecordingWebViewHost>();
    RecordingWebViewHost& pages = *host;
    Win32Shell shell(std::move(host));
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .page = "index.html", .visible = false}));
        ASSERT_FALSE(shell.create_window({.label = "pill", .page = "pill.html", .visible = false}));
        std::thread([&] {
            EXPECT_TRUE(shell.emit("main", "status", R"({"phase":"recording"})"));
            EXPECT_TRUE(shell.emit("pill", "pill-state", R"({"kind":"hidden"})"));
            // Holds quotes and a line break, which would break the JSON if copied as they are. The
            // expected text is a raw string, so its \\n is a backslash and an n, not a line break.
            EXPECT_TRUE(shell.emit("main", "odd \"name\"\n", "null"));
        }).join();
    });
    EXPECT_EQ(pages.pages.at("index.html")->received,
              (std::vector<std::string>{R"({"event":"status","payload":{"phase":"recording"}})",
                                        R"({"event":"odd \"name\"\n","payload":null})"}));
    EXPECT_EQ(pages.pages.at("pill.html")->received,
              (std::vector<std::string>{R"({"event":"pill-state","payload":{"kind":"hidden"}})"}));
}

// A window of the test's own that keeps what the shell copies to it.
struct OutsideListener {
    // Static because the window procedure is a lambda without captures, as a WNDPROC has to be,
    // and so has no object to store into.
    static inline std::vector<std::string> received;
    HWND hwnd = nullptr;
    OutsideListener() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND window, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            if (msg == WM_COPYDATA) {
                const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                // Messages with another tag are answered but not kept. The text is taken by its
                // byte count and needs no terminator.
                if (data->dwData == Win32Shell::kPageMessageData)
                    received.emplace_back(static_cast<const char*>(data->lpData), data->cbData);
                return TRUE;
            }
            return DefWindowProcW(window, msg, wp, lp);
        };
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QuelvorantTestOutside";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
        received.clear();
    }
    ~OutsideListener() { DestroyWindow(hwnd); }
    // Passes this window as the sender, which gives the shell a place to copy its replies to.
    LRESULT send(HWND to, const std::string& text) const {
        COPYDATASTRUCT data{Win32Shell::kPageMessageData, static_cast<DWORD>(text.size()),
                            const_cast<char*>(text.data())};
        // WM_COPYDATA has to be sent and not posted: the receiver may read data only during the
        // call, and both it and text live just that long here.
        return SendMessageW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&data));
    }
};

// With no page of its own, a window accepts page messages from another window and sends replies
// and events back there. A window with a page turns such messages down.
TEST(Win32Shell, AWindowWithoutItsPageTakesPageMessagesFromOutsideAndCopiesItsRepliesBack) {
    auto host = std::make_unique<RecordingWebViewHost>();
    RecordingWebViewHost& pages = *host;
    Win32Shell shell(std::move(host));
    std::vector<std::pair<std::string, std::string>> from_pages;
    OutsideListener outside;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .page = "index.html", .visible = false}));
        // Set after the first window is made, so \"main\" has its page and only \"bare\" goes
        // without.
        pages.fail_next = true;
        ASSERT_FALSE(shell.create_window({.label = "bare", .page = "pill.html", .visible = false}));
        shell.on_page_message([&](std::string_view label, std::string_view json) {
            from_pages.emplace_back(label, json);
            // Replies from inside the handler, while the outside window is still waiting in its
            // SendMessageW.
            shell.post_to_page(label, R"({"id":1,"ok":null})");
        });
        EXPECT_EQ(outside.send(hwnd_of(shell, "main"), R"({"id":1,"cmd":"get_status","args":{}})"), FALSE)
            << "a loaded page alone speaks for its window";
        EXPECT_EQ(outside.send(hwnd_of(shell, "bare"), R"({"id":1,"cmd":"get_status","args":{}})"), TRUE);
        std::thread([&] { shell.emit("bare", "status", "null"); }).join();
    });
    // Only the message to \"bare\" is here; the one to \"main\" was answered FALSE and never
    // reached the handler.
    EXPECT_EQ(from_pages, (std::vector<std::pair<std::string, std::string>>{
                              {"bare", R"({"id":1,"cmd":"get_status","args":{}})"}}));
    EXPECT_EQ(OutsideListener::received,
              (std::vector<std::string>{R"({"id":1,"ok":null})", R"({"event":"status","payload":null})"}));
    EXPECT_TRUE(pages.pages.at("index.html")->received.empty());
}

// What the shell asked of the system's blur-behind call, by window.
struct BlurCall {
    HWND window = nullptr;
    DWORD flags = 0;
    bool enable = false;
    int region = ERROR;  // the region's part inside the client area, as CombineRgn tells it; ERROR without one
    bool operator==(const BlurCall&) const = default;
    // googletest finds this by name and uses it to print a call when a comparison fails.
    friend void PrintTo(const BlurCall& c, std::ostream* out) {
        *out << "{window " << c.window << ", flags " << c.flags << ", enable " << c.enable << ", region " << c.region
             << "}";
    }
};

class RecordedBlurBehind {
public:
    static inline std::vector<BlurCall> calls;
    // The replacement is set through a static function and so holds for every shell in the
    // process. Tests declare this object before their shell, so it goes away after the shell does.
    RecordedBlurBehind() {
        calls.clear();
        Win32Shell::replace_blur_behind_call([](HWND window, const DWM_BLURBEHIND* blur) -> HRESULT {
            int region = ERROR;
            if (blur->hRgnBlur) {
                RECT client{};
                GetClientRect(window, &client);
                HRGN inside = CreateRectRgnIndirect(&client);
                // NULLREGION means that the blur region and the client area share no pixel. The
                // result is stored instead of the region's handle, which belongs to the caller and
                // may not outlive the call.
                region = CombineRgn(inside, inside, blur->hRgnBlur, RGN_AND);
                DeleteObject(inside);
            }
            calls.push_back({window, blur->dwFlags, blur->fEnable != FALSE, region});
            return S_OK;
        });
    }
    ~RecordedBlurBehind() { Win32Shell::replace_blur_behind_call(nullptr); }
};

// The colour WM_ERASEBKGND leaves on a canvas painted `before`.
COLORREF after_erase(HWND window, COLORREF before) {
    // The bitmap is made from the screen's context because a new memory context holds a single
    // monochrome pixel, and a bitmap compatible with that would lose the colours.
    HDC screen = GetDC(nullptr);
    HDC canvas = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(canvas, bitmap);
    HBRUSH brush = CreateSolidBrush(before);
    const RECT all{0, 0, 8, 8};
    FillRect(canvas, &all, brush);
    DeleteObject(brush);
    // The window erases into this canvas instead of its own surface. If it paints nothing, the
    // pixel read back is still the colour put there before.
    SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas), 0);
    const COLORREF after = GetPixel(canvas, 4, 4);
    // A bitmap cannot be deleted while it is selected, so the old one goes back first.
    SelectObject(canvas, old);
    DeleteObject(bitmap);
    DeleteDC(canvas);
    return after;
}

// The window may be see-through only while its page is drawn. Without the page it must fill its
// background, or the native text would stand on bare desktop.
TEST(Win32Shell, ATransparentWindowShowingItsPageLetsTheDesktopThroughAndPaintsNoBackground) {
    enum class Page { Drawn, Missing, LostLater };
    struct Case {
        const char* name;
        bool transparent;
        // Given as 0xRRGGBB, while a COLORREF keeps red in the lowest byte. So 0x1C1C1E has to
        // come out as RGB(0x1C, 0x1C, 0x1E), which is 0x1E1C1C as a number.
        std::uint32_t background;
        Page page;
        std::vector<std::pair<bool, int>> blur;  // enable and region of each call
        COLORREF erase;                          // on a magenta canvas
    };
    // None of the backgrounds has this colour, so finding it afterwards proves that nothing was
    // painted.
    constexpr COLORREF kMagenta = RGB(255, 0, 255);
    constexpr DWORD kOn = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    const Case cases[] = {
        {"transparent, with its page", true, 0xFFFFFF, Page::Drawn, {{true, NULLREGION}}, kMagenta},
        {"transparent, without the runtime", true, 0xFFFFFF, Page::Missing, {}, RGB(255, 255, 255)},
        {"transparent, its page lost later", true, 0xFFFFFF, Page::LostLater, {{true, NULLREGION}, {false, ERROR}},
         RGB(255, 255, 255)},
        {"opaque, with its page", false, 0x1C1C1E, Page::Drawn, {}, RGB(0x1C, 0x1C, 0x1E)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBlurBehind blur;
        auto host = std::make_unique<RecordingWebViewHost>();
        RecordingWebViewHost& pages = *host;
        Win32Shell shell(std::move(host));
        on_main_thread(shell, [&] {
            pages.fail_next = c.page == Page::Missing;
            ASSERT_FALSE(shell.create_window({.label = "pill", .page = "pill.html", .visible = false,
                                              .decorations = false, .transparent = c.transparent,
                                              .background = c.background}));
            // A text in place of an empty optional reports that a page already drawn has failed.
            if (c.page == Page::LostLater) pages.pages.at("pill.html")->drawn("the runtime went away");
        });
        // The loop has ended but the shell still owns the window, and a message sent on the
        // window's own thread needs no loop.
        HWND window = hwnd_of(shell, "pill");
        std::vector<BlurCall> expected;
        // Turning the effect on passes a region and its flag; turning it off passes the enable
        // flag alone, hence ERROR for the region.
        for (const auto& [enable, region] : c.blur)
            expected.push_back({window, enable ? kOn : static_cast<DWORD>(DWM_BB_ENABLE), enable, region});
        EXPECT_EQ(RecordedBlurBehind::calls, expected);
        EXPECT_EQ(after_erase(window, kMagenta), c.erase);
        // The native text must be there whenever the page is not, including when the page was lost
        // after it had been drawn.
        EXPECT_EQ(FindWindowExW(window, nullptr, L"STATIC", nullptr) != nullptr, c.page != Page::Drawn);
    }
}

TEST(Win32Shell, AWindowBuiltHiddenStaysInvisible) {
    Win32Shell shell;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .visible = false}));
        // Gives a show that arrives late, through a message, the time to happen before the check.
        pump_for(200ms);
        EXPECT_FALSE(IsWindowVisible(hwnd_of(shell, "main")));
        // An empty optional does not equal false, so this also fails if the label is unknown.
        EXPECT_EQ(shell.is_visible("main"), false);
        EXPECT_TRUE(shell.show("main"));
        EXPECT_EQ(shell.is_visible("main"), true);
    });
}

TEST(Pill, ShowingItNeverTakesTheForegroundAndClickThroughFollowsTheState) {
    Win32Shell shell;
    pill::Win32PillPlatform platform;
    pill::Pill pill(shell, platform);
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .visible = true}));
        HWND main = hwnd_of(shell, "main");
        // Puts a known window in front first. Without that, the later check could not tell whether
        // the pill had left the foreground alone.
        SetForegroundWindow(main);
        pump_for(100ms);
        ASSERT_EQ(GetForegroundWindow(), main);

        ASSERT_FALSE(pill.create_pill_window(std::nullopt));
        HWND window = reinterpret_cast<HWND>(pill.pill_window_handle());
        ASSERT_NE(window, nullptr);
        // WS_EX_NOACTIVATE keeps a click from activating the window, WS_EX_TOOLWINDOW keeps it off
        // the taskbar, and WS_EX_TRANSPARENT together with layering lets the mouse through.
        const auto ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
        EXPECT_TRUE(ex & WS_EX_TOPMOST);
        EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
        EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(ex & WS_EX_APPWINDOW);
        EXPECT_TRUE(ex & WS_EX_TRANSPARENT);

        // The arguments are the old and the new state; going from hidden to recording is what
        // shows the pill.
        pill.state_changed({PillState::Hidden{}}, {PillState::Recording{false}});
        pump_for(150ms);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetForegroundWindow(), main) << "the pill took the foreground";

        RECT at{};
        GetWindowRect(window, &at);
        const POINT centre{(at.left + at.right) / 2, (at.top + at.bottom) / 2};
        // WindowFromPoint asks the system which window a click would hit, so it tests the effect
        // of the style and not just the bit.
        EXPECT_NE(WindowFromPoint(centre), window) << "click-through should let the point fall through";
        platform.set_click_through_style(pill.pill_window_handle(), false);
        EXPECT_EQ(WindowFromPoint(centre), window);
        platform.set_click_through_style(pill.pill_window_handle(), true);
        EXPECT_NE(WindowFromPoint(centre), window);

        if (!screenshot_dir().empty()) {
            EXPECT_TRUE(save_window_screenshot(window, screenshot_dir() / "pill.png"));
        }

        pill.state_changed({PillState::Recording{false}}, {PillState::Hidden{}});
        pump_for(100ms);
        EXPECT_FALSE(IsWindowVisible(window));
        // Hiding must leave click-through on, so that the next showing starts with it.
        EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
    });
}

TEST(Pill, OnlyTheCapsuleShowsAndClickThroughStillTogglesOnTheLayeredWindow) {
    RecordedBlurBehind blur;
    Win32Shell shell(std::make_unique<RecordingWebViewHost>());
    pill::Win32PillPlatform platform;
    pill::Pill pill(shell, platform);
    on_main_thread(shell, [&] {
        ASSERT_FALSE(pill.create_pill_window(std::nullopt));
        HWND window = reinterpret_cast<HWND>(pill.pill_window_handle());
        ASSERT_NE(window, nullptr);
        // One call is expected, with a region outside the client area: the window becomes
        // see-through and no part of it is blurred.
        EXPECT_EQ(RecordedBlurBehind::calls,
                  (std::vector<BlurCall>{{window, DWM_BB_ENABLE | DWM_BB_BLURREGION, true, NULLREGION}}));
        EXPECT_EQ(after_erase(window, RGB(255, 0, 255)), RGB(255, 0, 255)) << "a fill would box the capsule in";
        const auto ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
        EXPECT_TRUE(ex & WS_EX_LAYERED);
        EXPECT_TRUE(ex & WS_EX_TRANSPARENT);
        EXPECT_FALSE(ex & WS_EX_NOREDIRECTIONBITMAP) << "layered attributes and the native line draw on its surface";
        // Starts with a value that differs from the expected 0, so the check below can pass only
        // if the call wrote to it.
        DWORD flags = LWA_ALPHA;
        ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, nullptr, &flags));
        EXPECT_EQ(flags, 0u);

        platform.set_click_through_style(pill.pill_window_handle(), false);
        EXPECT_FALSE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
        platform.set_click_through_style(pill.pill_window_handle(), true);
        EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
        EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
        // Still the one call from creation, after click-through was switched off and on.
        EXPECT_EQ(RecordedBlurBehind::calls.size(), 1u) << "click-through leaves the see-through alone";
    });
}

// How the window is drawn and hit: its extended style and layered attributes.
struct PillLook {
    LONG_PTR ex = 0;
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    bool operator==(const PillLook&) const = default;
};

// EXPECT and not ASSERT, since ASSERT needs a function that returns void.
PillLook look_of(HWND window) {
    PillLook look;
    look.ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    EXPECT_TRUE(GetLayeredWindowAttributes(window, &look.key, &look.alpha, &look.flags));
    return look;
}

// Lets googletest print the styles in hex, where single bits can be read, and the alpha as a
// number instead of a character.
std::ostream& operator<<(std::ostream& out, const PillLook& look) {
    return out << "ex " << std::hex << look.ex << " key " << look.key << " alpha " << std::dec << int(look.alpha)
               << " flags " << look.flags;
}

// Builds the pill in both mouse modes for each case, and switches one at run time. However the
// pill came to take the mouse, it must look the same and differ from click-through by one style
// bit.
TEST(Pill, TakingTheMouseOnlyDropsTheTransparentBit) {
    enum class Page { Drawn, DrawnLater, Missing };
    struct Case {
        const char* name;
        Page page;
        DWORD flags;  // the layered attributes' flags either mode ends with
    };
    const Case cases[] = {
        {"its page drawn at once", Page::Drawn, 0},
        {"its page drawn after the window", Page::DrawnLater, 0},
        {"without the runtime: opaque for its native line", Page::Missing, LWA_ALPHA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Click-through as it is made, and taking the mouse (QUELVORANT_PILL_NO_CLICK_THROUGH=1).
        std::map<bool, PillLook> looks;
        // Filled only in the click-through round, after click-through has been switched off.
        PillLook hovered;
        for (const bool click_through : {true, false}) {
            auto host = std::make_unique<RecordingWebViewHost>();
            RecordingWebViewHost& pages = *host;
            Win32Shell shell(std::move(host));
            pill::Win32PillPlatform platform;
            pill::Pill pill(shell, platform);
            on_main_thread(shell, [&] {
                // Both requests are used up by the next attach, so they are set right before the
                // pill's window is made.
                pages.fail_next = c.page == Page::Missing;
                pages.pending_next = c.page == Page::DrawnLater;
                std::optional<std::string_view> variable;
                // The text \"1\" asks for a pill that takes the mouse from the start; an empty
                // optional leaves click-through on.
                if (!click_through) variable = "1";
                ASSERT_FALSE(pill.create_pill_window(variable));
                HWND window = reinterpret_cast<HWND>(pill.pill_window_handle());
                if (c.page == Page::DrawnLater) {
                    auto& page = *pages.pages.at("pill.html");
                    EXPECT_EQ(look_of(window).flags, static_cast<DWORD>(LWA_ALPHA)) << "opaque until drawn";
                    // Set before the hook is called, so that the view already answers that it is
                    // drawn when the shell hears of it.
                    page.drawn_yet = true;
                    page.drawn(std::nullopt);
                }
                // After the shell's task that reports the page drawn.
                shell.post([&, window] {
                    looks[click_through] = look_of(window);
                    if (click_through) {
                        platform.set_click_through_style(pill.pill_window_handle(), false);
                        hovered = look_of(window);
                    }
                });
            });
        }
        const PillLook through = looks.at(true), taking = looks.at(false);
        EXPECT_EQ(through.ex & WS_EX_TRANSPARENT, WS_EX_TRANSPARENT);
        // The XOR keeps just the bits that differ. For example, 0x80028 ^ 0x80008 is 0x20, which
        // is WS_EX_TRANSPARENT; a change in any other bit would show up beside it.
        EXPECT_EQ(through.ex ^ taking.ex, WS_EX_TRANSPARENT) << through << " / " << taking;
        EXPECT_TRUE(taking.ex & WS_EX_LAYERED);
        // The style is set to 0 on both sides, so that only the layered attributes are compared.
        EXPECT_EQ((PillLook{0, through.key, through.alpha, through.flags}),
                  (PillLook{0, taking.key, taking.alpha, taking.flags}));
        EXPECT_EQ(taking.flags, c.flags) << taking;
        // The alpha value counts only when LWA_ALPHA is set; 255 is fully opaque.
        if (c.flags & LWA_ALPHA) {
            EXPECT_EQ(taking.alpha, 255) << taking;
        }
        EXPECT_EQ(hovered, taking) << "the pointer over the capsule: " << hovered << " / " << taking;
    }
}

TEST(Pill, WithoutTheRuntimeItsNativeLineFitsTheWindow) {
    Win32Shell shell;  // no runtime here
    pill::Win32PillPlatform platform;
    pill::Pill pill(shell, platform);
    on_main_thread(shell, [&] {
        ASSERT_FALSE(pill.create_pill_window(std::nullopt));
        HWND window = reinterpret_cast<HWND>(pill.pill_window_handle());
        HWND line = FindWindowExW(window, nullptr, L"STATIC", nullptr);
        ASSERT_NE(line, nullptr);
        wchar_t text[200]{};
        GetWindowTextW(line, text, 200);
        RECT box{}, client{};
        GetClientRect(line, &box);
        GetClientRect(window, &client);
        RECT in_window = box;
        // Maps two points, the rectangle's top left and bottom right corners, from the line's
        // coordinates to the pill's.
        MapWindowPoints(line, window, reinterpret_cast<POINT*>(&in_window), 2);
        RECT inside{};
        IntersectRect(&inside, &in_window, &client);
        // Clipping to the client area changes nothing only if the line lies wholly inside it.
        EXPECT_TRUE(EqualRect(&inside, &in_window)) << "the line reaches outside the pill";

        // Measured as the control draws it: its font (the system font unless set), wrapped at its width.
        HDC dc = GetDC(line);
        auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(line, WM_GETFONT, 0, 0));
        // WM_GETFONT answers null when the control uses the system font, and a fresh context would
        // not have the control's own font selected.
        SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
        RECT needed{0, 0, box.right, 0};
        // DT_CALCRECT draws nothing. It keeps the given width and grows the height for the wrapped
        // lines, but widens the rectangle for a single word that does not fit, so both sides are
        // checked below.
        DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_EXPANDTABS);
        ReleaseDC(line, dc);
        EXPECT_LE(needed.right, box.right) << "\"" << os::narrow(text) << "\"";
        EXPECT_LE(needed.bottom, box.bottom) << "\"" << os::narrow(text) << "\" needs " << needed.bottom
                                             << " pixels of height, the line has " << box.bottom;
    });
}

// Looks the item up by position. A separator comes back as \"-\" and a failed lookup as \"?\", so
// that a whole menu can be compared as a list of texts.
std::wstring menu_text(HMENU menu, UINT position) {
    wchar_t buffer[100]{};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = buffer;
    info.cch = 100;
    if (!GetMenuItemInfoW(menu, position, TRUE, &info)) return L"?";
    return (info.fType & MFT_SEPARATOR) ? L"-" : std::wstring(buffer);
}

std::vector<std::wstring> menu_texts(HMENU menu) {
    std::vector<std::wstring> texts;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) texts.push_back(menu_text(menu, static_cast<UINT>(i)));
    return texts;
}

// NIM_MODIFY succeeds only for an icon that is registered under this window and id, so it serves
// to ask whether the icon exists. It also changes the tooltip to \"probe\".
bool modify_succeeds(HWND tray_window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_window;
    data.uID = Win32Shell::kTrayIconUid;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(Tray, IconMenuAndCallbacks) {
    Win32Shell shell;
    auto slot = std::make_shared<tray::TraySlot>();
    std::vector<std::string> actions;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window({.label = "main", .visible = false}));
        auto made = tray::TrayState::create(
            shell, tray::TrayActions{[&] { tray::show_main_window(shell); }, [&] { actions.push_back("toggle"); }, {},
                                     {}, [&](int code) { actions.push_back("exit " + std::to_string(code)); }});
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<tray::TrayState>>(made)) << std::get<std::string>(made);
        slot->tray = std::move(std::get<std::unique_ptr<tray::TrayState>>(made));
        HMENU menu = shell.tray_menu();
        HWND tray_window = shell.tray_window();
        EXPECT_EQ(menu_texts(menu), (std::vector<std::wstring>{L"Open Quelvorant", L"-", L"Start dictation",
                                                               L"Copy last dictation", L"-", L"Quit Quelvorant"}));
        // Position 3 is \"Copy last dictation\", grey until apply_tray_state enables it below.
        EXPECT_TRUE(GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED);
        EXPECT_TRUE(modify_succeeds(tray_window));

        slot->tray->apply_tray_state(true, true);
        EXPECT_EQ(menu_text(menu, 2), L"Stop dictation");
        EXPECT_FALSE(GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED);
        // Inserted at position 1, which moves the later items down by one. The second call must
        // change the text in place: 6 items and one more make 7, not 8.
        slot->tray->apply_tray_update_item("0.2.0");
        EXPECT_EQ(menu_text(menu, 1), L"Update to 0.2.0");
        slot->tray->apply_tray_update_item("0.3.0");
        EXPECT_EQ(menu_text(menu, 1), L"Update to 0.3.0");
        EXPECT_EQ(GetMenuItemCount(menu), 7);
        slot->tray->apply_tray_visible(false);
        slot->tray->apply_tray_visible(true);

        // A left click on the icon shows the main window; a menu command reaches its handler.
        SendMessageW(tray_window, Win32Shell::kTrayCallback, 0, MAKELPARAM(WM_LBUTTONUP, Win32Shell::kTrayIconUid));
        EXPECT_TRUE(IsWindowVisible(hwnd_of(shell, "main")));
        // \"Start dictation\" was at position 2 and is now at 3, behind the update item.
        const UINT toggle = GetMenuItemID(menu, 3);
        SendMessageW(tray_window, WM_COMMAND, MAKEWPARAM(toggle, 0), 0);
        EXPECT_EQ(actions, std::vector<std::string>{"toggle"});

        // Explorer restarted: the icon comes back.
        NOTIFYICONDATAW gone{};
        gone.cbSize = sizeof gone;
        gone.hWnd = tray_window;
        gone.uID = Win32Shell::kTrayIconUid;
        // Removes the icon behind the shell's back, as happens when Explorer and its notification
        // area go away.
        ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
        EXPECT_FALSE(modify_succeeds(tray_window));
        // Explorer broadcasts this registered message when it has made a new taskbar, and programs
        // are expected to add their icons again.
        SendMessageW(tray_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(modify_succeeds(tray_window));

        // The menu as the user sees it, closed again by a task the menu's own loop runs.
        if (!screenshot_dir().empty()) {
            std::thread([&] {
                std::this_thread::sleep_for(400ms);
                // The main thread is inside the menu's loop by now, so the picture is taken only
                // if that loop runs posted tasks too.
                shell.post([] {
                    RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
                    save_screenshot(screen, screenshot_dir() / "tray-menu.png");
                    // Closes the calling thread's menu, which is why it has to run in a task on
                    // the main thread.
                    EndMenu();
                });
            }).detach();
            SetCursorPos(600, 500);
            // Returns only once the menu is closed again, so the file must exist by the next line.
            SendMessageW(tray_window, Win32Shell::kTrayCallback, 0, MAKELPARAM(WM_CONTEXTMENU, Win32Shell::kTrayIconUid));
            EXPECT_TRUE(std::filesystem::exists(screenshot_dir() / "tray-menu.png"));
        }
    });
}

// The child of PlacementAtEachDpi: prints where the pill goes on the primary monitor.
int print_placement() {
    // Comes before the shell and the monitor query, since a process that is not DPI aware is told
    // 96 DPI and scaled sizes.
    Win32Shell::enable_per_monitor_dpi();
    Win32Shell shell;
    const auto monitor = shell.primary_monitor();
    if (!monitor) return 2;
    const auto rect = pill::pill_rect(*monitor);
    // PlacementAtEachDpi reads these five numbers back in the same order.
    std::printf("%d %d %d %d %d\n", rect.x, rect.y, rect.width, rect.height, monitor->work_area.height);
    return 0;
}

// Starts this same program in a child mode and returns what it wrote to stdout. If the process
// cannot start, exit_code is left as it was, so callers preset it to a value their check would
// reject.
std::string run_child(const wchar_t* argument, DWORD* exit_code) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Quoted because the path may contain spaces. The argument stays unquoted, so \"--exit-with
    // 7\" reaches the child as two arguments.
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + argument;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    // The pipe was made with both ends inheritable, but the child needs only the one it writes to.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return "could not start";
    }
    // While this process holds a write end, the pipe never reports its end and the read loop below
    // would wait forever.
    CloseHandle(write_end);
    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got) output.append(buffer, got);
    // The pipe can close slightly before the process is gone, and the exit code is final only
    // after that.
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    return output;
}

TEST(Win32Shell, AnExitCodeReachesTheProcess) {
    DWORD code = 0;
    run_child(L"--exit-with 7", &code);
    EXPECT_EQ(code, 7u);
}

// Sets the user's DPI in the registry. A process picks it up when it starts, which is why each
// placement is measured in a new child.
void set_log_pixels(DWORD dpi) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    RegCloseKey(key);
}

TEST(Pill, PlacementAtEachDpi) {
    struct Case {
        DWORD dpi;
        int width, height, gap;
    };
    // The pill scales with the DPI: at 144 the factor is 1.5, so 424 becomes 636, 49 becomes 73.5
    // and rounds to 74, and 14 becomes 21. With 96 last, the registry is left at the usual value.
    for (const Case c : {Case{144, 636, 74, 21}, Case{96, 424, 49, 14}}) {
        set_log_pixels(c.dpi);
        DWORD code = 1;
        const std::string out = run_child(L"--placement", &code);
        ASSERT_EQ(code, 0u) << out;
        int x = 0, y = 0, w = 0, h = 0, work_height = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %d", &x, &y, &w, &h, &work_height), 5) << out;
        EXPECT_EQ(w, c.width) << c.dpi;
        EXPECT_EQ(h, c.height) << c.dpi;
        // The pill's bottom edge lies one gap above the end of the work area: at 144 DPI, y is the
        // work height less 74 + 21 = 95.
        EXPECT_EQ(y + h + c.gap, work_height) << c.dpi;
    }
}

}  // namespace
}  // namespace quelvorant::shell

int main(int argc, char** argv) {
    // The child modes are handled before googletest starts, so that its output does not mix with
    // what the parent reads.
    if (argc == 3 && std::string(argv[1]) == "--exit-with") {
        quelvorant::shell::Win32Shell shell;
        const int code = std::atoi(argv[2]);
        // Calls exit from the start function, when the loop has hardly begun; run must still
        // return the code, which becomes the process's own.
        return shell.run([&] { shell.exit(code); });
    }
    if (argc == 2 && std::string(argv[1]) == "--placement") return quelvorant::shell::print_placement();
    if (argc == 2 && std::string(argv[1]) == "--missing-pages") return quelvorant::shell::count_missing_page_lines();
    testing::InitGoogleTest(&argc, argv);
    return quelvorant::testing::run_all_tests_checking_heaps();
}
