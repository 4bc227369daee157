/*
 * Checks the shared state through its public functions, with a recording shell and sound player in
 * place of the real ones. The tests build a state, change it through the setters or directly under
 * its locks, then compare the built status, the recorded events or the settings file with what is
 * expected. The engine tests also drive a real worker with a stub model, and start states from
 * model folders filled for each case. The settings tests write real files in temporary folders,
 * one of them with two competing writer threads.
 */
#include "app/app_state.h"

#include <chrono>
#include <fstream>
#include <future>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "app/engine_worker/engine_worker.h"
#include "app/testing/fakes.h"
#include "core/testing/temp_dir.h"

namespace quelvorant::app {
namespace {

using testing::RecordingShell;
using testing::RecordingSounds;

// The members' initialisers run before the constructor body, so the shell and the sounds exist
// when the body passes them on. The microphone query captures `this`, so a fixture must stay where
// it was built and outlive the calls made through its state.
struct StateFixture {
    explicit StateFixture(Settings settings = build_default_settings(),
                          std::filesystem::path path = std::filesystem::temp_directory_path() /
                                                       "quelvorant-unused-settings.json") {
        // The parts are filled by position, and the two empty braces are the channel senders. The
        // writer is left out, so a persist goes through the real one to `path`; the default path
        // serves tests that save nothing.
        state = new_app_state(AppStateParts{shell, sounds, {}, {}, [this] { return blocked; },
                                            [path] { return path; }},
                              std::move(settings));
    }
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    bool blocked = false;
    std::shared_ptr<AppState> state;
};

// The id is not checked against the catalogue, so tests can also select unknown or empty models.
Settings with_model(std::string model) {
    Settings settings = build_default_settings();
    settings.model = std::move(model);
    return settings;
}

// An id in the catalogue gives its display name. Other ids, the empty one included, come back
// unchanged as the name.
TEST(StatusSnapshot, ModelNameIsTheCatalogueNameOrTheIdItself) {
    struct Case {
        std::string model;
        std::string name;
    };
    const Case cases[] = {
        {"parakeet_unified_en", "Parakeet Unified English"},
        {"parakeet_v3", "Parakeet v3 (25 European languages)"},
        {"whisper_large_v3_turbo", "Whisper large-v3-turbo (99 languages)"},
        {"Parakeet_V3", "Parakeet_V3"},  // ids match exactly
        {"my_own_model", "my_own_model"},
        {"", ""},
    };
    for (const auto& c : cases) {
        StateFixture fixture(with_model(c.model));
        const AppStatus status = build_app_status(*fixture.state);
        EXPECT_EQ(status.model_name, c.name) << c.model;
        EXPECT_EQ(status.model.id, c.model) << "the status starts on the settings' model";
        // The fixture passes no engine state, so the default of the parts shows here whatever
        // model is selected.
        EXPECT_TRUE(std::holds_alternative<ModelStatus::NotInstalled>(status.model.state));
    }
}

// Builds the status twice from one state: first with the defaults, then after the shared members
// were written, to show that each build copies them afresh.
TEST(StatusSnapshot, CopiesTheSharedMembersAndTheSettings) {
    Settings settings = with_model("parakeet_v3");
    settings.shortcut = "Ctrl+Alt+D";
    settings.shortcut_mode = ShortcutMode::Toggle;
    StateFixture fixture(settings);
    AppState& state = *fixture.state;

    AppStatus status = build_app_status(state);
    EXPECT_TRUE(status.downloads.empty());
    EXPECT_EQ(status.phase, DictationPhase::Idle);
    EXPECT_FALSE(status.last_dictation);
    EXPECT_FALSE(status.hotkey.active);
    // No listener has stored a live shortcut, so the shortcut and its mode come from the settings.
    EXPECT_EQ(status.shortcut, "Ctrl+Alt+D");
    EXPECT_EQ(status.shortcut_mode, ShortcutMode::Toggle);
    EXPECT_TRUE(status.platform_supported);
    EXPECT_FALSE(status.microphone_blocked);

    {
        // The members are written directly, so nothing is sent to the shell and the next build is
        // what shows them.
        std::lock_guard lock(state.status_lock);
        state.status.downloads["parakeet_v3"] = {10, 100};
        // A download with no bytes done and no known total must appear in the status as well.
        state.status.downloads["whisper_large_v3_turbo"] = {0, 0};
        state.status.phase = DictationPhase::Processing;
        state.status.hotkey = {true, std::nullopt};
        state.status.last_dictation = LastDictation{"hello", 42, false};
    }
    fixture.blocked = true;  // asked again at every build
    status = build_app_status(state);
    ASSERT_EQ(status.downloads.size(), 2u);
    EXPECT_EQ(status.downloads.at("parakeet_v3").done, 10u);
    EXPECT_EQ(status.downloads.at("parakeet_v3").total, 100u);
    EXPECT_TRUE(status.downloads.contains("whisper_large_v3_turbo"));
    EXPECT_EQ(status.phase, DictationPhase::Processing);
    EXPECT_TRUE(status.hotkey.active);
    ASSERT_TRUE(status.last_dictation);
    EXPECT_EQ(status.last_dictation->text, "hello");
    EXPECT_TRUE(status.platform_supported);
    EXPECT_TRUE(status.microphone_blocked);
}

// Compares the whole payload as text, so a renamed, missing or moved key fails the test. Optional
// members without a value are expected as null, not left out.
TEST(StatusSnapshot, EmitGoesToTheTrayAndToTheMainWindowWithKeysInOrder) {
    StateFixture fixture(with_model("parakeet_unified_en"));
    emit_status(*fixture.state);

    ASSERT_EQ(fixture.shell->tray_refreshes.size(), 1u);
    ASSERT_EQ(fixture.shell->emitted.size(), 1u);
    const auto& emitted = fixture.shell->emitted[0];
    EXPECT_EQ(emitted.window, "main");
    EXPECT_EQ(emitted.event, "status");
    EXPECT_EQ(emitted.payload,
              R"({"phase":"idle","model":{"id":"parakeet_unified_en","state":"not_installed"},)"
              R"("model_name":"Parakeet Unified English","hotkey":{"active":false,"message":null},)"
              R"("last_dictation":null,"downloads":{},"shortcut":"Ctrl+Win","shortcut_mode":"hold",)"
              R"("platform_supported":true,"microphone_blocked":false})");
}

// Stands in for a loaded model: prewarming succeeds and a transcription gives an empty text. Its
// backend name is what the ready state is expected to report.
class LoadedStub final : public LoadedModel {
public:
    const std::string& backend() const override { return backend_; }
    std::expected<void, std::string> prewarm() override { return {}; }
    std::expected<std::string, std::string> transcribe(std::span<const float>, std::optional<std::string_view>,
                                                       std::span<const std::string>) override {
        return std::string();
    }

private:
    // A member, because `backend()` returns a reference that must stay valid after the call.
    std::string backend_ = "CPU";
};

// The engine may finish loading one model after the settings moved on to another:
// the status must name the model the state belongs to.
TEST(EngineState, TheWorkerPublishesTheModelItLoadedThoughTheSelectionMovedOnMeanwhile) {
    StateFixture fixture(with_model("parakeet_v3"));
    AppState& state = *fixture.state;
    EngineWorkerPorts ports;
    ports.models_dir = [] { return std::filesystem::path("models"); };
    // Together with the replaced `load`, this lets every model pass as installed, so no model file
    // is needed on the disk.
    ports.is_installed = [](const std::filesystem::path&, const engine::CatalogueEntry&) { return true; };
    std::vector<std::string> loaded;
    ports.load = [&](const std::filesystem::path&, const engine::CatalogueEntry& entry)
        -> std::expected<std::unique_ptr<LoadedModel>, std::string> {
        loaded.emplace_back(entry.id);
        // The id was added just above, so a size of 1 means the first load. The second load must
        // leave the selection alone.
        if (loaded.size() == 1) {
            // The user picks another model while this one loads.
            std::unique_lock lock(state.settings_lock);
            // Changed in memory under the lock, with no file written. The worker has already
            // picked its model, so this load still ends as "parakeet_v3".
            state.settings.model = "whisper_large_v3_turbo";
        }
        return std::make_unique<LoadedStub>();
    };
    // Must come before the ports are moved into the worker.
    connect_to_app_state(ports, fixture.state);
    EngineWorker worker(std::move(ports));
    worker.start();

    // The checks follow without any wait, so the test counts on `handle` returning after the load
    // has ended and its result is published.
    worker.handle(engine_request::LoadSelected{});
    AppStatus status = build_app_status(state);
    EXPECT_EQ(status.model.id, "parakeet_v3");
    ASSERT_TRUE(std::holds_alternative<ModelStatus::Ready>(status.model.state));
    EXPECT_EQ(std::get<ModelStatus::Ready>(status.model.state).backend, "CPU");
    // The name already follows the new selection, while the id and the state above still belong to
    // the model that was loaded.
    EXPECT_EQ(status.model_name, "Whisper large-v3-turbo (99 languages)");
    // Published at once, to the tray and the page: Loading, then Ready, both for the loaded model.
    const auto sent = fixture.shell->events("status");
    // One event for Loading and one for Ready; the change of selection itself sends nothing.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].payload.find(R"("model":{"id":"parakeet_v3","state":"loading"})"), std::string::npos);
    EXPECT_NE(sent[1].payload.find(R"("model":{"id":"parakeet_v3","state":"ready","backend":"CPU"})"),
              std::string::npos);
    EXPECT_EQ(fixture.shell->tray_refreshes.size(), 2u);

    // The next load request follows the new selection and says so.
    worker.handle(engine_request::LoadSelected{});
    // The second request read the settings again: two loads in all, the second for the model
    // picked during the first.
    EXPECT_EQ(loaded, (std::vector<std::string>{"parakeet_v3", "whisper_large_v3_turbo"}));
    status = build_app_status(state);
    EXPECT_EQ(status.model.id, "whisper_large_v3_turbo");
    EXPECT_TRUE(std::holds_alternative<ModelStatus::Ready>(status.model.state));
}

// Loading the selected model is the engine worker's first request: until it
// reports, the status says so rather than that no model is installed.
TEST(EngineState, StartsAsLoadingWhenTheSelectedModelIsInstalled) {
    struct Case {
        std::string name;
        std::string selected;
        std::string file_of;  // the model whose file is in the folder, if any
        std::string state;
    };
    const Case cases[] = {
        {"selected and installed", "parakeet_v3", "parakeet_v3", "loading"},
        {"nothing installed", "parakeet_v3", "", "not_installed"},
        {"another model installed", "parakeet_v3", "whisper_large_v3_turbo", "not_installed"},
        {"selected without a published file", "parakeet_unified_en", "parakeet_unified_en", "not_installed"},
        {"unknown id", "my_own_model", "", "not_installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quelvorant::testing::TempDir models;
        // An empty `file_of` finds no entry, so the folder stays empty for that case.
        if (const auto* entry = engine::find_model(c.file_of)) {
            const auto file = engine::model_path(models.path(), *entry);
            { std::ofstream(file, std::ios::binary); }
            // The file gets its size without any model data, which is enough for the installed
            // case to count as installed. An entry with a size of 0 gets 1000 bytes, so a file is
            // there and the model must still be reported as not installed. The stream above is
            // closed first by its own block.
            std::filesystem::resize_file(file, entry->bytes() != 0 ? entry->bytes() : 1000);
        }
        const Settings settings = with_model(c.selected);
        // The path and the writer are left empty and so take the real ones, but nothing is saved
        // in this test.
        auto state = new_app_state(AppStateParts{std::make_shared<RecordingShell>(), std::make_shared<RecordingSounds>(),
                                                 {}, {}, [] { return false; }, {}, {},
                                                 starting_engine_state(settings, models.path())},
                                   settings);
        const std::string payload = encode_status_reply(build_app_status(*state));
        // The closing brace is part of the text looked for, so neither state may carry a further
        // key such as a backend.
        EXPECT_NE(payload.find(R"("model":{"id":")" + c.selected + R"(","state":")" + c.state + R"("})"),
                  std::string::npos)
            << payload;
    }
}

// The name comes from the settings and turns empty, while the id and the failure stay as the
// engine state was last stored.
TEST(EngineState, EmptySettingsModelKeepsTheLastStoredModel) {
    StateFixture fixture(with_model("parakeet_v3"));
    set_engine_state(*fixture.state, "parakeet_v3", ModelStatus::Failed{"bad file"});
    {
        std::unique_lock lock(fixture.state->settings_lock);
        fixture.state->settings.model.clear();
    }
    const AppStatus status = build_app_status(*fixture.state);
    EXPECT_EQ(status.model_name, "");
    EXPECT_EQ(status.model.id, "parakeet_v3");
    EXPECT_TRUE(std::holds_alternative<ModelStatus::Failed>(status.model.state));
}

TEST(PersistSettings, WritesTheFileAndSwapsTheCopy) {
    quelvorant::testing::TempDir dir;
    const auto path = dir / "settings.json";
    StateFixture fixture(build_default_settings(), path);
    Settings wanted = with_model("parakeet_v3");
    // 0.25 has an exact binary form, so the value read back from the file can be compared for
    // equality.
    wanted.sound_volume = 0.25f;

    ASSERT_TRUE(persist_settings(*fixture.state, wanted));
    EXPECT_EQ(settings_snapshot(*fixture.state), wanted);
    // Read back from the disk, so this checks the file itself and not the copy in memory.
    EXPECT_EQ(load_settings(path), wanted);
}

TEST(PersistSettings, FailedWriteStillSwapsAndReportsTheError) {
    quelvorant::testing::TempDir dir;
    // An ordinary file where the path needs a folder makes the write fail without any change of
    // permissions. The temporary stream closes at the end of the statement, so the file is in
    // place before the state is used.
    std::ofstream(dir / "not-a-folder") << "a file where the folder should be";
    StateFixture fixture(build_default_settings(), dir / "not-a-folder" / "settings.json");
    Settings wanted = with_model("whisper_large_v3_turbo");

    const auto written = persist_settings(*fixture.state, wanted);
    EXPECT_FALSE(written);
    // The new settings must be in memory although the file was not written; that is what sets this
    // call apart from `persist_settings_if_written`.
    EXPECT_EQ(settings_snapshot(*fixture.state), wanted);
}

// Writers that do not share the page's save queue (a model chosen, onboarding
// finished, launch at login aligned) may persist at the same moment. Here the second
// starts while the first has written its file but not yet swapped its copy: once both
// are done, the file and the memory hold the same writer's settings.
TEST(PersistSettings, ConcurrentWritersLeaveTheFileAndTheMemoryAlike) {
    quelvorant::testing::TempDir dir;
    const auto path = dir / "settings.json";
    const Settings first = with_model("parakeet_v3");
    const Settings second = with_model("whisper_large_v3_turbo");
    // Declared ahead of its value because the writer below captures it by reference. The writer
    // first runs in the persist call, when the state has been assigned.
    std::shared_ptr<AppState> state;
    std::promise<void> second_done;
    std::thread second_writer;
    state = new_app_state(
        AppStateParts{std::make_shared<RecordingShell>(), std::make_shared<RecordingSounds>(), {}, {},
                      [] { return false; }, [path] { return path; },
                      [&](const std::filesystem::path& target, const Settings& settings) {
                          auto written = write_settings(target, settings);
                          // The second writer comes through this same function. Without the check
                          // it would start another thread and ask the promise for its future a
                          // second time, which throws.
                          if (settings == first) {
                              // Give the second writer every chance to finish in between; where
                              // it has to wait for this one, the wait ends unfinished.
                              second_writer = std::thread([&] {
                                  // Waits for the writers' lock, which the first writer holds
                                  // until it has swapped its copy.
                                  EXPECT_TRUE(persist_settings(*state, second));
                                  second_done.set_value();
                              });
                              // With the lock in place this runs for the full second and times
                              // out. Without it the second writer could write and swap here, and
                              // the first would then swap its older settings over them: the file
                              // would name "whisper_large_v3_turbo" and the memory "parakeet_v3".
                              second_done.get_future().wait_for(std::chrono::seconds(1));
                          }
                          return written;
                      }},
        build_default_settings());

    ASSERT_TRUE(persist_settings(*state, first));
    // The first writer has released the lock by now, so the second can finish. The join makes both
    // results final before they are compared.
    second_writer.join();
    const Settings file = load_settings(path);
    const Settings memory = settings_snapshot(*state);
    EXPECT_EQ(file, memory) << "the file has " << file.model << ", the memory " << memory.model;
    // The second writer got its turn after the first, so its settings are the ones that remain.
    EXPECT_EQ(memory, second);
}

// The caller chooses the cue; the sound set and the volume must come from the settings.
TEST(SettingsCue, PlaysWithTheSettingsSetAndVolume) {
    Settings settings = build_default_settings();
    settings.sound_set = "wood";
    settings.sound_volume = 0.4f;
    StateFixture fixture(settings);
    play_settings_cue(*fixture.state, Cue::Done);
    ASSERT_EQ(fixture.sounds->played.size(), 1u);
    EXPECT_EQ(fixture.sounds->played[0].sound_set, "wood");
    EXPECT_EQ(fixture.sounds->played[0].cue, Cue::Done);
    EXPECT_FLOAT_EQ(fixture.sounds->played[0].volume, 0.4f);
}

// Six calls make four changes: recording true, recording false, error "a" and error "b". The two
// repeated calls must send nothing.
TEST(PillStateStore, OnlyAChangeIsSentAndHandedToTheShell) {
    StateFixture fixture;
    const PillState recording{PillState::Recording{true}};
    set_pill_state(*fixture.state, recording);
    set_pill_state(*fixture.state, recording);
    set_pill_state(*fixture.state, PillState{PillState::Recording{false}});
    set_pill_state(*fixture.state, PillState{PillState::Error{"a"}});
    set_pill_state(*fixture.state, PillState{PillState::Error{"a"}});
    set_pill_state(*fixture.state, PillState{PillState::Error{"b"}});

    const auto sent = fixture.shell->events("pill-state");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].window, "pill");
    EXPECT_EQ(sent[0].payload, R"({"kind":"recording","can_finish":true})");
    ASSERT_EQ(fixture.shell->pill_changes.size(), 4u);
    // Each recorded pair holds the state before and the state after, and a new state starts out
    // hidden.
    EXPECT_TRUE(std::holds_alternative<PillState::Hidden>(fixture.shell->pill_changes[0].first.kind));
    EXPECT_TRUE(same_pill_state(fixture.shell->pill_changes[3].second, PillState{PillState::Error{"b"}}));
    // The stored pill is read directly here, so the test takes the lock that guards it.
    std::lock_guard lock(fixture.state->status_lock);
    EXPECT_TRUE(same_pill_state(fixture.state->status.pill, PillState{PillState::Error{"b"}}));
}

}  // namespace
}  // namespace quelvorant::app
