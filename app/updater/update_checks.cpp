/*
 * Turns the feed client's answer into the updater's shared status. run_update_check claims
 * check_running, builds the settings, asks check_for_update and hands the outcome to record_check,
 * which writes the offer, the pending release, the state and the check time while it holds
 * status_lock. The event goes out after that lock is released. update_check_loop repeats quiet
 * checks and picks its next wait from the last_check_failed flag that record_check leaves behind;
 * start_update_checks gives that loop a detached thread.
 */
#include "app/updater/update_checks.h"

#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::updater {
namespace {

using Kind = UpdaterError::Kind;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

void remove_all(std::string& text, std::string_view what) {
    // The search resumes at the erased spot, since the text behind it has moved there: "a****b"
    // loses both pairs. An empty `what` would match forever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Byte offset just after the first `count` UTF-8 characters (or the size).
std::size_t after_characters(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < count; ++n) {
        // One step over the lead byte, then over its continuation bytes (10xxxxxx), so a cut never
        // lands inside a well-formed character: for the bytes C3 A9 the offset moves by 2 while n
        // grows by 1.
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

std::size_t character_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::uint64_t system_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would become a huge number once
    // unsigned; it is reported as 0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::optional<std::string> summarize_release_notes(const std::optional<std::string>& notes) {
    if (!notes) return std::nullopt;
    std::string_view rest = *notes;
    std::optional<std::string_view> first;
    while (true) {
        const std::size_t lf = rest.find('\n');
        // On the last line lf is npos, and substr then takes all that is left. Blank lines and
        // lines starting with '#' (headings) are passed over.
        const std::string_view line = trim(rest.substr(0, lf));
        if (!line.empty() && line.front() != '#') {
            first = line;
            break;
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    if (!first) return std::nullopt;
    std::string text(*first);
    // The bullet goes before the bold marks: "* **Faster** start" becomes "**Faster** start", then
    // "Faster start". A line that opens with "**" is no bullet, as its second character is not a
    // space.
    if (text.size() >= 2 && (text.starts_with("- ") || text.starts_with("* ") || text.starts_with("+ ")))
        text.erase(0, 2);
    remove_all(text, "**");
    remove_all(text, "`");
    text = std::string(trim(text));
    // A line made of marks alone, such as "**", ends up empty here and gives no summary; later
    // lines are not tried.
    if (text.empty()) return std::nullopt;
    // 160 characters stay whole; 161 are cut to 159 plus the ellipsis, which makes 160 again. The
    // trim keeps a space from standing before the ellipsis.
    if (character_count(text) > 160) {
        text = std::string(trim(std::string_view(text).substr(0, after_characters(text, 159))));
        text += "\u2026";
    }
    return text;
}

// Only Io, Download and Other show the error's own text, set in mid-sentence with a full stop
// after it, so that text should not bring its own.
std::string describe_update_error(const UpdaterError& error) {
    switch (error.kind) {
        case Kind::Io: return fmt::format("Couldn't save or start the installer: {}.", error.text);
        case Kind::Version:
        case Kind::Manifest:
        case Kind::Url: return "The update information couldn't be read. Try again later.";
        case Kind::NoRelease: return "The update server has no release information right now. Try again later.";
        case Kind::TimedOut: return "The update server didn't answer in time. Try again later.";
        case Kind::Decode: return "The update server's answer couldn't be read. Try again later.";
        case Kind::Network:
            return "Quelvorant couldn't reach the update server. Check the internet connection and try again.";
        case Kind::NoPlatform: return "There's no update for this kind of PC yet.";
        case Kind::Download: return fmt::format("The download failed ({}). Try again.", error.text);
        case Kind::Signature: return "The downloaded update failed its signature check, so it wasn't installed.";
        case Kind::NotInstaller: return "The download isn't a Quelvorant installer, so it wasn't installed.";
        case Kind::InsecureEndpoint: return "The update address must start with https://.";
        case Kind::Other: break;
    }
    return fmt::format("Something went wrong with the update: {}.", error.text);
}

std::expected<UpdateCheckSettings, std::string> build_updater(const UpdaterState& state) {
    UpdateCheckSettings settings;
    settings.current_version = state.current_version;
    settings.request_timeout = state.setup.request_timeout;
    settings.endpoint = state.setup.configured_endpoint;
    // An override that holds an error ends the check even when a configured endpoint exists, and
    // its text is passed on unchanged. An override that holds an address replaces the configured
    // one; otherwise the configured one stays.
    if (const auto* error = std::get_if<EndpointError>(&state.endpoint_override)) return std::unexpected(error->text);
    if (const auto* url = std::get_if<std::string>(&state.endpoint_override)) settings.endpoint = *url;
    if (settings.endpoint.empty())
        return std::unexpected(describe_update_error({Kind::Other, "no update address is configured"}));
    if (!state.setup.manifest_http)
        return std::unexpected(describe_update_error({Kind::Other, "no HTTP client is available"}));
    return settings;
}

namespace {

// `guard_install`: a check that may end while an install runs leaves the
// install's state alone; only the offer and the check time may change.
void record_check(UpdaterState& state, CheckResult result, bool quiet, const UpdateState& previous,
                  bool guard_install) {
    // The time is taken before the lock, so a supplied now_ms does not run while status_lock is
    // held.
    const std::uint64_t now = state.setup.now_ms ? state.setup.now_ms() : system_now_ms();
    std::lock_guard lock(state.status_lock);
    const bool keep_state = guard_install && state.install_running.load();
    state.last_check_failed = std::holds_alternative<std::string>(result);
    if (auto* text = std::get_if<std::string>(&result)) {
        log::info(kUpdaterTarget, "updates: the check didn't complete: {}", *text);
        // A failure leaves the offer, the pending release and last_checked as they were, so a
        // release found earlier can still be shown.
        if (!keep_state) state.state = quiet ? previous : UpdateState::failed(UpdateStage::Check, *text);
    } else if (std::holds_alternative<NoNewerRelease>(result)) {
        log::info(kUpdaterTarget, "updates: {} is the latest version", state.current_version);
        // An offer from an earlier check is withdrawn together with its pending release; the two
        // are set and cleared as a pair.
        state.offer.reset();
        state.pending_update.reset();
        if (!keep_state) state.state = UpdateState::of(UpdateState::Tag::UpToDate);
        state.last_checked = now;
    } else {
        auto& update = std::get<PendingUpdate>(result);
        log::info(kUpdaterTarget, "updates: {} is available (this is {})", update.version, state.current_version);
        // The offer copies what it needs from the release first, because the next statement moves
        // the release away.
        state.offer = UpdateOffer{update.version, summarize_release_notes(update.notes)};
        state.pending_update = std::move(update);
        if (!keep_state) state.state = UpdateState::of(UpdateState::Tag::Available);
        state.last_checked = now;
    }
}

}  // namespace

UpdateStatus run_update_check(UpdaterState& state, bool quiet) {
    if (state.install_running.load()) return update_status(state);
    // exchange sets the flag and returns its old value in one step, so of two callers arriving
    // together only one goes on.
    if (state.check_running.exchange(true)) return update_status(state);

    UpdateState previous;
    {
        std::lock_guard lock(state.status_lock);
        previous = state.state;
    }
    if (!quiet) set_update_state(state, UpdateState::of(UpdateState::Tag::Checking));

    // Stays as it is when check_for_update succeeds with an empty optional, the one outcome below
    // that assigns nothing.
    CheckResult result = NoNewerRelease{};
    if (auto settings = build_updater(state); !settings) {
        result = settings.error();
    } else if (auto http = state.setup.manifest_http(); !http) {
        result = describe_update_error({Kind::Other, "no HTTP client is available"});
    } else {
        auto found = check_for_update(*http, *settings);
        if (!found) {
            result = describe_update_error(found.error());
        } else if (*found) {
            result = std::move(**found);
        }
    }
    // The install flag was tested only at the start and an install may have begun since, hence the
    // guard.
    record_check(state, std::move(result), quiet, previous, true);
    // Cleared only after the result is recorded, so the next check takes its `previous` from the
    // finished state.
    state.check_running.store(false);
    emit_update_status(state);
    return update_status(state);
}

void finish_update_check(UpdaterState& state, CheckResult result, bool quiet, const UpdateState& previous) {
    // Without the guard the state is written even while install_running is set.
    record_check(state, std::move(result), quiet, previous, false);
}

void update_check_loop(UpdaterState& state, const ScheduleSleep& sleep) {
    if (!sleep(kFirstCheckDelay)) return;
    while (true) {
        run_update_check(state, true);
        bool failed = false;
        {
            std::lock_guard lock(state.status_lock);
            failed = state.last_check_failed;
        }
        // After a failure the wait is 1800 s, otherwise 21600 s. When the check returned early
        // because another check or an install was running, the flag still tells of the last
        // recorded result.
        if (!sleep(failed ? kRetryInterval : kCheckInterval)) return;
    }
}

void start_update_checks(std::shared_ptr<UpdaterState> state) {
    try {
        // The thread is detached, so the lambda holds its own shared_ptr to keep the state alive.
        // The catch below covers only starting the thread, not what happens inside it.
        spawn_named("quelvorant-updates", [state] {
            update_check_loop(*state, [](std::chrono::seconds wait) {
                std::this_thread::sleep_for(wait);
                return true;
            });
        }).detach();
    } catch (const std::system_error& error) {
        log::error(kUpdaterTarget, "could not start update checks: {}", error.what());
    }
}

}  // namespace quelvorant::updater
