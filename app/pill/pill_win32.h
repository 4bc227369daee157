/*
 * Declares the Win32 side of the platform interface; it has no fields, so each call works from the
 * handle it is given or from the desktop as it is at that moment.
 */
#pragma once
// The pill's own Windows calls.

#include "app/pill/pill.h"

namespace quelvorant::pill {

class Win32PillPlatform final : public PillPlatform {
public:
    std::optional<Point> foreground_monitor_centre() override;
    std::optional<Point> cursor_position() override;
    std::optional<Rect> window_rect(NativeHandle window) override;
    void set_click_through_style(NativeHandle window, bool on) override;
    void make_tool_window(NativeHandle window) override;
    void clear_layered_attributes(NativeHandle window) override;
    void hide(NativeHandle window) override;
    void show_topmost(NativeHandle window, std::optional<Rect> rect) override;
};

}  // namespace quelvorant::pill
