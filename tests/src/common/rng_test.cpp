/*
 * Checks the generator step against a hand trace, checks that a bounded draw is the next output
 * reduced modulo the bound, and checks how seeds become states.
 */
#include "common/rng.hpp"

#include <gtest/gtest.h>

namespace trovane {
namespace {

TEST(Rng, StepAndOutputFollowTheShiftsAndMultiplier) {
    std::uint64_t state = 1;
    // By hand: 1 ^ (1 >> 12) = 1; 1 ^ (1 << 25) = 0x2000001; ^ (>> 27) unchanged.
    EXPECT_EQ(rng_next(state), 0x2000001ULL * kRngMultiplier);
    // The state keeps the value from before the multiply; only the returned output is scaled by
    // kRngMultiplier.
    EXPECT_EQ(state, 0x2000001ULL);
    std::uint64_t a = 42, b = 42;
    // Two equal states must give the same draw and be left equal.
    EXPECT_EQ(rng_draw(a, 1000), rng_next(b) % 1000);
    EXPECT_EQ(a, b);
}

TEST(Rng, ZeroSeedAndRunSeeds) {
    // Every shift of a zero state gives zero, so seed 0 is mapped to kRngGolden. Any other seed is
    // used as it is.
    EXPECT_EQ(rng_state_from_seed(0), kRngGolden);
    EXPECT_EQ(rng_state_from_seed(7), 7u);
    struct Case {
        std::uint64_t base, index, seed;
    };
    // These cases fit ((index + 1) * kRngGolden) ^ base, with a zero result replaced by
    // kRngGolden.
    const Case cases[] = {
        {0, 0, kRngGolden},
        {5, 1, (2 * kRngGolden) ^ 5},
        {kRngGolden, 0, kRngGolden},  // ((0 + 1) * G) ^ G = 0 becomes G
    };
    for (const auto& c : cases) EXPECT_EQ(run_seed(c.base, c.index), c.seed);
}

}  // namespace
}  // namespace trovane
