// The other processes' processor times as the running system gives them, with
// busy processes of this program started at each priority class.
#include "engine/system_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/os/text.h"
#include "core/os/win32_handle.h"

namespace quelvorant::engine {
namespace {

constexpr char kSpinnerVariable[] = "QV_CPU_LOAD_SPINNER";

TEST(SpinnerChild, Run) {
    if (std::getenv(kSpinnerVariable) == nullptr) GTEST_SKIP() << "only as a child launch";
    // A child left behind by a test that died ends by itself.
    const ULONGLONG end = GetTickCount64() + 120'000;
    volatile std::uint64_t x = 1;
    while (GetTickCount64() < end)
        for (int i = 0; i < 100'000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    ExitProcess(0);
}

// This program spinning on one thread in a process of the given priority class.
class Spinner {
public:
    explicit Spinner(DWORD priority_class) {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=SpinnerChild.Run";
        SetEnvironmentVariableW(os::widen(kSpinnerVariable).c_str(), L"1");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                            CREATE_SUSPENDED | priority_class, nullptr, nullptr, &startup, &info);
        SetEnvironmentVariableW(os::widen(kSpinnerVariable).c_str(), nullptr);
        if (!started) throw std::runtime_error("CreateProcessW failed");
        process_.reset(info.hProcess);
        const os::unique_handle thread(info.hThread);
        id_ = info.dwProcessId;
        // Wine does not take the class from the creation flags.
        SetPriorityClass(process_.get(), priority_class);
        ResumeThread(thread.get());
    }
    ~Spinner() {
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), INFINITE);
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    DWORD id() const { return id_; }
    DWORD priority_class() const { return GetPriorityClass(process_.get()); }

private:
    os::unique_handle process_;
    DWORD id_ = 0;
};

const ProcessTime* find(const CpuTimes& times, DWORD id) {
    for (const ProcessTime& process : times.processes)
        if (process.id == id) return &process;
    return nullptr;
}

TEST(SystemCpuTimes, ListOtherProcessesWithTheirTimeAndWhetherTheirPriorityIsBelowNormal) {
    const Spinner idle(IDLE_PRIORITY_CLASS);
    const Spinner below_normal(BELOW_NORMAL_PRIORITY_CLASS);
    const Spinner normal(NORMAL_PRIORITY_CLASS);
    ASSERT_EQ(idle.priority_class(), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
    ASSERT_EQ(below_normal.priority_class(), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));

    const std::optional<CpuTimes> before = system::cpu_times();
    ASSERT_TRUE(before);
    for (const Spinner* spinner : {&idle, &below_normal, &normal}) ASSERT_NE(find(*before, spinner->id()), nullptr);
    EXPECT_EQ(find(*before, GetCurrentProcessId()), nullptr) << "our own time is counted apart";
    EXPECT_EQ(find(*before, 0), nullptr) << "the idle process";

    // Until each of them has run a little more (on a busy machine that can take a while).
    const std::map<const char*, const Spinner*> spinners{
        {"idle", &idle}, {"below normal", &below_normal}, {"normal", &normal}};
    std::optional<CpuTimes> after;
    for (int wait = 0; wait < 300; ++wait) {
        Sleep(100);
        after = system::cpu_times();
        ASSERT_TRUE(after);
        bool all = true;
        for (const auto& [name, spinner] : spinners) {
            const ProcessTime* now = find(*after, spinner->id());
            ASSERT_NE(now, nullptr) << name;
            all = all && now->time > find(*before, spinner->id())->time;
        }
        if (all) break;
    }
    std::vector<ProcessTime> ours_before, ours_after;
    std::uint64_t low_gain = 0;
    for (const auto& [name, spinner] : spinners) {
        const ProcessTime& from = *find(*before, spinner->id());
        const ProcessTime& to = *find(*after, spinner->id());
        EXPECT_GT(to.time, from.time) << name;
        EXPECT_EQ(to.started, from.started) << name;
        EXPECT_EQ(to.low_priority, spinner != &normal) << name;
        if (to.low_priority) low_gain += to.time - from.time;
        ours_before.push_back(from);
        ours_after.push_back(to);
    }
    EXPECT_EQ(low_priority_time(ours_before, ours_after), low_gain);
}

// The watch of a run on real readings, as if these spinners were all the load
// there is on one processor: busy is their time, total the time passed. Load
// from outside Wine is left out, so the decision is theirs alone.
TEST(SystemCpuTimes, IdlePriorityProcessesLeaveARunItsThreads) {
    std::vector<std::unique_ptr<Spinner>> spinners;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 4; ++i) {
        spinners.push_back(std::make_unique<Spinner>(IDLE_PRIORITY_CLASS));
        ids.push_back(spinners.back()->id());
    }
    std::uint64_t spun = 0;
    LoadWatch watch([&]() -> std::optional<CpuTimes> {
        std::optional<CpuTimes> times = system::cpu_times();
        if (!times) return std::nullopt;
        std::erase_if(times->processes, [&](const ProcessTime& p) { return std::ranges::find(ids, p.id) == ids.end(); });
        spun = 0;
        for (const ProcessTime& process : times->processes) spun += process.time;
        times->busy = spun;
        times->own = 0;
        times->total = GetTickCount64() * 10'000;
        times->processors = 1;
        return times;
    });
    watch.mark();
    const std::uint64_t at_mark = spun;
    Sleep(1000);
    const std::int32_t threads = watch.threads(2);
    ASSERT_GT(spun, at_mark) << "the spinners ran";
    EXPECT_EQ(threads, 2);
}

}  // namespace
}  // namespace quelvorant::engine
