#pragma once
// A clipboard and a desktop in memory, for the paste tests: time moves only when
// the code sleeps, and restore threads run when the test says so.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/os/text.h"
#include "platform/paste/paster.h"

namespace quelvorant::paste::testing {

inline std::vector<std::byte> bytes_of(std::string_view text) {
    const auto view = std::as_bytes(std::span(text.data(), text.size()));
    return {view.begin(), view.end()};
}

class FakeClipboard final : public Clipboard {
public:
    struct Entry {
        std::uint32_t format;
        FormatKind kind;
        std::vector<std::byte> data;
        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries;
    std::uint32_t sequence = 100;
    bool is_open = false;
    int refused_opens = 0;  // the next opens that fail; negative: all of them
    // Another program holds the clipboard open while this says so.
    std::function<bool()> held_open;
    int failed_sets = 0;  // the next sets that fail, after an empty went through
    bool fail_empty = false;
    std::set<std::uint32_t> unreadable;
    std::set<std::uint32_t> unsettable;
    std::function<void(std::uint32_t)> on_read;
    std::function<void()> on_open;

    bool open() override {
        if (held_open && held_open()) return false;
        if (refused_opens != 0) {
            if (refused_opens > 0) --refused_opens;
            return false;
        }
        is_open = true;
        if (on_open) on_open();
        return true;
    }
    void close() override { is_open = false; }
    std::uint32_t sequence_number() override { return sequence; }
    std::vector<std::uint32_t> formats() override {
        std::vector<std::uint32_t> ids;
        for (const auto& entry : entries) ids.push_back(entry.format);
        return ids;
    }
    std::optional<std::string> format_name(std::uint32_t format) override {
        for (const auto& [name, id] : registered_)
            if (id == format) return name;
        return std::nullopt;
    }
    std::optional<std::uint32_t> register_format(std::string_view name) override {
        const auto [it, added] = registered_.try_emplace(std::string(name), next_id_);
        if (added) ++next_id_;
        return it->second;
    }
    FormatData read(std::uint32_t format, FormatKind kind, std::size_t room) override {
        if (on_read) on_read(format);
        const auto* entry = find(format);
        if (entry == nullptr || entry->kind != kind || unreadable.contains(format)) return {};
        if (entry->data.size() > room) return {FormatData::Status::TooLarge, entry->data.size(), {}};
        return {FormatData::Status::Read, entry->data.size(), entry->data};
    }
    bool empty() override {
        if (fail_empty) return false;
        entries.clear();
        ++sequence;
        return true;
    }
    bool set(std::uint32_t format, FormatKind kind, std::span<const std::byte> data) override {
        if (unsettable.contains(format)) return false;
        if (failed_sets > 0) {
            --failed_sets;
            return false;
        }
        Entry entry{format, kind, {data.begin(), data.end()}};
        if (auto* existing = find(format)) *existing = std::move(entry);
        else entries.push_back(std::move(entry));
        ++sequence;
        return true;
    }
    std::string last_error_text() override { return "Access is denied. (os error 5)"; }

    // Another program putting text there.
    void other_program_copies(std::string_view text) {
        entries.clear();
        put(cf::kUnicodeText, utf16_bytes(text));
        ++sequence;
    }
    void put(std::uint32_t format, std::vector<std::byte> data, FormatKind kind = FormatKind::MemoryBlock) {
        entries.push_back({format, kind, std::move(data)});
    }
    std::uint32_t id(std::string_view name) { return *register_format(name); }
    // The Unicode text without its NUL, as UTF-8; empty when there is none.
    std::string text() {
        const auto* entry = find(cf::kUnicodeText);
        if (entry == nullptr) return {};
        std::u16string units(entry->data.size() / 2, u'\0');
        std::memcpy(units.data(), entry->data.data(), units.size() * 2);
        while (!units.empty() && units.back() == u'\0') units.pop_back();
        return os::utf16_to_utf8(units);
    }
    static std::vector<std::byte> utf16_bytes(std::string_view text) {
        const auto units = clipboard_text(text);
        const auto view = std::as_bytes(std::span(units));
        return {view.begin(), view.end()};
    }
    std::vector<std::uint32_t> format_ids() { return formats(); }

private:
    Entry* find(std::uint32_t format) {
        const auto it = std::ranges::find(entries, format, &Entry::format);
        return it == entries.end() ? nullptr : &*it;
    }

    std::map<std::string, std::uint32_t, std::less<>> registered_;
    std::uint32_t next_id_ = 0xC100;
};

class FakeDesktop final : public Desktop {
public:
    explicit FakeDesktop(FakeClipboard& clipboard) : clipboard_(clipboard) {}

    SteadyTime time{};
    // Keys held down until the time given.
    std::map<std::uint16_t, SteadyTime> held_until;
    ForegroundWindow window{true, 42, true, "Notepad"};
    std::optional<SteadyTime> no_window_until;  // Windows has no foreground window until then
    std::map<std::uint32_t, std::string> names{{42, "notepad.exe"}};
    std::uint32_t own_process = 7;
    std::map<std::uint32_t, std::uint32_t> integrity{{42, 0x2000}, {7, 0x2000}};
    std::optional<std::size_t> keys_taken;  // how many of each send Windows takes; all when unset
    std::set<std::uint16_t> refused_keys;   // a send stops at the first of these
    bool thread_fails = false;
    // The target reads the clipboard this long after each V goes down; unset: at once.
    std::optional<std::chrono::milliseconds> reads_after;

    std::vector<KeyStroke> sent;
    std::vector<std::string> pasted;  // the clipboard text the target read for each V
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::function<void()>> restore_threads;
    // Runs after every sleep, with the time moved on.
    std::function<void()> on_sleep;

    void hold(std::uint16_t key, std::chrono::milliseconds for_how_long = std::chrono::hours(1)) {
        held_until[key] = time + for_how_long;
    }
    // The reads still to come happen now, whatever the clipboard holds by then.
    void read_the_rest() {
        for (const auto& at : std::exchange(reads_, {})) {
            static_cast<void>(at);
            pasted.push_back(clipboard_.text());
        }
    }
    // Runs the waiting restore threads, oldest first, and those they start.
    void run_restore_threads() {
        while (!restore_threads.empty()) {
            auto threads = std::exchange(restore_threads, {});
            for (auto& body : threads) body();
        }
    }

    bool key_down(std::uint16_t virtual_key) override {
        const auto it = held_until.find(virtual_key);
        return it != held_until.end() && time < it->second;
    }
    ForegroundWindow foreground_window() override {
        if (no_window_until && time < *no_window_until) return {};
        return window;
    }
    std::optional<std::string> process_name(std::uint32_t process_id) override {
        const auto it = names.find(process_id);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::uint32_t current_process_id() override { return own_process; }
    std::optional<std::uint32_t> integrity_level(std::uint32_t process_id) override {
        const auto it = integrity.find(process_id);
        if (it == integrity.end()) return std::nullopt;
        return it->second;
    }
    std::size_t send_keys(std::span<const KeyStroke> keys) override {
        std::size_t taken = 0;
        while (taken < keys.size() && !refused_keys.contains(keys[taken].virtual_key)) ++taken;
        taken = std::min(taken, keys_taken.value_or(taken));
        for (std::size_t i = 0; i < taken; ++i) {
            sent.push_back(keys[i]);
            if (keys[i] != KeyStroke{0x56, false}) continue;
            if (reads_after) reads_.push_back(time + *reads_after);
            else pasted.push_back(clipboard_.text());
        }
        return taken;
    }
    SteadyTime now() override { return time; }
    void sleep(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        const auto until = time + duration;
        while (!reads_.empty() && reads_.front() <= until) {
            time = std::max(time, reads_.front());
            reads_.erase(reads_.begin());
            pasted.push_back(clipboard_.text());
        }
        time = until;
        if (on_sleep) on_sleep();
    }
    std::optional<std::string> start_restore_thread(std::function<void()> body) override {
        if (thread_fails) return "Resource temporarily unavailable";
        restore_threads.push_back(std::move(body));
        return std::nullopt;
    }

private:
    FakeClipboard& clipboard_;
    std::vector<SteadyTime> reads_;
};

}  // namespace quelvorant::paste::testing
