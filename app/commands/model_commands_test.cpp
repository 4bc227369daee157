// The model commands over a fake download (a script in place of the network)
// and a clock of the test's own. Model files are sparse files of the catalogue's
// exact sizes, so the real catalogue's models count as installed.
#include "app/commands/model_commands.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/commands/event_shell.h"
#include "app/testing/fakes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"

namespace quelvorant::commands {
namespace {

namespace fs = std::filesystem;
using engine::CatalogueEntry;
using engine::EngineError;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Expected = std::expected<void, EngineError>;

// The download's script, run on the download thread.
using Script = std::function<Expected(const fs::path& models_dir, const CatalogueEntry& entry,
                                      const engine::DownloadProgressFn& progress, const engine::CancelFlag& cancel)>;

// Wires ModelCommands to an AppState whose two channels end in this struct, so nothing answers the
// engine requests unless a test does: they queue up until engine_requests() or an UnloadingWorker
// takes them. The lambdas below hold `this`, so the fixture must stay where it was built.
struct ModelFixture {
    explicit ModelFixture(Settings settings = build_default_settings()) {
        auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
        auto [engine_tx, engine_rx] = channel<app::EngineRequest>();
        controller = std::move(inbox_rx);
        engine = std::move(engine_rx);
        // The settings path is handed over as a function that reads settings_file on each call, so
        // a test can still point it elsewhere after the fixture is built, as
        // SettingsThatCannotBeSavedChangeNothing does.
        state = app::new_app_state(app::AppStateParts{shell, sounds, inbox, engine_tx, [] { return false; },
                                                      [this] { return settings_file; }},
                                   std::move(settings));
        CommandServices services{state, nullptr, nullptr, {}, {}, {},
                                 [this] { return Folders{dir / "data", models_dir, dir / "logs"}; }};
        ModelServices models{
            .fetch =
                [this](const fs::path& folder, const CatalogueEntry& entry, const engine::DownloadProgressFn& progress,
                       const engine::CancelFlag& cancel) {
                    // Counted before the script runs, so a script that throws or fails still
                    // counts as a fetch. `script` is looked up at the call, which lets a test
                    // assign it after construction but before its first download.
                    ++fetches;
                    return script(folder, entry, progress, cancel);
                },
            .now = [this] { return Clock::time_point(milliseconds(clock_ms.load())); },
            .longest_wait = milliseconds(300),
            .after_download_released =
                [this] {
                    if (after_released) after_released();
                },
        };
        commands = std::make_unique<ModelCommands>(std::move(services), std::move(models));
    }

    // Notes what the engine worker had been sent when "download-finished" goes out.
    void watch_engine_at_finish() {
        // The callback drains the channel into engine_seen and copies that, so a later
        // engine_requests() still returns what was seen here. Comparing the two lists tells a test
        // whether a request went out before or after the end was announced.
        shell->on_emit = [this](std::string_view event) {
            if (event != "download-finished") return;
            // The event is emitted from a download thread while the test's thread may be in
            // engine_requests(), and both append to engine_seen.
            std::lock_guard lock(engine_mutex);
            while (auto request = engine.try_recv()) engine_seen.push_back(request->index());
            engine_before_finished = engine_seen;
        };
    }
    // The body runs before any member is destroyed, so a download still running finds its script,
    // clock and folders in place. Flags are set first because a script such as until_cancelled()
    // would otherwise never return and the wait would run out its 10 s.
    ~ModelFixture() {
        // No download may outlive the folder and the fixture.
        {
            // Held for this inner block and not across the wait, since a download thread that
            // needs the lock to take its flag out of the map could then never end.
            std::lock_guard lock(state->download_cancels_lock);
            for (auto& [id, flag] : state->download_cancels) flag->store(true);
        }
        EXPECT_TRUE(commands->wait_for_downloads(milliseconds(10000)));
    }

    // A failed ASSERT leaves just this helper, so the test carries on after it. Call it before a
    // test ends: locals declared after the fixture and captured by a script are destroyed before
    // ~ModelFixture gets to wait for the downloads.
    void wait() { ASSERT_TRUE(commands->wait_for_downloads(milliseconds(10000))); }

    // Every request the engine worker got since the last call.
    std::vector<std::size_t> engine_requests() {
        std::lock_guard lock(engine_mutex);
        while (auto m = engine.try_recv()) engine_seen.push_back(m->index());
        // Handing the list over and leaving an empty one is what makes the result "since the last
        // call"; it also includes what watch_engine_at_finish() had already drained.
        return std::exchange(engine_seen, {});
    }

    // Looks the entry up in the JSON that list_models() returns, so the tests check what the page
    // receives and not the state behind it. An unknown id fails the test and gives an empty value.
    json::Value model(std::string_view id) {
        auto list = commands->list_models();
        EXPECT_TRUE(list);
        auto parsed = json::parse(*list);
        for (const auto& entry : parsed->as_array())
            for (const auto& member : entry.as_object())
                if (member.key == "id" && member.value.as_string() == id) return entry;
        ADD_FAILURE() << "no entry " << id;
        return {};
    }

    // Makes a file of the given length without writing its contents, so a model of 668757119 bytes
    // is quick to set up. Missing parent folders are created, and a file already at the path is
    // emptied first.
    static void sparse(const fs::path& path, std::uint64_t bytes) {
        fs::create_directories(path.parent_path());
        { std::ofstream(path, std::ios::binary); }
        // resize_file needs a file that exists, hence the stream opened just before; its braces
        // close it again before the length changes.
        fs::resize_file(path, bytes);
    }

    log::CaptureSink::Installed log = log::CaptureSink::install();
    // Declaration order matters here: models_dir and settings_file are built from `dir`, and
    // members are destroyed in reverse, so the folder outlives the state and the commands that use
    // it.
    quelvorant::testing::TempDir dir;
    fs::path models_dir = dir / "models";
    fs::path settings_file = dir / "settings.json";
    std::shared_ptr<testing::EventShell> shell = std::make_shared<testing::EventShell>();
    std::shared_ptr<app::testing::RecordingSounds> sounds = std::make_shared<app::testing::RecordingSounds>();
    Receiver<app::ControllerMessage> controller;
    Receiver<app::EngineRequest> engine;
    std::mutex engine_mutex;
    std::vector<std::size_t> engine_seen;
    // Written on a download thread and read by the tests without the lock, so read it after
    // wait().
    std::vector<std::size_t> engine_before_finished;
    std::shared_ptr<app::AppState> state;
    // Time stands still unless a script moves it, which makes throttling and durations exact. It
    // is atomic because a script adds to it on the download thread. The start is 3,600,000 ms, one
    // hour after the clock's epoch.
    std::atomic<std::int64_t> clock_ms{3'600'000};
    std::atomic<int> fetches{0};
    // Must be set before a download that is meant to fetch: calling an empty std::function throws
    // std::bad_function_call on the download thread.
    Script script;
    std::function<void()> after_released;  // set before the first download
    // Declared last and so destroyed first, while the state, shell and channels it was given are
    // still there.
    std::unique_ptr<ModelCommands> commands;
};

// These two are positions in the app::EngineRequest variant, as index() returns them, so
// reordering its alternatives means changing them here too.
constexpr std::size_t kLoadSelected = 0;
constexpr std::size_t kUnload = 1;

// The lookup result is dereferenced unchecked, so the id must be one the catalogue holds.
const CatalogueEntry& entry_of(std::string_view id) { return *engine::find_model(id); }

// Stands in for a download that obeys its cancel flag within about a millisecond. It has no time
// limit: without a cancel, a delete or the fixture's destructor setting the flag it runs on.
Expected until_cancelled(const engine::CancelFlag& cancel) {
    while (!cancel.load()) std::this_thread::sleep_for(milliseconds(1));
    return std::unexpected(EngineError::download_cancelled());
}

// Builds the exact payload text, so key order counts. finished("parakeet_v3", false, true) gives
// {"id":"parakeet_v3","ok":false,"cancelled":true,"error":null}; an empty error becomes null, any
// other is quoted as JSON. The doubled braces are fmt's escape for single ones.
std::string finished(std::string_view id, bool ok, bool cancelled, std::string_view error = {}) {
    return fmt::format(R"({{"id":"{}","ok":{},"cancelled":{},"error":{}}})", id, ok, cancelled,
                       error.empty() ? std::string("null") : json::quote(error));
}

// Returns the value as JSON text, so a string keeps its quotes while 1000 and true come back bare.
// The bare word "missing" is not valid JSON and therefore cannot be mistaken for a real value.
std::string member(const json::Value& entry, std::string_view key) {
    for (const auto& m : entry.as_object())
        if (m.key == key) return json::write(m.value, json::Style::Compact);
    return "missing";
}

TEST(ModelDownload, ARegisteredDownloadIsShownAndASecondCallStartsNothing) {
    ModelFixture f;
    std::atomic<bool> started{false};
    f.script = [&](const fs::path& dir, const CatalogueEntry& entry, const auto&, const auto& cancel) {
        // The part file is written before `started` is set, so once the test sees the flag,
        // partial_bytes must read 1000.
        ModelFixture::sparse(engine::partial_path(dir, entry), 1000);
        started = true;
        return until_cancelled(cancel);
    };
    EXPECT_EQ(f.commands->download_model("parakeet_v3"), "null");
    EXPECT_EQ(f.shell->payloads("status").size(), 1u);
    // 668757119 bytes is 668.76 million; the log cuts this to 668 and does not round it up to 669.
    EXPECT_EQ(f.log->matching("downloading parakeet_v3 (668 MB)").size(), 1u);

    const auto listed = f.model("parakeet_v3");
    // The script reports no progress, so this is the state from registration alone: zero done,
    // with the catalogue's size as the total.
    EXPECT_EQ(member(listed, "download"), R"({"done":0,"total":668757119})");
    EXPECT_EQ(member(listed, "installed"), "false");

    // The second call answers like the first while the download runs. That it started nothing
    // shows below, where the fetch count is still 1 and a single end is announced.
    EXPECT_EQ(f.commands->download_model("parakeet_v3"), "null");
    while (!started) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(member(f.model("parakeet_v3"), "partial_bytes"), "1000");

    EXPECT_EQ(f.commands->cancel_download("parakeet_v3"), "null");
    f.wait();
    EXPECT_EQ(f.fetches.load(), 1);
    EXPECT_EQ(f.shell->payloads("download-finished"), std::vector{finished("parakeet_v3", false, true)});
    EXPECT_EQ(f.log->matching("download of parakeet_v3 cancelled").size(), 1u);
    // One status event when the download was registered and one when it was gone again.
    EXPECT_EQ(f.shell->payloads("status").size(), 2u);
    // Read without the lock, since no download thread runs after the wait.
    EXPECT_TRUE(f.state->download_cancels.empty());
    EXPECT_TRUE(f.state->status.downloads.empty());
    EXPECT_EQ(member(f.model("parakeet_v3"), "download"), "null");
    EXPECT_TRUE(f.engine_requests().empty());
}

TEST(ModelDownload, AnInstalledModelIsNotDownloadedAgain) {
    ModelFixture f;
    // A file of exactly the catalogue's size is what makes the model count as installed.
    ModelFixture::sparse(engine::model_path(f.models_dir, entry_of("parakeet_v3")), entry_of("parakeet_v3").bytes());
    // This script would report success if it were called, so the fetch count, not an error, is
    // what shows that the download was skipped.
    f.script = [](const auto&, const auto&, const auto&, const auto&) { return Expected{}; };
    EXPECT_EQ(f.commands->download_model("parakeet_v3"), "null");
    f.wait();
    EXPECT_EQ(f.fetches.load(), 0);
    EXPECT_TRUE(f.shell->payloads("status").empty());
    EXPECT_EQ(member(f.model("parakeet_v3"), "installed"), "true");
}

TEST(ModelDownload, ProgressIsThrottledMonotonicAndEndsAtTheTotal) {
    struct Report {
        std::uint64_t done;
        std::uint64_t total;
    };
    const std::uint64_t size = entry_of("whisper_large_v3_turbo").bytes();
    struct Case {
        std::string name;
        std::vector<Report> reports;  // one every 100 ms
        std::vector<std::string> events;
    };
    auto event = [](std::uint64_t done, std::uint64_t total) {
        return fmt::format(R"({{"id":"whisper_large_v3_turbo","done":{},"total":{}}})", done, total);
    };
    // With reports at 0, 100, 200 ms and so on, 200 ms is under the 250 ms interval and 300 ms is
    // past it, hence every third report. In the first case the one at 1000 ms follows an event by
    // only 100 ms and still goes out, because it reaches the total. In the third, 500 goes out at
    // 0 ms, the smaller values after it are held back, 600 passes at 500 ms, and 1000 is added at
    // the end.
    const Case cases[] = {
        {"the first report, every third after it, and the last",
         {{0, 1000}, {100, 1000}, {200, 1000}, {300, 1000}, {400, 1000}, {500, 1000}, {600, 1000}, {700, 1000},
          {800, 1000}, {900, 1000}, {1000, 1000}},
         {event(0, 1000), event(300, 1000), event(600, 1000), event(900, 1000), event(1000, 1000)}},
        {"a zero total is the catalogue's size",
         {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {size, 0}},
         {event(0, size), event(300, size), event(size, size)}},
        {"a part file started over shows nothing until it is past the last event",
         {{500, 1000}, {0, 1000}, {0, 1000}, {0, 1000}, {300, 1000}, {600, 1000}},
         {event(500, 1000), event(600, 1000), event(1000, 1000)}},
        {"a download that never reports the total still ends with it",
         {{0, size}, {400, size}},
         {event(0, size), event(size, size)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.script = [&](const fs::path& dir, const CatalogueEntry& entry, const engine::DownloadProgressFn& progress,
                       const auto&) {
            for (const auto& report : c.reports) {
                progress(report.done, report.total);
                // Advanced after the report, so the first one is made at the starting time and
                // each later one 100 ms further on.
                f.clock_ms += 100;
            }
            ModelFixture::sparse(engine::model_path(dir, entry), entry.bytes());
            return Expected{};
        };
        EXPECT_EQ(f.commands->download_model("whisper_large_v3_turbo"), "null");
        f.wait();
        // Compares whole lists, so an extra, missing or reordered event fails as well as a wrong
        // number.
        EXPECT_EQ(f.shell->payloads("download-progress"), c.events);
    }
}

TEST(ModelDownload, OnlyTheSelectedModelIsLoadedAndBeforeTheEndIsAnnounced) {
    struct Case {
        std::string id;
        std::vector<std::size_t> engine_before_finished;
    };
    const Case cases[] = {{"parakeet_v3", std::vector<std::size_t>{kLoadSelected}}, {"whisper_large_v3_turbo", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ModelFixture f;  // the default settings select parakeet_v3
        f.watch_engine_at_finish();
        f.script = [&](const fs::path& dir, const CatalogueEntry& entry, const auto& progress, const auto&) {
            progress(0, entry.bytes());
            // 2500 ms of the fixture's clock, which the log line below gives as "2 s".
            f.clock_ms += 2500;
            ModelFixture::sparse(engine::model_path(dir, entry), entry.bytes());
            progress(entry.bytes(), entry.bytes());
            return Expected{};
        };
        EXPECT_EQ(f.commands->download_model(c.id), "null");
        f.wait();
        EXPECT_EQ(f.engine_before_finished, c.engine_before_finished);
        // The full list equals the one noted when the end went out, so nothing more was sent to
        // the engine afterwards.
        EXPECT_EQ(f.engine_requests(), c.engine_before_finished);
        EXPECT_EQ(f.shell->payloads("download-finished"), std::vector{finished(c.id, true, false)});
        EXPECT_EQ(f.log->matching(fmt::format("downloaded {} in 2 s", c.id)).size(), 1u);
        const auto listed = f.model(c.id);
        EXPECT_EQ(member(listed, "installed"), "true");
        EXPECT_EQ(member(listed, "partial_bytes"), "0");
    }
}

// Settings naming a model that can never be installed leave the user nothing to
// dictate with: the first model downloaded then is chosen, as a Use would.
TEST(ModelDownload, AModelDownloadedWhileTheSelectedOneCannotBeUsedIsSelected) {
    struct Case {
        std::string name;
        std::string selected;
        std::string language;
        std::string downloaded;
        std::string model_after;
        std::string language_after;
    };
    // In the first case "ja" is not among parakeet_v3's languages, so it becomes "en". In the
    // second "de" stays, as the Whisper model takes any language. In the third the selected model
    // could still be downloaded, so the choice stands and nothing is saved.
    const Case cases[] = {
        {"selected without a published file", "parakeet_unified_en", "ja", "parakeet_v3", "parakeet_v3", "en"},
        {"selected id unknown", "my_own_model", "de", "whisper_large_v3_turbo", "whisper_large_v3_turbo", "de"},
        {"selected usable though not installed", "parakeet_v3", "de", "whisper_large_v3_turbo", "parakeet_v3", "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings stored;
        stored.model = c.selected;
        stored.language = c.language;
        ModelFixture f(stored);
        f.watch_engine_at_finish();
        f.script = [](const fs::path& dir, const CatalogueEntry& entry, const auto&, const auto&) {
            ModelFixture::sparse(engine::model_path(dir, entry), entry.bytes());
            return Expected{};
        };
        EXPECT_EQ(f.commands->download_model(c.downloaded), "null");
        f.wait();

        const bool chosen = c.model_after == c.downloaded;
        const Settings memory = app::settings_snapshot(*f.state);
        EXPECT_EQ(memory.model, c.model_after);
        EXPECT_EQ(memory.language, c.language_after);
        // The fixture starts without a settings file, so its existence shows that a choice was
        // saved.
        EXPECT_EQ(fs::exists(f.settings_file), chosen);
        if (chosen) {
            EXPECT_EQ(load_settings(f.settings_file), memory);
        }
        // Nobody asked for new settings here, so the page has to be sent them as an event;
        // select_model() instead gives them as its reply.
        EXPECT_EQ(f.shell->payloads("settings"),
                  chosen ? std::vector{encode_settings_reply(memory)} : std::vector<std::string>{});
        EXPECT_EQ(f.engine_before_finished, chosen ? std::vector{kLoadSelected} : std::vector<std::size_t>{});
        EXPECT_EQ(f.log->matching(fmt::format("model set to {} (the selected {} cannot be used)", c.downloaded,
                                              c.selected))
                      .size(),
                  chosen ? 1u : 0u);
        EXPECT_EQ(member(f.model(c.downloaded), "selected"), chosen ? "true" : "false");
    }
}

TEST(ModelDownload, AFailureIsLoggedAndToldToThePage) {
    ModelFixture f;
    // The return type is spelled out because the body returns std::unexpected, which would
    // otherwise be deduced as a type of its own.
    f.script = [](const auto&, const auto&, const auto&, const auto&) -> Expected {
        return std::unexpected(EngineError::checksum_mismatch());
    };
    EXPECT_EQ(f.commands->download_model("parakeet_v3"), "null");
    f.wait();
    const std::string text = EngineError::checksum_mismatch().display();
    EXPECT_EQ(f.shell->payloads("download-finished"), std::vector{finished("parakeet_v3", false, false, text)});
    const auto warned = f.log->matching("download of parakeet_v3 failed: " + text);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, kModelsTarget);
    // parakeet_v3 is the selected model, yet a failed download must not make the engine load it.
    EXPECT_TRUE(f.engine_requests().empty());
}

TEST(ModelDownload, AThrowingDownloadStillEndsAndUnregisters) {
    ModelFixture f;
    f.script = [](const auto&, const auto&, const auto&, const auto&) -> Expected {
        // An exception that left the thread's function would end the whole program, so the
        // download thread has to catch it and still announce the end and free the name.
        throw std::runtime_error("disk on fire");
    };
    EXPECT_EQ(f.commands->download_model("parakeet_v3"), "null");
    f.wait();
    EXPECT_EQ(f.shell->payloads("download-finished").size(), 1u);
    EXPECT_TRUE(f.state->download_cancels.empty());
}

// ---- delete_model ----------------------------------------------------------------------------

// Answers the engine worker's Unload, noting whether the files were still there.
struct UnloadingWorker {
    explicit UnloadingWorker(ModelFixture& f, const CatalogueEntry& entry)
        : thread([&f, &entry, this] {
              // Takes the next request off the channel, so the Unload no longer shows in
              // engine_requests() later. If none arrives in 10 s, or it is of another kind, the
              // thread leaves without a reply and unloaded_id stays empty.
              auto request = f.engine.recv_timeout(std::chrono::seconds(10));
              auto* got = std::get_if<app::EngineRequest>(&request);
              if (!got) return;
              auto* unload = std::get_if<app::engine_request::Unload>(got);
              if (!unload) return;
              unloaded_id = unload->id;
              part_left = fs::exists(engine::partial_path(f.models_dir, entry));
              model_left = fs::exists(engine::model_path(f.models_dir, entry));
              // Sent last: the reply lets delete_model() go on to the files, so looking at them
              // after it would race with the deletion.
              unload->reply.send({});
          }) {}
    ~UnloadingWorker() {
        // A test may already have joined the thread to read the fields, and joining twice is an
        // error.
        if (thread.joinable()) thread.join();
    }
    std::string unloaded_id;
    bool part_left = false;
    bool model_left = false;
    // Declared after the fields it writes, because members are initialised in this order and the
    // thread starts running as soon as it is constructed.
    std::thread thread;
};

TEST(ModelDelete, ADownloadOfTheModelIsStoppedFirstAndItsPartFileGoes) {
    for (const bool cancel_first : {false, true}) {
        SCOPED_TRACE(cancel_first ? "delete right after cancel" : "delete with no cancel");
        ModelFixture f;
        const auto& entry = entry_of("parakeet_v3");
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
        f.script = [&](const fs::path& dir, const CatalogueEntry& e, const auto&, const auto& cancel) {
            ModelFixture::sparse(engine::partial_path(dir, e), 4096);
            started = true;
            auto result = until_cancelled(cancel);
            ended = true;
            return result;
        };
        ASSERT_EQ(f.commands->download_model("parakeet_v3"), "null");
        while (!started) std::this_thread::sleep_for(milliseconds(1));
        // A download already cancelled but not yet ended must be waited for just like a running
        // one.
        if (cancel_first) f.commands->cancel_download("parakeet_v3");
        {
            UnloadingWorker worker(f, entry);
            EXPECT_EQ(f.commands->delete_model("parakeet_v3"), "null");
            // The script sets this on its way out, so delete_model() answered after the download
            // had stopped and not merely after asking it to.
            EXPECT_TRUE(ended);
        }
        f.wait();
        EXPECT_FALSE(fs::exists(engine::partial_path(f.models_dir, entry)));
        EXPECT_FALSE(fs::exists(engine::model_path(f.models_dir, entry)));
        EXPECT_EQ(f.engine_requests(), std::vector{kLoadSelected});
        EXPECT_EQ(f.shell->payloads("download-finished"), std::vector{finished("parakeet_v3", false, true)});
        EXPECT_EQ(f.log->matching("deleted parakeet_v3: ok").size(), 1u);
    }
}

// The delete waits its 300 ms for the download in vain, and again for the engine, then answers.
// The download finishes its file after that, and its own thread has to remove it and report the
// end as cancelled although the fetch succeeded.
TEST(ModelDelete, ADownloadThatOutlivesTheWaitNeverLeavesItsFile) {
    ModelFixture f;
    const auto& entry = entry_of("whisper_large_v3_turbo");
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool go_on = false;
    // Deaf to the cancel: it finishes its file only once the deletion is over.
    f.script = [&](const fs::path& dir, const CatalogueEntry& e, const auto&, const auto&) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go_on; });
        ModelFixture::sparse(engine::model_path(dir, e), e.bytes());
        return Expected{};
    };
    ASSERT_EQ(f.commands->download_model(std::string(entry.id)), "null");
    {
        std::unique_lock lock(mutex);
        // Makes sure the delete meets a download that is already inside its script.
        changed.wait(lock, [&] { return started; });
    }
    EXPECT_EQ(f.commands->delete_model(std::string(entry.id)), "null");  // nobody answers the Unload either
    {
        std::lock_guard lock(mutex);
        // Changed under the mutex so that the script cannot check the flag, miss the notification
        // and then sleep on.
        go_on = true;
    }
    changed.notify_all();
    f.wait();
    EXPECT_FALSE(fs::exists(engine::model_path(f.models_dir, entry)));
    EXPECT_EQ(f.shell->payloads("download-finished"), std::vector{finished(entry.id, false, true)});
    EXPECT_EQ(f.log->matching("did not stop in time").size(), 1u);
    // The Unload is still in the channel because no worker took it. The reload follows even though
    // the deleted model is not the selected one. The extra parentheses keep the macro from
    // splitting the list at its comma.
    EXPECT_EQ(f.engine_requests(), (std::vector{kUnload, kLoadSelected}));
}

// Download pressed once Discard or Delete has answered: the stopped download's
// thread is held right after it let the delete answer, and the new one must start.
TEST(ModelDelete, ADownloadAfterTheDeleteAnsweredAlwaysStarts) {
    ModelFixture f;
    const auto& entry = entry_of("parakeet_v3");
    std::atomic<int> started{0};
    f.script = [&](const fs::path& dir, const CatalogueEntry& e, const auto&, const auto& cancel) {
        // The first run leaves a part file and waits for its cancel; the second completes the
        // model.
        if (++started == 1) {
            ModelFixture::sparse(engine::partial_path(dir, e), 4096);
            return until_cancelled(cancel);
        }
        ModelFixture::sparse(engine::model_path(dir, e), e.bytes());
        return Expected{};
    };
    std::mutex mutex;
    std::condition_variable changed;
    bool go_on = false;
    std::atomic<int> releases{0};
    f.after_released = [&] {
        // Holds the first download's thread alone; the second must pass freely or f.wait() would
        // run out.
        if (++releases != 1) return;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return go_on; });
    };

    ASSERT_EQ(f.commands->download_model("parakeet_v3"), "null");
    while (started == 0) std::this_thread::sleep_for(milliseconds(1));
    {
        UnloadingWorker worker(f, entry);
        EXPECT_EQ(f.commands->delete_model("parakeet_v3"), "null");
    }
    // The stopped download's thread is still held at this point, so it must no longer count as a
    // download in progress.
    EXPECT_EQ(f.commands->download_model("parakeet_v3"), "null");
    {
        std::lock_guard lock(mutex);
        go_on = true;
    }
    changed.notify_all();
    f.wait();
    EXPECT_EQ(f.fetches.load(), 2);
    EXPECT_EQ(f.log->matching("downloading parakeet_v3").size(), 2u);
    EXPECT_EQ(member(f.model("parakeet_v3"), "installed"), "true");
    // The order matters: the stopped download's end comes before the new one's success.
    EXPECT_EQ(f.shell->payloads("download-finished"),
              (std::vector{finished("parakeet_v3", false, true), finished("parakeet_v3", true, false)}));
}

// The download thread fails after its download ended (here the page's event
// throws): a delete waiting for it must still answer, and the name come free.
TEST(ModelDelete, ADownloadThreadThatFailsAfterEndingStillLetsTheDeleteAnswer) {
    // On the heap so that the failure path below can let go of it without running its destructor.
    auto f = std::make_unique<ModelFixture>();
    const auto& entry = entry_of("parakeet_v3");
    std::atomic<bool> started{false};
    f->script = [&](const fs::path& dir, const CatalogueEntry& e, const auto&, const auto& cancel) {
        ModelFixture::sparse(engine::partial_path(dir, e), 4096);
        started = true;
        return until_cancelled(cancel);
    };
    std::atomic<bool> fail_once{true};
    f->shell->on_emit = [&](std::string_view event) {
        // Throws for the first end only, so the second download can finish normally. The failed
        // announcement is not recorded by the shell, which is why a single payload is expected at
        // the end.
        if (event == "download-finished" && fail_once.exchange(false)) throw std::runtime_error("the page went away");
    };
    ASSERT_EQ(f->commands->download_model("parakeet_v3"), "null");
    while (!started) std::this_thread::sleep_for(milliseconds(1));

    std::promise<CommandResult> reply;
    auto answered = reply.get_future();
    // Run on a thread of its own so that a delete that hangs fails the test after 10 s instead of
    // blocking it. A working one needs far less, even with nobody to answer its Unload.
    std::thread deleting([&] { reply.set_value(f->commands->delete_model("parakeet_v3")); });
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Leave the waiting delete what it still holds, so that the failure is only this test's.
        deleting.detach();
        (void)f.release();
        FAIL() << "delete_model never answered";
    }
    deleting.join();
    EXPECT_EQ(answered.get(), "null");
    EXPECT_FALSE(fs::exists(engine::partial_path(f->models_dir, entry)));

    // The name is free: the next download starts.
    started = false;
    EXPECT_EQ(f->commands->download_model("parakeet_v3"), "null");
    // An ASSERT, because if the download had not started the loop below would spin for ever.
    ASSERT_EQ(f->log->matching("downloading parakeet_v3").size(), 2u) << "the name is still taken";
    while (!started) std::this_thread::sleep_for(milliseconds(1));
    f->commands->cancel_download("parakeet_v3");
    f->wait();
    EXPECT_EQ(f->shell->payloads("download-finished"), std::vector{finished("parakeet_v3", false, true)});
    EXPECT_TRUE(f->state->status.downloads.empty());
}

TEST(ModelDelete, TheEngineLetsGoFirstThenTheFilesGoAndTheSelectedModelIsLoadedAgain) {
    ModelFixture f;
    const auto& entry = entry_of("parakeet_v3");
    ModelFixture::sparse(engine::model_path(f.models_dir, entry), entry.bytes());
    ModelFixture::sparse(engine::partial_path(f.models_dir, entry), 10);
    {
        UnloadingWorker worker(f, entry);
        EXPECT_EQ(f.commands->delete_model("parakeet_v3"), "null");
        // Joined by hand before the fields are read, since the worker thread writes them.
        worker.thread.join();
        EXPECT_EQ(worker.unloaded_id, "parakeet_v3");
        // Both files were still there when the Unload arrived, which fixes the order: the engine
        // lets go first, then the files are deleted.
        EXPECT_TRUE(worker.model_left);
        EXPECT_TRUE(worker.part_left);
    }
    EXPECT_FALSE(fs::exists(engine::model_path(f.models_dir, entry)));
    EXPECT_FALSE(fs::exists(engine::partial_path(f.models_dir, entry)));
    EXPECT_EQ(f.engine_requests(), std::vector{kLoadSelected});
}

TEST(ModelDelete, MissingFilesAndAWorkerThatNeverAnswersAreNoError) {
    ModelFixture f;
    EXPECT_EQ(f.commands->delete_model("whisper_large_v3_turbo"), "null");
    EXPECT_EQ(f.log->matching("deleted whisper_large_v3_turbo: ok").size(), 1u);
    // With no worker the wait for the engine runs out after 300 ms, and the delete goes on and
    // counts as a success.
    EXPECT_EQ(f.engine_requests(), (std::vector{kUnload, kLoadSelected}));
}

TEST(ModelDelete, AFileThatCannotBeDeletedIsReportedAndTheModelStillReloads) {
    ModelFixture f;
    const auto& entry = entry_of("parakeet_v3");
    // A folder with something in it where the model file should be.
    ModelFixture::sparse(engine::model_path(f.models_dir, entry) / "inside", 1);
    const auto reply = f.commands->delete_model("parakeet_v3");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Couldn't delete the model: ")) << reply.error();
    EXPECT_EQ(f.log->matching("deleted parakeet_v3: failed").size(), 1u);
    // The engine was told to let go before the deletion failed, so it has to be told to load the
    // selected model again in this case too.
    EXPECT_EQ(f.engine_requests(), (std::vector{kUnload, kLoadSelected}));
}

// ---- select_model and unknown ids ------------------------------------------------------------

TEST(ModelSelect, TheLanguageFollowsWhatTheModelSupports) {
    struct Case {
        std::string model;
        std::string language;
        std::string expected;
    };
    // "auto" survives only on the model that takes any language. On the others a language from the
    // model's list is kept, as "de" on parakeet_v3, and one outside it becomes "en", as "ja" there
    // or "de" on the English model.
    const Case cases[] = {
        {"whisper_large_v3_turbo", "auto", "auto"}, {"whisper_large_v3_turbo", "ja", "ja"},
        {"parakeet_unified_en", "de", "en"},        {"parakeet_unified_en", "auto", "en"},
        {"parakeet_v3", "de", "de"},                {"parakeet_v3", "auto", "en"},
        {"parakeet_v3", "EN", "en"},                {"parakeet_v3", "ja", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " with " + c.language);
        ModelFixture f;
        {
            // Changes the settings in memory alone; the file read back below therefore comes from
            // select_model().
            std::unique_lock lock(f.state->settings_lock);
            f.state->settings.language = c.language;
        }
        const auto reply = f.commands->select_model(c.model);
        ASSERT_TRUE(reply) << reply.error();
        const Settings stored = load_settings(f.settings_file);
        EXPECT_EQ(stored.model, c.model);
        EXPECT_EQ(stored.language, c.expected);
        EXPECT_EQ(*reply, encode_settings_reply(stored));
        // None of these models has a file in the fixture, so the engine is told to load the
        // selection whether or not it is installed.
        EXPECT_EQ(f.engine_requests(), std::vector{kLoadSelected});
        EXPECT_EQ(f.shell->payloads("status").size(), 1u);
        EXPECT_EQ(f.log->matching("model set to " + c.model).size(), 1u);
        EXPECT_EQ(member(f.model(c.model), "selected"), "true");
    }
}

TEST(ModelSelect, SettingsThatCannotBeSavedChangeNothing) {
    ModelFixture f;
    f.settings_file = f.dir / "missing" / "folder" / "settings.json";
    fs::create_directories(f.dir / "missing");
    { std::ofstream(f.dir / "missing" / "folder"); }  // a file where the folder should be
    const auto reply = f.commands->select_model("whisper_large_v3_turbo");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Couldn't save settings: ")) << reply.error();
    // A failed save must leave memory as it was, or the running program and the file would
    // disagree. The checks after it cover the engine, the page and the log.
    EXPECT_EQ(app::settings_snapshot(*f.state).model, "parakeet_v3");
    EXPECT_TRUE(f.engine_requests().empty());
    EXPECT_TRUE(f.shell->payloads("status").empty());
    EXPECT_TRUE(f.log->matching("model set to").empty());
}

TEST(ModelIds, UnknownIdsAreRefusedAndCancellingOneChangesNothing) {
    ModelFixture f;
    // Ids are matched exactly: a different case, a trailing space and an empty string are all
    // refused.
    for (const std::string id : {"nope", "Parakeet_v3", "parakeet_v3 ", ""}) {
        SCOPED_TRACE(id);
        const std::string error = "Unknown model \"" + id + "\"";
        EXPECT_EQ(f.commands->download_model(id), std::unexpected(error));
        EXPECT_EQ(f.commands->delete_model(id), std::unexpected(error));
        EXPECT_EQ(f.commands->select_model(id), std::unexpected(error));
        // Cancelling is no error when there is nothing to cancel, so a cancel that arrives after
        // the download has ended does no harm either.
        EXPECT_EQ(f.commands->cancel_download(id), "null");
    }
    EXPECT_EQ(f.fetches.load(), 0);
    EXPECT_TRUE(f.engine_requests().empty());
    EXPECT_EQ(f.shell->size(), 0u);
}

TEST(ModelList, EveryCatalogueModelIsDescribedInOrder) {
    ModelFixture f;
    ModelFixture::sparse(engine::partial_path(f.models_dir, entry_of("whisper_large_v3_turbo")), 777);
    const auto list = f.commands->list_models();
    ASSERT_TRUE(list);
    // The whole reply is compared as text, so adding a field or changing the key or catalogue
    // order means editing this. The raw strings use the delimiter j because names such as
    // "Parakeet v3 (25 European languages)" contain a closing parenthesis followed by a quote,
    // which would end a plain raw string.
    EXPECT_EQ(*list,
              R"j([{"id":"parakeet_unified_en","name":"Parakeet Unified English","languages":["en"],"any_language":false,)j"
              R"j("bytes":0,"installed":false,"selected":false,"recommended":false,"uses_vocabulary_prompt":false,)j"
              R"j("download":null,"partial_bytes":0},)j"
              R"j({"id":"parakeet_v3","name":"Parakeet v3 (25 European languages)","languages":["bg","hr","cs","da",)j"
              R"j("nl","en","et","fi","fr","de","el","hu","it","lv","lt","mt","pl","pt","ro","sk","sl","es","sv","ru",)j"
              R"j("uk"],"any_language":false,"bytes":668757119,"installed":false,"selected":true,"recommended":false,)j"
              R"j("uses_vocabulary_prompt":false,"download":null,"partial_bytes":0},)j"
              R"j({"id":"whisper_large_v3_turbo","name":"Whisper large-v3-turbo (99 languages)","languages":[],)j"
              R"j("any_language":true,"bytes":874188075,"installed":false,"selected":false,"recommended":false,)j"
              R"j("uses_vocabulary_prompt":true,"download":null,"partial_bytes":777}])j");
}

// ---- the catalogue's addresses -----------------------------------------------------------------

TEST(ModelCatalogue, DownloadAddressesAreBuiltFromTheirPins) {
    const std::map<std::string, std::string> expected = {
        {"parakeet_v3",
         "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/35156454d1a39de06863303dd209fd2bed6ee079/"
         "ggml-parakeet-tdt-0.6b-v3-q8_0.bin"},
        {"whisper_large_v3_turbo",
         "https://huggingface.co/ggerganov/whisper.cpp/resolve/0b364b566045a405be7225ee1e415a073e04da77/"
         "ggml-large-v3-turbo-q8_0.bin"},
    };
    std::map<std::string, std::string> built;
    for (const auto& entry : engine::catalogue()) {
        // An entry without a pin has no address to build, so it must not appear in the expected
        // map.
        if (!entry.pin) continue;
        built[std::string(entry.id)] = engine::model_url(entry, *entry.pin);
        std::printf("%s: %s\n", std::string(entry.id).c_str(), built[std::string(entry.id)].c_str());
    }
    // Comparing the maps catches both a changed address and a pinned model that was added or
    // dropped, so a new pin needs its full address above.
    EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace quelvorant::commands
