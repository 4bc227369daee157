#pragma once
// Where a window's page is drawn. The real host is the system web view; when it
// cannot start, the window is still built and says in plain text what is missing.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelvorant::shell {

class WebView {
public:
    virtual ~WebView() = default;
    // Delivers one JSON message to the page; false when it cannot.
    virtual bool post_message(std::string_view json) = 0;
    virtual void resize(std::int32_t width, std::int32_t height) = 0;
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // Builds the web view for `page` inside the native window `parent` (an HWND).
    // `on_message` receives what the page sends, on the main thread.
    virtual std::expected<std::unique_ptr<WebView>, std::string> attach(
        std::uintptr_t parent, std::string_view page, std::uint32_t background,
        std::function<void(std::string_view json)> on_message) = 0;
};

// The host of a machine without the web-view runtime: every attach fails.
class MissingWebViewHost final : public WebViewHost {
public:
    std::expected<std::unique_ptr<WebView>, std::string> attach(std::uintptr_t, std::string_view, std::uint32_t,
                                                                std::function<void(std::string_view)>) override {
        return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
    }
};

// What a window without its page shows instead.
inline constexpr std::string_view kWebViewMissingText =
    "The Microsoft Edge WebView2 Runtime is needed to show this window.";

}  // namespace quelvorant::shell
