/*
 * Holds the option values as plain members and serves them through COM getters and setters. String
 * getters share hand_out, and string setters keep their own copy, so the caller's buffer may go
 * away afterwards. Failures are reported as HRESULT codes.
 */
#include "app/shell/webview2/options.h"

namespace quelvorant::webview2 {
namespace {

// A null from task_string is reported as out of memory, so S_OK always comes with a string.
HRESULT hand_out(const std::wstring& text, wchar_t** out) {
    if (!out) return E_POINTER;
    *out = task_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// The version must not be empty: it is stored as given, and only the setter checks for that.
Ref<ICoreWebView2EnvironmentOptions> EnvironmentOptions::make(std::wstring target_version) {
    return Ref<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(std::move(target_version)));
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(wchar_t** value) { return hand_out(arguments_, value); }
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(const wchar_t* value) {
    // Null clears the value, since assigning a null pointer to a wstring is undefined.
    arguments_ = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_Language(wchar_t** value) { return hand_out(language_, value); }
HRESULT EnvironmentOptions::put_Language(const wchar_t* value) {
    language_ = value ? value : L"";
    return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(wchar_t** value) {
    return hand_out(target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(const wchar_t* value) {
    // An empty version would make the runtime refuse the environment.
    if (!value || !*value) return E_INVALIDARG;
    target_version_ = value;
    return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
    single_sign_on_ = allow;
    return S_OK;
}

}  // namespace quelvorant::webview2
