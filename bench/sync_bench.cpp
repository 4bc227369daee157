// What the speech library's threads pay to meet, with the same libgomp the
// library is linked with (sync_bench_mingw: the one MinGW ships): an OpenMP barrier and the start of a parallel region at
// several thread counts, then one thread handing over to another through the
// system's semaphore and through its address wait (futex / WaitOnAddress), which
// is what those barriers are made of. Natively and under Wine, the figures show
// where a transcription's many barriers (one per graph node) cost more.
//
//   sync_bench [--threads T,...] [--rounds N]
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <semaphore.h>
#endif

#include "engine/topology.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros_per(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double barrier_cost(int threads, int rounds) {
    Clock::time_point start;
#pragma omp parallel num_threads(threads)
    {
#pragma omp barrier
#pragma omp master
        start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
#pragma omp barrier
        }
    }
    return micros_per(start, rounds);
}

double region_cost(int threads, int rounds) {
    std::atomic<int> sink{0};
#pragma omp parallel num_threads(threads)
    sink.fetch_add(1, std::memory_order_relaxed);
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
#pragma omp parallel num_threads(threads)
        sink.fetch_add(1, std::memory_order_relaxed);
    }
    return micros_per(start, rounds);
}

// A counting semaphore of the system: a Windows semaphore object, a POSIX one.
class Semaphore {
public:
#ifdef _WIN32
    Semaphore() : handle_(CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr)) {}
    ~Semaphore() { CloseHandle(handle_); }
    void post() { ReleaseSemaphore(handle_, 1, nullptr); }
    void wait() { WaitForSingleObject(handle_, INFINITE); }

private:
    HANDLE handle_;
#else
    Semaphore() { sem_init(&sem_, 0, 0); }
    ~Semaphore() { sem_destroy(&sem_); }
    void post() { sem_post(&sem_); }
    void wait() {
        while (sem_wait(&sem_) != 0) {
        }
    }

private:
    sem_t sem_;
#endif
};

// Sleeps while the word holds `old`, without spinning.
void wait_while(std::atomic<int>& word, int old) {
#ifdef _WIN32
    while (word.load() == old) WaitOnAddress(&word, &old, sizeof old, INFINITE);
#else
    word.wait(old);
#endif
}

void wake(std::atomic<int>& word) {
#ifdef _WIN32
    WakeByAddressSingle(&word);
#else
    word.notify_one();
#endif
}

// Microseconds for one hand-over from one thread to the other (half a round trip).
double semaphore_ping_pong(int rounds) {
    Semaphore ping, pong;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.wait();
            pong.post();
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        ping.post();
        pong.wait();
    }
    const double cost = micros_per(start, 2 * rounds);
    other.join();
    return cost;
}

double address_ping_pong(int rounds) {
    std::atomic<int> turn{0};
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            wait_while(turn, 2 * i);
            turn.store(2 * i + 2);
            wake(turn);
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        turn.store(2 * i + 1);
        wake(turn);
        wait_while(turn, 2 * i + 1);
    }
    const double cost = micros_per(start, 2 * rounds);
    other.join();
    return cost;
}

double median_of_three(double (*measure)(int, int), int threads, int rounds) {
    double values[3];
    for (double& value : values) value = measure(threads, rounds);
    std::sort(values, values + 3);
    return values[1];
}

std::vector<int> parse_list(std::string_view text) {
    std::vector<int> values;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        if (std::from_chars(item.data(), item.data() + item.size(), value).ec == std::errc() && value > 0)
            values.push_back(value);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    const int chosen = quelvorant::engine::engine_thread_count();
    std::vector<int> thread_counts{1, 2, 4, chosen};
    int rounds = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--threads") thread_counts = parse_list(argv[i + 1]);
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    std::ranges::sort(thread_counts);
    thread_counts.erase(std::ranges::unique(thread_counts).begin(), thread_counts.end());
    const char* policy = std::getenv("OMP_WAIT_POLICY");
#if defined(QV_SYNC_BENCH_MINGW_GOMP)
#define QV_SYNC_BENCH_SEMAPHORES "MinGW's locks and semaphores (kernel objects)"
#elif defined(_WIN32)
#define QV_SYNC_BENCH_SEMAPHORES "the speech DLL's locks and semaphores (address waits)"
#else
#define QV_SYNC_BENCH_SEMAPHORES "futexes"
#endif
    std::printf("libgomp on %s, OpenMP wait policy %s, the program's thread count %d, median of 3 x %d "
                "rounds\n",
                QV_SYNC_BENCH_SEMAPHORES, policy != nullptr ? policy : "(unset)", chosen, rounds);
    std::printf("threads  barrier us  region start us\n");
    for (const int threads : thread_counts) {
        std::printf("%7d  %10.2f  %15.2f\n", threads, median_of_three(barrier_cost, threads, rounds),
                    median_of_three(region_cost, threads, rounds / 4));
        std::fflush(stdout);
    }
    const double semaphore = semaphore_ping_pong(rounds);
    const double address = address_ping_pong(rounds);
    std::printf("hand-over between two threads: semaphore %.2f us, address wait %.2f us (%.1fx)\n", semaphore,
                address, semaphore / address);
    return 0;
}
