// The processors this process may run on: the count the worker counts and
// the capabilities document report, and the size of the KLS set-up's thread
// pools (candidate sets, k-d tree, candidate graph) derived from it.
#pragma once

#include <cstdint>

namespace trovane {

// Processors this process may use: the affinity mask, capped by a control-
// group CPU quota; 1 when the platform cannot tell.
[[nodiscard]] std::uint64_t available_processors();

// Threads a set-up pool may run at once: the available processors, at most
// 8. Several KLS worker processes set up side by side, so a pool never
// counts the machine's processors. Pools split their work so that results
// do not depend on this count.
[[nodiscard]] int setup_thread_count();

}  // namespace trovane
