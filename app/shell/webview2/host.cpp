// The system web view behind the shell's windows. One environment serves both
// windows; each window gets its own controller. Everything here runs on the main
// thread: the runtime calls its handlers back through the message loop.

#include <shlwapi.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/assets/assets.h"
#include "app/shell/webview2/com_object.h"
#include "app/shell/webview2/loader.h"
#include "app/shell/webview2/options.h"
#include "app/shell/webview2/origin.h"
#include "app/shell/webview_host.h"
#include "core/log.h"
#include "core/os/folders.h"
#include "core/os/text.h"

namespace quelvorant::webview2 {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "quelvorant_app::webview";
constexpr auto kRestartWindow = 1min;
#ifdef NDEBUG
constexpr BOOL kDevTools = FALSE;
#else
constexpr BOOL kDevTools = TRUE;
#endif

std::string hex(HRESULT code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(code));
    return buffer;
}

std::wstring wide(std::string_view text) { return os::widen(text); }
std::string narrow(const std::wstring& text) { return os::narrow(text); }

class HostCore;

// One window's web view, from the request to its close.
struct Page {
    enum class State { Pending, Ready, Failed, Closed };

    HWND parent = nullptr;
    std::string page;
    std::uint32_t background = 0xFFFFFF;
    bool transparent = false;
    bool takes_focus = true;
    shell::PageHooks hooks;

    State state = State::Pending;
    bool creating = false;  // a controller is on its way
    // The page's document is there to take messages: until then they wait, since the
    // runtime drops what is posted before its navigation completes.
    bool receiving = false;
    std::deque<std::string> waiting;  // at most shell::kMaxWaitingPageMessages
    bool dropping = false;            // the oldest waiting went, and the log said so
    // The page's own navigation, the last its guard let start: the runtime reports
    // on others too (some of them its own, or cancelled by the guard).
    std::uint64_t navigation = 0;
    // The page was last loaded again (its renderer ended, or its load failed).
    std::optional<std::chrono::steady_clock::time_point> reloaded;
    Ref<ICoreWebView2Controller> controller;
    Ref<ICoreWebView2> webview;
    RECT bounds{};
    bool visible = true;
};

class HostCore : public std::enable_shared_from_this<HostCore> {
public:
    std::expected<std::shared_ptr<Page>, std::string> attach(HWND parent, const shell::WindowOptions& window,
                                                             shell::PageHooks hooks);
    void close(const std::shared_ptr<Page>& page);
    bool post(Page& page, std::string_view json);

private:
    std::optional<std::string> start_environment();
    std::optional<std::string> create_environment();
    void environment_done(unsigned generation, HRESULT result, ICoreWebView2Environment* environment);
    void create_controller(const std::shared_ptr<Page>& page);
    void controller_done(const std::shared_ptr<Page>& page, unsigned generation, HRESULT result,
                         ICoreWebView2Controller* controller);
    std::optional<std::string> set_up(const std::shared_ptr<Page>& page);
    void fail(const std::shared_ptr<Page>& page, const std::string& why);
    void fail_all(const std::string& why);
    void deliver_waiting(Page& page);
    void wait(Page& page, std::string_view json);
    void load_again(const std::shared_ptr<Page>& page, const std::string& what, const std::string& why);
    void load_failed(const std::shared_ptr<Page>& page, int status);
    void focus_if_active(Page& page);
    void process_failed(unsigned generation, ICoreWebView2* webview, int kind);
    void renderer_ended(ICoreWebView2* webview);
    void browser_ended();
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    std::vector<std::shared_ptr<Page>> live_pages();

    std::optional<std::expected<Runtime, std::string>> runtime_;
    std::optional<std::string> failed_;  // once set, no page is made any more
    Ref<ICoreWebView2Environment> environment_;
    bool environment_pending_ = false;
    int environment_tries_left_ = 0;
    std::filesystem::path user_data_;
    unsigned generation_ = 0;  // counts environments; handlers of an older one are ignored
    std::optional<std::chrono::steady_clock::time_point> restarted_;
    std::vector<std::weak_ptr<Page>> pages_;
    bool com_ready_ = false;
};

std::vector<std::shared_ptr<Page>> HostCore::live_pages() {
    std::vector<std::shared_ptr<Page>> out;
    std::erase_if(pages_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : pages_)
        if (auto page = weak.lock(); page && page->state != Page::State::Closed) out.push_back(std::move(page));
    return out;
}

std::expected<std::shared_ptr<Page>, std::string> HostCore::attach(HWND parent, const shell::WindowOptions& window,
                                                                   shell::PageHooks hooks) {
    if (!runtime_) {
        runtime_ = find_runtime(program_folder());
        if (*runtime_) log::info(kTarget, "{}", (*runtime_)->description);
    }
    if (!*runtime_) return std::unexpected(runtime_->error());
    if (failed_) return std::unexpected(*failed_);

    auto page = std::make_shared<Page>();
    page->parent = parent;
    page->page = window.page;
    page->background = window.background;
    page->transparent = window.transparent;
    page->takes_focus = window.focusable;
    page->hooks = std::move(hooks);
    GetClientRect(parent, &page->bounds);
    page->visible = IsWindowVisible(parent) && !IsIconic(parent);
    pages_.push_back(page);

    if (environment_) {
        create_controller(page);
    } else if (!environment_pending_) {
        if (auto error = start_environment()) {
            failed_ = *error;
            page->state = Page::State::Failed;
            fail_all(*error);  // pages asked for earlier, not this one: its caller hears it now
            return std::unexpected(*error);
        }
    }
    return page;
}

std::optional<std::string> HostCore::start_environment() {
    if (!com_ready_) {
        // The runtime calls back on this thread through its message loop.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(com)) return "the web view needs a single-threaded main thread (error " + hex(com) + ")";
        com_ready_ = true;
    }
    // Never beside the program: Program Files is not writable.
    const auto local = os::system_folder_queries().known_folder(os::KnownFolder::LocalAppData);
    if (!local) return std::string("the web view has no folder for its data (Local AppData is unknown)");
    user_data_ = *local / "Quelvorant" / "WebView2";
    // The runtime's own loader tries once more: the first try can meet a browser
    // process that is still ending.
    environment_tries_left_ = 2;
    return create_environment();
}

std::optional<std::string> HostCore::create_environment() {
    --environment_tries_left_;
    const unsigned generation = ++generation_;
    auto options = EnvironmentOptions::make((*runtime_)->target_version);
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak = weak_from_this(), generation](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto self = weak.lock()) self->environment_done(generation, result, environment);
            return S_OK;
        });
    environment_pending_ = true;
    const HRESULT started = (*runtime_)->create_environment(user_data_.c_str(), options.get(), done.get());
    if (FAILED(started)) {
        environment_pending_ = false;
        if (environment_tries_left_ > 0) return create_environment();
        return "the WebView2 environment could not be created (error " + hex(started) + ")";
    }
    return std::nullopt;
}

void HostCore::environment_done(unsigned generation, HRESULT result, ICoreWebView2Environment* environment) {
    if (generation != generation_ || !environment_pending_) return;
    environment_pending_ = false;
    if (FAILED(result) || !environment) {
        const std::string why =
            "the WebView2 environment could not be created (error " + hex(FAILED(result) ? result : E_POINTER) + ")";
        if (environment_tries_left_ > 0) {
            log::warn(kTarget, "{}; trying once more", why);
            if (auto error = create_environment()) {
                failed_ = *error;
                fail_all(*failed_);
            }
            return;
        }
        failed_ = why;
        fail_all(*failed_);
        return;
    }
    environment_ = Ref<ICoreWebView2Environment>(environment);
    for (const auto& page : live_pages())
        if (page->state == Page::State::Pending && !page->creating) create_controller(page);
}

void HostCore::create_controller(const std::shared_ptr<Page>& page) {
    page->creating = true;
    const unsigned generation = generation_;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak_self = weak_from_this(), weak_page = std::weak_ptr(page), generation](
            HRESULT result, ICoreWebView2Controller* controller) {
            auto self = weak_self.lock();
            auto waiting = weak_page.lock();
            if (self && waiting) {
                self->controller_done(waiting, generation, result, controller);
            } else if (controller && SUCCEEDED(result)) {
                controller->Close();  // its window went away meanwhile
            }
            return S_OK;
        });
    const HRESULT started = environment_->CreateCoreWebView2Controller(page->parent, done.get());
    if (FAILED(started)) {
        page->creating = false;
        fail(page, "the web view could not be created (error " + hex(started) + ")");
    }
}

void HostCore::controller_done(const std::shared_ptr<Page>& page, unsigned generation, HRESULT result,
                               ICoreWebView2Controller* controller) {
    if (page->state == Page::State::Closed || generation != generation_) {
        // Made for an environment already replaced: the page waits for its new one.
        if (controller && SUCCEEDED(result)) controller->Close();
        return;
    }
    page->creating = false;
    if (FAILED(result) || !controller) {
        fail(page, "the web view could not be created (error " + hex(FAILED(result) ? result : E_POINTER) + ")");
        return;
    }
    page->controller = Ref<ICoreWebView2Controller>(controller);
    if (auto error = set_up(page)) {
        fail(page, *error);
        return;
    }
    page->state = Page::State::Ready;
    focus_if_active(*page);
    if (page->hooks.on_drawn) page->hooks.on_drawn(std::nullopt);
}

// The window was activated while its page was still being made, so nothing took
// the focus into it then: the first keys after start would go nowhere.
void HostCore::focus_if_active(Page& page) {
    if (!page.takes_focus || !page.controller) return;
    if (GetActiveWindow() == GetAncestor(page.parent, GA_ROOT)) page.controller->MoveFocus(kMoveFocusProgrammatic);
}

void HostCore::deliver_waiting(Page& page) {
    page.receiving = true;
    while (!page.waiting.empty() && page.state == Page::State::Ready && page.receiving) {
        const std::string json = std::move(page.waiting.front());
        page.waiting.pop_front();
        page.webview->PostWebMessageAsJson(wide(json).c_str());
    }
    if (page.waiting.empty()) page.dropping = false;
}

// A page that never comes must not hold all that is sent meanwhile; once it is
// there it asks for the current state anyway, so the newest matter most.
void HostCore::wait(Page& page, std::string_view json) {
    if (page.waiting.size() >= shell::kMaxWaitingPageMessages) {
        page.waiting.pop_front();
        if (!page.dropping)
            log::warn(kTarget, "{} messages wait for a page that has not loaded; the oldest go from now on",
                      shell::kMaxWaitingPageMessages);
        page.dropping = true;
    }
    page.waiting.emplace_back(json);
}

// Locks the page down to our origin and wires its events; an error leaves it unused.
std::optional<std::string> HostCore::set_up(const std::shared_ptr<Page>& page) {
    const auto refused = [](const char* what, HRESULT code) {
        return std::string("the web view refused ") + what + " (error " + hex(code) + ")";
    };
    auto& controller = page->controller;
    HRESULT hr = controller->get_CoreWebView2(page->webview.put());
    if (FAILED(hr) || !page->webview) return refused("its page", FAILED(hr) ? hr : E_POINTER);
    auto& webview = page->webview;

    Ref<ICoreWebView2Settings> settings;
    if (FAILED(hr = webview->get_Settings(settings.put())) || !settings) return refused("its settings", hr);
    settings->put_AreDevToolsEnabled(kDevTools);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // Older runtimes lack these; the page still works without.
    if (auto third = settings.query<ICoreWebView2Settings3>()) third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (auto fourth = settings.query<ICoreWebView2Settings4>()) {
        fourth->put_IsPasswordAutosaveEnabled(FALSE);
        fourth->put_IsGeneralAutofillEnabled(FALSE);
    }

    const std::weak_ptr<Page> weak_page = page;
    const std::weak_ptr<HostCore> weak_self = weak_from_this();
    const unsigned generation = generation_;
    EventRegistrationToken token{};

    // Links leave through the open_link command, never by navigating.
    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        [weak_page](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
            wchar_t* uri = nullptr;
            const bool ours = SUCCEEDED(args->get_Uri(&uri)) && is_own_origin(narrow(take_string(uri)));
            if (!ours) {
                args->put_Cancel(TRUE);
                return S_OK;
            }
            std::uint64_t id = 0;
            auto starting = weak_page.lock();
            if (starting && starting->webview.get() == sender && SUCCEEDED(args->get_NavigationId(&id)))
                starting->navigation = id;
            return S_OK;
        });
    if (FAILED(hr = webview->add_NavigationStarting(navigation.get(), &token))) return refused("its navigation guard", hr);

    auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled by opening nothing
            return S_OK;
        });
    if (FAILED(hr = webview->add_NewWindowRequested(new_window.get(), &token))) return refused("its window guard", hr);

    auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(kPermissionDeny);
            return S_OK;
        });
    if (FAILED(hr = webview->add_PermissionRequested(permission.get(), &token))) return refused("its permission guard", hr);

    auto process = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        [weak_self, generation](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
            int kind = -1;
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            if (auto self = weak_self.lock()) self->process_failed(generation, sender, kind);
            return S_OK;
        });
    if (FAILED(hr = webview->add_ProcessFailed(process.get(), &token))) return refused("its failure handler", hr);

    // The label is the receiving window's, bound by the shell; the page never names it.
    auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [weak_self, weak_page](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto receiver = weak_page.lock();
            if (!receiver || receiver->state != Page::State::Ready) return S_OK;
            if (receiver->webview.get() != sender) {
                log::warn(kTarget, "dropped a page message from another web view");
                return S_OK;
            }
            wchar_t* source = nullptr;
            const std::string from = SUCCEEDED(args->get_Source(&source)) ? narrow(take_string(source)) : "";
            if (!is_own_origin(from)) {
                log::warn(kTarget, "dropped a page message from another origin");
                return S_OK;
            }
            // A page that speaks is listening, even before its navigation is reported complete.
            if (auto self = weak_self.lock(); self && !receiver->receiving) self->deliver_waiting(*receiver);
            if (receiver->state != Page::State::Ready) return S_OK;
            wchar_t* json = nullptr;
            if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
            const std::string text = narrow(take_string(json));
            if (receiver->hooks.on_message) receiver->hooks.on_message(text);
            return S_OK;
        });
    if (FAILED(hr = webview->add_WebMessageReceived(message.get(), &token))) return refused("its message channel", hr);

    auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        [weak_self, weak_page](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            auto self = weak_self.lock();
            auto receiver = weak_page.lock();
            if (!self || !receiver || receiver->state != Page::State::Ready || receiver->webview.get() != sender)
                return S_OK;
            // A failed load leaves no document of ours to hear them: what waits keeps
            // waiting for a load that succeeds, or for the page's first message. Only a
            // failure of the page's own navigation means its page is not coming.
            BOOL success = FALSE;
            if (FAILED(args->get_IsSuccess(&success)) || !success) {
                int status = -1;
                if (FAILED(args->get_WebErrorStatus(&status))) status = -1;
                std::uint64_t id = 0;
                if (SUCCEEDED(args->get_NavigationId(&id)) && id == receiver->navigation)
                    self->load_failed(receiver, status);
                return S_OK;
            }
            self->deliver_waiting(*receiver);
            return S_OK;
        });
    if (FAILED(hr = webview->add_NavigationCompleted(completed.get(), &token))) return refused("its load report", hr);

    const std::wstring filter = wide(kOrigin) + L"/*";
    if (FAILED(hr = webview->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll)))
        return refused("its page filter", hr);
    auto resources = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [weak_self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto self = weak_self.lock()) self->serve(args);
            return S_OK;
        });
    if (FAILED(hr = webview->add_WebResourceRequested(resources.get(), &token))) return refused("its page server", hr);

    // No white flash: the page's ground is the window's, or none for the pill.
    if (auto second = controller.query<ICoreWebView2Controller2>()) {
        const std::uint32_t c = page->background;
        second->put_DefaultBackgroundColor(page->transparent
                                               ? Color{0, 0, 0, 0}
                                               : Color{255, static_cast<BYTE>(c >> 16 & 0xFF),
                                                       static_cast<BYTE>(c >> 8 & 0xFF), static_cast<BYTE>(c & 0xFF)});
    }
    GetClientRect(page->parent, &page->bounds);
    controller->put_Bounds(page->bounds);
    controller->put_IsVisible(page->visible ? TRUE : FALSE);
    if (FAILED(hr = webview->Navigate(wide(page_url(page->page)).c_str()))) return refused("its page address", hr);
    return std::nullopt;
}

void HostCore::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!environment_) return;
    Ref<ICoreWebView2WebResourceRequest> request;
    wchar_t* raw_uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw_uri))) return;
    const auto path = asset_path_of(narrow(take_string(raw_uri)));

    int status = 200;
    const wchar_t* reason = L"OK";
    std::string body;
    std::string headers;
    if (!path) {
        status = 403;
        reason = L"Forbidden";
    } else if (auto asset = assets::serve_asset(*path)) {
        headers = "Content-Type: " + std::string(asset->content_type);
        if (asset->content_security_policy)
            headers += "\r\nContent-Security-Policy: " + *asset->content_security_policy;
        body = std::move(asset->body);
    } else {
        status = 404;
        reason = L"Not Found";
        headers = "Content-Type: text/plain";
        body = asset.error();
    }
    Ref<IStream> stream = Ref<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    if (!stream) return;
    Ref<ICoreWebView2WebResourceResponse> response;
    if (FAILED(environment_->CreateWebResourceResponse(stream.get(), status, reason, wide(headers).c_str(),
                                                        response.put())) ||
        !response)
        return;
    args->put_Response(response.get());
}

// Closing lets the runtime run queued messages, events about this very page among
// them: the page's state is final before.
void HostCore::fail(const std::shared_ptr<Page>& page, const std::string& why) {
    if (page->state == Page::State::Closed || page->state == Page::State::Failed) return;
    page->state = Page::State::Failed;
    page->waiting.clear();
    auto controller = std::move(page->controller);
    page->webview.reset();
    if (controller) controller->Close();
    if (page->hooks.on_drawn) page->hooks.on_drawn(why);
}

void HostCore::fail_all(const std::string& why) {
    for (const auto& page : live_pages()) fail(page, why);
}

void HostCore::process_failed(unsigned generation, ICoreWebView2* webview, int kind) {
    if (generation != generation_) return;  // about an environment already replaced
    if (kind == kRenderProcessExited) renderer_ended(webview);
    if (kind == kBrowserProcessExited) browser_ended();
}

// Loads the page again, once a minute at most: a second time within the minute
// gives it up, with `why`.
void HostCore::load_again(const std::shared_ptr<Page>& page, const std::string& what, const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    if (page->reloaded && now - *page->reloaded < kRestartWindow) {
        fail(page, why);
        return;
    }
    page->reloaded = now;
    log::warn(kTarget, "{}; loading the page again", what);
    page->receiving = false;  // until the new document is there
    page->webview->Reload();
}

// Only that page's renderer ended.
void HostCore::renderer_ended(ICoreWebView2* webview) {
    for (const auto& page : live_pages()) {
        if (page->webview.get() != webview || page->state != Page::State::Ready) continue;
        load_again(page, "the web view's page process ended",
                   "the web view's page process ended twice within a minute");
    }
}

// The page's own load failed: nothing else would load it, and what is posted
// would wait for it for ever.
void HostCore::load_failed(const std::shared_ptr<Page>& page, int status) {
    load_again(page, fmt::format("the page did not load (web error status {})", status),
               fmt::format("the page did not load twice within a minute (web error status {})", status));
}

// Every web view reports the end, some of them from inside the Close calls below:
// the new generation, taken before any of them, makes those reports stale.
void HostCore::browser_ended() {
    ++generation_;
    environment_.reset();
    environment_pending_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (restarted_ && now - *restarted_ < kRestartWindow) {
        failed_ = std::string("the web view's browser process ended twice within a minute");
        fail_all(*failed_);
        return;
    }
    restarted_ = now;
    log::warn(kTarget, "the web view's browser process ended; starting it again");
    std::vector<Ref<ICoreWebView2Controller>> ended;
    for (const auto& page : live_pages()) {
        if (page->state == Page::State::Failed) continue;
        if (page->controller) ended.push_back(std::move(page->controller));
        page->webview.reset();
        page->creating = false;
        page->receiving = false;
        page->state = Page::State::Pending;
    }
    const auto error = start_environment();
    if (error) failed_ = *error;
    for (const auto& controller : ended) controller->Close();
    if (error) fail_all(*error);
}

void HostCore::close(const std::shared_ptr<Page>& page) {
    page->state = Page::State::Closed;
    page->waiting.clear();
    page->hooks = {};
    auto controller = std::move(page->controller);
    page->webview.reset();
    if (controller) controller->Close();
}

bool HostCore::post(Page& page, std::string_view json) {
    switch (page.state) {
        case Page::State::Pending:
            wait(page, json);
            return true;
        case Page::State::Ready:
            if (!page.receiving) {
                wait(page, json);
                return true;
            }
            return SUCCEEDED(page.webview->PostWebMessageAsJson(wide(json).c_str()));
        case Page::State::Failed:
        case Page::State::Closed:
            break;
    }
    return false;
}

class View final : public shell::WebView {
public:
    View(std::shared_ptr<HostCore> core, std::shared_ptr<Page> page) : core_(std::move(core)), page_(std::move(page)) {}
    ~View() override { core_->close(page_); }

    bool post_message(std::string_view json) override { return core_->post(*page_, json); }
    void resize(std::int32_t width, std::int32_t height) override {
        page_->bounds = RECT{0, 0, width, height};
        if (page_->controller) page_->controller->put_Bounds(page_->bounds);
    }
    bool drawn() const override { return page_->state == Page::State::Ready; }
    void set_visible(bool visible) override {
        page_->visible = visible;
        if (page_->controller) page_->controller->put_IsVisible(visible ? TRUE : FALSE);
    }
    void moved() override {
        if (page_->controller) page_->controller->NotifyParentWindowPositionChanged();
    }
    void focus() override {
        if (page_->takes_focus && page_->controller) page_->controller->MoveFocus(kMoveFocusProgrammatic);
    }

private:
    std::shared_ptr<HostCore> core_;
    std::shared_ptr<Page> page_;
};

class SystemWebViewHost final : public shell::WebViewHost {
public:
    std::expected<std::unique_ptr<shell::WebView>, std::string> attach(std::uintptr_t parent,
                                                                       const shell::WindowOptions& window,
                                                                       shell::PageHooks hooks) override {
        auto page = core_->attach(reinterpret_cast<HWND>(parent), window, std::move(hooks));
        if (!page) return std::unexpected(page.error());
        return std::make_unique<View>(core_, std::move(*page));
    }

private:
    std::shared_ptr<HostCore> core_ = std::make_shared<HostCore>();
};

}  // namespace
}  // namespace quelvorant::webview2

namespace quelvorant::shell {

std::unique_ptr<WebViewHost> make_system_webview_host() {
    return std::make_unique<webview2::SystemWebViewHost>();
}

}  // namespace quelvorant::shell
