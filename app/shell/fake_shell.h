/*
 * Stands in for the desktop shell with plain containers: calls are logged, windows, monitors and
 * menu items are kept in memory, and handlers are stored for tests to call. Posted tasks wait in a
 * queue, and the thread that calls `run_tasks` plays the main thread. One mutex guards the queue,
 * the emitted events and the page messages, which other threads may touch; the remaining fields
 * are plain, so set them up before any other thread can read them.
 */
#pragma once
// A shell for tests: records every call, runs posted tasks when asked.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "app/shell/shell.h"

namespace quelvorant::shell {

class FakeShell : public Shell {
public:
    struct Emitted {
        std::string label, event, json;
    };

    // Posted tasks wait here until `run_tasks`; with `drop_posts` they never run.
    bool post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        // A refused post reports failure to the caller, whereas a dropped one claims success and
        // is lost.
        if (refuse_posts) return false;
        if (!drop_posts) tasks_.push_back(std::move(task));
        return true;
    }
    // Runs tasks in the order they were posted until the queue is empty, including those posted by
    // the tasks themselves, and returns how many ran.
    std::size_t run_tasks() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Called after the lock is released: a task that posts or emits takes the same mutex
            // and would otherwise deadlock.
            task();
            ++ran;
        }
    }
    bool emit(std::string_view label, std::string_view event, std::string_view json) override {
        std::lock_guard lock(mutex_);
        emitted.push_back({std::string(label), std::string(event), std::string(json)});
        return true;
    }
    // Returns copies made under the lock, so a test can look at them while a watcher goes on
    // emitting.
    std::vector<Emitted> events(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Emitted> found;
        for (const auto& e : emitted)
            if (e.event == name) found.push_back(e);
        return found;
    }
    void exit(int code) override { exit_code = code; }
    void on_page_message(PageMessageHandler handler) override { page_handler = std::move(handler); }
    bool post_to_page(std::string_view label, std::string_view json) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({std::string(label), std::string(json)});
        return true;
    }
    std::vector<std::pair<std::string, std::string>> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

    std::optional<std::string> create_window(const WindowOptions& options) override {
        if (fail_windows) return std::string("no windows here");
        // Keeps a copy of the options, callbacks included, so tests can inspect or call them
        // later. A second window with the same label replaces the first.
        windows[options.label] = {options, options.visible};
        return std::nullopt;
    }
    bool has_window(std::string_view label) const override {
        ++window_table_reads;
        return windows.contains(std::string(label));
    }
    // Goes through `has_window`, so this and `native_handle` also add to the count of table reads;
    // `is_visible` looks directly and does not.
    bool page_loaded(std::string_view label) const override { return has_window(label); }
    std::optional<NativeHandle> native_handle(std::string_view label) const override {
        if (!has_window(label)) return std::nullopt;
        // The same label gives the same number within a run, from 0x1000 to 0x1FFF, so it is never
        // the 0 that means no window.
        return static_cast<NativeHandle>(0x1000 + std::hash<std::string_view>{}(label) % 0x1000);
    }
    std::optional<bool> is_visible(std::string_view label) const override {
        auto it = windows.find(std::string(label));
        if (it == windows.end()) return std::nullopt;
        return it->second.visible;
    }
    bool show(std::string_view label) override { return window_call("show", label, true); }
    bool hide(std::string_view label) override { return window_call("hide", label, false); }
    bool unminimize(std::string_view label) override { return window_call("unminimize", label, std::nullopt); }
    bool set_focus(std::string_view label) override { return window_call("focus", label, std::nullopt); }
    bool set_ignore_cursor_events(std::string_view label, bool ignore) override {
        return window_call(ignore ? "ignore-cursor" : "take-cursor", label, std::nullopt);
    }
    void on_window_event(WindowEventHandler handler) override { window_handler = std::move(handler); }

    std::optional<Monitor> monitor_at(Point point) const override {
        // The right and bottom edges are left out: with a 1920 wide monitor at 0 and another
        // beside it, x = 1920 belongs to the second. A point in no monitor gives nothing.
        for (const auto& m : monitors)
            if (point.x >= m.area.x && point.x < m.area.x + m.area.width && point.y >= m.area.y &&
                point.y < m.area.y + m.area.height)
                return m;
        return std::nullopt;
    }
    std::optional<Monitor> primary_monitor() const override {
        if (monitors.empty()) return std::nullopt;
        // The first entry counts as the primary, so tests choose it by the order of the list.
        return monitors.front();
    }
    std::optional<Point> cursor_position() const override { return cursor; }

    std::optional<std::string> create_tray(std::string_view, std::span<const unsigned char> icon, std::string_view tooltip,
                                           std::span<const MenuItemSpec> items, TrayMenuHandler on_menu,
                                           TrayIconHandler on_icon) override {
        if (fail_tray) return std::string("no tray here");
        tray_icon.assign(icon.begin(), icon.end());
        tray_tooltip = tooltip;
        for (const auto& item : items) {
            menu.push_back(item.id);
            // Separators have no id: they keep their place in `menu` but get no entry here, where
            // they would overwrite each other.
            if (!item.id.empty()) items_[item.id] = item;
        }
        menu_handler = std::move(on_menu);
        icon_handler = std::move(on_icon);
        return std::nullopt;
    }
    bool set_tray_icon(std::span<const unsigned char> icon) override {
        tray_calls.push_back("icon");
        tray_icon.assign(icon.begin(), icon.end());
        return true;
    }
    bool set_tray_tooltip(std::string_view tooltip) override {
        tray_calls.push_back("tooltip");
        tray_tooltip = tooltip;
        return true;
    }
    bool set_tray_visible(bool visible) override {
        tray_calls.push_back(visible ? "show" : "hide");
        return true;
    }
    bool set_menu_item_text(std::string_view id, std::string_view text) override {
        tray_calls.push_back("text " + std::string(id));
        // An unknown id creates an entry instead of failing, so the true result does not show that
        // the item existed.
        items_[std::string(id)].text = text;
        return true;
    }
    bool set_menu_item_enabled(std::string_view id, bool enabled) override {
        tray_calls.push_back("enable " + std::string(id));
        items_[std::string(id)].enabled = enabled;
        return true;
    }
    bool create_detached_menu_item(const MenuItemSpec& item) override {
        // Known by id but not yet in `menu`; `insert_menu_item` gives it its place.
        items_[item.id] = item;
        return true;
    }
    bool insert_menu_item(std::string_view id, std::size_t index) override {
        // The index may be at most the size of `menu`, which appends; nothing checks it.
        menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(index), std::string(id));
        return true;
    }
    bool remove_menu_item(std::string_view id) override {
        // Takes the id out of the order only; its text and enabled state stay, so it can be
        // inserted again.
        std::erase(menu, std::string(id));
        return true;
    }
    const MenuItemSpec& item(const std::string& id) { return items_[id]; }

    struct FakeWindow {
        WindowOptions options;
        bool visible = false;
    };
    std::map<std::string, FakeWindow> windows;
    // Reads of the window table (main thread only in the real shell).
    mutable std::atomic<int> window_table_reads{0};
    std::vector<std::string> window_calls;  // "show main", ...
    std::vector<Monitor> monitors;
    std::optional<Point> cursor;
    std::optional<int> exit_code;
    bool fail_windows = false, fail_tray = false, drop_posts = false, refuse_posts = false;
    WindowEventHandler window_handler;

    std::vector<unsigned char> tray_icon;
    std::string tray_tooltip;
    std::vector<std::string> menu;  // ids in menu order, "" for separators
    std::vector<std::string> tray_calls;
    TrayMenuHandler menu_handler;
    TrayIconHandler icon_handler;
    std::vector<Emitted> emitted;
    PageMessageHandler page_handler;

private:
    // The call is logged before the label is looked up, so an attempt on a missing window is
    // recorded too and then returns false. An empty `visible` leaves the flag alone, as for focus
    // and unminimize.
    bool window_call(const char* what, std::string_view label, std::optional<bool> visible) {
        window_calls.push_back(std::string(what) + " " + std::string(label));
        auto it = windows.find(std::string(label));
        if (it == windows.end()) return false;
        if (visible) it->second.visible = *visible;
        return true;
    }
    // Mutable so that const readers such as `events` can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> posted_;  // label, message
    std::deque<std::function<void()>> tasks_;
    std::map<std::string, MenuItemSpec> items_;
};

}  // namespace quelvorant::shell
