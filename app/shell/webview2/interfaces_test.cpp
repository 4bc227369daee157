// Every declared method sits in the vtable slot the runtime has it in, and every
// interface carries the runtime's identifier. The expected numbers are the
// published ones, written here as data: a wrong slot would call another method
// with other arguments on a user's PC, which nothing else here could show.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/webview2/interfaces.h"

namespace quelvorant::webview2 {
namespace {

// A pointer to a virtual member holds 1 + the method's byte offset in the vtable
// (the Itanium C++ ABI, which GCC follows for both targets).
template <class Method>
long slot_of(Method method) {
    // The code reads a pointer to member as two machine words. On an ABI that lays it out in
    // another size, the build stops here instead of the copy below reading past the object.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    // The first word tells virtual from non-virtual and carries the offset. The second is the
    // adjustment of the this pointer, which plays no part in the slot and is ignored.
    std::uintptr_t words[2];
    // A member pointer cannot be cast to an integer, so its bytes are copied out. memcpy does this
    // without breaking the aliasing rules.
    std::memcpy(words, &method, sizeof words);
    // Code addresses are even under this ABI, so a clear low bit means a plain function. The
    // expected slots start at 0, so -1 matches none of them, and a method that lost its virtual
    // shows up as a failed row.
    if ((words[0] & 1) == 0) return -1;  // not virtual
    // Taking off the 1 leaves the byte offset, and dividing by the pointer size gives the index.
    // With 8-byte pointers, slot 24 is stored as 193, and (193 - 1) / 8 = 24. With 4-byte pointers
    // it is stored as 97, and (97 - 1) / 4 = 24, so the same tables serve both sizes.
    return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// The text form lets a failed comparison show two readable identifiers instead of raw bytes. The
// digits come out in lower case, so the expected strings must be in lower case too.
std::string text_of(const GUID& id) {
    // The text takes 36 characters, 32 digits and 4 dashes, and the closing NUL makes 37, so 40 is
    // enough.
    char buffer[40];
    // The first three fields are printed as numbers and the last eight bytes one by one in memory
    // order, with the dash after the second of them. The widths keep leading zeros: a first field
    // of 0xf99a40c must print as 0f99a40c, or a correct identifier would fail. The cast is there
    // because Data1 is an unsigned long on Windows, while %x takes an unsigned int.
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return buffer;
}

// One measured method: the names serve the failure message, the two numbers the comparison.
// Gathering rows first lets a single loop check them, so a new method needs just one more line in
// the table.
struct SlotRow {
    const char* interface_name;
    const char* method;
    // The number typed into the table by hand. It must come from the published interface and not
    // from the header under test, or the comparison would prove nothing.
    long expected;
    // What slot_of read from the compiled declaration, or -1 for a method that is not virtual.
    long actual;
};

// The # operator turns the interface and method names into text, so the message cannot drift from
// what was measured. The method is named through &I::M, so a renamed or removed one breaks the
// build rather than dropping out of the test. An overloaded name would not compile here either,
// since slot_of could not deduce which one is meant.
#define SLOT_ROW(I, M, N) SlotRow{#I, #M, N, slot_of(&I::M)}

// Checks slot_of itself against the three methods that begin every COM vtable. If this test fails,
// suspect the measuring or the ABI before the declarations, because the results of the slot table
// then mean nothing.
TEST(WebView2Declarations, TheMeasureReadsIUnknownsOwnSlots) {
    // The cast spells out the full signature to pick the virtual QueryInterface. The platform
    // header can also declare a template overload of that name for C++, and the template parameter
    // of slot_of cannot be deduced from an overloaded name.
    EXPECT_EQ(slot_of(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(&IUnknown::QueryInterface)), 0);
    // AddRef and Release have one form each, so they need no cast.
    EXPECT_EQ(slot_of(&IUnknown::AddRef), 1);
    EXPECT_EQ(slot_of(&IUnknown::Release), 2);
}

// A vtable follows the order of declaration, with the base's methods first. IUnknown fills slots 0
// to 2, which is why an interface derived straight from it starts at 3.
TEST(WebView2Declarations, EveryMethodSitsInItsPublishedSlot) {
    // The numbered interfaces carry on where the one before them ends: ICoreWebView2Controller
    // stops at 25 and ICoreWebView2Controller2 starts at 26, and the Settings family runs from 3
    // to 20, then 21, 23 and 25 onwards. The unused_ rows count as much as the others, since each
    // such method holds a place, and taking one out would pull every later method down by one. A
    // method added to an interface is checked only once it has a row here.
    const SlotRow rows[] = {
        SLOT_ROW(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, get_Language, 5),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, put_Language, 6),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
        SLOT_ROW(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
        SLOT_ROW(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
        SLOT_ROW(ICoreWebView2Environment, CreateWebResourceResponse, 4),
        SLOT_ROW(ICoreWebView2Environment, get_BrowserVersionString, 5),
        SLOT_ROW(ICoreWebView2Controller, unused_get_IsVisible, 3),
        SLOT_ROW(ICoreWebView2Controller, put_IsVisible, 4),
        SLOT_ROW(ICoreWebView2Controller, unused_get_Bounds, 5),
        SLOT_ROW(ICoreWebView2Controller, put_Bounds, 6),
        SLOT_ROW(ICoreWebView2Controller, unused_get_ZoomFactor, 7),
        SLOT_ROW(ICoreWebView2Controller, unused_put_ZoomFactor, 8),
        SLOT_ROW(ICoreWebView2Controller, unused_add_ZoomFactorChanged, 9),
        SLOT_ROW(ICoreWebView2Controller, unused_remove_ZoomFactorChanged, 10),
        SLOT_ROW(ICoreWebView2Controller, unused_SetBoundsAndZoomFactor, 11),
        SLOT_ROW(ICoreWebView2Controller, MoveFocus, 12),
        SLOT_ROW(ICoreWebView2Controller, unused_add_MoveFocusRequested, 13),
        SLOT_ROW(ICoreWebView2Controller, unused_remove_MoveFocusRequested, 14),
        SLOT_ROW(ICoreWebView2Controller, unused_add_GotFocus, 15),
        SLOT_ROW(ICoreWebView2Controller, unused_remove_GotFocus, 16),
        SLOT_ROW(ICoreWebView2Controller, unused_add_LostFocus, 17),
        SLOT_ROW(ICoreWebView2Controller, unused_remove_LostFocus, 18),
        SLOT_ROW(ICoreWebView2Controller, unused_add_AcceleratorKeyPressed, 19),
        SLOT_ROW(ICoreWebView2Controller, unused_remove_AcceleratorKeyPressed, 20),
        SLOT_ROW(ICoreWebView2Controller, unused_get_ParentWindow, 21),
        SLOT_ROW(ICoreWebView2Controller, unused_put_ParentWindow, 22),
        SLOT_ROW(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
        SLOT_ROW(ICoreWebView2Controller, Close, 24),
        SLOT_ROW(ICoreWebView2Controller, get_CoreWebView2, 25),
        SLOT_ROW(ICoreWebView2Controller2, unused_get_DefaultBackgroundColor, 26),
        SLOT_ROW(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27),
        SLOT_ROW(ICoreWebView2Settings, unused_get_IsScriptEnabled, 3),
        SLOT_ROW(ICoreWebView2Settings, unused_put_IsScriptEnabled, 4),
        SLOT_ROW(ICoreWebView2Settings, unused_get_IsWebMessageEnabled, 5),
        SLOT_ROW(ICoreWebView2Settings, unused_put_IsWebMessageEnabled, 6),
        SLOT_ROW(ICoreWebView2Settings, unused_get_AreDefaultScriptDialogsEnabled, 7),
        SLOT_ROW(ICoreWebView2Settings, unused_put_AreDefaultScriptDialogsEnabled, 8),
        SLOT_ROW(ICoreWebView2Settings, unused_get_IsStatusBarEnabled, 9),
        SLOT_ROW(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
        SLOT_ROW(ICoreWebView2Settings, unused_get_AreDevToolsEnabled, 11),
        SLOT_ROW(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
        SLOT_ROW(ICoreWebView2Settings, unused_get_AreDefaultContextMenusEnabled, 13),
        SLOT_ROW(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
        SLOT_ROW(ICoreWebView2Settings, unused_get_AreHostObjectsAllowed, 15),
        SLOT_ROW(ICoreWebView2Settings, unused_put_AreHostObjectsAllowed, 16),
        SLOT_ROW(ICoreWebView2Settings, unused_get_IsZoomControlEnabled, 17),
        SLOT_ROW(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
        SLOT_ROW(ICoreWebView2Settings, unused_get_IsBuiltInErrorPageEnabled, 19),
        SLOT_ROW(ICoreWebView2Settings, unused_put_IsBuiltInErrorPageEnabled, 20),
        SLOT_ROW(ICoreWebView2Settings2, unused_get_UserAgent, 21),
        SLOT_ROW(ICoreWebView2Settings2, unused_put_UserAgent, 22),
        SLOT_ROW(ICoreWebView2Settings3, unused_get_AreBrowserAcceleratorKeysEnabled, 23),
        SLOT_ROW(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24),
        SLOT_ROW(ICoreWebView2Settings4, unused_get_IsPasswordAutosaveEnabled, 25),
        SLOT_ROW(ICoreWebView2Settings4, put_IsPasswordAutosaveEnabled, 26),
        SLOT_ROW(ICoreWebView2Settings4, unused_get_IsGeneralAutofillEnabled, 27),
        SLOT_ROW(ICoreWebView2Settings4, put_IsGeneralAutofillEnabled, 28),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, unused_get_IsUserInitiated, 4),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, unused_get_IsRedirected, 5),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, unused_get_RequestHeaders, 6),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, unused_get_Cancel, 7),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
        SLOT_ROW(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
        SLOT_ROW(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
        SLOT_ROW(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4),
        SLOT_ROW(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5),
        SLOT_ROW(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
        SLOT_ROW(ICoreWebView2NewWindowRequestedEventArgs, unused_put_NewWindow, 4),
        SLOT_ROW(ICoreWebView2NewWindowRequestedEventArgs, unused_get_NewWindow, 5),
        SLOT_ROW(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
        SLOT_ROW(ICoreWebView2PermissionRequestedEventArgs, unused_get_Uri, 3),
        SLOT_ROW(ICoreWebView2PermissionRequestedEventArgs, unused_get_PermissionKind, 4),
        SLOT_ROW(ICoreWebView2PermissionRequestedEventArgs, unused_get_IsUserInitiated, 5),
        SLOT_ROW(ICoreWebView2PermissionRequestedEventArgs, unused_get_State, 6),
        SLOT_ROW(ICoreWebView2PermissionRequestedEventArgs, put_State, 7),
        SLOT_ROW(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3),
        SLOT_ROW(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
        SLOT_ROW(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
        SLOT_ROW(ICoreWebView2WebResourceRequest, get_Uri, 3),
        SLOT_ROW(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
        SLOT_ROW(ICoreWebView2WebResourceRequestedEventArgs, unused_get_Response, 4),
        SLOT_ROW(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
        SLOT_ROW(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2PermissionRequestedEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2ProcessFailedEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
        SLOT_ROW(ICoreWebView2, get_Settings, 3),
        SLOT_ROW(ICoreWebView2, unused_get_Source, 4),
        SLOT_ROW(ICoreWebView2, Navigate, 5),
        SLOT_ROW(ICoreWebView2, unused_NavigateToString, 6),
        SLOT_ROW(ICoreWebView2, add_NavigationStarting, 7),
        SLOT_ROW(ICoreWebView2, unused_remove_NavigationStarting, 8),
        SLOT_ROW(ICoreWebView2, unused_add_ContentLoading, 9),
        SLOT_ROW(ICoreWebView2, unused_remove_ContentLoading, 10),
        SLOT_ROW(ICoreWebView2, unused_add_SourceChanged, 11),
        SLOT_ROW(ICoreWebView2, unused_remove_SourceChanged, 12),
        SLOT_ROW(ICoreWebView2, unused_add_HistoryChanged, 13),
        SLOT_ROW(ICoreWebView2, unused_remove_HistoryChanged, 14),
        SLOT_ROW(ICoreWebView2, add_NavigationCompleted, 15),
        SLOT_ROW(ICoreWebView2, unused_remove_NavigationCompleted, 16),
        SLOT_ROW(ICoreWebView2, unused_add_FrameNavigationStarting, 17),
        SLOT_ROW(ICoreWebView2, unused_remove_FrameNavigationStarting, 18),
        SLOT_ROW(ICoreWebView2, unused_add_FrameNavigationCompleted, 19),
        SLOT_ROW(ICoreWebView2, unused_remove_FrameNavigationCompleted, 20),
        SLOT_ROW(ICoreWebView2, unused_add_ScriptDialogOpening, 21),
        SLOT_ROW(ICoreWebView2, unused_remove_ScriptDialogOpening, 22),
        SLOT_ROW(ICoreWebView2, add_PermissionRequested, 23),
        SLOT_ROW(ICoreWebView2, unused_remove_PermissionRequested, 24),
        SLOT_ROW(ICoreWebView2, add_ProcessFailed, 25),
        SLOT_ROW(ICoreWebView2, unused_remove_ProcessFailed, 26),
        SLOT_ROW(ICoreWebView2, unused_AddScriptToExecuteOnDocumentCreated, 27),
        SLOT_ROW(ICoreWebView2, unused_RemoveScriptToExecuteOnDocumentCreated, 28),
        SLOT_ROW(ICoreWebView2, unused_ExecuteScript, 29),
        SLOT_ROW(ICoreWebView2, unused_CapturePreview, 30),
        SLOT_ROW(ICoreWebView2, Reload, 31),
        SLOT_ROW(ICoreWebView2, PostWebMessageAsJson, 32),
        SLOT_ROW(ICoreWebView2, unused_PostWebMessageAsString, 33),
        SLOT_ROW(ICoreWebView2, add_WebMessageReceived, 34),
        SLOT_ROW(ICoreWebView2, unused_remove_WebMessageReceived, 35),
        SLOT_ROW(ICoreWebView2, unused_CallDevToolsProtocolMethod, 36),
        SLOT_ROW(ICoreWebView2, unused_get_BrowserProcessId, 37),
        SLOT_ROW(ICoreWebView2, unused_get_CanGoBack, 38),
        SLOT_ROW(ICoreWebView2, unused_get_CanGoForward, 39),
        SLOT_ROW(ICoreWebView2, unused_GoBack, 40),
        SLOT_ROW(ICoreWebView2, unused_GoForward, 41),
        SLOT_ROW(ICoreWebView2, unused_GetDevToolsProtocolEventReceiver, 42),
        SLOT_ROW(ICoreWebView2, unused_Stop, 43),
        SLOT_ROW(ICoreWebView2, add_NewWindowRequested, 44),
        SLOT_ROW(ICoreWebView2, unused_remove_NewWindowRequested, 45),
        SLOT_ROW(ICoreWebView2, unused_add_DocumentTitleChanged, 46),
        SLOT_ROW(ICoreWebView2, unused_remove_DocumentTitleChanged, 47),
        SLOT_ROW(ICoreWebView2, unused_get_DocumentTitle, 48),
        SLOT_ROW(ICoreWebView2, unused_AddHostObjectToScript, 49),
        SLOT_ROW(ICoreWebView2, unused_RemoveHostObjectFromScript, 50),
        SLOT_ROW(ICoreWebView2, unused_OpenDevToolsWindow, 51),
        SLOT_ROW(ICoreWebView2, unused_add_ContainsFullScreenElementChanged, 52),
        SLOT_ROW(ICoreWebView2, unused_remove_ContainsFullScreenElementChanged, 53),
        SLOT_ROW(ICoreWebView2, unused_get_ContainsFullScreenElement, 54),
        SLOT_ROW(ICoreWebView2, add_WebResourceRequested, 55),
        SLOT_ROW(ICoreWebView2, unused_remove_WebResourceRequested, 56),
        SLOT_ROW(ICoreWebView2, AddWebResourceRequestedFilter, 57),
    };
    // EXPECT_EQ does not end the test, so one run reports every wrong row, and the pattern points
    // to the cause. Two methods swapped give two failures. One extra virtual method ahead of
    // Navigate makes Navigate read 6 instead of 5 and shifts every later ICoreWebView2 row by one
    // as well, so look at the first failing row of an interface.
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.interface_name << "::" << row.method;
}

#undef SLOT_ROW

// The counterpart of SlotRow for identifiers: the expected text is typed in, the actual text is
// made from the declared GUID.
struct IidRow {
    const char* interface_name;
    // It is written without braces and in lower case, the form text_of produces.
    const char* expected;
    // This owns its characters, because text_of returns a temporary that a bare pointer would
    // outlive. It also makes the check compare contents: two const char* values would be compared
    // by address.
    std::string actual;
};

// The identifier is read through the interface's own iid member, so an interface without one does
// not compile. If a derived interface could fall back on its base's iid, the text would be the
// base's and its row would fail.
#define IID_ROW(I, TEXT) IidRow{#I, TEXT, text_of(I::iid)}

// QueryInterface finds an interface by this identifier alone. One wrong digit still compiles, and
// the object then answers that it does not know the interface, or hands back a different one.
TEST(WebView2Declarations, EveryInterfaceHasItsPublishedIdentifier) {
    // Successive versions of an interface have unrelated identifiers, as the four Settings rows
    // show, so one can never be worked out from another. A newly declared interface needs its own
    // row here.
    const IidRow rows[] = {
        IID_ROW(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"),
        IID_ROW(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"),
        IID_ROW(ICoreWebView2EnvironmentOptions, "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"),
        IID_ROW(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc"),
        IID_ROW(ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f"),
        IID_ROW(ICoreWebView2Controller2, "c979903e-d4ca-4228-92eb-47ee3fa96eab"),
        IID_ROW(ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00"),
        IID_ROW(ICoreWebView2Settings2, "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a"),
        IID_ROW(ICoreWebView2Settings3, "fdb5ab74-af33-4854-84f0-0a631deb5eba"),
        IID_ROW(ICoreWebView2Settings4, "cb56846c-4168-4d53-b04f-03b6d6796ff2"),
        IID_ROW(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49"),
        IID_ROW(ICoreWebView2NavigationCompletedEventArgs, "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"),
        IID_ROW(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9"),
        IID_ROW(ICoreWebView2PermissionRequestedEventArgs, "973ae2ef-ff18-4894-8fb2-3c758f046810"),
        IID_ROW(ICoreWebView2ProcessFailedEventArgs, "8155a9a4-1474-4a86-8cae-151b0fa6b8ca"),
        IID_ROW(ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849"),
        IID_ROW(ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5"),
        IID_ROW(ICoreWebView2WebResourceResponse, "aafcc94f-fa27-48fd-97df-830ef75aaec9"),
        IID_ROW(ICoreWebView2WebResourceRequestedEventArgs, "453e667f-12c7-49d4-be6d-ddbe7956f57a"),
        IID_ROW(ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3"),
        IID_ROW(ICoreWebView2NavigationCompletedEventHandler, "d33a35bf-1c49-4f98-93ab-006e0533fe1c"),
        IID_ROW(ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651"),
        IID_ROW(ICoreWebView2PermissionRequestedEventHandler, "15e1c6a3-c72a-4df3-91d7-d097fbec6bfd"),
        IID_ROW(ICoreWebView2ProcessFailedEventHandler, "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"),
        IID_ROW(ICoreWebView2WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2"),
        IID_ROW(ICoreWebView2WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71"),
        IID_ROW(ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e"),
    };
    // The loop goes on after a mismatch, so an identifier pasted into two interfaces by mistake is
    // reported under the name of the one that has it wrong.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.interface_name;
}

#undef IID_ROW

}  // namespace
}  // namespace quelvorant::webview2
