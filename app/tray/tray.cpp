/*
 * Keeps the tray icon and its menu in step with the app. `TrayState::create` builds them through
 * the shell and routes clicks to the `TrayActions` callbacks. The free functions boil a request
 * down to small values and post a task that locks the `TraySlot` and applies them if a tray is
 * there. `TrayState` remembers what it last applied, so repeating a recording state, theme or
 * update offer makes no shell calls.
 */
#include "app/tray/tray.h"

#include "app/tray/tray_icons.h"
#include "core/channel.h"
#include "core/log.h"

namespace quelvorant::tray {
namespace {

// The ids are the ones `on_tray_menu_event` compares with. "update" is not listed because it is
// created detached and inserted only while a version is on offer.
const std::vector<shell::MenuItemSpec>& menu_items() {
    static const std::vector<shell::MenuItemSpec> items = {
        {"open", "Open Quelvorant", true},      {"", "", true},
        {"toggle", "Start dictation", true},    {"copy_last", "Copy last dictation", false},
        {"", "", true},                         {"quit", "Quit Quelvorant", true},
    };
    return items;
}

void run_if(const std::function<void()>& action) {
    if (action) action();
}

}  // namespace

std::span<const unsigned char> tray_icon_png(bool recording, TaskbarTheme theme) {
    if (theme == TaskbarTheme::Light) {
        if (recording) return {kRecordingIconLightTaskbar, sizeof kRecordingIconLightTaskbar};
        return {kIdleIconLightTaskbar, sizeof kIdleIconLightTaskbar};
    }
    if (recording) return {kRecordingIconDarkTaskbar, sizeof kRecordingIconDarkTaskbar};
    return {kIdleIconDarkTaskbar, sizeof kIdleIconDarkTaskbar};
}

std::variant<std::unique_ptr<TrayState>, std::string> TrayState::create(shell::Shell& shell, TrayActions actions,
                                                                        TaskbarThemeSource theme) {
    std::unique_ptr<TrayState> tray(new TrayState(shell, std::move(actions)));
    // The shell's callbacks keep this plain pointer, so the `TrayState` must outlive any click the
    // shell may still deliver.
    auto* raw = tray.get();
    // Read before the tray is created, so the very first icon already suits the taskbar.
    if (theme.read) raw->theme_ = theme.read();
    if (auto error = shell.create_tray(
            "quelvorant", tray_icon_png(false, raw->theme_), "Quelvorant", menu_items(),
            [raw](std::string_view id) { raw->on_tray_menu_event(id); },
            [raw](shell::TrayClick click) { raw->on_tray_icon_event(click); }))
        return *error;
    if (!shell.create_detached_menu_item({"update", "Update Quelvorant\u2026", true}))
        return std::string("could not build the update menu item");
    // A token for posted tasks: they hold it weakly, and once the `TrayState` and its `self_` are
    // gone the lock fails and the task does nothing.
    raw->self_ = std::make_shared<TrayState*>(raw);
    if (theme.watch && theme.read) {
        // Re-read on the main thread: a burst of changes costs a few cheap reads.
        raw->theme_watch_ = theme.watch([&shell, self = std::weak_ptr<TrayState*>(raw->self_), read = theme.read] {
            shell.post([self, read] {
                if (const auto alive = self.lock()) (*alive)->apply_taskbar_theme(read());
            });
        });
    }
    return tray;
}

void TrayState::apply_tray_state(bool recording, bool copy_allowed) {
    std::lock_guard lock(flags_mutex_);
    // An empty `applied_recording_` means nothing was applied yet, so the first call sets
    // everything. Later calls send only the difference: going from (true, false) to (true, true)
    // just enables "copy_last" and leaves icon, text and tooltip alone.
    const bool first = !applied_recording_.has_value();
    if (!first && *applied_recording_ == recording && applied_copy_ == copy_allowed) return;
    const bool recording_changed = first || *applied_recording_ != recording;
    const bool copy_changed = first || applied_copy_ != copy_allowed;
    applied_recording_ = recording;
    applied_copy_ = copy_allowed;
    if (recording_changed) {
        shell_.set_menu_item_text("toggle", recording ? "Stop dictation" : "Start dictation");
        shell_.set_tray_icon(tray_icon_png(recording, theme_));
        shell_.set_tray_tooltip(recording ? "Quelvorant \u2014 recording" : "Quelvorant");
    }
    if (copy_changed) shell_.set_menu_item_enabled("copy_last", copy_allowed);
}

void TrayState::apply_taskbar_theme(TaskbarTheme theme) {
    std::lock_guard lock(flags_mutex_);
    if (theme == theme_) return;
    theme_ = theme;
    // Before the first `apply_tray_state` there is no recording state yet, so the idle icon is
    // used.
    shell_.set_tray_icon(tray_icon_png(applied_recording_.value_or(false), theme_));
}

// `offered_version_` is set exactly while the item is in the menu. With nothing offered, "1.2"
// sets the text and inserts the item; "1.3" then changes only the text; nullopt removes the item.
void TrayState::apply_tray_update_item(std::optional<std::string> version) {
    std::lock_guard lock(offer_mutex_);
    if (!version) {
        if (offered_version_) {
            shell_.remove_menu_item("update");
            offered_version_.reset();
        }
        return;
    }
    if (offered_version_ == version) return;
    // Set before the insertion, so the item never appears with its old text.
    shell_.set_menu_item_text("update", "Update to " + *version);
    if (!offered_version_) shell_.insert_menu_item("update", 1);
    offered_version_ = std::move(version);
}

void TrayState::apply_tray_visible(bool visible) { shell_.set_tray_visible(visible); }

// An id that matches none of these is ignored, and so is an action left empty.
void TrayState::on_tray_menu_event(std::string_view item_id) {
    if (item_id == "open") {
        run_if(actions_.show_main_window);
    } else if (item_id == "toggle") {
        run_if(actions_.toggle_dictation);
    } else if (item_id == "copy_last") {
        run_if(actions_.copy_last);
    } else if (item_id == "update") {
        // The window is shown first, so it is already up when the installation begins.
        run_if(actions_.show_main_window);
        run_if(actions_.install_update);
    } else if (item_id == "quit") {
        log::info("quelvorant_app::tray", "quit from the tray");
        if (actions_.exit) actions_.exit(0);
    }
}

void TrayState::on_tray_icon_event(shell::TrayClick click) {
    if (click == shell::TrayClick::LeftUp) run_if(actions_.show_main_window);
}

void refresh_tray(shell::Shell& shell, std::shared_ptr<TraySlot> slot, const AppStatus& status) {
    // The two flags are worked out here because `status` is only a reference and may be gone when
    // the task runs.
    const bool recording = status.phase == DictationPhase::Recording;
    const bool copy_allowed = status.last_dictation.has_value();
    shell.post([slot = std::move(slot), recording, copy_allowed] {
        std::lock_guard lock(slot->mutex);
        // An empty slot makes this a no-op, so callers need not know whether a tray exists.
        if (slot->tray) slot->tray->apply_tray_state(recording, copy_allowed);
    });
}

void tray_offer_update(shell::Shell& shell, std::shared_ptr<TraySlot> slot, std::optional<std::string> version) {
    // `mutable` lets the task move the version out of its own capture.
    shell.post([slot = std::move(slot), version = std::move(version)]() mutable {
        std::lock_guard lock(slot->mutex);
        if (slot->tray) slot->tray->apply_tray_update_item(std::move(version));
    });
}

void set_tray_visible(shell::Shell& shell, std::shared_ptr<TraySlot> slot, bool visible,
                      std::chrono::milliseconds wait) {
    auto [reply, done] = oneshot<bool>();
    const bool posted = shell.post([slot = std::move(slot), visible, reply = std::move(reply)]() mutable {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->tray) slot->tray->apply_tray_visible(visible);
        }
        reply.send(true);  // also when there is no tray
    });
    // Waits only if the task was accepted, since otherwise no reply would come. Running out of
    // time is not reported, and the task may still take effect later.
    if (posted) done.wait_for(wait);
}

void show_main_window(shell::Shell& shell) {
    if (!shell.has_window("main")) return;
    const auto visible = shell.is_visible("main");
    // A visibility that cannot be read is treated like a hidden window.
    if (!visible || !*visible) {
        shell.hide("main");
        shell.show("main");
    }
    shell.unminimize("main");
    shell.set_focus("main");
}

}  // namespace quelvorant::tray
