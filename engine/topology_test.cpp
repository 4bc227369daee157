/*
 * Checks the counting of cores and the choice of a thread count without depending on the machine,
 * apart from the last test, which asks the running system. Records builds byte buffers in the
 * layout the walk reads, and two tables run such buffers and ready-made topologies through the
 * overloads that take arguments. A sweep over core counts then checks that the result never drops
 * as cores are added. Each table row carries a text that names it when it fails.
 */
#include "engine/topology.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

// Builds records as GetLogicalProcessorInformationEx lays them out.
class Records {
public:
    // The size is what the record claims about itself; tests pass small or large values to steer
    // the walk.
    Records& core(std::uint8_t efficiency_class, std::uint32_t size = 48) { return add(0, size, efficiency_class); }
    // Class 7 is higher than the classes the tests give to cores, so counting such a record by
    // mistake would change both the number of cores and the highest class.
    Records& other(std::uint32_t relationship, std::uint32_t size = 48) { return add(relationship, size, 7); }
    // Appends bytes that form no whole record. Nine of them are one short of a header, so the walk
    // must stop before reading them.
    Records& raw(std::size_t count) {
        bytes_.resize(bytes_.size() + count, std::byte{0x5A});
        return *this;
    }
    std::span<const std::byte> span() const { return bytes_; }

private:
    // The buffer gets at least the 10 header bytes even when the claimed size is smaller, so the
    // writes below stay inside it. A claimed size of 4 is still stored as 4, which is what ends
    // the walk.
    Records& add(std::uint32_t relationship, std::uint32_t size, std::uint8_t efficiency_class) {
        std::vector<std::byte> record(std::max<std::uint32_t>(size, 10));
        std::memcpy(record.data(), &relationship, 4);
        std::memcpy(record.data() + 4, &size, 4);
        record[9] = std::byte{efficiency_class};
        bytes_.insert(bytes_.end(), record.begin(), record.end());
        return *this;
    }
    std::vector<std::byte> bytes_;
};

// Takes the records by value and appends to them, so calls can be nested: the inner call's cores
// come first in the buffer.
Records repeat_cores(int count, std::uint8_t efficiency_class, Records records = {}) {
    for (int i = 0; i < count; ++i) records.core(efficiency_class);
    return records;
}

using Kind = CoreTopology::Kind;

TEST(CountCores, WalksRecordsUntilNoHeaderFits) {
    struct Case {
        std::string_view what;
        Records records;
        CoreTopology expected;
    };
    // In the row with a size of 4, the first core is counted, the second ends the walk and the
    // third is never reached, hence one uniform core. Rows with a size of 10 show that a record
    // needs nothing after its header.
    const Case cases[] = {
        {"no records", Records{}, {}},
        {"uniform four cores", repeat_cores(4, 0), {Kind::Uniform, 4, 4}},
        {"hybrid 6 performance and 8 efficient", repeat_cores(8, 0, repeat_cores(6, 1)), {Kind::Hybrid, 14, 6}},
        {"other relationships are skipped", Records{}.core(1).other(2).core(1).other(3), {Kind::Uniform, 2, 2}},
        {"a short trailing record is ignored", repeat_cores(2, 0).raw(9), {Kind::Uniform, 2, 2}},
        {"a record whose size is below the header ends the walk", Records{}.core(1).core(0, 4).core(0),
         {Kind::Uniform, 1, 1}},
        {"a header-only core record counts", Records{}.core(2, 10).core(0, 10), {Kind::Hybrid, 2, 1}},
        {"a last record longer than the buffer still counts its header", Records{}.core(1).core(0, 4096),
         {Kind::Hybrid, 2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_cores(c.records.span()), c.expected) << c.what;
    }
}

TEST(EngineThreadCount, VariableThenTopology) {
    const CoreTopology uniform4{Kind::Uniform, 4, 4};
    struct Case {
        std::string_view what;
        std::optional<std::string_view> variable;
        std::uint32_t logical;
        CoreTopology topology;
        std::int32_t expected;
    };
    // The rows with a variable use four uniform cores, so a result of 4 shows that the text was
    // refused and the topology decided. The rows around 8 pin down the step where one processor is
    // left free: 7 cores give 7, 8 give 7 and 9 give 8.
    const Case cases[] = {
        {"padded 12 is taken as is, beyond the cores", " 12 ", 4, uniform4, 12},
        {"no upper bound on the variable", "64", 4, uniform4, 64},
        {"plus sign", "+3", 4, uniform4, 3},
        {"zero falls back", "0", 4, uniform4, 4},
        {"negative falls back", "-3", 4, uniform4, 4},
        {"not a number falls back", "abc", 4, uniform4, 4},
        {"empty falls back", "", 4, uniform4, 4},
        {"overflow falls back", "2147483648", 4, uniform4, 4},
        {"inner space falls back", "1 2", 4, uniform4, 4},
        {"unset", std::nullopt, 4, uniform4, 4},
        {"uniform 2 cores, 4 logical", std::nullopt, 4, {Kind::Uniform, 2, 2}, 4},
        {"hybrid 6 performance cores, 20 logical", std::nullopt, 20, {Kind::Hybrid, 14, 6}, 6},
        {"hybrid with one performance core gets 2", std::nullopt, 12, {Kind::Hybrid, 9, 1}, 2},
        {"uniform 16 cores is capped at 8", std::nullopt, 32, {Kind::Uniform, 16, 16}, 8},
        {"uniform 7 cores use all 7", std::nullopt, 7, {Kind::Uniform, 7, 7}, 7},
        {"uniform 8 cores leave one to the system", std::nullopt, 8, {Kind::Uniform, 8, 8}, 7},
        {"uniform 8 cores, 16 logical, leave one", std::nullopt, 16, {Kind::Uniform, 8, 8}, 7},
        {"uniform 9 cores give 8", std::nullopt, 9, {Kind::Uniform, 9, 9}, 8},
        {"hybrid 8 performance cores leave one", std::nullopt, 24, {Kind::Hybrid, 16, 8}, 7},
        {"unknown topology, 8 logical, leaves one", std::nullopt, 8, {}, 7},
        {"unknown topology follows the logical count", std::nullopt, 6, {}, 6},
        {"unknown topology, many processors", std::nullopt, 64, {}, 8},
        {"zero logical processors count as one", std::nullopt, 0, {}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine_thread_count(c.variable, c.logical, c.topology), c.expected) << c.what;
    }
}

// More processors never give fewer threads, whatever the kind of topology.
TEST(EngineThreadCount, NeverFewerWithMoreCores) {
    // Leaving one processor free is the step that could break this: 7 cores give 7 threads, and 8
    // must not give 6.
    for (const Kind kind : {Kind::Uniform, Kind::Hybrid, Kind::Unknown}) {
        std::int32_t previous = 0;
        for (std::uint32_t cores = 1; cores <= 64; ++cores) {
            // For Hybrid the loop counts performance cores, with as many efficient ones added. The
            // logical count below is doubled to match, so that it does not limit the result before
            // the performance cores do.
            const CoreTopology topology = kind == Kind::Unknown ? CoreTopology{}
                                          : kind == Kind::Uniform ? CoreTopology{kind, cores, cores}
                                                                  : CoreTopology{kind, 2 * cores, cores};
            const std::uint32_t logical = kind == Kind::Hybrid ? 2 * cores : cores;
            const std::int32_t threads = engine_thread_count(std::nullopt, logical, topology);
            EXPECT_GE(threads, previous) << static_cast<int>(kind) << " with " << cores << " cores";
            previous = threads;
        }
    }
}

TEST(EngineThreadCount, FromThisSystemIsPositiveAndCapped) {
    const auto threads = engine_thread_count();
    // Holds with the variable set too, since values below 1 are refused and fall back to the
    // topology.
    EXPECT_GE(threads, 1);
    // Unless the variable raises it, the count never exceeds 8.
    if (std::getenv(std::string(kEngineThreadsVariable).c_str()) == nullptr) {
        EXPECT_LE(threads, 8);
    }
}

}  // namespace
}  // namespace quelvorant::engine
