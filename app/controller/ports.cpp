/*
 * Backs the clock port with the standard library's steady clock, system clock and thread sleep.
 */
#include "app/controller/ports.h"

#include <thread>

namespace quelvorant::app {

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::uint64_t SystemClock::unix_millis() const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Without this check, -1 ms would become 18446744073709551615 in the unsigned result.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) const { std::this_thread::sleep_for(duration); }

}  // namespace quelvorant::app
