// The state of one run of the refined engine: its configuration, diagnostics,
// memory (learning model, operator budget, elite archive), beam and best
// tour, and its bookkeeping sets and counters; and new_run_state, which builds
// a run from the seed tours by polishing each once with KLS.
// Created by the multi-run driver, advanced by the run loop, consumed by the
// run finish.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/beam_filters.hpp"
#include "core/engine_config.hpp"
#include "core/engine_diagnostics.hpp"
#include "core/engine_records.hpp"
#include "core/refined_search.hpp"
#include "core/run_limits.hpp"
#include "core/search_context.hpp"
#include "elite/elite_archive.hpp"
#include "learning/learning_state.hpp"
#include "operator_budget/operator_budget.hpp"
#include "operator_budget/operator_outcomes.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Beam entry identity -> provenance of the state the entry came from.
using MoveRecords = std::unordered_map<std::uint64_t, Provenance>;

// Most identities the visited-hash memory ever keeps.
inline constexpr std::uint64_t kMaxVisitedCapacity = 131072;
// Most identities reserved up front.
inline constexpr std::uint64_t kVisitedReserve = 4096;

struct RunState {
  EngineConfig config;
  EngineDiagnostics diagnostics;
  LearningState learning;
  OperatorBudget operator_budget;
  EliteArchive elite;
  std::vector<ScoredTour> beam;
  ScoredTour best;                       // the run's best tour so far
  BestEdgeSet best_edges;                // edge keys common to every best so far
  VisitedHashes visited_hashes;
  std::uint64_t visited_capacity = 64;   // the bound the run loop keeps `visited_hashes` within
  RecentSet recent_structure_keys;
  MoveRecords move_records;
  GainWindow gain_window;
  // Search start (shared by every run of a driver call), the once-per-run
  // limit-stop flag and the clock.
  StopState stop;
  std::uint64_t run_index = 0;           // key of the run's cooperation requests
  std::uint64_t rng = 0;                 // xorshift64* state
  std::uint64_t stagnation = 0;          // iterations without a gain of the best score
  std::uint64_t escalation = 0;          // escalation level of the stagnation response
  std::uint64_t iteration = 0;           // iterations performed
  std::uint8_t partner_restart = 2;      // 2 undecided, 0 no, 1 yes
  // Set by the run loop when a step fails (the band-admission identities ran
  // out); the run stops and the driver returns the error.
  std::optional<RefinedEngineError> engine_error;
};

// W of the visited-hash memory: max(64, candidates x width x clamped iterations x 4).
[[nodiscard]] std::uint64_t visited_window(EngineConfig const& config) noexcept;

// Builds a run from the seeds (must not be empty): every seed polished once
// (a seed cooperation step), the distinct results ordered and cut to the beam
// width, the best one the run's first best. `stop` carries the search start
// and the clock.
[[nodiscard]] RunState new_run_state(SearchContext const& context, std::span<Tour const> seeds,
                                     EngineConfig const& config, std::uint64_t run_index, StopState stop,
                                     std::uint64_t seed);

// A new hash set holding one tour hash.
[[nodiscard]] std::unordered_set<std::uint64_t> singleton_hash_set(std::uint64_t hash);

// The two events recorded when a tour becomes the run's best (only while
// learning is enabled): a key outcome of class 4 and a stage-5 outcome
// with `op` (none for the run's seeds and final polish).
void record_new_best_events(LearningState& learning, std::uint64_t tour_hash,
                            std::optional<OperatorKey> op = std::nullopt);

// The entry of a tour: score, identity = hash, the structure key at `width`.
[[nodiscard]] ScoredTour scored_tour(SearchContext const& context, Tour tour, std::uint64_t width,
                                     std::uint64_t slot);

// Beam order: score descending, slot ascending, identity ascending.
[[nodiscard]] bool beam_order_before(ScoredTour const& a, ScoredTour const& b) noexcept;

}  // namespace trovane
