// The settings and word-list bodies over a real shared state and real files.
#include "app/commands/settings_commands.h"

#include <fstream>
#include <thread>

#include "app/commands/command_fixture.h"
#include "core/os/text.h"
#include "core/pipeline/app_category.h"

namespace quelvorant::commands {
namespace {

using testing::CommandFixture;

template <class T, class Variant>
constexpr std::size_t kind = [] {
    std::size_t index = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::is_same_v<T, std::variant_alternative_t<I, Variant>> ? (index = I, true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>());
    return index;
}();
constexpr auto kReinstall = kind<app::message::ReinstallShortcut, app::ControllerMessage>;
constexpr auto kLoadSelected = kind<app::engine_request::LoadSelected, app::EngineRequest>;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

SaveSettingsResult saved(const CommandResult& reply) {
    EXPECT_TRUE(reply) << reply.error();
    auto value = json::parse(*reply);
    SaveSettingsResult result;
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
    EXPECT_EQ(read_file(f.settings_file), encode_settings_file(build_default_settings()));
    EXPECT_TRUE(f.controller_messages().empty());
    EXPECT_TRUE(f.engine_requests().empty());
    EXPECT_EQ(f.shell->events("status").size(), 1u);
    EXPECT_TRUE(f.shell->events("settings").empty());
    EXPECT_TRUE(f.launch.calls.empty());
}

TEST(SaveSettings, TellsTheControllerAndTheEngineOnlyOfTheirChanges) {
    struct Case {
        const char* name;
        void (*change)(Settings&);
        bool reinstall;
        bool load;
        std::string shortcut;
    };
    const Case cases[] = {
        {"spelling only", [](Settings& s) { s.shortcut = " ctrl + WIN "; }, false, false, "Ctrl+Win"},
        {"another shortcut", [](Settings& s) { s.shortcut = "alt+space"; }, true, false, "Alt+Space"},
        {"mode only", [](Settings& s) { s.shortcut_mode = ShortcutMode::Toggle; }, true, false, "Ctrl+Win"},
        {"model", [](Settings& s) { s.model = "whisper_large_v3_turbo"; }, false, true, "Ctrl+Win"},
        {"other fields", [](Settings& s) { s.language = "de", s.sound_set = "wood"; }, false, false, "Ctrl+Win"},
    };
    for (const auto& c : cases) {
        CommandFixture f;
        Settings next = build_default_settings();
        c.change(next);
        const auto result = saved(save_settings(f.services, next));
        EXPECT_EQ(result.settings.shortcut, c.shortcut) << c.name;
        EXPECT_EQ(app::settings_snapshot(*f.state), result.settings) << c.name;
        EXPECT_EQ(f.controller_messages(), c.reinstall ? std::vector{kReinstall} : std::vector<std::size_t>{}) << c.name;
        EXPECT_EQ(f.engine_requests(), c.load ? std::vector{kLoadSelected} : std::vector<std::size_t>{}) << c.name;
    }
}

TEST(SaveSettings, ClampsTheVolume) {
    const std::pair<float, float> cases[] = {{1.5f, 1.0f}, {-0.25f, 0.0f}, {0.35f, 0.35f}, {0.0f, 0.0f}};
    for (const auto [sent, stored] : cases) {
        CommandFixture f;
        Settings next;
        next.sound_volume = sent;
        EXPECT_EQ(saved(save_settings(f.services, next)).settings.sound_volume, stored) << sent;
        EXPECT_EQ(app::settings_snapshot(*f.state).sound_volume, stored) << sent;
    }
}

TEST(SaveSettings, RefusedShortcutChangesNothing) {
    CommandFixture f;
    Settings next;
    next.shortcut = "Ctrl+Nonsense";
    next.launch_at_login = false;
    next.language = "fr";
    const auto reply = save_settings(f.services, next);
    ASSERT_FALSE(reply);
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
    EXPECT_EQ(result.warning, f.launch.refusal);
    EXPECT_FALSE(result.settings.launch_at_login);
    EXPECT_EQ(result.settings.emoji_policy, EmojiPolicy::Never);
    EXPECT_EQ(app::settings_snapshot(*f.state), result.settings);
    EXPECT_EQ(read_file(f.settings_file), encode_settings_file(result.settings));
    EXPECT_EQ(f.launch.calls, std::vector<bool>{true});
}

TEST(SaveSettings, UnchangedLaunchAtLoginNeverTouchesWindows) {
    CommandFixture f;  // the setting says on, Windows has no entry
    f.launch.entry = false;
    Settings next;
    next.language = "it";
    EXPECT_FALSE(saved(save_settings(f.services, next)).warning);
    EXPECT_TRUE(f.launch.calls.empty());
    EXPECT_FALSE(f.launch.entry);
}

// The file cannot be replaced: its temporary sibling is a folder.
void block_settings_file(CommandFixture& f, const Settings& on_disk) {
    ASSERT_TRUE(write_settings(f.settings_file, on_disk));
    std::filesystem::create_directories(f.settings_file.string() + ".tmp/blocked");
}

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
    EXPECT_EQ(app::settings_snapshot(*f.state), stored);
    EXPECT_EQ(read_file(f.settings_file), file_before);
    EXPECT_FALSE(f.launch.entry);
    EXPECT_EQ(f.launch.calls, (std::vector<bool>{true, false}));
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
        if (on) return std::nullopt;
        return "Couldn't change launch at login: gone";
    };
    Settings next = stored;
    next.launch_at_login = true;
    ASSERT_FALSE(save_settings(f.services, next));
    const auto lines = f.log->matching("launch at login could not be set back: Couldn't change launch at login: gone");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(app::settings_snapshot(*f.state), stored);
}

TEST(CompleteOnboarding, TwiceSucceedsAndLogsBoth) {
    CommandFixture f;
    for (int i = 0; i < 2; ++i) {
        const auto reply = complete_onboarding(f.services);
        ASSERT_TRUE(reply);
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
    EXPECT_TRUE(f.log->matching("first-run setup complete").empty());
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
    EXPECT_TRUE(std::filesystem::exists(f.dir / "corrections.json"));
}

TEST(WordLists, SaveFailsWithThePathAndLeavesTheFile) {
    CommandFixture f;
    Snippet s;
    s.id = "a", s.trigger = "sig", s.expansion = "Kind regards";
    ASSERT_EQ(save_snippets(f.services, {s}), "null");
    const std::string before = read_file(f.dir / "snippets.json");
    std::filesystem::create_directories(f.dir / "snippets.json.tmp" / "blocked");
    const auto reply = save_snippets(f.services, {});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Couldn't save " + os::display_path(f.dir / "snippets.json") + ": io: "))
        << reply.error();
    EXPECT_EQ(read_file(f.dir / "snippets.json"), before);
}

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
    auto shown = page_list(get_dictionary(f.services, known));

    // Between the page's read and its save: a dictation counts a term, and a suggestion is learned.
    ASSERT_TRUE(pipeline::record_dictionary_usage(path, "deploy it on Kubernetes"));
    ASSERT_TRUE(update_dictionary_file(path, [](std::vector<DictionaryEntry>& entries) {
        entries.push_back(term("s", "Terraform", EntryStatus::Suggested));
        return true;
    }));

    // The page removes Grafana and adds Helm.
    shown.erase(shown.begin() + 2);
    shown.push_back(term("h", "Helm"));
    ASSERT_EQ(save_dictionary(f.services, known, shown), "null");

    const auto stored = *read_dictionary_file(path);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& e : stored) got.emplace_back(e.term, e.usage_count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"Kubernetes", 1}, {"Postgres", 0}, {"Helm", 0}, {"Terraform", 0}}));

    // Once the page has seen the suggestion, leaving it out removes it.
    auto again = page_list(get_dictionary(f.services, known));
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
    ASSERT_EQ(save_dictionary(f.services, known, {term("a", "Ada")}), "null");
    const auto stored = *read_dictionary_file(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].term, "Ada");
}

}  // namespace
}  // namespace quelvorant::commands
