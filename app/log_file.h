#pragma once
// The rotating log file, "quelvorant.log" in the logs folder: the logging
// facade's sink. One line per record, UTC time stamp first; the file is rotated
// into "quelvorant.1.log" .. "quelvorant.3.log" before it would pass 2 MiB.
// Every file-system failure is swallowed: logging never stops the program.
// Thread-safe: lines are formatted outside the lock and written whole under it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace quelvorant::app {

inline constexpr std::uint64_t kLogRotateBytes = 2'097'152;
inline constexpr std::string_view kLogFileName = "quelvorant.log";
inline constexpr int kRotatedLogFiles = 3;

// "quelvorant.{n}.log".
std::string rotated_log_name(int number);

// At least ten bytes, the first ten exactly "quelvorant".
bool is_own_target(std::string_view target);
// Own targets from Info up, every other target from Warn up.
bool log_enabled(log::Level level, std::string_view target);

// 100-ns ticks since 1601-01-01 UTC → "YYYY-MM-DDTHH:MM:SS.mmmZ"; earlier than
// 1970 reads as 1970-01-01T00:00:00.000Z.
std::string format_log_time(std::int64_t ticks_since_1601);
// The whole line, ended by one line feed.
std::string format_log_line(const log::Record& record, std::int64_t ticks_since_1601);

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
    bool operator==(const CivilDate&) const = default;
};
// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

// The file operations the log makes; the system's by default, a wrapper in tests.
class LogFiles {
public:
    class File {
    public:
        virtual ~File() = default;
        virtual bool write(std::string_view bytes) = 0;
    };
    virtual ~LogFiles() = default;
    // Open for appending, creating it; nullptr when that fails.
    virtual std::unique_ptr<File> open_append(const std::filesystem::path& path) = 0;
    virtual std::optional<std::uint64_t> size_of(const std::filesystem::path& path) = 0;
    virtual bool remove(const std::filesystem::path& path) = 0;
    // Replaces `to` when it exists.
    virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};
std::shared_ptr<LogFiles> system_log_files();

class FileLogger final : public log::Sink {
public:
    using Clock = std::function<std::int64_t()>;  // 100-ns ticks since 1601

    // Opens the log. Rotation waits for `allow_rotation`: until this launch knows
    // it is the only instance, moving the file would pull it from under the
    // instance that is running.
    FileLogger(std::filesystem::path logs_dir, std::shared_ptr<LogFiles> files, Clock clock);

    // Rotates now if the file is already over the limit, and from then on whenever
    // a line would take it over.
    void allow_rotation();

    void write(const log::Record& record) override;
    // Waits for a write in progress; every line is already in the file.
    void flush();

    std::filesystem::path path() const { return logs_dir_ / kLogFileName; }

private:
    void open_file();
    void rotate();

    const std::filesystem::path logs_dir_;
    const std::shared_ptr<LogFiles> files_;
    const Clock clock_;

    std::mutex mutex_;
    std::unique_ptr<LogFiles::File> file_;
    std::uint64_t size_ = 0;
    bool rotation_allowed_ = false;
    // Size that triggers the next rotation. After a rotation that could not move
    // the log aside it is raised by another full file, so the rotated files are
    // not shifted out one by one on every line while the log stays stuck.
    std::uint64_t rotate_at_ = kLogRotateBytes;
};

}  // namespace quelvorant::app
