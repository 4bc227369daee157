#pragma once
// The environment options the program hands the runtime: a plain COM object of our
// own. Its target version is never empty: without one the runtime refuses to start.

#include <string>

#include "app/shell/webview2/com_object.h"
#include "app/shell/webview2/interfaces.h"

namespace quelvorant::webview2 {

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    static Ref<ICoreWebView2EnvironmentOptions> make(std::wstring target_version);

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(wchar_t** value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(const wchar_t* value) override;
    HRESULT STDMETHODCALLTYPE get_Language(wchar_t** value) override;
    HRESULT STDMETHODCALLTYPE put_Language(const wchar_t* value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(wchar_t** value) override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(const wchar_t* value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

private:
    explicit EnvironmentOptions(std::wstring target_version) : target_version_(std::move(target_version)) {}

    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_version_;
    BOOL single_sign_on_ = FALSE;
};

}  // namespace quelvorant::webview2
