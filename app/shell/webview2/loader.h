#pragma once
// Finding the web-view runtime and the call that starts an environment, in this
// order: the vendor's WebView2Loader.dll beside the program; a fixed-version
// runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (a relative folder is
// taken from the program's folder); the installed runtime
// registered for the machine (HKLM), then for the user (HKCU).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/shell/webview2/interfaces.h"

namespace quelvorant::webview2 {

// The installed runtime's registration (read in the 32-bit registry view).
inline constexpr wchar_t kRuntimeClientState[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kRuntimeClients[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kRuntimeFolderValue[] = L"EBWebView";
inline constexpr wchar_t kRuntimeVersionValue[] = L"pv";
// The runtime's client library, below its folder.
inline constexpr wchar_t kClientLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
inline constexpr char kClientExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr wchar_t kVendorLoader[] = L"WebView2Loader.dll";
inline constexpr char kVendorExport[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr wchar_t kFixedFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// Asked of the environment when the runtime's own version is not known.
inline constexpr wchar_t kFallbackTargetVersion[] = L"110.0.1587.40";

struct Runtime {
    std::string description;     // for the log: what was found, and where
    std::wstring target_version;  // never empty
    // Starts creating an environment; the handler runs later on this thread.
    std::function<HRESULT(const wchar_t* user_data, ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>
        create_environment;
};

// Loads the library it finds; an error names what is missing.
std::expected<Runtime, std::string> find_runtime(const std::filesystem::path& program_folder);

// The folder of the running program.
std::filesystem::path program_folder();

}  // namespace quelvorant::webview2
