// The speech library lives in quelvorant_speech.dll beside the program: its CPU
// code uses AVX and must not run, not even its start-up code, before the
// processor check has passed. The program itself is built for the x86-64 baseline.
#include "engine/library.h"

#include <mutex>
#include <string>

#include <windows.h>

#include <fmt/format.h>

namespace quelvorant::engine {
namespace {

constexpr wchar_t kDllName[] = L"quelvorant_speech.dll";

std::wstring dll_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return kDllName;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + kDllName;
}

struct Loaded {
    const qv_speech_api* api = nullptr;
    std::string error;
};

Loaded load() {
    if (auto refusal = check_processor()) return {nullptr, std::move(*refusal)};
    // The full path and the altered search order find the DLL beside the program
    // and nowhere else. It stays loaded for the life of the process.
    HMODULE module = LoadLibraryExW(dll_path().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        return {nullptr, fmt::format("the speech library could not be loaded (error {})", GetLastError())};
    using Entry = const qv_speech_api* (*)(uint32_t);
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "quelvorant_speech_api")));
    const qv_speech_api* api = entry != nullptr ? entry(QV_SPEECH_API_VERSION) : nullptr;
    if (api == nullptr) return {nullptr, "the speech library offers another interface version"};
    return {api, {}};
}

}  // namespace

std::expected<const qv_speech_api*, std::string> speech_library() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (loaded.api == nullptr) return std::unexpected(loaded.error);
    return loaded.api;
}

std::optional<InstructionSetFlags> speech_library_instruction_sets() {
    // Mapped without its imports or start-up code: the query only reads what the
    // library was compiled for, which runs on any x86-64 processor.
    HMODULE module = LoadLibraryExW(dll_path().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) return std::nullopt;
    using Query = void (*)(uint8_t*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(module, "quelvorant_speech_instruction_sets")));
    std::optional<InstructionSetFlags> flags;
    if (query != nullptr) {
        uint8_t sets[QV_SPEECH_INSTRUCTION_SET_COUNT] = {};
        query(sets);
        flags.emplace();
        for (std::size_t i = 0; i < flags->size(); ++i) (*flags)[i] = sets[i] != 0;
    }
    FreeLibrary(module);
    return flags;
}

}  // namespace quelvorant::engine
