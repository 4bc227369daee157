#pragma once
// The run time that page commands run on: a few worker threads for short tasks and
// a growable pool of blocking threads for work that reads files, lists devices or
// waits for another thread. A task hands such work to the pool and gets the result
// back as a new task, so the workers stay free meanwhile.
//
// Every task (on a worker or in the pool) gets a number, counted from 1. A pool body
// that throws ends its task with a `JoinError`. All members are safe from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quelvorant::commands {

// A pool body that threw: the task's number and the exception's message, if any.
struct JoinError {
    std::uint64_t task = 0;
    std::optional<std::string> message;

    // "task {} panicked with message {}" (the message quoted), or "task {} panicked".
    std::string display() const;
};

class Runtime {
public:
    struct Options {
        std::size_t workers = 0;  // 0: one per processor
        std::size_t max_blocking_threads = 512;
        std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(10);
    };

    Runtime();
    explicit Runtime(Options options);
    // Waits for every queued task and pool body to finish, and for what they hand
    // on meanwhile (a task may still give the pool work, which comes back as a task).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker; returns its number. An exception it throws is
    // reported as a panic and ends only that task.
    std::uint64_t spawn(std::function<void()> task);

    // The number of the task running on this thread (0 outside a task).
    static std::uint64_t current_task();
    // Runs `body` inside the current task; a throw is reported as that task's
    // panic and comes back as the same error a pool body gives.
    static std::optional<JoinError> catch_panic(const std::function<void()>& body);

    // Runs `body` on a blocking thread; `then` runs as a new task with its result.
    void run_blocking(std::function<void()> body, std::function<void(std::optional<JoinError>)> then);

    template <class T>
    void spawn_blocking(std::function<T()> body, std::function<void(std::expected<T, JoinError>)> then) {
        auto slot = std::make_shared<std::optional<T>>();
        run_blocking([body = std::move(body), slot] { slot->emplace(body()); },
                     [slot, then = std::move(then)](std::optional<JoinError> failed) {
                         if (failed) {
                             then(std::unexpected(std::move(*failed)));
                         } else {
                             then(std::move(**slot));
                         }
                     });
    }

    // A task that hands its work on (to the pool, say) calls `done` once that work
    // has ended.
    using LineTask = std::function<void(std::function<void()> done)>;
    // Runs `task` as a task once every task given earlier under the same `line` has
    // called its `done`: the tasks of one line run one at a time, in the order given
    // here. A task that throws before calling `done` lets the next one go.
    void spawn_in_line(const std::string& line, LineTask task);

    // Blocking threads alive now (busy or idle).
    std::size_t blocking_threads() const;

private:
    struct BlockingThread {
        std::thread thread;
        bool finished = false;
    };

    void enqueue(std::uint64_t number, std::function<void()> task);
    void start_in_line(const std::string& line, LineTask task);
    void next_in_line(const std::string& line);
    void worker_loop();
    // A queued task or a pool body has ended.
    void one_ended();
    void blocking_loop(BlockingThread* self);

    Options options_;
    std::atomic<std::uint64_t> next_task_{1};

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> tasks_;
    bool stopping_ = false;
    // Tasks queued or running and pool bodies queued or running.
    std::size_t outstanding_ = 0;
    std::condition_variable quiet_;
    std::vector<std::thread> workers_;

    struct Line {
        bool busy = false;
        std::deque<LineTask> waiting;
    };
    std::mutex lines_mutex_;
    std::map<std::string, Line, std::less<>> lines_;

    mutable std::mutex pool_mutex_;
    std::condition_variable pool_ready_;
    std::deque<std::function<void()>> jobs_;
    std::list<BlockingThread> blocking_;
    std::size_t idle_ = 0;
    bool pool_stopping_ = false;
};

}  // namespace quelvorant::commands
