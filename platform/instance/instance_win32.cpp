/*
 * Keeps one running instance per identifier by means of a named Windows event. The launch that
 * creates the event gets an InstanceGuard; a later one finds the name taken, signals the event
 * unless started with --hidden, and gets nothing. watch_second_launches starts a thread that waits
 * on the event and runs the callback, and stop_instance_watcher ends that thread through a second,
 * unnamed event. The guard owns the thread as well as the event, so destroying or reassigning it
 * stops the watcher first.
 */
#include <windows.h>
#include <shellapi.h>

#include <thread>

#include "core/log.h"
#include "core/thread.h"
#include "platform/instance/instance.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "core/os/win32_handle.h"

namespace quelvorant::platform {
namespace {

constexpr std::string_view kTarget = "quelvorant_platform::instance::imp";
constexpr std::string_view kThreadName = "quelvorant-instance";

// Call this right after the failure, before another system call can overwrite the thread's error
// code.
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // A command line that can't be parsed gives no arguments, so the launch counts as not hidden.
    if (!argv) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(os::narrow(argv[i]));
    LocalFree(argv);
    return arguments;
}

// The permission comes before the signal, because the woken instance may try to raise its window
// at once and Windows could still refuse it.
void wake_running_instance(HANDLE event) {
    AllowSetForegroundWindow(ASFW_ANY);
    SetEvent(event);
}

// Gives the watcher its own handle to the same event, which stays valid if the guard closes its
// handle while a detached watcher is still finishing.
bool duplicate(HANDLE source, os::unique_handle& copy) {
    HANDLE duplicated = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &duplicated, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    copy.reset(duplicated);
    return true;
}

// The body of "quelvorant-instance". The event resets itself, so launches that
// signal it before the callback runs again wake it once.
void wait_for_second_launches(os::unique_handle stop, os::unique_handle instance, std::function<void()> callback) {
    // The stop event comes first because the lowest signalled index is reported: with both set,
    // stopping wins over a pending wake. A failed wait ends the loop too.
    const HANDLE handles[] = {stop.get(), instance.get()};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!run_guarded(callback)) log::error(kTarget, "instance: the second-launch callback panicked");
    }
}

}  // namespace

struct InstanceGuard::State {
    os::unique_handle event;
    std::thread watcher;
    os::unique_handle watcher_stop;
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
// The old watcher is stopped before its state is replaced, since destroying a joinable std::thread
// terminates the program.
InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
    if (this != &other) {
        if (state_) stop_instance_watcher(*this);
        state_ = std::move(other.state_);
    }
    return *this;
}
InstanceGuard::~InstanceGuard() {
    if (state_) stop_instance_watcher(*this);
}

bool InstanceGuard::holds_event() const { return state_ && static_cast<bool>(state_->event); }

std::optional<InstanceGuard> acquire_single_instance(std::string_view identifier) {
    const bool hidden = has_hidden_flag(command_line_arguments());
    const std::string name = instance_event_name(identifier);
    const std::wstring wide_name = os::widen(name);

    // Auto-reset and unsignalled at first. A signal stays set until a wait takes it, so a launch
    // that arrives before the watcher starts still wakes it.
    os::unique_handle event{CreateEventW(nullptr, FALSE, FALSE, wide_name.c_str())};
    // CreateEventW also succeeds when the name exists; just the error code tells the two apart, so
    // it is read immediately.
    const DWORD error = GetLastError();
    if (event && error != ERROR_ALREADY_EXISTS) {
        auto state = std::make_unique<InstanceGuard::State>();
        state->event = std::move(event);
        return InstanceGuard(std::move(state));
    }
    if (event) {
        if (!hidden) wake_running_instance(event.get());
        return std::nullopt;
    }
    // CreateEventW asks for full access, which an elevated instance's event can refuse. Opening it
    // for signalling alone asks for less and may still work.
    if (error == ERROR_ACCESS_DENIED) {
        log::info(kTarget, "instance: Quelvorant is already running (as administrator)");
        if (!hidden) {
            if (os::unique_handle existing{OpenEventW(EVENT_MODIFY_STATE, FALSE, wide_name.c_str())})
                wake_running_instance(existing.get());
        }
        return std::nullopt;
    }
    log::warn(kTarget, "instance: could not create {} ({}); starting anyway", name,
              os::error_text({static_cast<int>(error), std::system_category()}));
    return InstanceGuard(std::make_unique<InstanceGuard::State>());
}

void watch_second_launches(InstanceGuard& guard, std::function<void()> callback) {
    // The previous watcher goes first; two threads waiting on one auto-reset event would take
    // signals from each other.
    stop_instance_watcher(guard);
    if (!guard.state_ || !guard.state_->event) return;
    auto& state = *guard.state_;

    os::unique_handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    os::unique_handle thread_stop;
    os::unique_handle thread_event;
    if (!stop || !duplicate(stop.get(), thread_stop) || !duplicate(state.event.get(), thread_event)) {
        log::warn(kTarget, "instance: can't watch for second launches: {}", os::error_text(last_error()));
        return;
    }
    try {
        // The shared_ptrs let the lambda be copied without copying the handles inside. The thread
        // moves them out, so they close when it ends.
        state.watcher = spawn_named(std::string(kThreadName),
                                    [thread_stop = std::make_shared<os::unique_handle>(std::move(thread_stop)),
                                     thread_event = std::make_shared<os::unique_handle>(std::move(thread_event)),
                                     callback = std::move(callback)]() mutable {
                                        wait_for_second_launches(std::move(*thread_stop), std::move(*thread_event),
                                                                 std::move(callback));
                                    });
    } catch (const std::system_error& e) {
        log::warn(kTarget, "instance: can't watch for second launches: {}", e.what());
        return;
    }
    state.watcher_stop = std::move(stop);
}

void stop_instance_watcher(InstanceGuard& guard) {
    if (!guard.state_ || !guard.state_->watcher.joinable()) return;
    // Thread and stop handle leave the state before the wait, so a later call finds nothing
    // joinable and returns.
    std::thread watcher = std::move(guard.state_->watcher);
    os::unique_handle stop = std::move(guard.state_->watcher_stop);
    SetEvent(stop.get());
    // From inside the callback the watcher cannot wait for itself; it ends on its own.
    if (watcher.get_id() == std::this_thread::get_id())
        watcher.detach();
    else
        watcher.join();
}

}  // namespace quelvorant::platform
