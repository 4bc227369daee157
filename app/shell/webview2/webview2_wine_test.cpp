// The system web-view host on the real shell, under Wine, against our fake runtime:
// a test-only EmbeddedBrowserWebView.dll installed in a temporary folder and
// registered in this prefix's registry the way the real runtime registers itself.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/assets/assets.h"
#include "app/assets/config.h"
#include "app/commands/dispatch.h"
#include "app/e2e/testing/program_process.h"
#include "app/shell/webview2/fake_runtime.h"
#include "app/shell/webview2/loader.h"
#include "app/shell/win32_shell.h"
#include "core/log.h"
#include "core/os/folders.h"
#include "core/os/text.h"

namespace quelvorant::webview2 {
namespace {

using namespace std::chrono_literals;
using shell::Win32Shell;
using shell::WindowOptions;

// Written to the registry by register_runtime and expected back as the environment's "target="
// when the registered runtime is used. Runs without that registration, or through the vendor's
// loader, expect kFallbackTargetVersion instead.
constexpr wchar_t kVersion[] = L"120.0.2210.91";

// The folder name is fixed, so files from an earlier run may still be there. That is why the
// copies below overwrite and the program's record file is removed before use.
std::filesystem::path install_root() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::filesystem::path(temp) / L"qv-webview2-fake";
}

// Puts `library` where the runtime's client library lives, below `name`; once per
// run, since a loaded library cannot be replaced.
std::filesystem::path install(const char* library, const wchar_t* name) {
    // The key is the folder name alone. A second call with the same name returns the folder
    // without looking at `library`, so two different libraries need two names.
    static std::set<std::wstring> done;
    const auto folder = install_root() / name;
    if (done.insert(name).second) {
        std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
        std::filesystem::copy_file(library, folder / kClientLibrary, std::filesystem::copy_options::overwrite_existing);
    }
    return folder;
}

// The 32-bit registry view is named here and again in unregister_runtime; both must use the same
// flag to reach the same keys. A failed assertion returns from this helper only, and the caller
// carries on.
void set_text(const wchar_t* key_path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: the 13 characters of kVersion make
    // (13 + 1) * 2 = 28 bytes with Windows' two-byte wchar_t.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The version and the folder live under two different keys, so both writes are needed for a full
// registration. Calling this again replaces the values, which lets a test point the registration
// at another folder.
void register_runtime(const std::filesystem::path& folder) {
    set_text(kRuntimeClients, kRuntimeVersionValue, kVersion);
    set_text(kRuntimeClientState, kRuntimeFolderValue, folder.wstring());
}

// The results are not looked at, since a key that is already gone is the state wanted here. SetUp
// therefore calls this before anything has been registered.
void unregister_runtime() {
    RegDeleteKeyExW(HKEY_CURRENT_USER, kRuntimeClients, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_CURRENT_USER, kRuntimeClientState, KEY_WOW64_32KEY, 0);
}

std::string narrow(const wchar_t* text) { return os::narrow(text ? std::wstring(text) : std::wstring()); }

// Must be written exactly as the fake writes a window at the start of its lines: lower-case hex,
// with no "0x" and no padding. Any other form would make calls_of find nothing.
std::string hex(HWND window) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    return buffer;
}

// The fake's control exports, from the very library the host loaded.
struct FakeRuntime {
    fake::ResetFn reset = nullptr;
    fake::CallsFn calls_fn = nullptr;
    fake::RaiseFn raise_fn = nullptr;

    // Loading the path the host also loads gives the same module, and so the same log. The module
    // is not freed here, which keeps the three function pointers valid after this object is gone.
    explicit FakeRuntime(const std::filesystem::path& library) {
        HMODULE module = LoadLibraryW(library.c_str());
        // The pointers stay null when the library cannot be loaded. Check ready() before using
        // them, because the methods below call through them without a test.
        if (!module) return;
        reset = reinterpret_cast<fake::ResetFn>(reinterpret_cast<void*>(GetProcAddress(module, fake::kReset)));
        calls_fn = reinterpret_cast<fake::CallsFn>(reinterpret_cast<void*>(GetProcAddress(module, fake::kCalls)));
        raise_fn = reinterpret_cast<fake::RaiseFn>(reinterpret_cast<void*>(GetProcAddress(module, fake::kRaise)));
    }
    bool ready() const { return reset && calls_fn && raise_fn; }

    // Asks the fake for its whole log each time and cuts it at the newlines. Only finished lines
    // count: "a\nb" gives just "a". The result is a copy, so a test that waits for a line has to
    // call this again.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        const std::string all = narrow(calls_fn());
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(all.substr(start, end - start));
        return lines;
    }
    // The calls about the web view inside `window`, without the window's name.
    std::vector<std::string> calls_of(HWND window) const {
        std::vector<std::string> lines;
        // The space after the handle belongs to the prefix: without it the lines of window 1a0
        // would also be taken for window 1a.
        const std::string prefix = hex(window) + " ";
        for (const auto& line : calls())
            if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
        return lines;
    }
    // `start` is a plain prefix, so "settings " gathers every settings line of the window, in the
    // order the calls were made. Lines that name no window, such as those starting with
    // "environment ", cannot be found this way; tests look for them in calls().
    std::vector<std::string> matching(HWND window, std::string_view start) const {
        std::vector<std::string> lines;
        for (const auto& line : calls_of(window))
            if (line.starts_with(start)) lines.push_back(line);
        return lines;
    }
    // Makes the fake raise `event` on the web view inside `window` and returns its answer as text,
    // such as "raised", "queued" or "cancelled". For "resource" the answer is the whole response,
    // which split takes apart. `first` and `second` carry the event's details, and their meaning
    // depends on the event.
    std::string raise(HWND window, const wchar_t* event, const std::wstring& first = L"",
                      const std::wstring& second = L"") const {
        // One character per byte: a served body comes back as it was sent.
        const wchar_t* raised = raise_fn(window, event, first.c_str(), second.c_str());
        std::string out;
        // A null answer gives an empty string. The cast keeps one byte for each character, so
        // bytes that are not ASCII, like those of a UTF-8 page, compare equal to the embedded
        // file.
        for (const wchar_t* c = raised; c && *c; ++c) out.push_back(static_cast<char>(*c));
        return out;
    }
};

// Raw bytes of a served body, as the fake hands them over (one character each).
struct Served {
    std::string status, headers, body;
};
// Expects the status, the headers and the body parted by the first two newlines; later ones belong
// to the body. "200\nA: b\nx\ny" gives "200", "A: b" and "x\ny". With fewer than two newlines the
// whole text becomes the status, so a failed comparison shows what came back.
Served split(const std::string& raised) {
    Served out;
    const auto first = raised.find('\n');
    // When there is no first newline, npos + 1 wraps to 0 and this search finds nothing either, so
    // the test below catches both cases.
    const auto second = raised.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {raised, {}, {}};
    out.status = raised.substr(0, first);
    out.headers = raised.substr(first + 1, second - first - 1);
    out.body = raised.substr(second + 1);
    return out;
}

// Runs a message loop inside the current task, so the shell and the fake can go on working while a
// test waits. It returns quietly when the time is up, so callers have to check the condition again
// afterwards.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG msg;
    while (!done() && std::chrono::steady_clock::now() < end) {
        // The queue is emptied before `done` is asked again, so more may have happened than the
        // condition named by the time this returns.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

// Posts `json` to the page and returns once the shell has handled the post.
void post_and_settle(Win32Shell& shell, const std::string& json) {
    bool handed = false;
    shell.post_to_page("main", json);
    // Queued behind the message, so the flag turns true only after the shell has dealt with it,
    // given that it runs posts in order. A check that nothing reached the page means little
    // without this, because the message might still be in the queue.
    shell.post([&] { handed = true; });
    pump_until([&] { return handed; });
}

// Runs `body` as a task inside the shell's own loop and returns once that loop has ended. A failed
// ASSERT in `body` leaves only `body`: the exit is still posted, the loop ends, and the checks
// after the call run as well.
void on_main_thread(Win32Shell& shell, const std::function<void()>& body) {
    shell.post([&] {
        body();
        // Posted, not called, so that tasks `body` left in the queue get their turn before the
        // loop ends.
        shell.post([&] { shell.exit(0); });
    });
    shell.run(nullptr);
}

// An unknown label gives a null handle, which the window functions and the fake's log then treat
// as no window of ours.
HWND hwnd_of(const Win32Shell& shell, std::string_view label) {
    return reinterpret_cast<HWND>(shell.native_handle(label).value_or(0));
}

// The shell puts its native line in a STATIC child of the window. With no such child the buffer
// stays empty and the answer is false. The text has to match the shell's wording to the letter.
bool shows_missing_text(HWND window) {
    HWND text = FindWindowExW(window, nullptr, L"STATIC", nullptr);
    wchar_t buffer[200]{};
    if (text) GetWindowTextW(text, buffer, 200);
    return std::wstring(buffer) == L"The Microsoft Edge WebView2 Runtime is needed to show this window.";
}

// The background 0x1C1C1E is 28, 28 and 30 in decimal, which is what the log must show after the
// opaque alpha: "put_DefaultBackgroundColor 255 28 28 30".
WindowOptions main_options() {
    return {.label = "main", .page = "index.html", .title = "Quelvorant", .width = 980, .height = 680,
            .visible = true, .background = 0x1C1C1E};
}
// Every report on the pill's page is appended to `drawn`: true when it is drawn, false when the
// native line takes its place. The callback keeps the bare pointer, so the vector has to be there
// whenever a report can come.
WindowOptions pill_options(std::vector<bool>* drawn) {
    WindowOptions options{.label = "pill", .page = "pill.html", .title = "Quelvorant Recording", .width = 424,
                          .height = 49, .visible = false, .decorations = false, .resizable = false,
                          .transparent = true, .always_on_top = true, .skip_taskbar = true, .focusable = false,
                          .focused = false};
    options.on_page_drawn = [drawn](bool yes) { drawn->push_back(yes); };
    return options;
}

// Opens both windows and waits until both pages are drawn.
void open_both(Win32Shell& shell, std::vector<bool>* pill_drawn) {
    // What create_window returns is true only for a failure, hence ASSERT_FALSE. The assertions
    // here leave this helper alone, so a caller goes on even when a window is missing.
    ASSERT_FALSE(shell.create_window(main_options()));
    ASSERT_FALSE(shell.create_window(pill_options(pill_drawn)));
    // page_loaded can turn true before the navigation completes, as the tests with
    // "hold-navigation" show. A test that depends on a finished document waits for the "completed"
    // line too.
    pump_until([&] { return shell.page_loaded("main") && shell.page_loaded("pill"); });
    ASSERT_TRUE(shell.page_loaded("main") && shell.page_loaded("pill"));
}

// Supplies the status behind "get_status". The model name is a marker that a test looks for in the
// reply, to show that the answer came from this context.
class StatusContext final : public commands::CommandContext {
public:
    AppStatus app_status() override {
        AppStatus status;
        status.model_name = "Fake Model";
        status.shortcut = "Ctrl+Win";
        return status;
    }
};

// Gives each test a registered fake runtime with an emptied log and default behaviour, and takes
// the registration away afterwards. `fake_` and the host share one loaded library, so what the
// host does through it can be read from the test. Tests that want another behaviour call reset
// again before they make their shell.
class WebView2Host : public testing::Test {
protected:
    void SetUp() override {
        // A run that was cut short may have left its keys behind, so they go before anything else
        // is set up.
        unregister_runtime();
        // A loader left beside this program by an earlier run would be taken first.
        if (!vendor_loader_checked_) {
            // A missing file is the usual case, so the error is dropped.
            std::error_code ignored;
            std::filesystem::remove(program_folder() / kVendorLoader, ignored);
            vendor_loader_checked_ = true;
        }
        folder_ = install(QV_FAKE_RUNTIME, L"installed");
        fake_ = std::make_unique<FakeRuntime>(folder_ / kClientLibrary);
        // Has to come before the reset below, which calls through one of these pointers.
        ASSERT_TRUE(fake_->ready());
        fake_->reset(L"");
        register_runtime(folder_);
    }
    void TearDown() override { unregister_runtime(); }

    std::filesystem::path folder_;
    std::unique_ptr<FakeRuntime> fake_;
    // Static because the test framework makes a new fixture object for each test, while this
    // removal is wanted once per process.
    static inline bool vendor_loader_checked_ = false;
};

// The checks on live state run inside the loop, and those on the fake's log after it has ended.
// The log stays readable because fake_ outlives the shell's loop.
TEST_F(WebView2Host, BothWindowsGetTheirPagesFromOneEnvironmentLockedDownToOurOrigin) {
    Win32Shell shell;
    std::vector<bool> pill_drawn;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        ASSERT_FALSE(shell.create_window(pill_options(&pill_drawn)));
        // Pending: nothing is drawn yet, and what is posted now waits for the page.
        EXPECT_FALSE(shell.page_loaded("main"));
        EXPECT_FALSE(shell.page_loaded("pill"));
        EXPECT_FALSE(shows_missing_text(hwnd_of(shell, "main")));
        // Two messages, so that the order of delivery can be checked as well as the fact of it.
        shell.post_to_page("main", R"({"event":"first","payload":1})");
        shell.post_to_page("main", R"({"event":"second","payload":2})");
        // page_loaded alone would be too early to stop: the "served" lines and the pill's report
        // are needed further down and may come later than it.
        pump_until([&] {
            return shell.page_loaded("main") && shell.page_loaded("pill") && !pill_drawn.empty() &&
                   !fake_->matching(hwnd_of(shell, "main"), "served").empty() &&
                   !fake_->matching(hwnd_of(shell, "pill"), "served").empty();
        });
        ASSERT_TRUE(shell.page_loaded("main"));
        ASSERT_TRUE(shell.page_loaded("pill"));
        EXPECT_EQ(pill_drawn, std::vector<bool>{true});
    });
    // Read after run has returned, so the shell must still know both windows by label at this
    // point.
    const HWND main = hwnd_of(shell, "main"), pill = hwnd_of(shell, "pill");

    // One environment for both, with our options and data under Local AppData.
    std::vector<std::string> environments;
    for (const auto& line : fake_->calls())
        if (line.starts_with("environment ")) environments.push_back(line);
    // Asserted, not merely expected, because the lines below index the first element.
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_TRUE(environments[0].starts_with("environment check=1 type=0 user-data=")) << environments[0];
    EXPECT_TRUE(environments[0].ends_with(" target=120.0.2210.91")) << environments[0];
    const auto local = os::system_folder_queries().known_folder(os::KnownFolder::LocalAppData);
    ASSERT_TRUE(local);
    // The space on each side pins the whole value. A folder further down, or one whose name only
    // starts the same way, would not match.
    EXPECT_NE(environments[0].find(" user-data=" + os::narrow((*local / L"Quelvorant" / L"WebView2").wstring()) + " "),
              std::string::npos)
        << environments[0];
    EXPECT_EQ(fake_->matching(main, "controller").size(), 1u);
    EXPECT_EQ(fake_->matching(pill, "controller").size(), 1u);

#ifdef NDEBUG
    // The expected value follows the build: developer tools are off with NDEBUG and on without it.
    // The shell and this test therefore have to be built in the same mode.
    const std::string dev_tools = "settings AreDevToolsEnabled 0";
#else
    const std::string dev_tools = "settings AreDevToolsEnabled 1";
#endif
    for (HWND window : {main, pill}) {
        const auto settings = fake_->matching(window, "settings ");
        // The whole list is compared, so a setting that is added, left out or moved in the shell
        // has to be changed here too.
        EXPECT_EQ(settings, (std::vector<std::string>{dev_tools,
                                "settings AreDefaultContextMenusEnabled 0", "settings IsStatusBarEnabled 0",
                                "settings IsZoomControlEnabled 0", "settings AreBrowserAcceleratorKeysEnabled 0",
                                "settings IsPasswordAutosaveEnabled 0", "settings IsGeneralAutofillEnabled 0"}));
        EXPECT_EQ(fake_->matching(window, "AddWebResourceRequestedFilter"),
                  std::vector<std::string>{"AddWebResourceRequestedFilter https://quelvorant.localhost/* 0"});
        // Exactly one handler each: none would leave the event unanswered, and two would answer it
        // twice.
        for (const char* event : {"add_NavigationStarting", "add_NewWindowRequested", "add_PermissionRequested",
                                  "add_ProcessFailed", "add_WebMessageReceived", "add_WebResourceRequested"})
            EXPECT_EQ(fake_->matching(window, event).size(), 1u) << event;
    }
    EXPECT_EQ(fake_->matching(main, "Navigate"), std::vector<std::string>{"Navigate https://quelvorant.localhost/"});
    EXPECT_EQ(fake_->matching(pill, "Navigate"), std::vector<std::string>{"Navigate https://quelvorant.localhost/pill"});
    // Each page was asked for and served with its policy.
    EXPECT_EQ(fake_->matching(main, "served"),
              std::vector<std::string>{"served https://quelvorant.localhost/ 200 with policy"});
    EXPECT_EQ(fake_->matching(pill, "served"),
              std::vector<std::string>{"served https://quelvorant.localhost/pill 200 with policy"});
    // The main page on the theme's colour; the pill's page on nothing at all.
    EXPECT_EQ(fake_->matching(main, "put_DefaultBackgroundColor"),
              std::vector<std::string>{"put_DefaultBackgroundColor 255 28 28 30"});
    EXPECT_EQ(fake_->matching(pill, "put_DefaultBackgroundColor"),
              std::vector<std::string>{"put_DefaultBackgroundColor 0 0 0 0"});
    // The hidden pill's web view is invisible.
    EXPECT_EQ(fake_->matching(pill, "put_IsVisible").front(), "put_IsVisible 0");
    // What waited for the page arrived in order, once, and only once the page could take it.
    EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson"),
              (std::vector<std::string>{R"(PostWebMessageAsJson {"event":"first","payload":1})",
                                        R"(PostWebMessageAsJson {"event":"second","payload":2})"}));
    // A "dropped" line is how the fake shows a message that was handed over before the page could
    // take it.
    EXPECT_TRUE(fake_->matching(main, "dropped").empty());
    EXPECT_TRUE(fake_->matching(pill, "PostWebMessageAsJson").empty());
}

// A message posted before the page's document is there would be lost: it waits
// for the navigation's completion, or for the page's first message if that comes first.
TEST_F(WebView2Host, MessagesWaitUntilThePageCanTakeThemAndArriveOnceInOrder) {
    // With the default behaviour the navigation completes by itself. With "hold-navigation" it
    // does not, so the page's own message is the only thing that can release the queue.
    struct Case {
        const wchar_t* behaviour;
        bool page_speaks_first;
    };
    const Case cases[] = {{L"", false}, {L"hold-navigation", true}};
    const std::string first = R"({"event":"first","payload":1})", second = R"({"event":"second","payload":2})",
                      third = R"({"event":"third","payload":3})";
    for (const auto& c : cases) {
        const std::string name = c.page_speaks_first ? "the page speaks first" : "the navigation completes";
        // The behaviour has to be set before the shell exists, since creating the window already
        // starts the web view.
        fake_->reset(c.behaviour);
        Win32Shell shell;
        std::vector<std::string> received;
        shell.on_page_message([&](std::string_view, std::string_view json) { received.emplace_back(json); });
        on_main_thread(shell, [&] {
            ASSERT_FALSE(shell.create_window(main_options()));
            const HWND main = hwnd_of(shell, "main");
            shell.post_to_page("main", first);
            pump_until([&] { return shell.page_loaded("main") && !fake_->matching(main, "served").empty(); });
            ASSERT_TRUE(shell.page_loaded("main")) << name;
            // In the default case the navigation may complete before or after this post. Both ways
            // must end in the same order, first and then second.
            post_and_settle(shell, second);
            if (c.page_speaks_first) {
                // Shows that the case is what it claims to be: the page has been served, its
                // navigation is still open, and both messages are waiting.
                EXPECT_TRUE(fake_->matching(main, "completed").empty()) << name;
                EXPECT_TRUE(fake_->matching(main, "PostWebMessageAsJson").empty()) << name;
                EXPECT_EQ(fake_->raise(main, L"message", L"https://quelvorant.localhost/", L"{\"hello\":1}"), "raised");
            }
            // Waits for two lines, since stopping at one could catch the queue half delivered.
            pump_until([&] { return fake_->matching(main, "PostWebMessageAsJson").size() >= 2; });
            EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson"),
                      (std::vector<std::string>{"PostWebMessageAsJson " + first, "PostWebMessageAsJson " + second}))
                << name;
            // From then on a message goes straight to the page.
            post_and_settle(shell, third);
            EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson").back(), "PostWebMessageAsJson " + third) << name;
            EXPECT_TRUE(fake_->matching(main, "dropped").empty()) << name;
        });
        // The message that releases the queue is also an ordinary one and must reach the handler.
        // In the other case the page says nothing, so nothing may be recorded.
        EXPECT_EQ(received, c.page_speaks_first ? std::vector<std::string>{"{\"hello\":1}"} : std::vector<std::string>{})
            << name;
    }
}

// Neither a load reported failed (the runtime reports some before the real one)
// nor a message another web view raised means this page's document is there:
// what waits stays queued until the load that succeeds, then arrives in order.
TEST_F(WebView2Host, OnlyASuccessfulLoadReleasesWhatWaitsForThePage) {
    // `first` and `second` are passed straight to raise. For "completed" they are the success flag
    // and the web error status, so "0" and "7" report a failed load with status 7. For a message
    // they are the source address and the JSON.
    struct Case {
        const char* name;
        const wchar_t* event;
        const wchar_t* first;
        const wchar_t* second;
    };
    const Case cases[] = {
        {"a failed load first", L"completed", L"0", L"7"},
        {"another web view's message first", L"message-from-another-view", L"https://quelvorant.localhost/",
         L"{\"hello\":1}"},
    };
    const std::string first = R"({"event":"first","payload":1})", second = R"({"event":"second","payload":2})";
    for (const auto& c : cases) {
        // The navigation is held so that it cannot complete by itself and release the queue before
        // the event under test has been raised.
        fake_->reset(L"hold-navigation");
        Win32Shell shell;
        std::vector<std::string> received;
        shell.on_page_message([&](std::string_view, std::string_view json) { received.emplace_back(json); });
        on_main_thread(shell, [&] {
            ASSERT_FALSE(shell.create_window(main_options()));
            const HWND main = hwnd_of(shell, "main");
            shell.post_to_page("main", first);
            pump_until([&] { return shell.page_loaded("main") && !fake_->matching(main, "served").empty(); });
            ASSERT_TRUE(shell.page_loaded("main")) << c.name;
            EXPECT_EQ(fake_->raise(main, c.event, c.first, c.second), "raised") << c.name;
            // Settled first, so that the empty list below shows waiting messages and not a post
            // still on its way.
            post_and_settle(shell, second);
            EXPECT_TRUE(fake_->matching(main, "PostWebMessageAsJson").empty()) << c.name;

            // The flag "1" reports success, and this is the event that must let both messages
            // through.
            EXPECT_EQ(fake_->raise(main, L"completed", L"1"), "raised") << c.name;
            pump_until([&] { return fake_->matching(main, "PostWebMessageAsJson").size() >= 2; });
            EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson"),
                      (std::vector<std::string>{"PostWebMessageAsJson " + first, "PostWebMessageAsJson " + second}))
                << c.name;
            EXPECT_EQ(fake_->matching(main, "dropped"), std::vector<std::string>{}) << c.name;
        });
        // The other view's message came from our own origin, yet it must not reach the handler,
        // because it was not raised by this window's web view.
        EXPECT_EQ(received, std::vector<std::string>{}) << c.name;
    }
}

// The first keys after start belong to the page, though the window was activated
// before its page was there to take the focus.
TEST_F(WebView2Host, APageThatBecomesReadyInsideTheActiveWindowTakesTheFocus) {
    // A visible window is active once it has been created and must pass the focus on exactly once.
    // A hidden one is not active, and its page must leave the focus alone.
    struct Case {
        bool visible;
        std::vector<std::string> focus;
    };
    const Case cases[] = {{true, {"MoveFocus 0"}}, {false, {}}};
    for (const auto& c : cases) {
        fake_->reset(L"");
        Win32Shell shell;
        on_main_thread(shell, [&] {
            auto options = main_options();
            options.visible = c.visible;
            ASSERT_FALSE(shell.create_window(options));
            const HWND main = hwnd_of(shell, "main");
            // Checks the starting point: activation comes while the page is still missing, so the
            // focus has to be moved later, when the page is ready.
            EXPECT_EQ(GetActiveWindow() == main, c.visible);
            EXPECT_FALSE(shell.page_loaded("main"));
            // Waits for the completed navigation, so that an empty list in the hidden case is not
            // simply a matter of looking too soon.
            pump_until([&] { return shell.page_loaded("main") && !fake_->matching(main, "completed").empty(); });
            ASSERT_TRUE(shell.page_loaded("main"));
            EXPECT_EQ(fake_->matching(main, "MoveFocus"), c.focus) << "visible " << c.visible;
        });
    }
}

TEST_F(WebView2Host, PagesAreServedFromMemoryAndNothingLeavesTheOrigin) {
    Win32Shell shell;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        pump_until([&] { return shell.page_loaded("main"); });
        ASSERT_TRUE(shell.page_loaded("main"));
        const HWND main = hwnd_of(shell, "main");
        // Built from the same configuration as the served header, so a change of policy needs no
        // change here.
        const std::string policy = "Content-Security-Policy: " + config::content_security_policy();
        const auto index = assets::serve_asset("/");
        const auto pill = assets::serve_asset("/pill.html");
        ASSERT_TRUE(index && pill);

        struct Case {
            const wchar_t* uri;
            std::string status;
            std::string content_type;
            const std::string* body;  // null: not checked
            bool policy;
        };
        const Case cases[] = {
            {L"https://quelvorant.localhost/", "200", "text/html", &index->body, true},
            {L"https://quelvorant.localhost/?from=tray#top", "200", "text/html", &index->body, true},
            {L"https://quelvorant.localhost/pill?x=1", "200", "text/html", &pill->body, true},
            // A script that is not there: serve_asset's fallback, the main page with its policy.
            {L"https://quelvorant.localhost/assets/missing-AAAAAAAA.js", "200", "text/html", &index->body, true},
            {L"https://elsewhere.example/", "403", "", nullptr, false},
        };
        for (const auto& c : cases) {
            // The request is raised by hand, so addresses the page would not ask for by itself can
            // be tried as well.
            const Served served = split(fake_->raise(main, L"resource", c.uri));
            const std::string uri = os::narrow(c.uri);
            EXPECT_EQ(served.status, c.status) << uri;
            if (!c.content_type.empty()) {
                EXPECT_TRUE(served.headers.starts_with("Content-Type: " + c.content_type)) << uri << served.headers;
            }
            // Compared as two truth values: the policy must be there for our pages and must be
            // absent from the refusal.
            EXPECT_EQ(served.headers.find(policy) != std::string::npos, c.policy) << uri;
            if (c.body) {
                EXPECT_EQ(served.body, *c.body) << uri;
            }
        }

        EXPECT_EQ(fake_->raise(main, L"navigation", L"https://example.com/"), "cancelled");
        // The right host over plain http is still another origin, so it is refused like a foreign
        // site.
        EXPECT_EQ(fake_->raise(main, L"navigation", L"http://quelvorant.localhost/"), "cancelled");
        EXPECT_EQ(fake_->raise(main, L"navigation", L"https://quelvorant.localhost/pill"), "allowed");
        EXPECT_EQ(fake_->raise(main, L"new-window", L"https://example.com/"), "handled");
        EXPECT_EQ(fake_->raise(main, L"permission"), "state 2");
    });
}

TEST_F(WebView2Host, PageCallsCarryTheReceivingWindowAndAnswersReachOnlyThatWindow) {
    Win32Shell shell;
    commands::Runtime runtime;
    StatusContext context;
    // Connected before the loop starts, so the first message from a page already finds its
    // handler.
    commands::connect_commands(shell, runtime, context);
    std::vector<std::pair<std::string, std::string>> received;
    on_main_thread(shell, [&] {
        std::vector<bool> drawn;
        open_both(shell, &drawn);
        const HWND main = hwnd_of(shell, "main"), pill = hwnd_of(shell, "pill");

        // A label inside the message is the page's word only; the window is the receiver.
        EXPECT_EQ(fake_->raise(main, L"message", L"https://quelvorant.localhost/",
                               LR"({"id":7,"cmd":"get_status","args":{},"label":"pill"})"),
                  "raised");
        pump_until([&] { return !fake_->matching(main, "PostWebMessageAsJson").empty(); });
        const auto replies = fake_->matching(main, "PostWebMessageAsJson");
        // The size is asserted because the next lines read the first reply. The id 7 in it must be
        // the one the page sent, which is how the page matches an answer to its call.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(replies[0].starts_with(R"(PostWebMessageAsJson {"id":7,"ok":{)")) << replies[0];
        EXPECT_NE(replies[0].find("Fake Model"), std::string::npos) << replies[0];
        EXPECT_TRUE(fake_->matching(pill, "PostWebMessageAsJson").empty());

        // Events go to their one window.
        shell.emit("pill", "pill-state", R"({"kind":"processing"})");
        pump_until([&] { return !fake_->matching(pill, "PostWebMessageAsJson").empty(); });
        EXPECT_EQ(fake_->matching(pill, "PostWebMessageAsJson"),
                  std::vector<std::string>{
                      R"(PostWebMessageAsJson {"event":"pill-state","payload":{"kind":"processing"}})"});
        EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson").size(), 1u);

        // A message from any other origin goes nowhere.
        shell.on_page_message([&](std::string_view label, std::string_view json) { received.emplace_back(label, json); });
        fake_->raise(main, L"message", L"https://elsewhere.example/", LR"({"id":8,"cmd":"get_status","args":{}})");
        fake_->raise(pill, L"message", L"https://quelvorant.localhost/pill", LR"({"id":9,"cmd":"pill_state","args":{}})");
    });
    EXPECT_EQ(received, (std::vector<std::pair<std::string, std::string>>{
                            {"pill", R"({"id":9,"cmd":"pill_state","args":{}})"}}));
}

TEST_F(WebView2Host, TheWebViewFollowsItsWindowAndOnlyTheMainPageTakesTheFocus) {
    Win32Shell shell;
    on_main_thread(shell, [&] {
        std::vector<bool> drawn;
        open_both(shell, &drawn);
        const HWND main = hwnd_of(shell, "main"), pill = hwnd_of(shell, "pill");
        // Opening the windows has already left bounds and visibility lines in the log. Emptying it
        // ties the checks below to the changes made here.
        fake_->reset(L"");

        // Sizing a window of the same thread sends its messages before the call returns, so the
        // log can be read at once without pumping.
        SetWindowPos(main, nullptr, 0, 0, 700, 500, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(main, &client);
        // The web view fills the client area, which is smaller than the 700 by 500 asked for when
        // the window has a frame. The expected numbers are therefore read from the window.
        const std::string bounds = "put_Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom);
        EXPECT_EQ(fake_->matching(main, "put_Bounds").back(), bounds);

        SetWindowPos(main, nullptr, 40, 50, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
        EXPECT_FALSE(fake_->matching(main, "NotifyParentWindowPositionChanged").empty());

        // A move to a monitor of another DPI: the suggested rectangle is taken.
        RECT suggested{100, 120, 100 + 900, 120 + 640};
        // 144 is one and a half times the normal 96 dots per inch. The rectangle is 900 wide and
        // starts at 100, 120, and the window must take it as it stands and not scale it a second
        // time.
        SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        RECT now{};
        GetWindowRect(main, &now);
        EXPECT_EQ(now.left, 100);
        EXPECT_EQ(now.right - now.left, 900);
        GetClientRect(main, &client);
        EXPECT_EQ(fake_->matching(main, "put_Bounds").back(),
                  "put_Bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));

        fake_->reset(L"");
        ShowWindow(main, SW_MINIMIZE);
        // Minimizing and hiding have to reach the web view separately, because it has a visibility
        // of its own beside that of its window.
        EXPECT_EQ(fake_->matching(main, "put_IsVisible").back(), "put_IsVisible 0");
        ShowWindow(main, SW_RESTORE);
        EXPECT_EQ(fake_->matching(main, "put_IsVisible").back(), "put_IsVisible 1");
        shell.hide("main");
        EXPECT_EQ(fake_->matching(main, "put_IsVisible").back(), "put_IsVisible 0");
        shell.show("main");
        EXPECT_EQ(fake_->matching(main, "put_IsVisible").back(), "put_IsVisible 1");

        // The pill is shown the way the pill shows itself, never activated.
        SetWindowPos(pill, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_EQ(fake_->matching(pill, "put_IsVisible").back(), "put_IsVisible 1");

        // Showing and restoring the main window may have activated it, so earlier focus lines are
        // cleared before the two activations below are counted.
        fake_->reset(L"");
        // Both windows get the same activation message. Only the main one passes it on to its
        // page, since pill_options sets focusable to false.
        SendMessageW(main, WM_ACTIVATE, WA_ACTIVE, 0);
        SendMessageW(pill, WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_EQ(fake_->matching(main, "MoveFocus"), std::vector<std::string>{"MoveFocus 0"});
        EXPECT_TRUE(fake_->matching(pill, "MoveFocus").empty());
    });
}

TEST_F(WebView2Host, FocusAndBlurComeFromActivationNotFromFocusMovingIntoThePage) {
    Win32Shell shell;
    std::vector<shell::WindowEvent> events;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        pump_until([&] { return shell.page_loaded("main"); });
        // Installed after the page has loaded, so that the activation from creating the window is
        // not among the recorded events.
        shell.on_window_event([&](std::string_view label, shell::WindowEvent event) {
            if (label == "main") events.push_back(event);
            return true;
        });
        const HWND main = hwnd_of(shell, "main");
        // The window loses activation and gets it back by a click, which must give one Blurred and
        // then one Focused.
        SendMessageW(main, WM_ACTIVATE, WA_INACTIVE, 0);
        SendMessageW(main, WM_ACTIVATE, WA_CLICKACTIVE, 0);
        // Focus moving to and from a child (the page) is no window event.
        SendMessageW(main, WM_KILLFOCUS, 0, 0);
        SendMessageW(main, WM_SETFOCUS, 0, 0);
    });
    // Exactly two events: had the focus messages been counted as well, there would be four.
    EXPECT_EQ(events, (std::vector<shell::WindowEvent>{shell::WindowEvent::Blurred, shell::WindowEvent::Focused}));
}

TEST_F(WebView2Host, ABrowserProcessEndingRecreatesOnceAndTheSecondTimeWithinAMinuteLeavesTheNativeLine) {
    // Installed before the shell so that its log lines are caught, and read after the loop has
    // ended.
    auto capture = log::CaptureSink::install();
    Win32Shell shell;
    std::vector<bool> pill_drawn;
    on_main_thread(shell, [&] {
        open_both(shell, &pill_drawn);
        const HWND main = hwnd_of(shell, "main"), pill = hwnd_of(shell, "pill");
        // Cleared so that the counts below cover the recreation alone. In particular, one
        // "environment " line then means that one new environment was made for both windows.
        fake_->reset(L"");

        // Both views report the end; the pill's report arrives while the main view is being closed.
        EXPECT_EQ(fake_->raise(main, L"process-failed", L"0"), "queued");
        // A new "Navigate" line in both windows shows that the recreation has come as far as
        // loading the pages.
        pump_until([&] { return fake_->matching(main, "Navigate").size() == 1 && fake_->matching(pill, "Navigate").size() == 1; });
        int environments = 0;
        // The comparison yields a bool, which adds 1 for each matching line.
        for (const auto& line : fake_->calls()) environments += line.starts_with("environment ");
        EXPECT_EQ(environments, 1);
        EXPECT_EQ(fake_->matching(main, "Close").size(), 1u);
        EXPECT_EQ(fake_->matching(pill, "Close").size(), 1u);
        EXPECT_EQ(fake_->matching(main, "controller").size(), 1u);
        EXPECT_EQ(fake_->matching(pill, "controller").size(), 1u);
        // The first report came when the windows were opened, the second must come from the
        // recreated page.
        pump_until([&] { return pill_drawn.size() == 2; });
        EXPECT_TRUE(shell.page_loaded("main"));
        EXPECT_FALSE(shows_missing_text(main));

        // The second end follows within moments of the first, well inside the minute, so this time
        // the shell must give up.
        EXPECT_EQ(fake_->raise(main, L"process-failed", L"0"), "queued");
        pump_until([&] { return !shell.page_loaded("main") && !shell.page_loaded("pill") && pill_drawn.size() == 3; });
        EXPECT_FALSE(shell.page_loaded("main"));
        EXPECT_FALSE(shell.page_loaded("pill"));
        EXPECT_TRUE(shows_missing_text(main));
        EXPECT_TRUE(shows_missing_text(pill));
        // One entry for each stage: drawn at the start, drawn again after the recreation, then
        // given up.
        EXPECT_EQ(pill_drawn, (std::vector<bool>{true, true, false}));
        // The shell may accept or refuse a post to a page that is gone. What must not happen is
        // that it reports success and the message also reaches a web view.
        EXPECT_FALSE(shell.post_to_page("main", "{}") && !fake_->matching(main, "PostWebMessageAsJson {}").empty());
    });
    const auto errors = capture->matching("the pages cannot be shown: the web view's browser process ended twice within a minute");
    // Two windows lost their pages, but they share one cause, so one line is enough.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log::Level::Error);
}

TEST_F(WebView2Host, ARendererEndingReloadsOnlyItsPageOnceAMinuteThenLeavesTheNativeLine) {
    Win32Shell shell;
    std::vector<bool> pill_drawn;
    on_main_thread(shell, [&] {
        open_both(shell, &pill_drawn);
        const HWND main = hwnd_of(shell, "main"), pill = hwnd_of(shell, "pill");
        // The first load has to be over before the log is cleared. Otherwise its late "completed"
        // line would show up among those of the reload.
        pump_until([&] { return !fake_->matching(main, "completed").empty(); });
        fake_->reset(L"");
        // Detail "1" stands for the renderer here, where "0" in the test above ended the browser
        // process. The answer is "raised", so the handler has already run and the reload can be
        // checked without pumping.
        EXPECT_EQ(fake_->raise(main, L"process-failed", L"1"), "raised");
        EXPECT_EQ(fake_->matching(main, "Reload").size(), 1u);
        // The page counts as loaded even while it is being loaded again, so page_loaded cannot
        // tell whether a message will go out at once.
        EXPECT_TRUE(shell.page_loaded("main"));
        // What is sent meanwhile waits for the new document.
        shell.post_to_page("main", R"({"event":"after","payload":1})");
        pump_until([&] { return !fake_->matching(main, "PostWebMessageAsJson").empty(); });
        EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson"),
                  std::vector<std::string>{R"(PostWebMessageAsJson {"event":"after","payload":1})"});
        EXPECT_TRUE(fake_->matching(main, "dropped").empty());

        // A second end within the minute: the page is given up, the other one lives on.
        EXPECT_EQ(fake_->raise(main, L"process-failed", L"1"), "raised");
        pump_until([&] { return shows_missing_text(main); });
        // Still the one reload from the first end: the second must lead to the native line and not
        // to another attempt.
        EXPECT_EQ(fake_->matching(main, "Reload").size(), 1u);
        EXPECT_TRUE(shows_missing_text(main));
        EXPECT_FALSE(shell.page_loaded("main"));
        EXPECT_TRUE(fake_->matching(pill, "Reload").empty());
        EXPECT_TRUE(shell.page_loaded("pill"));
        EXPECT_FALSE(shows_missing_text(pill));
        // No second report: the pill's page was neither drawn again nor given up.
        EXPECT_EQ(pill_drawn, std::vector<bool>{true});
    });
}

// A load of the page's own that fails is tried again, as a renderer's end is;
// what waits arrives once a load succeeds. A failure the runtime reports of a
// navigation the page never started changes nothing.
TEST_F(WebView2Host, APageWhoseOwnLoadFailsIsLoadedAgain) {
    // Holding the navigation lets the test decide when a load ends and how.
    fake_->reset(L"hold-navigation");
    auto capture = log::CaptureSink::install();
    Win32Shell shell;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        const HWND main = hwnd_of(shell, "main");
        // Posted before the first load and expected after the second, so the queue has to survive
        // a failed load and the reload.
        shell.post_to_page("main", R"({"event":"first","payload":1})");
        pump_until([&] { return shell.page_loaded("main") && !fake_->matching(main, "served").empty(); });
        ASSERT_TRUE(shell.page_loaded("main"));

        // "completed-other" reports a failure with status 14 for a navigation that is not the
        // page's own. It must not use up the one reload, which the next failure needs.
        EXPECT_EQ(fake_->raise(main, L"completed-other", L"0", L"14"), "raised");
        EXPECT_TRUE(fake_->matching(main, "Reload").empty());
        EXPECT_EQ(fake_->raise(main, L"completed", L"0", L"9"), "raised");
        EXPECT_EQ(fake_->matching(main, "Reload").size(), 1u);
        // The second "served" line shows that the reload really asked for the page again.
        pump_until([&] { return fake_->matching(main, "served").size() == 2; });
        EXPECT_EQ(fake_->matching(main, "served").size(), 2u);

        EXPECT_EQ(fake_->raise(main, L"completed", L"1"), "raised");
        pump_until([&] { return !fake_->matching(main, "PostWebMessageAsJson").empty(); });
        EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson"),
                  std::vector<std::string>{R"(PostWebMessageAsJson {"event":"first","payload":1})"});
        EXPECT_TRUE(shell.page_loaded("main"));
        EXPECT_FALSE(shows_missing_text(main));
    });
    // Status 9 is the second detail given to raise above. There is one line only, because the
    // other navigation's failure with status 14 is not logged as a reload.
    EXPECT_EQ(capture->matching("the page did not load (web error status 9); loading the page again").size(), 1u);
}

// Tried again within the minute and failing once more, the page is given up like
// one whose renderer keeps ending: the window says in plain text what is missing.
TEST_F(WebView2Host, APageWhoseLoadKeepsFailingLeavesTheNativeLine) {
    // With this behaviour the loads fail by themselves, so no event has to be raised by hand and
    // the shell runs through its retry alone.
    fake_->reset(L"fail-navigation");
    auto capture = log::CaptureSink::install();
    Win32Shell shell;
    std::vector<bool> pill_drawn;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        ASSERT_FALSE(shell.create_window(pill_options(&pill_drawn)));
        const HWND main = hwnd_of(shell, "main"), pill = hwnd_of(shell, "pill");
        pump_until([&] { return shows_missing_text(main) && shows_missing_text(pill); });
        // For each window: one navigation that fails, one reload that fails too, and so two
        // "failed " lines. A third attempt would show up in these counts.
        for (HWND window : {main, pill}) {
            EXPECT_TRUE(shows_missing_text(window));
            EXPECT_EQ(fake_->matching(window, "Navigate").size(), 1u);
            EXPECT_EQ(fake_->matching(window, "Reload").size(), 1u);
            EXPECT_EQ(fake_->matching(window, "failed ").size(), 2u);
        }
        EXPECT_FALSE(shell.page_loaded("main"));
        EXPECT_FALSE(shell.page_loaded("pill"));
        // The pill was reported as drawn before its load failed, and taken back when the page was
        // given up.
        EXPECT_EQ(pill_drawn, (std::vector<bool>{true, false}));
    });
    // One line for the single reload of each of the two windows.
    EXPECT_EQ(capture->matching("the page did not load (web error status 9); loading the page again").size(), 2u);
}

// A page whose document never arrives holds only so much of what is posted to
// it: the oldest go, which is said once, and the newest arrive in order.
TEST_F(WebView2Host, WhatWaitsForAPageThatNeverLoadsIsBounded) {
    fake_->reset(L"hold-navigation");
    auto capture = log::CaptureSink::install();
    Win32Shell shell;
    // Four times the limit, so that three quarters must be thrown away. If the limit were 10,
    // messages 0 to 39 would be posted and 30 to 39 would arrive.
    const std::size_t posted = 4 * shell::kMaxWaitingPageMessages;
    const auto message = [](std::size_t n) { return R"({"event":"n","payload":)" + std::to_string(n) + "}"; };
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        const HWND main = hwnd_of(shell, "main");
        // The first half is posted before the page is there and the second half while its
        // navigation is held. The bound has to hold across both stages, not for each one
        // separately.
        for (std::size_t n = 0; n < posted / 2; ++n) shell.post_to_page("main", message(n));
        pump_until([&] { return shell.page_loaded("main") && !fake_->matching(main, "served").empty(); });
        ASSERT_TRUE(shell.page_loaded("main"));
        for (std::size_t n = posted / 2; n < posted - 1; ++n) shell.post_to_page("main", message(n));
        // The last message is settled, so that the whole queue has been dealt with before the load
        // is allowed to complete.
        post_and_settle(shell, message(posted - 1));
        EXPECT_TRUE(fake_->matching(main, "PostWebMessageAsJson").empty());

        EXPECT_EQ(fake_->raise(main, L"completed", L"1"), "raised");
        // Stops at the first line, while the comparison below wants them all: the queue is
        // expected to go out in one piece.
        pump_until([&] { return !fake_->matching(main, "PostWebMessageAsJson").empty(); });
        std::vector<std::string> expected;
        for (std::size_t n = posted - shell::kMaxWaitingPageMessages; n < posted; ++n)
            expected.push_back("PostWebMessageAsJson " + message(n));
        EXPECT_EQ(fake_->matching(main, "PostWebMessageAsJson"), expected);
    });
    // Many messages were thrown away, but the log must say so just once.
    EXPECT_EQ(capture->matching("messages wait for a page that has not loaded").size(), 1u);
}

// The creation fails either at the environment, which both windows share, or at the controller,
// which each window has for itself. Both must end the same way.
TEST_F(WebView2Host, AFailedCreationLeavesTheNativeLine) {
    for (const wchar_t* behaviour : {L"fail-environment", L"fail-controller"}) {
        fake_->reset(behaviour);
        Win32Shell shell;
        std::vector<bool> pill_drawn;
        on_main_thread(shell, [&] {
            ASSERT_FALSE(shell.create_window(main_options()));
            ASSERT_FALSE(shell.create_window(pill_options(&pill_drawn)));
            pump_until([&] { return shows_missing_text(hwnd_of(shell, "main")) && !pill_drawn.empty(); });
            EXPECT_TRUE(shows_missing_text(hwnd_of(shell, "main"))) << os::narrow(behaviour);
            EXPECT_TRUE(shows_missing_text(hwnd_of(shell, "pill"))) << os::narrow(behaviour);
            EXPECT_FALSE(shell.page_loaded("main"));
            // A single false with no true before it: the pill's page was never reported as drawn.
            EXPECT_EQ(pill_drawn, std::vector<bool>{false}) << os::narrow(behaviour);
        });
    }
}

TEST_F(WebView2Host, AFailedEnvironmentIsTriedOnceMore) {
    struct Case {
        const wchar_t* behaviour;
        bool drawn;
    };
    // In the first case only the first attempt fails, so the second draws the page. In the other
    // both fail and the window falls back to its native line.
    const Case cases[] = {{L"fail-first-environment", true}, {L"fail-environment", false}};
    for (const auto& c : cases) {
        fake_->reset(c.behaviour);
        Win32Shell shell;
        on_main_thread(shell, [&] {
            ASSERT_FALSE(shell.create_window(main_options()));
            const HWND main = hwnd_of(shell, "main");
            // Ends on either outcome, so the expected failure does not have to wait for the time
            // limit.
            pump_until([&] { return shell.page_loaded("main") || shows_missing_text(main); });
            EXPECT_EQ(shell.page_loaded("main"), c.drawn) << os::narrow(c.behaviour);
            EXPECT_EQ(shows_missing_text(main), !c.drawn) << os::narrow(c.behaviour);
        });
        int environments = 0;
        for (const auto& line : fake_->calls()) environments += line.starts_with("environment ");
        // Two attempts in both cases: the success needed the second one, and the failure must not
        // lead to a third.
        EXPECT_EQ(environments, 2) << os::narrow(c.behaviour);
    }
}

TEST_F(WebView2Host, AFixedVersionFolderNamedByTheEnvironmentIsUsedWithoutARegistration) {
    // Takes away what SetUp registered, so that the variable is the only way left to find the
    // runtime.
    unregister_runtime();
    ASSERT_TRUE(SetEnvironmentVariableW(kFixedFolderVariable, folder_.c_str()));
    Win32Shell shell;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        pump_until([&] { return shell.page_loaded("main"); });
        EXPECT_TRUE(shell.page_loaded("main"));
    });
    // A null value deletes the variable. It belongs to the whole process, and the tests that run
    // later would otherwise find this folder too.
    SetEnvironmentVariableW(kFixedFolderVariable, nullptr);
    std::vector<std::string> environments;
    for (const auto& line : fake_->calls())
        if (line.starts_with("environment ")) environments.push_back(line);
    ASSERT_EQ(environments.size(), 1u);
    // "type=1" marks the fixed folder, where the registered runtime in the first test gave
    // "type=0".
    EXPECT_TRUE(environments[0].starts_with("environment check=1 type=1 ")) << environments[0];
    // No version is registered in this case, so the fallback takes its place.
    EXPECT_TRUE(environments[0].ends_with(" target=" + os::narrow(kFallbackTargetVersion))) << environments[0];
}

// Once on the real program: both windows get their pages, and the first status,
// sent while the main page was still being made, reaches it.
TEST_F(WebView2Host, TheProgramDrawsBothWindowsWithTheRuntime) {
    app::testing::forget_program();
    const auto record = install_root() / L"program-record.txt";
    // Lines left from an earlier run would satisfy the waits below before the new program had done
    // anything.
    std::filesystem::remove(record);
    // The program is a process of its own with its own copy of the fake, so fake_ cannot see its
    // calls. The variable tells that copy which file to write them to.
    app::testing::ProgramProcess program(QV_PROGRAM, {}, {L"QV_FAKE_WEBVIEW2_RECORD=" + record.wstring()});
    // Opens and reads the whole file on each call, because the program is still writing to it. A
    // file that does not exist yet reads as empty text.
    const auto text = [&] {
        std::string all;
        if (FILE* file = _wfopen(record.c_str(), L"rb")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
            std::fclose(file);
        }
        return all;
    };
    // Both pages have to be served before the windows are looked at. On failure the record and the
    // program's log are printed, since the process itself cannot be inspected from here.
    ASSERT_TRUE(app::testing::wait_until([&] {
        return text().find("served https://quelvorant.localhost/pill 200 with policy") != std::string::npos &&
               text().find("served https://quelvorant.localhost/ 200 with policy") != std::string::npos;
    })) << text() << app::testing::log_text();
    ASSERT_TRUE(app::testing::wait_until([&] { return app::testing::count_in_log("quelvorant_app: ready") > 0; }));
    const HWND main = program.main_window();
    const HWND pill = program.find_window(L"QuelvorantWindow", L"Quelvorant Recording");
    ASSERT_TRUE(main && pill);
    const std::string all = text();
    const auto lines_of = [&](HWND window, std::string_view start) {
        std::vector<std::string> lines;
        // Compared only at the start of a line, so the same text inside another call's arguments
        // is not counted. Unlike matching, this keeps the window's name in the result.
        const std::string prefix = hex(window) + " " + std::string(start);
        for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            if (all.compare(at, prefix.size(), prefix) == 0) lines.push_back(all.substr(at, end - at));
        return lines;
    };
    const auto local = os::system_folder_queries().known_folder(os::KnownFolder::LocalAppData);
    ASSERT_TRUE(local);
    EXPECT_NE(all.find("environment check=1 type=0 user-data=" +
                       os::narrow((*local / L"Quelvorant" / L"WebView2").wstring()) + " target=120.0.2210.91\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(lines_of(main, "controller").size(), 1u) << all;
    EXPECT_EQ(lines_of(pill, "controller").size(), 1u) << all;
    ASSERT_TRUE(app::testing::wait_until([&] { return !lines_of(main, "PostWebMessageAsJson {\"event\":\"status\"").empty(); }));
    EXPECT_TRUE(lines_of(pill, "PostWebMessageAsJson {\"event\":\"status\"").empty());
    // The pill learnt its page is drawn and dropped the opaque alpha it had for
    // its native line (the shell gives a transparent window LWA_ALPHA 255).
    DWORD flags = LWA_ALPHA;
    EXPECT_TRUE(app::testing::wait_until([&] {
        return GetLayeredWindowAttributes(pill, nullptr, nullptr, &flags) && flags == 0;
    }, 10s)) << flags;
    // The program must not have fallen back at any point up to here, and the main window must hold
    // no STATIC child, which is where the native line would be.
    EXPECT_EQ(app::testing::count_in_log("the pages cannot be shown"), 0) << app::testing::log_text();
    EXPECT_TRUE(app::testing::child_texts(main, L"STATIC").empty());
}

// The causes the shell writes in its one Error line.
TEST(WebView2Loader, AMissingRuntimeOrExportIsNamedAndTheWindowShowsTheNativeLine) {
    // This library gets a folder name of its own; under "installed" the copy would be skipped once
    // the normal fake is there.
    const auto without_export = install(QV_FAKE_RUNTIME_WITHOUT_EXPORT, L"no-export");
    struct Case {
        // Brings the registry into the state for one cause. The cases run in order on the same
        // keys: the first removes them and the next two write them anew.
        std::function<void()> arrange;
        std::string cause;
    };
    const Case cases[] = {
        {[] { unregister_runtime(); }, "the Microsoft Edge WebView2 Runtime is not installed"},
        {[&] { register_runtime(install_root() / L"nothing-there"); },
         "EmbeddedBrowserWebView.dll is missing"},
        {[&] { register_runtime(without_export); }, "has no CreateWebViewEnvironmentWithOptionsInternal"},
    };
    for (const auto& c : cases) {
        c.arrange();
        // First the host by itself, since its error text is what names the cause. The shell
        // further down shows the same sentence to the user for each of them.
        auto host = shell::make_system_webview_host();
        // Any window will do as the parent, because attach is expected to fail while looking for
        // the runtime.
        HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        auto view = host->attach(reinterpret_cast<std::uintptr_t>(window), main_options(), {});
        ASSERT_FALSE(view) << c.cause;
        // The cause is searched for, not compared, so the message may say more around it, such as
        // a path.
        EXPECT_NE(view.error().find(c.cause), std::string::npos) << view.error();
        DestroyWindow(window);

        Win32Shell shell;
        on_main_thread(shell, [&] {
            ASSERT_FALSE(shell.create_window(main_options()));
            EXPECT_TRUE(shows_missing_text(hwnd_of(shell, "main"))) << c.cause;
            EXPECT_FALSE(shell.page_loaded("main"));
        });
    }
    // This test does not use the fixture, so no TearDown clears the keys for it.
    unregister_runtime();
}

// Whatever folder the program was started from.
TEST(WebView2Loader, ARelativeFixedVersionFolderIsTakenFromTheProgramsFolder) {
    const auto installed = install(QV_FAKE_RUNTIME, L"installed");
    const auto with_loader = install_root() / L"with-loader";
    std::filesystem::create_directories(with_loader);
    // The same fake library under the loader's file name, which is what makes find_runtime take
    // the loader's way for this folder.
    std::filesystem::copy_file(QV_FAKE_RUNTIME, with_loader / kVendorLoader,
                               std::filesystem::copy_options::overwrite_existing);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Put back whatever way the test ends: later tests run in this process.
    struct Restore {
        // Remembers the current folder when it is made and puts it back when it goes, also when an
        // ASSERT leaves the test early.
        wchar_t folder[MAX_PATH]{};
        Restore() { GetCurrentDirectoryW(MAX_PATH, folder); }
        ~Restore() {
            SetEnvironmentVariableW(kFixedFolderVariable, nullptr);
            SetCurrentDirectoryW(folder);
        }
    } restore;
    // Started from here, "installed" would name a folder directly below the temporary one, while
    // the real one lies below qv-webview2-fake. Taking the name from the current folder would
    // therefore miss it.
    ASSERT_TRUE(SetCurrentDirectoryW(temp));
    // With no registration left, a runtime can be found only through the variable.
    unregister_runtime();

    struct Case {
        std::filesystem::path program_folder;
        const wchar_t* named;
    };
    const Case cases[] = {
        {install_root(), L"installed"},
        {install_root(), L".\\installed"},
        {install_root(), installed.c_str()},
        {with_loader, L"..\\installed"},  // handed to the vendor's loader
    };
    for (const auto& c : cases) {
        const std::string name = os::narrow(c.named);
        ASSERT_TRUE(SetEnvironmentVariableW(kFixedFolderVariable, c.named));
        const auto runtime = find_runtime(c.program_folder);
        ASSERT_TRUE(runtime) << name << ": " << runtime.error();
        if (c.program_folder == with_loader) {
            // Loads the copy in that folder. Being another file, it has a log separate from that
            // of the installed library.
            FakeRuntime loader(with_loader / kVendorLoader);
            ASSERT_TRUE(loader.ready());
            loader.reset(L"");
            // "..\installed" seen from with-loader is the installed folder. The expected line
            // holds that full path without the "..", so the name must have been resolved before it
            // is handed on.
            runtime->create_environment(L"data", nullptr, nullptr);
            EXPECT_EQ(loader.calls(), std::vector<std::string>{"environment loader folder=" +
                                                               os::narrow(installed.wstring()) +
                                                               " user-data=data target=(no options)"})
                << name;
        } else {
            // On this way the library's full path is part of the description, so it shows which
            // folder was chosen.
            EXPECT_NE(runtime->description.find(os::narrow((installed / kClientLibrary).wstring())), std::string::npos)
                << name << ": " << runtime->description;
        }
    }
}

// Last: the loader file beside this test program stays loaded until the process ends.
class WebView2VendorLoader : public WebView2Host {};

// SetUp has registered the installed runtime as well, so both ways are open and only the order of
// preference decides between them.
TEST_F(WebView2VendorLoader, TheVendorLoaderBesideTheProgramIsPreferred) {
    const auto beside = program_folder() / kVendorLoader;
    std::filesystem::copy_file(QV_FAKE_RUNTIME, beside, std::filesystem::copy_options::overwrite_existing);
    Win32Shell shell;
    on_main_thread(shell, [&] {
        ASSERT_FALSE(shell.create_window(main_options()));
        pump_until([&] { return shell.page_loaded("main"); });
        EXPECT_TRUE(shell.page_loaded("main"));
    });
    // The loader's copy keeps its own log, so its calls are read through a second FakeRuntime and
    // not through fake_.
    FakeRuntime loader(beside);
    ASSERT_TRUE(loader.ready());
    std::vector<std::string> environments;
    for (const auto& line : loader.calls())
        if (line.starts_with("environment ")) environments.push_back(line);
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_TRUE(environments[0].starts_with("environment loader folder=(none) user-data=")) << environments[0];
    // The registered kVersion is not used on this way, even though it is there.
    EXPECT_TRUE(environments[0].ends_with(" target=" + os::narrow(kFallbackTargetVersion))) << environments[0];
    // The installed runtime must not have been asked for an environment in addition.
    for (const auto& line : fake_->calls()) EXPECT_FALSE(line.starts_with("environment ")) << line;
    std::error_code ignored;
    // Windows does not delete a library that is still loaded, so this may fail. The removal in
    // SetUp then catches the file on the next run.
    std::filesystem::remove(beside, ignored);
}

}  // namespace
}  // namespace quelvorant::webview2
