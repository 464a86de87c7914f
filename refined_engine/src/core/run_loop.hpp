// The run loop: advances one run of the refined engine iteration by
// iteration (expansion, intensification, next-beam selection, stagnation
// response, restarts) until its target or a stop check ends it.
// Called by the multi-run driver for every run.
#pragma once

#include <cstdint>

#include "core/search_context.hpp"

namespace trovane {

struct RunState;

// Advances `state` until its iteration reaches min(target, the configured
// iterations) or a stop check ends the run; one `iterations_done` per
// iteration. Cannot fail.
void run_search_state(RunState& state, SearchContext const& context, std::uint64_t target_iterations);

}  // namespace trovane
