#pragma once
// The updater's shared record: what the page commands, the scheduled checks and
// an install read and change, the update status the pages see (with its exact
// JSON form), the "update" event and the hand-over of the offered version to the
// tray. Safe from any thread: members under `status_lock`, two atomic flags.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/lib/launch.h"
#include "app/updater/update_client.h"

namespace quelvorant::updater {

inline constexpr std::string_view kUpdaterTarget = "quelvorant_app::updater";
inline constexpr std::string_view kUpdateEndpointVariable = "QUELVORANT_UPDATE_ENDPOINT";

enum class UpdateStage : std::uint8_t { Check, Install };

struct UpdateState {
    enum class Tag : std::uint8_t { Idle, Checking, UpToDate, Available, Downloading, Waiting, Installing, Failed };
    Tag tag = Tag::Idle;
    std::uint64_t done = 0;              // Downloading
    std::optional<std::uint64_t> total;  // Downloading
    UpdateStage stage = UpdateStage::Check;  // Failed
    std::string message;                     // Failed

    static UpdateState of(Tag tag) { return UpdateState{tag}; }
    static UpdateState downloading(std::uint64_t done, std::optional<std::uint64_t> total) {
        return UpdateState{Tag::Downloading, done, total};
    }
    static UpdateState failed(UpdateStage stage, std::string message) {
        return UpdateState{Tag::Failed, 0, std::nullopt, stage, std::move(message)};
    }
    bool operator==(const UpdateState&) const = default;
};

struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const UpdateOffer&) const = default;
};

struct UpdateStatus {
    std::string current_version;
    UpdateState state;
    std::optional<UpdateOffer> offer;
    std::optional<std::uint64_t> last_checked;
    std::optional<std::string> updated_from;
    bool can_install = true;
    bool operator==(const UpdateStatus&) const = default;
};

// {"current_version", "state" (+ "done","total" | "stage","message"), "offer",
// "last_checked", "updated_from", "can_install"}, compact.
std::string update_status_json(const UpdateStatus& status);

using app::Relaunch;

// Where the state's changes go: the tray's update item and the "update" event to
// the main window. The program implements it over the shell.
class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;
    virtual void tray_offer_update(std::optional<std::string> version) = 0;
    virtual void emit_update(const std::string& status_json) = 0;
};

// The override of the configured endpoint: an accepted https address (serialised),
// or the text every check then fails with.
struct EndpointError {
    std::string text;
};
using EndpointOverride = std::variant<std::monostate, std::string, EndpointError>;

// What checks and installs need besides the record.
struct UpdaterSetup {
    std::string configured_endpoint;
    std::string public_key;  // base64 of the minisign public-key file
    // A client for one kind of request; none when HTTP cannot be had.
    std::function<std::unique_ptr<engine::HttpClient>()> manifest_http;
    std::chrono::milliseconds request_timeout{30000};
    std::function<std::uint64_t()> now_ms;  // wall clock, ms since 1970; system clock when empty
};

struct UpdaterState {
    std::shared_ptr<UpdateEvents> app;
    std::string current_version;
    EndpointOverride endpoint_override;
    UpdaterSetup setup;

    std::mutex status_lock;
    std::optional<std::uint64_t> last_checked;
    std::optional<PendingUpdate> pending_update;
    std::optional<UpdateOffer> offer;
    std::optional<std::string> updated_from;
    std::optional<std::string> tray_version;
    UpdateState state;
    bool last_check_failed = false;

    std::atomic<bool> check_running{false};
    std::atomic<bool> install_running{false};
};

// Checks the environment variable's value (none when it is unset or not valid
// Unicode); logs what it decided.
EndpointOverride read_endpoint_override(std::optional<std::string> value);

std::unique_ptr<UpdaterState> new_update_state(std::shared_ptr<UpdateEvents> app, std::string current_version,
                                               const std::optional<Relaunch>& marker, EndpointOverride endpoint,
                                               UpdaterSetup setup);

UpdateStatus update_status(UpdaterState& state);
void set_update_state(UpdaterState& state, UpdateState value);
void emit_update_status(UpdaterState& state);

}  // namespace quelvorant::updater
