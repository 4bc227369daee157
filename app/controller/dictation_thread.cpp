/*
 * Runs a DictationController on one thread. Each turn asks the controller for its next deadline,
 * waits on the inbox no longer than that, and passes the outcome to the controller through
 * guarded, so an exception ends one handler and not the loop. Spawning moves the services and both
 * channel ends into the thread, which then owns the controller. The shortcut is installed before
 * the first turn, so messages queued earlier are handled after it.
 */
#include "app/controller/dictation_thread.h"

#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::app {

std::chrono::steady_clock::duration loop_wait(std::optional<Instant> deadline, Instant now) {
    if (!deadline) return kIdleWait;
    return *deadline > now ? *deadline - now : std::chrono::steady_clock::duration::zero();
}

namespace {

// Runs one handler; one that throws is reported by the shared catch-all, logged
// here and recovered from, and the controller carries on.
void guarded(DictationController& controller, const std::function<void()>& handler) {
    if (run_guarded(handler)) return;
    log::error(kControllerLogTarget, "the dictation controller recovered from a panic");
    controller.recover_after_panic();
}

}  // namespace

LoopStep run_loop_step(DictationController& controller, Receiver<ControllerMessage>& inbox) {
    const auto wait = loop_wait(controller.next_deadline(), controller.services().clock->now());
    auto received = inbox.recv_timeout(wait);
    if (auto* message = std::get_if<ControllerMessage>(&received)) {
        // message points into received, so the handler has to finish before this function returns;
        // guarded runs it at once.
        guarded(controller, [&] { controller.dispatch(std::move(*message)); });
        return LoopStep::Dispatched;
    }
    if (std::get<RecvError>(received) == RecvError::Timeout) {
        guarded(controller, [&] { controller.tick(controller.services().clock->now()); });
        return LoopStep::Ticked;
    }
    return LoopStep::Closed;
}

void run_dictation_thread(ControllerServices services, Sender<ControllerMessage> inbox_tx,
                          Receiver<ControllerMessage> inbox_rx) {
    // Listing once early makes the first capture's device lookup quick.
    static_cast<void>(services.microphone->enumerate());
    DictationController controller(std::move(services), std::move(inbox_tx));
    guarded(controller, [&] { controller.install_shortcut(); });
    while (run_loop_step(controller, inbox_rx) != LoopStep::Closed) {
    }
}

void spawn_dictation_thread(ControllerServices services, Sender<ControllerMessage> inbox_tx,
                            Receiver<ControllerMessage> inbox_rx) {
    try {
        // The shared_ptr lets the lambda be copied without copying the receiver. The body moves
        // its captures out, so it is mutable and good for one run.
        auto body = [services = std::move(services), tx = std::move(inbox_tx),
                     rx = std::make_shared<Receiver<ControllerMessage>>(std::move(inbox_rx))]() mutable {
            run_dictation_thread(std::move(services), std::move(tx), std::move(*rx));
        };
        spawn_named(std::string(kDictationThreadName), std::move(body)).detach();
    } catch (const std::system_error& error) {
        log::error(kControllerLogTarget, "could not start the dictation thread: {}", error.what());
    }
}

}  // namespace quelvorant::app
