// Learned move scores and the learned move order: the run loop's list of
// generated moves, each with the operator of the pass that produced it, is
// reordered by the move's score plus the learning model's opinion of the
// move, its node pair and its operator, plus a bonus for a move whose key is
// an edge of the run's best tour.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "adapter/adapter_move.hpp"
#include "core/engine_records.hpp"
#include "learning/learning_state.hpp"

namespace trovane {

// Bonus of a move whose key is an edge key of the run's best tour.
inline constexpr std::int64_t kBestEdgeMoveBonus = 192;

// An entry of the run loop's move list.
struct ScoredMove {
  AdapterMove mv;          // the generated move with its signature and removed edges
  std::int64_t score = 0;  // the move's score when built
  OperatorKey op;          // operator of the generation pass that produced the move
};

// The move's learning key: its signature when present, else a key built from
// its positions.
[[nodiscard]] std::uint64_t learned_move_key(AdapterMove const& move) noexcept;

// The node pair the move is about: its removed edges when present (the
// generator records no other pair), else two of its positions.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> learned_move_pair(AdapterMove const& move) noexcept;

// Pair key of (first, second): second * golden XOR rotl(first, 17).
[[nodiscard]] std::uint64_t learned_move_pair_key(AdapterMove const& move) noexcept;

// The move's score, plus (when context kind 1 is admitted) twice the context
// biases of its key and pair and its operator's bias, plus the best-edge
// bonus. Either input may be absent (nullptr).
[[nodiscard]] std::int64_t learned_move_score(ScoredMove const& move, LearningState const* learning,
                                              BestEdgeSet const* best_edges);

// Reorders the list by learned score descending, then operator descending,
// then list position.
void learning_changes_ranking(std::vector<ScoredMove>& moves, LearningState const* learning,
                              BestEdgeSet const* best_edges);

}  // namespace trovane
