// Learning biases: the signed, shrunk and balance-scaled opinion of the
// learning model about a key in a context or an operator in a context kind.
// Computed on demand by the event recorder, the admission rebuild, the run
// loop, the candidate ranking and the learned move order; never stored.
#pragma once

#include <cstdint>
#include <optional>

#include "learning/learning_state.hpp"

namespace trovane {

struct LearningScore {
  std::int64_t bias = 0;               // 0 when the evidence is not significant
  std::int64_t weight_delta = 0;       // accept weight minus reject weight
  std::uint64_t samples = 0;           // decided samples of the scored entry
  std::uint64_t min_samples = 0;
  std::uint64_t parent_samples = 0;    // decided samples of the parent entry
  std::int64_t relative_gain_ppm = 0;  // balance of the entry minus that of its parent

  friend bool operator==(LearningScore const&, LearningScore const&) = default;
};

// Acceptance balance in ppm: (accepted - rejected) * 1e6 / decided, 0 for a
// missing entry or one without decided samples.
[[nodiscard]] std::int64_t acceptance_balance_ppm(OutcomeStats const* stats) noexcept;

// The bias rule itself; pure. `prior` must be positive.
[[nodiscard]] LearningScore learning_bias(std::int64_t weight_delta, std::uint64_t samples,
                                          std::optional<OutcomeStats> entry,
                                          std::optional<OutcomeStats> parent,
                                          std::uint64_t min_samples, std::uint64_t prior) noexcept;

// A key in context (kind, sub_kind): minimum 4 samples, prior 8.
[[nodiscard]] LearningScore learning_score_context(LearningState const& state, std::uint8_t kind,
                                                   std::uint8_t sub_kind, std::uint64_t key);

// An operator in a context kind: minimum 12 samples, prior 24.
[[nodiscard]] LearningScore learning_score_operator(LearningState const& state, std::uint8_t kind,
                                                    OperatorKey op);

}  // namespace trovane
