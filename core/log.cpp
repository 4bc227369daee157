/*
 * Filters each log message by level and target, then hands it to one process-wide sink, which
 * starts as a standard-error writer and can be swapped at run time. g_sink_mutex guards only the
 * sink pointer, while CaptureSink guards its records with its own mutex.
 */
#include "core/log.h"

#include <cstdio>

namespace quelvorant::log {
namespace {

class StderrSink : public Sink {
public:
    void write(const Record& record) override {
        // The precision bounds the read, as a string_view need not end in a null; the width pads
        // "WARN" to five columns.
        std::fprintf(stderr, "%-5.*s %s: %s\n", static_cast<int>(level_name(record.level).size()),
                     level_name(record.level).data(), record.target.c_str(), record.message.c_str());
    }
};

std::mutex g_sink_mutex;

std::shared_ptr<Sink>& current_sink() {
    static std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
    return sink;
}

// Returns the earlier sink, so one that set_sink discards is destroyed after the lock is released.
std::shared_ptr<Sink> swap_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(g_sink_mutex);
    std::swap(current_sink(), sink);
    return sink;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

void set_sink(std::shared_ptr<Sink> sink) { swap_sink(std::move(sink)); }

bool enabled(Level level, std::string_view target) {
    const bool own = target.starts_with("quelvorant");
    // Lower values are more severe: Info (3) passes for "quelvorant_core::settings" but not for
    // "transcribe", whose limit is Warn (2).
    return level <= (own ? Level::Info : Level::Warn);
}

void write(Level level, std::string_view target, std::string message) {
    if (!enabled(level, target)) return;
    // This copy keeps the sink alive if another thread replaces it during the write, which runs
    // without g_sink_mutex held.
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = current_sink();
    }
    if (sink) sink->write(Record{level, std::string(target), std::move(message)});
}

void CaptureSink::write(const Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<Record> CaptureSink::matching(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::vector<Record> found;
    for (const auto& record : records_)
        if (record.message.find(needle) != std::string::npos) found.push_back(record);
    return found;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

CaptureSink::Installed::Installed(std::shared_ptr<CaptureSink> sink)
    : sink_(std::move(sink)), previous_(swap_sink(sink_)) {}

// Nested guards must end in reverse order, or an ended guard's sink is installed again.
CaptureSink::Installed::~Installed() { swap_sink(std::move(previous_)); }

CaptureSink::Installed CaptureSink::install() { return Installed(std::make_shared<CaptureSink>()); }

}  // namespace quelvorant::log
