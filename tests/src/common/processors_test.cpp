// The processor count follows the affinity mask, and the set-up's thread
// count follows it up to 8.
#include "common/processors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/src/common/affinity_guard.hpp"

namespace trovane {
namespace {

TEST(Processors, CountsFollowTheAffinityMask) {
    const std::uint64_t all = available_processors();
    ASSERT_GE(all, 1u);
    EXPECT_EQ(setup_thread_count(), static_cast<int>(std::min<std::uint64_t>(all, 8)));
    for (const int count : {1, 2, 3}) {
        SCOPED_TRACE(count);
        const trovane_test::AffinityGuard guard(count);
        if (!guard.restricted()) continue;  // the process may not use that many
        // A control-group quota may allow fewer still.
        EXPECT_LE(available_processors(), static_cast<std::uint64_t>(count));
        EXPECT_GE(available_processors(), 1u);
        EXPECT_EQ(setup_thread_count(), static_cast<int>(available_processors()));
    }
    EXPECT_EQ(available_processors(), all);  // the mask is back
}

}  // namespace
}  // namespace trovane
