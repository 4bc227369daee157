/*
 * Turns the updater's shared state into status messages, and builds that state at start-up from
 * the endpoint override and the relaunch marker. A change goes through set_update_state, which
 * writes under status_lock and then calls emit_update_status; that takes a snapshot with
 * update_status, tells the tray if the offered version changed and sends the snapshot as compact
 * JSON. Because these functions take the lock themselves, a caller must not hold it when calling
 * them.
 */
#include "app/updater/update_state.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/url.h"

namespace quelvorant::updater {
namespace {

std::string_view tag_name(UpdateState::Tag tag) {
    using T = UpdateState::Tag;
    // There is no default label, so compilers can warn when a new tag has no case. The return
    // below serves a value outside the enum.
    switch (tag) {
        case T::Idle: return "idle";
        case T::Checking: return "checking";
        case T::UpToDate: return "up_to_date";
        case T::Available: return "available";
        case T::Downloading: return "downloading";
        case T::Waiting: return "waiting";
        case T::Installing: return "installing";
        case T::Failed: return "failed";
    }
    return "idle";
}

// An absent value becomes a JSON null, so its key is still written.
template <class T>
json::Value or_null(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

// Unlike std::isspace, this doesn't depend on the locale and takes negative char values.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// An absolute https address with a host, in serialised form; none otherwise.
std::optional<std::string> parse_https_endpoint(std::string_view text) {
    const auto url = url::parse(text);
    if (!url || url->scheme != "https" || !url->host || url->host->empty()) return std::nullopt;
    return url->href();
}

}  // namespace

// The progress fields are written only while downloading, and the stage and message only after a
// failure; a reader has to look at "state" before using them. The other keys are present in every
// status, null where there is no value.
std::string update_status_json(const UpdateStatus& status) {
    json::Object o;
    o.push_back({"current_version", status.current_version});
    o.push_back({"state", std::string(tag_name(status.state.tag))});
    if (status.state.tag == UpdateState::Tag::Downloading) {
        o.push_back({"done", status.state.done});
        o.push_back({"total", or_null(status.state.total)});
    } else if (status.state.tag == UpdateState::Tag::Failed) {
        o.push_back({"stage", status.state.stage == UpdateStage::Check ? "check" : "install"});
        o.push_back({"message", status.state.message});
    }
    if (status.offer) {
        json::Object offer;
        offer.push_back({"version", status.offer->version});
        offer.push_back({"notes", or_null(status.offer->notes)});
        o.push_back({"offer", std::move(offer)});
    } else {
        o.push_back({"offer", nullptr});
    }
    o.push_back({"last_checked", or_null(status.last_checked)});
    o.push_back({"updated_from", or_null(status.updated_from)});
    o.push_back({"can_install", status.can_install});
    return json::write(json::Value(std::move(o)), json::Style::Compact);
}

// Gives one of three results: nothing for an unset or blank value, the address in its serialised
// form, or an error. A bad value is returned as an error so that it can't be mistaken for an unset
// one.
EndpointOverride read_endpoint_override(std::optional<std::string> value) {
    if (!value) return std::monostate{};
    // A view into `value`, which this function owns, so it stays valid until the return.
    const std::string_view trimmed = trim(*value);
    if (trimmed.empty()) return std::monostate{};
    if (auto url = parse_https_endpoint(trimmed)) {
        log::info(kUpdaterTarget, "updates: {} is set; checking {} instead of the configured endpoint",
                  kUpdateEndpointVariable, *url);
        return *url;
    }
    EndpointError error{fmt::format("{} must be an https:// URL (it is \"{}\"), so Quelvorant didn't check for updates.",
                                    kUpdateEndpointVariable, trimmed)};
    log::warn(kUpdaterTarget, "updates: {}", error.text);
    return error;
}

std::unique_ptr<UpdaterState> new_update_state(std::shared_ptr<UpdateEvents> app, std::string current_version,
                                               const std::optional<Relaunch>& marker, EndpointOverride endpoint,
                                               UpdaterSetup setup) {
    auto state = std::make_unique<UpdaterState>();
    state->app = std::move(app);
    state->current_version = std::move(current_version);
    state->endpoint_override = std::move(endpoint);
    state->setup = std::move(setup);
    if (marker) {
        // Only `from` decides. With `from` 0.1.1, a program now at 0.2.0 was updated, while one
        // still at 0.1.1 starts out in the failed state. `to` is used for the texts alone.
        if (marker->from != state->current_version) {
            state->updated_from = marker->from;
            log::info(kUpdaterTarget, "updates: updated from {} to {}", marker->from, state->current_version);
        } else {
            log::warn(kUpdaterTarget, "updates: the installer for {} ran, but this is still {}", marker->to,
                      state->current_version);
            state->state = UpdateState::failed(
                UpdateStage::Install, fmt::format("The installer for {} didn't finish, so this is still {}.",
                                                  marker->to, state->current_version));
        }
    }
    return state;
}

UpdateStatus update_status(UpdaterState& state) {
    // One lock covers all the copies, so the state and the offer in a snapshot belong together.
    std::lock_guard lock(state.status_lock);
    return UpdateStatus{state.current_version, state.state, state.offer, state.last_checked, state.updated_from, true};
}

void set_update_state(UpdaterState& state, UpdateState value) {
    {
        // The guard's block ends before emit_update_status, which takes the same lock again on
        // this thread.
        std::lock_guard lock(state.status_lock);
        state.state = std::move(value);
    }
    emit_update_status(state);
}

void emit_update_status(UpdaterState& state) {
    const UpdateStatus status = update_status(state);
    std::optional<std::string> offered;
    if (status.offer) offered = status.offer->version;
    bool changed = false;
    {
        std::lock_guard lock(state.status_lock);
        // Compared and stored under one lock, so a version already recorded isn't announced again.
        // An offer that stays 0.2.0 through a whole download reaches the tray once; an offer that
        // goes away is reported as an empty optional.
        changed = offered != state.tray_version;
        state.tray_version = offered;
    }
    if (!state.app) return;
    // Called with the lock released, so a receiver may ask for the status from inside the call.
    if (changed) state.app->tray_offer_update(offered);
    state.app->emit_update(update_status_json(status));
}

}  // namespace quelvorant::updater
