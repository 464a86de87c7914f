// Candidate ranking and admission: turns candidate states into ranked
// candidates, removes duplicate tours and dominated candidates, and admits at
// most `beam_width` of the rest, sharing the places among five orderings so
// that the admitted set is good and varied.
// Called by the run loop after expansion and by the next-beam selection.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/run_limits.hpp"
#include "core/search_context.hpp"
#include "learning/learning_state.hpp"

namespace trovane {

// Novelty bonus of a candidate whose structure key is not recent.
inline constexpr std::int64_t kNoveltyPriority = 28;

struct BeamCandidate {
  BeamState state;
  ScoredTour entry;                       // slot = index of the state in the input list
  std::int64_t bound_gap = 0;             // cost minus the lower bound (saturating), else the cost
  std::int64_t neg_longest_edge_cost = 0;
  std::int64_t longest_edge_cost = 0;     // cost of the tour's longest edge; 0 without one
  std::uint64_t longest_edge_key = 0;     // (a << 32) XOR b of that edge; 0 without one
  std::int64_t priority = 0;              // off-candidate edges + bias + novelty bonus - structure weight
  std::int64_t structure_weight = 0;
  std::int64_t bias = 0;
  bool novel = true;                      // structure key not among the recent ones
  bool seen = false;                      // tour hash among the visited hashes
};

// The ranking order (less = earlier) and its four variants, each comparing
// one key first and falling back to compare_candidates.
[[nodiscard]] std::strong_ordering compare_candidates(BeamCandidate const& a, BeamCandidate const& b) noexcept;
[[nodiscard]] std::strong_ordering compare_candidates_by_gap(BeamCandidate const& a, BeamCandidate const& b) noexcept;
[[nodiscard]] std::strong_ordering compare_candidates_by_longest_edge(BeamCandidate const& a,
                                                                      BeamCandidate const& b) noexcept;
[[nodiscard]] std::strong_ordering compare_candidates_by_novelty(BeamCandidate const& a,
                                                                 BeamCandidate const& b) noexcept;
[[nodiscard]] std::strong_ordering compare_candidates_by_priority(BeamCandidate const& a,
                                                                  BeamCandidate const& b) noexcept;

using CandidateOrder = std::strong_ordering (*)(BeamCandidate const&, BeamCandidate const&) noexcept;

// Indices 0..n-1 stably sorted by `order` over the candidates they name.
[[nodiscard]] std::vector<std::uint64_t> argsort_by(std::vector<BeamCandidate> const& candidates,
                                                    CandidateOrder order);

// True when X dominates Y: at least as good on score, gap, negated longest
// edge, priority and longest edge, and strictly better on one of them.
[[nodiscard]] bool candidate_dominates(BeamCandidate const& x, BeamCandidate const& y) noexcept;

// The admission quotas of the five turns for a beam width.
[[nodiscard]] std::array<std::uint64_t, 5> admission_quotas(std::uint64_t beam_width) noexcept;

struct AdmissionSets {
  std::vector<std::uint64_t> admitted;                 // candidate indices in admission order
  std::unordered_set<std::uint64_t> identities;
  std::unordered_set<std::uint64_t> structure_keys;
};

// Admits the candidate at `index` unless a rule rejects it; returns whether
// it was admitted.
bool admit_candidate(std::vector<BeamCandidate> const& candidates, std::uint64_t index, bool require_novelty,
                     bool require_new_structure, bool skip_seen, AdmissionSets& sets);

// A stage-outcome learning event (tag 7) for a candidate's operator word;
// an operator kind of 0xFFFF gives an event without operator.
[[nodiscard]] LearningEvent stage_outcome_event(std::uint64_t operator_word, std::uint64_t key, bool accepted,
                                                std::uint8_t stage);

// The admitted states, at most `beam_width`, best first. `recent_structure_keys`
// and `learning` are optional (null when absent).
[[nodiscard]] std::vector<BeamState> rank_and_admit_candidates(
    SearchContext const& context, std::vector<BeamState> states, std::uint64_t beam_width,
    std::uint64_t structure_key_width, RecentSet* recent_structure_keys,
    std::unordered_set<std::uint64_t> const& visited_hashes, LearningState* learning,
    EngineDiagnostics& diagnostics);

}  // namespace trovane
