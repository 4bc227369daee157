#pragma once
// The command bodies over a real shared state, with the controller's fakes for
// the clipboard, the microphones and the shell, a settings file and word lists
// in a folder of the test's own, and a recording stand-in for Windows'
// launch-at-login entry and default handler.

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/services.h"
#include "app/testing/fakes.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"

namespace quelvorant::commands::testing {

// Windows' Run value as the commands see it.
struct FakeLaunchAtLogin {
    bool entry = false;
    std::optional<std::string> refusal;  // the warning every change gets
    std::vector<bool> calls;

    std::optional<std::string> apply(bool on) {
        calls.push_back(on);
        if (refusal) return refusal;
        entry = on;
        return std::nullopt;
    }
};

struct CommandFixture {
    explicit CommandFixture(Settings settings = build_default_settings()) {
        auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
        auto [engine, engine_rx] = channel<app::EngineRequest>();
        controller = std::move(inbox_rx);
        engine_worker = std::move(engine_rx);
        state = app::new_app_state(
            app::AppStateParts{shell, sounds, inbox, engine, [] { return false; }, [this] { return settings_file; }},
            std::move(settings));
        services = CommandServices{
            state,
            paste,
            microphone,
            [this](bool on) { return launch.apply(on); },
            [this](const std::string& target) -> std::expected<void, std::string> {
                opened.push_back(target);
                if (open_error) return std::unexpected(*open_error);
                return {};
            },
            [this] { return app::WordListPaths{dir / "dictionary.json", dir / "corrections.json", dir / "snippets.json"}; },
            [this] { return Folders{dir / "data", dir / "data" / "models", dir / "data" / "logs"}; },
        };
    }

    // Every message the controller got, by kind index.
    std::vector<std::size_t> controller_messages() {
        std::vector<std::size_t> kinds;
        while (auto m = controller.try_recv()) kinds.push_back(m->index());
        return kinds;
    }
    std::vector<std::size_t> engine_requests() {
        std::vector<std::size_t> kinds;
        while (auto m = engine_worker.try_recv()) kinds.push_back(m->index());
        return kinds;
    }

    log::CaptureSink::Installed log = log::CaptureSink::install();
    quelvorant::testing::TempDir dir;
    std::filesystem::path settings_file = dir / "settings.json";
    std::shared_ptr<app::testing::RecordingShell> shell = std::make_shared<app::testing::RecordingShell>();
    std::shared_ptr<app::testing::RecordingSounds> sounds = std::make_shared<app::testing::RecordingSounds>();
    std::shared_ptr<app::testing::FakePaste> paste = std::make_shared<app::testing::FakePaste>();
    std::shared_ptr<app::testing::FakeMicrophone> microphone = std::make_shared<app::testing::FakeMicrophone>();
    FakeLaunchAtLogin launch;
    std::vector<std::string> opened;
    std::optional<std::string> open_error;
    Receiver<app::ControllerMessage> controller;
    Receiver<app::EngineRequest> engine_worker;
    std::shared_ptr<app::AppState> state;
    CommandServices services;
};

}  // namespace quelvorant::commands::testing
