#include "app/logging.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/log_file.h"
#include "app/throw_site.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/os/append_file.h"
#include "core/os/stack_trace.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kPanicTarget = "quelvorant::panic";

// Set while a panic's earlier reporter runs on this thread: the record is already
// in the file, and a reporter that logs it again would only write it twice.
thread_local bool t_panic_logged = false;

class LogSink final : public log::Sink {
public:
    explicit LogSink(std::shared_ptr<FileLogger> logger) : logger_(std::move(logger)) {}
    void write(const log::Record& record) override {
        if (t_panic_logged && record.target == kPanicTarget) return;
        logger_->write(record);
    }

private:
    std::shared_ptr<FileLogger> logger_;
};

std::mutex g_logger_mutex;
std::shared_ptr<FileLogger> g_logger;  // set once, never dropped

std::shared_ptr<FileLogger> installed_logger() {
    std::lock_guard lock(g_logger_mutex);
    return g_logger;
}

std::terminate_handler g_previous_terminate = nullptr;

// An exception that reaches std::terminate (thrown past a noexcept edge or out of
// a thread body without the catch-all) is a panic too, recorded before the abort.
[[noreturn]] void on_terminate() {
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        if (const auto exception = std::current_exception()) {
            run_guarded([&] { std::rethrow_exception(exception); });
        } else {
            try {
                report_panic("panicked at std::terminate");
            } catch (...) {
            }
        }
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

std::filesystem::path init_logging() { return init_logging(resolve_logs_dir()); }

std::filesystem::path init_logging(const std::filesystem::path& logs_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(logs_dir, ignored);
    auto logger = std::make_shared<FileLogger>(logs_dir, system_log_files(), &os::system_time_ticks);
    {
        std::lock_guard lock(g_logger_mutex);
        g_logger = logger;
    }
    log::set_sink(std::make_shared<LogSink>(logger));
    const PanicReporter previous = set_panic_reporter({});
    set_panic_reporter(make_panic_logger(previous));
    if (const auto previous_terminate = std::set_terminate(&on_terminate); previous_terminate != &on_terminate)
        g_previous_terminate = previous_terminate;
    return logger->path();
}

void allow_log_rotation() {
    if (const auto logger = installed_logger()) logger->allow_rotation();
}

void flush_log() {
    if (const auto logger = installed_logger()) logger->flush();
}

PanicReporter make_panic_logger(PanicReporter previous) {
    return [previous = std::move(previous)](std::string_view thread, std::string_view description) {
        auto frames = current_exception_throw_site();
        if (!frames) frames = os::capture_stack_trace();
        const std::string trace = os::format_stack_trace(*frames);
        log::error(kPanicTarget, "thread '{}' {}\n{}", thread, description, trace);
        flush_log();
        if (!previous) return;
        t_panic_logged = true;
        struct Reset {
            ~Reset() { t_panic_logged = false; }
        } reset;
        previous(thread, description);
    };
}

}  // namespace quelvorant::app
