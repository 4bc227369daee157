// Transcription time of one 5 s take while other processes keep cores busy: with
// 0, 1, 2 and half the logical processors spinning in a child process, then with
// every logical processor spinning at low priority (nice 19; on Windows the idle
// priority class), at the thread count the program chooses. As in the program,
// each take follows a recording (here 600 ms of waiting, after the prewarm a
// recording starts with), whose processor load sets the run's thread count. Each
// time is printed with its ratio to the quiet time of the same run, and the
// thread counts the runs used.
//
//   load_bench MODEL.bin [--takes N] [--threads T,...] [--busy B,...] [--low B,...]
//
// --threads measures other thread counts as well (each against its own quiet
// time, and every one against the quietest), --busy and --low other loads. The
// last line, "quiet median ... ms", is what bench/load_bench.sh compares between
// builds.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "bench/bench_engine.h"
#include "core/log.h"
#include "engine/system_info.h"
#include "engine/topology.h"

namespace {

using namespace quelvorant;

// A spinner left behind by a benchmark that died ends by itself.
constexpr std::chrono::seconds kSpinLimit{600};
constexpr std::chrono::milliseconds kRecording{600};

int spin(int threads, bool low) {
#ifndef _WIN32
    if (low && setpriority(PRIO_PROCESS, 0, 19) != 0) return 1;
#endif
    (void)low;
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < threads; ++i)
        spinners.emplace_back([&stop] {
            std::uint64_t x = 1;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 4096; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            }
            volatile std::uint64_t sink = x;
            (void)sink;
        });
    std::this_thread::sleep_for(kSpinLimit);
    stop = true;
    for (auto& spinner : spinners) spinner.join();
    return 0;
}

// A child process of this program running `spin` on `threads` threads, at low
// priority when `low`.
class Spinner {
public:
    Spinner(int threads, bool low) {
        if (threads <= 0) return;
        const std::string count = std::to_string(threads);
#ifdef _WIN32
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // "--low" only names it (for load_bench.sh); the class sets its priority.
        std::wstring command = L"\"" + std::wstring(self) + L"\" --spin " + std::wstring(count.begin(), count.end()) +
                               (low ? L" --low" : L"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const DWORD priority = low ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
        if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | priority, nullptr, nullptr,
                           &startup, &info)) {
            // Wine does not take the class from the creation flags.
            SetPriorityClass(info.hProcess, priority);
            ResumeThread(info.hThread);
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
#else
        std::string self = "/proc/self/exe";
        std::string flag = "--spin";
        std::string value = count;
        std::string low_flag = "--low";
        char* argv[] = {self.data(), flag.data(), value.data(), low ? low_flag.data() : nullptr, nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0) pid_ = pid;
#endif
        if (!running()) {
            std::fprintf(stderr, "could not start the spinning process\n");
            std::exit(1);
        }
        // Let its threads reach the processor before anything is timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Spinner() {
#ifdef _WIN32
        if (process_ != nullptr) {
            TerminateProcess(process_, 0);
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
#else
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
#endif
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
#ifdef _WIN32
    bool running() const { return process_ != nullptr; }
    HANDLE process_ = nullptr;
#else
    bool running() const { return pid_ > 0; }
    pid_t pid_ = 0;
#endif
};

std::optional<std::vector<int>> parse_list(std::string_view text) {
    std::vector<int> values;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (error != std::errc() || end != item.data() + item.size() || value < 0) return std::nullopt;
        values.push_back(value);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return values;
}

int usage() {
    std::fprintf(stderr, "usage: load_bench MODEL.bin [--takes N] [--threads T,...] [--busy B,...] [--low B,...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || (argc == 4 && std::string_view(argv[3]) == "--low")) && std::string_view(argv[1]) == "--spin")
        return spin(std::max(1, std::atoi(argv[2])), argc == 4);
    if (argc < 2) return usage();
    const std::filesystem::path model = argv[1];
    const auto logical = static_cast<int>(std::max<std::uint32_t>(engine::system::logical_processor_count(), 1));
    const int chosen = engine::engine_thread_count();
    int takes = 5;
    std::vector<int> thread_counts{chosen};
    std::vector<int> busy_levels{0, 1, 2, logical / 2};
    std::vector<int> low_levels{logical};
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        const auto list = parse_list(value);
        if (!list || list->empty()) return usage();
        if (option == "--takes") takes = std::max(1, list->front());
        else if (option == "--threads") thread_counts = *list;
        else if (option == "--busy") busy_levels = *list;
        else if (option == "--low") low_levels = *list;
        else return usage();
    }
    std::ranges::sort(busy_levels);
    const auto [first, last] = std::ranges::unique(busy_levels);
    busy_levels.erase(first, last);
    if (busy_levels.front() != 0) busy_levels.insert(busy_levels.begin(), 0);
    struct Load {
        int busy;
        bool low;
    };
    std::vector<Load> loads;
    for (const int busy : busy_levels) loads.push_back({busy, false});
    for (const int busy : low_levels)
        if (busy > 0) loads.push_back({busy, true});

    // The engine says when a run uses fewer threads than it chose at load.
    auto lines = log::CaptureSink::install();
    const std::vector<float> samples = bench::take_audio(5 * 16000);
    std::printf("model %s, one 5 s take, %d logical processors, median of %d takes\n",
                model.filename().string().c_str(), logical, takes);
    std::printf("the program chooses %d threads here\n", chosen);
#ifdef _WIN32
    std::printf("low priority: the idle priority class\n");
#else
    std::printf("low priority: nice 19\n");
#endif
    std::fflush(stdout);

    std::optional<double> quiet_chosen;
    std::optional<double> quietest;
    for (const int threads : thread_counts) {
        if (threads < 1) continue;
        auto engine = bench::load_engine_at(model, threads);
        if (!engine) {
            std::fprintf(stderr, "engine: %s\n", engine.error().display().c_str());
            return 1;
        }
        std::printf("%d threads%s:\n", threads, threads == chosen ? " (the program's choice)" : "");
        double quiet = 0;
        // The take after a recording, with the thread counts its runs used.
        std::vector<int> used;
        const auto take = [&] {
            (void)engine->prewarm();
            std::this_thread::sleep_for(kRecording);
            lines->clear();
            const auto start = bench::Clock::now();
            auto text = engine->transcribe(samples, std::nullopt, {});
            const double time = bench::milliseconds_since(start);
            int threads_used = threads;
            for (const auto& line : lines->matching("transcribing with "))
                std::sscanf(line.message.c_str() + line.message.find("with ") + 5, "%d", &threads_used);
            used.push_back(threads_used);
            return std::pair{std::move(text), time};
        };
        for (const auto [busy, low] : loads) {
            Spinner spinner(busy, low);
            // One untimed take, as the prewarm before a dictation would run.
            const auto untimed = take().first;
            if (busy == 0 && untimed)
                std::printf("  the take decodes to %zu words\n",
                            static_cast<std::size_t>(std::ranges::count(*untimed, ' ')) + (untimed->empty() ? 0 : 1));
            std::vector<double> times;
            used.clear();
            int stopped = 0;
            for (int i = 0; i < takes; ++i) {
                auto [text, time] = take();
                if (text) {
                    times.push_back(time);
                    continue;
                }
                std::fprintf(stderr, "engine: %s\n", text.error().display().c_str());
                // A loaded row may outlast the engine's bound; the quiet one must not.
                if (busy == 0) return 1;
                ++stopped;
            }
            std::string counts;
            for (const int count : used) {
                if (!counts.empty()) counts += ',';
                counts += std::to_string(count);
            }
            if (times.empty()) {
                std::printf("  %d busy%s: every take stopped  threads %s\n", busy, low ? " at low priority" : "",
                            counts.c_str());
                std::fflush(stdout);
                continue;
            }
            const double time = bench::median(times);
            if (busy == 0) quiet = time;
            const std::string stops = stopped > 0 ? "  " + std::to_string(stopped) + " stopped" : "";
            std::printf("  %d busy%s: %8.1f ms (%.1f-%.1f)  %.2fx quiet  threads %s%s\n", busy,
                        low ? " at low priority" : "", time, *std::ranges::min_element(times),
                        *std::ranges::max_element(times), time / quiet, counts.c_str(), stops.c_str());
            std::fflush(stdout);
        }
        if (threads == chosen) quiet_chosen = quiet;
        if (!quietest || quiet < *quietest) quietest = quiet;
    }
    if (quiet_chosen && quietest)
        std::printf("the program's choice, quiet: %.2fx the quietest thread count measured\n", *quiet_chosen / *quietest);
    if (quiet_chosen) std::printf("quiet median %.1f ms\n", *quiet_chosen);
    return 0;
}
