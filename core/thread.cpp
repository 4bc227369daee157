#include "core/thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelvorant {
namespace {

// A fixed buffer, not a std::string: the static MinGW runtime frees a thread's
// thread-local storage before the destructors of the objects in it run, so a
// destructor there would free a pointer read from freed memory at every thread end.
constexpr std::size_t kNameCapacity = 64;
thread_local char t_name[kNameCapacity];

std::mutex g_reporter_mutex;

PanicReporter& reporter_slot() {
    static PanicReporter reporter = [](std::string_view thread, std::string_view description) {
        log::error("quelvorant::panic", "thread '{}' {}", thread, description);
    };
    return reporter;
}

void name_os_thread([[maybe_unused]] const std::string& name) {
#ifdef _WIN32
    // Missing before Windows 10 1607 and in some Wine builds: look it up.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set_description) return;
    std::wstring wide(name.begin(), name.end());  // thread names are ASCII
    set_description(GetCurrentThread(), wide.c_str());
#endif
}

}  // namespace

std::string readable_type_name(const std::type_info& type) {
    int status = -1;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return "panicked at " + readable_type_name(typeid(e)) + ":\n" + e.what();
    } catch (...) {
        return "panicked at an unknown exception";
    }
}

std::string current_thread_name() { return t_name[0] == '\0' ? "unnamed" : std::string(t_name); }

void set_current_thread_name(std::string name) {
    // Thread names are short ASCII; a longer one is cut, never overflows.
    const std::size_t length = std::min(name.size(), kNameCapacity - 1);
    std::memcpy(t_name, name.data(), length);
    t_name[length] = '\0';
    name_os_thread(name);
}

PanicReporter set_panic_reporter(PanicReporter reporter) {
    std::lock_guard lock(g_reporter_mutex);
    std::swap(reporter_slot(), reporter);
    return reporter;
}

void report_panic(std::string_view description) {
    PanicReporter reporter;
    {
        std::lock_guard lock(g_reporter_mutex);
        reporter = reporter_slot();
    }
    if (reporter) reporter(current_thread_name(), description);
}

bool run_guarded(const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        try {
            report_panic(describe_current_exception());
        } catch (...) {
            // Reporting itself failed (out of memory, say): the thread still ends quietly.
        }
        return false;
    }
}

std::thread spawn_named(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        set_current_thread_name(std::move(name));
        run_guarded(body);
    });
}

}  // namespace quelvorant
