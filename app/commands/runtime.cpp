#include "app/commands/runtime.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

#include <fmt/format.h>

#include "core/thread.h"
#include "platform/platform_error.h"

namespace quelvorant::commands {
namespace {

// What a thrown value says about itself; nothing for a value that is not a message.
std::optional<std::string> exception_message(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return std::string(text ? text : "");
    } catch (...) {
        return std::nullopt;
    }
}

std::string panic_description(std::uint64_t task, const std::optional<std::string>& message) {
    return message ? fmt::format("panicked in task {}:\n{}", task, *message)
                   : fmt::format("panicked in task {}", task);
}

thread_local std::uint64_t t_current_task = 0;

// Runs `body` as task `number`; what it throws is reported and returned.
std::optional<JoinError> run_as_task(std::uint64_t number, const std::function<void()>& body) {
    const std::uint64_t outer = t_current_task;
    t_current_task = number;
    struct Restore {
        std::uint64_t outer;
        ~Restore() { t_current_task = outer; }
    } restore{outer};
    try {
        body();
        return std::nullopt;
    } catch (...) {
        JoinError failed{number, exception_message(std::current_exception())};
        try {
            report_panic(panic_description(number, failed.message));
        } catch (...) {
        }
        return failed;
    }
}

}  // namespace

std::string JoinError::display() const {
    if (message) return fmt::format("task {} panicked with message {}", task, platform::quoted(*message));
    return fmt::format("task {} panicked", task);
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
    std::size_t count = options_.workers;
    if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers_.push_back(spawn_named("quelvorant-runtime-worker", [this] { worker_loop(); }));
}

Runtime::~Runtime() {
    // Idle pool threads end now; work handed to the pool from here on still gets a thread.
    {
        std::lock_guard lock(pool_mutex_);
        pool_stopping_ = true;
    }
    pool_ready_.notify_all();
    // A task still running may hand work to the pool, whose result comes back as a
    // task: only once nothing is queued or running anywhere can nothing more come.
    {
        std::unique_lock lock(mutex_);
        quiet_.wait(lock, [this] { return outstanding_ == 0; });
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    std::list<BlockingThread> threads;
    {
        std::lock_guard lock(pool_mutex_);
        threads.swap(blocking_);
    }
    for (auto& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

std::uint64_t Runtime::spawn(std::function<void()> task) {
    const std::uint64_t number = next_task_.fetch_add(1);
    enqueue(number, std::move(task));
    return number;
}

void Runtime::enqueue(std::uint64_t number, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
        tasks_.emplace_back(number, std::move(task));
    }
    ready_.notify_one();
}

void Runtime::worker_loop() {
    for (;;) {
        std::pair<std::uint64_t, std::function<void()>> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_as_task(task.first, task.second);
        // The task's captures go before it counts as ended: they may hold what the owner destroys next.
        task = {};
        one_ended();
    }
}

void Runtime::one_ended() {
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) quiet_.notify_all();
}

void Runtime::spawn_in_line(const std::string& line, LineTask task) {
    {
        std::lock_guard lock(lines_mutex_);
        auto& waiting = lines_[line];
        if (waiting.busy) {
            waiting.waiting.push_back(std::move(task));
            return;
        }
        waiting.busy = true;
    }
    start_in_line(line, std::move(task));
}

void Runtime::start_in_line(const std::string& line, LineTask task) {
    spawn([this, line, task = std::move(task)] {
        auto called = std::make_shared<std::atomic<bool>>(false);
        auto done = [this, line, called] {
            if (!called->exchange(true)) next_in_line(line);
        };
        // A throw ends this task; the line must not wait for it for ever.
        struct Release {
            std::function<void()> done;
            bool armed = true;
            ~Release() {
                if (armed) done();
            }
        } release{done};
        task(done);
        release.armed = false;
    });
}

void Runtime::next_in_line(const std::string& line) {
    LineTask next;
    {
        std::lock_guard lock(lines_mutex_);
        auto found = lines_.find(line);
        if (found == lines_.end()) return;
        if (found->second.waiting.empty()) {
            lines_.erase(found);
            return;
        }
        next = std::move(found->second.waiting.front());
        found->second.waiting.pop_front();
    }
    start_in_line(line, std::move(next));
}

std::uint64_t Runtime::current_task() { return t_current_task; }

std::optional<JoinError> Runtime::catch_panic(const std::function<void()>& body) {
    return run_as_task(t_current_task, body);
}

void Runtime::run_blocking(std::function<void()> body, std::function<void(std::optional<JoinError>)> then) {
    const std::uint64_t number = next_task_.fetch_add(1);
    auto job = [this, number, body = std::move(body), then = std::move(then)]() mutable {
        std::optional<JoinError> failed = run_as_task(number, body);
        // The waiting task goes on with the result; that is no new task.
        enqueue(number, [then = std::move(then), failed = std::move(failed)]() mutable { then(std::move(failed)); });
    };

    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    std::lock_guard lock(pool_mutex_);
    jobs_.push_back(std::move(job));
    // Reap threads that ended after their keep-alive.
    blocking_.remove_if([](BlockingThread& t) {
        if (!t.finished) return false;
        t.thread.join();
        return true;
    });
    if (idle_ >= jobs_.size() || blocking_.size() >= options_.max_blocking_threads) {
        pool_ready_.notify_one();
        return;
    }
    auto& slot = blocking_.emplace_back();
    slot.thread = spawn_named("quelvorant-blocking", [this, self = &slot] { blocking_loop(self); });
}

void Runtime::blocking_loop(BlockingThread* self) {
    std::unique_lock lock(pool_mutex_);
    for (;;) {
        ++idle_;
        const bool woke = pool_ready_.wait_for(lock, options_.keep_alive,
                                               [this] { return pool_stopping_ || !jobs_.empty(); });
        --idle_;
        if (!woke || jobs_.empty()) {
            self->finished = true;
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // The job queues its result as a task before it counts as ended.
        job();
        job = {};
        one_ended();
        lock.lock();
    }
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(pool_mutex_);
    std::size_t alive = 0;
    for (const auto& t : blocking_)
        if (!t.finished) ++alive;
    return alive;
}

}  // namespace quelvorant::commands
