// The settings and word-list bodies over a real shared state and real files.
#include "app/commands/settings_commands.h"

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/commands/arguments.h"
#include "app/commands/command_fixture.h"
#include "app/commands/event_shell.h"
#include "app/commands/model_commands.h"
#include "app/lib/launch_at_login_sync.h"
#include "core/os/files.h"
#include "core/testing/blocked_saves.h"
#include "core/os/text.h"
#include "core/pipeline/app_category.h"

namespace quelvorant::commands {
namespace {

using testing::CommandFixture;

// Gives the position of T among Variant's alternatives, worked out while compiling. The fold over
// || stops at the first match, so for a variant of A, B and C the kind of B is 1. T has to be one
// of the alternatives: with no match the index stays 0, which is also the first alternative's
// number.
template <class T, class Variant>
constexpr std::size_t kind = [] {
    std::size_t index = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::is_same_v<T, std::variant_alternative_t<I, Variant>> ? (index = I, true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>());
    return index;
}();
// The fixture reports messages and requests by their position in the variant, so the tests compare
// which kinds were sent and in what number, not what the messages carry.
constexpr auto kReinstall = kind<app::message::ReinstallShortcut, app::ControllerMessage>;
constexpr auto kLoadSelected = kind<app::engine_request::LoadSelected, app::EngineRequest>;

// Opened in binary so that the bytes can be compared with the encoder's output; text mode on
// Windows would turn CRLF into LF. A file that is missing reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The focus sync over the shared settings, with Windows' entry switched off in
// the start-up apps.
void sync_launch_at_login_for_test(app::AppState& state) {
    // The first two ports take a fresh snapshot when they are called, so the sync sees what
    // another writer has stored by then. The last port goes to the real adopt_launch_at_login, so
    // a run of this helper takes the same write path and the same writers' lock as the program
    // does.
    app::sync_launch_at_login(
        app::LaunchAtLoginPorts{
            [&] { return app::settings_snapshot(state).launch_at_login; },
            [&] { return app::settings_snapshot(state).onboarding_complete; },
            [] { return false; },
            [] { return std::pair<bool, std::uint8_t>{true, 0x03}; },
            [](bool) -> std::optional<std::string> {
                // ADD_FAILURE marks the test as failed without leaving the callback, so the port
                // still has to return; "no error" lets the sync run to its end.
                ADD_FAILURE() << "the focus sync never switches Windows' entry";
                return std::nullopt;
            },
            [&](bool on) { return adopt_launch_at_login(state, on); },
        },
        false);
}

// Unpacks the reply of a save that must succeed. Tests that expect a refusal look at the
// CommandResult themselves and do not come through here.
SaveSettingsResult saved(const CommandResult& reply) {
    EXPECT_TRUE(reply) << reply.error();
    auto value = json::parse(*reply);
    SaveSettingsResult result;
    // The reply's members are taken by position, the settings first and the warning second, so
    // changing their order in the encoder breaks these tests. A null warning leaves the optional
    // empty.
    result.settings = *parse_settings_object(value->as_object()[0].value);
    const auto& warning = value->as_object()[1].value;
    if (warning.is_string()) result.warning = warning.as_string();
    return result;
}

TEST(SaveSettings, EqualSettingsRewriteTheFileAndOnlyEmitStatus) {
    CommandFixture f;
    const auto result = saved(save_settings(f.services, build_default_settings()));
    EXPECT_EQ(result.settings, build_default_settings());
    EXPECT_FALSE(result.warning);
    // The fixture starts without a settings file, as the refused-shortcut test also relies on.
    // Finding the encoded defaults here therefore shows that a save writes even when no field has
    // changed.
    EXPECT_EQ(read_file(f.settings_file), encode_settings_file(build_default_settings()));
    EXPECT_TRUE(f.controller_messages().empty());
    EXPECT_TRUE(f.engine_requests().empty());
    EXPECT_EQ(f.shell->events("status").size(), 1u);
    EXPECT_TRUE(f.shell->events("settings").empty());
    EXPECT_TRUE(f.launch.calls.empty());
}

// Checks which changes reach which part of the program: a new chord or a new mode goes to the
// controller, a new model to the engine, and the rest to neither. Sending more than that would
// install the shortcut or load the model again for no reason.
TEST(SaveSettings, TellsTheControllerAndTheEngineOnlyOfTheirChanges) {
    struct Case {
        const char* name;
        void (*change)(Settings&);
        bool reinstall;
        bool load;
        std::string shortcut;
    };
    // The default chord is "Ctrl+Win". The first row sends " ctrl + WIN ", which is the same chord
    // once both are put in one form, so nothing is installed again. The third row keeps the chord
    // and changes only the mode, and that does need a new installation.
    const Case cases[] = {
        {"spelling only", [](Settings& s) { s.shortcut = " ctrl + WIN "; }, false, false, "Ctrl+Win"},
        {"another shortcut", [](Settings& s) { s.shortcut = "alt+space"; }, true, false, "Alt+Space"},
        {"mode only", [](Settings& s) { s.shortcut_mode = ShortcutMode::Toggle; }, true, false, "Ctrl+Win"},
        {"model", [](Settings& s) { s.model = "whisper_large_v3_turbo"; }, false, true, "Ctrl+Win"},
        {"other fields", [](Settings& s) { s.language = "de", s.sound_set = "wood"; }, false, false, "Ctrl+Win"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each row keeps the messages of one row out of the next row's lists.
        CommandFixture f;
        Settings next = build_default_settings();
        c.change(next);
        const auto result = saved(save_settings(f.services, next));
        EXPECT_EQ(result.settings.shortcut, c.shortcut) << c.name;
        EXPECT_EQ(app::settings_snapshot(*f.state), result.settings) << c.name;
        // Whole lists are compared, so a second reinstall message would fail the test just as a
        // missing one would.
        EXPECT_EQ(f.controller_messages(), c.reinstall ? std::vector{kReinstall} : std::vector<std::size_t>{}) << c.name;
        EXPECT_EQ(f.engine_requests(), c.load ? std::vector{kLoadSelected} : std::vector<std::size_t>{}) << c.name;
    }
}

TEST(SaveSettings, ClampsTheVolume) {
    // Values outside 0 to 1 move to the nearer end: 1.5 becomes 1 and -0.25 becomes 0. 0.35 and
    // the lower end itself pass through unchanged.
    const std::pair<float, float> cases[] = {{1.5f, 1.0f}, {-0.25f, 0.0f}, {0.35f, 0.35f}, {0.0f, 0.0f}};
    for (const auto& [sent, stored] : cases) {
        CommandFixture f;
        Settings next;
        next.sound_volume = sent;
        // Exact comparison of floats is meant here: the volume has to come back from the JSON
        // reply as the same float that was sent or clamped.
        EXPECT_EQ(saved(save_settings(f.services, next)).settings.sound_volume, stored) << sent;
        EXPECT_EQ(app::settings_snapshot(*f.state).sound_volume, stored) << sent;
    }
}

TEST(SaveSettings, RefusedShortcutChangesNothing) {
    CommandFixture f;
    Settings next;
    // The other two fields are valid changes. They are here so that a save which applied them
    // before checking the shortcut would show up in the settings, in the Windows calls or in the
    // file.
    next.shortcut = "Ctrl+Nonsense";
    next.launch_at_login = false;
    next.language = "fr";
    const auto reply = save_settings(f.services, next);
    ASSERT_FALSE(reply);
    // The error's beginning and its final full stop are fixed; the reason between them is left
    // open, so rewording it does not break the test.
    EXPECT_TRUE(reply.error().starts_with("That shortcut won't work: Ctrl+Nonsense")) << reply.error();
    EXPECT_TRUE(reply.error().ends_with(".")) << reply.error();
    EXPECT_FALSE(std::filesystem::exists(f.settings_file));
    EXPECT_EQ(app::settings_snapshot(*f.state), build_default_settings());
    EXPECT_TRUE(f.launch.calls.empty());
    EXPECT_TRUE(f.shell->emitted.empty());
}

TEST(SaveSettings, LaunchAtLoginRefusedKeepsTheOldValueAndSavesTheRest) {
    Settings stored;
    stored.launch_at_login = false;
    CommandFixture f(stored);
    f.launch.refusal = "Couldn't change launch at login: writing the Run value: Access is denied.";
    Settings next = stored;
    next.launch_at_login = true;
    next.emoji_policy = EmojiPolicy::Never;
    const auto result = saved(save_settings(f.services, next));
    // The refusal is passed on as a warning in a successful reply, not as an error. Only launch at
    // login falls back to its old value, while the emoji policy sent in the same record is saved.
    EXPECT_EQ(result.warning, f.launch.refusal);
    EXPECT_FALSE(result.settings.launch_at_login);
    EXPECT_EQ(result.settings.emoji_policy, EmojiPolicy::Never);
    EXPECT_EQ(app::settings_snapshot(*f.state), result.settings);
    EXPECT_EQ(read_file(f.settings_file), encode_settings_file(result.settings));
    // One call and no second one: a change that Windows refused has nothing to undo. Compare the
    // failed write further down, where the calls are true and then false.
    EXPECT_EQ(f.launch.calls, std::vector<bool>{true});
}

TEST(SaveSettings, UnchangedLaunchAtLoginNeverTouchesWindows) {
    CommandFixture f;  // the setting says on, Windows has no entry
    // Setting and Windows disagree from the start. The save compares setting with setting and does
    // not look at Windows' entry, so a user who removed the entry does not get it back by changing
    // the language.
    f.launch.entry = false;
    Settings next;
    next.language = "it";
    EXPECT_FALSE(saved(save_settings(f.services, next)).warning);
    EXPECT_TRUE(f.launch.calls.empty());
    EXPECT_FALSE(f.launch.entry);
}

// The file cannot be replaced: its temporary sibling is a folder.
void block_settings_file(CommandFixture& f, const Settings& on_disk) {
    // The good content has to be written before the path is blocked, because afterwards no save to
    // it succeeds until unblock_saves. It gives the tests a file whose bytes must survive.
    ASSERT_TRUE(write_settings(f.settings_file, on_disk));
    quelvorant::testing::block_saves(f.settings_file);
}

// Follows a save that gets as far as the file and fails there. Windows has already been changed by
// then and must be set back, while the shared settings, the messages and the events come after the
// write and so must not have happened at all.
TEST(SaveSettings, FailedWriteLeavesMemoryFileAndRunValueAsTheyWere) {
    Settings stored;
    stored.launch_at_login = false;
    CommandFixture f(stored);
    block_settings_file(f, stored);
    const std::string file_before = read_file(f.settings_file);

    Settings next = stored;
    next.launch_at_login = true;
    next.model = "whisper_large_v3_turbo";
    const auto reply = save_settings(f.services, next);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Couldn't save settings: ")) << reply.error();
    // The message names the eight temporary names that were tried: the plain ".tmp" and the
    // numbered ones from 1 to 7. The folder is written in its display form, so the expected text
    // is built with the same function.
    EXPECT_EQ(reply.error(), "Couldn't save settings: every temporary name is taken (settings.json.tmp and "
                             "settings.json.1.tmp through settings.json.7.tmp in " +
                                 os::display_path(f.settings_file.parent_path()) + " are in the way)");
    EXPECT_EQ(app::settings_snapshot(*f.state), stored);
    EXPECT_EQ(read_file(f.settings_file), file_before);
    EXPECT_FALSE(f.launch.entry);
    // The order of a save shows here: Windows is switched on first, the write fails, and the
    // second call switches it off again.
    EXPECT_EQ(f.launch.calls, (std::vector<bool>{true, false}));
    // The record also carries a new model, which in a successful save would send a load request to
    // the engine. With the write failed, the program must go on with the old model.
    EXPECT_TRUE(f.controller_messages().empty());
    EXPECT_TRUE(f.engine_requests().empty());
    EXPECT_TRUE(f.shell->emitted.empty());
}

TEST(SaveSettings, FailedUndoOfLaunchAtLoginIsLogged) {
    Settings stored;
    stored.launch_at_login = false;
    CommandFixture f(stored);
    block_settings_file(f, stored);
    // Windows takes the change, then refuses to take it back.
    f.services.apply_launch_at_login = [&f](bool on) -> std::optional<std::string> {
        f.launch.calls.push_back(on);
        // The first call, with true, is accepted. The undo after the failed write comes with false
        // and gets the error.
        if (on) return std::nullopt;
        return "Couldn't change launch at login: gone";
    };
    Settings next = stored;
    next.launch_at_login = true;
    ASSERT_FALSE(save_settings(f.services, next));
    // The page is told of the failed write. The failed undo is a second problem, which goes to the
    // log as one warning, since Windows and the setting now disagree.
    const auto lines = f.log->matching("launch at login could not be set back: Couldn't change launch at login: gone");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(app::settings_snapshot(*f.state), stored);
}

// Completing a second time is no error and is not skipped: the call writes, replies and logs
// again, and it sends the page no event either time.
TEST(CompleteOnboarding, TwiceSucceedsAndLogsBoth) {
    CommandFixture f;
    for (int i = 0; i < 2; ++i) {
        const auto reply = complete_onboarding(f.services);
        ASSERT_TRUE(reply);
        // This reply is the settings object itself, whereas save_settings wraps it together with a
        // warning.
        EXPECT_TRUE(parse_settings_object(*json::parse(*reply))->onboarding_complete);
    }
    EXPECT_EQ(f.log->matching("first-run setup complete").size(), 2u);
    EXPECT_TRUE(load_settings(f.settings_file).onboarding_complete);
    EXPECT_TRUE(f.shell->emitted.empty());
}

TEST(CompleteOnboarding, FailedWriteKeepsOnboardingOpen) {
    CommandFixture f;
    block_settings_file(f, build_default_settings());
    const auto reply = complete_onboarding(f.services);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Couldn't save settings: "));
    EXPECT_FALSE(app::settings_snapshot(*f.state).onboarding_complete);
    // The log line comes only after a successful write, so its absence shows that the call stopped
    // at the failed save.
    EXPECT_TRUE(f.log->matching("first-run setup complete").empty());
}

// ---- Writers at the same moment ------------------------------------------------------------

// One of the program's settings writers, as the user sets it off, and whether
// its change is in the settings.
struct SettingsWriterCase {
    std::string_view name;
    // `page_view` is the record the page held before any writer started. Writers that are not the
    // page ignore it.
    void (*run)(CommandFixture& f, const Settings& page_view);
    // Looks only at the writer's own field or fields, so the same check holds whichever other
    // writer ran beside it.
    bool (*kept)(const Settings& settings);
};

// Sends the whole record without a base, so the changed fields are found against the settings at
// the call's start. As the second writer it starts while the first is still held before its swap;
// the settings then still equal `page_view`, and the volume is the only difference.
const SettingsWriterCase kPageSavesVolume{
    "the page saves volume 0.25",
    [](CommandFixture& f, const Settings& page_view) {
        Settings record = page_view;
        record.sound_volume = 0.25f;
        EXPECT_TRUE(save_settings(f.services, record));
    },
    [](const Settings& s) { return s.sound_volume == 0.25f; },
};

// Goes through the focus sync and not straight to the adoption, so the sync's own reading of the
// settings takes part in the race too.
const SettingsWriterCase kSyncAdoptsSwitchOff{
    "the window's focus adopts \"switched off in start-up apps\"",
    [](CommandFixture& f, const Settings&) {
        sync_launch_at_login_for_test(*f.state);
    },
    [](const Settings& s) { return !s.launch_at_login; },
};

// Choosing a model needs none of the download services, so an empty ModelServices is enough.
const SettingsWriterCase kModelChosen{
    "a model's Use",
    [](CommandFixture& f, const Settings&) {
        ModelCommands commands(f.services, ModelServices{});
        EXPECT_TRUE(commands.select_model("whisper_large_v3_turbo"));
    },
    [](const Settings& s) { return s.model == "whisper_large_v3_turbo"; },
};

// The first writer is held between its file write and its swap until the second
// has set out and reached the writers' lock; neither change may be lost, and the
// file and the memory must agree.
TEST(SettingsWriters, ConcurrentWritersKeepEachOthersChanges) {
    struct Case {
        const SettingsWriterCase* first;
        const SettingsWriterCase* second;
    };
    // Each pair runs in both orders, because the two writers may differ in when they read the
    // settings.
    const Case cases[] = {
        {&kPageSavesVolume, &kSyncAdoptsSwitchOff},
        {&kSyncAdoptsSwitchOff, &kPageSavesVolume},
        {&kModelChosen, &kSyncAdoptsSwitchOff},
        {&kSyncAdoptsSwitchOff, &kModelChosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, then {}", c.first->name, c.second->name));
        Settings stored;
        stored.onboarding_complete = true;  // launch at login is on
        CommandFixture f(stored);
        const Settings page_view = stored;

        std::mutex mutex;
        std::condition_variable changed;
        int arrivals = 0;
        bool held = false;
        std::thread second;
        f.state->settings_writer_arrives = [&] {
            // Runs in both writers' threads. A writer has to report its arrival before it takes
            // the writers' lock: the first holds that lock while it waits, so a report made under
            // the lock would never come and the wait below, which has no timeout, would hang.
            std::lock_guard lock(mutex);
            ++arrivals;
            changed.notify_all();
        };
        f.state->write_settings = [&](const std::filesystem::path& path, const Settings& settings) {
            // The real write happens before the hold, so the file already has the first writer's
            // change while memory still has the old settings.
            auto written = write_settings(path, settings);
            std::unique_lock lock(mutex);
            // std::exchange returns the old value, so the first write finds false and enters the
            // branch. The second writer's own write finds true and passes straight through.
            if (!std::exchange(held, true)) {
                second = std::thread([&] { c.second->run(f, page_view); });
                // The first writer's arrival makes 1 and the second's makes 2. Waiting releases
                // the test's mutex, which the arrival hook needs for its count.
                changed.wait(lock, [&] { return arrivals == 2; });
            }
            return written;
        };

        c.first->run(f, page_view);
        // The second writer can go on only once the first has left the lock, so it may still be
        // writing when the first returns. Memory and file are compared after the join.
        second.join();
        const Settings memory = app::settings_snapshot(*f.state);
        EXPECT_EQ(load_settings(f.settings_file), memory);
        EXPECT_TRUE(c.first->kept(memory)) << c.first->name << " was lost";
        EXPECT_TRUE(c.second->kept(memory)) << c.second->name << " was lost";
    }
}

// A page save made from `page_view`, the record the page showed, with a new volume.
CommandResult page_saves_volume(CommandFixture& f, const Settings& page_view, float volume) {
    Settings record = page_view;
    record.sound_volume = volume;
    // The base goes along with the record, and the two differ only in the volume. The other fields
    // therefore keep whatever is current, however old `page_view` has become.
    return save_settings(f.services, record, page_view);
}

// Downloads parakeet_v3 through a fetch that only makes its file, and waits for the end.
void download_parakeet_v3(CommandFixture& f) {
    ModelServices models;
    models.fetch = [](const std::filesystem::path& dir, const engine::CatalogueEntry& entry, const auto&,
                      const auto&) -> std::expected<void, engine::EngineError> {
        const auto path = engine::model_path(dir, entry);
        std::filesystem::create_directories(dir);
        { std::ofstream(path, std::ios::binary); }
        // Gives the file the size the catalogue states without downloading or writing its content.
        std::filesystem::resize_file(path, entry.bytes());
        return {};
    };
    ModelCommands commands(f.services, std::move(models));
    // "null" says only that the download was accepted. The work goes on elsewhere, so the helper
    // waits for its end before the caller looks at the settings and before `commands` is
    // destroyed.
    EXPECT_EQ(commands.download_model("parakeet_v3"), "null");
    EXPECT_TRUE(commands.wait_for_downloads(std::chrono::seconds(10)));
}

// Another writer finishes between the page's reading of the settings and its save:
// the save carries the page's one change and undoes nothing of the other's.
TEST(SaveSettings, APageRecordOlderThanAnotherWritersChangeKeepsThatChange) {
    struct Case {
        const char* name;
        std::string model;
        bool onboarded;
        void (*run)(CommandFixture& f);
        bool (*kept)(const Settings& s);
    };
    // Each row names another writer that finishes completely before the page saves. The download
    // row starts with a selected model that has no file, the condition under which a finished
    // download becomes the chosen model.
    const Case cases[] = {
        {"launch at login switched off in Windows and adopted", "parakeet_v3", true,
         [](CommandFixture& f) { EXPECT_EQ(adopt_launch_at_login(*f.state, false), std::nullopt); },
         [](const Settings& s) { return !s.launch_at_login; }},
        {"a finished download chose its model (the selected one has no file)", "parakeet_unified_en", true,
         download_parakeet_v3, [](const Settings& s) { return s.model == "parakeet_v3" && s.language == "en"; }},
        {"a model's Use", "parakeet_v3", true,
         [](CommandFixture& f) {
             EXPECT_TRUE(ModelCommands(f.services, ModelServices{}).select_model("whisper_large_v3_turbo"));
         },
         [](const Settings& s) { return s.model == "whisper_large_v3_turbo"; }},
        {"onboarding completed", "parakeet_v3", false,
         [](CommandFixture& f) { EXPECT_TRUE(complete_onboarding(f.services)); },
         [](const Settings& s) { return s.onboarding_complete; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings stored;  // launch at login on
        stored.model = c.model;
        stored.onboarding_complete = c.onboarded;
        CommandFixture f(stored);
        // Windows starts switched on. After the adoption row the setting is off while the page's
        // old record still says on; a save that took this for the page's wish would call Windows,
        // and the check on `launch.calls` would see it.
        f.launch.entry = true;
        c.run(f);

        // `stored` is both the start of the page's record and its base. In the adoption row launch
        // at login is on in both, so it does not count as changed and the current value, off,
        // stays.
        const auto result = saved(page_saves_volume(f, stored, 0.7f));
        const Settings memory = app::settings_snapshot(*f.state);
        EXPECT_EQ(result.settings, memory);
        EXPECT_EQ(memory.sound_volume, 0.7f);
        EXPECT_TRUE(c.kept(memory)) << "undone by the page's older record";
        EXPECT_EQ(load_settings(f.settings_file), memory);
        EXPECT_TRUE(f.launch.calls.empty()) << "Windows' entry switched back";
    }
}

// A hand-edited file may spell the shortcut otherwise than the program writes it:
// the page's record and the record it edited from are compared in one form, so
// the same chord spelt two ways is no change and is not installed again.
TEST(SaveSettings, AShortcutSpeltOtherwiseInTheBaseIsNoChange) {
    struct Case {
        const char* name;
        std::string page_shortcut;
        bool reinstall;
        std::string shortcut_after;
    };
    // The stored spelling is " ctrl + WIN ". In the first two rows the page's chord and the base's
    // come to the same form, so the shortcut is left as stored, odd spelling included. Only the
    // third row changes the chord, and then it is stored in the program's spelling, "Alt+Space".
    const Case cases[] = {
        {"sent back as the page got it", " ctrl + WIN ", false, " ctrl + WIN "},
        {"sent back in the program's spelling", "Ctrl+Win", false, " ctrl + WIN "},
        {"another chord", "alt+space", true, "Alt+Space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings stored;
        stored.shortcut = " ctrl + WIN ";
        CommandFixture f(stored);
        Settings record = stored;
        record.shortcut = c.page_shortcut;
        // A real change in the same record shows that the rest of the save goes through when the
        // shortcut counts as unchanged.
        record.sound_volume = 0.7f;
        const auto result = saved(save_settings(f.services, record, stored));
        EXPECT_EQ(result.settings.shortcut, c.shortcut_after);
        EXPECT_EQ(result.settings.sound_volume, 0.7f);
        EXPECT_EQ(f.controller_messages(), c.reinstall ? std::vector{kReinstall} : std::vector<std::size_t>{});
    }
}

// The page's language and another writer's model meet in one save: the pair that
// comes out is one the model can take, and the model choice stays.
TEST(SaveSettings, ModelAndLanguageFromTwoWritersStayAPair) {
    struct Case {
        const char* name;
        std::string page_language;
        std::string language_after;
    };
    // The page started from Japanese with the Whisper model, and meanwhile the other writer chose
    // parakeet_v3. French is a change the new model can take, so it is kept; Korean is one it
    // cannot, so the save ends with English. The pair has to be checked after the merge, since
    // neither writer saw both halves.
    const Case cases[] = {
        {"the page's language fits the chosen model", "fr", "fr"},
        {"the page's language does not fit it", "ko", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings stored;
        stored.model = "whisper_large_v3_turbo";
        stored.language = "ja";
        CommandFixture f(stored);
        // A Use of the European model: Japanese gives way to English.
        EXPECT_TRUE(ModelCommands(f.services, ModelServices{}).select_model("parakeet_v3"));

        // The record's model equals its base's, so the page does not count as having chosen a
        // model and the other writer's choice stands.
        Settings record = stored;
        record.language = c.page_language;
        const auto result = saved(save_settings(f.services, record, stored));
        EXPECT_EQ(result.settings.model, "parakeet_v3");
        EXPECT_EQ(result.settings.language, c.language_after);
        EXPECT_EQ(app::settings_snapshot(*f.state), result.settings);
    }
}

// Saving the adopted value failed: the setting stays what the page shows, so the
// page's next save, even one without its base, does not switch Windows back on.
TEST(AdoptLaunchAtLogin, AFailedWriteChangesNothing) {
    Settings stored;
    stored.onboarding_complete = true;  // launch at login on
    CommandFixture f(stored);
    block_settings_file(f, stored);
    // The adoption fails at the blocked file. The checks below want one warning in the log, memory
    // unchanged and no "settings" event, as the page already shows the value that stayed.
    sync_launch_at_login_for_test(*f.state);
    const auto warned = f.log->matching("could not save settings: ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(app::settings_snapshot(*f.state), stored);
    EXPECT_TRUE(f.shell->events("settings").empty());

    quelvorant::testing::unblock_saves(f.settings_file);
    Settings record = stored;
    record.sound_volume = 0.7f;
    // Without a base the record is compared with the shared settings. Both still say on, so
    // Windows is not called. Had memory taken "off" despite the failed write, the record's "on"
    // would look like the page's change and switch Windows back.
    const auto result = saved(save_settings(f.services, record));
    EXPECT_TRUE(result.settings.launch_at_login);
    EXPECT_EQ(result.settings.sound_volume, 0.7f);
    EXPECT_TRUE(f.launch.calls.empty());
}

// Writers set off together, their order left to the scheduler (each round staggers
// their starts differently); over many rounds none may lose its change.
TEST(SettingsWriters, NoChangeIsLostWhenWritersRace) {
    struct Racer {
        const char* name;
        void (*run)(CommandFixture& f, const Settings& page_view);
        bool (*kept)(const Settings& s);
    };
    // Here the page must send its base: another writer may have finished before this one begins,
    // and a record without a base would then seem to set that writer's field back.
    const Racer page{"the page's save",
                     [](CommandFixture& f, const Settings& page_view) {
                         EXPECT_TRUE(page_saves_volume(f, page_view, 0.25f));
                     },
                     [](const Settings& s) { return s.sound_volume == 0.25f; }};
    const Racer adoption{"the adoption of \"off\"",
                         [](CommandFixture& f, const Settings&) {
                             EXPECT_EQ(adopt_launch_at_login(*f.state, false), std::nullopt);
                         },
                         [](const Settings& s) { return !s.launch_at_login; }};
    // The stored language "de" is one that parakeet_v3 takes, so this writer must leave it in
    // place; the check therefore covers the model and the language together.
    const Racer use{"a model's Use",
                    [](CommandFixture& f, const Settings&) {
                        EXPECT_TRUE(ModelCommands(f.services, ModelServices{}).select_model("parakeet_v3"));
                    },
                    [](const Settings& s) { return s.model == "parakeet_v3" && s.language == "de"; }};
    const Racer onboarding{"onboarding's completion",
                           [](CommandFixture& f, const Settings&) { EXPECT_TRUE(complete_onboarding(f.services)); },
                           [](const Settings& s) { return s.onboarding_complete; }};
    const std::vector<std::vector<const Racer*>> cases = {
        {&page, &adoption},
        {&page, &adoption, &use, &onboarding},
    };
    constexpr int kRounds = 400;
    for (const auto& racers : cases) {
        SCOPED_TRACE(fmt::format("{} writers", racers.size()));
        std::vector<int> lost(racers.size(), 0);
        int disagreed = 0;
        Settings stored;
        stored.model = "whisper_large_v3_turbo";
        stored.language = "de";
        CommandFixture f(stored);
        f.state->app = std::make_shared<testing::EventShell>();  // emits from several threads
        // The file as the writers leave it, without a flush to the disk for each of 1,600 writes.
        f.state->write_settings = [](const std::filesystem::path& path,
                                     const Settings& settings) -> std::expected<void, std::error_code> {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << encode_settings_file(settings);
            return {};
        };
        // One thread per writer for every round: each round starts with the stored
        // settings in place and ends when every writer is done. (Not std::barrier:
        // MinGW's waits on atomics can miss a wake-up.)
        std::mutex mutex;
        std::condition_variable changed;
        // No round has this number, so threads that start early wait until the main thread has put
        // the stored settings in place for round 0.
        int started = -1;
        std::size_t done = 0;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < racers.size(); ++i) {
            // `i` is captured by value because the loop goes on changing it. The rest is captured
            // by reference, and it outlives the threads because they are joined before the block
            // ends.
            threads.emplace_back([&, i] {
                for (int round = 0; round < kRounds; ++round) {
                    {
                        std::unique_lock lock(mutex);
                        // Waiting for the exact round number cannot miss a round, because the main
                        // thread moves `started` on only after every writer has reported the
                        // current round done.
                        changed.wait(lock, [&] { return started == round; });
                    }
                    // Takes base-4 digit `i` of the round number and yields 50 times that often.
                    // Round 27 is 123 in base 4, so writer 0 yields 150 times, writer 1 100 times,
                    // writer 2 50 times and writer 3 not at all. Four writers have 256
                    // combinations of delays, which 400 rounds cover.
                    for (int n = (round >> (2 * i)) % 4 * 50; n > 0; --n) std::this_thread::yield();
                    // Runs without the test's mutex held, so the writers really overlap; the mutex
                    // is taken only to report the end.
                    racers[i]->run(f, stored);
                    std::lock_guard lock(mutex);
                    ++done;
                    changed.notify_all();
                }
            });
        }
        for (int round = 0; round < kRounds; ++round) {
            // Puts all settings back, or a change kept from the last round would hide a loss in
            // this one. The writers are all waiting at this point. An ASSERT would return while
            // the threads are still joinable, and destroying them like that ends the program.
            EXPECT_TRUE(app::persist_settings(*f.state, stored));
            {
                std::unique_lock lock(mutex);
                // `done` is set back under the same lock that publishes the new round, so no
                // writer can add to it before the reset.
                done = 0;
                started = round;
                changed.notify_all();
                changed.wait(lock, [&] { return done == racers.size(); });
            }
            const Settings memory = app::settings_snapshot(*f.state);
            // Losses and disagreements are counted rather than reported on the spot, so a fault
            // that shows in many rounds gives one line for each writer with its rate.
            if (load_settings(f.settings_file) != memory) ++disagreed;
            for (std::size_t i = 0; i < racers.size(); ++i)
                if (!racers[i]->kept(memory)) ++lost[i];
        }
        for (auto& thread : threads) thread.join();
        for (std::size_t i = 0; i < racers.size(); ++i)
            EXPECT_EQ(lost[i], 0) << racers[i]->name << " lost in " << lost[i] << " of " << kRounds << " rounds";
        EXPECT_EQ(disagreed, 0) << "file and memory disagreed";
    }
}

TEST(GetSettings, RepliesTheSharedSettings) {
    Settings stored;
    stored.language = "nl";
    CommandFixture f(stored);
    EXPECT_EQ(get_settings(f.services), encode_settings_reply(stored));
}

// ---- Word lists --------------------------------------------------------------------------

TEST(WordLists, MissingMalformedAndEmptyFiles) {
    CommandFixture f;
    // A missing file is an empty list and no error, since that is how the lists begin. A file that
    // exists but does not parse is an error naming the file, so the page does not take damaged
    // content for an empty list.
    EXPECT_EQ(get_snippets(f.services), "[]");
    EXPECT_EQ(get_corrections(f.services), "[]");
    {
        std::ofstream(f.dir / "snippets.json") << "{ not json";
    }
    const auto broken = get_snippets(f.services);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Couldn't read " + os::display_path(f.dir / "snippets.json") + ": json: "))
        << broken.error();

    EXPECT_EQ(save_corrections(f.services, {}), "null");
    EXPECT_EQ(get_corrections(f.services), "[]");
    // Saving an empty list still creates the file; the reply of the get alone could not tell that
    // from a missing file.
    EXPECT_TRUE(std::filesystem::exists(f.dir / "corrections.json"));
}

TEST(WordLists, SaveFailsWithThePathAndLeavesTheFile) {
    CommandFixture f;
    Snippet s;
    s.id = "a", s.trigger = "sig", s.expansion = "Kind regards";
    ASSERT_EQ(save_snippets(f.services, {s}), "null");
    const std::string before = read_file(f.dir / "snippets.json");
    // Blocked only after the first save, so the file holds a snippet that the failed save of an
    // empty list could have wiped out.
    quelvorant::testing::block_saves(f.dir / "snippets.json");
    const auto reply = save_snippets(f.services, {});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Couldn't save " + os::display_path(f.dir / "snippets.json") + ": io: "))
        << reply.error();
    EXPECT_EQ(read_file(f.dir / "snippets.json"), before);
}

// Builds an entry with a chosen id, so a test can tell which records the merge will match; the
// usage count is left at its default of 0.
DictionaryEntry term(std::string id, std::string text, EntryStatus status = EntryStatus::Active) {
    DictionaryEntry e;
    e.id = std::move(id);
    e.term = std::move(text);
    e.status = status;
    return e;
}

std::vector<DictionaryEntry> page_list(const CommandResult& reply) {
    EXPECT_TRUE(reply);
    return *parse_dictionary_list(*json::parse(*reply));
}

TEST(SaveDictionary, KeepsCountsAndSuggestionsThePageDidNotKnow) {
    CommandFixture f;
    const auto path = f.dir / "dictionary.json";
    ASSERT_TRUE(write_dictionary_file(path, {term("k", "Kubernetes"), term("p", "Postgres"), term("g", "Grafana")}));
    DictionaryKnownToPage known;
    // The get does more than return the list: it records the ids k, p and g as known to the page,
    // which decides below what a missing entry means.
    auto shown = page_list(get_dictionary(f.services, known));

    // Between the page's read and its save: a dictation counts a term, and a suggestion is learned.
    ASSERT_TRUE(pipeline::record_dictionary_usage(path, "deploy it on Kubernetes"));
    // Returning true tells update_dictionary_file that the entries changed and have to be written.
    ASSERT_TRUE(update_dictionary_file(path, [](std::vector<DictionaryEntry>& entries) {
        entries.push_back(term("s", "Terraform", EntryStatus::Suggested));
        return true;
    }));

    // The page removes Grafana and adds Helm.
    shown.erase(shown.begin() + 2);
    shown.push_back(term("h", "Helm"));
    // The page sends k, p and h; the file holds k with one use, p, g and s. For k the larger of 0
    // and 1 is kept. The page knew g and left it out, so it goes. It never knew s, which stays,
    // placed after the page's own entries.
    ASSERT_EQ(save_dictionary(f.services, known, shown), "null");

    const auto stored = *read_dictionary_file(path);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& e : stored) got.emplace_back(e.term, e.usage_count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"Kubernetes", 1}, {"Postgres", 0}, {"Helm", 0}, {"Terraform", 0}}));

    // Once the page has seen the suggestion, leaving it out removes it.
    auto again = page_list(get_dictionary(f.services, known));
    // Terraform came last in the merged list, so it is the one dropped here. The second get made
    // it known, so this time its absence counts as a removal and three entries remain.
    again.pop_back();
    ASSERT_EQ(save_dictionary(f.services, known, again), "null");
    EXPECT_EQ(read_dictionary_file(path)->size(), 3u);
}

TEST(SaveDictionary, CountsLandingDuringSavesAreNotLost) {
    CommandFixture f;
    const auto path = f.dir / "dictionary.json";
    ASSERT_TRUE(write_dictionary_file(path, {term("k", "Kubernetes")}));
    DictionaryKnownToPage known;
    const auto shown = page_list(get_dictionary(f.services, known));

    constexpr int kCounts = 40;
    // Counts and saves run against each other on one file. The page sends a count of 0 in all 40
    // saves, so the final 40 is reached only if each save reads, merges and writes under the same
    // file lock as the counting; a count landing between an unlocked read and write would be lost.
    std::thread counter([&] {
        for (int i = 0; i < kCounts; ++i) ASSERT_TRUE(pipeline::record_dictionary_usage(path, "Kubernetes"));
    });
    for (int i = 0; i < kCounts; ++i) ASSERT_EQ(save_dictionary(f.services, known, shown), "null");
    counter.join();
    EXPECT_EQ((*read_dictionary_file(path))[0].usage_count, kCounts);
}

TEST(SaveDictionary, UnreadableFileIsReplacedByThePageList) {
    CommandFixture f;
    const auto path = f.dir / "dictionary.json";
    {
        std::ofstream(path) << "[{";
    }
    DictionaryKnownToPage known;
    // Unlike the get, the save does not stop at a file it cannot parse: there is nothing in it to
    // merge, and refusing would leave the user unable to store a dictionary again.
    ASSERT_EQ(save_dictionary(f.services, known, {term("a", "Ada")}), "null");
    const auto stored = *read_dictionary_file(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].term, "Ada");
}

// The Dictionary pane as the page runs it: the list it last got, changed and sent
// whole through the command's argument reader on every change. New terms go out
// as the page builds them, with or without an id of the page's own.
struct DictionaryPane {
    CommandFixture& f;
    DictionaryKnownToPage& known;
    bool page_ids;
    // Kept as JSON and parsed at each save, so the rows pass through the same list parser as they
    // would from a page. Nothing updates it after a save: counts and ids given on the other side
    // stay unknown to the pane until the next open.
    json::Array list;
    int minted = 0;

    void open() {
        const auto reply = get_dictionary(f.services, known);
        ASSERT_TRUE(reply) << reply.error();
        list = json::parse(*reply)->as_array();
    }
    void save() {
        // A term added without an id is sent without one again in each later save from the same
        // pane. The term keeps its id, its time and its count only if the reading side matches it
        // to the stored record every time.
        auto entries = parse_dictionary_list(json::Value(list));
        ASSERT_TRUE(entries) << entries.error();
        // A fatal assertion leaves only this helper. The test's loop has to check for it, or it
        // would carry on with a broken pane.
        ASSERT_EQ(save_dictionary(f.services, known, *entries), "null");
    }
    void add(const std::string& term) {
        json::Object row{{"term", json::Value(term), {}}, {"isEnabled", json::Value(true), {}},
                         {"source", json::Value("manual"), {}}};
        // The counter is not set back, so a term that is removed and added again gets a new id, as
        // a new entry would.
        if (page_ids) row.push_back({"id", json::Value("page-" + std::to_string(++minted)), {}});
        list.emplace_back(std::move(row));
        save();
    }
    void remove(const std::string& term) {
        std::erase_if(list, [&](const json::Value& row) {
            for (const auto& m : row.as_object())
                if (m.key == "term") return m.value.as_string() == term;
            return false;
        });
        save();
    }
};

// Terms with the given ids, each with its own creation time.
std::string with_ids_of(const std::vector<std::string>& ids, const std::vector<std::string>& terms) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ',';
        // The times run up from 20, one for each record, so two records that share an id can still
        // be told apart if a save mixes them up.
        text += fmt::format(R"({{"id":"{}","term":"{}","createdAt":{},"updatedAt":{}}})", ids[i], terms[i], 20 + i,
                            20 + i);
    }
    return text + "]";
}

std::string id_less_terms(int n) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
        if (i) text += ',';
        text += fmt::format(R"({{"term":"Term {}"}})", i);
    }
    return text + "]";
}

// Whatever the page, the dictations and the file's own ids do in between: a term the
// page keeps keeps its id, creation time and usage count; a term it removes stays
// removed; nothing is doubled.
TEST(SaveDictionary, PageEditsDictationsAndReopenedPanesKeepEveryTermOnce) {
    // Dictate goes straight to the file, past the pane, as a dictation does while the pane is
    // open.
    enum class Op { Open, Add, Remove, Dictate };
    struct Step {
        Op op;
        std::string text;
    };
    struct Case {
        std::string name;
        std::string file;  // empty: no file yet
        std::vector<Step> steps;
        std::vector<std::pair<std::string, std::int64_t>> expected;  // term and usage count, in order
    };
    const std::string alpha_beta = R"([{"term":"Alpha"},{"term":"Beta"}])";
    const std::string with_ids = R"([{"id":"a","term":"Alpha","usageCount":3,"createdAt":10.5,"updatedAt":11},)"
                                 R"({"id":"b","term":"Beta","createdAt":12,"updatedAt":12}])";
    std::vector<std::pair<std::string, std::int64_t>> five_plus_one, many_plus_one;
    for (int i = 0; i < 5; ++i) five_plus_one.emplace_back(fmt::format("Term {}", i), 0);
    five_plus_one.emplace_back("Zeta", 0);
    for (int i = 0; i < 500; ++i) many_plus_one.emplace_back(fmt::format("Term {}", i), 0);
    many_plus_one.emplace_back("Zeta", 0);

    // Counts can be followed through the steps. In the case with a repeated id around another,
    // Beta is dictated once, then with Gamma, then once after re-opening, which makes 3. In the
    // case where Alpha is removed and added back, the 3 uses from the file are gone and the single
    // later dictation gives 1.
    const std::vector<Case> cases{
        {"a term added with the pane open keeps its count",
         "",
         {{Op::Open, ""}, {Op::Add, "Kubernetes"}, {Op::Dictate, "Kubernetes"}, {Op::Dictate, "on Kubernetes"},
          {Op::Add, "Helm"}},
         {{"Kubernetes", 2}, {"Helm", 0}}},
        {"a term removed from a file without ids stays removed",
         alpha_beta,
         {{Op::Open, ""}, {Op::Remove, "Alpha"}},
         {{"Beta", 0}}},
        {"one term added to five without ids", id_less_terms(5), {{Op::Open, ""}, {Op::Add, "Zeta"}}, five_plus_one},
        {"one term added to five hundred without ids",
         id_less_terms(500),
         {{Op::Open, ""}, {Op::Add, "Zeta"}},
         many_plus_one},
        {"a count made in a file without ids before the page saves",
         alpha_beta,
         {{Op::Open, ""}, {Op::Dictate, "Beta"}, {Op::Remove, "Alpha"}, {Op::Dictate, "Beta"}},
         {{"Beta", 2}}},
        {"a re-opened pane over a file without ids",
         alpha_beta,
         {{Op::Open, ""}, {Op::Dictate, "Alpha"}, {Op::Open, ""}, {Op::Remove, "Beta"}, {Op::Dictate, "Alpha"},
          {Op::Add, "Gamma"}, {Op::Open, ""}, {Op::Dictate, "Gamma"}, {Op::Add, "Delta"}},
         {{"Alpha", 2}, {"Gamma", 1}, {"Delta", 0}}},
        {"a file with ids", with_ids,
         {{Op::Open, ""}, {Op::Dictate, "Alpha"}, {Op::Add, "Gamma"}, {Op::Dictate, "Gamma and Alpha"},
          {Op::Remove, "Beta"}, {Op::Add, "Delta"}},
         {{"Alpha", 5}, {"Gamma", 1}, {"Delta", 0}}},
        {"a removed term dictated again stays removed; added back it starts afresh",
         with_ids,
         {{Op::Open, ""}, {Op::Remove, "Alpha"}, {Op::Dictate, "Alpha"}, {Op::Add, "Gamma"}, {Op::Add, "Alpha"},
          {Op::Dictate, "Alpha"}},
         {{"Beta", 0}, {"Gamma", 0}, {"Alpha", 1}}},
        {"a term added, removed and added again without leaving the pane",
         "",
         {{Op::Open, ""}, {Op::Add, "Helm"}, {Op::Dictate, "Helm"}, {Op::Remove, "Helm"}, {Op::Add, "Helm"},
          {Op::Add, "Argo"}},
         {{"Helm", 0}, {"Argo", 0}}},
        // Records that share an id: each keeps its own counts through the page's saves.
        {"a repeated id around another",
         with_ids_of({"same", "other", "same"}, {"Alpha", "Gamma", "Beta"}),
         {{Op::Open, ""}, {Op::Dictate, "Beta"}, {Op::Remove, "Alpha"}, {Op::Dictate, "Beta and Gamma"},
          {Op::Add, "Delta"}, {Op::Open, ""}, {Op::Dictate, "Beta"}, {Op::Remove, "Gamma"}},
         {{"Beta", 3}, {"Delta", 0}}},
        {"a repeated id side by side",
         with_ids_of({"a", "x", "x", "b"}, {"Alpha", "Beta", "Gamma", "Delta"}),
         {{Op::Open, ""}, {Op::Dictate, "Gamma"}, {Op::Remove, "Beta"}, {Op::Dictate, "Gamma"}, {Op::Remove, "Alpha"}},
         {{"Gamma", 2}, {"Delta", 0}}},
        {"empty ids",
         with_ids_of({"", "", ""}, {"Alpha", "Beta", "Gamma"}),
         {{Op::Open, ""}, {Op::Dictate, "Gamma"}, {Op::Remove, "Alpha"}, {Op::Dictate, "Beta"}},
         {{"Beta", 1}, {"Gamma", 1}}},
        {"ids that differ only in case",
         with_ids_of({"Id", "id", "ID", "id"}, {"Alpha", "Beta", "Gamma", "Delta"}),
         {{Op::Open, ""}, {Op::Dictate, "Alpha Delta"}, {Op::Remove, "Beta"}, {Op::Dictate, "Delta"}},
         {{"Alpha", 1}, {"Gamma", 0}, {"Delta", 2}}},
    };

    // The whole table runs twice, because a new term is matched to its stored record by the page's
    // id in one run and without any id from the page in the other.
    for (const bool page_ids : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (page_ids ? " (the page names new terms)" : " (new terms without an id)"));
            CommandFixture f;
            const auto path = f.dir / "dictionary.json";
            if (!c.file.empty()) std::ofstream(path) << c.file;
            DictionaryKnownToPage known;
            DictionaryPane pane{f, known, page_ids, {}};

            // A term's id and creation time, from the first time the file holds them
            // until the page removes the term.
            std::map<std::string, std::pair<std::string, double>> first_seen;
            for (const auto& step : c.steps) {
                switch (step.op) {
                    case Op::Open: pane.open(); break;
                    case Op::Add: pane.add(step.text); break;
                    case Op::Remove:
                        pane.remove(step.text);
                        // A removed term may come back with another id and time, so the record of
                        // its first sight is dropped and it counts as new.
                        first_seen.erase(step.text);
                        break;
                    case Op::Dictate: ASSERT_TRUE(pipeline::record_dictionary_usage(path, step.text)); break;
                }
                // Stands after the switch, so this break leaves the loop over the steps; the
                // breaks inside the switch leave only the switch.
                if (::testing::Test::HasFatalFailure()) break;
                if (!std::filesystem::exists(path)) continue;
                const auto stored = read_dictionary_file(path);
                ASSERT_TRUE(stored);
                // A time the file lacks is made up anew at each read; it counts once stored.
                const std::string bytes = read_file(path);
                std::size_t times = 0;
                for (auto at = bytes.find("\"createdAt\""); at != std::string::npos;
                     at = bytes.find("\"createdAt\"", at + 1))
                    ++times;
                // Fewer times than records means that some record has none stored yet. The
                // comparison is then left out for this step, or a time made up at reading would be
                // reported as a change.
                if (times != stored->size()) continue;
                std::vector<std::string> changed;
                for (const auto& e : *stored) {
                    // The first sight of a term stores its id and time; later sights find the
                    // entry and compare with it. Terms are the keys, so no list in the table may
                    // hold the same term twice.
                    const auto [seen, fresh] = first_seen.try_emplace(e.term, e.id, e.created_at);
                    if (!fresh && seen->second != std::pair(e.id, e.created_at)) changed.push_back(e.term);
                }
                // The message with changed.front() is evaluated only when the check fails, which
                // is when the list has an entry.
                EXPECT_TRUE(changed.empty()) << changed.size() << " terms, the first " << changed.front()
                                             << ", have a new id or creation time after step "
                                             << (&step - c.steps.data());
            }
            const auto stored = read_dictionary_file(path);
            ASSERT_TRUE(stored);
            std::vector<std::pair<std::string, std::int64_t>> got;
            for (const auto& e : *stored) got.emplace_back(e.term, e.usage_count);
            EXPECT_EQ(got, c.expected);
        }
    }
}

// A save writes the id a record without one was read with; a copy of that record
// pasted in later without an id must not be read with the same id again, or
// neither copy can be matched and the counts made since the page's get are lost.
TEST(SaveDictionary, CopiesWithoutIdsBesideTheirDerivedIdsKeepTheirCounts) {
    CommandFixture f;
    const auto path = f.dir / "dictionary.json";
    // The ids the first and second id-less "Alpha" of a list are read with.
    std::ofstream(path) << R"([{"term":"Alpha"},{"term":"Alpha"}])";
    const auto derived = *read_dictionary_file(path);
    const std::string first = derived[0].id, second = derived[1].id;
    ASSERT_NE(first, second);

    struct Case {
        std::string name;
        std::string file;
        std::vector<std::int64_t> counts;  // of the records in order, after a dictation and the page's save
    };
    const auto named = [](const std::string& id, int count) {
        return fmt::format(R"({{"term":"Alpha","id":"{}","usageCount":{}}})", id, count);
    };
    const std::string copy = R"({"term":"Alpha"})";
    // The dictation counts every record whose term is Alpha. In the last row the counts 3, 0, 1
    // and 0 become 4, 1, 2 and 1. The page then sends back the old counts, so the new ones survive
    // only if each record is matched by an id of its own.
    const Case cases[] = {
        {"a copy after the record holding its id", "[" + named(first, 1) + "," + copy + "]", {2, 1}},
        {"a copy before it", "[" + copy + "," + named(first, 1) + "]", {1, 2}},
        {"two copies beside the second copy's id", "[" + copy + "," + named(second, 1) + "," + copy + "]", {1, 2, 1}},
        {"copies beside both ids",
         "[" + named(second, 3) + "," + copy + "," + named(first, 1) + "," + copy + "]",
         {4, 1, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::trunc) << c.file;
        const auto read = *read_dictionary_file(path);
        std::set<std::string> ids;
        // The insert fails for an id already in the set, so two records read with the same id are
        // reported by that id.
        for (const auto& e : read) EXPECT_TRUE(ids.insert(e.id).second) << "id read twice: " << e.id;
        std::vector<std::string> read_ids;
        for (const auto& e : read) read_ids.push_back(e.id);

        DictionaryKnownToPage known;
        const auto shown = page_list(get_dictionary(f.services, known));
        ASSERT_TRUE(pipeline::record_dictionary_usage(path, "Alpha"));
        ASSERT_EQ(save_dictionary(f.services, known, shown), "null");

        const auto stored = *read_dictionary_file(path);
        std::vector<std::int64_t> counts;
        std::vector<std::string> stored_ids;
        for (const auto& e : stored) counts.push_back(e.usage_count), stored_ids.push_back(e.id);
        EXPECT_EQ(counts, c.counts);
        // The ids a list was read with must be the ones written. Otherwise the page would hold ids
        // that no longer exist in the file, and its next save could not match them.
        EXPECT_EQ(stored_ids, read_ids) << "the ids changed once written";
    }
}

// The page's list through the command's argument reader, then the save.
template <class List, class Save>
CommandResult read_then_save(const std::expected<List, std::string>& read, Save save) {
    // A list that cannot be read ends as the command's error, without running the save.
    if (!read) return std::unexpected(read.error());
    return save(*read);
}

// A save may not grow a list past its limit, and says so in words; a file edited
// by hand past the limit still takes every save that does not grow it.
TEST(WordLists, FullListsRefuseOnlySavesThatGrowThem) {
    struct List {
        std::string name;
        std::string file_name;
        // Null for corrections and snippets: their saves take no set of known ids, so the page
        // need not have read the list first.
        CommandResult (*get)(const CommandServices&, DictionaryKnownToPage&);
        CommandResult (*save)(const CommandServices&, DictionaryKnownToPage&, const json::Value&);
        std::string (*row)(std::size_t i);
        std::string full;
    };
    const List lists[] = {
        {"dictionary", "dictionary.json", get_dictionary,
         [](const CommandServices& s, DictionaryKnownToPage& k, const json::Value& v) {
             return read_then_save(read_dictionary_argument(v),
                                   [&](const auto& l) { return save_dictionary(s, k, l); });
         },
         [](std::size_t i) { return fmt::format(R"({{"id":"r{}","term":"Term {}"}})", i, i); },
         "The dictionary is full: it holds at most 10,000 terms. Remove one to add another."},
        {"corrections", "corrections.json", nullptr,
         [](const CommandServices& s, DictionaryKnownToPage&, const json::Value& v) {
             return read_then_save(read_corrections_argument(v), [&](const auto& l) { return save_corrections(s, l); });
         },
         [](std::size_t i) { return fmt::format(R"({{"id":"r{}","heard":"heard {}","written":"W{}"}})", i, i, i); },
         "The corrections list is full: it holds at most 10,000 corrections. Remove one to add another."},
        {"snippets", "snippets.json", nullptr,
         [](const CommandServices& s, DictionaryKnownToPage&, const json::Value& v) {
             return read_then_save(read_snippets_argument(v), [&](const auto& l) { return save_snippets(s, l); });
         },
         [](std::size_t i) { return fmt::format(R"({{"id":"r{}","trigger":"say {}","expansion":"E{}"}})", i, i, i); },
         "The snippets list is full: it holds at most 10,000 snippets. Remove one to add another."},
    };
    enum class Change { Add, Remove, Edit };
    struct Case {
        std::string name;
        std::size_t in_file;
        Change change;
        bool refused;
        bool every_list;  // else the dictionary only: 10,000 rows are slow to read and write
    };
    // With the limit at 10,000, a list of 9,999 may take one more row and a list of 10,000 may
    // not. A file of 10,005 rows may be edited or cut to 10,004, still above the limit: what
    // counts is whether the save makes the list longer, so the user can work back down to the
    // limit.
    const Case cases[] = {
        {"a full list gains a row", kLongestList, Change::Add, true, true},
        {"a list one short of full gains its last row", kLongestList - 1, Change::Add, false, false},
        {"a list edited by hand past the limit gains a row", kLongestList + 5, Change::Add, true, false},
        {"a list edited by hand past the limit has a row edited", kLongestList + 5, Change::Edit, false, false},
        {"a list edited by hand past the limit loses a row", kLongestList + 5, Change::Remove, false, true},
    };
    for (const auto& list : lists) {
        for (const auto& c : cases) {
            if (!c.every_list && list.name != "dictionary") continue;
            SCOPED_TRACE(list.name + ": " + c.name);
            CommandFixture f;
            const auto path = f.dir / list.file_name;
            std::string rows = "[";
            for (std::size_t i = 0; i < c.in_file; ++i) {
                if (i) rows += ',';
                rows += list.row(i);
            }
            rows += "]";
            std::ofstream(path) << rows;
            // The page gets the list (the dictionary's save needs to know that) and sends it back changed.
            DictionaryKnownToPage known;
            if (list.get) {
                ASSERT_TRUE(list.get(f.services, known));
            }
            json::Array page = json::parse(rows)->as_array();
            switch (c.change) {
                // The file's rows are numbered from 0, so `in_file` is the first number not in
                // use, both as an id and in the text.
                case Change::Add: page.push_back(*json::parse(list.row(c.in_file))); break;
                case Change::Remove: page.erase(page.begin()); break;
                case Change::Edit:  // new texts, the same id
                    page.front() = *json::parse(list.row(c.in_file));
                    // The id is the first member that row() writes. Setting it back to "r0" makes
                    // this an edit of the first record; with the new id it would be one record
                    // removed and one added.
                    page.front().as_object()[0].value = json::Value("r0");
                    break;
            }
            const auto saved = list.save(f.services, known, json::Value(page));
            const auto stored = os::read_file(path);
            ASSERT_TRUE(stored);
            const std::string reply = saved ? *saved : "error: " + saved.error();
            if (c.refused) {
                EXPECT_EQ(reply, "error: " + list.full);
                // The file must be the same bytes as before, so a refused save may not even
                // reformat it.
                EXPECT_EQ(*stored, rows);
                continue;
            }
            EXPECT_EQ(reply, "null");
            // Rows in the file: every id here starts so, and parsing 10,000 rows is slow.
            constexpr std::string_view kId = R"("id": "r)";
            std::size_t ids = 0;
            // The rows written by the test have no space after the colon, while this pattern has
            // one. The count therefore matches only if the save rewrote the file in its own
            // format.
            for (auto at = stored->find(kId); at != std::string::npos; at = stored->find(kId, at + 1)) ++ids;
            EXPECT_EQ(ids, page.size());
            if (c.change == Change::Remove) {
                EXPECT_EQ(stored->find(R"("id": "r0")"), std::string::npos);
            } else {
                // Looks for the number with a space before it and a quote after it, as in "Term
                // 9999". The id "r9999" does not match, so the id alone cannot satisfy the check.
                EXPECT_NE(stored->find(fmt::format(R"( {}")", c.in_file)), std::string::npos) << "the new text";
            }
        }
    }
}

// Corrections and snippets have one writer, the page; each save still keeps the id
// and creation time a row already has in the file.
TEST(SaveCorrectionsAndSnippets, RowsKeepTheirIdAndCreationTimeAcrossSaves) {
    struct List {
        std::string name;
        std::string file_name;
        CommandResult (*get)(const CommandServices&);
        CommandResult (*save)(const CommandServices&, const json::Value&);
        json::Object (*row)(const std::string& text);
        std::string edited_key;
    };
    const List lists[] = {
        {"corrections", "corrections.json", get_corrections,
         [](const CommandServices& s, const json::Value& v) { return save_corrections(s, *parse_corrections_list(v)); },
         [](const std::string& text) {
             return json::Object{{"heard", json::Value(text), {}}, {"written", json::Value(text + "!"), {}}};
         },
         "written"},
        {"snippets", "snippets.json", get_snippets,
         [](const CommandServices& s, const json::Value& v) { return save_snippets(s, *parse_snippets_list(v)); },
         [](const std::string& text) {
             return json::Object{{"trigger", json::Value(text), {}}, {"expansion", json::Value(text + "!"), {}},
                                 {"isEnabled", json::Value(true), {}}};
         },
         "expansion"},
    };
    enum class Op { Open, AddWithId, AddWithoutId, EditFirst, RemoveFirst };
    struct Case {
        std::string name;
        std::vector<std::string> file_rows;  // written without ids or times; none: no file
        std::vector<Op> steps;
    };
    // The second case sends rows without ids several times over, as the page's copy is not
    // refreshed between saves. The third starts from a file without ids and re-opens the list, so
    // both the ids given at reading and those stored by a save have to stay the same.
    const Case cases[] = {
        {"a row the page named, then edited", {}, {Op::Open, Op::AddWithId, Op::EditFirst, Op::AddWithId}},
        {"a row sent without an id while others are added", {}, {Op::Open, Op::AddWithoutId, Op::AddWithoutId,
                                                                  Op::AddWithId}},
        {"rows of a file without ids, edited and re-opened",
         {"one", "two"},
         {Op::Open, Op::EditFirst, Op::Open, Op::AddWithId, Op::EditFirst, Op::RemoveFirst, Op::Open, Op::EditFirst}},
    };
    for (const auto& list : lists) {
        for (const auto& c : cases) {
            SCOPED_TRACE(list.name + ": " + c.name);
            CommandFixture f;
            const auto path = f.dir / list.file_name;
            if (!c.file_rows.empty()) {
                json::Array rows;
                for (const auto& text : c.file_rows) rows.emplace_back(list.row(text));
                std::ofstream(path) << json::write(json::Value(std::move(rows)), json::Style::Pretty);
            }
            json::Array page;
            int added = 0;
            // Row text → id and creation time, from the first save that stored them.
            std::map<std::string, std::pair<std::string, double>> first_seen;
            for (const Op op : c.steps) {
                // Opening writes nothing, so there is no new state of the file to check.
                if (op == Op::Open) {
                    const auto reply = list.get(f.services);
                    ASSERT_TRUE(reply) << reply.error();
                    page = json::parse(*reply)->as_array();
                    continue;
                }
                if (op == Op::AddWithId || op == Op::AddWithoutId) {
                    // The number makes the text unique within the case, so an added row cannot be
                    // taken for an earlier one in `first_seen`.
                    auto row = list.row("added " + std::to_string(++added));
                    if (op == Op::AddWithId) row.push_back({"id", json::Value("page-" + std::to_string(added)), {}});
                    page.emplace_back(std::move(row));
                } else if (op == Op::EditFirst) {
                    // Changes only the second text. The first one identifies the row in the
                    // checks, and it is also what a row sent without an id still has in common
                    // with its stored copy.
                    for (auto& m : page.front().as_object())
                        if (m.key == list.edited_key) m.value = json::Value(m.value.as_string() + " edited");
                } else {
                    // The entry in `first_seen` may stay, as no later step adds a row with the
                    // same first text.
                    page.erase(page.begin());
                }
                ASSERT_EQ(list.save(f.services, json::Value(page)), "null");

                const auto stored = json::parse(read_file(path));
                ASSERT_TRUE(stored);
                ASSERT_EQ(stored->as_array().size(), page.size());
                std::string changed;
                for (const auto& row : stored->as_array()) {
                    // Rows are told apart by their first text, which no step edits.
                    const auto& members = row.as_object();
                    // Relies on the order in which a save writes a row: the row's first text is
                    // the second member. The id and the time are looked up by name instead.
                    const std::string key = members[1].value.as_string();
                    std::string id;
                    double created = 0;
                    for (const auto& m : members) {
                        if (m.key == "id") id = m.value.as_string();
                        if (m.key == "createdAt") created = m.value.as_double();
                    }
                    const auto [seen, fresh] = first_seen.try_emplace(key, id, created);
                    if (!fresh && seen->second != std::pair(id, created)) changed += " " + key;
                }
                EXPECT_EQ(changed, "") << "id or creation time changed";
            }
        }
    }
}

}  // namespace
}  // namespace quelvorant::commands
