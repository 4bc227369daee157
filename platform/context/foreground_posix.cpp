// Without Windows there is no foreground application to name: the portable
// code and its tests link against these.
#include "platform/context/foreground.h"

namespace quelvorant::context {

std::optional<ForegroundApp> foreground_app() { return std::nullopt; }
std::optional<WindowHandle> find_app_window_behind() { return std::nullopt; }
bool focus_window(WindowHandle) { return false; }
std::optional<std::string> process_name(std::uint32_t) { return std::nullopt; }

}  // namespace quelvorant::context
