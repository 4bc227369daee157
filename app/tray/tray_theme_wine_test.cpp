// The tray icons as Windows draws them on the taskbar colours of their theme,
// and the taskbar theme read from and followed in the registry.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/tray/tray.h"

namespace quelvorant::tray {
namespace {

using Rgb = std::array<double, 3>;

// Luminance from sRGB channels between 0 and 1, after undoing their gamma. The weights add up to
// 1, so black gives 0 and white gives 1; the grey 0x20 gives about 0.014.
double relative_luminance(const Rgb& c) {
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

// The lighter colour goes on top, so the order of the arguments doesn't matter and the result runs
// from 1 to 21. The 0.05 keeps black from dividing by zero. White on the grey 0x20 gives 1.05 /
// 0.064, about 16.
double contrast(const Rgb& a, const Rgb& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A COLORREF keeps red in its low byte, the reverse of a bitmap pixel, which is why rgb_of_pixel
// exists beside this.
Rgb rgb_of(COLORREF c) { return {GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0}; }

// The icon drawn by Windows at 32 x 32 over a solid background: one 0x00RRGGBB
// value per pixel.
std::vector<std::uint32_t> draw_icon(std::span<const unsigned char> png, COLORREF background) {
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE,
                                          0x00030000, 32, 32, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << GetLastError();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT all{0, 0, 32, 32};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    if (icon) DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    // GDI may still hold drawing calls back; they must be finished before the bits are read
    // directly.
    GdiFlush();
    std::vector<std::uint32_t> pixels(static_cast<const std::uint32_t*>(bits), static_cast<const std::uint32_t*>(bits) + 32 * 32);
    // A bitmap can't be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    if (icon) DestroyIcon(icon);
    return pixels;
}

Rgb rgb_of_pixel(std::uint32_t p) { return {((p >> 16) & 0xFF) / 255.0, ((p >> 8) & 0xFF) / 255.0, (p & 0xFF) / 255.0}; }

TEST(TrayIcons, EachIconReadsOnTheTaskbarColoursItIsUsedWith) {
    // Taskbar colours of Windows 10 and 11 in each theme.
    const std::vector<COLORREF> dark = {RGB(0x10, 0x10, 0x10), RGB(0x20, 0x20, 0x20), RGB(0x2B, 0x2B, 0x2B)};
    const std::vector<COLORREF> light = {RGB(0xE4, 0xE4, 0xE4), RGB(0xEE, 0xEE, 0xEE), RGB(0xF3, 0xF3, 0xF3)};
    for (const auto theme : {TaskbarTheme::Dark, TaskbarTheme::Light}) {
        for (const bool recording : {false, true}) {
            const auto png = tray_icon_png(recording, theme);
            // Where the icon is opaque it covers black and white alike.
            const auto on_black = draw_icon(png, RGB(0, 0, 0));
            const auto on_white = draw_icon(png, RGB(255, 255, 255));
            for (const COLORREF background : theme == TaskbarTheme::Dark ? dark : light) {
                const auto drawn = draw_icon(png, background);
                std::size_t opaque = 0;
                // Above the highest possible contrast of 21, so the first opaque pixel replaces
                // it. With no opaque pixel it would stay and pass, which the count below rules
                // out.
                double weakest = 100.0;
                for (std::size_t i = 0; i < drawn.size(); ++i) {
                    // A partly see-through pixel takes in some of the background, so it differs
                    // between black and white and is left out.
                    if (on_black[i] != on_white[i]) continue;
                    ++opaque;
                    weakest = std::min(weakest, contrast(rgb_of_pixel(drawn[i]), rgb_of(background)));
                }
                const auto name = std::string(theme == TaskbarTheme::Dark ? "dark" : "light") +
                                  (recording ? " recording" : " idle") + " on " + std::to_string(background);
                EXPECT_GE(opaque, 60u) << name;  // a glyph, not a speck
                // The weakest opaque pixel decides. On the dark grey 0x20, 3.0 asks for a
                // luminance of about 0.14.
                EXPECT_GE(weakest, 3.0) << name;
            }
        }
    }
}

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// An empty optional deletes the registry value, to cover the case where it is missing. A failed
// ASSERT leaves only this function; the calling test goes on.
void set_light_taskbar(std::optional<DWORD> value) {
    if (!value) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"SystemUsesLightTheme");
        return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"SystemUsesLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value),
                             sizeof(DWORD)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(TrayIcons, TheTaskbarThemeIsReadFromTheRegistryAndWatched) {
    const auto source = system_taskbar_theme();
    ASSERT_TRUE(source.read && source.watch);
    set_light_taskbar(1);
    EXPECT_EQ(source.read(), TaskbarTheme::Light);

    // Atomic, as the notices come from the watch's own thread.
    std::atomic<int> changes{0};
    auto watch = source.watch([&] { ++changes; });
    for (const auto& [value, theme] : {std::pair{std::optional<DWORD>(0), TaskbarTheme::Dark},
                                       std::pair{std::optional<DWORD>(1), TaskbarTheme::Light},
                                       std::pair{std::optional<DWORD>(), TaskbarTheme::Dark}}) {
        const int before = changes;
        set_light_taskbar(value);
        // Polls for at most 3 s, 300 times 10 ms, and goes on at the first notice. One write may
        // bring several, so the count only has to grow.
        for (int i = 0; i < 300 && changes == before; ++i) Sleep(10);
        EXPECT_GT(changes.load(), before) << "no notice of the change to " << value.value_or(99);
        EXPECT_EQ(source.read(), theme) << value.value_or(99);
    }
    watch.reset();  // stops and joins the watch
    const int after = changes;
    // A real change from missing to 1, so a watch still running would have something to report
    // during the 200 ms.
    set_light_taskbar(1);
    Sleep(200);
    EXPECT_EQ(changes.load(), after);
    set_light_taskbar(std::nullopt);
}

}  // namespace
}  // namespace quelvorant::tray
