/*
 * Writes log records to a file and rotates it by size. A record is filtered by target and level,
 * formatted with a UTC stamp, then appended under the mutex, after a rotation if the line would
 * not fit. File access goes through LogFiles, whose system version reports failures as return
 * values and not as exceptions. The size is counted in memory and read from disk only when the log
 * is opened, so open_file must follow each move of the file.
 */
#include "app/log_file.h"

#include <system_error>

#include <fmt/format.h>

#include "core/os/append_file.h"

namespace quelvorant::app {
namespace {

// 134,774 days of 86,400 seconds, in 100-ns ticks.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

class SystemLogFiles final : public LogFiles {
public:
    class SystemFile final : public File {
    public:
        explicit SystemFile(os::AppendFile file) : file_(std::move(file)) {}
        bool write(std::string_view bytes) override { return file_.write(bytes).has_value(); }

    private:
        os::AppendFile file_;
    };

    std::unique_ptr<File> open_append(const std::filesystem::path& path) override {
        auto file = os::AppendFile::open(path);
        if (!file) return nullptr;
        return std::make_unique<SystemFile>(std::move(*file));
    }
    std::optional<std::uint64_t> size_of(const std::filesystem::path& path) override {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error) return std::nullopt;
        return size;
    }
    bool remove(const std::filesystem::path& path) override {
        std::error_code error;
        // False also when there was nothing to delete.
        return std::filesystem::remove(path, error);
    }
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        std::error_code error;
        std::filesystem::rename(from, to, error);
        return !error;
    }
};

}  // namespace

std::string rotated_log_name(int number) { return fmt::format("quelvorant.{}.log", number); }

bool is_own_target(std::string_view target) { return target.size() >= 10 && target.substr(0, 10) == "quelvorant"; }

bool log_enabled(log::Level level, std::string_view target) {
    // Levels compare by severity with Error lowest, so "at most Info" lets Error, Warn and Info
    // pass.
    return level <= (is_own_target(target) ? log::Level::Info : log::Level::Warn);
}

CivilDate civil_from_days(std::int64_t days) {
    // Shift to a calendar that starts on 1 March of year 0, so the leap day ends a year.
    const std::int64_t z = days + 719'468;
    // Division truncates toward zero, so negative days are moved down first to land in the era
    // below: z = -1 gives era -1, day 146,096.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t day_of_era = z - era * 146'097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, day_of_era is 135,080, and
    // (135,080 - 92 + 3) / 365 gives 369.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months counted from March run in a 153-day pattern per five months. Day 306 of the shifted
    // year gives month 10, which is January, day 1; January and February then belong to the next
    // civil year, 1969 + 1.
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string format_log_time(std::int64_t ticks_since_1601) {
    const std::int64_t ticks =
        ticks_since_1601 > kTicksFrom1601To1970 ? ticks_since_1601 - kTicksFrom1601To1970 : 0;
    const std::int64_t seconds = ticks / kTicksPerSecond;
    const std::int64_t millis = (ticks % kTicksPerSecond) / 10'000;
    const std::int64_t of_day = seconds % kSecondsPerDay;
    const CivilDate date = civil_from_days(seconds / kSecondsPerDay);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, of_day / 3'600,
                       of_day / 60 % 60, of_day % 60, millis);
}

std::string format_log_line(const log::Record& record, std::int64_t ticks_since_1601) {
    return fmt::format("{} {:<5} {}: {}\n", format_log_time(ticks_since_1601), log::level_name(record.level),
                       record.target, record.message);
}

std::shared_ptr<LogFiles> system_log_files() { return std::make_shared<SystemLogFiles>(); }

FileLogger::FileLogger(std::filesystem::path logs_dir, std::shared_ptr<LogFiles> files, Clock clock)
    : logs_dir_(std::move(logs_dir)), files_(std::move(files)), clock_(std::move(clock)) {
    std::lock_guard lock(mutex_);
    open_file();
}

void FileLogger::allow_rotation() {
    std::lock_guard lock(mutex_);
    rotation_allowed_ = true;
    // A file exactly at the limit stays until its next line.
    if (size_ > rotate_at_) rotate();
}

void FileLogger::write(const log::Record& record) {
    if (!log_enabled(record.level, record.target)) return;
    const std::string line = format_log_line(record, clock_());
    std::lock_guard lock(mutex_);
    if (rotation_allowed_ && size_ + line.size() > rotate_at_) rotate();
    // Only a successful write counts. Without an open file the record is dropped.
    if (file_ && file_->write(line)) size_ += line.size();
}

void FileLogger::flush() { std::lock_guard lock(mutex_); }

void FileLogger::open_file() {
    const auto path = logs_dir_ / kLogFileName;
    file_.reset();  // before opening again, so the old handle never outlives a rename
    file_ = files_->open_append(path);
    // Asked after opening, which may just have created the file.
    size_ = files_->size_of(path).value_or(0);
}

// The caller must hold mutex_.
void FileLogger::rotate() {
    file_.reset();
    files_->remove(logs_dir_ / rotated_log_name(kRotatedLogFiles));
    // Highest number first: 2 becomes 3, then 1 becomes 2. The other way round, file 1 would
    // overwrite file 2 before it was moved.
    for (int number = kRotatedLogFiles - 1; number >= 1; --number)
        files_->rename(logs_dir_ / rotated_log_name(number), logs_dir_ / rotated_log_name(number + 1));
    const bool moved = files_->rename(logs_dir_ / kLogFileName, logs_dir_ / rotated_log_name(1));
    open_file();
    // Stuck at 2,097,152 bytes, the next attempt waits until a line would pass 4,194,304.
    rotate_at_ = moved ? kLogRotateBytes : size_ + kLogRotateBytes;
}

}  // namespace quelvorant::app
