#pragma once
// Saves part of the screen as a PNG file, for a person to look at after a test run.

#include <windows.h>

#include <filesystem>

namespace quelvorant::shell {

bool save_screenshot(const RECT& area, const std::filesystem::path& file);
// One window as it draws itself (layered windows are not read back from the screen).
bool save_window_screenshot(HWND window, const std::filesystem::path& file);

}  // namespace quelvorant::shell
