#pragma once
// Where a window's page is drawn. The real host is the system web view; when it
// cannot start, the window is still built and says in plain text what is missing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.h"

namespace quelvorant::shell {

// Far more than a page's start ever brings (it asks for the current state once
// loaded): more pile up only for a page that never comes.
inline constexpr std::size_t kMaxWaitingPageMessages = 256;

class WebView {
public:
    virtual ~WebView() = default;
    // Delivers one JSON message to the page; false when it cannot. Messages given
    // while the page is still being made wait, and arrive in order once it is drawn;
    // of more than kMaxWaitingPageMessages, the oldest are dropped.
    virtual bool post_message(std::string_view json) = 0;
    virtual void resize(std::int32_t width, std::int32_t height) = 0;
    // False while the page is still being made.
    virtual bool drawn() const { return true; }
    virtual void set_visible(bool) {}
    // The window moved: what the page pops up follows it.
    virtual void moved() {}
    // Takes the keyboard focus into the page.
    virtual void focus() {}
};

// What a host tells the shell about one window's page, always on the main thread.
struct PageHooks {
    // What the page sends.
    std::function<void(std::string_view json)> on_message;
    // The page is drawn (no failure), or cannot be (why). Never called inside
    // `attach`; a drawn page may still fail later.
    std::function<void(std::optional<std::string> failure)> on_drawn;
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // Builds the web view for `window.page` inside the native window `parent` (an
    // HWND). A host that knows at once that it cannot returns why.
    virtual std::expected<std::unique_ptr<WebView>, std::string> attach(std::uintptr_t parent,
                                                                        const WindowOptions& window,
                                                                        PageHooks hooks) = 0;
};

// The host of a machine without the web-view runtime: every attach fails.
class MissingWebViewHost final : public WebViewHost {
public:
    std::expected<std::unique_ptr<WebView>, std::string> attach(std::uintptr_t, const WindowOptions&,
                                                                PageHooks) override {
        return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
    }
};

// The system web view (WebView2), sharing one environment between its windows.
std::unique_ptr<WebViewHost> make_system_webview_host();

// What a window without its page shows instead.
inline constexpr std::string_view kWebViewMissingText =
    "The Microsoft Edge WebView2 Runtime is needed to show this window.";

}  // namespace quelvorant::shell
