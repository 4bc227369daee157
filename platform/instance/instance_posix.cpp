// Stand-in where there is no session-wide named event: every launch is the
// first, and nothing is watched.
#include "platform/instance/instance.h"

namespace quelvorant::platform {

struct InstanceGuard::State {};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::holds_event() const { return false; }

std::optional<InstanceGuard> acquire_single_instance(std::string_view) {
    return InstanceGuard(std::make_unique<InstanceGuard::State>());
}

void watch_second_launches(InstanceGuard&, std::function<void()>) {}
void stop_instance_watcher(InstanceGuard&) {}

}  // namespace quelvorant::platform
