// Batch commit: keeps a run's best tour up to date with the states a batch
// produced, entering every new best into the elite archive, folding it into
// the best-edge set and crediting its operators with a commit.
// Called by the run loop after the scout and intensify evaluations.
#pragma once

#include <span>

#include "core/engine_records.hpp"
#include "core/run_state.hpp"
#include "core/search_context.hpp"

namespace trovane {

// Commits, in list order, every state strictly better than the best of the
// moment.
void commit_batch_results(RunState& state, SearchContext const& context, std::span<BeamState const> states);

}  // namespace trovane
