/*
 * Connects the updater to the running program. make_program_updates builds two adapters over the
 * shell and the tray: one passes the updater's news to the tray and the main page, the other does
 * what an install needs, such as asking the controller, downloading and exiting. Tray and page
 * commands then work on the same shared state and ports. Both adapters hold a plain reference to
 * the shell, so the shell must outlive them.
 */
#include "app/lib/updates_win32.h"

#include <windows.h>

#include <thread>

#include "app/assets/config.h"
#include "app/logging.h"
#include "app/messages.h"
#include "app/updater/installer_win32.h"
#include "core/log.h"
#include "core/os/folders.h"
#include "core/os/text.h"
#include "core/paths.h"
#include "engine/http_winhttp.h"
#include "platform/paste/paste.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;

class Events final : public updater::UpdateEvents {
public:
    Events(shell::Shell& shell, std::shared_ptr<tray::TraySlot> tray) : shell_(shell), tray_(std::move(tray)) {}
    void tray_offer_update(std::optional<std::string> version) override {
        tray::tray_offer_update(shell_, tray_, std::move(version));
    }
    void emit_update(const std::string& json) override { shell_.emit("main", "update", json); }

private:
    shell::Shell& shell_;
    std::shared_ptr<tray::TraySlot> tray_;
};

// The connect limit is fixed, while the caller picks the wait for a response: 30 s for the
// manifest and 60 s for the installer.
std::unique_ptr<engine::HttpClient> http_client(std::chrono::milliseconds response_timeout) {
    engine::WinHttpSettings settings;
    settings.connect_timeout = 20s;
    settings.response_timeout = response_timeout;
    return engine::make_winhttp_client(settings);
}

class Ports final : public updater::InstallPorts {
public:
    Ports(shell::Shell& shell, std::shared_ptr<tray::TraySlot> tray, std::shared_ptr<AppState> state, UpdateHttp http,
          std::string public_key)
        : shell_(shell),
          tray_(std::move(tray)),
          state_(std::move(state)),
          http_(std::move(http)),
          public_key_(std::move(public_key)) {}

    // Blocks the caller for up to a second while the controller answers through the one-shot
    // channel. Called from the thread that serves the inbox, it could only run out that second.
    updater::MayInstallAnswer may_install() override {
        auto [reply, answer] = oneshot<bool>();
        // Without a state, or when the inbox refuses the message, nobody will ever reply, so this
        // is reported apart from "not yet".
        if (!state_ || !state_->inbox_tx.send(message::MayInstall{std::move(reply)}))
            return updater::MayInstallAnswer::CannotAsk;
        // A controller that does not answer within a second counts as "not yet".
        auto got = answer.wait_for(1s);
        // The wait yields a variant. Only a bool that is true means yes; a refusal and a wait that
        // ended without an answer both fall through to NotYet.
        if (const bool* yes = std::get_if<bool>(&got); yes && *yes) return updater::MayInstallAnswer::Yes;
        return updater::MayInstallAnswer::NotYet;
    }
    bool clipboard_restore_pending() override { return paste::clipboard_restore_pending(); }
    void installer_failed() override {
        if (state_) state_->inbox_tx.send(message::InstallerFailed{});
    }
    void set_tray_visible(bool visible) override { tray::set_tray_visible(shell_, tray_, visible); }
    void restore_tray_and_window() override {
        tray::set_tray_visible(shell_, tray_, true);
        // Captures the shell itself and not `this`, so the posted task still works if this object
        // is gone by the time it runs.
        shell_.post([&shell = shell_] { tray::show_main_window(shell); });
    }
    std::filesystem::path data_dir() override { return resolve_data_dir(); }
    void flush_log() override { app::flush_log(); }
    std::expected<std::unique_ptr<updater::DownloadedInstaller>, updater::UpdaterError> download(
        const updater::PendingUpdate& update, const OnBlock& on_block) override {
        // The installer may be large and the link slow: no limit on the whole request.
        updater::InstallerSource source{http_(60s), public_key_};
        source.data_dir = resolve_data_dir();
        return updater::download_installer(source, update, on_block);
    }
    // Returns only when the installer could not be started. After a successful start the calling
    // thread stays here until the process ends, so callers can treat any return as a failure.
    updater::UpdaterError install(updater::DownloadedInstaller& installer) override {
        if (auto started = updater::start_installer(installer); !started) return started.error();
        // The installer waits for this program to end; end it the orderly way.
        shell_.exit(0);
        // There is no error to return at this point, and returning one would look like a failed
        // install while the program is shutting down.
        for (;;) std::this_thread::sleep_for(1h);
    }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

private:
    shell::Shell& shell_;
    std::shared_ptr<tray::TraySlot> tray_;
    std::shared_ptr<AppState> state_;
    UpdateHttp http_;
    std::string public_key_;
};

// The variable as UTF-8; none when it is unset or not valid UTF-16.
std::optional<std::string> endpoint_variable() {
    const std::wstring name = os::widen(updater::kUpdateEndpointVariable);
    // With no buffer the call returns the length including the terminating null, so a variable set
    // to "ab" gives 3.
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    // On success the length comes without the null, so n is below size. A value that grew between
    // the calls returns the larger size it needs and is given up; an empty value has n == 0 and
    // counts as unset.
    if (n == 0 || n >= size) return std::nullopt;
    value.resize(n);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        // A high surrogate must be followed by a low one: D83D DE00 passes and the extra step
        // skips its second half, while D83D at the end or before a plain letter rejects the whole
        // value.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return os::narrow(value);
}

}  // namespace

void ProgramUpdates::install_from_tray() const {
    if (auto started = updater::install_update(state, ports); !started)
        log::warn(updater::kUpdaterTarget, "{}", started.error());
}

commands::ProgramCommands::UpdateCommands ProgramUpdates::commands() const {
    return {
        [state = state]() -> commands::CommandResult {
            return updater::update_status_json(updater::run_update_check(*state, false));
        },
        [state = state]() -> commands::CommandResult {
            return updater::update_status_json(updater::update_status(*state));
        },
        [state = state, ports = ports]() -> commands::CommandResult {
            if (auto started = updater::install_update(state, ports); !started) return std::unexpected(started.error());
            // A started install has no data to report, so the page gets the JSON literal null.
            return std::string("null");
        },
    };
}

ProgramUpdates make_program_updates(shell::Shell& shell, std::shared_ptr<tray::TraySlot> tray,
                                    std::shared_ptr<AppState> state, const std::optional<Relaunch>& relaunch,
                                    UpdateOverrides overrides) {
    updater::remove_installer_folders(os::system_folder_queries().temp_dir(), resolve_data_dir());
    UpdateHttp http = overrides.http ? std::move(overrides.http) : UpdateHttp(http_client);
    const auto& config = config::updater_config();
    std::string public_key =
        overrides.public_key.empty() ? std::string(config.public_key) : std::move(overrides.public_key);
    std::string version =
        overrides.current_version.empty() ? std::string(config::kVersion) : std::move(overrides.current_version);
    updater::UpdaterSetup setup;
    setup.configured_endpoint = std::string(config.endpoint);
    // Copied and not moved, because the ports need the key again for checking the installer.
    setup.public_key = public_key;
    // The factory is copied into the closure, so each call makes a client of its own and the
    // original can still be moved into the ports below.
    setup.manifest_http = [http] { return http(30s); };
    auto events = std::make_shared<Events>(shell, tray);
    std::shared_ptr<updater::UpdaterState> updates = updater::new_update_state(
        events, std::move(version), relaunch, updater::read_endpoint_override(endpoint_variable()), std::move(setup));
    return {std::move(updates), std::make_shared<Ports>(shell, std::move(tray), std::move(state), std::move(http),
                                                        std::move(public_key))};
}

}  // namespace quelvorant::app
