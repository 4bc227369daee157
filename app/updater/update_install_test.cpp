/*
 * Runs the install sequence on the test's own thread against fakes, and checks the marker, the
 * folder list and the name rules on real temporary folders and tables. Harness joins an
 * UpdaterState to Ports, which plays scripted answers and records calls, and to Events, which
 * keeps the states cut out of the emitted JSON. Time is a field of Ports that moves only with
 * sleeps and blocks, so waits and throttling take no real time. A test fills the Ports queues
 * first, then calls update_install_thread and compares the recorded lists.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "app/updater/update_install.h"
#include "core/file_store.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "core/testing/unix_link.h"

namespace quelvorant::updater {
namespace {

using namespace std::chrono_literals;

// Keeps one short text for each status sent, such as "installing" or "downloading 60". The text
// searches rely on the compact JSON having no blanks after its colons.
class Events : public UpdateEvents {
public:
    void tray_offer_update(std::optional<std::string>) override {}
    void emit_update(const std::string& json) override {
        // The searched text is 9 characters long, so this lands on the first letter of the state's
        // name, which runs to the next quote.
        const auto at = json.find("\"state\":\"") + 9;
        std::string tag = json.substr(at, json.find('"', at) - at);
        if (tag == "downloading") {
            // "done" is followed by "total" in the JSON, so a comma ends the number:
            // `"done":60,"total":100` gives 60.
            const auto done = json.find("\"done\":") + 7;
            tag += " " + json.substr(done, json.find(',', done) - done);
        }
        states.push_back(tag);
    }
    std::vector<std::string> states;
};

class Installer : public DownloadedInstaller {
public:
    std::uint64_t size() const override { return 100; }
};

struct Ports : InstallPorts {
    std::filesystem::path dir;
    std::deque<MayInstallAnswer> answers;
    std::deque<bool> clipboard;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> blocks;
    std::chrono::milliseconds block_gap{0};
    std::optional<UpdaterError> download_error;
    std::vector<std::string> calls;
    std::chrono::steady_clock::time_point clock{};
    std::optional<std::string> marker_at_install;

    MayInstallAnswer may_install() override {
        calls.push_back("ask");
        if (answers.empty()) return MayInstallAnswer::Yes;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    bool clipboard_restore_pending() override {
        if (clipboard.empty()) return false;
        const bool b = clipboard.front();
        clipboard.pop_front();
        return b;
    }
    void installer_failed() override { calls.push_back("installer failed"); }
    void set_tray_visible(bool visible) override { calls.push_back(visible ? "tray shown" : "tray hidden"); }
    void restore_tray_and_window() override { calls.push_back("restored"); }
    std::filesystem::path data_dir() override { return dir; }
    void flush_log() override { calls.push_back("flush"); }
    std::expected<std::unique_ptr<DownloadedInstaller>, UpdaterError> download(const PendingUpdate&,
                                                                               const OnBlock& on_block) override {
        calls.push_back("download");
        for (const auto& [length, total] : blocks) {
            // The clock moves before the block is handed over, so even the first block arrives one
            // gap after the download began.
            clock += block_gap;
            on_block(length, total);
        }
        // The blocks come first, so a download can fail after it has reported progress.
        if (download_error) return std::unexpected(*download_error);
        return std::make_unique<Installer>();
    }
    // Returns a failure each time, as a real start would end the test program. Every test that
    // gets this far therefore also runs the steps that put things back.
    UpdaterError install(DownloadedInstaller&) override {
        calls.push_back("install");
        // The marker must be read here, because run_update_install removes it as soon as this call
        // returns. A missing file gives an empty string, while nullopt means install was not
        // called.
        std::ifstream in(dir / "update-pending.json");
        std::string text;
        std::getline(in, text);
        marker_at_install = text;
        return {UpdaterError::Kind::Io, "the installer is not a program"};
    }
    void sleep(std::chrono::milliseconds d) override { clock += d; }
    std::chrono::steady_clock::time_point now() override { return clock; }
};

// `temp` is declared first and so destroyed last, after the state and the ports that use its path.
struct Harness {
    testing::TempDir temp;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<UpdaterState> state;
    Ports ports;
    Harness(bool offered = true) {
        // This folder isn't created here, so a marker write has to make it.
        ports.dir = temp.path() / "data";
        UpdaterSetup setup;
        setup.configured_endpoint = "https://updates.example/latest.json";
        // A null client ends the install's own check before any request is made.
        setup.manifest_http = [] { return std::unique_ptr<engine::HttpClient>(); };
        state = new_update_state(events, "0.1.1", std::nullopt, std::monostate{}, std::move(setup));
        // Set without the lock, since no other thread has the state yet, and without sending a
        // status, so `events` starts empty.
        if (offered) state->pending_update = PendingUpdate{"0.2.0", std::nullopt, std::nullopt, "https://x/s.exe", "sig"};
    }
};

TEST(UpdateInstall, AnInstallerThatDoesNotStartPutsEverythingBack) {
    Harness h;
    h.ports.blocks = {{60, 100}, {40, 100}};
    // install_update normally sets this before the thread runs. The body is called directly here,
    // so the flag is set by hand to show that it gets cleared.
    h.state->install_running.store(true);
    update_install_thread(*h.state, h.ports);
    // The order matters: the tray is hidden only after the ask, the log is flushed before the call
    // that may end the program, and the restore comes after the failed start.
    EXPECT_EQ(h.ports.calls, (std::vector<std::string>{"download", "ask", "tray hidden", "flush", "install", "restored",
                                                        "installer failed"}));
    EXPECT_EQ(h.ports.marker_at_install, R"({"from":"0.1.1","to":"0.2.0"})");
    EXPECT_FALSE(std::filesystem::exists(h.ports.dir / "update-pending.json"));
    // The 0 is published before the download begins and 60 is the first block. No time passes
    // between the blocks, so 100 gets through only because 60 + 40 reaches the total.
    EXPECT_EQ(h.events->states,
              (std::vector<std::string>{"downloading 0", "downloading 60", "downloading 100", "installing", "failed"}));
    EXPECT_EQ(update_status(*h.state).state,
              UpdateState::failed(UpdateStage::Install, "Couldn't save or start the installer: the installer is not a program."));
    EXPECT_FALSE(h.state->install_running.load());
}

TEST(UpdateInstall, WaitsForTheDictationWithOneWaitingState) {
    auto log = std::make_shared<log::CaptureSink>();
    log::CaptureSink::Installed installed(log);
    Harness h;
    // Three NotYet answers make three sleeps on the fake clock and a fourth ask, yet the waiting
    // state and its log line must come once.
    h.ports.answers = {MayInstallAnswer::NotYet, MayInstallAnswer::NotYet, MayInstallAnswer::NotYet, MayInstallAnswer::Yes};
    update_install_thread(*h.state, h.ports);
    EXPECT_EQ(std::count(h.events->states.begin(), h.events->states.end(), "waiting"), 1);
    EXPECT_EQ(std::count(h.ports.calls.begin(), h.ports.calls.end(), "ask"), 4);
    EXPECT_EQ(log->matching("updates: 0.2.0 waits for the dictation to finish").size(), 1u);
}

TEST(UpdateInstall, AControllerThatCannotBeAskedWaitsOnlyForTheClipboard) {
    Harness h;
    h.ports.answers = {MayInstallAnswer::CannotAsk, MayInstallAnswer::CannotAsk};
    // The first ask finds a clipboard restore pending and sleeps; the second finds none and goes
    // on, though the controller still can't be asked. That makes two asks and one install.
    h.ports.clipboard = {true, false};
    update_install_thread(*h.state, h.ports);
    EXPECT_EQ(std::count(h.ports.calls.begin(), h.ports.calls.end(), "ask"), 2);
    EXPECT_EQ(std::count(h.ports.calls.begin(), h.ports.calls.end(), "install"), 1);
}

TEST(UpdateInstall, AFailedDownloadAsksNobody) {
    Harness h;
    h.ports.download_error = UpdaterError{UpdaterError::Kind::Signature, "bad"};
    update_install_thread(*h.state, h.ports);
    // The download is the only call: no ask, no hidden tray, and so no restore either.
    EXPECT_EQ(h.ports.calls, (std::vector<std::string>{"download"}));
    EXPECT_EQ(update_status(*h.state).state,
              UpdateState::failed(UpdateStage::Install,
                                  "The downloaded update failed its signature check, so it wasn't installed."));
}

TEST(UpdateInstall, NothingPendingAndNothingNewer) {
    Harness h(false);
    // No HTTP client: the install's own check fails and nothing is downloaded.
    update_install_thread(*h.state, h.ports);
    EXPECT_TRUE(h.ports.calls.empty());
    EXPECT_EQ(h.events->states.front(), "checking");
    EXPECT_EQ(update_status(*h.state).state.tag, UpdateState::Tag::Failed);
    // The stage shows who reported the failure. Had run_update_install returned an error,
    // update_install_thread would have overwritten this state with stage Install.
    EXPECT_EQ(update_status(*h.state).state.stage, UpdateStage::Check);
}

TEST(UpdateInstall, ProgressIsPublishedAtMostEvery200Ms) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> blocks;
        std::chrono::milliseconds gap;
        std::vector<std::string> downloading;
    };
    // With an unknown length no block counts as the last: at 50 ms gaps the blocks arrive at 50,
    // 100 and 150 ms, and the second and third fall within 200 ms of the first, so 20 and 30 go
    // unpublished. At 250 ms gaps each block is published.
    const Case cases[] = {
        {"one block of known length", {{100, 100}}, 0ms, {"downloading 0", "downloading 100"}},
        {"known length, quick blocks", {{10, 30}, {10, 30}, {10, 30}}, 50ms,
         {"downloading 0", "downloading 10", "downloading 30"}},
        {"unknown length, quick blocks", {{10, {}}, {10, {}}, {10, {}}}, 50ms, {"downloading 0", "downloading 10"}},
        {"unknown length, slow blocks", {{10, {}}, {10, {}}}, 250ms,
         {"downloading 0", "downloading 10", "downloading 20"}},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that states and clock time from one don't carry into the
        // next.
        Harness h;
        h.ports.blocks = c.blocks;
        h.ports.block_gap = c.gap;
        update_install_thread(*h.state, h.ports);
        std::vector<std::string> downloading;
        // Leaves out the installing and failed states that follow each download.
        for (const auto& s : h.events->states)
            if (s.starts_with("downloading")) downloading.push_back(s);
        EXPECT_EQ(downloading, c.downloading) << c.name;
    }
}

TEST(UpdateInstall, OneInstallAtATimeAndTheMarkerFolderIsMade) {
    Harness h;
    h.state->install_running.store(true);
    EXPECT_TRUE(install_update(h.state, std::make_shared<Ports>()));
    // The refused call must leave the flag alone, as it belongs to the install already running.
    EXPECT_TRUE(h.state->install_running.load());

    // Neither "missing" nor "data" exists, so both levels have to be made by the write.
    const auto dir = h.temp.path() / "missing" / "data";
    ASSERT_TRUE(write_relaunch_marker(dir, Relaunch{"0.1.1", "0.2.0"}));
    EXPECT_EQ(app::read_relaunch_marker(dir), (Relaunch{"0.1.1", "0.2.0"}));
    // Reading the marker also removes it, so one install is reported at one start only.
    EXPECT_FALSE(std::filesystem::exists(dir / "update-pending.json"));
}

// A link in the marker's place, or at a name the marker is written through, is
// never written through: what it leads to keeps its bytes (or stays missing), and
// no temporary file stays behind.
TEST(UpdateInstall, TheMarkerNeverWritesThroughNorMovesWhatALinkLeadsTo) {
    // What the planted link points to. Nothing is a path that doesn't exist, which a write through
    // the link would create.
    enum class To { File, Folder, Nothing };
    struct Case {
        const char* what;
        To to;
        bool at_temporary;  // else at the marker's own name
    };
    const Case cases[] = {
        {"a link to another file", To::File, false},
        {"a link to a folder", To::Folder, false},
        {"a link to a missing file", To::Nothing, false},
        {"a link to another file at the temporary name", To::File, true},
        {"a link to a folder at the temporary name", To::Folder, true},
        {"a link to a missing file at the temporary name", To::Nothing, true},
    };
    const std::string precious(13512, 'x');
    const auto read_bytes = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const auto data = dir / "data";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(dir / "elsewhere" / "folder");
        std::ofstream(dir / "elsewhere" / "precious.json", std::ios::binary) << precious;
        std::ofstream(dir / "elsewhere" / "folder" / "canary.txt", std::ios::binary) << "canary";
        const auto marker = data / "update-pending.json";
        const auto target = c.to == To::File     ? dir / "elsewhere" / "precious.json"
                            : c.to == To::Folder ? dir / "elsewhere" / "folder"
                                                 : dir / "elsewhere" / "missing.json";
        // The link is in place before the write, either at the marker's name or at a temporary
        // name that the write goes through.
        testing::make_unix_link(target, c.at_temporary ? temporary_sibling(marker) : marker);

        const auto written = write_relaunch_marker(data, Relaunch{"0.1.0", "0.2.0"});
        // Windows takes a link to a folder for the folder, and will not rename over it.
        if (c.at_temporary || c.to != To::Folder || written) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(app::read_relaunch_marker(data), (Relaunch{"0.1.0", "0.2.0"}));
        }
        EXPECT_EQ(read_bytes(dir / "elsewhere" / "precious.json"), precious);
        EXPECT_EQ(read_bytes(dir / "elsewhere" / "folder" / "canary.txt"), "canary");
        // The canary must be the folder's only entry; a marker or temporary file moved into the
        // folder would make it two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "elsewhere" / "folder"), {}), 1);
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "missing.json"));
        const auto names = temporary_names(marker);
        // The first temporary name is left out when the link was planted at a temporary name; the
        // others must not exist in any case.
        for (std::size_t i = c.at_temporary ? 1 : 0; i < names.size(); ++i)
            EXPECT_FALSE(std::filesystem::exists(names[i])) << names[i].string();
        testing::remove_all_unfollowed(data);
    }
}

// The installer folders made in Windows' own temporary folder are remembered by
// name; only installer folders' names are read back, each once, and a name is
// forgotten on its own.
TEST(UpdateInstall, InstallerFoldersAreRememberedByNameAndForgotten) {
    testing::TempDir dir;
    const auto data = dir / "missing" / "data";
    // A missing folder reads as an empty list, not as an error.
    EXPECT_TRUE(remembered_installer_folders(data).empty());
    const std::string a = "quelvorant-update-0123456789abcdef", b = "quelvorant-update-fedcba9876543210";
    ASSERT_TRUE(remember_installer_folder(data, a));
    ASSERT_TRUE(remember_installer_folder(data, b));
    // Remembering a name twice neither repeats it nor moves it, so the order stays a, b.
    ASSERT_TRUE(remember_installer_folder(data, a));
    EXPECT_EQ(remembered_installer_folders(data), (std::vector<std::string>{a, b}));

    // What else the file may come to hold is never taken for a folder's name.
    std::ofstream(data / "installer-folders.txt", std::ios::app) << "..\\..\\Windows\r\nquelvorant-update-x\n" << b
                                                                 << "\r\n\n";
    // Of the four lines added, the path and the name ending in "x" fail the name test, `b` loses
    // its carriage return and is dropped as a duplicate, and the empty line lacks the prefix.
    EXPECT_EQ(remembered_installer_folders(data), (std::vector<std::string>{a, b}));

    // The second name was never remembered; it must not keep `a` from being forgotten.
    forget_installer_folders(data, {a, "quelvorant-update-1111111111111111"});
    EXPECT_EQ(remembered_installer_folders(data), (std::vector<std::string>{b}));
    forget_installer_folders(data, {b});
    EXPECT_TRUE(remembered_installer_folders(data).empty());
    // Forgetting the last name removes the file instead of leaving an empty one.
    EXPECT_FALSE(std::filesystem::exists(data / "installer-folders.txt"));
}

// What the start-up clean-up takes for its own; the clean-up itself, links and
// all, is tested under Wine (updater_wine_test.cpp).
TEST(UpdateInstall, TheCleanUpKnowsTheNamesADownloadGivesItsFolderAndFile) {
    struct Case {
        std::string name;
        bool folder;
        bool file;
    };
    // The refused folder names each miss by one thing: a "g", upper-case digits, 15 digits, 17
    // digits, a word or another prefix. The refused file names have an ending after or other than
    // ".exe", or blanks or a backslash in the version part.
    const Case cases[] = {
        {"quelvorant-update-0123456789abcdef", true, false},
        {"quelvorant-update-fedcba9876543210", true, false},
        {"quelvorant-update-0123456789abcdeg", false, false},
        {"quelvorant-update-0123456789ABCDEF", false, false},
        {"quelvorant-update-0123456789abcde", false, false},
        {"quelvorant-update-0123456789abcdef0", false, false},
        {"quelvorant-update-notes", false, false},
        {"other-update-0123456789abcdef", false, false},
        {"quelvorant-setup-0.2.0.exe", false, true},
        {"quelvorant-setup-0.3.0-beta.1.exe", false, true},
        {"quelvorant-setup-0.2.0.exe.part", false, false},
        {"quelvorant-setup-0.2.0.msi", false, false},
        {"quelvorant-setup-0 2 0.exe", false, false},
        {"quelvorant-setup-..\\x.exe", false, false},
        {"notes.txt", false, false},
        {"setup.exe", false, false},
    };
    for (const auto& c : cases) {
        // Each name goes through both tests, so a folder's name is also shown not to pass as a
        // file's, and the other way round.
        EXPECT_EQ(is_installer_folder_name(c.name), c.folder) << c.name;
        EXPECT_EQ(is_installer_file_name(c.name), c.file) << c.name;
    }
}

}  // namespace
}  // namespace quelvorant::updater
