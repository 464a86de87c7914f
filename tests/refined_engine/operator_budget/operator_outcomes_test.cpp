/*
 * Runs record_operator_outcomes on small batches of hand-built states. Each state's provenance
 * gives a parent, move and final score, from which the function credits move, perturbation, band
 * and pair statistics and feeds the improvement window and its quantiles. Adaptive acceptance can
 * drop worse states from the batch; the function also settles admissions. Outcomes become learning
 * events that either stay on the state or, when a LearningState is given, are recorded into it
 * together with a gain window. window_tercile_class is also tested on its own.
 */
#include "operator_budget/operator_outcomes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace trovane {
namespace {

// The structure key is the tour hash with a fixed mask flipped, so structure key and hash differ
// but map one to one.
std::uint64_t structure_of(Tour const& tour) { return tour.hash ^ 0x5555; }
StructureKeyOf const kStructure = structure_of;

constexpr OperatorKey kMoveOp{2, 0};
// Carries kNoPerturbationKind, so by default only the move operator is credited.
constexpr std::uint64_t kNoPerturbationWord = operator_word(kMoveOp, {kNoPerturbationKind, 0});

// A state expanded from a parent of score `parent` that scored `moved` after
// its move and ends with cost `cost`.
BeamState state(std::int64_t parent, std::int64_t moved, std::int64_t cost, std::uint64_t word = kNoPerturbationWord,
                std::uint64_t hash = 1, std::uint64_t identity = 2) {
  BeamState s;
  // Scores here are minus the cost: parent -1000 with cost 999 is an improvement of 1, and cost
  // 1000 is none.
  s.tour.cost = cost;
  s.tour.hash = hash;
  s.identity = identity;
  Provenance p;
  p.parent_score = parent;
  p.move_score = moved;
  p.operator_word = word;
  s.provenance = p;
  return s;
}

// Keeps one budget and one diagnostics block across calls so records accumulate; every call passes
// the threshold 300000.
struct Recorder {
  OperatorBudget budget = new_operator_budget(4096);
  EngineDiagnostics diagnostics;
  std::vector<BeamState> record(std::vector<BeamState> batch, std::uint8_t mode = 2, bool adaptive = false,
                                LearningState* learning = nullptr, GainWindow* window = nullptr) {
    record_operator_outcomes(kStructure, batch, mode, adaptive, 300000, learning, window, budget, diagnostics);
    return batch;
  }
  std::vector<BeamState> record_one(BeamState s, std::uint8_t mode = 2, bool adaptive = false) {
    std::vector<BeamState> batch;
    batch.push_back(std::move(s));
    return record(std::move(batch), mode, adaptive);
  }
};

TEST(OperatorOutcomes, ImprovementQuantiles) {
  Recorder r;
  // Seven improvements are too few for quantiles; the eighth triggers the first computation.
  for (std::int64_t g = 1; g <= 7; ++g) r.record_one(state(-1000, -1000, 1000 - g));
  EXPECT_FALSE(r.budget.improvement_quantiles.has_value());
  r.record_one(state(-1000, -1000, 1000 - 8));
  ASSERT_TRUE(r.budget.improvement_quantiles.has_value());
  // Sorted 1..8, the indices n * p / 100 - 1 for p = 25, 50, 75, 90 are 1, 3, 5 and 6, which hold
  // 2, 4, 6 and 7.
  EXPECT_EQ(*r.budget.improvement_quantiles, (ImprovementQuantiles{2, 4, 6, 7}));
  EXPECT_EQ(r.budget.improvements_since_quantiles, 0u);
  // Quantiles refresh only after 16 further improvements: 15 leave them unchanged, and the 16th
  // recomputes them.
  for (int i = 0; i < 15; ++i) r.record_one(state(-1000, -1000, 1000 - 100));
  EXPECT_EQ(*r.budget.improvement_quantiles, (ImprovementQuantiles{2, 4, 6, 7}));
  r.record_one(state(-1000, -1000, 1000 - 100));
  // 24 values: 1..8 then sixteen 100s; indices 5, 11, 17, 20.
  EXPECT_EQ(*r.budget.improvement_quantiles, (ImprovementQuantiles{6, 100, 100, 100}));
  // No improvement: nothing is pushed.
  r.record_one(state(-1000, -1000, 1000));
  EXPECT_EQ(r.budget.improvement_window.size(), 24u);
  // Each cost of 999 improves by 1, and the window stops growing at 256 entries.
  for (int i = 0; i < 300; ++i) r.record_one(state(-1000, -1000, 999));
  EXPECT_EQ(r.budget.improvement_window.size(), 256u);
}

TEST(OperatorOutcomes, AdaptiveAcceptance) {
  struct Case {
    std::string name;
    std::uint8_t default_level;
    std::uint8_t mode;
    std::int64_t deterioration;
    int repeat;                        // how often the state is recorded
    std::vector<bool> kept;            // per repetition
    std::optional<std::uint8_t> level; // of the last kept state
    bool raised;
  };
  // Quantiles 10, 20, 40 and 80 are the deterioration limits of levels 1 to 4, and level 0 allows
  // no worsening. A state within the start level is kept at it. One beyond it but within the next
  // level is kept only every eighth time and marked raised. Anything beyond the next level, or
  // past level 4, is dropped. Mode 3 starts one level above the default, capped at 4.
  Case const cases[] = {
      {"within the default level", 2, 2, 15, 1, {true}, 2, false},
      {"next level, one in eight", 2, 2, 30, 8, {false, false, false, false, false, false, false, true}, 3, true},
      {"beyond the next level", 2, 2, 90, 2, {false, false}, std::nullopt, false},
      {"stagnation mode starts one level up", 2, 3, 30, 1, {true}, 3, false},
      {"top level has no next level", 4, 2, 85, 9, std::vector<bool>(9, false), std::nullopt, false},
      {"top level within q90", 4, 3, 80, 1, {true}, 4, false},
      {"level 0 accepts nothing worse", 0, 2, 5, 1, {false}, std::nullopt, false},
      {"level 0 raises to q25", 0, 2, 10, 8, {false, false, false, false, false, false, false, true}, 1, true},
  };
  for (auto const& c : cases) {
    Recorder r;
    r.budget.default_level = c.default_level;
    r.budget.improvement_quantiles = ImprovementQuantiles{10, 20, 40, 80};
    std::uint64_t rejected = 0;
    for (int i = 0; i < c.repeat; ++i) {
      auto const out = r.record_one(state(0, 0, c.deterioration), c.mode, true);
      ASSERT_EQ(out.size(), c.kept[i] ? 1u : 0u) << c.name << " #" << i;
      if (!c.kept[i]) ++rejected;
      if (!out.empty()) {
        EXPECT_EQ(out[0].provenance->first_level, c.level) << c.name;
        EXPECT_TRUE(out[0].provenance->level_flag) << c.name;
        EXPECT_EQ(out[0].provenance->raised_level, c.raised) << c.name;
      }
    }
    // Every dropped state counts as a rejection, and each adaptive pass stores the 300000 passed
    // in.
    EXPECT_EQ(r.diagnostics.adaptive_rejections, rejected) << c.name;
    EXPECT_EQ(r.budget.acceptance_ppm, 300000u) << c.name;
  }
}

TEST(OperatorOutcomes, AdaptiveAcceptanceKeepsAndClearsMarkers) {
  Recorder r;
  r.budget.default_level = 0;
  r.budget.improvement_quantiles = ImprovementQuantiles{10, 20, 40, 80};
  // Already accepted at level 3: stays while within q75, whatever the default.
  BeamState held = state(0, 0, 35);
  // 35 fits level 3's limit of 40 but not default level 0, so only the held level keeps the state.
  held.provenance->first_level = 3;
  held.provenance->level_flag = true;
  auto out = r.record_one(held, 2, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].provenance->first_level, 3);
  EXPECT_EQ(r.budget.acceptance_ppm, 200000u);  // threshold not stored on this path

  // An improvement clears every marker and the pending admission.
  BeamState better = state(-10, -10, 5);
  better.provenance->first_level = 2;
  better.provenance->level_flag = true;
  better.provenance->raised_level = true;
  better.provenance->pending_admission_id = 9;
  out = r.record_one(better, 2, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].provenance->first_level.has_value());
  EXPECT_FALSE(out[0].provenance->level_flag);
  EXPECT_FALSE(out[0].provenance->raised_level);
  EXPECT_FALSE(out[0].provenance->pending_admission_id.has_value());

  // Without quantiles a worse state is kept with cleared markers.
  Recorder fresh;
  // No quantiles have been computed yet, so there are no limits to enforce.
  BeamState worse = state(0, 0, 50);
  worse.provenance->first_level = 1;
  worse.provenance->level_flag = true;
  out = fresh.record_one(worse, 2, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].provenance->first_level.has_value());
  EXPECT_FALSE(out[0].provenance->level_flag);
  EXPECT_EQ(fresh.budget.acceptance_ppm, 300000u);

  // Without the flag nothing is rejected.
  Recorder off;
  // Quantiles of 1 would drop any worsening if adaptive acceptance were on.
  off.budget.improvement_quantiles = ImprovementQuantiles{1, 1, 1, 1};
  EXPECT_EQ(off.record_one(state(0, 0, 1000), 2, false).size(), 1u);
}

TEST(OperatorOutcomes, RemovalKeepsTheOrderOfTheRest) {
  Recorder r;
  r.budget.improvement_quantiles = ImprovementQuantiles{10, 20, 40, 80};
  std::vector<BeamState> batch;
  // Default level 2 allows 20 and the next level 40: 5, 15 and 0 stay, while 90 and 100 exceed
  // both and go without any one-in-eight draw.
  std::int64_t const deteriorations[] = {5, 90, 15, 100, 0};
  for (std::uint64_t i = 0; i < 5; ++i) batch.push_back(state(0, 0, deteriorations[i], kNoPerturbationWord, 10 + i));
  auto const out = r.record(std::move(batch), 2, true);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].tour.hash, 10u);
  EXPECT_EQ(out[1].tour.hash, 12u);
  EXPECT_EQ(out[2].tour.hash, 14u);
}

TEST(OperatorOutcomes, CreditsOperatorsBandsAndPairs) {
  Recorder r;
  PerturbationKey const recombination{3, 0};
  std::uint64_t const word = operator_word(kMoveOp, recombination);
  // Move gain 10 (-100 to -90) and final gain 5 (-100 to -95); the other state gains nothing,
  // hence 2 trials, 1 move gain and 1 final gain in the move record.
  BeamState s = state(-100, -90, 95, word, 5, 6);
  s.provenance->band_value = 5;
  s.provenance->same_parent_structure = true;
  s.provenance->parent_structure_key = structure_of(s.tour);  // same structure: not novel
  s.provenance->partner_structure_key = 77;
  BeamState other = state(-100, -100, 100, operator_word(kMoveOp, {1, 0}), 8, 6);
  std::vector<BeamState> batch;
  batch.push_back(std::move(s));
  batch.push_back(std::move(other));
  r.record(std::move(batch));

  EXPECT_EQ(r.budget.move_totals.at(kMoveOp), (MoveOperatorStats{2, 1, 1, 0, 0}));
  EXPECT_EQ(r.budget.move_recent.at(kMoveOp), (MoveOperatorStats{2, 1, 1, 0, 0}));
  // The recombination gets one trial with both gains but no novelty, because the structure keys
  // match.
  OperatorStats const& p3 = r.budget.perturbation_totals.at(recombination);
  EXPECT_EQ(p3.trials, 1u);
  EXPECT_EQ(p3.parent_gains, 1u);
  EXPECT_EQ(p3.final_gains, 1u);
  EXPECT_EQ(p3.novel_results, 0u);
  // The band key is kind, subkind and band: band value 5 lands in band 2, and the other state's in
  // band 0.
  EXPECT_EQ(r.budget.band_totals.at({3, 0, 2}).trials, 1u);
  EXPECT_EQ(r.budget.band_recent.at({3, 0, 2}).final_gains, 1u);
  // The pair key is the result's structure key plus partner key 77; the state without a partner
  // key adds no pair.
  OperatorStats const& pair = r.budget.pair_stats.at({structure_of(Tour{nullptr, nullptr, 95, 5}), 77});
  EXPECT_EQ(pair.trials, 1u);
  EXPECT_EQ(pair.final_gains, 1u);
  OperatorStats const& kick = r.budget.perturbation_totals.at({1, 0});
  EXPECT_EQ(kick.novel_results, 1u);  // hash 8 differs from identity 6
  EXPECT_EQ(kick.final_gains, 0u);
  EXPECT_EQ(r.budget.band_totals.at({1, 0, 0}).trials, 1u);
  EXPECT_EQ(r.budget.pair_stats.size(), 1u);
}

TEST(OperatorOutcomes, RecentMoveStatisticsHalveAt256Trials) {
  Recorder r;
  // Each record adds a trial with a move gain (-10 to -5) and no final gain (cost 10).
  for (int i = 0; i < 255; ++i) r.record_one(state(-10, -5, 10));
  EXPECT_EQ(r.budget.move_recent.at(kMoveOp).trials, 255u);
  r.record_one(state(-10, -5, 10));
  // The 256th trial halves the recent record to 128, while the totals keep counting.
  EXPECT_EQ(r.budget.move_recent.at(kMoveOp), (MoveOperatorStats{128, 128, 0, 0, 0}));
  EXPECT_EQ(r.budget.move_totals.at(kMoveOp), (MoveOperatorStats{256, 256, 0, 0, 0}));
}

// The recent move, perturbation and band records halve every field, each
// its own, on the record whose trials reach 256, and not one record earlier;
// the totals never halve.
TEST(OperatorOutcomes, RecentRecordsHalveEveryFieldAt256Trials) {
  PerturbationKey const kick{1, 0};
  // The first field is 128-bit, so halving (1 << 70) + 3 gives (1 << 69) + 1; the other fields
  // halve with truncation, 703 to 351 and 77 to 38.
  auto start = [](std::uint64_t trials) {
    return OperatorStats{(uint128{1} << 70) + 3, 100, 703, trials, 201, 101, 77, 33, 19, 11};
  };
  struct Case {
    std::uint64_t trials;            // before the record
    MoveOperatorStats move_after;    // recent move record afterwards
    OperatorStats perturbation_after;  // recent perturbation and band records afterwards
  };
  // At 254 the record only increments trials, the two gain counters and the novelty counter (19 to
  // 20). At 255 the count reaches 256, and every field then halves: 202 to 101, 20 to 10, 11 to 5.
  Case const cases[] = {
      {254, {255, 202, 102, 77, 33}, {(uint128{1} << 70) + 3, 100, 703, 255, 202, 102, 77, 33, 20, 11}},
      {255, {128, 101, 51, 38, 16}, {(uint128{1} << 69) + 1, 50, 351, 128, 101, 51, 38, 16, 10, 5}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.trials);
    Recorder r;
    r.budget.move_recent[kMoveOp] = MoveOperatorStats{c.trials, 201, 101, 77, 33};
    r.budget.move_totals[kMoveOp] = MoveOperatorStats{c.trials, 201, 101, 77, 33};
    r.budget.perturbation_recent[kick] = start(c.trials);
    r.budget.band_recent[{1, 0, 0}] = start(c.trials);
    r.budget.perturbation_totals[kick] = start(c.trials);
    // Move gain, final gain and a novel tour (hash 8, identity 6).
    r.record_one(state(-100, -90, 95, operator_word(kMoveOp, kick), 8, 6));
    EXPECT_EQ(r.budget.move_recent.at(kMoveOp), c.move_after);
    EXPECT_EQ(r.budget.move_totals.at(kMoveOp), (MoveOperatorStats{c.trials + 1, 202, 102, 77, 33}));
    EXPECT_EQ(r.budget.perturbation_recent.at(kick), c.perturbation_after);
    EXPECT_EQ(r.budget.band_recent.at({1, 0, 0}), c.perturbation_after);
    EXPECT_EQ(r.budget.perturbation_totals.at(kick),
              (OperatorStats{(uint128{1} << 70) + 3, 100, 703, c.trials + 1, 202, 102, 77, 33, 20, 11}));
  }
}

TEST(OperatorOutcomes, BandAdmissionSuccess) {
  struct Case {
    std::optional<std::uint8_t> second_level;
    std::optional<std::uint8_t> first_level;
    std::size_t level;
  };
  // The final score -40 beats the admission score -45. Success goes to the second level if set,
  // else the first, else level 2, with 7 capped at 4. The id leaves admitted_ids, and the
  // admission fields are cleared.
  for (auto const& c : {Case{3, 1, 3}, Case{std::nullopt, 1, 1}, Case{std::nullopt, std::nullopt, 2}, Case{7, 0, 4}}) {
    Recorder r;
    r.budget.admitted_ids.insert(41);
    BeamState s = state(-50, -50, 40);
    s.provenance->admission_score = -45;
    s.provenance->admission_id = 41;
    s.provenance->second_level = c.second_level;
    s.provenance->second_level_flag = true;
    s.provenance->first_level = c.first_level;
    auto const out = r.record_one(s);
    EXPECT_TRUE(r.budget.admitted_ids.empty());
    EXPECT_EQ(r.budget.level_successes_total, 1u);
    EXPECT_EQ(r.budget.level_stats[c.level].successes, 1u) << c.level;
    Provenance const& p = *out[0].provenance;
    EXPECT_FALSE(p.admission_score || p.admission_id || p.second_level || p.second_level_flag);
  }
  // Not beaten: nothing changes.
  Recorder r;
  r.budget.admitted_ids.insert(41);
  // Cost 45 only equals the admission score -45, which does not count as beating it.
  BeamState s = state(-50, -50, 45);
  s.provenance->admission_score = -45;
  s.provenance->admission_id = 41;
  auto const out = r.record_one(s);
  EXPECT_EQ(r.budget.admitted_ids.size(), 1u);
  EXPECT_EQ(out[0].provenance->admission_id, 41u);
}

TEST(OperatorOutcomes, TercileClasses) {
  GainWindow window;
  // Returns no class and pushes nothing when the flag is false or the gain is 0.
  EXPECT_EQ(window_tercile_class(window, false, 5), 0);
  EXPECT_EQ(window_tercile_class(window, true, 0), 0);
  EXPECT_TRUE(window.empty());
  // All six early gains get class 0 while the window is still filling.
  for (std::int64_t g = 1; g <= 6; ++g) EXPECT_EQ(window_tercile_class(window, true, 100), 0);
  window = {1, 2, 3, 4, 5, 6};  // lo = 3, hi = 5
  struct Case {
    std::int64_t gain;
    std::uint8_t cls;
  };
  // Gains at or above hi get 2, at or above lo get 1, and below lo get 0; the gain is then
  // appended at the back.
  for (auto const& c : {Case{5, 2}, Case{9, 2}, Case{4, 1}, Case{3, 1}, Case{2, 0}}) {
    GainWindow copy = window;
    EXPECT_EQ(window_tercile_class(copy, true, c.gain), c.cls) << c.gain;
    EXPECT_EQ(copy.back(), c.gain);
  }
  GainWindow full;
  // The window holds 64 entries: after gains 1..200 its front is 200 - 64 + 1 = 137.
  for (int i = 0; i < 200; ++i) (void)window_tercile_class(full, true, i + 1);
  EXPECT_EQ(full.size(), 64u);
  EXPECT_EQ(full.front(), 137);
}

TEST(OperatorOutcomes, LearningEventsAndGainWindow) {
  Recorder r;
  // Without a learning state the events stay on the state.
  auto out = r.record_one(state(-100, -90, 95, kNoPerturbationWord, 5));
  // Two stage events stay on the state, stage 1 for the move and stage 2 for the final result,
  // both keyed by tour hash 5.
  ASSERT_EQ(out[0].learning_events.size(), 2u);
  auto const& move = std::get<StageOutcomeEvent>(out[0].learning_events[0]);
  EXPECT_EQ(move.stage, 1);
  EXPECT_EQ(move.key, 5u);
  EXPECT_TRUE(move.accepted);
  EXPECT_EQ(move.op, kMoveOp);
  EXPECT_EQ(std::get<StageOutcomeEvent>(out[0].learning_events[1]).stage, 2);

  // With one they are recorded; both gains enter the window, move first.
  LearningState learning;
  GainWindow window;
  std::vector<BeamState> batch;
  batch.push_back(state(-100, -90, 95, kNoPerturbationWord, 5));
  // The events are consumed here; both count as accepted under context {1, 0, 5}, and the move
  // gain 10 enters the window before the final gain 5.
  batch = r.record(std::move(batch), 2, false, &learning, &window);
  EXPECT_TRUE(batch[0].learning_events.empty());
  EXPECT_EQ(window, (GainWindow{10, 5}));
  EXPECT_EQ(learning.context_stats.at(ContextKey{1, 0, 5}).accepted, 2u);
  EXPECT_EQ(learning.accept_weights.at(5), 2 + 3);
}

TEST(OperatorOutcomes, AppliedMoveEventResult) {
  struct Case {
    std::string name;
    bool with_provenance;
    std::uint64_t hash;
    std::optional<std::uint64_t> origin;
    std::int64_t cost;  // parent score is -100
    std::uint8_t result;
  };
  // Result 0 when the tour is its parent's (hash equals identity 2) or its structure equals the
  // origin key; 2 when the final score beats parent -100; 1 otherwise, including any state without
  // provenance.
  Case const cases[] = {
      {"same tour as the parent", true, 2, std::nullopt, 90, 0},
      {"same structure as the origin", true, 9, 9 ^ 0x5555, 90, 0},
      {"better than the parent", true, 9, 1, 90, 2},
      {"not better", true, 9, std::nullopt, 100, 1},
      {"no provenance", false, 9, std::nullopt, 90, 1},
  };
  AppliedMove const item{std::nullopt, std::nullopt, 33, 1, 0};
  for (auto const& c : cases) {
    Recorder r;
    BeamState s = state(-100, -100, c.cost, kNoPerturbationWord, c.hash, 2);
    if (!c.with_provenance) s.provenance.reset();
    s.origin_structure_key = c.origin;
    // The event reports the candidate key 4 given here, with the one move carried over.
    s.pending_applied_moves = PendingAppliedMoves{std::uint64_t{4}, 0, 0, {item}};
    auto const out = r.record_one(std::move(s));
    EXPECT_FALSE(out[0].pending_applied_moves.has_value()) << c.name;
    ASSERT_FALSE(out[0].learning_events.empty()) << c.name;
    auto const& event = std::get<AppliedMovesEvent>(out[0].learning_events.back());
    EXPECT_EQ(event.result, c.result) << c.name;
    EXPECT_EQ(event.candidate_key, 4u) << c.name;
    EXPECT_EQ(event.moves.size(), 1u) << c.name;
  }
  Recorder r;
  BeamState empty = state(-100, -100, 90);
  // An empty pending record is cleared without producing an applied-moves event.
  empty.pending_applied_moves = PendingAppliedMoves{};
  auto const out = r.record_one(std::move(empty));
  EXPECT_FALSE(out[0].pending_applied_moves.has_value());
  for (auto const& e : out[0].learning_events) EXPECT_FALSE(std::holds_alternative<AppliedMovesEvent>(e));
}

TEST(OperatorOutcomes, StateWithoutProvenanceTouchesNoStatistics) {
  Recorder r;
  r.budget.improvement_quantiles = ImprovementQuantiles{1, 1, 1, 1};
  BeamState s;
  s.tour.cost = 1000;
  // Events already on the state still reach the learning state, but without provenance no budget
  // statistic, window entry or rejection follows, even with adaptive acceptance on and cost 1000.
  s.learning_events.push_back(KeyOutcomeEvent{3, 0});
  LearningState learning;
  std::vector<BeamState> batch;
  batch.push_back(std::move(s));
  batch = r.record(std::move(batch), 2, true, &learning, nullptr);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(batch[0].learning_events.empty());
  EXPECT_TRUE(learning.key_stats.contains(3));
  EXPECT_TRUE(r.budget.move_totals.empty());
  EXPECT_TRUE(r.budget.improvement_window.empty());
  EXPECT_EQ(r.diagnostics.adaptive_rejections, 0u);
}

}  // namespace
}  // namespace trovane
