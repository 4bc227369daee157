/*
 * Starts, stops and talks to the two threads behind a shortcut: a hook thread that is given the
 * sending end of an event channel, and an event thread that receives from it and calls the
 * handler. Starting waits for the hook thread's answer and yields a listener only if that answer
 * holds a thread id. Both threads share a state object with the stop flag, the hook-ended flag and
 * a slot for one recording request. Control reaches the hook thread as messages posted to its id,
 * and its end closes the channel, which ends the event thread.
 */
#include "platform/hotkey/listener.h"

#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"
#include "platform/hotkey/listener_threads.h"
#include "core/os/files.h"

namespace quelvorant::hotkey {
namespace {

using platform::PlatformError;
using namespace std::chrono_literals;

// A thread handle that is neither joined nor released is fatal: let it run on.
void release(std::thread& thread) {
    if (thread.joinable()) thread.detach();
}

// A thread cannot join itself, so the calling thread is detached and runs on with the state its
// own lambda captured.
void join_unless_self(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // dropped from inside the handler
    } else {
        thread.join();
    }
}

PlatformError spawn_failed(const std::system_error& error) {
    return PlatformError::failed(
        fmt::format("could not start the shortcut listener: {}", os::error_text(error.code())));
}

void stop_listener(ListenerImpl& impl) {
    // The exchange lets only the first caller go on, so the destructor does nothing after an
    // explicit stop().
    if (!impl.shared || impl.shared->stop.exchange(true)) return;
    const std::uint32_t error = impl.ops.post(impl.hook_thread_id, kQuitMessage);
    // A failed post may just mean the thread is already gone; then hook_ended is set, the wait
    // ends early and the joins below still run. Otherwise it polls up to 100 times, 15 ms apart.
    if (error != 0) {
        // It sees the stop flag at its next message; the watchdog gives it one a second.
        for (auto waited = 0ms; waited < 1500ms && !impl.shared->hook_ended; waited += 15ms) {
            std::this_thread::sleep_for(15ms);
        }
        if (!impl.shared->hook_ended) {
            log::warn(kHotkeyLogTarget, "shortcut: could not stop the hook thread ({}); it passes every key until it ends",
                      os::error_text(std::error_code(static_cast<int>(error), std::system_category())));
            release(impl.hook);
            release(impl.events);
            return;
        }
    }
    // The hook thread goes first: the event thread may be blocked in recv, where it cannot see the
    // stop flag, and wakes when the sender is destroyed.
    join_unless_self(impl.hook);
    join_unless_self(impl.events);
}

}  // namespace

ShortcutListener::ShortcutListener(std::unique_ptr<ListenerImpl> impl) : impl_(std::move(impl)) {}
ShortcutListener::ShortcutListener(ShortcutListener&&) noexcept = default;

ShortcutListener& ShortcutListener::operator=(ShortcutListener&& other) noexcept {
    if (this != &other) {
        // The old threads must be finished before impl_ is replaced, since destroying a joinable
        // std::thread terminates the process.
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

ShortcutListener::~ShortcutListener() { stop(); }

std::uint32_t ShortcutListener::hook_thread_id() const { return impl_ ? impl_->hook_thread_id : 0; }

bool ShortcutListener::chord_held() const {
    return impl_ && impl_->shared && impl_->shared->chord_held.load(std::memory_order_acquire);
}

void ShortcutListener::stop() {
    if (impl_) stop_listener(*impl_);
}

void run_shortcut_event_thread(Receiver<HotkeyEvent>& events, const HotkeyHandler& handler,
                               const std::atomic<bool>& stop) {
    for (;;) {
        auto received = events.recv();
        const auto* event = std::get_if<HotkeyEvent>(&received);
        // Checked after the wait, so an event still queued when stop is set is dropped rather than
        // handled.
        if (!event || stop) return;
        try {
            handler(*event);
        } catch (...) {
            log::error(kHotkeyLogTarget, "shortcut: the handler panicked on {}", debug_name(*event));
        }
    }
}

std::expected<ShortcutListener, PlatformError> start_listener_threads(ListenerOps ops, Shortcut shortcut, bool toggle,
                                                                      HotkeyHandler handler) {
    auto impl = std::make_unique<ListenerImpl>();
    impl->ops = std::move(ops);
    impl->shared = std::make_shared<ListenerShared>();
    auto shared = impl->shared;
    auto [event_tx, event_rx] = channel<HotkeyEvent>();
    auto [ready_tx, ready_rx] = oneshot<HookReady>();

    try {
        // Held by pointer because the lambda's call operator is const, while receiving needs a
        // mutable Receiver; args_slot below is moved from the same way.
        auto receiver = std::make_shared<Receiver<HotkeyEvent>>(std::move(event_rx));
        impl->events = spawn_named("quelvorant-shortcut-events", [receiver, handler = std::move(handler), shared] {
            run_shortcut_event_thread(*receiver, handler, shared->stop);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(spawn_failed(error));
    }

    try {
        HookThreadArgs args{std::move(event_tx), shortcut, toggle, shared, std::move(ready_tx)};
        auto args_slot = std::make_shared<HookThreadArgs>(std::move(args));
        impl->hook = spawn_named("quelvorant-shortcut-hook", [run = impl->ops.run_hook_thread, args_slot, shared] {
            // Raising the flag in a destructor covers a normal return and an exception unwinding
            // out of run; stop_listener polls it when its post fails.
            struct Ended {
                ListenerShared& shared;
                ~Ended() { shared.hook_ended = true; }
            } ended{*shared};
            run(std::move(*args_slot));
        });
    } catch (const std::system_error& error) {
        // The event sender went with the thread that never ran.
        impl->events.join();
        return std::unexpected(spawn_failed(error));
    }

    auto answer = ready_rx.wait_for(impl->ops.ready_timeout);
    if (auto* ready = std::get_if<HookReady>(&answer)) {
        if (*ready) {
            impl->hook_thread_id = **ready;
            return ShortcutListener(std::move(impl));
        }
        // The hook thread reported an error and is ending, so its sender goes away and both joins
        // can finish.
        impl->hook.join();
        impl->events.join();
        return std::unexpected(PlatformError::failed(ready->error()));
    }
    if (std::get<RecvError>(answer) == RecvError::Closed) {
        // The hook thread ended without a word (it panicked).
        impl->hook.join();
        impl->events.join();
        return std::unexpected(PlatformError::failed("could not start the shortcut listener: the hook thread ended"));
    }

    // The flag is set before one last look without waiting. An answer that slipped in after the
    // timeout means the hook thread has an id, so it is also sent the quit message.
    shared->stop = true;
    auto late = ready_rx.wait_for(0ms);
    if (auto* ready = std::get_if<HookReady>(&late); ready && *ready) impl->ops.post(**ready, kQuitMessage);
    // Not joined, because a hook thread that missed the timeout could block the caller for as long
    // as it hangs. The captured shared pointers keep the common state alive for both.
    release(impl->hook);
    release(impl->events);
    return std::unexpected(PlatformError::failed("timed out installing the keyboard hook"));
}

std::expected<ShortcutListener, PlatformError> start_shortcut_listener(std::string_view shortcut, ShortcutMode mode,
                                                                       HotkeyHandler handler) {
    auto parsed = parse_shortcut(shortcut);
    // The same refusal, with the trimmed input in front.
    if (!parsed) return std::unexpected(normalize_shortcut(shortcut).error());
    auto ops = system_listener_ops();
    // Reached only with a valid shortcut, so a bad one is reported as such even where no system
    // listener exists.
    if (!ops) return std::unexpected(PlatformError::not_supported());
    return start_listener_threads(std::move(*ops), *parsed, mode == ShortcutMode::Toggle, std::move(handler));
}

void record_shortcut_via_listener(const ShortcutListener& listener, std::uint32_t time_limit_ms,
                                  Sender<RecorderResult> reply) {
    if (!listener.impl_) {
        reply.send(RecorderResult::failed(RecorderStage::ReachListener, 0));
        return;
    }
    auto& impl = *listener.impl_;
    {
        std::lock_guard lock(impl.shared->record_mutex);
        if (impl.shared->record_slot) {
            reply.send(RecorderResult::already_recording());
            return;
        }
        // The post carries only a message number, so the request must be in the slot before it
        // goes out.
        impl.shared->record_slot = RecordRequest{std::move(reply), time_limit_ms};
    }
    const std::uint32_t error = impl.ops.post(impl.hook_thread_id, MSG_RECORD);
    if (error == 0) return;
    std::optional<RecordRequest> request;
    {
        std::lock_guard lock(impl.shared->record_mutex);
        request.swap(impl.shared->record_slot);
    }
    // Whoever empties the slot owns the reply. An empty slot here means the request was already
    // taken, and sending a failure as well would answer it twice.
    if (request) request->reply.send(RecorderResult::failed(RecorderStage::ReachListener, error));
}

}  // namespace quelvorant::hotkey
