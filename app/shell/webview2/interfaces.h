/*
 * Declares the binary contract through which the host drives the WebView2 runtime: abstract
 * structs whose virtual functions line up with the runtime's vtables, each carrying the identifier
 * QueryInterface needs. Control starts at the environment handler, whose Invoke delivers an
 * environment; that makes a controller through a second handler, and the controller gives out the
 * web view, which yields settings and takes event handlers. Handlers and options are implemented
 * by the program and called by the runtime, while the other interfaces are the runtime's own
 * objects. A call finds its target by position alone, so adding, dropping or reordering a virtual
 * function sends later calls to the wrong one.
 */
#pragma once
// The web-view runtime's COM interfaces, as far as the host uses them. Each is
// declared in vtable order; a slot the host never calls holds a placeholder, so
// the slots after it stay where the runtime has them. interfaces_test.cpp checks
// every slot and identifier against the published numbers.

#include <cstdint>

#include "app/shell/webview2/com.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A slot the host does not call: never invoked, only keeps its place.
#define QV_WEBVIEW2_SLOT(name) \
    virtual HRESULT STDMETHODCALLTYPE unused_##name() { return E_NOTIMPL; }

namespace quelvorant::webview2 {

// Filled in by the add_ methods to name one registration. The matching remove_ methods are
// placeholders here, so a handler added through these declarations stays registered as long as the
// web view does.
struct EventRegistrationToken {
    std::int64_t value;
};

// Passed by value as four bytes, so the order of the members is part of the contract: alpha comes
// first. Opaque red is {255, 255, 0, 0}, not {255, 0, 0, 255}, which would be opaque blue.
struct Color {
    BYTE a, r, g, b;
};

// Values of the runtime's enumerations, passed as 32-bit integers.
inline constexpr int kResourceContextAll = 0;
// The argument for put_State on a permission request.
inline constexpr int kPermissionDeny = 2;
// Compared with what get_ProcessFailedKind writes. The runtime has further kinds, so code must
// also cope with a number that is neither of these two.
inline constexpr int kBrowserProcessExited = 0;
inline constexpr int kRenderProcessExited = 1;
inline constexpr int kMoveFocusProgrammatic = 0;

// The interfaces refer to each other in a circle: event handlers take the web view, whose add_
// methods take those handlers. Pointers need just the declared name, so these lines break the
// circle.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// Implemented by the program and called by the runtime when creation ends, whether it succeeded or
// failed.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // A static member takes no room in the object or its vtable, so the identifier can sit inside
    // the interface without disturbing the layout.
    static constexpr GUID iid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    // Slot 3, because IUnknown's QueryInterface, AddRef and Release take 0 to 2. Check result
    // before touching environment; the pointer is lent for the call, so keeping it longer needs an
    // AddRef.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID iid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    // As with the environment, a failed result means there is no controller to use, and a
    // controller that is to outlive the call needs its own reference.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// The options object is the program's own; every member is implemented.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    static constexpr GUID iid{0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
    // Here the runtime is the caller and the program fills in the string. By COM convention the
    // caller frees it with CoTaskMemFree, so an implementation must hand out a fresh
    // CoTaskMemAlloc copy, not a pointer to its own buffer.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(wchar_t** value) = 0;
    // The string belongs to the caller, so an implementation that keeps it must copy it.
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(const wchar_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(wchar_t** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(const wchar_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(wchar_t** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(const wchar_t* value) = 0;
    // BOOL is a 32-bit integer, so the implementation must write all four bytes, not a one-byte
    // bool.
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // Asynchronous: the returned HRESULT tells just whether the request was taken up. The
    // controller, or a later failure, arrives in the handler's Invoke.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Builds the answer that put_Response takes. All headers travel in one string, parted by line
    // breaks, and the new response comes back with a reference the caller must release.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, const wchar_t* reason,
                                                                const wchar_t* headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(wchar_t** version) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    // Numbering from 0 with IUnknown's three functions first, this placeholder is slot 3 and
    // put_IsVisible slot 4.
    QV_WEBVIEW2_SLOT(get_IsVisible)
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    QV_WEBVIEW2_SLOT(get_Bounds)
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    // Five placeholders fill slots 7 to 11 between put_Bounds at 6 and MoveFocus at 12.
    QV_WEBVIEW2_SLOT(get_ZoomFactor)
    QV_WEBVIEW2_SLOT(put_ZoomFactor)
    QV_WEBVIEW2_SLOT(add_ZoomFactorChanged)
    QV_WEBVIEW2_SLOT(remove_ZoomFactorChanged)
    QV_WEBVIEW2_SLOT(SetBoundsAndZoomFactor)
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    // Ten placeholders, slots 13 to 22, bring NotifyParentWindowPositionChanged to 23.
    QV_WEBVIEW2_SLOT(add_MoveFocusRequested)
    QV_WEBVIEW2_SLOT(remove_MoveFocusRequested)
    QV_WEBVIEW2_SLOT(add_GotFocus)
    QV_WEBVIEW2_SLOT(remove_GotFocus)
    QV_WEBVIEW2_SLOT(add_LostFocus)
    QV_WEBVIEW2_SLOT(remove_LostFocus)
    QV_WEBVIEW2_SLOT(add_AcceleratorKeyPressed)
    QV_WEBVIEW2_SLOT(remove_AcceleratorKeyPressed)
    QV_WEBVIEW2_SLOT(get_ParentWindow)
    QV_WEBVIEW2_SLOT(put_ParentWindow)
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the web view down. Later calls on the controller or its web view fail, so this belongs
    // last.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // The web view comes back with a reference of its own, which the caller must release.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// Reached by QueryInterface on the controller; an older runtime may refuse, so the result must be
// checked. Deriving appends slots after the base's last, 25, which puts put_DefaultBackgroundColor
// at 27.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr GUID iid{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    QV_WEBVIEW2_SLOT(get_DefaultBackgroundColor)
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    // Properties come in get and put pairs from slot 3, so the seven placeholders here take 3 to 9
    // and put_IsStatusBarEnabled lands on 10.
    QV_WEBVIEW2_SLOT(get_IsScriptEnabled)
    QV_WEBVIEW2_SLOT(put_IsScriptEnabled)
    QV_WEBVIEW2_SLOT(get_IsWebMessageEnabled)
    QV_WEBVIEW2_SLOT(put_IsWebMessageEnabled)
    QV_WEBVIEW2_SLOT(get_AreDefaultScriptDialogsEnabled)
    QV_WEBVIEW2_SLOT(put_AreDefaultScriptDialogsEnabled)
    QV_WEBVIEW2_SLOT(get_IsStatusBarEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;
    QV_WEBVIEW2_SLOT(get_AreDevToolsEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;
    QV_WEBVIEW2_SLOT(get_AreDefaultContextMenusEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) = 0;
    QV_WEBVIEW2_SLOT(get_AreHostObjectsAllowed)
    QV_WEBVIEW2_SLOT(put_AreHostObjectsAllowed)
    QV_WEBVIEW2_SLOT(get_IsZoomControlEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) = 0;
    // These closing placeholders matter although no method follows in this struct: Settings2
    // derives from it, and its first slot must be 21.
    QV_WEBVIEW2_SLOT(get_IsBuiltInErrorPageEnabled)
    QV_WEBVIEW2_SLOT(put_IsBuiltInErrorPageEnabled)
};

// Offers nothing to call, but its two slots, 21 and 22, keep Settings3 and Settings4 in place.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    static constexpr GUID iid{0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
    QV_WEBVIEW2_SLOT(get_UserAgent)
    QV_WEBVIEW2_SLOT(put_UserAgent)
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    static constexpr GUID iid{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
    QV_WEBVIEW2_SLOT(get_AreBrowserAcceleratorKeysEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) = 0;
};

// Slots 25 to 28, after everything inherited. Ask for it with QueryInterface, since a runtime that
// lacks it returns an error.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    static constexpr GUID iid{0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
    QV_WEBVIEW2_SLOT(get_IsPasswordAutosaveEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL on) = 0;
    QV_WEBVIEW2_SLOT(get_IsGeneralAutofillEnabled)
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL on) = 0;
};

// To stop a navigation, put_Cancel must be called before the handler's Invoke returns.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID iid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    // The runtime allocates the string and the caller frees it with CoTaskMemFree, as with the
    // other wchar_t** results read from the runtime.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(wchar_t** uri) = 0;
    QV_WEBVIEW2_SLOT(get_IsUserInitiated)
    QV_WEBVIEW2_SLOT(get_IsRedirected)
    QV_WEBVIEW2_SLOT(get_RequestHeaders)
    QV_WEBVIEW2_SLOT(get_Cancel)
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // Names the navigation in its completion too.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(std::uint64_t* id) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr GUID iid{0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    // The runtime's kind of failure (COREWEBVIEW2_WEB_ERROR_STATUS), a number.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;
    // Compare with the id from the starting event to tell which navigation ended; a cancelled one
    // also completes, without success.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(std::uint64_t* id) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(wchar_t** uri) = 0;
    // With put_Handled set to TRUE and no new window supplied, the runtime opens no window of its
    // own.
    QV_WEBVIEW2_SLOT(put_NewWindow)
    QV_WEBVIEW2_SLOT(get_NewWindow)
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
    QV_WEBVIEW2_SLOT(get_Uri)
    QV_WEBVIEW2_SLOT(get_PermissionKind)
    QV_WEBVIEW2_SLOT(get_IsUserInitiated)
    QV_WEBVIEW2_SLOT(get_State)
    virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    static constexpr GUID iid{0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID iid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Source(wchar_t** source) = 0;
    // The message as JSON text, so a page that posts the string hi yields four characters, quotes
    // included.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(wchar_t** json) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID iid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(wchar_t** uri) = 0;
};

// Made by the environment and handed back whole; the host calls none of its members.
struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr GUID iid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    // If no response is put, the request goes on as usual.
    QV_WEBVIEW2_SLOT(get_Response)
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

// The event handlers: one Invoke each, with the web view that raised it.
#define QV_WEBVIEW2_HANDLER(Name, Args, ...)                                                       \
    struct Name : IUnknown {                                                                       \
        static constexpr GUID iid{__VA_ARGS__};                                                    \
        virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, Args* args) = 0;           \
    };

// Braces do not shield commas from the preprocessor, so each identifier reaches the macro as
// eleven arguments, which __VA_ARGS__ joins again.
QV_WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs,
                    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3})
QV_WEBVIEW2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs,
                    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c})
QV_WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs,
                    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51})
QV_WEBVIEW2_HANDLER(ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2PermissionRequestedEventArgs,
                    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd})
QV_WEBVIEW2_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs,
                    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1})
QV_WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs,
                    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2})
QV_WEBVIEW2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebResourceRequestedEventArgs,
                    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71})

#undef QV_WEBVIEW2_HANDLER

struct ICoreWebView2 : IUnknown {
    static constexpr GUID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    QV_WEBVIEW2_SLOT(get_Source)
    virtual HRESULT STDMETHODCALLTYPE Navigate(const wchar_t* uri) = 0;
    // Navigate only starts the load; its outcome arrives through NavigationCompleted.
    QV_WEBVIEW2_SLOT(NavigateToString)
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    QV_WEBVIEW2_SLOT(remove_NavigationStarting)
    QV_WEBVIEW2_SLOT(add_ContentLoading)
    QV_WEBVIEW2_SLOT(remove_ContentLoading)
    QV_WEBVIEW2_SLOT(add_SourceChanged)
    QV_WEBVIEW2_SLOT(remove_SourceChanged)
    QV_WEBVIEW2_SLOT(add_HistoryChanged)
    QV_WEBVIEW2_SLOT(remove_HistoryChanged)
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    QV_WEBVIEW2_SLOT(remove_NavigationCompleted)
    QV_WEBVIEW2_SLOT(add_FrameNavigationStarting)
    QV_WEBVIEW2_SLOT(remove_FrameNavigationStarting)
    QV_WEBVIEW2_SLOT(add_FrameNavigationCompleted)
    QV_WEBVIEW2_SLOT(remove_FrameNavigationCompleted)
    QV_WEBVIEW2_SLOT(add_ScriptDialogOpening)
    QV_WEBVIEW2_SLOT(remove_ScriptDialogOpening)
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
    QV_WEBVIEW2_SLOT(remove_PermissionRequested)
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    QV_WEBVIEW2_SLOT(remove_ProcessFailed)
    QV_WEBVIEW2_SLOT(AddScriptToExecuteOnDocumentCreated)
    QV_WEBVIEW2_SLOT(RemoveScriptToExecuteOnDocumentCreated)
    QV_WEBVIEW2_SLOT(ExecuteScript)
    QV_WEBVIEW2_SLOT(CapturePreview)
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // Takes JSON text, so a plain string needs its own quotes inside the argument.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(const wchar_t* json) = 0;
    QV_WEBVIEW2_SLOT(PostWebMessageAsString)
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    QV_WEBVIEW2_SLOT(remove_WebMessageReceived)
    QV_WEBVIEW2_SLOT(CallDevToolsProtocolMethod)
    QV_WEBVIEW2_SLOT(get_BrowserProcessId)
    QV_WEBVIEW2_SLOT(get_CanGoBack)
    QV_WEBVIEW2_SLOT(get_CanGoForward)
    QV_WEBVIEW2_SLOT(GoBack)
    QV_WEBVIEW2_SLOT(GoForward)
    QV_WEBVIEW2_SLOT(GetDevToolsProtocolEventReceiver)
    QV_WEBVIEW2_SLOT(Stop)
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
    QV_WEBVIEW2_SLOT(remove_NewWindowRequested)
    QV_WEBVIEW2_SLOT(add_DocumentTitleChanged)
    QV_WEBVIEW2_SLOT(remove_DocumentTitleChanged)
    QV_WEBVIEW2_SLOT(get_DocumentTitle)
    QV_WEBVIEW2_SLOT(AddHostObjectToScript)
    QV_WEBVIEW2_SLOT(RemoveHostObjectFromScript)
    QV_WEBVIEW2_SLOT(OpenDevToolsWindow)
    QV_WEBVIEW2_SLOT(add_ContainsFullScreenElementChanged)
    QV_WEBVIEW2_SLOT(remove_ContainsFullScreenElementChanged)
    QV_WEBVIEW2_SLOT(get_ContainsFullScreenElement)
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    // Registering the handler is not enough: WebResourceRequested is raised just for requests that
    // match a filter added here. The uri may hold * as a wildcard, and kResourceContextAll matches
    // every kind of resource.
    QV_WEBVIEW2_SLOT(remove_WebResourceRequested)
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const wchar_t* uri, int context) = 0;
};

}  // namespace quelvorant::webview2

#undef QV_WEBVIEW2_SLOT
#pragma GCC diagnostic pop
