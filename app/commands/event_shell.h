#pragma once
// A desktop shell for tests and benchmarks that keeps every event sent to the
// main window, safe from the threads that emit them.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell.h"

namespace quelvorant::commands::testing {

class EventShell final : public app::DesktopShell {
public:
    bool emit(std::string_view window, std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        if (on_emit) on_emit(event);
        if (window == app::kMainWindow) events_.emplace_back(std::string(event), std::move(payload));
        return true;
    }
    bool post_to_main(std::function<void()>) override { return true; }
    void refresh_tray(const AppStatus&) override {}
    void show_main_window() override {}
    void pill_state_changed(const PillState&, const PillState&) override {}
    app::WindowHandle pill_window() const override { return 0; }

    // The payloads of every event named `event`, in order.
    std::vector<std::string> payloads(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_)
            if (name == event) out.push_back(payload);
        return out;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Runs on the emitting thread before the event is kept; set it before any emit.
    std::function<void(std::string_view event)> on_emit;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace quelvorant::commands::testing
