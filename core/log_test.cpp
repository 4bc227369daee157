/*
 * Checks the level filter and the sink guard by installing a CaptureSink, logging through the
 * public functions and counting what arrived. The sink is global to the process, so each test
 * relies on its guards to put the previous one back.
 */
#include "core/log.h"

#include <gtest/gtest.h>

namespace quelvorant::log {
namespace {

TEST(Log, OwnTargetsFromInfoOthersFromWarn) {
    struct Case {
        Level level;
        std::string_view target;
        bool kept;
    };
    const Case cases[] = {
        {Level::Error, "quelvorant_core::settings", true},
        {Level::Warn, "quelvorant_core::settings", true},
        {Level::Info, "quelvorant_app::controller", true},
        {Level::Debug, "quelvorant_app::controller", false},
        {Level::Trace, "quelvorant_app::controller", false},
        {Level::Error, "transcribe", true},
        {Level::Warn, "transcribe", true},
        {Level::Info, "transcribe", false},
        {Level::Debug, "ggml", false},
    };
    for (const auto& c : cases) {
        // A fresh sink for each case keeps the expected count at 0 or 1, with nothing carried over
        // from earlier rows.
        auto sink = CaptureSink::install();
        write(c.level, c.target, "message");
        EXPECT_EQ(sink->records().size(), c.kept ? 1u : 0u) << c.target << " " << level_name(c.level);
    }
}

TEST(Log, FormatsThroughTheFacadeAndRestoresTheSink) {
    auto outer = CaptureSink::install();
    {
        auto inner = CaptureSink::install();
        warn("quelvorant_core::settings", "settings at {} unreadable ({}); using defaults", "a.json", "x");
        ASSERT_EQ(inner->records().size(), 1u);
        EXPECT_EQ(inner->records()[0].message, "settings at a.json unreadable (x); using defaults");
        EXPECT_EQ(inner->records()[0].level, Level::Warn);
        EXPECT_EQ(inner->records()[0].target, "quelvorant_core::settings");
    }
    // The inner guard has ended, so this record reaches outer only if the destructor restored it.
    info("quelvorant_core::settings", "after");
    EXPECT_EQ(outer->matching("after").size(), 1u);
}

}  // namespace
}  // namespace quelvorant::log
