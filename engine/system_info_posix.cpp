// Stand-in for the native build: no core records, so the topology is unknown
// and the thread count follows the logical processors.
#include "engine/system_info.h"

#include <cstdlib>
#include <thread>

namespace quelvorant::engine::system {

std::optional<std::vector<std::byte>> processor_core_records() { return std::nullopt; }

std::uint32_t logical_processor_count() { return std::thread::hardware_concurrency(); }

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace quelvorant::engine::system
