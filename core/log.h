#pragma once
// Logging facade: every module logs through here with its own target
// ("quelvorant_core::settings", ...). Where records end up is the sink's business.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quelvorant::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string target;
    std::string message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
};

// Replaces the sink for the whole process; nullptr drops every record.
// Until a sink is set, records go to standard error.
void set_sink(std::shared_ptr<Sink> sink);

// The program's own targets pass from Info up, everyone else's (the speech
// library's, say) from Warn up; nothing below Info is ever kept.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

// Keeps every record it receives; for tests. Install with `CaptureSink::install()`
// and the previous sink comes back when the returned guard ends.
class CaptureSink : public Sink {
public:
    void write(const Record& record) override;
    std::vector<Record> records() const;
    // Records whose message contains `needle`.
    std::vector<Record> matching(std::string_view needle) const;
    void clear();

    class Installed {
    public:
        explicit Installed(std::shared_ptr<CaptureSink> sink);
        ~Installed();
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
        CaptureSink& operator*() const { return *sink_; }
        CaptureSink* operator->() const { return sink_.get(); }

    private:
        std::shared_ptr<CaptureSink> sink_;
        std::shared_ptr<Sink> previous_;
    };
    static Installed install();

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace quelvorant::log
