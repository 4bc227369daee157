// Without Windows there is no foreground window: dictations have no target and
// the focus is never moved.

#include "app/controller/platform_adapters.h"

namespace quelvorant::app {
namespace {

class NoWindows final : public Foreground {
public:
    std::optional<ForegroundApp> foreground_app() override { return std::nullopt; }
    WindowHandle foreground_window() override { return 0; }
    bool belongs_to_this_process(WindowHandle) override { return false; }
    bool is_visible(WindowHandle) override { return false; }
    bool exists(WindowHandle) override { return false; }
    bool set_foreground(WindowHandle) override { return false; }
    WindowHandle find_app_window_behind() override { return 0; }
    bool focus_window(WindowHandle) override { return false; }
};

}  // namespace

std::shared_ptr<Foreground> make_system_foreground() { return std::make_shared<NoWindows>(); }

}  // namespace quelvorant::app
