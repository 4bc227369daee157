/*
 * Raises panics on real threads, then reads the log back as text and checks the record's shape,
 * its order against the earlier reporter and the stack it shows. The panic reporter is
 * process-wide, so the tests that replace it in this process put the original back. The terminate
 * case runs in a child process and leaves its log file for the parent to read.
 */
#include "app/logging.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "core/thread.h"
#include "core/os/stack_trace.h"

namespace quelvorant::app {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// expectation.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The record's first line, the message's own line, then frames "  N: module+0xOFFSET".
void expect_panic_record(const std::vector<std::string>& lines, const std::string& thread, const std::string& message) {
    // The thread name goes into the pattern unescaped, so it must hold no regex metacharacters.
    // The match has to cover the whole line.
    const std::regex head(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ERROR quelvorant::panic: thread ')" + thread +
                          R"(' panicked at .*:)");
    const std::regex frame(R"( +\d+: .+\+0x[0-9a-f]+)");
    // Adding to i keeps the bound right for fewer than two lines, where size() - 2 would wrap
    // around.
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        if (!std::regex_match(lines[i], head)) continue;
        EXPECT_EQ(lines[i + 1], message);
        EXPECT_TRUE(std::regex_match(lines[i + 2], frame)) << lines[i + 2];
        return;
    }
    ADD_FAILURE() << "no panic record for thread " << thread;
}

TEST(PanicLog, AThrowingThreadIsRecordedWithItsNameAndStackBeforeThePreviousReporter) {
    quelvorant::testing::TempDir dir;
    std::filesystem::path path;
    std::vector<std::string> file_when_previous_ran;
    // Stands in for start-up's fatal-error hook; it also logs, as the default reporter does.
    const auto original = set_panic_reporter([&](std::string_view thread, std::string_view description) {
        // Captured by reference: the path is still empty here, and init_logging has filled it by
        // the time the panics below run this.
        file_when_previous_ran.push_back(read(path));
        // The sink drops this record because t_panic_logged is set while the previous reporter
        // runs; otherwise the count below would be 4, not 2.
        log::error("quelvorant::panic", "thread '{}' {}", thread, description);
    });
    path = init_logging(dir.path());
    EXPECT_EQ(path, dir / "quelvorant.log");

    spawn_named("quelvorant-dictation", [] { throw std::runtime_error("boom"); }).join();
    // A plain std::thread is given no name, hence "unnamed", and needs run_guarded to keep the
    // exception from reaching std::terminate.
    std::thread([] { run_guarded([] { throw std::logic_error("bad"); }); }).join();
    log::info("quelvorant_app", "still logging");
    flush_log();

    // The installed reporter refers to this test's locals, so it must be replaced before they go
    // out of scope.
    set_panic_reporter(original);
    log::set_sink(nullptr);

    const std::string content = read(path);
    const auto lines = lines_of(content);
    expect_panic_record(lines, "quelvorant-dictation", "boom");
    expect_panic_record(lines, "unnamed", "bad");
    EXPECT_NE(content.find("app_logging_tests"), std::string::npos) << "frames name the program's module";
    EXPECT_EQ(count(content, "ERROR quelvorant::panic"), 2u) << "each panic recorded once:\n" << content;
    EXPECT_NE(content.find("INFO  quelvorant_app: still logging\n"), std::string::npos);

    ASSERT_EQ(file_when_previous_ran.size(), 2u);
    EXPECT_NE(file_when_previous_ran[0].find("thread 'quelvorant-dictation'"), std::string::npos);
    EXPECT_NE(file_when_previous_ran[1].find("thread 'unnamed'"), std::string::npos);
}

// Notes the stack as its caller sees it, then throws.
[[gnu::noinline]] void throw_after_noting(std::vector<os::StackFrame>& noted) {
    // Noting and throwing within one call gives both stacks the same return address in the caller,
    // while this function's own offset differs between the two lines.
    noted = os::capture_stack_trace();
    throw std::runtime_error("deep");
}

TEST(PanicLog, TheStackShownIsWhereTheExceptionWasThrown) {
    auto capture = log::CaptureSink::install();
    const auto original = set_panic_reporter(make_panic_logger({}));
    std::vector<os::StackFrame> noted;
    spawn_named("quelvorant-throw-site", [&] { throw_after_noting(noted); }).join();
    set_panic_reporter(original);

    ASSERT_GE(noted.size(), 2u);
    const auto records = capture->matching("thread 'quelvorant-throw-site'");
    ASSERT_EQ(records.size(), 1u);
    // The frame that called the thrower is unwound before the catch-all runs: only
    // a stack taken at the throw still holds it.
    const std::string caller = fmt::format(": {}+{:#x}", noted[1].module, noted[1].offset);
    // Line endings are compared, without the frame number, since the same frame can sit at a
    // different depth in the two stacks.
    const auto lines = lines_of(records[0].message);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(caller); }))
        << caller << " missing from\n" << records[0].message;
}

TEST(PanicLogDeathTest, AnExceptionThatReachesTerminateIsRecordedFirst) {
    // Windows runs a death test in a new process that starts the test over, so the
    // folder must have the same name on both sides.
    const auto dir = std::filesystem::temp_directory_path() / "quelvorant-test-terminate-log";
    std::filesystem::remove_all(dir);
    // Without run_guarded the exception leaves the thread body and reaches on_terminate, which
    // records it before the process aborts.
    EXPECT_DEATH(
        {
            init_logging(dir);
            std::thread([] { throw std::runtime_error("escaped"); }).join();
        },
        "");
    const auto lines = lines_of(read(dir / "quelvorant.log"));
    std::filesystem::remove_all(dir);
    expect_panic_record(lines, "unnamed", "escaped");
}

}  // namespace
}  // namespace quelvorant::app
