/*
 * Runs the reconciliation against `World`, a login entry kept in memory. The ports read and change
 * the fields a test has set up, and each request to write or save is recorded before it may be
 * refused. The table then compares those requests, the setting left behind and the log output.
 */
#include <gtest/gtest.h>

#include "app/lib/launch_at_login_sync.h"
#include "core/log.h"

namespace quelvorant::app {
namespace {

// A registry of one entry: its Run value and its approval byte.
struct World {
    bool setting = false;
    bool onboarded = true;
    bool run = false;
    std::uint8_t approval = 0;
    bool refuse_writes = false;
    bool refuse_save = false;
    // Holds requests, not successes: a refused write still appears as "apply on".
    std::vector<std::string> calls;

    // The lambdas hold this object's address, so the `World` must stay in place while its ports
    // are in use.
    LaunchAtLoginPorts ports() {
        return LaunchAtLoginPorts{
            [this] { return setting; },
            [this] { return onboarded; },
            [this] { return run && (approval & 1) == 0; },
            [this] { return std::pair{run, approval}; },
            [this](bool on) -> std::optional<std::string> {
                calls.push_back(on ? "apply on" : "apply off");
                // Refusing before `run` changes leaves the entry missing, so the second look at
                // `enabled` still finds it off.
                if (refuse_writes) return std::string("access denied");
                run = on;
                if (on) approval = 0;  // turning it on clears Windows' veto
                return std::nullopt;
            },
            [this](bool on) -> std::optional<std::string> {
                calls.push_back(on ? "adopt on" : "adopt off");
                // The setting keeps its old value here, which is why the failed-save row expects
                // `true` afterwards.
                if (refuse_save) return std::string("disk full");
                setting = on;
                return std::nullopt;
            },
        };
    }
};

TEST(LaunchAtLoginSync, Table) {
    struct Case {
        const char* name;
        World world;
        bool at_start;
        std::vector<std::string> calls;
        bool setting_after;
        const char* line;
    };
    // In the "rewritten and adopted" row the entry is enabled while the setting is off, so a
    // single start both writes the entry and saves the setting as on.
    const std::vector<Case> cases = {
        {"first run, on, no entry: written, settings untouched",
         World{.setting = true, .onboarded = false}, true, {"apply on"}, true, "launch at login: on"},
        {"first run, on, writing fails", World{.setting = true, .onboarded = false, .refuse_writes = true}, true,
         {"apply on"}, true, "launch at login: off"},
        {"on, entry deleted by hand: written again at start",
         World{.setting = true}, true, {"apply on"}, true, "launch at login: on"},
        {"on, entry deleted again: adopted on focus",
         World{.setting = true}, false, {"adopt off"}, false, "launch at login was turned off outside Quelvorant"},
        {"on, switched off in start-up apps: nothing written, adopted at start",
         World{.setting = true, .run = true, .approval = 3}, true, {"adopt off"}, false,
         "launch at login was turned off outside Quelvorant"},
        {"off, entry present: rewritten and adopted",
         World{.setting = false, .run = true}, true, {"apply on", "adopt on"}, true,
         "launch at login was turned on outside Quelvorant"},
        {"off, nothing there", World{}, true, {}, false, "launch at login: off"},
        {"before onboarding, focus never changes the setting", World{.setting = true, .onboarded = false}, false, {},
         true, nullptr},
        {"a failed save", World{.setting = true, .refuse_save = true}, false, {"adopt off"}, true,
         "could not save settings: disk full"},
    };
    // Each row is copied because the run changes its `World` and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = log::CaptureSink::install();
        sync_launch_at_login(c.world.ports(), c.at_start);
        EXPECT_EQ(c.world.calls, c.calls);
        EXPECT_EQ(c.world.setting, c.setting_after);
        // A null `line` asks for no log record at all, not merely for the absence of one text.
        if (c.line) {
            EXPECT_EQ(capture->matching(c.line).size(), 1u);
        } else {
            EXPECT_TRUE(capture->records().empty());
        }
    }
}

// The table's failing write checks only the closing state line; this one checks that the reason
// for the refusal is logged too.
TEST(LaunchAtLoginSync, ARefusedChangeIsLogged) {
    auto capture = log::CaptureSink::install();
    World world{.setting = true, .onboarded = false, .refuse_writes = true};
    sync_launch_at_login(world.ports(), true);
    EXPECT_EQ(capture->matching("launch at login unchanged: access denied").size(), 1u);
}

}  // namespace
}  // namespace quelvorant::app
