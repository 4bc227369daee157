/*
 * Checks command dispatch from the page's side: a test sends JSON text as a page would, lets the
 * run time answer it and compares the posted JSON. A fake page feeds the message handler and
 * gathers replies through a channel, while fake contexts stand in for the program and record,
 * block or throw in their bodies. Blocking bodies wait on a shared future that the test releases,
 * and a counter tells when they have really started. The last tests check the wire format alone
 * and the wiring to a fake shell.
 */
#include "app/commands/dispatch.h"

#include <atomic>
#include <future>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/fake_shell.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/thread.h"
#include "platform/hotkey/shortcut.h"

namespace quelvorant::commands {
namespace {

using namespace std::chrono_literals;

// Bounds waits that only guard against a hang.
constexpr auto kHang = 15s;

// A fixed status, so that a test can encode the same value again and compare it with the whole
// reply.
AppStatus test_status() {
    AppStatus status;
    status.model = {"parakeet_unified_en", ModelStatus::Ready{"cpu"}};
    status.model_name = "Parakeet";
    status.shortcut = "Ctrl+Win";
    status.hotkey = {true, std::nullopt};
    return status;
}

// Records the calls that reach it, blocks in one body and throws in two. Commands it does not
// override fall through to the base class, which answers "not implemented".
class TestContext : public CommandContext {
public:
    // Notes the thread it runs on, so that a test can compare it with the thread that sent the
    // call.
    AppStatus app_status() override {
        status_thread = std::this_thread::get_id();
        return test_status();
    }

    // Waits for its outcome like the shortcut recorder: up to 15 s, or until released.
    CommandResult record_shortcut() override {
        // Raised before the wait and lowered after it, so a count of 2 means two bodies are inside
        // this method at the same time.
        ++recordings_waiting;
        // The future must be set before this command is called: waiting on a default-made
        // shared_future is undefined.
        const bool released = release_recording.wait_for(kHang) == std::future_status::ready;
        --recordings_waiting;
        return released ? CommandResult(R"({"kept":"cancelled"})") : CommandResult(std::unexpected("not released"));
    }

    // Ends by throwing in either case: a std::runtime_error carries a text that can be reported,
    // while the plain int 42 has none. The two give different error texts.
    CommandResult list_microphones() override {
        if (throw_message) throw std::runtime_error(*throw_message);
        throw 42;
    }
    CommandResult toggle_dictation() override {
        if (throw_message) throw std::runtime_error(*throw_message);
        throw 42;
    }

    // Writes only the languages into the record, with "none" for a missing base, e.g.
    // "save_settings de from fr".
    CommandResult save_settings(const Settings& settings, const std::optional<Settings>& base) override {
        return record(fmt::format("save_settings {} from {}", settings.language, base ? base->language : "none"));
    }
    CommandResult open_folder(const std::string& which) override { return record("open_folder " + which); }
    CommandResult cancel_download(const std::string& id) override { return record("cancel_download " + id); }
    // Records the window it is handed, which shows whether the label comes from the caller or from
    // the arguments.
    CommandResult cancel_dictation(std::string_view window) override {
        return record("cancel_dictation " + std::string(window));
    }
    CommandResult mic_test(bool on) override { return record(fmt::format("mic_test {}", on)); }
    CommandResult preview_sound(const std::string& set, Cue cue, float volume) override {
        return record(fmt::format("preview_sound {} {} {}", set, to_json_name(cue), volume));
    }

    // Returns a copy made under the lock, since bodies may still be adding calls from run-time
    // threads.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::atomic<std::thread::id> status_thread;
    std::atomic<int> recordings_waiting{0};
    std::shared_future<void> release_recording;
    // Set before the first call and then only read, as bodies read it without the lock.
    std::optional<std::string> throw_message;

protected:
    // The returned "null" is JSON text that goes into the reply as it stands: for id 1 the page
    // gets {"id":1,"ok":null}.
    CommandResult record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return "null";
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A page: sends calls, collects what the program posts back to it.
class Page {
public:
    // Keeps references to both arguments, so they must outlive the page. The tests declare the
    // page last, which destroys it first.
    Page(Runtime& runtime, CommandContext& context) : runtime_(runtime), context_(context) {
        auto [sender, receiver] = channel<std::pair<std::string, std::string>>();
        sender_ = std::move(sender);
        receiver_ = std::move(receiver);
    }

    void send(std::string_view text, std::string_view label = "main") {
        handle_page_message(runtime_, context_, label, text,
                            [sender = sender_](const std::string& window, std::string json) {
                                // Runs on whatever thread answers. It uses its own copy of the
                                // sender and not the Page, so it does not touch the page's other
                                // members from that thread.
                                sender.send({window, std::move(json)});
                            });
    }
    // The name is quoted as a JSON string, so even a line break in it arrives intact. The
    // arguments are pasted in raw, which lets a test send duplicate keys or wrong types. With id 1
    // and "get_status" the text is {"id":1,"cmd":"get_status","args":{}}.
    void call(std::uint64_t id, std::string_view cmd, std::string_view args = "{}", std::string_view label = "main") {
        send(fmt::format(R"({{"id":{},"cmd":{},"args":{}}})", id, json::quote(cmd), args), label);
    }

    // The next message posted back, as {label, json}; empty when none comes.
    std::pair<std::string, std::string> next(std::chrono::steady_clock::duration timeout = kHang) {
        auto got = receiver_.recv_timeout(timeout);
        // Alternative 0 is a received message. Any other outcome gives an empty pair, so callers
        // take an empty JSON text to mean that nothing came.
        if (auto* message = std::get_if<0>(&got)) return *message;
        return {};
    }
    // The reply with this id, keeping the others for later.
    std::string reply(std::uint64_t id) {
        // Looks among the held replies first, then takes one message at a time and files it by id.
        // If reply 4 arrives while 3 is wanted, 4 is held and a later reply(4) finds it without
        // waiting.
        for (;;) {
            if (auto it = held_.find(id); it != held_.end()) {
                std::string found = it->second;
                held_.erase(it);
                return found;
            }
            auto [label, text] = next();
            // The timeout applies to each message waited for, not to the whole search. The marker
            // text fails the caller's comparison in a readable way.
            if (text.empty()) return "<no reply>";
            auto value = json::parse(text);
            // A message without an id, such as an event, ends the search and is shown in the
            // failure text.
            if (!value || !value->find("id")) return "<not a reply: " + text + ">";
            held_[value->find("id")->as_unsigned()] = text;
        }
    }
    // Takes in what has already arrived without waiting, then looks for the id. False means "not
    // yet", so it says something only after another event has shown that time has passed, such as
    // the reply to a later call.
    bool has_reply(std::uint64_t id) {
        while (auto message = receiver_.try_recv()) {
            auto value = json::parse(message->second);
            if (value && value->find("id")) held_[value->find("id")->as_unsigned()] = message->second;
        }
        return held_.contains(id);
    }

private:
    Runtime& runtime_;
    CommandContext& context_;
    Sender<std::pair<std::string, std::string>> sender_;
    Receiver<std::pair<std::string, std::string>> receiver_;
    // Replies taken from the channel but not yet asked for. A second reply with the same id
    // replaces the first.
    std::map<std::uint64_t, std::string> held_;
};

std::string ok(std::uint64_t id, std::string_view json) { return encode_ok(id, json); }
std::string err(std::uint64_t id, std::string_view text) { return encode_err(id, text); }

// Gives each test its own run time, context and page, so call ids, task numbers and recorded calls
// start afresh.
class Dispatch : public ::testing::Test {
protected:
    Runtime runtime{Runtime::Options{.workers = 2}};
    TestContext context;
    Page page{runtime, context};
};

TEST_F(Dispatch, TheTableHoldsTheProgramsCommandsByExactName) {
    const std::vector<std::string_view> expected{
        "get_settings", "save_settings", "complete_onboarding", "get_dictionary", "save_dictionary",
        "get_corrections", "save_corrections", "get_snippets", "save_snippets", "get_status", "pill_state",
        "toggle_dictation", "cancel_dictation", "finish_dictation", "pill_clicked", "copy_last_dictation",
        "mic_test", "list_microphones", "sound_sets", "preview_sound", "record_shortcut", "cancel_record_shortcut",
        "finish_record_shortcut_from_page", "validate_shortcut", "open_link", "open_folder", "app_info",
        "third_party_notices", "list_models", "download_model", "cancel_download", "delete_model", "select_model",
        "check_for_updates", "update_status", "install_update"};
    std::vector<std::string_view> names;
    for (const auto& info : command_table()) names.push_back(info.name);
    // Compares whole vectors, so a changed order fails as well as a missing, extra or renamed
    // command.
    EXPECT_EQ(names, expected);

    // Lists just the 18 commands that go to the blocking pool. The loop below expects Task for the
    // other 18, so a new pool command has to be entered here.
    const std::map<std::string_view, Runs> pool{
        {"save_settings", Runs::Pool},   {"complete_onboarding", Runs::Pool}, {"get_dictionary", Runs::Pool},
        {"save_dictionary", Runs::Pool}, {"get_corrections", Runs::Pool},     {"save_corrections", Runs::Pool},
        {"get_snippets", Runs::Pool},    {"save_snippets", Runs::Pool},       {"copy_last_dictation", Runs::Pool},
        {"list_microphones", Runs::Pool}, {"record_shortcut", Runs::Pool},    {"list_models", Runs::Pool},
        {"delete_model", Runs::Pool},    {"select_model", Runs::Pool},        {"open_link", Runs::Pool},
        {"open_folder", Runs::Pool},     {"check_for_updates", Runs::Pool},   {"install_update", Runs::Pool}};
    for (const auto& info : command_table())
        EXPECT_EQ(info.runs, pool.contains(info.name) ? Runs::Pool : Runs::Task) << info.name;
}

TEST_F(Dispatch, NamesMatchExactlyOrAreNotFound) {
    // Near misses in letter case, surrounding space, length and punctuation, plus the empty name.
    // Each must come back unchanged inside the error, without trimming or folding.
    const std::string_view names[] = {"Get_status", "get_status ", " get_status", "get_stat", "GET_STATUS",
                                      "get_status\n", "", "get_statuses", "get-status"};
    std::uint64_t id = 1;
    for (std::string_view name : names) {
        page.call(id, name);
        EXPECT_EQ(page.reply(id), err(id, fmt::format("Command {} not found", name))) << name;
        ++id;
    }
    // The exact name still works on the same page after all the refusals.
    page.call(id, "get_status");
    EXPECT_EQ(page.reply(id), ok(id, encode_status_reply(test_status())));
}

TEST_F(Dispatch, NoBodyRunsOnTheReceivingThread) {
    page.call(1, "get_status");
    // This must hold before the thread check means anything: a thread id that was not set also
    // differs from the current thread.
    EXPECT_EQ(page.reply(1), ok(1, encode_status_reply(test_status())));
    EXPECT_NE(context.status_thread.load(), std::this_thread::get_id());
}

TEST_F(Dispatch, ArgumentErrorsNameKeyCommandAndReasonAndRunNoBody) {
    struct Case {
        std::string_view cmd;
        std::string_view args;
        std::string error;
    };
    // Covers a missing key, wrong types, null, a duplicate, a key in the wrong letter case and
    // values refused by their own parser. For the last kind the expected reason comes from calling
    // that parser, so this test fixes the text around it and not the parser's wording.
    const Case cases[] = {
        {"open_folder", "{}",
         "invalid args `which` for command `open_folder`: command open_folder missing required key which"},
        {"open_folder", R"({"which":5})",
         "invalid args `which` for command `open_folder`: invalid type: integer `5`, expected a string"},
        {"open_folder", R"({"which":null})",
         "invalid args `which` for command `open_folder`: invalid type: null, expected a string"},
        {"open_folder", R"({"which":"logs","which":"data"})",
         "invalid args `which` for command `open_folder`: duplicate field `which`"},
        {"cancel_download", R"({"ID":"x"})",
         "invalid args `id` for command `cancel_download`: command cancel_download missing required key id"},
        {"mic_test", R"({"on":"yes"})",
         "invalid args `on` for command `mic_test`: invalid type: string \"yes\", expected a boolean"},
        {"preview_sound", R"({"set":"click","volume":1})",
         "invalid args `cue` for command `preview_sound`: command preview_sound missing required key cue"},
        {"preview_sound", R"({"set":"click","cue":"loud","volume":1})",
         "invalid args `cue` for command `preview_sound`: " + parse_cue(json::Value("loud")).error()},
        {"preview_sound", R"({"set":"click","cue":"done","volume":"high"})",
         "invalid args `volume` for command `preview_sound`: invalid type: string \"high\", expected f32"},
        {"validate_shortcut", R"({"text":["Ctrl"]})",
         "invalid args `text` for command `validate_shortcut`: invalid type: sequence, expected a string"},
        {"finish_record_shortcut_from_page", R"({"outcome":{"kind":"nope"}})",
         "invalid args `outcome` for command `finish_record_shortcut_from_page`: " +
             parse_page_outcome(*json::parse(R"({"kind":"nope"})")).error()},
        {"save_settings", R"({"settings":7})",
         "invalid args `settings` for command `save_settings`: " + parse_settings_argument(json::Value(7)).error()},
        {"save_settings", R"({"settings":{},"base":"en"})",
         "invalid args `base` for command `save_settings`: " + parse_settings_argument(json::Value("en")).error()},
    };
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        page.call(id, c.cmd, c.args);
        EXPECT_EQ(page.reply(id), err(id, c.error)) << c.cmd << " " << c.args;
        ++id;
    }
    // None of the refused calls may have reached a recording body such as open_folder or mic_test.
    EXPECT_TRUE(context.calls().empty());
}

TEST_F(Dispatch, ExtraKeysAreIgnoredAndTheCallingWindowIsKnown) {
    // "extra" stands twice but is not a key this command reads, so the duplicate is no error,
    // unlike a doubled `which` for open_folder.
    page.call(1, "cancel_download", R"({"id":"whisper_small","model":"other","extra":1,"extra":2})");
    EXPECT_EQ(page.reply(1), ok(1, "null"));
    page.call(2, "open_folder", R"({"what":"data","which":"logs"})");
    EXPECT_EQ(page.reply(2), ok(2, "null"));
    page.call(3, "mic_test", R"({"on":true,"off":false})");
    EXPECT_EQ(page.reply(3), ok(3, "null"));
    page.call(4, "preview_sound", R"({"volume":0.5,"cue":"done","set":"wood","x":[]})");
    EXPECT_EQ(page.reply(4), ok(4, "null"));
    // The arguments claim the window "main" while the message comes from "pill". The record below
    // ends in "cancel_dictation pill", so the sender's label counts.
    page.call(5, "cancel_dictation", R"({"window":"main"})", "pill");
    // Uses next() because reply() drops the label, and the label is checked here.
    const auto [label, text] = page.next();
    EXPECT_EQ(label, "pill");
    EXPECT_EQ(text, ok(5, "null"));
    // The order is certain because each call was sent only after the reply to the one before.
    EXPECT_EQ(context.calls(), (std::vector<std::string>{"cancel_download whisper_small", "open_folder logs",
                                                         "mic_test true", "preview_sound wood done 0.5",
                                                         "cancel_dictation pill"}));
}

// The record the page edited from came later; an older page sends none.
TEST_F(Dispatch, SaveSettingsTakesTheBaseWhenThePageSendsOne) {
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"settings":{"language":"de"}})", "save_settings de from none"},
        {R"({"settings":{"language":"de"},"base":null})", "save_settings de from none"},
        {R"({"base":{"language":"fr"},"settings":{"language":"de"}})", "save_settings de from fr"},
    };
    // A null base reads the same as a missing one, and the order of the two keys does not matter.
    std::uint64_t id = 1;
    for (const auto& [args, call] : cases) {
        page.call(id, "save_settings", args);
        EXPECT_EQ(page.reply(id), ok(id, "null")) << args;
        // The body records its call before it returns, so once the reply is here the last entry
        // belongs to this call.
        EXPECT_EQ(context.calls().back(), call) << args;
        ++id;
    }
}

TEST_F(Dispatch, BodiesOfLaterFeaturesAnswerNotImplemented) {
    std::uint64_t id = 1;
    for (const auto& info : command_table()) {
        // These two give real answers with this context and have their own tests.
        if (info.name == "get_status" || info.name == "validate_shortcut") continue;
        // Arguments that read, so that only the body can answer.
        static const std::map<std::string_view, std::string_view> args{
            {"save_settings", R"({"settings":{}})"},
            {"save_dictionary", R"({"entries":[]})"},
            {"save_corrections", R"({"corrections":[]})"},
            {"save_snippets", R"({"snippets":[]})"},
            {"finish_record_shortcut_from_page", R"({"outcome":{"kind":"cancelled"}})"},
            {"open_link", R"({"url":"https://quelvorant.com"})"},
            {"download_model", R"({"id":"m"})"},
            {"delete_model", R"({"id":"m"})"},
            {"select_model", R"({"id":"m"})"},
        };
        // Must match the commands that TestContext overrides, apart from get_status. Another
        // override there needs an entry here and a change to the 9 in the count below.
        static const std::set<std::string_view> overridden{"record_shortcut", "list_microphones", "open_folder",
                                                           "cancel_download", "cancel_dictation", "mic_test",
                                                           "preview_sound", "toggle_dictation", "save_settings"};
        if (overridden.contains(info.name)) continue;
        page.call(id, info.name, args.contains(info.name) ? args.at(info.name) : "{}");
        EXPECT_EQ(page.reply(id), err(id, "not implemented")) << info.name;
        ++id;
    }
    // Guards against a loop that skips too much: 36 commands less 2 and 9 leave 25 calls, and an
    // id that starts at 1 then ends at 26.
    EXPECT_EQ(id, 36u - 2 - 9 + 1);
}

TEST_F(Dispatch, ValidateShortcutGivesTheCanonicalTextOrTheUserError) {
    // Spaces and letter case are normalised, and the result comes back as a JSON string, quotes
    // included.
    page.call(1, "validate_shortcut", R"({"text":" ctrl + win "})");
    EXPECT_EQ(page.reply(1), ok(1, "\"Ctrl+Win\""));
    const auto refused = hotkey::normalize_shortcut("Ctrl+");
    // An ASSERT, because the next check reads error(), which is valid only when normalising
    // failed.
    ASSERT_FALSE(refused);
    page.call(2, "validate_shortcut", R"({"text":"Ctrl+"})");
    EXPECT_EQ(page.reply(2), err(2, fmt::format("That shortcut won't work: {}.", refused.error().text())));
}

TEST(DispatchPool, AWaitingPoolBodyDelaysNoOtherCommand) {
    // One worker: a pool body that held it would stop everything else.
    Runtime runtime(Runtime::Options{.workers = 1});
    TestContext context;
    std::promise<void> release;
    // One shared future serves both recordings, so a single set_value lets both go. It has to be
    // in place before the first call.
    context.release_recording = release.get_future().share();
    Page page(runtime, context);

    page.call(1, "record_shortcut");
    page.call(2, "record_shortcut");
    // Both bodies are waiting before anything else is asked.
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    // Polls until both bodies are inside their wait. That also shows that two record_shortcut
    // calls run side by side, where calls on one word list queue.
    while (context.recordings_waiting.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(context.recordings_waiting.load(), 2);
    page.call(3, "get_status");
    page.call(4, "finish_record_shortcut_from_page", R"({"outcome":{"kind":"chord","chord":"Ctrl+K"}})");
    page.call(5, "cancel_record_shortcut");
    page.call(6, "validate_shortcut", R"({"text":"alt+f13"})");
    EXPECT_EQ(page.reply(3), ok(3, encode_status_reply(test_status())));
    EXPECT_EQ(page.reply(4), err(4, "not implemented"));
    EXPECT_EQ(page.reply(5), err(5, "not implemented"));
    EXPECT_EQ(page.reply(6), ok(6, "\"Alt+F13\""));
    // Both recordings are still waiting after four other commands were answered, so those replies
    // did not depend on a recording ending.
    EXPECT_EQ(context.recordings_waiting.load(), 2);
    EXPECT_FALSE(page.has_reply(1));
    EXPECT_FALSE(page.has_reply(2));

    release.set_value();
    EXPECT_EQ(page.reply(1), ok(1, R"({"kept":"cancelled"})"));
    EXPECT_EQ(page.reply(2), ok(2, R"({"kept":"cancelled"})"));
}

// Word-list bodies; a dictionary save waits until released, like a write to a slow disk.
class ListContext : public TestContext {
public:
    // Records only after its release, so the position of the entry in the list shows when the save
    // finished, not when it began. The entry count tells one save from another.
    CommandResult save_dictionary(const std::vector<DictionaryEntry>& entries) override {
        ++saves_waiting;
        const bool released = release_saves.wait_for(kHang) == std::future_status::ready;
        --saves_waiting;
        if (!released) return std::unexpected(std::string("not released"));
        return record(fmt::format("save_dictionary {}", entries.size()));
    }
    CommandResult get_dictionary() override { return record("get_dictionary"); }
    CommandResult save_snippets(const std::vector<Snippet>& snippets) override {
        return record(fmt::format("save_snippets {}", snippets.size()));
    }

    std::atomic<int> saves_waiting{0};
    std::shared_future<void> release_saves;
};

// A page loaded again while its save runs: the new page's read and save of that
// list wait for the old save, in the order they came; other lists do not wait.
TEST(DispatchPool, CallsOfOneListRunOneAtATimeInTheOrderTheyCame) {
    Runtime runtime(Runtime::Options{.workers = 2});
    ListContext context;
    std::promise<void> release;
    context.release_saves = release.get_future().share();
    Page page(runtime, context);

    page.call(1, "save_dictionary", R"({"entries":[]})");
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (context.saves_waiting.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // The first save must hold its list before the other calls go out, or the checks on their
    // waiting would prove nothing.
    ASSERT_EQ(context.saves_waiting.load(), 1);
    page.call(2, "get_dictionary");
    page.call(3, "save_dictionary", R"({"entries":[{"id":"a","term":"A","isEnabled":true}]})");
    // The arguments cannot be read, yet the refusal is expected to keep its place in the list's
    // queue and come only after the earlier calls.
    page.call(4, "save_dictionary", R"({"entries":"not a list"})");
    page.call(5, "save_snippets", R"({"snippets":[]})");
    page.call(6, "get_corrections");
    // Snippets and corrections are other lists, so their answers arrive while the dictionary save
    // is still blocked.
    EXPECT_EQ(page.reply(5), ok(5, "null"));
    EXPECT_EQ(page.reply(6), err(6, "not implemented"));
    // Checked after replies 5 and 6, which were sent later. Calls 1 to 4 are all still open, the
    // badly formed one among them.
    for (std::uint64_t id : {1, 2, 3, 4}) EXPECT_FALSE(page.has_reply(id)) << id;
    EXPECT_EQ(context.calls(), std::vector<std::string>{"save_snippets 0"});

    release.set_value();
    EXPECT_EQ(page.reply(1), ok(1, "null"));
    EXPECT_EQ(page.reply(2), ok(2, "null"));
    EXPECT_EQ(page.reply(3), ok(3, "null"));
    const std::string refused = page.reply(4);
    // Checks only the start: the id, the error and the argument named, not the reason that
    // follows.
    EXPECT_TRUE(refused.starts_with(R"({"id":4,"err":"invalid args `entries`)")) << refused;
    // "save_dictionary 0" is call 1 and "save_dictionary 1" is call 3, with the read of call 2
    // between them. Call 4 leaves no entry because its arguments were refused.
    EXPECT_EQ(context.calls(),
              (std::vector<std::string>{"save_snippets 0", "save_dictionary 0", "get_dictionary", "save_dictionary 1"}));
    // The line is free again: a later read runs at once.
    page.call(7, "get_dictionary");
    EXPECT_EQ(page.reply(7), ok(7, "null"));
}

TEST(DispatchPool, APanickingPoolBodyEndsItsCallWithTheTaskText) {
    // Replaces the process-wide reporter with one that does nothing and keeps the old one to put
    // back at the end, so later tests get it again.
    auto previous = set_panic_reporter([](std::string_view, std::string_view) {});
    struct Case {
        std::optional<std::string> message;
        std::string error;
    };
    // The quotes inside the message are escaped once by the task text, as the raw string shows,
    // and again when err() makes JSON of it. The second case throws the int, so no message
    // follows.
    const Case cases[] = {
        {"no \"devices\"", R"(task 2 panicked with message "no \"devices\"")"},
        {std::nullopt, "task 2 panicked"},
    };
    for (const auto& c : cases) {
        // A fresh run time: the call's task is number 1, its pool body number 2.
        Runtime runtime(Runtime::Options{.workers = 1});
        TestContext context;
        context.throw_message = c.message;
        Page page(runtime, context);
        page.call(9, "list_microphones");
        EXPECT_EQ(page.reply(9), err(9, c.error));
        // With a single worker, this answer shows that the throw ended only its own call and the
        // run time goes on serving.
        page.call(10, "get_status");
        EXPECT_EQ(page.reply(10), ok(10, encode_status_reply(test_status())));
    }
    set_panic_reporter(previous);
}

TEST(DispatchTask, ABodyThatThrowsInItsTaskAnswersWithTheTaskText) {
    auto previous = set_panic_reporter([](std::string_view, std::string_view) {});
    struct Case {
        std::optional<std::string> message;
        std::string error;
    };
    // The number is 1 here, against 2 for a pool body, because toggle_dictation runs in the call's
    // own task and starts no second one.
    const Case cases[] = {
        {"no \"controller\"", R"(task 1 panicked with message "no \"controller\"")"},
        {std::nullopt, "task 1 panicked"},
    };
    for (const auto& c : cases) {
        Runtime runtime(Runtime::Options{.workers = 1});
        TestContext context;
        context.throw_message = c.message;
        Page page(runtime, context);
        page.call(9, "toggle_dictation");
        EXPECT_EQ(page.reply(9), err(9, c.error));
        page.call(10, "get_status");
        EXPECT_EQ(page.reply(10), ok(10, encode_status_reply(test_status())));
    }
    set_panic_reporter(previous);
}

// Bodies that start programs, reach the network or wait for a running check.
class WaitingContext : public CommandContext {
public:
    AppStatus app_status() override { return test_status(); }
    CommandResult open_link(const std::string&) override { return wait(); }
    CommandResult open_folder(const std::string&) override { return wait(); }
    CommandResult check_for_updates() override { return wait(); }
    CommandResult install_update() override { return wait(); }

    std::atomic<int> waiting{0};
    std::shared_future<void> release;

private:
    // Shared by the four blocking bodies. As in TestContext, the counter goes up before the wait,
    // and the future must be set before a call.
    CommandResult wait() {
        ++waiting;
        const bool released = release.wait_for(kHang) == std::future_status::ready;
        --waiting;
        return released ? CommandResult("null") : CommandResult(std::unexpected("not released"));
    }
};

TEST(DispatchPool, BodiesThatCanBlockLeaveTheWorkersFree) {
    struct Case {
        std::string_view cmd;
        std::string_view args;
    };
    const Case cases[] = {{"open_link", R"({"url":"https://quelvorant.com"})"},
                          {"open_folder", R"({"which":"logs"})"},
                          {"check_for_updates", "{}"},
                          {"install_update", "{}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        // One worker for each case: if the body held it, get_status below could not be answered
        // before the release.
        Runtime runtime(Runtime::Options{.workers = 1});
        WaitingContext context;
        std::promise<void> release;
        context.release = release.get_future().share();
        Page page(runtime, context);
        page.call(1, c.cmd, c.args);
        const auto deadline = std::chrono::steady_clock::now() + kHang;
        while (context.waiting.load() < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(context.waiting.load(), 1);
        page.call(2, "get_status");
        EXPECT_EQ(page.reply(2), ok(2, encode_status_reply(test_status())));
        // The blocked call is still open, so get_status was answered during the wait and not after
        // it.
        EXPECT_FALSE(page.has_reply(1));
        release.set_value();
        EXPECT_EQ(page.reply(1), ok(1, "null"));
    }
}

TEST_F(Dispatch, TheLogQuotesOnlyTheStartOfALongMessage) {
    auto capture = log::CaptureSink::install();
    // A string as the whole message: the reader's error quotes it.
    page.send(json::quote(std::string(100000, 'x')));
    // Has a two-byte UTF-8 character after 300 one-byte ones, so the byte and character counts of
    // this message differ.
    page.send(json::quote(std::string(300, 'y') + "\u00e9" + std::string(100000, 'z')));
    // A bare string carries no id to answer, so nothing may be posted. The wait is short because
    // here silence is the expected result.
    EXPECT_TRUE(page.next(50ms).second.empty());
    const auto lines = capture->matching("dropped a message from the main page: ");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        // The limit covers the whole log line, prefix included, against messages of over 100,000
        // bytes.
        EXPECT_LT(line.message.size(), 400u) << line.message.substr(0, 400);
        EXPECT_NE(line.message.find("bytes)"), std::string::npos) << line.message.substr(0, 400);
    }
}

TEST_F(Dispatch, MessagesThatAreNotCallsAreRefusedOrDropped) {
    auto capture = log::CaptureSink::install();
    struct Case {
        std::string_view text;
        std::string reply;  // empty: dropped
    };
    // The first four have an id that can be read, so the page gets an error under that id. In the
    // other six it is missing, negative, a string or given twice, or the text is no JSON object,
    // so there is no call to answer.
    const Case cases[] = {
        {R"({"id":7,"args":{}})", err(7, "invalid command message: missing field `cmd`")},
        {R"({"id":7,"cmd":"get_status"})", err(7, "invalid command message: missing field `args`")},
        {R"({"id":7,"cmd":"get_status","args":[]})",
         err(7, "invalid command message: invalid type: sequence, expected an object")},
        {R"({"id":7,"cmd":5,"args":{}})",
         err(7, "invalid command message: invalid type: integer `5`, expected a string")},
        {"not json", ""},
        {"[1]", ""},
        {R"({"cmd":"get_status","args":{}})", ""},
        {R"({"id":-1,"cmd":"get_status","args":{}})", ""},
        {R"({"id":"7","cmd":"get_status","args":{}})", ""},
        {R"({"id":1,"id":2,"cmd":"get_status","args":{}})", ""},
    };
    for (const auto& c : cases) {
        page.send(c.text);
        if (c.reply.empty()) {
            EXPECT_TRUE(page.next(50ms).second.empty()) << c.text;
        } else {
            EXPECT_EQ(page.next().second, c.reply) << c.text;
        }
    }
    // Counts the six dropped cases. The four that were answered must not be logged this way as
    // well.
    EXPECT_EQ(capture->matching("dropped a message from the main page: invalid command message: ").size(), 6u);
}

TEST(Wire, RepliesAndEvents) {
    // A result or payload goes in as JSON that is already encoded, while an error is plain text
    // that gets quoted and escaped: its line break becomes the two characters \n.
    EXPECT_EQ(encode_ok(3, "{\"a\":1}"), R"({"id":3,"ok":{"a":1}})");
    EXPECT_EQ(encode_ok(4, "null"), R"({"id":4,"ok":null})");
    EXPECT_EQ(encode_err(5, "Couldn't \"save\"\n"), R"({"id":5,"err":"Couldn't \"save\"\n"})");
    EXPECT_EQ(encode_event("download-progress", R"({"id":"m","done":1,"total":2})"),
              R"({"event":"download-progress","payload":{"id":"m","done":1,"total":2}})");
    EXPECT_EQ(encode_event("mic-test-stopped", "null"), R"({"event":"mic-test-stopped","payload":null})");
}

TEST(Wire, CallsKeepTheirArgumentsAsSent) {
    auto call = parse_call(R"({"cmd":"open_folder","args":{"which":"logs","which":"data"},"id":12})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 12u);
    EXPECT_EQ(call->cmd, "open_folder");
    // Both `which` entries survive parsing. Were they merged here, the argument reader could not
    // report the duplicate. The keys of the message itself may come in any order.
    ASSERT_EQ(call->args.size(), 2u);
}

TEST(ShellWiring, PageMessagesReachTheDispatchAndRepliesTheirWindow) {
    shell::FakeShell shell;
    Runtime runtime(Runtime::Options{.workers = 1});
    TestContext context;
    connect_commands(shell, runtime, context);
    // Stops here if no handler was set, since calling an empty std::function throws.
    ASSERT_TRUE(shell.page_handler);
    shell.page_handler("pill", R"({"id":1,"cmd":"get_status","args":{}})");
    shell.page_handler("main", R"({"id":2,"cmd":"nope_nope","args":{}})");
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    std::vector<std::pair<std::string, std::string>> posted;
    // The fake shell is polled, as the answers may come from other threads. The loop ends at two
    // messages or at the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        posted = shell.posted();
        if (posted.size() == 2) break;
        std::this_thread::sleep_for(1ms);
    }
    // The two replies may arrive in either order. Sorting by label puts "main" before "pill", so
    // the indexes below are fixed.
    std::sort(posted.begin(), posted.end());
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], (std::pair<std::string, std::string>{"main", err(2, "Command nope_nope not found")}));
    EXPECT_EQ(posted[1], (std::pair<std::string, std::string>{"pill", ok(1, encode_status_reply(test_status()))}));
}

}  // namespace
}  // namespace quelvorant::commands
