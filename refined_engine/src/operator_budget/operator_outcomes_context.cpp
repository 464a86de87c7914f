// Outcome recording over the search context's structure keys. Kept in its
// own file so that code using only the callback form links without the
// tour-profile machinery.
#include <unordered_map>

#include "core/search_context.hpp"
#include "core/tour_profile.hpp"
#include "operator_budget/operator_outcomes.hpp"

namespace trovane {

void record_operator_outcomes(SearchContext const& context, std::vector<BeamState>& batch,
                              std::uint64_t structure_key_width, std::uint8_t mode, bool adaptive_acceptance,
                              std::uint32_t acceptance_ppm, LearningState* learning, GainWindow* gain_window,
                              OperatorBudget& budget, EngineDiagnostics& diagnostics) {
  // The batch's states carry their parent tours: a key asked for one of
  // their tours is derived from the parent's profile.
  std::unordered_map<Tour const*, Tour const*> parents;
  for (BeamState const& state : batch) {
    if (state.parent_tour.order) parents.emplace(&state.tour, &state.parent_tour);
  }
  StructureKeyOf const structure_key_of = [&](Tour const& tour) {
    auto const parent = parents.find(&tour);
    return tour_structure_key(context, tour, structure_key_width, parent == parents.end() ? nullptr : parent->second);
  };
  record_operator_outcomes(structure_key_of, batch, mode, adaptive_acceptance, acceptance_ppm, learning, gain_window,
                           budget, diagnostics);
}

}  // namespace trovane
