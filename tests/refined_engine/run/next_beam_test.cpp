/*
 * Exercises the step that builds the next beam from scored entries and newly moved states, and the
 * step that commits a batch of finished states to a run. move_band_admission_level is checked on
 * its own through a table of per-level statistics. The fixture feeds select_next_beam a 14-point
 * metric, six shuffled tours and provenances with known keys, so each counter it credits can be
 * looked up by those keys. A second call with the returned move records checks that carried-over
 * moves are not credited again. commit_batch_results is traced on a batch of three costs against a
 * best of 1000.
 */
#include "core/next_beam.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/batch_commit.hpp"
#include "operator_budget/pair_statistics.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

// One table row: the default level and the five per-level statistics before a single call, and the
// level, statistics and level_moves count expected after it. In the rows that move the level, the
// expected counts are the starting ones halved with integer division (3 becomes 1): on level 3
// when raising, and on levels 0 to 3 when lowering. The rows that stay expect no change.
struct LevelCase {
  std::string name;
  std::uint8_t level;
  std::array<LevelStats, 5> before;
  std::uint8_t level_after;
  std::array<LevelStats, 5> after;
  std::uint64_t moves;
};

TEST(BandAdmissionLevel, RaiseAndLower) {
  std::vector<LevelCase> const cases = {
      {"raise: level 3 accepts often enough",
       2,
       {LevelStats{}, LevelStats{}, LevelStats{}, LevelStats{10, 3, 6, 2}, LevelStats{}},
       3,
       {LevelStats{}, LevelStats{}, LevelStats{}, LevelStats{5, 1, 3, 1}, LevelStats{}},
       1},
      {"lower: levels 0 to 3 hold 20 admissions and 1 success",
       2,
       {LevelStats{6, 0, 2, 4}, LevelStats{6, 1, 0, 0}, LevelStats{4, 0, 0, 0}, LevelStats{4, 0, 0, 0}, LevelStats{9, 9, 0, 0}},
       1,
       {LevelStats{3, 0, 1, 2}, LevelStats{3, 0, 0, 0}, LevelStats{2, 0, 0, 0}, LevelStats{2, 0, 0, 0}, LevelStats{9, 9, 0, 0}},
       1},
      {"stay: too few admissions to judge",
       2,
       {LevelStats{5, 0, 0, 0}, LevelStats{5, 0, 0, 0}, LevelStats{5, 0, 0, 0}, LevelStats{0, 0, 0, 0}, LevelStats{}},
       2,
       {LevelStats{5, 0, 0, 0}, LevelStats{5, 0, 0, 0}, LevelStats{5, 0, 0, 0}, LevelStats{0, 0, 0, 0}, LevelStats{}},
       0},
      {"level 0 is never lowered",
       0,
       {LevelStats{40, 0, 0, 0}, LevelStats{2, 2, 0, 0}, LevelStats{}, LevelStats{}, LevelStats{}},
       0,
       {LevelStats{40, 0, 0, 0}, LevelStats{2, 2, 0, 0}, LevelStats{}, LevelStats{}, LevelStats{}},
       0},
  };
  // Each row starts from a new budget, so no row sees another's counts; only default_level and
  // level_stats are overwritten before the call.
  for (LevelCase const& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBudget budget = new_operator_budget(16);
    budget.default_level = c.level;
    budget.level_stats = c.before;
    move_band_admission_level(budget);
    EXPECT_EQ(budget.default_level, c.level_after);
    EXPECT_EQ(budget.level_stats, c.after);
    EXPECT_EQ(budget.level_moves, c.moves);
  }
}

// The tours are built from seeds 1 to 6 in every test, so index i always names the same tour, and
// moved_state and entry refer to them by that index.
class BeamFixture : public ::testing::Test {
 protected:
  BeamFixture()
      : metric_(testing::random_points(14, 33)),
        context_(testing::make_context(metric_, testing::nearest_graph(metric_, 5), testing::run_test_settings())),
        budget_(new_operator_budget(16)),
        elite_(new_elite_archive(8)) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) tours_.push_back(testing::shuffled_tour(context_.metric(), seed));
  }
  // The keys set here reappear in the assertions: first_level 1 is the level_stats index credited,
  // structure keys 1 and 2 are the pair looked up with pair_stats_find, and OperatorKey{2, 0} is
  // the move_totals key.
  BeamState moved_state(std::size_t i, std::uint64_t parent) const {
    BeamState s;
    s.tour = tours_[i];
    s.identity = parent;
    Provenance p;
    p.same_parent_structure = true;
    p.parent_structure_key = 1;
    p.partner_structure_key = 2;
    p.operator_word = operator_word(OperatorKey{2, 0}, PerturbationKey{3, 0});
    p.band_value = 5;
    p.first_level = 1;
    p.level_flag = true;
    s.provenance = p;
    return s;
  }
  ScoredTour entry(std::size_t i, std::uint64_t slot) const { return scored_tour(context_, tours_[i], 32, slot); }

  Metric metric_;
  SearchContext context_;
  OperatorBudget budget_;
  EliteArchive elite_;
  EngineDiagnostics diagnostics_;
  std::vector<Tour> tours_;
  // Passed as the visited set; being empty, it excludes nothing.
  std::unordered_set<std::uint64_t> no_visits_;
};

TEST_F(BeamFixture, NewMovesAreBandAdmittedAndCreditedOnce) {
  std::vector<ScoredTour> const beam = {entry(0, 0)};
  std::vector<BeamState> states = {moved_state(1, beam[0].identity), moved_state(2, beam[0].identity)};
  // One beam entry plus two moved states give three distinct tours, enough to fill the three
  // places the assertions expect.
  auto next = select_next_beam(context_, beam, {}, std::move(states), elite_, 0, 3, 32, no_visits_, nullptr, budget_,
                               diagnostics_, &testing::test_clock);
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next->beam.size(), 3u);
  // Slots are renumbered in rank order after selection, whatever slot an entry held before.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(next->beam[k].slot, k);
  for (std::size_t k = 1; k < 3; ++k) EXPECT_GE(next->beam[k - 1].score, next->beam[k].score);
  EXPECT_EQ(next->move_records.size(), 2u);
  // Only states that arrived as new moves get a record; the carried-over beam entry has none.
  EXPECT_FALSE(next->move_records.contains(beam[0].identity));
  EXPECT_EQ(diagnostics_.new_beam_moves, 2u);
  EXPECT_EQ(diagnostics_.beam_band_admissions, 2u);
  EXPECT_EQ(diagnostics_.beam_selections, 1u);
  // Two admissions leave the counter at 3 and the admitted set at {1, 2}, so identities are handed
  // out starting from 1.
  EXPECT_EQ(budget_.next_admission_id, 3u);
  EXPECT_EQ(budget_.admitted_ids, (std::unordered_set<std::uint64_t>{1, 2}));
  EXPECT_EQ(budget_.level_stats[1].band_admissions, 2u);
  EXPECT_EQ(budget_.level_stats[1].marked_admissions, 2u);
  EXPECT_EQ(budget_.move_totals.at(OperatorKey{2, 0}).admissions, 2u);
  EXPECT_EQ(budget_.band_totals.at(BandKey{3, 0, 2}).admissions, 2u);
  EXPECT_EQ(pair_stats_find(budget_, 1, 2)->admissions, 2u);

  // Selected again, the same moves are carried over without a second credit.
  auto again = select_next_beam(context_, next->beam, next->move_records, {}, elite_, 0, 3, 32, no_visits_, nullptr,
                                budget_, diagnostics_, &testing::test_clock);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->move_records.size(), 2u);
  EXPECT_EQ(diagnostics_.new_beam_moves, 2u);
  EXPECT_EQ(budget_.move_totals.at(OperatorKey{2, 0}).admissions, 2u);
  EXPECT_EQ(budget_.admitted_ids.size(), 2u);
}

TEST_F(BeamFixture, DroppedMovesReleaseTheirBandIdentities) {
  // Neither 40 nor 41 belongs to any record handed to the call, so both are expected to be
  // released.
  budget_.admitted_ids = {40, 41};
  std::vector<ScoredTour> const beam = {entry(0, 0)};
  auto next = select_next_beam(context_, beam, {}, {}, elite_, 0, 3, 32, no_visits_, nullptr, budget_, diagnostics_,
                               &testing::test_clock);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(budget_.admitted_ids.empty());
}

TEST_F(BeamFixture, LevelCountReaching64IsHalved) {
  // Traced: the count 63 would reach 64, so all four fields are halved first (63 to 31, 10 to 5, 4
  // to 2, 2 to 1). The marked admission then adds one to the first and third fields, giving {32,
  // 5, 3, 1}.
  budget_.level_stats[1] = LevelStats{63, 10, 4, 2};
  std::vector<ScoredTour> const beam = {entry(0, 0)};
  auto next = select_next_beam(context_, beam, {}, {moved_state(1, beam[0].identity)}, elite_, 0, 3, 32, no_visits_,
                               nullptr, budget_, diagnostics_, &testing::test_clock);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(budget_.level_stats[1], (LevelStats{32, 5, 3, 1}));  // halved at 64, then one marked admission
}

TEST_F(BeamFixture, ExhaustedAdmissionIdentitiesFailInsteadOfAborting) {
  // With the counter already at its maximum, the next admission cannot draw an identity, and the
  // call must return the error rather than wrap or abort.
  budget_.next_admission_id = std::numeric_limits<std::uint64_t>::max();
  std::vector<ScoredTour> const beam = {entry(0, 0)};
  auto next = select_next_beam(context_, beam, {}, {moved_state(1, beam[0].identity)}, elite_, 0, 3, 32, no_visits_,
                               nullptr, budget_, diagnostics_, &testing::test_clock);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), RefinedEngineError::BandAdmissionIdentityExhausted);
  EXPECT_EQ(fmt_refined_engine_error(next.error()), "BandAdmissionIdentityExhausted");
}

TEST_F(BeamFixture, EliteRepresentativeReplacesAnUnflaggedEntry) {
  // The archive holds a tour that is not among the candidates.
  elite_insert(elite_, context_, entry(5, 0));
  std::vector<ScoredTour> const beam = {entry(0, 0), entry(1, 1)};
  auto next = select_next_beam(context_, beam, {}, {}, elite_, 1, 2, 32, no_visits_, nullptr, budget_, diagnostics_,
                               &testing::test_clock);
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next->beam.size(), 2u);
  // The shuffled tours' costs are not fixed by the test, so the expected outcome is computed from
  // them and either branch is accepted.
  bool const elite_is_better = tours_[5].cost < std::min(tours_[0].cost, tours_[1].cost);
  // Either the archive's tour is the best (and replaces the weaker beam
  // entry) or the best ranked entry stands for its niche and nothing changes.
  bool const holds_elite = next->beam[0].identity == tours_[5].hash || next->beam[1].identity == tours_[5].hash;
  EXPECT_EQ(holds_elite, elite_is_better);
  EXPECT_EQ(diagnostics_.elite_representatives_inserted, elite_is_better ? 1u : 0u);
}

TEST_F(BeamFixture, CommitWorkedExample) {
  auto kls = std::make_shared<testing::FakeKls>();
  EngineConfig config;
  config.learning_enabled = true;
  StopState stop{testing::test_clock(), false, &testing::test_clock};
  RunState state = new_run_state(context_, std::span<Tour const>(tours_.data(), 1), config, 0, stop, 1);
  // Scores are negated costs, so this best stands for cost 1000.
  state.best.score = -1000;
  std::uint64_t const elite_before = state.elite.entries.size();
  std::uint64_t const decided_before = state.learning.key_stats.size();

  auto with_cost = [&](std::size_t i, std::int64_t cost) {
    BeamState s = moved_state(i, 0);
    s.tour.cost = cost;  // only the cost decides a commit
    return s;
  };
  // Traced in batch order, 990 beats 1000 for the first update, 995 does not beat 990, and 980
  // beats 990 for the second. That gives two global-best updates, two commits credited to each
  // key, and a best of -980. Taken in sorted order the batch would give only one update.
  std::vector<BeamState> const batch = {with_cost(1, 990), with_cost(2, 995), with_cost(3, 980)};
  commit_batch_results(state, context_, batch);
  EXPECT_EQ(state.best.score, -980);
  EXPECT_EQ(state.best.identity, tours_[3].hash);
  EXPECT_EQ(state.best.slot, 0u);
  EXPECT_EQ(state.diagnostics.global_best_updates, 2u);
  // Three folds are the one made when the run state was created plus one for each of the two
  // improvements.
  EXPECT_EQ(state.best_edges.fold_count, 3u);
  EXPECT_EQ(state.operator_budget.move_totals.at(OperatorKey{2, 0}).commits, 2u);
  EXPECT_EQ(state.operator_budget.perturbation_recent.at(PerturbationKey{3, 0}).commits, 2u);
  EXPECT_EQ(pair_stats_find(state.operator_budget, 1, 2)->commits, 2u);
  EXPECT_EQ(state.operator_budget.level_stats[1].commits, 2u);
  EXPECT_GE(state.elite.entries.size(), elite_before);
  // The committed moves add entries to the learning statistics, in either of its two maps.
  EXPECT_GT(state.learning.key_stats.size() + state.learning.context_stats.size(), decided_before);

  // Equal scores commit nothing.
  commit_batch_results(state, context_, std::vector<BeamState>{with_cost(4, 980)});
  EXPECT_EQ(state.diagnostics.global_best_updates, 2u);
  EXPECT_EQ(state.operator_budget.move_totals.at(OperatorKey{2, 0}).commits, 2u);
}

}  // namespace
}  // namespace trovane
