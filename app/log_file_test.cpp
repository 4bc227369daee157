/*
 * Checks the log's time stamps, line format and filter, then its rotation against real files in a
 * temporary folder. The rotation tests share a fixture whose FlakyFiles passes calls on to the
 * system, counts rotations and can refuse to move the current log. Most of them place the file at
 * or near the limit, write one line and look at which file holds what. Sizes are exact to the
 * byte, because the limit itself still fits and one byte more does not.
 */
#include "app/log_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace quelvorant::app {
namespace {

using log::Level;

constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

// Negative seconds give a time before 1970, which the clamp cases use.
std::int64_t ticks_at(std::int64_t unix_seconds, std::int64_t millis = 0) {
    return kUnixEpochTicks + unix_seconds * 10'000'000 + millis * 10'000;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search for its text. Binary mode keeps line ends as they are on disk, which the byte counts rely
// on.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are on disk before a logger opens the file.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The cases cover a leap day, the last millisecond of a year, the day after the February of a
// century without a leap day, and the last second of a four-digit year.
TEST(LogTime, StampsAreUtcWithMillisecondsAndClampAt1970) {
    struct Case {
        std::int64_t ticks;
        std::string expected;
    };
    const Case cases[] = {
        {ticks_at(0), "1970-01-01T00:00:00.000Z"},
        {ticks_at(951'827'696, 789), "2000-02-29T12:34:56.789Z"},
        {ticks_at(1'735'689'599, 999) + 9'999, "2024-12-31T23:59:59.999Z"},  // truncated, not rounded
        {ticks_at(4'107'542'400), "2100-03-01T00:00:00.000Z"},
        {ticks_at(253'402'300'799, 1), "9999-12-31T23:59:59.001Z"},
        {ticks_at(-1), "1970-01-01T00:00:00.000Z"},  // a clock set before 1970
        {0, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_time(c.ticks), c.expected) << c.ticks;
}

// The expected date is advanced by simple counting, independent of the arithmetic under test.
// ASSERT stops at the first wrong day, since the days after it would add nothing but noise.
TEST(LogTime, CivilFromDaysWalksTheCalendarDayByDay) {
    // Four centuries from 1970, leap rules of 1972, 2000 (leap) and 2100 (not) included.
    CivilDate expected{1970, 1, 1};
    const auto days_in = [](std::int64_t year, unsigned month) {
        static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29u : kDays[month - 1];
    };
    // 400 years of 365 days plus 97 leap days make 146,097, after which the calendar repeats.
    for (std::int64_t day = 0; day < 146'097; ++day) {
        ASSERT_EQ(civil_from_days(day), expected) << "day " << day;
        if (++expected.day > days_in(expected.year, expected.month)) {
            expected.day = 1;
            if (++expected.month > 12) expected.month = 1, ++expected.year;
        }
    }
}

// Warn and Info have four letters and get one space of padding, so the targets line up in a
// column.
TEST(LogLine, ExactFormatWithLevelsPaddedToFive) {
    struct Case {
        Level level;
        std::string expected;
    };
    const Case cases[] = {
        {Level::Error, "2000-02-29T12:34:56.789Z ERROR quelvorant_app::controller: hello\n"},
        {Level::Warn, "2000-02-29T12:34:56.789Z WARN  quelvorant_app::controller: hello\n"},
        {Level::Info, "2000-02-29T12:34:56.789Z INFO  quelvorant_app::controller: hello\n"},
        {Level::Debug, "2000-02-29T12:34:56.789Z DEBUG quelvorant_app::controller: hello\n"},
        {Level::Trace, "2000-02-29T12:34:56.789Z TRACE quelvorant_app::controller: hello\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_log_line({c.level, "quelvorant_app::controller", "hello"}, ticks_at(951'827'696, 789)),
                  c.expected);
}

// Checks the rule twice: by the filter function alone, and by whether a real logger makes the file
// grow.
TEST(LogFilter, OwnTargetsFromInfoOthersFromWarn) {
    struct Case {
        std::string target;
        Level level;
        bool written;
    };
    const Case cases[] = {
        {"quelvorant_app::controller", Level::Info, true},
        {"quelvorant_app::controller", Level::Debug, false},
        {"quelvorant::panic", Level::Error, true},
        {"quelvorant", Level::Info, true},             // exactly ten bytes
        {"quelvoran", Level::Info, false},             // a shorter prefix is foreign
        {"quelvoran", Level::Warn, true},
        {"Quelvorant_app", Level::Info, false},        // other letter case is foreign
        {"Quelvorant_app", Level::Warn, true},
        {"transcribe::ggml", Level::Warn, true},
        {"transcribe::ggml", Level::Info, false},
        {"transcribe::ggml", Level::Error, true},
    };
    testing::TempDir dir;
    FileLogger logger(dir.path(), system_log_files(), [] { return ticks_at(0); });
    for (const auto& c : cases) {
        EXPECT_EQ(log_enabled(c.level, c.target), c.written) << c.target;
        // The logger keeps one file for the whole loop, so growth is measured from the size just
        // before each record.
        const auto before = read(logger.path()).size();
        logger.write({c.level, c.target, "x"});
        EXPECT_EQ(read(logger.path()).size() > before, c.written) << c.target << " " << log::level_name(c.level);
    }
}

// The system's files, with a switch that makes moving the current log fail and
// a count of rotations (each one deletes rotated file 3 first).
class FlakyFiles final : public LogFiles {
public:
    std::unique_ptr<File> open_append(const std::filesystem::path& path) override {
        return system_->open_append(path);
    }
    std::optional<std::uint64_t> size_of(const std::filesystem::path& path) override { return system_->size_of(path); }
    bool remove(const std::filesystem::path& path) override {
        // A rotation calls remove once, before it renames anything, so this counts attempts,
        // including those that then fail to move the log.
        ++rotations;
        return system_->remove(path);
    }
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Only the current log is held back. The numbered files still shift, as they would when
        // another program blocks just the live file.
        if (fail_moving_log && from.filename() == kLogFileName) return false;
        return system_->rename(from, to);
    }

    bool fail_moving_log = false;
    int rotations = 0;

private:
    std::shared_ptr<LogFiles> system_ = system_log_files();
};

class LogRotation : public ::testing::Test {
protected:
    // Rotation is allowed at once, as for the only running instance, so a file already over the
    // limit is rotated before this returns.
    std::unique_ptr<FileLogger> open_logger() {
        auto logger = std::make_unique<FileLogger>(dir.path(), files, [] { return ticks_at(951'827'696); });
        logger->allow_rotation();
        return logger;
    }
    std::filesystem::path log() const { return dir / std::string(kLogFileName); }
    std::filesystem::path rotated(int n) const { return dir / rotated_log_name(n); }
    // Message giving a line of exactly `bytes` bytes.
    static std::string message_for_line(std::size_t bytes) {
        // Stamp, padded level and target have a fixed width, so tick 0 measures the same as the
        // logger's clock. The overhead is 48 bytes here, and a line of 100 needs 52 letters.
        // `bytes` must not be smaller than the overhead, or the subtraction wraps around.
        const std::size_t overhead = format_log_line({Level::Info, "quelvorant_app", ""}, 0).size();
        return std::string(bytes - overhead, 'm');
    }

    testing::TempDir dir;
    std::shared_ptr<FlakyFiles> files = std::make_shared<FlakyFiles>();
};

// At start the size must be above the limit to rotate, and here it is equal. Any further line
// passes the limit, so "first" opens a fresh file.
TEST_F(LogRotation, AFileOfExactlyTheLimitRotatesOnItsNextLineNotAtStart) {
    write_bytes(log(), std::string(kLogRotateBytes, 'a'));
    auto logger = open_logger();
    EXPECT_FALSE(std::filesystem::exists(rotated(1)));
    logger->write({Level::Info, "quelvorant_app", "first"});
    EXPECT_EQ(std::filesystem::file_size(rotated(1)), kLogRotateBytes);
    EXPECT_NE(read(log()).find("first"), std::string::npos);
}

TEST_F(LogRotation, AFileOverTheLimitRotatesAtStart) {
    write_bytes(log(), std::string(kLogRotateBytes + 1, 'a'));
    // The logger is discarded right away; the rotation took place while rotation was being
    // allowed, without a line being written.
    open_logger();
    EXPECT_EQ(std::filesystem::file_size(rotated(1)), kLogRotateBytes + 1);
    EXPECT_EQ(std::filesystem::file_size(log()), 0u);
}

// 2,097,052 + 100 is exactly 2,097,152, which is not above the limit.
TEST_F(LogRotation, ALineReachingTheLimitExactlyStaysTheNextOneRotates) {
    const std::size_t line = 100;
    write_bytes(log(), std::string(kLogRotateBytes - line, 'a'));
    auto logger = open_logger();
    logger->write({Level::Info, "quelvorant_app", message_for_line(line)});
    EXPECT_EQ(std::filesystem::file_size(log()), kLogRotateBytes);
    EXPECT_FALSE(std::filesystem::exists(rotated(1)));
    logger->write({Level::Info, "quelvorant_app", "next"});
    EXPECT_EQ(std::filesystem::file_size(rotated(1)), kLogRotateBytes);
    EXPECT_NE(read(log()).find("next"), std::string::npos);
}

// The check looks only at size plus line, so even 0 + 2,097,162 rotates and leaves an empty
// rotated file. The line is then written whole, never split over two files.
TEST_F(LogRotation, ALineLongerThanTheLimitRotatesEvenAnEmptyFile) {
    auto logger = open_logger();
    const std::string message = message_for_line(kLogRotateBytes + 10);
    logger->write({Level::Info, "quelvorant_app", message});
    ASSERT_TRUE(std::filesystem::exists(rotated(1)));
    EXPECT_EQ(std::filesystem::file_size(rotated(1)), 0u);
    EXPECT_EQ(std::filesystem::file_size(log()), kLogRotateBytes + 10);
}

TEST_F(LogRotation, FourRotationsKeepThreeOlderFilesAndDropTheFirst) {
    auto logger = open_logger();
    // Generation numbers stay at one digit, so each marker line has the same length and one filler
    // suits them all.
    const std::size_t marker_line = format_log_line({Level::Info, "quelvorant_app", "generation 1"}, 0).size();
    const std::string filler = message_for_line(kLogRotateBytes - marker_line);
    for (int generation = 1; generation <= 5; ++generation) {
        // Marker and filler fill a file exactly; the next generation's marker rotates it.
        logger->write({Level::Info, "quelvorant_app", "generation " + std::to_string(generation)});
        logger->write({Level::Info, "quelvorant_app", filler});
    }
    // Four rotations happened: the files hold generations 5 (current), 4, 3, 2.
    EXPECT_NE(read(log()).find("generation 5"), std::string::npos);
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(read(rotated(n)).find("generation " + std::to_string(5 - n)), std::string::npos) << n;
    EXPECT_FALSE(std::filesystem::exists(rotated(4)));
    // The line feed in the search text pins the whole marker line, so a longer number starting
    // with 1 could not match.
    for (const auto& path : {log(), rotated(1), rotated(2), rotated(3)})
        EXPECT_EQ(read(path).find("generation 1\n"), std::string::npos) << path;
}

// The failed move raises the threshold from 2,097,152 to 4,194,304 bytes. Without that, each
// further line would delete file 3 and shift the rest, and the older logs would be gone after a
// few lines.
TEST_F(LogRotation, AFailedMoveBacksOffInsteadOfEmptyingTheRotatedFiles) {
    write_bytes(rotated(1), "one");
    write_bytes(rotated(2), "two");
    write_bytes(rotated(3), "three");
    write_bytes(log(), std::string(kLogRotateBytes, 'a'));
    auto logger = open_logger();
    files->fail_moving_log = true;

    logger->write({Level::Info, "quelvorant_app", "stuck"});
    EXPECT_EQ(files->rotations, 1);
    // One attempt shifted the older files once; the log stays where it was and keeps the line.
    EXPECT_FALSE(std::filesystem::exists(rotated(1)));
    EXPECT_EQ(read(rotated(2)), "one");
    EXPECT_EQ(read(rotated(3)), "two");
    EXPECT_NE(read(log()).find("stuck"), std::string::npos);

    const std::string filler = message_for_line(1'000);
    // The "stuck" line has 53 bytes, so these 2,000,000 bring the file to 4,097,205, still under
    // the raised threshold.
    for (int i = 0; i < 2'000; ++i) logger->write({Level::Info, "quelvorant_app", filler});
    EXPECT_EQ(files->rotations, 1) << "no attempt within the next 2 MiB";
    EXPECT_EQ(read(rotated(2)), "one");
    EXPECT_EQ(read(rotated(3)), "two");

    files->fail_moving_log = false;
    // 97 more lines fit, and the 98th would pass 4,194,304, so it rotates. The remaining 103,000
    // bytes go to the new log.
    for (int i = 0; i < 200; ++i) logger->write({Level::Info, "quelvorant_app", filler});
    EXPECT_EQ(files->rotations, 2) << "tried again once another full file was written";
    EXPECT_NE(read(rotated(1)).find("stuck"), std::string::npos);
    // File 1 was missing since the failed attempt, so only "one" moved up, from 2 to 3.
    EXPECT_EQ(read(rotated(3)), "one");
    // Back to the normal limit after a successful rotation.
    EXPECT_LT(std::filesystem::file_size(log()), kLogRotateBytes);
}

TEST_F(LogRotation, NothingRotatesUntilTheLaunchKnowsItIsTheOnlyInstance) {
    // A launch that loses the single-instance race appends its line to the running
    // instance's log but never moves that file.
    write_bytes(log(), std::string(kLogRotateBytes + 5, 'a'));
    {
        FileLogger loser(dir.path(), files, [] { return ticks_at(0); });
        loser.write({Level::Info, "quelvorant_app", "Quelvorant is already running; it was asked to show its window"});
    }
    EXPECT_EQ(files->rotations, 0);
    EXPECT_FALSE(std::filesystem::exists(rotated(1)));
    EXPECT_NE(read(log()).find("already running"), std::string::npos);

    // The file is over the limit, so this logger rotates it as soon as it may, and the loser's
    // line moves along with it.
    auto winner = open_logger();
    EXPECT_EQ(files->rotations, 1);
    EXPECT_NE(read(rotated(1)).find("already running"), std::string::npos);
}

// The rename must succeed while another handle is open, which on Windows depends on the sharing
// mode that handle was opened with.
TEST_F(LogRotation, ASecondHandleOnTheLogDoesNotStopTheRotation) {
    // Another launch appending to the same file, with the same sharing.
    write_bytes(log(), std::string(kLogRotateBytes, 'a'));
    auto logger = open_logger();
    auto other = system_log_files()->open_append(log());
    ASSERT_TRUE(other);
    logger->write({Level::Info, "quelvorant_app", "after"});
    EXPECT_EQ(files->rotations, 1);
    EXPECT_EQ(std::filesystem::file_size(rotated(1)), kLogRotateBytes);
    EXPECT_NE(read(log()).find("after"), std::string::npos);
    // The other handle followed the file it opened.
    EXPECT_TRUE(other->write("other\n"));
    // The line landed behind the first 2,097,152 bytes of the renamed file, not in the new log.
    EXPECT_EQ(read(rotated(1)).substr(kLogRotateBytes), "other\n");
}

#ifdef _WIN32
// The same back-off as with the simulated failure, here caused by the system itself: a handle that
// does not share delete access blocks the rename but not the appending.
TEST_F(LogRotation, AViewerWithoutDeleteSharingKeepsTheLogInPlace) {
    write_bytes(log(), std::string(kLogRotateBytes, 'a'));
    auto logger = open_logger();
    std::ifstream viewer(log(), std::ios::binary);  // the C runtime does not share delete
    ASSERT_TRUE(viewer);
    logger->write({Level::Info, "quelvorant_app", "still written"});
    logger->write({Level::Info, "quelvorant_app", "and again"});
    // The first line tried to rotate and failed; the second fits under the raised threshold and
    // makes no new attempt.
    EXPECT_EQ(files->rotations, 1);
    EXPECT_FALSE(std::filesystem::exists(rotated(1)));
    const std::string content = read(log());
    EXPECT_NE(content.find("still written"), std::string::npos);
    EXPECT_NE(content.find("and again"), std::string::npos);
}
#endif

// Opening fails, so the logger has no file and drops the record. It must not throw, nor create the
// missing folder.
TEST_F(LogRotation, AnUnopenableLogDropsRecordsQuietly) {
    const auto missing = dir / "no-such-folder";
    FileLogger logger(missing, files, [] { return ticks_at(0); });
    logger.allow_rotation();
    logger.write({Level::Error, "quelvorant_app", "lost"});
    logger.flush();
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace quelvorant::app
