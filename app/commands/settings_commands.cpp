#include "app/commands/settings_commands.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "app/commands/model_commands.h"
#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "engine/catalogue.h"
#include "platform/hotkey/shortcut.h"

namespace quelvorant::commands {
namespace {

std::string settings_not_saved(const app::AppState& state, std::error_code error) {
    return fmt::format("Couldn't save settings: {}", app::settings_error_text(state, error));
}

template <class List>
CommandResult reply_or_error(const std::expected<List, std::string>& loaded, std::string (*encode)(const List&)) {
    if (!loaded) return std::unexpected(loaded.error());
    return encode(*loaded);
}

CommandResult null_or_error(const std::expected<void, std::string>& stored) {
    if (!stored) return std::unexpected(stored.error());
    return std::string("null");
}

// The page sends its whole record. Only the fields it changed from `base` go over
// `current`, so a change another writer made meanwhile (launch at login adopted
// from Windows, a model chosen, onboarding completed) survives. A field missing
// here keeps the page's value.
Settings page_changes_over(const Settings& current, const Settings& base, const Settings& page) {
    Settings merged = page;
    auto keep_unchanged = [&](auto member) {
        if (page.*member == base.*member) merged.*member = current.*member;
    };
    keep_unchanged(&Settings::shortcut);
    keep_unchanged(&Settings::shortcut_mode);
    keep_unchanged(&Settings::microphone);
    keep_unchanged(&Settings::model);
    keep_unchanged(&Settings::language);
    keep_unchanged(&Settings::cleanup_mode);
    keep_unchanged(&Settings::emoji_policy);
    keep_unchanged(&Settings::sound_set);
    keep_unchanged(&Settings::sound_volume);
    keep_unchanged(&Settings::launch_at_login);
    keep_unchanged(&Settings::onboarding_complete);
    keep_unchanged(&Settings::press_enter_command);
    keep_unchanged(&Settings::scratch_command);
    // A model from one writer and a language from the other may not go together:
    // the language is fitted to the model as choosing that model would.
    const bool pages_pair = merged.model == page.model && merged.language == page.language;
    const bool current_pair = merged.model == current.model && merged.language == current.language;
    if (!pages_pair && !current_pair) {
        if (const auto* entry = engine::find_model(merged.model))
            merged.language = language_for_model(*entry, merged.language);
    }
    return merged;
}

}  // namespace

CommandResult get_settings(const CommandServices& services) {
    return encode_settings_reply(app::settings_snapshot(*services.state));
}

CommandResult save_settings(const CommandServices& services, Settings next, std::optional<Settings> page_base) {
    app::AppState& state = *services.state;
    // The record the page edited from: its change is what differs. A page
    // that sends none gets the settings at this call's start, the nearest guess.
    Settings base = page_base ? std::move(*page_base) : app::settings_snapshot(state);

    auto canonical = hotkey::normalize_shortcut(next.shortcut);
    if (!canonical) {
        const auto& error = canonical.error();
        return std::unexpected(fmt::format("That shortcut won't work: {}.", error.text().empty() ? error.display()
                                                                                                : error.text()));
    }
    next.shortcut = std::move(*canonical);
    // Compared in one form: a hand-edited file may spell the same chord otherwise.
    if (auto base_canonical = hotkey::normalize_shortcut(base.shortcut)) base.shortcut = std::move(*base_canonical);
    next.sound_volume = std::min(1.0f, std::max(0.0f, next.sound_volume));

    std::optional<std::string> warning;
    bool login_changed = false;
    const auto update = app::update_settings_if_written(state, [&](Settings& current) {
        Settings merged = page_changes_over(current, base, next);
        // Against the value held now, under the writers' lock: an adoption that came
        // first is not switched back, and none can come between.
        if (merged.launch_at_login != current.launch_at_login) {
            warning = services.apply_launch_at_login(merged.launch_at_login);
            if (warning) {
                merged.launch_at_login = current.launch_at_login;
            } else {
                login_changed = true;
            }
        }
        current = std::move(merged);
        return true;
    });
    if (!update.written) {
        if (login_changed) {
            if (auto undone = services.apply_launch_at_login(update.before.launch_at_login))
                log::warn(kCommandsTarget, "launch at login could not be set back: {}", *undone);
        }
        return std::unexpected(settings_not_saved(state, update.written.error()));
    }

    const Settings& before = update.before;
    const Settings& after = update.after;
    if (after.shortcut != before.shortcut || after.shortcut_mode != before.shortcut_mode)
        state.inbox_tx.send(app::message::ReinstallShortcut{});
    if (after.model != before.model) state.engine_tx.send(app::engine_request::LoadSelected{});
    app::emit_status(state);
    return encode_save_settings_reply(SaveSettingsResult{after, std::move(warning)});
}

CommandResult complete_onboarding(const CommandServices& services) {
    const auto update = app::update_settings_if_written(*services.state, [](Settings& current) {
        current.onboarding_complete = true;
        return true;
    });
    if (!update.written) return std::unexpected(settings_not_saved(*services.state, update.written.error()));
    log::info(kCommandsTarget, "first-run setup complete");
    return encode_settings_reply(update.after);
}

std::optional<std::string> adopt_launch_at_login(app::AppState& state, bool on) {
    // A failed write leaves the setting as the page shows it: the page's next save
    // then does not take its unchanged value for a change.
    const auto update = app::update_settings_if_written(state, [on](Settings& current) {
        current.launch_at_login = on;
        return true;
    });
    if (!update.written) return app::settings_error_text(state, update.written.error());
    if (state.app) state.app->emit(app::kMainWindow, "settings", encode_settings_reply(update.after));
    return std::nullopt;
}

// ---- Word lists ------------------------------------------------------------------------------

void DictionaryKnownToPage::add(const std::vector<DictionaryEntry>& entries) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries) ids_.insert(entry.id);
}

std::set<std::string> DictionaryKnownToPage::ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
}

std::vector<DictionaryEntry> merge_dictionary_save(const std::vector<DictionaryEntry>& sent,
                                                   const std::vector<DictionaryEntry>& stored,
                                                   const std::set<std::string>& known) {
    // An id that is not unique on both sides cannot be matched: such entries stay as sent.
    std::unordered_map<std::string_view, int> sent_count;
    for (const auto& entry : sent) ++sent_count[entry.id];
    std::unordered_map<std::string_view, const DictionaryEntry*> stored_by_id;
    std::unordered_map<std::string_view, int> stored_count;
    for (const auto& entry : stored) {
        ++stored_count[entry.id];
        stored_by_id[entry.id] = &entry;
    }

    std::vector<DictionaryEntry> merged = sent;
    for (auto& entry : merged) {
        if (sent_count[entry.id] != 1 || stored_count[entry.id] != 1) continue;
        const DictionaryEntry& file = *stored_by_id[entry.id];
        entry.usage_count = std::max(entry.usage_count, file.usage_count);
        entry.observation_count = std::max(entry.observation_count, file.observation_count);
        // A row the page added goes out without a creation time and is read with the present one.
        entry.created_at = file.created_at;
    }
    for (const auto& entry : stored)
        if (!known.contains(entry.id) && !sent_count.contains(entry.id)) merged.push_back(entry);
    return merged;
}

CommandResult get_dictionary(const CommandServices& services, DictionaryKnownToPage& known) {
    auto entries = load_dictionary(services.word_lists().dictionary);
    if (entries) known.add(*entries);
    return reply_or_error(entries, encode_dictionary_reply);
}

CommandResult save_dictionary(const CommandServices& services, DictionaryKnownToPage& known,
                              const std::vector<DictionaryEntry>& entries) {
    const auto path = services.word_lists().dictionary;
    const auto known_ids = known.ids();
    bool read = false;
    bool full = false;
    auto written = update_dictionary_file(path, [&](std::vector<DictionaryEntry>& stored) {
        read = true;
        auto merged = merge_dictionary_save(entries, stored, known_ids);
        full = grows_past_longest_list(merged.size(), stored.size());
        if (full) return false;
        stored = std::move(merged);
        return true;
    });
    known.add(entries);
    if (full) return std::unexpected(dictionary_full_text());
    if (written) return std::string("null");
    // A file that cannot be read has nothing to keep: the page's list replaces it.
    if (!read) return null_or_error(store_dictionary(path, entries));
    return std::unexpected(
        fmt::format("Couldn't save {}: {}", os::display_path(path), format_store_error(written.error(), path)));
}

CommandResult get_corrections(const CommandServices& services) {
    return reply_or_error(load_corrections(services.word_lists().corrections), encode_corrections_reply);
}

CommandResult save_corrections(const CommandServices& services, const std::vector<Correction>& corrections) {
    return null_or_error(store_corrections(services.word_lists().corrections, corrections));
}

CommandResult get_snippets(const CommandServices& services) {
    return reply_or_error(load_snippets(services.word_lists().snippets), encode_snippets_reply);
}

CommandResult save_snippets(const CommandServices& services, const std::vector<Snippet>& snippets) {
    return null_or_error(store_snippets(services.word_lists().snippets, snippets));
}

}  // namespace quelvorant::commands
