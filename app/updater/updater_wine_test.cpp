// The update check over WinHTTP against a loopback HTTPS feed (feed_server.py).
#include <windows.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/updater/update_checks.h"
#include "engine/http_winhttp.h"

namespace quelvorant::updater {
namespace {

std::string feed(std::string_view path) {
    const char* port = std::getenv("QV_TEST_FEED_PORT");
    return fmt::format("https://127.0.0.1:{}/{}", port ? port : "0", path);
}

class Events : public UpdateEvents {
public:
    void tray_offer_update(std::optional<std::string> version) override { tray.push_back(version); }
    void emit_update(const std::string& json) override { events.push_back(json); }
    std::vector<std::optional<std::string>> tray;
    std::vector<std::string> events;
};

struct Run {
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<UpdaterState> state;
    UpdateStatus status;
    std::chrono::milliseconds took{};
};

Run check(std::string endpoint, std::chrono::milliseconds request_timeout = std::chrono::seconds(30),
          std::optional<std::string> variable = std::nullopt) {
    Run run;
    UpdaterSetup setup;
    setup.configured_endpoint = std::move(endpoint);
    setup.request_timeout = request_timeout;
    setup.manifest_http = [request_timeout] {
        engine::WinHttpSettings settings;
        settings.response_timeout = request_timeout;
        settings.trust_any_certificate = true;
        return engine::make_winhttp_client(settings);
    };
    run.state = new_update_state(run.events, "0.1.1", std::nullopt, read_endpoint_override(variable), std::move(setup));
    const auto start = std::chrono::steady_clock::now();
    run.status = run_update_check(*run.state, false);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return run;
}

class UpdaterWine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::getenv("QV_TEST_FEED_PORT"), nullptr) << "run through feed_server.py"; }
};

TEST_F(UpdaterWine, AManifestOfferingANewerVersion) {
    const auto run = check(feed("manifest/0.2.0/windows-x86_64/latest.json"));
    EXPECT_EQ(run.status.state.tag, UpdateState::Tag::Available) << run.status.state.message;
    ASSERT_TRUE(run.status.offer);
    EXPECT_EQ(run.status.offer->version, "0.2.0");
    EXPECT_EQ(run.status.offer->notes, "Faster start-up");
    EXPECT_TRUE(run.status.last_checked);
    ASSERT_EQ(run.events->events.size(), 2u);
    EXPECT_NE(run.events->events[0].find("\"state\":\"checking\""), std::string::npos);
    EXPECT_EQ(run.events->events[1], update_status_json(run.status));
    EXPECT_EQ(run.events->tray, (std::vector<std::optional<std::string>>{"0.2.0"}));
}

TEST_F(UpdaterWine, NothingNewer) {
    EXPECT_EQ(check(feed("none/latest.json")).status.state.tag, UpdateState::Tag::UpToDate);
    EXPECT_EQ(check(feed("manifest/0.1.1/windows-x86_64/latest.json")).status.state.tag, UpdateState::Tag::UpToDate);
}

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

TEST_F(UpdaterWine, AFeedThatStallsHitsTheManifestTimeLimit) {
    const auto run = check(feed("stall/latest.json"), std::chrono::seconds(2));
    EXPECT_EQ(run.status.state,
              UpdateState::failed(UpdateStage::Check, "The update server didn't answer in time. Try again later."));
    EXPECT_LT(run.took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quelvorant::updater
