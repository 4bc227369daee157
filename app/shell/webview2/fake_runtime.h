#pragma once
// The test-only fake of the web-view runtime's client library: what its control
// exports look like to a test. The library records every call it receives, one
// line each, and lets the test raise a web view's events.
//
// Lines name the parent window of the web view they concern, in hex:
//   "environment check=1 type=0 user-data=... target=..."
//   "<hwnd> controller", "<hwnd> put_Bounds 0 0 800 600", "<hwnd> Navigate https://...", ...

#include <windows.h>

namespace quelvorant::webview2::fake {

// Clears the record and sets how the next calls behave: a text of words,
// "fail-environment" (each environment's creation completes with E_FAIL),
// "fail-first-environment" (only the first one after the reset does),
// "fail-controller" (each controller's creation does), "hold-navigation" (pages
// load but their navigation is never reported complete), "fail-navigation" (each
// page's navigation is reported failed, with kFailedLoadStatus) or
// "fail-first-navigation" (only the first after the reset is). Each navigation
// first passes the program's NavigationStarting guard.
//
// Like the runtime, a web view drops what is posted to it before its navigation
// completes (recorded as "dropped before the page loaded: JSON"), unless its page
// has sent a message; and Close runs the thread's pending messages before it returns.
using ResetFn = void (*)(const wchar_t* behaviour);
// The record so far, lines separated by "\n"; valid until the next call.
using CallsFn = const wchar_t* (*)();
// Raises `event` on the newest open web view inside `parent` and says what the
// program's handler did:
//   "resource" URI                -> "none", or "STATUS\nHEADERS\nBODY" (headers
//                                    joined by "|", body bytes as characters)
//   "navigation" URI              -> "cancelled" or "allowed"; one allowed is the
//                                    page's navigation from then on
//   "new-window" URI              -> "handled" or "not handled"
//   "permission"                  -> "state N"
//   "message" SOURCE JSON         -> "raised"
//   "message-from-another-view" SOURCE JSON
//                                 -> "raised": the handler hears a message whose
//                                    sender is another web view
//   "completed" SUCCESS STATUS    -> "raised": the navigation is reported complete,
//                                    with IsSuccess SUCCESS ("1" or "0") and
//                                    WebErrorStatus STATUS; only a success leaves
//                                    a document that takes messages
//   "completed-other" SUCCESS STATUS
//                                 -> "raised": the same for a navigation the web
//                                    view's page never started (the runtime reports
//                                    some of its own); the document stays as it is
//   "process-failed" KIND         -> "raised"; for the browser process (KIND 0)
//                                    every open web view reports the end, later,
//                                    through the message loop, this one first:
//                                    "queued"
// and "no web view" when there is none.
using RaiseFn = const wchar_t* (*)(HWND parent, const wchar_t* event, const wchar_t* first, const wchar_t* second);

// The WebErrorStatus of a navigation that "fail-navigation" fails.
inline constexpr int kFailedLoadStatus = 9;

inline constexpr char kReset[] = "fake_runtime_reset";
inline constexpr char kCalls[] = "fake_runtime_calls";
inline constexpr char kRaise[] = "fake_runtime_raise";

}  // namespace quelvorant::webview2::fake
