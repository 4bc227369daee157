// Page messages through the dispatch to the program's bodies: argument forms,
// and bad input that must be refused with the argument error and change nothing.
#include "app/commands/program_commands.h"

#include <future>

#include "app/commands/command_fixture.h"
#include "app/commands/arguments.h"
#include "app/commands/dispatch.h"

namespace quelvorant::commands {
namespace {

using testing::CommandFixture;

// Joins a fixture to a real dispatch, so a test can send a message as text and read the reply as
// text. `runtime` is declared after `commands` and so is destroyed first, while the commands its
// tasks use still exist. The fixture is held by reference and must outlive the page.
struct Page {
    CommandFixture& f;
    ProgramCommands commands{f.services};
    Runtime runtime{Runtime::Options{.workers = 2}};

    // Sends one message from `window` and waits for its one reply.
    std::string call(std::string_view text, std::string_view window = "main") {
        // Shared, because the callback may have to be copied and a promise can't be. It also keeps
        // the promise alive for a reply that comes after the wait below has given up.
        auto reply = std::make_shared<std::promise<std::string>>();
        handle_page_message(runtime, commands, window, text,
                            [reply](const std::string&, std::string json) { reply->set_value(std::move(json)); });
        auto answer = reply->get_future();
        // A missing reply fails the test after 15 s and does not hang it: the text is not JSON, so
        // `error_of` turns it into "not a reply: no reply".
        if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return "no reply";
        return answer.get();
    }
};

// Gives the `err` text of a reply. The other outcomes come back as a text that holds the whole
// reply, so a failed comparison shows what arrived: {"id":1,"ok":null} becomes "no error:
// {"id":1,"ok":null}".
std::string error_of(const std::string& reply) {
    auto value = json::parse(reply);
    if (!value || !value->is_object()) return "not a reply: " + reply;
    for (const auto& member : value->as_object())
        if (member.key == "err") return member.value.as_string();
    return "no error: " + reply;
}

// nested(2) is "[[]]", valid JSON whose one difficulty is its depth.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The comma goes before every entry but the first: 2 gives [{"term":"x"},{"term":"x"}] and 0 gives
// [].
std::string many_entries(std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += i ? R"(,{"term":"x"})" : R"({"term":"x"})";
    return list + "]";
}

// One row more than a list may hold: `row` again and again, then `last`.
std::string long_list_ending_in(std::string_view row, std::string_view last) {
    std::string list = "[";
    // Each row brings its own comma, so `last` can follow directly and the list stays valid JSON.
    for (std::size_t i = 0; i < kLongestList; ++i) (list += row) += ',';
    return (list += last) += ']';
}

TEST(PageInput, BadArgumentsAreRefusedAndChangeNothing) {
    struct Case {
        std::string message;
        // Only the start is compared, so a case may stop before the part of the message it does
        // not want to fix.
        std::string error_start;
    };
    const std::string deep = nested(300);
    // Case 4 holds half of a surrogate pair as a JSON escape, and case 5 the raw byte 0xFF, which
    // UTF-8 does not allow; that one needs an ordinary literal, as a raw string would keep the
    // backslash. Cases 12 and 13 have arguments of the right type that the command itself refuses.
    // Case 14 nests as deeply as case 3 but must be answered with the unknown name, not the depth.
    const Case cases[] = {
        {R"({"id":1,"cmd":"save_settings","args":{"settings":"Ctrl+Win"}})",
         "invalid args `settings` for command `save_settings`: invalid type: string"},
        {R"({"id":2,"cmd":"save_settings","args":{"settings":5}})",
         "invalid args `settings` for command `save_settings`: invalid type: integer"},
        {R"({"id":3,"cmd":"save_settings","args":{"settings":{"shortcut":)" + deep + "}}}",
         "invalid args `settings` for command `save_settings`: recursion limit exceeded"},
        {R"({"id":4,"cmd":"save_settings","args":{"settings":{"shortcut":"\ud800"}}})",
         "invalid args `settings` for command `save_settings`: "},
        {"{\"id\":5,\"cmd\":\"save_snippets\",\"args\":{\"snippets\":[{\"trigger\":\"\xff\"}]}}",
         "invalid args `snippets` for command `save_snippets`: "},
        {R"({"id":6,"cmd":"save_dictionary","args":{"entries":)" + many_entries(kLongestList + 1) + "}}",
         "The dictionary is full: it holds at most 10,000 terms. Remove one to add another."},
        // Refused on their length, before their rows are read.
        {R"({"id":15,"cmd":"save_dictionary","args":{"entries":)" +
             long_list_ending_in(R"({"term":"x"})", R"({"term":5})") + "}}",
         "The dictionary is full: it holds at most 10,000 terms. Remove one to add another."},
        {R"({"id":16,"cmd":"save_corrections","args":{"corrections":)" +
             long_list_ending_in(R"({"heard":"a","written":"b"})", R"({"heard":[]})") + "}}",
         "The corrections list is full: it holds at most 10,000 corrections. Remove one to add another."},
        {R"({"id":17,"cmd":"save_snippets","args":{"snippets":)" +
             long_list_ending_in(R"({"trigger":"t","expansion":"e"})", "7") + "}}",
         "The snippets list is full: it holds at most 10,000 snippets. Remove one to add another."},
        {R"({"id":7,"cmd":"save_corrections","args":{"corrections":{"heard":"a"}}})",
         "invalid args `corrections` for command `save_corrections`: invalid type: map"},
        {R"({"id":8,"cmd":"preview_sound","args":{"set":"wood","cue":"START","volume":1}})",
         "invalid args `cue` for command `preview_sound`: unknown variant `START`"},
        {R"({"id":9,"cmd":"preview_sound","args":{"set":"wood","cue":"bang","volume":1}})",
         "invalid args `cue` for command `preview_sound`: unknown variant `bang`"},
        {R"({"id":10,"cmd":"mic_test","args":{"on":"yes"}})", "invalid args `on` for command `mic_test`: "},
        {R"({"id":11,"cmd":"open_link","args":{"url":["https://quelvorant.com"]}})",
         "invalid args `url` for command `open_link`: invalid type: sequence"},
        {R"({"id":12,"cmd":"open_folder","args":{"which":"Models"}})", "unknown folder Models"},
        {R"({"id":13,"cmd":"open_link","args":{"url":"https://quelvorant.com.evil.example/"}})",
         "not a Quelvorant link"},
        {R"({"id":14,"cmd":"no_such_command","args":{"x":)" + deep + "}}", "Command no_such_command not found"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, so that anything changed is the work of this one message.
        CommandFixture f;
        Page page{f};
        const auto reply = page.call(c.message);
        // The reply is cut to 300 characters because it may quote a very long argument.
        EXPECT_TRUE(error_of(reply).starts_with(c.error_start)) << c.error_start << "\n got " << reply.substr(0, 300);
        EXPECT_EQ(app::settings_snapshot(*f.state), build_default_settings());
        // Nothing has been saved in this fixture, so the mere presence of a file would show that
        // the refused command wrote something.
        EXPECT_FALSE(std::filesystem::exists(f.settings_file));
        for (const char* list : {"dictionary.json", "corrections.json", "snippets.json"})
            EXPECT_FALSE(std::filesystem::exists(f.dir / list)) << list;
        EXPECT_FALSE(std::filesystem::exists(f.dir / "data"));
        EXPECT_TRUE(f.controller_messages().empty());
        EXPECT_TRUE(f.sounds->played.empty());
        EXPECT_TRUE(f.opened.empty());
        EXPECT_TRUE(f.launch.calls.empty());
    }
}

TEST(PageInput, SettingsTakeDefaultsForWhatIsMissing) {
    // The stored values must differ from the defaults; otherwise the test could not tell a missing
    // member filled from the defaults from one kept from the stored settings.
    Settings stored;
    stored.sound_set = "wood";
    stored.language = "fr";
    struct Case {
        const char* settings;
        void (*expect)(Settings&);
    };
    // The first case has a key that settings don't know, which is ignored. The second gives
    // settings as an array, read by position: the shortcut first, then its mode.
    const Case cases[] = {
        {R"({"language":"de","unknown":1})", [](Settings& s) { s.language = "de"; }},
        {R"(["Alt+Space","toggle"])",
         [](Settings& s) { s.shortcut = "Alt+Space", s.shortcut_mode = ShortcutMode::Toggle; }},
    };
    for (const auto& c : cases) {
        CommandFixture f(stored);
        Page page{f};
        const auto reply = page.call(std::string(R"({"id":1,"cmd":"save_settings","args":{"settings":)") +
                                     c.settings + "}}");
        // Starts from the defaults and not from `stored`: after {"language":"de","unknown":1} the
        // language is "de" and the sound set is the default again, not "wood".
        Settings expected = build_default_settings();
        c.expect(expected);
        EXPECT_EQ(app::settings_snapshot(*f.state), expected) << c.settings << " " << reply;
        // Reading the file back shows that the save reached the disk as well as the running state.
        EXPECT_EQ(load_settings(f.settings_file), expected) << c.settings;
    }
}

TEST(PageInput, PillCancelIsLoggedOnlyFromThePill) {
    CommandFixture f;
    Page page{f};
    // The same command is sent from two windows, so the window name is what decides about the log
    // line.
    EXPECT_EQ(page.call(R"({"id":1,"cmd":"cancel_dictation","args":{}})", "main"), R"({"id":1,"ok":null})");
    EXPECT_TRUE(f.log->matching("pill: cancel").empty());
    EXPECT_EQ(page.call(R"({"id":2,"cmd":"cancel_dictation","args":{}})", "pill"), R"({"id":2,"ok":null})");
    EXPECT_EQ(f.log->matching("pill: cancel").size(), 1u);
    // Both cancels reach the controller, one message each; the window changes what is logged, not
    // what is done.
    EXPECT_EQ(f.controller_messages().size(), 2u);
}

}  // namespace
}  // namespace quelvorant::commands
