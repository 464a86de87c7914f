// The learned slot choice of the worker pool, on statistics alone.
#include <gtest/gtest.h>

#include <vector>

#include "kls_parallel/worker_pool.hpp"

namespace trovane {
namespace {

// elapsed defaults to 1, so gain per second equals the gain itself unless a case sets it.
WorkerStats stats(std::uint64_t calls, std::uint64_t improvements, std::int64_t gain = 0,
                  unsigned __int128 elapsed = 1, std::uint64_t failed = 0) {
    WorkerStats s;
    s.calls = calls;
    s.improvements = improvements;
    s.cumulative_gain = gain;
    s.elapsed_ns = elapsed;
    s.failed_attempts = failed;
    return s;
}

// choose_worker_slot returns an index into the free list, not a slot number, hence c.free[k]. The
// keys are tried in order: never used (lowest slot first), improvements per call (1/2 loses to
// 3/4), then gain per elapsed time (10/5 loses to 10/2), then fewer calls, then the lower slot.
// The row with r = 3 takes the slot with the fewest calls instead of the better rate.
TEST(WorkerPoolChoice, KeyOrder) {
    struct Case {
        const char* name;
        std::vector<WorkerStats> stats;
        std::vector<std::size_t> free;  // bottom first
        std::uint64_t r;
        std::size_t expected_slot;
    };
    const std::vector<Case> cases = {
        {"never used first, lowest slot", {stats(3, 3), stats(0, 0), stats(0, 0)}, {2, 1, 0}, 0, 1},
        {"better rate", {stats(2, 1), stats(4, 3)}, {1, 0}, 0, 1},
        {"fourth acquisition takes fewest calls", {stats(2, 1), stats(4, 3)}, {1, 0}, 3, 0},
        {"equal rates: gain per second", {stats(2, 1, 10, 5), stats(2, 1, 10, 2)}, {0, 1}, 0, 1},
        {"equal gain rate: fewer calls", {stats(4, 2, 4, 4), stats(2, 1, 2, 2)}, {0, 1}, 0, 1},
        {"all equal: lower slot", {stats(2, 1, 2, 2), stats(2, 1, 2, 2)}, {1, 0}, 0, 0},
        {"zero elapsed keeps the gain undivided", {stats(1, 1, 5, 0), stats(1, 1, 4, 1)}, {1, 0}, 0, 0},
        // A slot that only ever failed is not "never used" and loses on rate.
        {"failures count as calls", {stats(0, 0, 0, 0, 5), stats(3, 1, 1, 1)}, {0, 1}, 0, 1},
    };
    for (const auto& c : cases) {
        const std::size_t k = choose_worker_slot(c.free, c.stats, c.r);
        EXPECT_EQ(c.free[k], c.expected_slot) << c.name;
    }
}

}  // namespace
}  // namespace trovane
