// The update check, the installer's download and verification and its start
// over WinHTTP against a loopback HTTPS feed (feed_server.py), with releases
// signed at test time: cases of our own and one made by scripts/release.sh.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/updater/installer_win32.h"
#include "app/updater/update_checks.h"
#include "core/file_store.h"
#include "core/json.h"
#include "core/log.h"
#include "core/os/files.h"
#include "core/os/own_entry_win32.h"
#include "core/os/text.h"
#include "core/testing/unix_link.h"
#include "engine/http_winhttp.h"

namespace quelvorant::updater {
namespace {

// Builds an address on the loopback feed. `path` goes in as a format argument, so braces in it, as
// in "{{target}}", reach the updater as they are. Without QV_TEST_FEED_PORT the port is 0; tests
// on the UpdaterWine fixture stop in SetUp before that matters.
std::string feed(std::string_view path) {
    const char* port = std::getenv("QV_TEST_FEED_PORT");
    return fmt::format("https://127.0.0.1:{}/{}", port ? port : "0", path);
}

// Records what the updater tells the tray and the window, in order, so a test can compare the
// whole sequence and not just the last value.
class Events : public UpdateEvents {
public:
    void tray_offer_update(std::optional<std::string> version) override { tray.push_back(version); }
    void emit_update(const std::string& json) override { events.push_back(json); }
    std::vector<std::optional<std::string>> tray;
    std::vector<std::string> events;
};

// What one check leaves behind. `events` is shared with the state, so the test still reads what
// was recorded after the check; `state` is kept because `offered` takes the pending update out of
// it later.
struct Run {
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<UpdaterState> state;
    UpdateStatus status;
    std::chrono::milliseconds took{};
};

// The client accepts any certificate, so the loopback feed needs none that Windows trusts. What
// the tests say about genuine and altered installers therefore rests on the release signature, not
// on TLS.
std::unique_ptr<engine::HttpClient> test_client(std::chrono::milliseconds response_timeout) {
    engine::WinHttpSettings settings;
    settings.response_timeout = response_timeout;
    settings.trust_any_certificate = true;
    return engine::make_winhttp_client(settings);
}

// Runs one whole check on a fresh state. `variable` stands in for the value of the endpoint
// variable and goes through `read_endpoint_override`, so the real environment isn't consulted
// here; nullopt means it isn't set. `request_timeout` serves twice: as the setup's limit on the
// request and as the client's response timeout.
Run check(std::string endpoint, std::chrono::milliseconds request_timeout = std::chrono::seconds(30),
          std::optional<std::string> variable = std::nullopt, std::string current_version = "0.1.1") {
    Run run;
    UpdaterSetup setup;
    setup.configured_endpoint = std::move(endpoint);
    setup.request_timeout = request_timeout;
    // The factory goes into the state with the setup, and the state is returned to the test, so
    // the limit is captured by value: a reference would outlive this call's parameter.
    setup.manifest_http = [request_timeout] { return test_client(request_timeout); };
    run.state = new_update_state(run.events, std::move(current_version), std::nullopt, read_endpoint_override(variable),
                                 std::move(setup));
    // Only the check itself is timed, on a clock that doesn't jump when the system time is set, so
    // `took` can be held against a time limit.
    const auto start = std::chrono::steady_clock::now();
    run.status = run_update_check(*run.state, false);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return run;
}

// GetTempPathW looks at TMP first and then at TEMP, so its answer follows what the fixture and
// some tests put there. The path ends in a separator; `temp_folder().parent_path()` is therefore
// the same folder without it, not the folder above.
std::filesystem::path temp_folder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

// The installer folders in the temporary folder.
std::vector<std::filesystem::path> installer_folders() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(temp_folder()))
        if (is_installer_folder_name(entry.path().filename().string())) found.push_back(entry.path());
    return found;
}

// Each test has a temporary folder of its own, so what it leaves there is its own.
class UpdaterWine : public ::testing::Test {
protected:
    // The process id and the test's name keep runs and tests apart. A folder left under the same
    // name by an earlier run is emptied first, since several tests count the installer folders
    // they find.
    void SetUp() override {
        ASSERT_NE(std::getenv("QV_TEST_FEED_PORT"), nullptr) << "run through feed_server.py";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        temp_ = temp_folder() / fmt::format("quelvorant-updater-test-{}-{}", GetCurrentProcessId(), test->name());
        std::filesystem::remove_all(temp_);
        std::filesystem::create_directories(temp_);
        // Both variables are set, so code that reads either one lands in the test's folder.
        for (const wchar_t* name : {L"TMP", L"TEMP"}) SetEnvironmentVariableW(name, (temp_.wstring() + L"\\").c_str());
    }
    // Puts the variables back before the folder goes, so they don't name a missing folder. A null
    // value removes a variable that wasn't set before. The error code keeps a file still in use
    // from throwing out of the teardown.
    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", saved_tmp_.empty() ? nullptr : saved_tmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", saved_temp_.empty() ? nullptr : saved_temp_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(temp_, ignored);
    }

private:
    // Empty when the variable isn't set. For a value that doesn't fit, GetEnvironmentVariableW
    // returns the size it needs, which is not below MAX_PATH, so the buffer isn't read then
    // either.
    static std::wstring variable(const wchar_t* name) {
        wchar_t value[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
        return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
    }
    // Member initialisers run when the fixture is constructed, before SetUp overwrites both
    // variables, so these hold the values to go back to.
    std::wstring saved_tmp_ = variable(L"TMP");
    std::wstring saved_temp_ = variable(L"TEMP");
    std::filesystem::path temp_;
};

// A successful check tells its result in three places that must agree: the returned status, the
// events and the tray. The current version here is the default 0.1.1, so 0.2.0 is newer.
TEST_F(UpdaterWine, AManifestOfferingANewerVersion) {
    const auto run = check(feed("manifest/0.2.0/windows-x86_64/latest.json"));
    EXPECT_EQ(run.status.state.tag, UpdateState::Tag::Available) << run.status.state.message;
    ASSERT_TRUE(run.status.offer);
    EXPECT_EQ(run.status.offer->version, "0.2.0");
    EXPECT_EQ(run.status.offer->notes, "Faster start-up");
    EXPECT_TRUE(run.status.last_checked);
    // Exactly two events: "checking" before the request and the final status after it. The size is
    // asserted because the next lines index both, and the last event must be the very JSON of the
    // returned status.
    ASSERT_EQ(run.events->events.size(), 2u);
    EXPECT_NE(run.events->events[0].find("\"state\":\"checking\""), std::string::npos);
    EXPECT_EQ(run.events->events[1], update_status_json(run.status));
    EXPECT_EQ(run.events->tray, (std::vector<std::optional<std::string>>{"0.2.0"}));
}

// The configured endpoint alone would give "up to date", as NothingNewer shows for the same path.
// An offer therefore proves both that the variable won over it and that the placeholders became
// windows-x86_64, the folder that the test above reads directly.
TEST_F(UpdaterWine, TheEndpointVariableHasItsPathVariablesFilledIn) {
    const auto run = check(feed("none/latest.json"), std::chrono::seconds(30),
                           feed("manifest/0.2.0/{{target}}-{{arch}}/latest.json"));
    EXPECT_EQ(run.status.state.tag, UpdateState::Tag::Available) << run.status.state.message;
    ASSERT_TRUE(run.status.offer);
    EXPECT_EQ(run.status.offer->version, "0.2.0");
}

// Two ways to have nothing new: a feed without a release, and a release that equals the current
// version. 0.1.1 against 0.1.1 is not newer, so the comparison must be strict.
TEST_F(UpdaterWine, NothingNewer) {
    EXPECT_EQ(check(feed("none/latest.json")).status.state.tag, UpdateState::Tag::UpToDate);
    EXPECT_EQ(check(feed("manifest/0.1.1/windows-x86_64/latest.json")).status.state.tag, UpdateState::Tag::UpToDate);
}

// Each kind of failure has its own sentence for the user, compared in full together with the
// stage. No failed check may carry an offer.
TEST_F(UpdaterWine, FailedChecksSayWhy) {
    struct Case {
        std::string endpoint;
        std::optional<std::string> variable;
        std::string message;
    };
    const Case cases[] = {
        {feed("status/500/latest.json"), {}, "The update server has no release information right now. Try again later."},
        {feed("manifest/0.2.0/darwin-aarch64/latest.json"), {}, "There's no update for this kind of PC yet."},
        {feed("malformed/latest.json"), {}, "The update information couldn't be read. Try again later."},
        {"https://127.0.0.1:1/latest.json", {},
         "Quelvorant couldn't reach the update server. Check the internet connection and try again."},
        {feed("none/latest.json"), "http://127.0.0.1/latest.json",
         "QUELVORANT_UPDATE_ENDPOINT must be an https:// URL (it is \"http://127.0.0.1/latest.json\"), so Quelvorant "
         "didn't check for updates."},
    };
    for (const auto& c : cases) {
        const auto run = check(c.endpoint, std::chrono::seconds(30), c.variable);
        EXPECT_EQ(run.status.state, UpdateState::failed(UpdateStage::Check, c.message)) << c.endpoint;
        EXPECT_FALSE(run.status.offer);
    }
}

// The limit is 2 s and the bound on the measured time 10 s, which leaves room for a slow machine
// yet stays well under the 30 s that other checks allow.
TEST_F(UpdaterWine, AFeedThatStallsHitsTheManifestTimeLimit) {
    const auto run = check(feed("stall/latest.json"), std::chrono::seconds(2));
    EXPECT_EQ(run.status.state,
              UpdateState::failed(UpdateStage::Check, "The update server didn't answer in time. Try again later."));
    EXPECT_LT(run.took, std::chrono::seconds(10));
}

// What the feed saw of the requests of `token`.
json::Value probe(std::string_view token) {
    const auto client = test_client(std::chrono::seconds(30));
    // The probe has a 30 s limit of its own, so the short limit of the check under test doesn't
    // cut off the question about it.
    auto response = client->get({.url = feed(fmt::format("probe/{}", token)), .stall_timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(response.has_value());
    if (!response) return {};
    std::string body;
    std::array<char, 4096> buffer{};
    // Reads until the body gives something other than data. An end and a broken read both leave
    // the loop; a body cut short then shows up as JSON that doesn't parse, with the text in the
    // message.
    for (auto read = response->body->read(buffer); read.kind == engine::BodyRead::Kind::Data;
         read = response->body->read(buffer))
        body.append(buffer.data(), read.count);
    auto value = json::parse(body);
    EXPECT_TRUE(value.has_value()) << body;
    return value ? std::move(*value) : json::Value();
}

TEST_F(UpdaterWine, TheManifestRequestEndsAtItsDeadlineWhateverItWaitsFor) {
    // Each wait lasts less than the 2 s limit: redirects after 1.5 s each, bytes one a second.
    // What the feed saw tells how far the request went.
    const auto run = check(feed("slow-redirect/hops/3/latest.json"), std::chrono::seconds(2));
    EXPECT_EQ(run.status.state,
              UpdateState::failed(UpdateStage::Check, "The update server didn't answer in time. Try again later."));
    // The path starts at 3. The request for 3 is redirected at 1.5 s, still within the limit; the
    // one for 2 would be redirected at 3 s, after the 2 s deadline. Seeing 3 and 2 is therefore
    // fine, while a 1 means the client went on after it had reported the failure.
    const auto hops = probe("hops");
    ASSERT_TRUE(hops.find("hops") && hops.find("hops")->is_array());
    // An empty list would pass the loop below without checking anything.
    EXPECT_FALSE(hops.find("hops")->as_array().empty());
    for (const auto& hop : hops.find("hops")->as_array())
        EXPECT_GE(hop.as_double(), 2) << "a redirect followed after the deadline";

    // A byte arrives every second, so a limit on the gap between bytes would never run out at 2 s.
    // Only a deadline over the whole answer ends this one.
    const auto trickled = check(feed("trickle/bytes/latest.json"), std::chrono::seconds(2));
    EXPECT_EQ(trickled.status.state,
              UpdateState::failed(UpdateStage::Check, "The update server didn't answer in time. Try again later."));
    const auto bytes = probe("bytes");
    // Asked at once: the answer that takes the feed 20 s more is still under way.
    ASSERT_TRUE(bytes.find("sent") && bytes.find("sent")->is_number() && bytes.find("of") && bytes.find("of")->is_number());
    EXPECT_LT(bytes.find("sent")->as_double(), bytes.find("of")->as_double()) << "the check waited for the whole answer";
}

// The offer a check found, for the download that follows it.
PendingUpdate offered(const Run& run) {
    // `pending_update` is read under the state's status lock. The helper returns a value, so it
    // can't use ASSERT: a missing offer is recorded as a failure and an empty update goes back,
    // instead of reading an empty optional.
    std::lock_guard lock(run.state->status_lock);
    EXPECT_TRUE(run.state->pending_update.has_value()) << run.status.state.message;
    return run.state->pending_update.value_or(PendingUpdate{});
}

// Downloads and verifies `update` with the public key found in the variable named by
// `key_variable`. The progress callback gets the length of each piece, not a running total, so the
// pieces are added up; `*received` must start at zero. A small `max_bytes` lets a test pass the
// bound without a huge file, and `data_dir` and `fallback` matter to the tests of long temporary
// paths.
std::expected<std::unique_ptr<DownloadedInstaller>, UpdaterError> download(const PendingUpdate& update,
                                                                          const char* key_variable,
                                                                          std::uint64_t* received = nullptr,
                                                                          std::uint64_t max_bytes = kMaxInstallerBytes,
                                                                          const std::filesystem::path& data_dir = {},
                                                                          const std::filesystem::path& fallback = {}) {
    const char* key = std::getenv(key_variable);
    // EXPECT names the missing variable and goes on, so the next line must not build a string from
    // a null pointer.
    EXPECT_NE(key, nullptr) << key_variable;
    const InstallerSource source{test_client(std::chrono::seconds(60)), key ? key : "", max_bytes, data_dir, fallback};
    return download_installer(source, update, [&](std::uint64_t length, std::optional<std::uint64_t>) {
        if (received) *received += length;
    });
}

TEST_F(UpdaterWine, AReleaseMadeByTheReleaseScriptIsOfferedAndItsInstallerVerifies) {
    // release.sh signed the test tree's installer, version 0.1.1, and wrote latest.json.
    const auto run = check(feed("made/latest.json"), std::chrono::seconds(30), std::nullopt, "0.1.0");
    // The check ran as version 0.1.0; with the default 0.1.1 the same release would count as up to
    // date.
    ASSERT_EQ(run.status.state.tag, UpdateState::Tag::Available) << run.status.state.message;
    const PendingUpdate update = offered(run);
    EXPECT_EQ(update.version, "0.1.1");
    EXPECT_EQ(update.url, feed("made/quelvorant-setup-0.1.1.exe"));
    std::uint64_t received = 0;
    auto installer = download(update, "QV_TEST_RELEASE_KEY", &received);
    ASSERT_TRUE(installer.has_value()) << installer.error().text;
    // The sum of the reported pieces must equal the size of the file, so progress neither skips a
    // piece nor counts one twice.
    EXPECT_EQ((*installer)->size(), received);
    EXPECT_GT(received, 1u << 20) << "the whole installer, program and speech library";
    EXPECT_GT(kMaxInstallerBytes, 8 * received) << "the download's bound is far above any installer";

    // Signed for 0.1.1, it is refused as anything else.
    PendingUpdate relabelled = update;
    relabelled.version = "0.1.2";
    // The file, its address and its signature are the same as before and only the version differs.
    // The refusal thus comes from the version bound into the signature, which keeps an old signed
    // installer from being offered under a newer number.
    auto refused = download(relabelled, "QV_TEST_RELEASE_KEY");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, UpdaterError::Kind::Signature);
    EXPECT_EQ(refused.error().text, "the signature does not name version 0.1.2");
}

// The check offers each of these releases, even the altered ones: it reads the manifest only. The
// signature is judged in the download, which must hand out no installer when it refuses.
TEST_F(UpdaterWine, TheDownloadedInstallerIsVerifiedBeforeItCanStart) {
    struct Case {
        const char* release;
        std::optional<std::string> refusal;  // none: verified
    };
    // "unstartable" verifies because the signature vouches for the bytes and not for whether
    // Windows can run them; the start finds that out. The refusals are compared by their
    // beginning, as the text about the other key goes on after these words.
    const Case cases[] = {
        {"good", std::nullopt},
        {"unstartable", std::nullopt},
        {"tampered", "the signature does not match the file"},
        {"other-key", "the signature was made with key"},
        {"wrong-version", "the signature does not name version 0.2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const auto run = check(feed(fmt::format("release/{}/latest.json", c.release)));
        ASSERT_EQ(run.status.state.tag, UpdateState::Tag::Available) << run.status.state.message;
        auto installer = download(offered(run), "QV_TEST_UPDATE_KEY");
        if (!c.refusal) {
            ASSERT_TRUE(installer.has_value()) << installer.error().text;
            continue;
        }
        ASSERT_FALSE(installer.has_value());
        EXPECT_EQ(installer.error().kind, UpdaterError::Kind::Signature);
        EXPECT_TRUE(installer.error().text.starts_with(*c.refusal)) << installer.error().text;
    }
}

// Refusals before, during and after the transfer must each clean up. The test's temporary folder
// starts empty, so after each case no installer folder at all may be in it.
TEST_F(UpdaterWine, ARefusedDownloadLeavesNothingBehind) {
    const std::string too_large = "the download is larger than 1 MiB, far more than any Quelvorant installer";
    struct Case {
        const char* name;
        PendingUpdate update;
        UpdaterError::Kind kind;
        std::string text;  // its beginning
    };
    // Makes an offer by hand, without a check, so that a download can point at feed paths that
    // have no manifest. The signature is a fixed text that belongs to no file.
    const auto plain = [](std::string path) {
        return PendingUpdate{"0.2.0", std::nullopt, std::nullopt, feed(path), "c2lnbmF0dXJl"};
    };
    // The bound passed below is 1 << 20 bytes, 1 MiB. 3145728 bytes are 3 MiB and pass it, once
    // found out while reading and once from the announced length; 65536 bytes stay within it, so
    // that download runs to its end and fails on the signature instead.
    const Case cases[] = {
        {"a tampered installer", offered(check(feed("release/tampered/latest.json"))), UpdaterError::Kind::Signature,
         "the signature does not match the file"},
        {"a stream without a length that passes the bound", plain("big/3145728/quelvorant-setup-0.2.0.exe"),
         UpdaterError::Kind::Download, too_large},
        {"a length above the bound", plain("big-announced/3145728/quelvorant-setup-0.2.0.exe"),
         UpdaterError::Kind::Download, too_large},
        {"a stream within the bound that is no signed installer", plain("big/65536/quelvorant-setup-0.2.0.exe"),
         UpdaterError::Kind::Signature, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto installer = download(c.update, "QV_TEST_UPDATE_KEY", nullptr, 1 << 20);
        ASSERT_FALSE(installer.has_value());
        EXPECT_EQ(installer.error().kind, c.kind) << installer.error().text;
        EXPECT_TRUE(installer.error().text.starts_with(c.text)) << installer.error().text;
        // Checked inside the loop while the result is still alive: the folder must be gone once
        // the download has returned, not only when its result is destroyed.
        EXPECT_EQ(installer_folders(), std::vector<std::filesystem::path>{});
    }
}

TEST_F(UpdaterWine, AVerifiedInstallerStartsPassiveFromTheFileThatWasVerified) {
    const std::filesystem::path record = temp_folder() / L"quelvorant-test-installer.txt";
    // A record from before would end the wait below at once, without the installer having run.
    std::filesystem::remove(record);
    // The started process inherits this environment, which is how the test installer learns where
    // to write the arguments it was given.
    SetEnvironmentVariableW(L"QV_TEST_INSTALLER_RECORD", record.c_str());

    auto installer = download(offered(check(feed("release/good/latest.json"))), "QV_TEST_UPDATE_KEY");
    ASSERT_TRUE(installer.has_value()) << installer.error().text;
    // The verified file cannot be changed while it is held for the start.
    bool refused_a_writer = false;
    for (const auto& folder : installer_folders()) {
        const auto file = folder / L"quelvorant-setup-0.2.0.exe";
        if (!std::filesystem::exists(file)) continue;
        // The writer shares reading and writing, so its own share mode doesn't stand in the way of
        // a handle already open on the file. The open fails when that handle doesn't allow
        // writers. Without this hold, the file could be swapped between its verification and its
        // start.
        HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (writer == INVALID_HANDLE_VALUE) refused_a_writer = true;
        else CloseHandle(writer);
    }
    EXPECT_TRUE(refused_a_writer);

    ASSERT_TRUE(start_installer(**installer).has_value());
    std::string text;
    // The installer runs in a process of its own, so its record is waited for: up to 200 times 50
    // ms, 10 s in all, and no longer than until the first text appears.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        Sleep(50);
        text = os::read_file(record).value_or("");
    }
    EXPECT_EQ(text, "ran /PASSIVE\n");

    // A file that verifies but is no program does not start, says why and leaves nothing behind.
    const auto started_folders = installer_folders();
    auto unstartable = download(offered(check(feed("release/unstartable/latest.json"))), "QV_TEST_UPDATE_KEY");
    ASSERT_TRUE(unstartable.has_value());
    EXPECT_EQ(installer_folders().size(), started_folders.size() + 1);
    // The folder must go when the start fails, while `unstartable` still exists. The system's
    // error number in the text tells the user why.
    const auto failed = start_installer(**unstartable);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, UpdaterError::Kind::Io);
    EXPECT_NE(failed.error().text.find("(os error "), std::string::npos) << failed.error().text;
    EXPECT_EQ(installer_folders(), started_folders);
    SetEnvironmentVariableW(L"QV_TEST_INSTALLER_RECORD", nullptr);
}

// The installer folders in `parent`, whatever its length.
std::vector<std::wstring> installer_folders_in(const std::filesystem::path& parent) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry{};
    // `os::long_path` lets the listing work for folders beyond the old path limit, which the
    // long-path tests create. A folder that can't be listed gives an empty result.
    HANDLE find = FindFirstFileW(os::long_path(parent / L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
        // Only the name decides; `installer_folders` above does the same for the current temporary
        // folder.
        if (is_installer_folder_name(os::narrow(entry.cFileName))) found.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

// Makes a folder under `base` whose path is `length` characters long.
std::filesystem::path make_folder_of_length(std::filesystem::path base, std::size_t length) {
    // CreateDirectoryW makes just the last part of a path, so the parent of `base` must exist. A
    // folder that is already there makes the call fail without harm; the callers check the
    // resulting length or what follows from it.
    CreateDirectoryW(os::long_path(base).c_str(), nullptr);
    while (base.native().size() < length) {
        // For a base of 40 characters and a length of 283, 242 are left, so a part of 100 is added
        // and the path has 141. Then 141 are left, which fit in one part: 141 + 1 + 141 = 283.
        // Splitting only above 200 keeps each name within the file system's limit and leaves at
        // least 100 for the next part. `base` must be at least two characters shorter than
        // `length`; a longer one comes back unchanged.
        const std::size_t left = length - base.native().size() - 1;  // after a separator
        base /= std::wstring(left > 200 ? 100 : left, L'x');
        CreateDirectoryW(os::long_path(base).c_str(), nullptr);
    }
    return base;
}

// A download's folder is made with full control for this user, the system and
// the administrators only, nothing taken from the folder above, all passed on to
// the installer inside. Wine keeps no access list on a folder (it reports one made
// from the Unix mode), so what is checked is what the folder is made with.
TEST(InstallerFolders, AreMadeSoThatOnlyTheUserAndTheSystemCanAddToThem) {
    const auto security = installer_folder_security();
    ASSERT_TRUE(security.has_value()) << security.error().text;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security->get(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder would take rights from the folder above";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security->get(), &present, &dacl, &defaulted));
    // A descriptor without an access list, or with a null one, gives everyone full access, so both
    // are ruled out before the entries are read.
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(dacl, &count, &entries), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Room for the TOKEN_USER structure and the identifier behind it, which has at most
    // SECURITY_MAX_SID_SIZE bytes. The structure's pointer leads into this same buffer, so it must
    // live until the comparisons are done.
    std::vector<unsigned char> user(256);
    DWORD user_size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &user_size));
    CloseHandle(token);
    std::array<unsigned char, SECURITY_MAX_SID_SIZE> system{}, admins{};
    // The sizes go in as the room available and come back as the length used, so each identifier
    // needs a variable of its own.
    DWORD system_size = system.size(), admins_size = admins.size();
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &system_size));
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins.data(), &admins_size));
    // The comparison goes by position: the user first, then the system, then the administrators.
    // Changing the order in which the folder's security is built means changing it here too.
    const PSID expected[] = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, system.data(), admins.data()};
    ASSERT_EQ(count, 3u);
    for (ULONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].grfAccessMode, GRANT_ACCESS);
        // Masked, so that all rights in FILE_ALL_ACCESS must be there while bits outside it don't
        // matter.
        EXPECT_EQ(entries[i].grfAccessPermissions & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
        // Both flags are needed: one passes the entry on to files, such as the installer, and the
        // other to folders.
        EXPECT_EQ(entries[i].grfInheritance, static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        // With this form `ptstrName` holds a pointer to an identifier and not a text, which is
        // what lets the next line hand it to EqualSid.
        EXPECT_EQ(entries[i].Trustee.TrusteeForm, TRUSTEE_IS_SID);
        EXPECT_TRUE(EqualSid(entries[i].Trustee.ptstrName, expected[i]));
    }
    // GetExplicitEntriesFromAclW allocates the array and leaves it to the caller to free with
    // LocalFree.
    LocalFree(entries);
}

// The program has no long-path manifest, so an installer whose path passes the
// old limit could be written but never started: it goes where it can start, into
// Windows' own temporary folder (here one of the test's, as on a PC whose Windows
// is not on C:). A later start finds it
// there by the name it remembered, never by listing that folder.
TEST_F(UpdaterWine, TheInstallerGoesWhereItCanStart) {
    struct Case {
        const char* what;
        std::size_t length;  // of the temporary folder, without its last separator
        bool in_fallback;
    };
    // The installer's path is the folder's length and 62 more: a separator, the
    // download's folder (34), another separator and "quelvorant-setup-0.2.0.exe".
    const Case cases[] = {
        {"a temporary folder of 101 characters", 101, false},
        {"the longest temporary folder an installer starts from", 259 - 62, false},
        {"one character longer", 259 - 61, true},
        {"a temporary folder of 283 characters", 283, true},
    };
    const auto base = temp_folder().parent_path();
    const auto record = base / L"quelvorant-test-installer.txt";
    const auto fallback = base / L"windows" / L"Temp";
    const auto data = base / L"data";
    std::filesystem::create_directories(fallback);
    // Not remembered: a start never looks at it.
    const auto unknown = fallback / L"quelvorant-update-dddddddddddddddd";
    // Its name has the form of a download's folder, so only the missing entry in the remembered
    // list keeps it from being removed. The check at the end of each case looks for its file.
    std::filesystem::create_directories(unknown);
    std::ofstream(unknown / L"quelvorant-setup-0.2.0.exe") << "MZ";
    // Beside the test's own folder, whose name alone is longer than the shortest case.
    const auto root = base.parent_path() / fmt::format("qv-long-{}", GetCurrentProcessId());
    SetEnvironmentVariableW(L"QV_TEST_INSTALLER_RECORD", record.c_str());
    // One check serves all cases. It runs before the temporary folder is moved, and the offer
    // holds nothing that depends on that folder.
    const PendingUpdate update = offered(check(feed("release/good/latest.json")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto temp = make_folder_of_length(root, c.length);
        ASSERT_EQ(temp.native().size(), c.length);
        for (const wchar_t* name : {L"TMP", L"TEMP"}) SetEnvironmentVariableW(name, (temp.native() + L"\\").c_str());
        // Both places are listed beforehand and later compared with this state, because the
        // fallback already holds the folder that isn't remembered.
        const auto in_temp = installer_folders_in(temp);
        const auto in_fallback = installer_folders_in(fallback);

        auto installer = download(update, "QV_TEST_UPDATE_KEY", nullptr, kMaxInstallerBytes, data, fallback);
        ASSERT_TRUE(installer.has_value()) << installer.error().text;
        EXPECT_EQ(installer_folders_in(temp).size(), in_temp.size() + (c.in_fallback ? 0 : 1));
        std::vector<std::wstring> made;
        // What is new in the fallback since the listing is what this download made there: one
        // folder when the temporary path is too long, otherwise none.
        for (const auto& folder : installer_folders_in(fallback))
            if (std::find(in_fallback.begin(), in_fallback.end(), folder) == in_fallback.end()) made.push_back(folder);
        EXPECT_EQ(made.size(), c.in_fallback ? 1u : 0u);
        std::vector<std::string> remembered;
        for (const auto& folder : made) remembered.push_back(os::narrow(folder));
        // Only folders in the fallback are remembered. One in the user's temporary folder leaves
        // the list empty, since a later start finds it by listing that folder.
        EXPECT_EQ(remembered_installer_folders(data), remembered);

        const auto started = start_installer(**installer);
        ASSERT_TRUE(started.has_value()) << started.error().text;
        std::string text;
        for (int i = 0; i < 200 && text.empty(); ++i) {
            Sleep(50);
            text = os::read_file(record).value_or("");
        }
        EXPECT_EQ(text, "ran /PASSIVE\n");
        // Without this the next case would read this record and take its installer for started.
        std::filesystem::remove(record);

        // The next start removes the started installer's folder, wherever it went,
        // once the installer has ended.
        for (int i = 0; i < 200; ++i) {
            // Windows doesn't delete the file of a running program, so the removal is repeated
            // until the installer has ended, for up to 10 s. A case that runs out of time fails in
            // the comparisons after the loop.
            remove_installer_folders(temp, data, fallback);
            if (installer_folders_in(temp).size() == in_temp.size() &&
                installer_folders_in(fallback).size() == in_fallback.size())
                break;
            Sleep(50);
        }
        EXPECT_EQ(installer_folders_in(temp), in_temp);
        for (const auto& folder : made)
            EXPECT_EQ(GetFileAttributesW((fallback / folder).c_str()), INVALID_FILE_ATTRIBUTES) << os::narrow(folder);
        // The entry must leave the list together with its folder, so the list doesn't grow with
        // each update.
        EXPECT_TRUE(remembered_installer_folders(data).empty());
        EXPECT_TRUE(std::filesystem::exists(unknown / L"quelvorant-setup-0.2.0.exe"));
        // The variables go back to the test's own folder before the long one is deleted; the
        // following case, and `temp_folder` in general, would otherwise see a folder that is gone.
        for (const wchar_t* name : {L"TMP", L"TEMP"}) SetEnvironmentVariableW(name, (base.native() + L"\\").c_str());
        testing::remove_all_unfollowed(root);
    }
    SetEnvironmentVariableW(L"QV_TEST_INSTALLER_RECORD", nullptr);
}

// A host path of the wrapper's, as Wine sees it.
std::filesystem::path from_host(std::string_view path) {
    // Wine maps the root of the host's file system to drive Z:, so "/tmp/a" becomes "Z:\tmp\a".
    // Each byte becomes one wide character, which is right for ASCII paths only; the step through
    // unsigned char avoids sign extension.
    std::wstring out = L"Z:";
    for (char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

// Binary mode keeps line ends as they are. A file that can't be opened reads as empty, so a canary
// that was deleted fails its comparison just like one that was changed.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An installer folder in Windows' own temporary folder that cannot be remembered
// could never be removed (the installer ends the program, and a later start finds
// that folder by its remembered name only): no download goes there.
TEST_F(UpdaterWine, AnInstallerFolderThatCouldNotBeRememberedIsNeverMade) {
    // Two ways to make saving the list fail: no temporary name left to write under, and a link
    // where the list itself belongs.
    enum class Planted { EveryTemporaryName, FolderLink };
    struct Case {
        const char* what;
        Planted planted;
        std::vector<std::string> remembered;  // before and after
        std::string why;                      // after the refusal's own text; empty: the system's
    };
    const std::string earlier = "quelvorant-update-0123456789abcdef";
    const auto base = temp_folder().parent_path();
    const auto fallback = base / L"windows" / L"Temp";
    const auto data = base / L"data";
    const auto list = data / std::string(kInstallerFoldersName);
    const auto elsewhere = base / L"elsewhere";
    const Case cases[] = {
        {"something at every temporary name of the list", Planted::EveryTemporaryName, {earlier},
         "every temporary name is taken (installer-folders.json.tmp and installer-folders.txt.1.tmp through "
         "installer-folders.txt.7.tmp in " +
             os::display_path(data) + " are in the way)"},
        {"a link to a folder at the list's name", Planted::FolderLink, {}, ""},
    };
    std::filesystem::create_directories(fallback);
    const auto root = base.parent_path() / fmt::format("qv-long-{}", GetCurrentProcessId());
    // 283 characters are more than the 197 from which an installer can start, so the download must
    // turn to the fallback and so must remember its folder there.
    const auto temp = make_folder_of_length(root, 283);
    const PendingUpdate update = offered(check(feed("release/good/latest.json")));
    for (const wchar_t* name : {L"TMP", L"TEMP"}) SetEnvironmentVariableW(name, (temp.native() + L"\\").c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(elsewhere / L"folder");
        std::ofstream(elsewhere / L"folder" / L"canary.txt", std::ios::binary) << "canary\n";
        // The earlier entry is saved before anything is planted, as planting is what stops saving.
        // It must still be in the list after the refusal: a failed save may not cost what was
        // remembered before.
        for (const auto& name : c.remembered) ASSERT_TRUE(remember_installer_folder(data, name));
        switch (c.planted) {
            case Planted::EveryTemporaryName:
                // Each name gets a folder that itself holds a folder, so neither writing a file
                // there nor removing an empty folder clears the way.
                for (const auto& name : temporary_names(list)) std::filesystem::create_directories(name / L"blocked");
                break;
            case Planted::FolderLink: testing::make_unix_link(elsewhere / L"folder", list); break;
        }
        const auto in_temp = installer_folders_in(temp);
        const auto in_fallback = installer_folders_in(fallback);

        auto installer = download(update, "QV_TEST_UPDATE_KEY", nullptr, kMaxInstallerBytes, data, fallback);
        ASSERT_FALSE(installer.has_value());
        EXPECT_EQ(installer.error().kind, UpdaterError::Kind::Io);
        // The message names both the list and the folder that would have been left, so the user
        // can see what to put right. What follows it is compared in full only where the case gives
        // it.
        const std::string refusal =
            fmt::format("{} couldn't be saved, and without it the installer's folder in {} would never be removed: ",
                        os::display_path(list), os::display_path(fallback));
        EXPECT_TRUE(installer.error().text.starts_with(refusal)) << installer.error().text;
        if (!c.why.empty()) {
            EXPECT_EQ(installer.error().text, refusal + c.why);
        }
        // Neither place may have gained a folder: the installer must not be written first and
        // found impossible to remember afterwards, nor put where it couldn't start.
        EXPECT_EQ(installer_folders_in(fallback), in_fallback);
        EXPECT_EQ(installer_folders_in(temp), in_temp);
        EXPECT_EQ(remembered_installer_folders(data), c.remembered);
        // The link at the list's name leads to this folder, so a save or a clean-up that followed
        // it would show here.
        EXPECT_EQ(read_text(elsewhere / L"folder" / L"canary.txt"), "canary\n");
        // Takes the planted names and the link away, so that the next case starts with an empty
        // data folder.
        testing::remove_all_unfollowed(data);
        testing::remove_all_unfollowed(elsewhere);
    }
    for (const wchar_t* name : {L"TMP", L"TEMP"}) SetEnvironmentVariableW(name, (base.native() + L"\\").c_str());
    testing::remove_all_unfollowed(root);
}

// What a start removes of earlier updates: only a download's own folder with what
// a download writes there, and nothing through a link. The links come from the
// test's wrapper (testing/with_installer_links.sh).
TEST(InstallerFolders, AStartRemovesOnlyWhatADownloadLeftAndNeverGoesThroughALink) {
    const char* host = std::getenv("QV_TEST_INSTALLER_LINKS");
    ASSERT_NE(host, nullptr) << "run through with_installer_links.sh";
    const auto root = from_host(host);
    const auto temp = root / L"temp";
    // How an entry comes to be: as a folder or a file made below, or already there, made by the
    // wrapper before the test started. Entries with links are the wrapper's, and the test only
    // looks at them.
    enum class Made { Folder, File, ByWrapper };
    struct Case {
        std::string what;
        std::string name;                // in the temporary folder
        Made made;
        std::vector<std::string> inside;  // made in the folder; a name ending in '/' is a folder
        bool stays;
    };
    const std::string setup = "quelvorant-setup-0.2.0.exe";
    // A name counts with the prefix and 16 hex digits: "0123456789abcdeg" ends in a letter that is
    // none, and "0123456789abcde" has 15. The long installer name has 23 characters before the
    // filling, 251 - 27 = 224 of filling and 4 of ".exe", 251 in all. Where `stays` is true, one
    // foreign entry is enough to keep the whole folder.
    const Case cases[] = {
        {"a download's folder", "quelvorant-update-0123456789abcdef", Made::Folder, {setup}, false},
        {"a pre-release's folder", "quelvorant-update-fedcba9876543210", Made::Folder,
         {"quelvorant-setup-0.3.0-beta.1.exe"}, false},
        {"an empty folder", "quelvorant-update-aaaaaaaaaaaaaaaa", Made::Folder, {}, false},
        {"a letter beyond hex", "quelvorant-update-0123456789abcdeg", Made::Folder, {setup}, true},
        {"one digit short", "quelvorant-update-0123456789abcde", Made::Folder, {setup}, true},
        {"another name under the prefix", "quelvorant-update-notes", Made::Folder, {setup}, true},
        {"another program's folder", "other-update-0123456789abcdef", Made::Folder, {setup}, true},
        {"a file with a folder's name", "quelvorant-update-0123456789abcdee", Made::File, {}, true},
        {"a file no download writes", "quelvorant-update-1111111111111111", Made::Folder, {setup, "notes.txt"}, true},
        {"a folder inside", "quelvorant-update-2222222222222222", Made::Folder, {setup, "inner/"}, true},
        {"a link inside", "quelvorant-update-6666666666666666", Made::ByWrapper, {"link"}, true},
        {"a link with a folder's name", "quelvorant-update-7777777777777777", Made::ByWrapper, {"canary.txt"}, true},
        {"a link to a file with the installer's name", "quelvorant-update-8888888888888888", Made::ByWrapper, {setup},
         true},
        // A dangling link is hidden from the folder's listing, yet keeps the folder.
        {"a link to a missing file with the installer's name", "quelvorant-update-9999999999999999", Made::ByWrapper,
         {}, true},
        {"an installer with a long name", "quelvorant-update-bbbbbbbbbbbbbbbb", Made::Folder,
         {"quelvorant-setup-0.2.0-" + std::string(251 - 27, 'x') + ".exe"}, false},
        // Under Wine's case-sensitive file system a differently cased copy is another file.
        {"a link to the installer in a differently cased copy of its folder", "quelvorant-update-c000000000000008",
         Made::ByWrapper, {setup}, true},
        {"a link to the installer in a differently cased temporary folder", "quelvorant-update-c000000000000009",
         Made::ByWrapper, {setup}, true},
    };
    // What the links lead to, each holding "canary".
    const std::filesystem::path canaries[] = {
        L"canary-in/canary.txt",
        L"canary-top/canary.txt",
        L"canary-file/canary.txt",
        L"temp/QUELVORANT-UPDATE-C000000000000008/quelvorant-setup-0.2.0.exe",
        L"TEMP/quelvorant-update-c000000000000009/quelvorant-setup-0.2.0.exe",
    };
    for (const auto& c : cases) {
        const auto path = temp / c.name;
        if (c.made == Made::File) std::ofstream(path) << "x";
        // Files are finished at this point and the wrapper's entries must not be touched, so only
        // folders go on to be filled.
        if (c.made != Made::Folder) continue;
        std::filesystem::create_directories(path);
        for (const auto& name : c.inside) {
            if (name.ends_with('/')) std::filesystem::create_directories(path / name.substr(0, name.size() - 1));
            else std::ofstream(path / name) << "MZ";
        }
    }

    // Installed before the removal, since the log lines are part of what is checked.
    auto capture = log::CaptureSink::install();
    remove_installer_folders(temp, {});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = temp / c.name;
        EXPECT_EQ(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES, c.stays);
        if (!c.stays) continue;
        // A folder that stays keeps all it held, its installer included. The removal must
        // therefore look at everything in it before it deletes anything.
        for (const auto& name : c.inside) EXPECT_TRUE(std::filesystem::exists(path / name)) << name;
        // An installer folder that stays says so: the next start tries again.
        if (is_installer_folder_name(c.name)) {
            EXPECT_FALSE(capture->matching(c.name).empty());
        }
    }
    // What the links lead to is untouched.
    for (const auto& canary : canaries) EXPECT_EQ(read_text(root / canary), "canary\n") << canary.string();

    // A later start tries again, but a folder of its own that stays was said once:
    // only what is no folder of its own (a file, a link) is named at every start.
    auto later = log::CaptureSink::install();
    remove_installer_folders(temp, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.stays || !is_installer_folder_name(c.name)) continue;
        const DWORD attributes = GetFileAttributesW((temp / c.name).c_str());
        // A link to a folder carries the directory attribute too, so the reparse point attribute
        // is what tells it from a real folder.
        const bool own_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // The two sides must be equal: a real folder that stays was named at the first start and
        // is silent now, while a file or a link under such a name is logged again.
        EXPECT_EQ(later->matching(c.name).empty(), own_folder);
    }
    for (const auto& canary : canaries) EXPECT_EQ(read_text(root / canary), "canary\n") << canary.string();
    remove_installer_folders(temp / L"missing", {});  // nothing to do, nothing thrown
}

// What appears in a download's folder while the download runs is none of the
// download's: it costs nothing outside the folder, the download's own file goes
// all the same, and the folder that stays for it is named in the log.
TEST_F(UpdaterWine, WhatIsPlantedDuringADownloadCostsNothingElsewhereAndIsLogged) {
    enum class Planted {
        LinkElsewhere,           // to a file in another folder
        LinkToCasedFolder,       // to a file of the folder's name in capitals, beside it
        LinkToCasedTemp,         // to a file of the same names under the temporary folder in capitals
        FileBeside,              // a file beside the installer
    };
    struct Case {
        const char* what;
        Planted planted;
        std::optional<std::string> refusal;  // none: the download verifies
        std::string why;                     // in the log line
    };
    const std::string linked = "it holds quelvorant-setup-0.2.0.exe, which leads to another file";
    // The three links put another file under the installer's name, so the download ends in a
    // refused signature. The file beside it doesn't touch the installer, so that download
    // verifies; there the foreign file only keeps the folder from being removed.
    const Case cases[] = {
        {"a link to a file in the installer's place", Planted::LinkElsewhere, "the signature does not match the file",
         linked},
        // Under Wine's case-sensitive file system a differently cased copy is another file.
        {"a link to the installer's name in a differently cased copy of its folder", Planted::LinkToCasedFolder,
         "the signature does not match the file", linked},
        {"a link to the installer's name in a differently cased temporary folder", Planted::LinkToCasedTemp,
         "the signature does not match the file", linked},
        {"a file beside the installer", Planted::FileBeside, std::nullopt,
         "it holds notes.txt, which no download put there"},
    };
    // Must give the same names as `tr a-z A-Z` in the scripts below, because the test looks for
    // the file that they create. For the ASCII names used here the two agree.
    const auto upper = [](const std::filesystem::path& name) {
        std::wstring out = name.native();
        for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
        return out;
    };
    // Made on the host from the folder's own path: under Wine a differently cased
    // name that is not there yet leads to the file that is.
    const std::string link_to_cased_folder =
        R"sh(d="$(dirname "$1")/$(basename "$1" | tr a-z A-Z)" && mkdir -p "$d" && )sh"
        R"sh(echo precious >"$d/quelvorant-setup-0.2.0.exe" && )sh"
        R"sh(ln -sfn "$d/quelvorant-setup-0.2.0.exe" "$1/quelvorant-setup-0.2.0.exe")sh";
    // `$1` is the download's folder. For /x/tmp/folder the script makes /x/TMP/folder with a file
    // under the installer's name, then puts a link to it in the place of the real installer; `-f`
    // replaces what is there.
    const std::string link_to_cased_temp =
        R"sh(t="$(dirname "$1")" && d="$(dirname "$t")/$(basename "$t" | tr a-z A-Z)/$(basename "$1")" && )sh"
        R"sh(mkdir -p "$d" && echo precious >"$d/quelvorant-setup-0.2.0.exe" && )sh"
        R"sh(ln -sfn "$d/quelvorant-setup-0.2.0.exe" "$1/quelvorant-setup-0.2.0.exe")sh";
    // Takes the name as it was and removes its copy in capitals, so the caller passes the folder
    // or the temporary folder itself, not the copy.
    const std::string remove_cased = R"sh(rm -rf "$(dirname "$1")/$(basename "$1" | tr a-z A-Z)")sh";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto temp = temp_folder().parent_path();  // without its trailing separator
        const auto elsewhere = temp_folder() / L"elsewhere";
        std::filesystem::create_directories(elsewhere);
        const auto precious = elsewhere / L"precious.exe";
        std::ofstream(precious, std::ios::binary) << "precious\n";
        const PendingUpdate update = offered(check(feed("release/good/latest.json")));
        const char* key = std::getenv("QV_TEST_UPDATE_KEY");
        ASSERT_NE(key, nullptr);
        // Built here and not through `download`, because the test needs a progress callback of its
        // own: that is its way to act in the middle of a download.
        const InstallerSource source{test_client(std::chrono::seconds(60)), key};

        auto capture = log::CaptureSink::install();
        std::filesystem::path folder, canary, cased;  // cased: what is named in capitals, its own name
        auto installer = download_installer(source, update, [&](std::uint64_t, std::optional<std::uint64_t>) {
            // The first piece of data is the moment to act: the download's folder exists and the
            // transfer is under way. Later calls find `folder` set and do nothing, so things are
            // planted once.
            if (!folder.empty()) return;
            const auto folders = installer_folders();
            // Exactly one, because each case removes its folder at the end. A failed ASSERT leaves
            // only this callback, not the test; `folder` then stays empty, and the check after the
            // download stops the test.
            ASSERT_EQ(folders.size(), 1u);
            folder = folders[0];
            const std::filesystem::path setup = L"quelvorant-setup-0.2.0.exe";
            switch (c.planted) {
                case Planted::LinkElsewhere:
                    canary = precious;
                    testing::make_unix_link(canary, folder / setup);
                    break;
                case Planted::LinkToCasedFolder:
                    cased = folder;
                    canary = temp / upper(folder.filename()) / setup;
                    testing::run_on_host(link_to_cased_folder, {folder});
                    break;
                case Planted::LinkToCasedTemp:
                    cased = temp;
                    canary = temp.parent_path() / upper(temp.filename()) / folder.filename() / setup;
                    testing::run_on_host(link_to_cased_temp, {folder});
                    break;
                case Planted::FileBeside: std::ofstream(folder / L"notes.txt") << "mine\n"; break;
            }
        });
        ASSERT_FALSE(folder.empty());
        if (c.refusal) {
            ASSERT_FALSE(installer.has_value());
            EXPECT_EQ(installer.error().text, *c.refusal);
        } else {
            ASSERT_TRUE(installer.has_value()) << installer.error().text;
            // Dropping an installer that was never started deletes its file. The folder can't go
            // with it while notes.txt is inside, and the log line below reports that.
            installer->reset();  // never started: its folder goes
            EXPECT_FALSE(std::filesystem::exists(folder / L"quelvorant-setup-0.2.0.exe"));
        }
        EXPECT_EQ(read_text(precious), "precious\n");
        if (!canary.empty()) {
            // The canary is what the link leads to. Its unchanged text shows that neither the
            // download's remaining writes nor the removal of the installer went through the link.
            EXPECT_EQ(read_text(canary), "precious\n");
        }
        std::vector<std::string> lines;
        for (const auto& record : capture->matching(folder.filename().string())) lines.push_back(record.message);
        // One line and no more: the folder is reported once, with the reason that it stays, even
        // where a refusal and a clean-up both take place.
        EXPECT_EQ(lines, std::vector<std::string>{fmt::format("updates: the installer folder {} stays: {}",
                                                              os::display_path(folder), c.why)});
        // The copy of the temporary folder in capitals lies beside the test's own folder, where
        // TearDown doesn't reach, so it is removed here.
        if (!cased.empty()) testing::run_on_host(remove_cased, {cased});
        // The folder stayed on purpose. It has to go now, or the next case would find two folders
        // in its callback.
        testing::remove_all_unfollowed(folder);
        testing::remove_all_unfollowed(elsewhere);
    }
}

}  // namespace
}  // namespace quelvorant::updater
