/*
 * Tests the beam expansion step in three parts. The first covers the learned-candidate quota for
 * different sizes and parts-per-million settings. The second covers how a child's provenance
 * inherits acceptance data from its parent's move record. The third expands one beam entry on
 * small random-point contexts. ExpansionFixture builds a context first and then a run whose beam
 * holds one shuffled tour; it expands that entry with a fixed step, so every expansion test sees
 * the same input. The shared check requires that each child be new and distinct, carry its
 * parent's score and identity, and end its learning events with a stage outcome.
 */
#include "core/beam_expansion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/run_config.hpp"
#include "core/search_context.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

TEST(BeamExpansion, LearnedCandidateQuota) {
  struct Case {
    std::uint64_t n;
    std::uint32_t ppm;
    bool enabled;
    std::uint64_t quota;
  };
  // From these cases: a disabled quota returns n itself, 1000000 ppm also returns n, and both n =
  // 0 and ppm = 0 still give 1, so the quota never drops below one here.
  for (auto const& c : {Case{7, 250000, true, 3}, Case{7, 1000000, true, 7}, Case{7, 250000, false, 7},
                        Case{1, 250000, true, 1}, Case{0, 250000, true, 1}, Case{8, 0, true, 1}}) {
    EngineConfig config;
    config.learning_quota_ppm = c.ppm;
    config.learning_quota_enabled = c.enabled;
    EXPECT_EQ(learned_candidate_quota(config, c.n), c.quota) << c.n << " " << c.ppm;
  }
}

// The parent's record and what its children inherit.
struct InheritCase {
  std::string name;
  Provenance parent;
  bool inherits;
  std::int64_t value;
  std::uint64_t id;
  std::optional<std::uint8_t> level;
  std::uint64_t depth;
};

// Builds a parent record with parent_score fixed at -500, so the "primary" admission in the cases
// below always scores -500. The chained admission score is given per case, and `depth` fills
// further_value.
Provenance record(std::optional<std::uint64_t> pending, bool level_flag, std::optional<std::uint8_t> first_level,
                  std::optional<std::int64_t> admission_score, std::optional<std::uint64_t> admission_id,
                  bool second_flag, std::optional<std::uint8_t> second_level, std::uint64_t depth) {
  Provenance p;
  p.parent_score = -500;
  p.pending_admission_id = pending;
  p.level_flag = level_flag;
  p.first_level = first_level;
  p.admission_score = admission_score;
  p.admission_id = admission_id;
  p.second_level_flag = second_flag;
  p.second_level = second_level;
  p.further_value = depth;
  return p;
}

TEST(BeamExpansion, AcceptanceInheritance) {
  // Higher scores win: the chained -400 beats the primary -500 and is taken with its depth raised
  // from 1 to 2, while -600 loses to the primary. A chain depth of 4 falls back to the primary at
  // depth 1. Without a pending id, a chained admission at first level 1 is taken with level_flag
  // alone. With neither gate, nothing is inherited.
  std::vector<InheritCase> const cases = {
      {"primary only", record(9, true, 2, std::nullopt, std::nullopt, false, std::nullopt, 0), true, -500, 9, 2, 1},
      {"primary needs its level flag", record(9, false, 2, std::nullopt, std::nullopt, false, std::nullopt, 0), false,
       0, 0, std::nullopt, 0},
      {"chained better than primary", record(9, true, 2, -400, 11, true, 3, 1), true, -400, 11, 3, 2},
      {"primary better than chained", record(9, true, 2, -600, 11, true, 3, 1), true, -500, 9, 2, 1},
      {"chain too deep", record(9, true, 2, -400, 11, true, 3, 4), true, -500, 9, 2, 1},
      {"chained at the first level without flag B", record(std::nullopt, true, 1, -400, 11, false, 3, 0), true,
       -400, 11, 1, 1},
      {"chained needs a gate", record(std::nullopt, false, 1, -400, 11, false, 3, 0), false, 0, 0, std::nullopt, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is keyed by 42 and the entry's identity is 42, so inherit_acceptance finds this
    // parent's record.
    MoveRecords records{{42, c.parent}};
    ScoredTour entry;
    entry.identity = 42;
    std::vector<BeamState> states{child_state(entry, Tour{}, {2, 0}, kNoPerturbation, 0)};
    inherit_acceptance(records, 42, states);
    Provenance const& p = *states[0].provenance;
    EXPECT_EQ(p.second_level_flag, c.inherits);
    if (!c.inherits) {
      EXPECT_FALSE(p.admission_score.has_value());
      continue;
    }
    EXPECT_EQ(p.admission_score, c.value);
    EXPECT_EQ(p.admission_id, c.id);
    EXPECT_EQ(p.second_level, c.level);
    EXPECT_EQ(p.further_value, c.depth);
  }
  // An entry without a record inherits nothing.
  ScoredTour entry;
  std::vector<BeamState> states{child_state(entry, Tour{}, {2, 0}, kNoPerturbation, 0)};
  // Looks up key 7 in an empty record map; the child must come out with its second-level flag
  // unset.
  inherit_acceptance(MoveRecords{}, 7, states);
  EXPECT_FALSE(states[0].provenance->second_level_flag);
}

struct ExpansionFixture {
  SearchContext context;
  RunState run;

  // context is declared before run, so it is built first; the run state is made from it and from a
  // tour over its metric.
  ExpansionFixture(std::size_t n, AdapterCooperationSettings settings, EngineConfig config)
      : context(make(n, settings)),
        run(new_run_state(context, std::vector<Tour>{testing::shuffled_tour(context.metric(), 4)},
                          normalize_refined_settings(config), 0, StopState{}, 9)) {}

  static SearchContext make(std::size_t n, AdapterCooperationSettings settings) {
    Metric metric = testing::random_points(n, 13);
    return testing::make_context(metric, testing::nearest_graph(metric, 8), settings);
  }

  // Expands only beam[0] with a fixed run key and draw, so repeated runs of a test produce the
  // same children.
  std::vector<BeamState> expand(bool stagnating) {
    StepContext step;
    step.run_key = 0;
    step.draw = 12345;
    std::vector<BeamState> out;
    expand_beam_entry(run, context, run.config, run.beam[0], step, stagnating, out);
    return out;
  }
};

void expect_distinct_children(std::vector<BeamState> const& states, ScoredTour const& entry) {
  std::unordered_set<std::uint64_t> hashes;
  for (auto const& s : states) {
    EXPECT_TRUE(hashes.insert(s.tour.hash).second);
    EXPECT_NE(s.tour.hash, entry.tour.hash);
    ASSERT_TRUE(s.provenance.has_value());
    EXPECT_EQ(s.provenance->parent_score, entry.score);
    EXPECT_EQ(s.identity, entry.identity);
    ASSERT_FALSE(s.learning_events.empty());
    EXPECT_TRUE(std::holds_alternative<StageOutcomeEvent>(s.learning_events.back()));
  }
}

// With one candidate slot the single child must come from operator key {2, 0} and cost less than
// the shuffled parent.
TEST(BeamExpansion, PlainVariantSingleAttemptAppliesTheBestTwoOpt) {
  EngineConfig config;
  config.candidates_per_state = 1;
  ExpansionFixture f(40, testing::test_settings(), config);
  auto const states = f.expand(false);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(operator_key_of_word(states[0].provenance->operator_word), (OperatorKey{2, 0}));
  EXPECT_LT(states[0].tour.cost, f.run.beam[0].tour.cost);  // a shuffled tour has improving 2-opt moves
}

TEST(BeamExpansion, PlainVariantMixesMovesAndKicks) {
  EngineConfig config;
  config.candidates_per_state = 8;
  ExpansionFixture f(40, testing::test_settings(), config);
  auto const states = f.expand(true);
  EXPECT_GE(states.size(), 6u);
  expect_distinct_children(states, f.run.beam[0]);
}

// 300 nodes is above the 256-node minimum, so the adaptive core pool is active. Children whose
// cost equals the parent's count as neutral; a child whose first learning event is a
// MoveOutcomeEvent counts as a move.
TEST(BeamExpansion, ScheduledVariantLimitsNeutralChildren) {
  auto settings = testing::test_settings();
  settings.adaptive_core_pool = true;
  settings.adaptive_core_pool_min_dimension = 256;
  EngineConfig config;
  config.candidates_per_state = 8;
  config.moves_per_candidate = 6;
  ExpansionFixture f(300, settings, config);
  auto const states = f.expand(false);
  expect_distinct_children(states, f.run.beam[0]);
  std::uint64_t neutral = 0, moves = 0;
  for (auto const& s : states) {
    if (s.tour.cost == f.run.beam[0].tour.cost) ++neutral;
    if (std::holds_alternative<MoveOutcomeEvent>(s.learning_events.front())) ++moves;
  }
  EXPECT_LE(neutral, 2u);  // max(8 / 4, 1)
  EXPECT_GT(moves, 0u);
  EXPECT_GE(states.size(), 8u);  // every slot adds a kick unless four kicks repeat
}

}  // namespace
}  // namespace trovane
