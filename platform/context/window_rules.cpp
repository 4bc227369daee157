/*
 * Turns raw window data into a process name, a title and a verdict on whether a window can take
 * typing. first_app_window applies that verdict down a window list it reaches only through two
 * callbacks, so it works on real or made-up windows alike. No state is kept between calls.
 */
#include "platform/context/window_rules.h"

#include <array>

#include "core/unicode.h"
#include "core/os/text.h"

namespace quelvorant::context {

std::optional<std::string> executable_name(std::u16string_view image_path) {
    const auto separator = image_path.find_last_of(u"\\/");
    // With no separator the whole path is the file name; "C:\folder\" leaves an empty one, which
    // becomes none.
    const auto file_name = separator == std::u16string_view::npos ? image_path : image_path.substr(separator + 1);
    if (file_name.empty()) return std::nullopt;
    return unicode::to_lower(os::utf16_to_utf8(file_name));
}

std::optional<std::string> window_title(std::u16string_view text) {
    // The cut counts UTF-16 units before conversion, so the UTF-8 result can exceed 1,024 bytes.
    const std::string converted = os::utf16_to_utf8(text.substr(0, kTitleUnits));
    const auto title = unicode::trim(converted);
    if (title.empty()) return std::nullopt;
    return std::string(title);
}

bool is_shell_window_class(std::string_view class_name) {
    static constexpr std::array<std::string_view, 4> kShellClasses = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd",
                                                                      "Progman", "WorkerW"};
    for (const auto shell : kShellClasses) {
        if (class_name == shell) return true;
    }
    return false;
}

bool is_app_window(const WindowFlags& flags) {
    return flags.visible && !flags.minimised && !flags.tool_window && !flags.no_activate && !flags.cloaked &&
           !flags.own_process && !flags.shell;
}

std::optional<WindowHandle> first_app_window(WindowHandle top, const std::function<WindowHandle(WindowHandle)>& next,
                                             const std::function<WindowFlags(WindowHandle)>& flags_of) {
    WindowHandle window = top;
    // The count also ends a walk whose `next` never reaches null.
    for (std::size_t walked = 0; window != nullptr && walked < kWindowsWalked; ++walked) {
        if (is_app_window(flags_of(window))) return window;
        window = next(window);
    }
    return std::nullopt;
}

}  // namespace quelvorant::context
