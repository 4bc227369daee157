#pragma once

#include <string>
#include <string_view>

namespace quelvorant::engine {

// The compute back end as the model state shows it ("CPU", "CUDA", ...); a name
// the program does not know comes back as given.
std::string backend_display_name(std::string_view name);

}  // namespace quelvorant::engine
