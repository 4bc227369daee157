// A fake of the web-view runtime's client library, for tests only: the export the
// loader looks for, an environment, controllers, web views and their settings and
// event arguments. Completions arrive later through the message loop, as the
// runtime's do. Built as EmbeddedBrowserWebView.dll; never shipped.

#include <windows.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/webview2/com_object.h"
#include "app/shell/webview2/fake_runtime.h"
#include "app/shell/webview2/interfaces.h"

namespace quelvorant::webview2::fake {
namespace {

// Words chosen by the test that switch failures and delays on, set by fake_runtime_reset and
// looked up by behaves. Several can be combined in one string, since each is searched for as a
// substring.
std::wstring g_behaviour;
// One line per recorded call, in the order the calls came in. It is emptied by fake_runtime_reset
// and read back as text by fake_runtime_calls.
std::vector<std::wstring> g_calls;
std::wstring g_text;  // what the last control call handed out
// Completions waiting for the message loop, run first in, first out. A reset leaves them queued,
// so work from before it still runs after it.
std::deque<std::function<void()>> g_later;
int g_environments = 0;  // asked for since the last reset
int g_loads = 0;         // pages loaded since the last reset
// Source of navigation ids. It is not set back by a reset, so ids keep rising for as long as the
// library is loaded, and 0 is left to mean that no navigation has started.
std::uint64_t g_navigations = 0;

// Gives the window handle in lower-case hex without a prefix, and "0" for a null window. Record
// lines about a controller, web view or settings object begin with it, so a test can tell one
// window's lines from another's.
std::wstring hex(HWND window) {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    return buffer;
}

// A copy of the record for a test that watches another process.
void copy_to_file(const std::wstring& line) {
    // The path is read once, on the first recorded line, so the variable must be set before then;
    // later changes have no effect.
    static const std::wstring path = [] {
        wchar_t buffer[MAX_PATH] = L"";
        const DWORD n = GetEnvironmentVariableW(L"QV_FAKE_WEBVIEW2_RECORD", buffer, MAX_PATH);
        // When the value does not fit, the call returns the size it needs, which is at least
        // MAX_PATH, and the buffer can't be used. Such a value counts as no path, like an unset
        // one.
        return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
    }();
    if (path.empty()) return;
    // Opened for append and closed again for each line, so a watching process sees a line as soon
    // as it is recorded. Binary mode keeps the line end a single \n.
    if (FILE* file = _wfopen(path.c_str(), L"ab")) {
        const std::string bytes(line.begin(), line.end());
        std::fprintf(file, "%s\n", bytes.c_str());
        std::fclose(file);
    }
}

// The file copy comes first because the move leaves the line empty.
void record(std::wstring line) {
    copy_to_file(line);
    g_calls.push_back(std::move(line));
}
// A plain substring search: "fail-first-navigation" does not contain "fail-navigation", so the two
// stay distinct. A new word must likewise not be part of another.
bool behaves(const wchar_t* word) { return g_behaviour.find(word) != std::wstring::npos; }

// Takes the task off the queue before running it, because a task may call Close, whose pump enters
// this function again. The inner run then takes the remaining tasks and the outer loop finds the
// queue empty. Tasks queued by a running task are run in the same pass.
void run_pending() {
    while (!g_later.empty()) {
        auto task = std::move(g_later.front());
        g_later.pop_front();
        task();
    }
}

// The first timer to fire runs everything queued; timers set for the other tasks then find nothing
// to do. A Windows timer repeats until killed, and it is killed before the tasks run because they
// may pump messages and let it fire again.
void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    run_pending();
}

// Like the runtime inside some of its calls: the thread's messages run, the
// runtime's own pending callbacks among them, before the call returns.
void pump() {
    // A null window takes messages for the whole thread, not just one window, so program code of
    // any kind can run in here.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // PeekMessageW has already removed the quit message, so it is posted again. The loop
            // must stop here, or it would fetch the same quit message for ever.
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    run_pending();  // a timer due this very moment may not have come round yet
}

// Like the runtime: never inside the call that asked.
void later(std::function<void()> task) {
    g_later.push_back(std::move(task));
    // Without a window the timer belongs to the calling thread, and its callback runs when that
    // thread dispatches messages. A test that neither runs a message loop nor reaches pump gets no
    // completions.
    SetTimer(nullptr, 0, 0, run_later);
}

// Base of the fake objects. Chain must name just bases of Interface, because ComObject answers for
// all of them with the same pointer. An object starts with one reference, which is why new ones go
// straight into Ref::adopt.
template <class Interface, class... Chain>
class Fake : public ComObject<Interface, Chain...> {};

// Answers for the four settings interfaces, so a program that queries for a newer one finds it.
// The setters keep no value; they add a line to the record and succeed.
class Settings final : public Fake<ICoreWebView2Settings4, ICoreWebView2Settings3, ICoreWebView2Settings2,
                                   ICoreWebView2Settings> {
public:
    explicit Settings(HWND parent) : parent_(parent) {}
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return note(L"IsStatusBarEnabled", on); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return note(L"AreDevToolsEnabled", on); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
        return note(L"AreDefaultContextMenusEnabled", on);
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override { return note(L"IsZoomControlEnabled", on); }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
        return note(L"AreBrowserAcceleratorKeysEnabled", on);
    }
    HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL on) override {
        return note(L"IsPasswordAutosaveEnabled", on);
    }
    HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL on) override {
        return note(L"IsGeneralAutofillEnabled", on);
    }

private:
    // Turning the status bar off for window 1a2b records "1a2b settings IsStatusBarEnabled 0".
    HRESULT note(const wchar_t* name, BOOL on) {
        record(hex(parent_) + L" settings " + name + L" " + std::to_wstring(on));
        return S_OK;
    }
    HWND parent_;
};

// Plain storage for what the program answered. load and fake_runtime_raise cast the interface
// pointer back to this class, so a response passed to put_Response must come from this library's
// CreateWebResourceResponse.
class Response final : public Fake<ICoreWebView2WebResourceResponse> {
public:
    int status = 0;
    std::wstring reason, headers;
    std::string body;
};

// Keeps one handler per event, so adding a second replaces the first. Navigate and Reload queue a
// load, which calls the handlers in turn: navigation, resource, completed. The listening flag
// decides whether a posted message is recorded as delivered or as dropped.
class WebView final : public Fake<ICoreWebView2> {
public:
    explicit WebView(HWND parent) : parent_(parent), settings_(Ref<ICoreWebView2Settings>::adopt(new Settings(parent))) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        // The caller gets a reference of its own to release, so one is added before the pointer is
        // handed out.
        settings_->AddRef();
        *out = settings_.get();
        return S_OK;
    }
    // Like a browser, asks for the page through the program's resource handler.
    HRESULT STDMETHODCALLTYPE Navigate(const wchar_t* uri) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        // Ref(h) adds a reference, which keeps the handler alive after the program lets go of it;
        // the assignment releases the handler held before.
        navigation = Ref(h);
        return added(L"NavigationStarting", token);
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                      EventRegistrationToken* token) override {
        permission = Ref(h);
        return added(L"PermissionRequested", token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        process = Ref(h);
        return added(L"ProcessFailed", token);
    }
    // A new document, which hears nothing posted before it has loaded.
    HRESULT STDMETHODCALLTYPE Reload() override;
    // Like the runtime, delivers nothing while no document is there to listen.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(const wchar_t* json) override {
        if (!listening) return note(std::wstring(L"dropped before the page loaded: ") + json);
        return note(std::wstring(L"PostWebMessageAsJson ") + json);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken* token) override {
        completed = Ref(h);
        return added(L"NavigationCompleted", token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        message = Ref(h);
        return added(L"WebMessageReceived", token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        new_window = Ref(h);
        return added(L"NewWindowRequested", token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* token) override {
        resource = Ref(h);
        return added(L"WebResourceRequested", token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const wchar_t* uri, int context) override {
        return note(std::wstring(L"AddWebResourceRequestedFilter ") + uri + L" " + std::to_wstring(context));
    }

    Ref<ICoreWebView2NavigationStartingEventHandler> navigation;
    Ref<ICoreWebView2NavigationCompletedEventHandler> completed;
    Ref<ICoreWebView2PermissionRequestedEventHandler> permission;
    Ref<ICoreWebView2ProcessFailedEventHandler> process;
    Ref<ICoreWebView2WebMessageReceivedEventHandler> message;
    Ref<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Ref<ICoreWebView2WebResourceRequestedEventHandler> resource;
    bool listening = false;  // a loaded document takes messages
    // Cleared by Controller::Close. It lives here as well as in the controller because a queued
    // load holds the web view alone and must still learn that it was closed.
    bool open = true;
    std::uint64_t navigation_id = 0;  // the last navigation the program let start

    HRESULT note(const std::wstring& what) {
        record(hex(parent_) + L" " + what);
        return S_OK;
    }

private:
    // Tokens count up from 1 for each web view, across its events, so 0 is not handed out.
    HRESULT added(const wchar_t* event, EventRegistrationToken* token) {
        token->value = ++next_token_;
        return note(std::wstring(L"add_") + event);
    }
    HWND parent_;
    Ref<ICoreWebView2Settings> settings_;
    std::int64_t next_token_ = 0;
    // The last address given to Navigate, kept for Reload.
    std::wstring address_;
};

// Owns the web view of one parent window. Its setters just record their arguments; Close is the
// one call that changes state and runs other code before it returns.
class Controller final : public Fake<ICoreWebView2Controller2, ICoreWebView2Controller> {
public:
    explicit Controller(HWND window) : parent(window), webview(Ref<ICoreWebView2>::adopt(new WebView(window))) {}

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        return note(L"put_IsVisible " + std::to_wstring(visible));
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        return note(L"put_Bounds " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
                    std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override { return note(L"MoveFocus " + std::to_wstring(reason)); }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return note(L"NotifyParentWindowPositionChanged");
    }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        webview->AddRef();
        *out = webview.get();
        return S_OK;
    }
    // Recorded with alpha first, then red, green and blue.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
        return note(L"put_DefaultBackgroundColor " + std::to_wstring(c.a) + L" " + std::to_wstring(c.r) + L" " +
                    std::to_wstring(c.g) + L" " + std::to_wstring(c.b));
    }

    HWND parent;
    Ref<ICoreWebView2> webview;
    bool closed = false;

private:
    HRESULT note(const std::wstring& what) {
        record(hex(parent) + L" " + what);
        return S_OK;
    }
};

// Controllers in order of creation. The references here keep them alive after the program releases
// its own, so fake_runtime_raise can find them by window. Closed ones stay in the list and are
// skipped by their flag, and a reset does not empty it.
std::vector<Ref<Controller>> g_controllers;

class Environment final : public Fake<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record(hex(parent) + L" controller");
        // Decided at the time of the call, so a reset before the completion runs does not change
        // the outcome. load, by contrast, looks at the behaviour when it runs.
        const bool fails = behaves(L"fail-controller");
        later([parent, done = Ref(handler), fails] {
            if (fails) {
                done->Invoke(E_FAIL, nullptr);
                return;
            }
            auto controller = Ref<Controller>::adopt(new Controller(parent));
            // Listed before the handler runs, so the handler can already raise events on it or
            // close it.
            g_controllers.push_back(controller);
            // The handler must add a reference if it wants to keep the controller, because the
            // local one goes away when this task ends.
            done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, const wchar_t* reason,
                                                        const wchar_t* headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        // The reference it starts with passes to the caller through out, so it is not wrapped in a
        // Ref.
        auto* response = new Response;
        response->status = status;
        // A std::wstring can't be made from a null pointer, so null becomes empty text here and
        // for the headers.
        response->reason = reason ? reason : L"";
        response->headers = headers ? headers : L"";
        // Reads the stream to its end now, in pieces of up to 4096 bytes, so a body of 5000 bytes
        // takes two reads. A failed read or one that yields nothing ends it. Without a stream the
        // body stays empty.
        if (content) {
            char buffer[4096];
            ULONG got = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) response->body.append(buffer, got);
        }
        *out = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(wchar_t** out) override {
        *out = task_string(L"120.0.0.0");
        return S_OK;
    }
};

// Event arguments: each remembers what the program's handler set.
template <class Interface>
class WithUri : public Fake<Interface> {
public:
    explicit WithUri(std::wstring uri) : uri_(std::move(uri)) {}
    // Makes a new copy on each call, which the caller frees with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE get_Uri(wchar_t** out) override {
        *out = task_string(uri_);
        return S_OK;
    }

private:
    std::wstring uri_;
};

class CompletedArgs final : public Fake<ICoreWebView2NavigationCompletedEventArgs> {
public:
    CompletedArgs(BOOL success, int status, std::uint64_t id) : success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = success_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* out) override {
        *out = status_;
        return S_OK;
    }
    // Lets the program match this report to the navigation it saw start.
    HRESULT STDMETHODCALLTYPE get_NavigationId(std::uint64_t* out) override {
        *out = id_;
        return S_OK;
    }

private:
    BOOL success_;
    int status_;
    std::uint64_t id_;
};

class NavigationArgs final : public WithUri<ICoreWebView2NavigationStartingEventArgs> {
public:
    // The id is taken when the arguments are made, before the guard decides, so a cancelled
    // navigation uses up a number too.
    explicit NavigationArgs(std::wstring uri) : WithUri(std::move(uri)), id(++g_navigations) {}
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(std::uint64_t* out) override {
        *out = id;
        return S_OK;
    }
    // A handler that sets nothing lets the navigation go ahead.
    BOOL cancel = FALSE;
    const std::uint64_t id;
};

// A navigation starts: the program's guard may cancel it; one it lets start is
// the one its completion reports on.
bool start_navigation(const Ref<ICoreWebView2>& self, const std::wstring& address) {
    auto* view = static_cast<WebView*>(self.get());
    auto args = Ref<NavigationArgs>::adopt(new NavigationArgs(address));
    if (view->navigation) view->navigation->Invoke(self.get(), args.get());
    // The view keeps the id of the navigation before, since a cancelled one gets no completion.
    if (args->cancel) return false;
    view->navigation_id = args->id;
    return true;
}

class NewWindowArgs final : public WithUri<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    using WithUri::WithUri;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    BOOL handled = FALSE;
};

class PermissionArgs final : public Fake<ICoreWebView2PermissionRequestedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE put_State(int value) override {
        state = value;
        return S_OK;
    }
    int state = 0;
};

class ProcessArgs final : public Fake<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessArgs(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
        *out = kind_;
        return S_OK;
    }

private:
    int kind_;
};

// Both strings reach the program as the test wrote them; the JSON is not parsed or checked.
class MessageArgs final : public Fake<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT STDMETHODCALLTYPE get_Source(wchar_t** out) override {
        *out = task_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(wchar_t** out) override {
        *out = task_string(json_);
        return S_OK;
    }

private:
    std::wstring source_, json_;
};

using Request = WithUri<ICoreWebView2WebResourceRequest>;

// response stays null until the handler calls put_Response, which is how load and
// fake_runtime_raise tell an unanswered request.
class ResourceArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri) : request_(Ref<ICoreWebView2WebResourceRequest>::adopt(new Request(std::move(uri)))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        request_->AddRef();
        *out = request_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        response = Ref(value);
        return S_OK;
    }
    Ref<ICoreWebView2WebResourceResponse> response;

private:
    Ref<ICoreWebView2WebResourceRequest> request_;
};

// The document loads, and then the navigation is reported complete; "hold-navigation"
// keeps the report back, as a slow page would, and "fail-navigation" reports it failed.
void load(const Ref<ICoreWebView2>& self, const std::wstring& address) {
    auto* view = static_cast<WebView*>(self.get());
    // The web view may have been closed while this load waited in the queue.
    if (!view->open) return;
    if (!start_navigation(self, address)) {
        view->note(L"cancelled " + address);
        return;
    }
    // Loads are counted after the guard, so a cancelled navigation does not use up the first one.
    // With "fail-first-navigation" the first load since the reset fails and the second goes
    // through. With "fail-navigation" the count is not reached, as the first test already holds.
    const bool fails = behaves(L"fail-navigation") || (++g_loads == 1 && behaves(L"fail-first-navigation"));
    bool served = false;
    if (view->resource) {
        auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(address));
        view->resource->Invoke(self.get(), args.get());
        // The cast keeps a null pointer null, so a handler that set no response falls to the else
        // branch.
        if (auto* response = static_cast<Response*>(args->response.get())) {
            const bool policy = response->headers.find(L"Content-Security-Policy: ") != std::wstring::npos;
            view->note(L"served " + address + L" " + std::to_wstring(response->status) +
                       (policy ? L" with policy" : L" without policy"));
            served = response->status == 200;
        } else {
            view->note(L"served " + address + L" nothing");
        }
    }
    // Checked a second time because the navigation or resource handler may have closed the web
    // view. A held navigation leaves listening false, so messages are still dropped.
    if (behaves(L"hold-navigation") || !view->open) return;
    if (fails) {
        view->listening = false;
        view->note(L"failed " + address + L" status=" + std::to_wstring(kFailedLoadStatus));
    } else {
        // Set before the completion handler runs, so a message the program posts from that handler
        // is delivered.
        view->listening = served;
        view->note(L"completed " + address);
    }
    if (view->completed) {
        // Success needs an answer with status 200 and no forced failure. A 404 is recorded as
        // "completed", yet reports FALSE with error status 0; a forced failure reports FALSE with
        // kFailedLoadStatus.
        auto args = Ref<CompletedArgs>::adopt(new CompletedArgs(served && !fails ? TRUE : FALSE,
                                                                fails ? kFailedLoadStatus : 0, view->navigation_id));
        view->completed->Invoke(self.get(), args.get());
    }
}

HRESULT WebView::Navigate(const wchar_t* uri) {
    note(std::wstring(L"Navigate ") + uri);
    address_ = uri;
    // Cleared at once, not when the load runs, so messages posted in between are dropped as well.
    listening = false;
    // The task holds a reference to the view and its own copy of the address. Two calls in a row
    // therefore queue two loads, each with the address it was given.
    later([self = Ref<ICoreWebView2>(this), address = address_] { load(self, address); });
    return S_OK;
}

// Goes through the same load as Navigate, so the guard is asked again and the navigation gets a
// new id.
HRESULT WebView::Reload() {
    note(L"Reload");
    listening = false;
    later([self = Ref<ICoreWebView2>(this), address = address_] { load(self, address); });
    return S_OK;
}

// Both flags are set before pump runs, so a load still queued for this view finds it closed and
// does nothing. Other pending callbacks, such as another window's completion, do run inside this
// call, and callers must be ready for that.
HRESULT Controller::Close() {
    closed = true;
    static_cast<WebView*>(webview.get())->open = false;
    note(L"Close");
    pump();
    return S_OK;
}

// The pointer stays good until the next control call replaces the text, so a test must copy what
// it wants to keep.
const wchar_t* hand_out(std::wstring text) {
    g_text = std::move(text);
    return g_text.c_str();
}

}  // namespace
}  // namespace quelvorant::webview2::fake

using namespace quelvorant::webview2;
using namespace quelvorant::webview2::fake;

// Both ways in start the same environment; the record says which was taken.
static HRESULT start_environment(const std::wstring& how, const wchar_t* user_data, IUnknown* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Kept when options are null or don't answer for the options interface. Options without a
    // version give "(null)" instead, so the record tells the two cases apart.
    std::wstring target = L"(no options)";
    Ref<ICoreWebView2EnvironmentOptions> typed;
    if (options && SUCCEEDED(options->QueryInterface(ICoreWebView2EnvironmentOptions::iid,
                                                     reinterpret_cast<void**>(typed.put())))) {
        wchar_t* version = nullptr;
        typed->get_TargetCompatibleBrowserVersion(&version);
        target = version ? take_string(version) : L"(null)";
    }
    // Recorded before the handler is checked, so a call refused for want of a handler shows up
    // too, though it does not count as an environment asked for.
    record(L"environment " + how + L" user-data=" + (user_data ? user_data : L"(null)") + L" target=" + target);
    if (!done) return E_POINTER;
    // With "fail-first-environment" the first request since the reset fails and a second one
    // succeeds, which lets a test follow a retry.
    const bool first = ++g_environments == 1;
    const bool fails = behaves(L"fail-environment") || (first && behaves(L"fail-first-environment"));
    const HRESULT result = fails ? E_FAIL : S_OK;
    later([handler = Ref(done), result] {
        if (FAILED(result)) {
            handler->Invoke(result, nullptr);
            return;
        }
        auto environment = Ref<ICoreWebView2Environment>::adopt(new Environment);
        handler->Invoke(S_OK, environment.get());
    });
    // The call succeeds even when the environment is going to fail; that failure reaches the
    // handler alone.
    return S_OK;
}

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, const wchar_t* user_data, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // The flag prints as 1 or 0, so a record line begins like "environment check=1 type=0
    // user-data=".
    return start_environment(L"check=" + std::to_wstring(check_running_instance) + L" type=" +
                                 std::to_wstring(runtime_type),
                             user_data, options, done);
}

// The vendor loader's way in, for a copy of this library named WebView2Loader.dll.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    const wchar_t* browser_folder, const wchar_t* user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return start_environment(std::wstring(L"loader folder=") + (browser_folder ? browser_folder : L"(none)"), user_data,
                             options, done);
}

// Clears the record and the two counters behind the "first" words. Queued tasks, controllers and
// navigation ids carry over, so a test should let earlier work finish and close its web views
// before it resets.
__declspec(dllexport) void fake_runtime_reset(const wchar_t* behaviour) {
    g_behaviour = behaviour ? behaviour : L"";
    g_calls.clear();
    g_environments = 0;
    g_loads = 0;
}

__declspec(dllexport) const wchar_t* fake_runtime_calls() {
    std::wstring all;
    for (const auto& line : g_calls) all += line + L"\n";
    return hand_out(std::move(all));
}

// Raises one event on the web view of a window and returns what the program's handler did, as
// text. The meaning of first and second depends on the event: an address, a message's source and
// JSON, a success flag and status, or a failure kind. Handlers run before it returns, except when
// the browser process exits.
__declspec(dllexport) const wchar_t* fake_runtime_raise(HWND parent, const wchar_t* event, const wchar_t* first,
                                                         const wchar_t* second) {
    Ref<Controller> target;
    // The search runs to the end, so when a window has had several controllers the newest open one
    // is used.
    for (const auto& controller : g_controllers)
        if (controller->parent == parent && !controller->closed) target = controller;
    if (!target) return hand_out(L"no web view");
    // Holds the web view while its handlers run: they may close it.
    Ref<ICoreWebView2> sender = target->webview;
    auto* view = static_cast<WebView*>(sender.get());
    const std::wstring what = event ? event : L"";
    const std::wstring a = first ? first : L"", b = second ? second : L"";
    if (what == L"resource" && view->resource) {
        auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(a));
        view->resource->Invoke(sender.get(), args.get());
        if (!args->response) return hand_out(L"none");
        auto* response = static_cast<Response*>(args->response.get());
        std::wstring headers = response->headers;
        // Line breaks between headers become bars, so "A: 1\r\nB: 2" reads "A: 1|B: 2". The first
        // two newlines of the reply then separate status, headers and body.
        for (std::size_t at; (at = headers.find(L"\r\n")) != std::wstring::npos;) headers.replace(at, 2, L"|");
        return hand_out(std::to_wstring(response->status) + L"\n" + headers + L"\n" +
                        std::wstring(response->body.begin(), response->body.end()));
    }
    if (what == L"navigation" && view->navigation) {
        // Asks the guard without loading anything. An allowed navigation still becomes the view's
        // current one, and a "completed" event raised next carries its id.
        return hand_out(start_navigation(sender, a) ? L"allowed" : L"cancelled");
    }
    if (what == L"new-window" && view->new_window) {
        auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(a));
        view->new_window->Invoke(sender.get(), args.get());
        return hand_out(args->handled ? L"handled" : L"not handled");
    }
    if (what == L"permission" && view->permission) {
        auto args = Ref<PermissionArgs>::adopt(new PermissionArgs);
        view->permission->Invoke(sender.get(), args.get());
        return hand_out(L"state " + std::to_wstring(args->state));
    }
    if (what == L"message" && view->message) {
        view->listening = true;  // a page that sends has a document that listens
        auto args = Ref<MessageArgs>::adopt(new MessageArgs(a, b));
        view->message->Invoke(sender.get(), args.get());
        return hand_out(L"raised");
    }
    // Another web view's message through this one's handler: the sender says whose it is.
    if (what == L"message-from-another-view" && view->message) {
        // This view has no window and no handlers; it exists to be a sender that differs from the
        // program's own view.
        auto other = Ref<ICoreWebView2>::adopt(new WebView(nullptr));
        auto args = Ref<MessageArgs>::adopt(new MessageArgs(a, b));
        view->message->Invoke(other.get(), args.get());
        return hand_out(L"raised");
    }
    if ((what == L"completed" || what == L"completed-other") && view->completed) {
        // Just "1" means success. The status must be a number, or empty for 0.
        const bool success = a == L"1";
        const int status = b.empty() ? 0 : std::stoi(b);
        const bool own = what == L"completed";
        // Another navigation's completion says nothing about the document in this view, so
        // listening is left alone.
        if (own) view->listening = success;
        view->note(std::wstring(own ? L"" : L"other ") +
                   (success ? L"completed" : L"failed status=" + std::to_wstring(status)));
        // "completed-other" takes a fresh id, which can't equal that of the navigation the program
        // let start, so a test can check that such a report is told apart.
        auto args = Ref<CompletedArgs>::adopt(
            new CompletedArgs(success ? TRUE : FALSE, status, own ? view->navigation_id : ++g_navigations));
        view->completed->Invoke(sender.get(), args.get());
        return hand_out(L"raised");
    }
    if (what == L"process-failed" && view->process) {
        const int kind = std::stoi(a);
        if (kind != kBrowserProcessExited) {
            auto args = Ref<ProcessArgs>::adopt(new ProcessArgs(kind));
            // A second reference keeps the handler alive if it is replaced while it runs.
            auto handler = view->process;
            handler->Invoke(sender.get(), args.get());
            return hand_out(L"raised");
        }
        // The browser process serves every web view: each reports its end, this one first.
        std::vector<Ref<Controller>> reporting{target};
        for (const auto& controller : g_controllers)
            if (!controller->closed && controller.get() != target.get()) reporting.push_back(controller);
        for (const auto& controller : reporting)
            later([controller, kind] {
                auto* reporter = static_cast<WebView*>(controller->webview.get());
                // Checked when the task's turn comes, because an earlier report may have led the
                // program to close this view.
                if (!reporter->process || !reporter->open) return;
                auto args = Ref<ProcessArgs>::adopt(new ProcessArgs(kind));
                auto handler = reporter->process;
                handler->Invoke(controller->webview.get(), args.get());
            });
        // Tells the test that nothing has been delivered yet: the message loop must run first.
        return hand_out(L"queued");
    }
    // Reached for an unknown event name as well as for an event the program has not subscribed to.
    return hand_out(L"no handler");
}

}  // extern "C"
