// The command bodies over the real Windows pieces under Wine: the clipboard, the
// microphone list, the Run value, the default handler and the sound output. The
// test's HOME holds an .asoundrc whose default device records what is played and
// offers a capture device.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "app/commands/dispatch.h"
#include "app/commands/program_commands.h"
#include "app/controller/platform_adapters.h"
#include "app/lib/launch_at_login.h"
#include "app/sounds/sound_player.h"
#include "app/testing/fakes.h"
#include "core/os/files.h"
#include "core/testing/blocked_saves.h"
#include "core/os/text.h"
#include "core/testing/temp_dir.h"
#include "platform/autostart/autostart.h"

namespace quelvorant::commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The shared state takes its sounds through the SoundPlayer interface, so this adapter forwards a
// cue to a real sound thread. With the recording fake in its place nothing would reach the output
// device, and the preview test would have nothing to measure.
class SoundThread final : public app::SoundPlayer {
public:
    void play_cue(std::string_view set, Cue cue, float volume) override { sounds::play_cue(player_, set, cue, volume); }

private:
    sounds::SoundPlayer player_ = sounds::start_sound_thread();
};

// The program's command context over the real pieces, with its files in a folder of its own.
struct RealCommands {
    // The lambdas set up here capture `this`, so the object has to stay at the address where it
    // was built.
    RealCommands() {
        Settings settings;
        // Off whatever the built-in default is, so that a save with `true` is a real change.
        settings.launch_at_login = false;
        auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
        auto [engine, engine_rx] = channel<app::EngineRequest>();
        // No test here reads these receivers; holding them keeps the channels' receiving ends
        // alive while the commands send.
        controller = std::move(inbox_rx);
        engine_worker = std::move(engine_rx);
        state = app::new_app_state(app::AppStateParts{std::make_shared<app::testing::RecordingShell>(),
                                                      std::make_shared<SoundThread>(), inbox, engine,
                                                      [] { return false; }, [this] { return dir / "settings.json"; }},
                                   settings);
        // The clipboard, microphones, Run value and default handler stay the system's own. Just
        // the word lists and folders are pointed into the test's directory, so a run doesn't touch
        // the user's files.
        auto services = system_command_services(state, app::make_system_paste(), app::make_system_microphone());
        services.word_lists = [this] {
            return app::WordListPaths{dir / "dictionary.json", dir / "corrections.json", dir / "snippets.json"};
        };
        services.folders = [this] { return Folders{dir / "data", dir / "models", dir / "logs"}; };
        commands = std::make_unique<ProgramCommands>(std::move(services));
    }

    // Sends one page message and blocks until its reply comes. The reply may arrive on another
    // thread, even after this call has given up, so the promise is shared with the callback
    // instead of living on this stack.
    std::string call(std::string_view text) {
        auto reply = std::make_shared<std::promise<std::string>>();
        handle_page_message(runtime, *commands, "main", text,
                            [reply](const std::string&, std::string json) { reply->set_value(std::move(json)); });
        auto answer = reply->get_future();
        // A lost reply becomes a text that the comparisons reject, instead of a test that hangs.
        if (answer.wait_for(20s) != std::future_status::ready) return "no reply";
        return answer.get();
    }

    quelvorant::testing::TempDir dir;
    Receiver<app::ControllerMessage> controller;
    Receiver<app::EngineRequest> engine_worker;
    std::shared_ptr<app::AppState> state;
    std::unique_ptr<ProgramCommands> commands;
    // Declared last, so destroyed first: the work it runs holds references to `commands`, which
    // must still exist then.
    Runtime runtime;
};

// Returns an empty string when the clipboard holds no Unicode text. The characters are copied
// while the handle is locked, because the memory belongs to the clipboard and the pointer is no
// good after the unlock.
std::wstring clipboard_text() {
    if (!OpenClipboard(nullptr)) return L"(clipboard not open)";
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

TEST(CommandsOnWindows, CopyLastDictationLeavesItOnTheClipboardOutOfTheHistory) {
    RealCommands program;
    EXPECT_EQ(program.call(R"({"id":1,"cmd":"copy_last_dictation","args":{}})"),
              R"({"id":1,"err":"Nothing dictated yet."})");
    {
        // The same lock the command takes to read the text. It has to be released before the next
        // call: held across it, the command's thread would wait for the lock while this one waits
        // for the reply, until the 20 seconds ran out.
        std::lock_guard lock(program.state->status_lock);
        program.state->status.last_dictation = LastDictation{"copied from\nthe page", 0, true};
    }
    EXPECT_EQ(program.call(R"({"id":2,"cmd":"copy_last_dictation","args":{}})"), R"({"id":2,"ok":null})");
    // The line feed in the dictation arrives as a carriage return and line feed, the line ending
    // Windows clipboard text uses.
    EXPECT_EQ(clipboard_text(), L"copied from\r\nthe page");
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Registering a name that already exists returns its existing id, so this asks for the very
    // formats the copy used. Their presence is checked, not their contents.
    for (const wchar_t* mark : {L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"})
        EXPECT_TRUE(IsClipboardFormatAvailable(RegisterClipboardFormatW(mark))) << os::narrow(mark);
    CloseClipboard();
}

TEST(CommandsOnWindows, ListMicrophonesNamesTheAlsaDeviceAsDefault) {
    RealCommands program;
    const auto reply = program.call(R"({"id":1,"cmd":"list_microphones","args":{}})");
    const auto value = json::parse(reply);
    ASSERT_TRUE(value) << reply;
    // Member 0 of a reply is the id and member 1 is `ok` or `err`. An error holds a string, so it
    // fails the array check with the whole reply printed.
    const auto& list = value->as_object()[1].value;
    ASSERT_TRUE(list.is_array()) << reply;
    ASSERT_EQ(list.as_array().size(), 1u) << reply;
    const auto& device = list.as_array()[0].as_object();
    EXPECT_EQ(device[0].key, "id");
    EXPECT_TRUE(device[0].value.as_string().starts_with("wasapi:")) << reply;
    EXPECT_EQ(device[2].key, "is_default");
    EXPECT_TRUE(device[2].value.as_bool()) << reply;
}

// Gives nothing when the value is absent, is not a plain string, or doesn't fit the buffer. The
// size passed is in bytes, not characters, and RegGetValueW makes sure the text ends in a null.
std::optional<std::wstring> run_value() {
    wchar_t data[2048];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, platform::kRunKey, platform::kRunValueName, RRF_RT_REG_SZ, nullptr, data,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

TEST(CommandsOnWindows, SaveSettingsWritesAndRemovesTheRunValue) {
    // Clears what an earlier run may have left. The result is ignored, since a missing value is
    // the usual case.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, platform::kRunKey, platform::kRunValueName);
    RealCommands program;
    const auto exe = app::running_executable_path();
    ASSERT_TRUE(exe) << exe.error();

    const auto on = program.call(R"({"id":1,"cmd":"save_settings","args":{"settings":{"launch_at_login":true}}})");
    EXPECT_NE(on.find(R"("launch_at_login":true)"), std::string::npos) << on;
    EXPECT_NE(on.find(R"("warning":null)"), std::string::npos) << on;
    // The quotes keep a path with spaces in one piece, apart from the `--hidden` argument.
    EXPECT_EQ(run_value(), L"\"" + exe->wstring() + L"\" --hidden");

    const auto off = program.call(R"({"id":2,"cmd":"save_settings","args":{"settings":{"launch_at_login":false}}})");
    EXPECT_NE(off.find(R"("launch_at_login":false)"), std::string::npos) << off;
    EXPECT_EQ(run_value(), std::nullopt);
}

TEST(CommandsOnWindows, SaveSettingsThatCannotBeWrittenTakesTheRunValueBack) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, platform::kRunKey, platform::kRunValueName);
    RealCommands program;
    // The blocked names are the eight listed in the expected error: the plain temporary name and
    // those numbered 1 to 7. With none free, the settings can't be written.
    quelvorant::testing::block_saves(program.dir / "settings.json");
    const auto reply = program.call(R"({"id":1,"cmd":"save_settings","args":{"settings":{"launch_at_login":true}}})");
    EXPECT_TRUE(reply.starts_with(R"({"id":1,"err":"Couldn't save settings: )")) << reply;
    // Named, where Windows says only that a file exists.
    EXPECT_TRUE(reply.starts_with(R"({"id":1,"err":"Couldn't save settings: every temporary name is taken )"
                                  R"((settings.json.tmp and settings.json.1.tmp through settings.json.7.tmp in )"))
        << reply;
    // A failed save must leave both places as they were: no entry in the registry and the old
    // value in memory. If one kept the new value, the page and Windows would disagree.
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_FALSE(app::settings_snapshot(*program.state).launch_at_login);
}

TEST(CommandsOnWindows, RunningExecutablePathIsTheWholePath) {
    // Room for the longest path Windows allows, so the reference path isn't cut short. The
    // returned length leaves out the ending null, which is why the string is built from it.
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    const auto exe = app::running_executable_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->wstring(), std::wstring(path, length));
}

TEST(CommandsOnWindows, OpenLinkPassesOnTheHandlersError) {
    RealCommands program;
    // Wine has no handler for Windows Settings pages.
    const auto reply = program.call(R"({"id":1,"cmd":"open_link","args":{"url":"ms-settings:privacy-microphone"}})");
    const auto value = json::parse(reply);
    ASSERT_TRUE(value && value->as_object()[1].key == "err") << reply;
    const std::string error = value->as_object()[1].value.as_string();
    std::smatch code;
    // The error number is taken from the end of the message and the full text rebuilt from it, so
    // the test holds whichever number Wine reports.
    ASSERT_TRUE(std::regex_search(error, code, std::regex(R"(\(os error (\d+)\)$)"))) << error;
    EXPECT_EQ(error, os::error_text(std::error_code(std::stoi(code[1]), std::system_category())));
    // A web address that isn't accepted gets this fixed text, with no system error number in it.
    EXPECT_EQ(program.call(R"({"id":2,"cmd":"open_link","args":{"url":"https://quelvorant.community/"}})"),
              R"({"id":2,"err":"not a Quelvorant link"})");
}

fs::path capture_dir() {
    // The variable holds a Unix path, and Wine shows the Unix root as drive Z, so `/tmp/cap`
    // becomes `Z:/tmp/cap`. Unset gives an empty path, which the test stops on.
    const char* dir = std::getenv("QV_SOUND_CAPTURE_DIR");
    return dir ? fs::path("Z:" + std::string(dir)) : fs::path();
}

// The loudest sample in everything the output device recorded.
float loudest_played() {
    float loudest = 0;
    for (const auto& entry : fs::directory_iterator(capture_dir())) {
        std::ifstream in(entry.path(), std::ios::binary);
        // Files are read as raw 16-bit samples, and an odd last byte ends the loop uncounted.
        // `std::abs` works on an int here, so -32768 gives 1.0 without overflow, and -16384 gives
        // 0.5. With no files the result is 0.
        std::int16_t sample;
        while (in.read(reinterpret_cast<char*>(&sample), 2)) loudest = std::max(loudest, std::abs(sample) / 32768.0f);
    }
    return loudest;
}

TEST(CommandsOnWindows, PreviewSoundPlaysTheCueOnTheOutput) {
    ASSERT_FALSE(capture_dir().empty()) << "QV_SOUND_CAPTURE_DIR is not set";
    RealCommands program;
    // Recordings of earlier sounds would count towards the loudness measured below.
    for (const auto& entry : fs::directory_iterator(capture_dir())) fs::remove(entry.path());
    // The thock set has no done cue, so the request succeeds and plays nothing. The pause after it
    // gives a sound played by mistake time to reach the recording.
    EXPECT_EQ(program.call(R"({"id":1,"cmd":"preview_sound","args":{"set":"thock","cue":"done","volume":1}})"),
              R"({"id":1,"ok":null})");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(loudest_played(), 0.0f);

    EXPECT_EQ(program.call(R"({"id":2,"cmd":"preview_sound","args":{"set":"wood","cue":"start","volume":1}})"),
              R"({"id":2,"ok":null})");
    // The reply doesn't wait for the sound to be played, so the recording is polled, for at most
    // five seconds, until it is loud enough.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (loudest_played() < 0.05f && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_GT(loudest_played(), 0.05f);
}

}  // namespace
}  // namespace quelvorant::commands
