// The stagnation response of the run loop: every beam entry is perturbed by a
// plan of perturbation kinds (kicks, recombination with an elite partner,
// recorded passes) whose attempts and kick strengths follow the operator
// budget, and the perturbed states go through the kick stage of candidate
// construction, whose selection becomes the next beam. Also the restart of a
// run from its elite archive.
// Called by the run loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine_config.hpp"
#include "core/engine_records.hpp"
#include "core/run_state.hpp"

namespace trovane {

struct SearchContext;

// Variant of perturbation kind 5 (the second pass).
inline constexpr std::uint16_t kSecondPassVariant = 59303;

// One planned perturbation kind of an entry.
struct PlannedPerturbation {
  PerturbationKey key;
  std::uint64_t attempts = 0;
  std::uint64_t strength = 0;
  std::optional<std::uint8_t> band;
  std::optional<std::uint64_t> target;  // set by the median rule
};

// The planned kinds of an entry, in plan order (attempts 0).
[[nodiscard]] std::vector<PlannedPerturbation> plan_perturbation_kinds(RunState const& run,
                                                                       EngineConfig const& config);

// Shares `total` attempts among the planned kinds (exploration, priority
// share, then the share cap).
void share_perturbation_attempts(std::vector<PlannedPerturbation>& plan, OperatorBudget const& budget,
                                 std::uint64_t total, std::uint32_t share_cap_ppm);

// Strength of a band for the base x.
[[nodiscard]] std::uint64_t band_strength(std::uint8_t band, std::uint64_t x) noexcept;

// Scale S_i of entry i in a beam of `length` entries.
[[nodiscard]] std::uint64_t entry_kick_scale(std::uint64_t i, std::uint64_t length, std::uint64_t ks) noexcept;

// Chooses the kick strength (and band, target) of one planned kind.
void choose_kick_strength(PlannedPerturbation& planned, OperatorBudget const& budget, EngineConfig const& config,
                          std::uint64_t scale, std::uint64_t quantity, std::uint64_t level,
                          std::uint64_t stagnation);

// Runs the response; replaces the beam and move records, sets `stagnation`
// to 0. On a failing beam selection the run's `engine_error` is set.
void stagnation_response(RunState& run, SearchContext const& context, EngineConfig const& config);

// Replaces the beam by the run's best and kicked niche representatives of the
// elite archive (not empty).
void restart_from_elite(RunState& run, SearchContext const& context, EngineConfig const& config);

}  // namespace trovane
