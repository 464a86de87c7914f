/*
 * Checks run configuration handling. normalize_refined_settings raises zero counts to 1, clamps
 * shares, elite slots, threshold and tolerance, and copies every other field, sharing the outcome
 * observer but deep-copying the optional map block; clone_engine_config copies the same way.
 * RunBatchWorkers picks its variant from the run and batch worker counts. diversify_run_config
 * derives each run's variant from a seeded stream, which the Stream struct reproduces so the tests
 * can predict each jittered field exactly.
 */
#include "core/run_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace trovane {
namespace {

TEST(NormalizeRefinedSettings, RaisesZeroCountsAndClampsShares) {
  EngineConfig c;
  c.runs = 0;
  c.iterations = 0;
  c.no_improvement_limit = 0;
  c.candidates_per_state = 0;
  c.moves_per_candidate = 0;
  c.structure_key_width = 0;
  c.reorder_period = 0;
  c.scout_budget = 0;
  c.intensify_budget = 0;
  c.kick_strength = 0;
  c.learning_snapshot_limit = 0;
  c.learning_capacity = 0;
  c.lockstep_iterations = 0;
  c.tuning_b = c.tuning_d = c.tuning_e = c.tuning_h = c.tuning_i = c.tuning_j = 0;
  c.recent_set_capacity = 0;
  c.pair_stats_capacity = 0;
  // Fields that keep a zero.
  c.escalation_cap = 0;
  c.restart_escalation = 0;
  c.diversification_jitter = 0;
  c.tuning_c = c.tuning_f = c.tuning_g = 0;
  c.learning_refresh_period_floor = 0;
  c.learning_refresh_period_cap = 0;
  c.elite_capacity = 0;
  c.recombination_candidate_limit = 0;

  // Every field in the first list below comes back as 1; every field in the second list stays 0.
  EngineConfig const n = normalize_refined_settings(c);
  for (std::uint64_t v : {n.runs, n.iterations, n.no_improvement_limit, n.candidates_per_state,
                          n.moves_per_candidate, n.structure_key_width, n.reorder_period, n.scout_budget,
                          n.intensify_budget, n.kick_strength, n.learning_snapshot_limit, n.learning_capacity,
                          n.lockstep_iterations, n.tuning_b, n.tuning_d, n.tuning_e, n.tuning_h, n.tuning_i,
                          n.tuning_j, n.recent_set_capacity, n.pair_stats_capacity}) {
    EXPECT_EQ(v, 1u);
  }
  for (std::uint64_t v : {n.escalation_cap, n.restart_escalation, n.diversification_jitter, n.tuning_c,
                          n.tuning_f, n.tuning_g, n.learning_refresh_period_floor,
                          n.learning_refresh_period_cap, n.elite_capacity, n.recombination_candidate_limit}) {
    EXPECT_EQ(v, 0u);
  }
}

TEST(NormalizeRefinedSettings, FieldRulesTable) {
  struct Case {
    std::uint64_t beam_width, elite_slots, threshold;
    double tolerance;
    std::uint32_t share;
    std::uint64_t want_width, want_slots, want_threshold;
    double want_tolerance;
    std::uint32_t want_share;
  };
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // Row rules: beam width 0 becomes 1, and elite slots are capped at width - 1 (5 becomes 0 at
  // width 1 and 3 at width 4). The branch threshold is raised to at least 2, a negative or NaN
  // tolerance becomes +0.0, and a share is capped at 1000000 ppm with 0 raised to 1.
  Case const cases[] = {
      {0, 5, 1, -0.1, 0, 1, 0, 2, 0.0, 1},
      {4, 5, 3, nan, 2000000, 4, 3, 3, 0.0, 1000000},
      {4, 1, 0, 0.025, 999999, 4, 1, 2, 0.025, 999999},
      {1, 0, 2, 0.0, 1000000, 1, 0, 2, 0.0, 1000000},
      {6, 2, 7, 0.5, 1, 6, 2, 7, 0.5, 1},
  };
  for (auto const& k : cases) {
    EngineConfig c;
    c.beam_width = k.beam_width;
    c.beam_elite_slots = k.elite_slots;
    c.scout_branch_threshold = k.threshold;
    c.acceptance_tolerance = k.tolerance;
    c.scout_share_ppm = c.outcome_share_ppm = c.learning_quota_ppm = c.perturbation_share_cap_ppm = k.share;
    EngineConfig const n = normalize_refined_settings(c);
    EXPECT_EQ(n.beam_width, k.want_width);
    EXPECT_EQ(n.beam_elite_slots, k.want_slots);
    EXPECT_EQ(n.scout_branch_threshold, k.want_threshold);
    EXPECT_EQ(n.acceptance_tolerance, k.want_tolerance);
    // Rules out -0.0, which compares equal to 0.0 and would pass the check above.
    EXPECT_FALSE(std::signbit(n.acceptance_tolerance));
    for (std::uint32_t s : {n.scout_share_ppm, n.outcome_share_ppm, n.learning_quota_ppm,
                            n.perturbation_share_cap_ppm}) {
      EXPECT_EQ(s, k.want_share);
    }
  }
}

TEST(NormalizeRefinedSettings, CopiesEverythingElseAndSharesObserver) {
  EngineConfig c;
  c.evaluation_limit = 17;
  // A zero limit is copied as an engaged optional 0, not raised like the counts.
  c.work_limit = 0;
  c.max_seconds = WallDuration{3, 250};
  c.workers = RunBatchWorkers::from_counts(3, 2);
  c.seed = 99;
  c.run_mode = 2;
  c.learning_refresh_mode = 0;
  c.tuning_flag = false;
  // An engaged, empty block whose first map is filled on the next line.
  c.optional_maps = OptionalMapBlock{};
  c.optional_maps->first = std::map<std::uint32_t, std::uint64_t>{{1, 2}};
  c.outcome_observer = std::make_shared<OutcomeObserver>();

  EngineConfig n = normalize_refined_settings(c);
  EXPECT_EQ(n.evaluation_limit, std::optional<std::uint64_t>(17));
  EXPECT_EQ(n.work_limit, std::optional<std::uint64_t>(0));
  EXPECT_EQ(n.max_seconds, (WallDuration{3, 250}));
  EXPECT_EQ(n.workers, c.workers);
  EXPECT_EQ(n.seed, 99u);
  EXPECT_EQ(n.run_mode, 2);
  EXPECT_EQ(n.learning_refresh_mode, 0);
  EXPECT_FALSE(n.tuning_flag);
  EXPECT_EQ(n.outcome_observer.get(), c.outcome_observer.get());
  // Two owners, the input and the result: the observer pointer is shared, not duplicated.
  EXPECT_EQ(c.outcome_observer.use_count(), 2);
  // The map block is a deep copy: changing the copy leaves the original.
  ASSERT_TRUE(n.optional_maps && n.optional_maps->first);
  (*n.optional_maps->first)[1] = 7;
  EXPECT_EQ(c.optional_maps->first->at(1), 2u);
}

TEST(EngineConfig, CloneIsDeepExceptObserver) {
  EngineConfig c;
  c.optional_maps = OptionalMapBlock{};
  c.optional_maps->further = {1, 2, 3};
  c.outcome_observer = std::make_shared<OutcomeObserver>();
  EngineConfig d = clone_engine_config(c);
  d.optional_maps->further[0] = 9;
  EXPECT_EQ(c.optional_maps->further[0], 1u);
  EXPECT_EQ(d.outcome_observer.get(), c.outcome_observer.get());
}

TEST(RunBatchWorkers, VariantFromCounts) {
  struct Case {
    std::uint64_t run, batch;
    RunBatchWorkers::Kind kind;
    std::uint64_t runs, batches, tag;
  };
  // The kind follows from which count differs from 1: a run count of 0 is treated as parallel and
  // kept as 0. tag numbers the kinds 0 to 3 in the order listed.
  Case const cases[] = {
      {1, 1, RunBatchWorkers::Kind::Sequential, 1, 1, 0},
      {4, 1, RunBatchWorkers::Kind::RunParallel, 4, 1, 1},
      {1, 3, RunBatchWorkers::Kind::BatchParallel, 1, 3, 2},
      {2, 5, RunBatchWorkers::Kind::Both, 2, 5, 3},
      {0, 1, RunBatchWorkers::Kind::RunParallel, 0, 1, 1},
  };
  for (auto const& k : cases) {
    RunBatchWorkers const w = RunBatchWorkers::from_counts(k.run, k.batch);
    EXPECT_EQ(w.kind, k.kind);
    EXPECT_EQ(w.run_count(), k.runs);
    EXPECT_EQ(w.batch_count(), k.batches);
    EXPECT_EQ(w.tag(), k.tag);
  }
}

// The derivation's stream, written out from its description: the seed mixed
// with both indices, xorshift steps, draws as the multiplied state.
struct Stream {
  std::uint64_t s;
  Stream(std::uint64_t seed, std::uint64_t a, std::uint64_t b)
      : s(seed ^ ((a + 1) * 0xA0761D6478BD642FULL) ^ ((b + 1) * 0xE7037ED1A0B428DBULL)) {
    // A zero state would stay zero under the shifts below, so it is replaced by a fixed nonzero
    // constant.
    if (s == 0) s = 0x9E3779B97F4A7C15ULL;
  }
  std::uint64_t step() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
  }
  // Draws multiply the stepped state; the flag bits are read from raw steps.
  std::uint64_t draw() { return step() * 0x2545F4914F6CDD1DULL; }
};

TEST(DiversifyRunConfig, FollowsTheSeededStream) {
  for (std::uint64_t run = 0; run < 12; ++run) {
    EngineConfig base;
    base.seed = 7;
    base.beam_width = 4;
    base.candidates_per_state = 7;
    base.kick_strength = 2;
    base.no_improvement_limit = 25;
    base.diversification_jitter = 1;
    base.learning_enabled = true;
    base.adaptive_acceptance_enabled = true;

    Stream st(7, 0, run);
    // Each offset is draw % 3 - 1, so -1, 0 or +1, taken in the order beam width, candidates, kick
    // strength.
    auto off = [&] { return static_cast<std::int64_t>(st.draw() % 3) - 1; };
    std::int64_t const d1 = off(), d2 = off(), d3 = off();
    // One draw then picks the stagnation limit, and two raw steps set the flags. A clear bit 0
    // keeps learning on, and two clear low bits turn adaptive acceptance off, one run in four on
    // average.
    std::uint64_t const mode = st.draw() % 3;
    bool const learning = (st.step() & 1) == 0;
    bool const flip = (st.step() & 3) == 0;

    EngineConfig const d = diversify_run_config(base, 0, run, true);
    EXPECT_EQ(d.beam_width, static_cast<std::uint64_t>(4 + d1));
    EXPECT_EQ(d.candidates_per_state, static_cast<std::uint64_t>(7 + d2));
    EXPECT_EQ(d.kick_strength, static_cast<std::uint64_t>(2 + d3));
    // Mode 0 halves 25 rounding up to 13, mode 1 keeps it, and mode 2 doubles it to 50.
    std::uint64_t const want_limit = mode == 0 ? 13 : mode == 1 ? 25 : 50;
    EXPECT_EQ(d.no_improvement_limit, want_limit);
    EXPECT_EQ(d.learning_enabled, learning);
    EXPECT_EQ(d.adaptive_acceptance_enabled, !flip);
    EXPECT_EQ(d.seed, 7u);
    // Elite slots stay below the jittered width.
    EXPECT_LE(d.beam_elite_slots, d.beam_width - 1);
  }
}

TEST(DiversifyRunConfig, WithoutJitterOnlyLimitAndFlagsChange) {
  EngineConfig base;
  base.diversification_jitter = 0;
  base.learning_enabled = true;
  for (std::uint64_t run = 0; run < 16; ++run) {
    // Jitter 0 leaves the three jittered fields at their base values, while the stream still sets
    // the limit and the flags.
    EngineConfig d = diversify_run_config(base, 0, run, true);
    EXPECT_EQ(d.beam_width, base.beam_width);
    EXPECT_EQ(d.candidates_per_state, base.candidates_per_state);
    EXPECT_EQ(d.kick_strength, base.kick_strength);
    // Restore the three fields that may change; the rest must equal the base.
    d.no_improvement_limit = base.no_improvement_limit;
    d.learning_enabled = base.learning_enabled;
    d.adaptive_acceptance_enabled = base.adaptive_acceptance_enabled;
    // The rest matches the normalized base, so diversification also normalizes its input.
    EngineConfig const n = normalize_refined_settings(base);
    EXPECT_EQ(d.beam_width, n.beam_width);
    EXPECT_EQ(d.acceptance_tolerance, n.acceptance_tolerance);
    EXPECT_EQ(d.seed, n.seed);
    EXPECT_EQ(d.runs, n.runs);
  }
}

TEST(DiversifyRunConfig, EdgeCases) {
  EngineConfig base;
  base.beam_width = 1;
  base.beam_elite_slots = 0;
  base.learning_enabled = false;
  bool saw_width_floor = false;
  for (std::uint64_t run = 0; run < 64; ++run) {
    // The last argument false keeps learning off whatever the stream draws.
    EngineConfig const d = diversify_run_config(base, 0, run, false);
    EXPECT_FALSE(d.learning_enabled);  // never gains learning without the flag
    EXPECT_GE(d.beam_width, 1u);
    EXPECT_LE(d.beam_width, 2u);
    // Records that some run drew -1 at width 1, so the floor of 1 was really exercised.
    saw_width_floor |= Stream(base.seed, 0, run).draw() % 3 == 0;  // a draw of -1
    // Same inputs, same output.
    EngineConfig const again = diversify_run_config(base, 0, run, false);
    EXPECT_EQ(again.beam_width, d.beam_width);
    EXPECT_EQ(again.no_improvement_limit, d.no_improvement_limit);
    EXPECT_EQ(again.adaptive_acceptance_enabled, d.adaptive_acceptance_enabled);
  }
  EXPECT_TRUE(saw_width_floor);

  // A seed that cancels the index mix starts the stream from the golden value.
  std::uint64_t const cancel = (1 * 0xA0761D6478BD642FULL) ^ (3 * 0xE7037ED1A0B428DBULL);
  EngineConfig b2;
  b2.seed = cancel;
  b2.diversification_jitter = 1;
  Stream st(cancel, 0, 2);
  EXPECT_EQ(st.s, 0x9E3779B97F4A7C15ULL);
  std::int64_t const d1 = static_cast<std::int64_t>(st.draw() % 3) - 1;
  // The expectation takes the default beam width as 4.
  EXPECT_EQ(diversify_run_config(b2, 0, 2, true).beam_width, static_cast<std::uint64_t>(4 + d1));

  // The stagnation limit doubles with saturation and a huge jitter saturates.
  EngineConfig big;
  big.diversification_jitter = std::numeric_limits<std::uint64_t>::max();
  big.no_improvement_limit = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t run = 0; run < 8; ++run) {
    EngineConfig const d = diversify_run_config(big, 0, run, true);
    EXPECT_GE(d.beam_width, 1u);
    // Halving the maximum rounds to at least max / 2 and doubling saturates at the maximum, so no
    // mode wraps to a small limit; the huge jitter still leaves the width at 1 or more.
    EXPECT_GE(d.no_improvement_limit, std::numeric_limits<std::uint64_t>::max() / 2);
  }
}

}  // namespace
}  // namespace trovane
