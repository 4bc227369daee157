#pragma once
// The operating-system queries behind the engine's thread count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cpu_load.h"

namespace quelvorant::engine::system {

// The raw processor-core records (Windows: GetLogicalProcessorInformationEx
// with RelationProcessorCore); nullopt when the system gives none.
std::optional<std::vector<std::byte>> processor_core_records();

// Logical processors across all processor groups; 0 when unknown.
std::uint32_t logical_processor_count();

// The processor's time so far (Windows: GetSystemTimes and GetProcessTimes, and
// the other processes' times and priority classes); nullopt when the system does
// not say.
std::optional<CpuTimes> cpu_times();

// The variable's value as UTF-8; nullopt when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace quelvorant::engine::system
