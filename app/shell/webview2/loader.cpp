/*
 * Turns whichever runtime library is found into one callable shape. find_runtime tries the sources
 * in turn, and each success yields a Runtime whose create_environment hides which of two
 * differently shaped exports is called. That closure keeps only a bare function address, so the
 * library behind it must stay loaded as long as the Runtime is used. Failures come back as text,
 * and the small helpers report an absent value as nullopt or null.
 */
#include "app/shell/webview2/loader.h"

#include <optional>
#include <vector>

#include "core/os/text.h"

namespace quelvorant::webview2 {
namespace {

using ClientExport = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, int runtime_type,
                                                 const wchar_t* user_data, IUnknown* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using VendorExport = HRESULT(STDMETHODCALLTYPE*)(const wchar_t* browser_folder, const wchar_t* user_data,
                                                 ICoreWebView2EnvironmentOptions* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

constexpr int kInstalledRuntime = 0;
constexpr int kFixedVersionRuntime = 1;

std::string display(const std::filesystem::path& path) { return os::narrow(path.wstring()); }

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    // With no buffer the call returns the length including the NUL, and 0 when the variable is not
    // set.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
    // On success the second call counts without the NUL, so written is below size. A result of
    // size or more means the value grew between the two calls, and the buffer cannot be used.
    if (written == 0 || written >= size) return std::nullopt;
    value.resize(written);
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key_path, const wchar_t* name) {
    HKEY key = nullptr;
    // The flag selects the 32-bit view even from a 64-bit process, which would otherwise look
    // under a different part of SOFTWARE.
    if (RegOpenKeyExW(root, key_path, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> out;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
        // One zeroed element more than the data needs, because the registry may hold a string
        // without its NUL: 26 bytes give 14 elements, not 13.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            out = std::wstring(buffer.data());  // stops at the first NUL, stored or ours
        }
    }
    RegCloseKey(key);
    return out;
}

struct Library {
    HMODULE module = nullptr;
    std::string error;
};

// The library's own folder is searched for what it needs; it stays loaded for the run.
Library load(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {nullptr, display(path) + " is missing"};
    // The flag calls for an absolute path; with a relative one the search is undefined.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return {nullptr, display(path) + " does not load (os error " + std::to_string(GetLastError()) + ")"};
    return {module, {}};
}

template <class Fn>
Fn find_export(HMODULE module, const char* name) {
    // A missing export stays null through both casts, so callers can test the result. The step
    // through void* keeps GCC from warning about the change of function type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::expected<Runtime, std::string> client_library(const std::filesystem::path& folder, int runtime_type,
                                                   std::wstring version, std::string how) {
    const auto path = folder / kClientLibrary;
    Library library = load(path);
    if (!library.module) return std::unexpected("the Microsoft Edge WebView2 Runtime cannot be used: " + library.error);
    const auto create = find_export<ClientExport>(library.module, kClientExport);
    if (!create) {
        FreeLibrary(library.module);
        return std::unexpected("the Microsoft Edge WebView2 Runtime cannot be used: " + display(path) + " has no " +
                               kClientExport);
    }
    Runtime runtime;
    // This must come before target_version is set, since that line moves version away.
    runtime.description = "WebView2 runtime " + os::narrow(version.empty() ? L"(version unknown)" : version) + ", " +
                          how + ", " + display(path);
    runtime.target_version = version.empty() ? kFallbackTargetVersion : std::move(version);
    runtime.create_environment = [create, runtime_type](const wchar_t* user_data,
                                                        ICoreWebView2EnvironmentOptions* options,
                                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        return create(true, runtime_type, user_data, options, done);
    };
    return runtime;
}

}  // namespace

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A buffer that is too small gives back its own size, so only a length below the size is a
        // whole path. Otherwise the size doubles, from 260 to 520 and on.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

std::expected<Runtime, std::string> find_runtime(const std::filesystem::path& folder) {
    // A relative folder is the program's, wherever the program was started from.
    std::optional<std::wstring> fixed_folder;
    if (const auto named = environment_variable(kFixedFolderVariable)) {
        std::filesystem::path path(*named);
        // With the program in C:\App, the value runtime becomes C:\App\runtime.
        if (path.is_relative()) path = folder / path;
        fixed_folder = path.lexically_normal().wstring();
    }

    // The vendor's loader, when it ships beside the program, knows best.
    if (const auto beside = folder / kVendorLoader; GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Library library = load(beside);
        const auto create = library.module ? find_export<VendorExport>(library.module, kVendorExport) : nullptr;
        if (create) {
            Runtime runtime;
            runtime.description = "WebView2 runtime through " + display(beside);
            runtime.target_version = kFallbackTargetVersion;
            // fixed_folder is captured by value, as the closure runs after this function has
            // returned and passes a pointer into the string.
            runtime.create_environment = [create, fixed_folder](
                                             const wchar_t* user_data, ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
                return create(fixed_folder ? fixed_folder->c_str() : nullptr, user_data, options, done);
            };
            return runtime;
        }
        // A broken loader file: the runtime may still be found without it.
    }

    // A named folder is final: if it fails, its error is returned and the registry is not
    // consulted.
    if (fixed_folder)
        return client_library(*fixed_folder, kFixedVersionRuntime, L"", "fixed version from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");

    for (const auto& [root, scope] : {std::pair{HKEY_LOCAL_MACHINE, "for the machine"}, std::pair{HKEY_CURRENT_USER, "for the user"}}) {
        const auto version = registry_text(root, kRuntimeClients, kRuntimeVersionValue);
        // A missing, empty or all-zero version counts as not installed, and the next scope is
        // tried.
        if (!version || version->empty() || *version == L"0.0.0.0") continue;
        const auto runtime_folder = registry_text(root, kRuntimeClientState, kRuntimeFolderValue);
        if (!runtime_folder || runtime_folder->empty()) continue;
        return client_library(*runtime_folder, kInstalledRuntime, *version, std::string("installed ") + scope);
    }
    return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
}

}  // namespace quelvorant::webview2
