/*
 * Tests the stagnation-response layer: the band-strength and entry-scale tables, how perturbation
 * attempts are shared out from operator-budget statistics, and the three rules for choosing a kick
 * strength. It also covers which perturbation kinds are planned, the full response on a run,
 * recombination through the union graph and through GPX2 on a fake KLS, and restarts from the
 * elite archive. RunFixture and Gpx2Fixture build a context and a run state. Tests change that
 * state, call one entry point, and then check diagnostics, budget statistics and the beam.
 */
#include "core/stagnation_response.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <set>

#include "core/recombination.hpp"
#include "core/run_config.hpp"
#include "core/search_context.hpp"
#include "core/tour_kicks.hpp"
#include "elite/elite_archive.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "tour/tour_moves.hpp"
#include "tests/refined_engine/run/kls_double.hpp"

namespace trovane {
namespace {

// Pins band_strength at fixed points. Band 0 gives 1 even for x = 9, while band 2 rises from 4 at
// x = 1 to 6 at x = 3 but only to 7 at x = 9.
TEST(StagnationResponse, BandStrengthAndEntryScale) {
  struct Strength {
    std::uint8_t band;
    std::uint64_t x, strength;
  };
  for (auto const& c : {Strength{0, 9, 1}, Strength{1, 2, 2}, Strength{1, 3, 3}, Strength{2, 1, 4}, Strength{2, 3, 6},
                        Strength{2, 9, 7}, Strength{3, 1, 8}, Strength{3, 5, 20}}) {
    EXPECT_EQ(band_strength(c.band, c.x), c.strength) << int(c.band) << " " << c.x;
  }
  struct Scale {
    std::uint64_t i, length, ks, scale;
  };
  // In both cases for entry 0 with ks = 2 the scale is 3, whatever the length. That matches the ks
  // + 1 used for a single entry further down.
  for (auto const& c : {Scale{0, 1, 2, 3}, Scale{0, 4, 2, 3}, Scale{3, 4, 2, 9}, Scale{4, 10, 2, 6},
                        Scale{12, 13, 1, 7}}) {
    EXPECT_EQ(entry_kick_scale(c.i, c.length, c.ks), c.scale) << c.i << " " << c.length;
  }
}

// Sum of the attempts given to every kind in a plan.
std::uint64_t total_attempts(std::vector<PlannedPerturbation> const& plan) {
  std::uint64_t sum = 0;
  for (auto const& p : plan) sum += p.attempts;
  return sum;
}

// Kinds in plan order: recombination (3), pass (2), second pass (5 with its variant), then kick
// (1) last. The kick sits at index 3.
std::vector<PlannedPerturbation> four_kinds() {
  std::vector<PlannedPerturbation> plan(4);
  plan[0].key = {3, 0};
  plan[1].key = {2, 0};
  plan[2].key = {5, kSecondPassVariant};
  plan[3].key = {1, 0};
  return plan;
}

// With a fresh budget, eight attempts are split so that each kind gets between 1 and 4.
TEST(StagnationResponse, AttemptShareExploresThenCaps) {
  OperatorBudget budget = new_operator_budget(16);
  auto plan = four_kinds();
  share_perturbation_attempts(plan, budget, 8, 500000);
  EXPECT_EQ(total_attempts(plan), 8u);
  for (auto const& p : plan) {
    EXPECT_GE(p.attempts, 1u);  // every kind without statistics explores once
    EXPECT_LE(p.attempts, 4u);
  }

  // A dominant kind is cut to the cap and the rest goes to the others.
  for (int use = 0; use < 40; ++use) {
    // Over 40 uses the kick records a gain on every one of its recent trials.
    budget_record_outcome(budget, {1, 0}, 5, false, 1);
    budget.perturbation_recent[{1, 0}].trials += 5;
    budget.perturbation_recent[{1, 0}].final_gains += 5;
  }
  for (std::uint16_t kind : {2, 3, 5}) {
    PerturbationKey const key{kind, static_cast<std::uint16_t>(kind == 5 ? kSecondPassVariant : 0)};
    // The other kinds record 40 outcomes and 8 recent trials with no final gains, which makes the
    // kick dominant.
    for (int use = 0; use < 40; ++use) budget_record_outcome(budget, key, 0, true, 1);
    budget.perturbation_recent[key].trials += 8;
  }
  auto capped = four_kinds();
  share_perturbation_attempts(capped, budget, 8, 500000);
  EXPECT_EQ(total_attempts(capped), 8u);
  EXPECT_EQ(capped[3].attempts, 4u);
  auto uncapped = four_kinds();
  // The fourth argument caps a kind's share. At 500000 the kick stops at 4 of 8 attempts; at
  // 1000000 it may take more.
  share_perturbation_attempts(uncapped, budget, 8, 1000000);
  EXPECT_EQ(total_attempts(uncapped), 8u);
  EXPECT_GT(uncapped[3].attempts, 4u);
}

// Band statistics for the kick-strength table: the window of each band
// (absent when not listed) and a band whose recent record makes it the
// highest priority (a commit on every trial) or the lowest (idle trials).
struct BandSetup {
  // Band to the window of values whose median the strength rule compares.
  std::map<std::uint8_t, std::deque<std::uint64_t>> windows;
  std::optional<std::uint8_t> favoured;
  std::optional<std::uint8_t> second_favoured;
  std::optional<std::uint8_t> shunned;
};
using BandWindows = std::map<std::uint8_t, std::deque<std::uint64_t>>;
// Builds a BandSetup; any favoured or shunned band not given stays absent.
BandSetup bands(BandWindows windows, std::optional<std::uint8_t> favoured = std::nullopt,
                std::optional<std::uint8_t> second_favoured = std::nullopt,
                std::optional<std::uint8_t> shunned = std::nullopt) {
  return BandSetup{std::move(windows), favoured, second_favoured, shunned};
}

TEST(StagnationResponse, KickStrengthRules) {
  // Scale 3 has default band 1; quantity 5.
  BandWindows const spread = {{0, {1}}, {1, {4, 5, 6}}, {2, {9, 11, 12}}, {3, {20}}};
  // Medians are 8, 5 and 12. At level 1 the target is 10, so bands 0 and 2 are both 2 away, a tie
  // that band priority has to settle.
  BandWindows const tied = {{0, {8}}, {1, {5}}, {2, {12}}};
  struct Case {
    char const* name;
    PerturbationKey key;
    BandSetup bands;
    std::uint64_t level, stagnation;
    bool priority_selection;
    std::uint64_t kick_trials, kick_final_gains;  // the kind's perturbation record, none when 0 trials
    std::uint64_t strength;
    std::optional<std::uint8_t> band;
    std::optional<std::uint64_t> target;
  };
  PerturbationKey const kick{1, 0};
  PerturbationKey const pass{2, 0};
  // The median rule applies with or without priority selection (level 4 case). Rate example: 5 +
  // min(17 / 8, 3) = 7, and a stagnation of 40 caps at 5 + 3 = 8. The pass kind at stagnation 7
  // gets 5 + 0 + 1 = 6. One gain in 4 trials adds 1 more, but 1 in 5 does not.
  std::vector<Case> const cases = {
      // Median rule: target 2m at level 1, 4m above; the nearest median wins.
      {"median level 1", kick, bands(spread), 1, 0, true, 0, 0, 6, 2, 10},
      {"median level 2", kick, bands(spread), 2, 0, true, 0, 0, 12, 3, 20},
      {"median level 4", kick, bands(spread), 4, 0, false, 0, 0, 12, 3, 20},
      {"median of an even window is the upper middle", kick, bands({{1, {4, 6}}, {2, {12}}, {3, {13}}}), 1, 0, true, 0, 0,
       6, 2, 12},
      {"distance tie: higher priority", kick, bands(tied, 0), 1, 0, true, 0, 0, 1, 0, 10},
      {"distance and priority tie: higher band", kick, bands(tied), 1, 0, true, 0, 0, 6, 2, 10},
      {"distance tie: lower priority loses", kick, bands(tied, std::nullopt, std::nullopt, 2), 1, 0, true, 0, 0, 1, 0, 10},
      // Without a usable default-band median the next rules apply.
      {"default band missing", kick, bands({{2, {9}}, {3, {20}}}), 1, 0, true, 0, 0, 1, 0, std::nullopt},
      {"default band empty", kick, bands({{1, {}}, {2, {9}}}), 1, 0, true, 0, 0, 1, 0, std::nullopt},
      {"level 0 skips the medians", kick, bands(spread), 0, 0, true, 0, 0, 1, 0, std::nullopt},
      // Priority rule: the highest band priority, ties to the lower band; x = quantity.
      {"priority: all default", kick, bands({}), 0, 0, true, 0, 0, 1, 0, std::nullopt},
      {"priority: band 2 favoured", kick, bands({}, 2), 0, 0, true, 0, 0, 7, 2, std::nullopt},
      {"priority: tie keeps the lower band", kick, bands({}, 3, 1), 0, 0, true, 0, 0, 3, 1, std::nullopt},
      {"priority: band 0 shunned", kick, bands({}, std::nullopt, std::nullopt, 0), 0, 0, true, 0, 0, 3, 1, std::nullopt},
      // Rate rule: quantity + min(stagnation / 8, 3), +1 off kind 1, +1 at a success rate of 25 %.
      {"rate: kick", kick, bands({}), 0, 17, false, 0, 0, 7, std::nullopt, std::nullopt},
      {"rate: stagnation capped", kick, bands({}), 0, 40, false, 0, 0, 8, std::nullopt, std::nullopt},
      {"rate: other kind", pass, bands({}), 0, 7, false, 0, 0, 6, std::nullopt, std::nullopt},
      {"rate: 25 % successes", kick, bands({}), 0, 0, false, 4, 1, 6, std::nullopt, std::nullopt},
      {"rate: 20 % successes", kick, bands({}), 0, 0, false, 5, 1, 5, std::nullopt, std::nullopt},
  };
  for (Case const& c : cases) {
    OperatorBudget budget = new_operator_budget(16);
    // Windows are keyed by the case's kind and variant plus the band.
    for (auto const& [band, window] : c.bands.windows) budget.band_windows[BandKey{c.key.kind, c.key.variant, band}] = window;
    // A favoured band commits on all 4 recent trials and a shunned one on none, which sets its
    // priority.
    auto record = [&](std::optional<std::uint8_t> band, std::uint64_t commits) {
      if (!band) return;
      OperatorStats& stats = budget.band_recent[BandKey{c.key.kind, c.key.variant, *band}];
      stats.trials = 4;
      stats.commits = commits;
    };
    record(c.bands.favoured, 4);
    record(c.bands.second_favoured, 4);
    record(c.bands.shunned, 0);
    // The kind's own perturbation record exists only when the case gives it trials, so rows with 0
    // trials have none.
    if (c.kick_trials > 0) {
      OperatorStats& stats = budget.perturbation_recent[c.key];
      stats.trials = c.kick_trials;
      stats.final_gains = c.kick_final_gains;
    }
    EngineConfig config;
    config.band_priority_selection = c.priority_selection;
    PlannedPerturbation planned;
    planned.key = c.key;
    // Scale 3 and quantity 5 are fixed for every case; only level and stagnation vary.
    choose_kick_strength(planned, budget, config, 3, 5, c.level, c.stagnation);
    EXPECT_EQ(planned.strength, c.strength) << c.name;
    EXPECT_EQ(planned.band, c.band) << c.name;
    EXPECT_EQ(planned.target, c.target) << c.name;
  }
}

// Members are initialised in declaration order, so kls must come before context and context before
// run. Both initialisers depend on the member above them.
struct RunFixture {
  std::shared_ptr<testing::FakeKls> kls = std::make_shared<testing::FakeKls>();
  SearchContext context;
  RunState run;

  // By default the run starts from a single shuffled tour with seed 4.
  RunFixture(std::size_t n, EngineConfig config, std::vector<std::uint64_t> seeds = {4})
      : context(make(n, kls)), run(make_run(context, config, seeds)) {}

  static SearchContext make(std::size_t n, std::shared_ptr<testing::FakeKls> kls) {
    Metric metric = testing::random_points(n, 31);
    // Points use seed 31 and a 6-nearest candidate graph.
    return testing::make_context(metric, testing::nearest_graph(metric, 6), testing::test_settings(), kls);
  }
  static RunState make_run(SearchContext const& context, EngineConfig const& config,
                           std::vector<std::uint64_t> const& seeds) {
    std::vector<Tour> tours;
    for (auto s : seeds) tours.push_back(testing::shuffled_tour(context.metric(), s));
    return new_run_state(context, tours, normalize_refined_settings(config), 0, StopState{}, 9);
  }
};

// A recombination limit of 0 plans only the pass and the kick. A limit of 2 with the second pass
// adds kinds 3 and 5. Clearing the archive removes kind 3, so recombination also needs elite
// entries.
TEST(StagnationResponse, PlanFollowsTheArchiveAndTheLimits) {
  EngineConfig config;
  config.recombination_candidate_limit = 0;
  RunFixture f(30, config);
  auto kinds = [&](EngineConfig const& c) {
    std::vector<std::uint16_t> out;
    for (auto const& p : plan_perturbation_kinds(f.run, c)) out.push_back(p.key.kind);
    return out;
  };
  EXPECT_EQ(kinds(f.run.config), (std::vector<std::uint16_t>{2, 1}));
  EngineConfig with = f.run.config;
  with.recombination_candidate_limit = 2;
  with.second_pass_enabled = true;
  EXPECT_EQ(kinds(with), (std::vector<std::uint16_t>{3, 2, 5, 1}));
  f.run.elite.entries.clear();
  EXPECT_EQ(kinds(with), (std::vector<std::uint16_t>{2, 5, 1}));
}

TEST(StagnationResponse, ReplacesTheBeamAndResetsStagnation) {
  EngineConfig config;
  config.beam_width = 3;
  // Three seeds fill a beam of width 3, and the response must leave at most 3 states.
  config.candidates_per_state = 4;
  RunFixture f(30, config, {4, 5, 6});
  f.run.stagnation = 7;
  stagnation_response(f.run, f.context, f.run.config);
  EXPECT_EQ(f.run.stagnation, 0u);
  EXPECT_EQ(f.run.diagnostics.stagnation_responses, 1u);
  EXPECT_FALSE(f.run.beam.empty());
  EXPECT_LE(f.run.beam.size(), 3u);
  EXPECT_EQ(f.run.partner_restart, 0);  // the archive had entries
  EXPECT_GT(f.run.diagnostics.counter_h, 0u);
  EXPECT_FALSE(f.run.operator_budget.perturbation_totals.empty());
}

// With no beam states produced, the response falls back to one kick. Its level is min(escalation,
// cap): 0, 1 and 2 here. With ks = 2 the quantity is 3 × (level + 1), giving 3, 6 and 9.
TEST(StagnationResponse, EntryWithoutStatesGetsOneFallbackKickOfTheCappedQuantity) {
  struct Case {
    std::uint64_t escalation, cap, level;
  };
  for (Case const& c : {Case{0, 2, 0}, Case{1, 2, 1}, Case{5, 2, 2}}) {
    EngineConfig config;
    config.beam_width = 1;
    config.candidates_per_state = 1;  // the one attempt explores the pass, so no kick is planned
    config.recombination_candidate_limit = 0;
    config.kick_strength = 2;
    config.escalation_cap = c.cap;
    RunFixture f(40, config);
    f.run.escalation = c.escalation;
    ScoredTour const entry = f.run.beam[0];

    // The response's own draws up to the fallback: the entry's draw, then the kicks.
    std::uint64_t rng = f.run.rng;
    StepContext step;
    step.run_key = f.run.run_index;
    step.iteration = f.run.iteration;
    step.entry_index = 0;
    step.stagnation = f.run.stagnation;
    // The entry's own draw comes first; skipping it would shift every kick draw.
    step.draw = rng_next(rng);
    step.phase = 3;
    std::uint64_t const quantity = (2 + 1) * (c.level + 1);  // S = ks + 1 for a single entry
    KickResult const want = kick_tour(f.context, entry.tour, quantity, rng, step);
    std::uint64_t const distance = tour_edge_distance(want.tour.nodes(), entry.tour.nodes());

    // The response's diagnostics must equal the replayed kick: one fallback, its edge distance
    // from the entry, and its applied and failed move counts.
    stagnation_response(f.run, f.context, f.run.config);
    EngineDiagnostics const& d = f.run.diagnostics;
    EXPECT_EQ(d.counter_h, 1u) << c.escalation;
    EXPECT_EQ(d.wide_counter_b, distance) << c.escalation;
    EXPECT_EQ(d.accepted_moves, want.applied) << c.escalation;
    EXPECT_EQ(d.counter_g, want.failed) << c.escalation;
    auto const& windows = f.run.operator_budget.band_windows;
    ASSERT_EQ(windows.size(), 1u) << c.escalation;
    // The kick kind's window gains one value, the distance, under the band of the quantity used.
    EXPECT_EQ(windows.begin()->first, (BandKey{1, 0, band_of_value(quantity)})) << c.escalation;
    EXPECT_EQ(windows.begin()->second, std::deque<std::uint64_t>{distance}) << c.escalation;
    OperatorStats const& kick = f.run.operator_budget.perturbation_totals.at({1, 0});
    EXPECT_EQ(kick.uses, 1u);
    EXPECT_EQ(kick.yield_total, 1u);
    EXPECT_EQ(kick.flagged_uses, 1u);
    // The pass kind still counts its one exploring use.
    EXPECT_EQ(f.run.operator_budget.perturbation_totals.at({2, 0}).uses, 1u);
  }
}

// Two identical parents give every node exactly two union neighbours, each with multiplicity 2. A
// walk from any start therefore rebuilds the parent, checked by its hash.
TEST(Recombination, IdenticalParentsWalkBackToTheParent) {
  RunFixture f(25, EngineConfig{});
  Tour const parent = testing::shuffled_tour(f.context.metric(), 8);
  UnionGraph const graph = build_union_graph(parent.nodes(), parent.nodes());
  for (auto const& neighbours : graph) {
    ASSERT_EQ(neighbours.size(), 2u);
    for (auto const& [node, multiplicity] : neighbours) EXPECT_EQ(multiplicity, 2);
  }
  for (std::uint64_t start : {0u, 7u, 24u}) {
    auto child = edge_union_walk(f.context, graph, start, start);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->hash, parent.hash);
  }
}

TEST(Recombination, ChildrenOfTwoParentsAreToursFromTheUnion) {
  EngineConfig config;
  config.beam_width = 2;
  // Seeds 4 and 5 put two tours in both the beam and the archive, so the entry has a partner.
  RunFixture f(25, config, {4, 5});
  ASSERT_EQ(f.run.elite.entries.size(), 2u);
  ScoredTour const entry = f.run.beam[0];
  std::vector<BeamState> states;
  PlannedRecombination plan;
  plan.children = 1;
  plan.strength = 3;
  // One child at strength 3 with draw 77, taking beam[0] as the entry at slot 0.
  ASSERT_TRUE(recombine_with_partner(f.run, f.context, f.run.config, entry, 0, 77, plan, states));
  ASSERT_EQ(states.size(), 1u);  // k = 1: the cheapest distinct child only
  BeamState const& child = states[0];
  EXPECT_TRUE(check_tour_caches(child.tour, f.context.metric()));
  // The provenance word decodes to operator {5,0} and perturbation {3,0}, the recombination kind.
  // Its partner is the second beam state.
  EXPECT_EQ(operator_key_of_word(child.provenance->operator_word), (OperatorKey{5, 0}));
  EXPECT_EQ(perturbation_key_of_word(child.provenance->operator_word), (PerturbationKey{3, 0}));
  EXPECT_EQ(child.provenance->partner_structure_key, f.run.beam[1].structure_key);
  EXPECT_EQ(f.run.operator_budget.perturbation_totals.at({3, 0}).uses, 1u);
  // Exactly one pair statistic is recorded for the entry-partner pair.
  EXPECT_EQ(f.run.operator_budget.pair_stats.size(), 1u);
  EXPECT_EQ(f.kls->gpx2_calls, 0);  // below the GPX2 dimension
}

// Two parents for GPX2, two different 2-opt optima (the cheaper is the
// beam's first entry); GPX2 runs from 25 nodes and the learned edges are kept
// from there too.
inline constexpr std::uint64_t kSecondParentSeed = 3;
// The lambda initialisers rely on declaration order: kls before context, first and second before
// cheap and dear, and all of them before run. On equal costs, cheap refers to first.
struct Gpx2Fixture {
  std::shared_ptr<testing::FakeKls> kls = std::make_shared<testing::FakeKls>();
  SearchContext context = [this] {
    Metric metric = testing::random_points(25, 31);
    AdapterCooperationSettings settings = testing::test_settings();
    settings.gpx2_recombination = true;
    // Both thresholds equal the instance size of 25, so GPX2 and the learned edges are enabled for
    // it.
    settings.gpx2_min_dimension = 25;
    settings.advanced_guidance_min_dimension = 25;
    return testing::make_context(metric, testing::nearest_graph(metric, 6), settings, kls);
  }();
  Tour first = two_opt_optimum(context.metric(), 1);
  Tour second = two_opt_optimum(context.metric(), kSecondParentSeed);
  Tour const& cheap = first.cost <= second.cost ? first : second;
  Tour const& dear = first.cost <= second.cost ? second : first;
  RunState run = [this] {
    EngineConfig config;
    config.beam_width = 2;
    std::vector<Tour> seeds{cheap, dear};
    return new_run_state(context, seeds, normalize_refined_settings(config), 0, StopState{}, 9);
  }();

  // Polishes a shuffled tour with seed `seed` to a 2-opt optimum using the two-opt test KLS.
  static Tour two_opt_optimum(Metric const& metric, std::uint64_t seed) {
    testing::TwoOptKls polisher;
    return polisher.polish_tour(testing::shuffled_tour(metric, seed), metric, 0, 0, 0)->tour;
  }
  // Recombines the beam state at `slot` as the entry, with one child at strength 3 and draw 77.
  std::vector<BeamState> recombine(std::size_t slot = 0) {
    std::vector<BeamState> states;
    PlannedRecombination plan;
    plan.children = 1;
    plan.strength = 3;
    EXPECT_TRUE(recombine_with_partner(run, context, run.config, run.beam[slot], slot, 77, plan, states));
    return states;
  }
};

// Edge keys of a tour, including the closing edge from the last node back to the first through the
// modulo.
std::set<std::uint64_t> edge_keys_of(Tour const& tour) {
  std::set<std::uint64_t> keys;
  auto const order = tour.nodes();
  for (std::size_t i = 0; i < order.size(); ++i) keys.insert(edge_key(order[i], order[(i + 1) % order.size()]));
  return keys;
}

TEST(Recombination, Gpx2ChildIsKeptAndLearnedUnlessItEqualsAParent) {
  // A child equal to either parent (here the cheaper, first as the entry,
  // then as the partner) is dropped unlearned: the states are those
  // of a failed GPX2 call.
  for (std::size_t const slot : {0u, 1u}) {
    Gpx2Fixture without;
    ASSERT_NE(without.cheap.cost, without.dear.cost);
    ASSERT_EQ(without.run.beam[0].identity, without.cheap.hash);
    // With no scripted GPX2 child the fake call fails and one failure is logged. The states that
    // remain cost more than the cheaper parent.
    std::vector<BeamState> const plain = without.recombine(slot);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_GT(plain[0].tour.cost, without.cheap.cost);  // so a kept parent would show
    EXPECT_EQ(without.kls->failures.size(), 1u);

    Gpx2Fixture f;
    // Now GPX2 returns the cheaper parent. The call succeeds with no failures, yet the states
    // match the failed call's and the event count is unchanged.
    f.kls->gpx2_child = std::vector<std::uint64_t>(f.cheap.nodes().begin(), f.cheap.nodes().end());
    std::uint64_t const generation = run_event_count(f.context, 0);
    std::vector<BeamState> const states = f.recombine(slot);
    ASSERT_EQ(f.kls->gpx2_calls, 1);
    EXPECT_TRUE(f.kls->failures.empty());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].tour.hash, plain[0].tour.hash) << slot;
    EXPECT_EQ(run_event_count(f.context, 0), generation) << slot;
  }

  // A cheaper distinct child: kept (the best of k = 1), its new edges learned for the run.
  Gpx2Fixture f;
  Tour better = f.cheap;
  // Tries seeds from 4 upward until a 2-opt optimum beats the cheaper parent; the loop ends only
  // when one is found.
  for (std::uint64_t seed = 4; better.cost >= f.cheap.cost; ++seed) better = Gpx2Fixture::two_opt_optimum(f.context.metric(), seed);
  f.kls->gpx2_child = std::vector<std::uint64_t>(better.nodes().begin(), better.nodes().end());
  std::uint64_t const generation = run_event_count(f.context, 0);
  std::vector<BeamState> const states = f.recombine();
  ASSERT_EQ(f.kls->gpx2_costs.size(), 1u);
  EXPECT_EQ(f.kls->gpx2_costs[0], std::make_pair(f.cheap.cost, f.dear.cost));  // the cheaper parent first
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].tour.hash, better.hash);
  EXPECT_EQ(perturbation_key_of_word(states[0].provenance->operator_word), (PerturbationKey{3, 0}));
  // Learning the child's edges advances run 0's event count by one.
  EXPECT_EQ(run_event_count(f.context, 0), generation + 1);
  std::set<std::uint64_t> const child_edges = edge_keys_of(better);
  std::set<std::uint64_t> const parent_edges = edge_keys_of(f.cheap);
  std::size_t learned = 0;
  {
    std::scoped_lock lock(f.context.run_memory->mutex);
    auto const& table = f.context.run_memory->learned_edges.at(0);
    for (std::uint64_t u = 0; u < table.size(); ++u) {
      for (auto const& [v, edge] : table[u]) {
        // Only edges the child has and the cheaper parent lacks are learned. Each one carries the
        // whole gain, the cheaper parent's cost minus the child's.
        EXPECT_TRUE(child_edges.contains(edge_key(u, v)) && !parent_edges.contains(edge_key(u, v))) << u << "-" << v;
        EXPECT_EQ(edge.gain_sum, f.cheap.cost - better.cost);
        ++learned;
      }
    }
  }
  EXPECT_GT(learned, 0u);
}

TEST(Restart, BeamOfOneKeepsOnlyTheBest) {
  EngineConfig config;
  config.beam_width = 1;
  RunFixture f(30, config);
  // The generator is saved to show that a one-wide restart draws nothing.
  std::uint64_t const rng = f.run.rng;
  f.run.stagnation = 5;
  // Afterwards the beam is the best alone, the restart is counted, stagnation is reset and the
  // move records are cleared.
  restart_from_elite(f.run, f.context, f.run.config);
  ASSERT_EQ(f.run.beam.size(), 1u);
  EXPECT_EQ(f.run.beam[0].identity, f.run.best.identity);
  EXPECT_EQ(f.run.rng, rng);
  EXPECT_EQ(f.run.diagnostics.restarts, 1u);
  EXPECT_EQ(f.run.stagnation, 0u);
  EXPECT_TRUE(f.run.move_records.empty());
}

TEST(Restart, OneRepresentativeGivesAtMostFourKicks) {
  EngineConfig config;
  config.beam_width = 6;
  // One archive entry with width 6 gives the best plus at most four kicked copies, sorted by
  // ascending cost.
  RunFixture f(30, config);
  ASSERT_EQ(f.run.elite.entries.size(), 1u);
  restart_from_elite(f.run, f.context, f.run.config);
  EXPECT_GE(f.run.beam.size(), 2u);
  EXPECT_LE(f.run.beam.size(), 5u);
  for (std::size_t i = 1; i < f.run.beam.size(); ++i) {
    EXPECT_LE(f.run.beam[i - 1].tour.cost, f.run.beam[i].tour.cost);
  }
}

TEST(Restart, KickedRepresentativeBetterThanTheBestBecomesTheBest) {
  for (bool const learning : {true, false}) {
    EngineConfig config;
    config.beam_width = 4;
    config.kick_strength = 1;
    // The cap of 0 means one kick of strength 1 per representative.
    config.escalation_cap = 0;  // one kick per representative
    config.learning_enabled = learning;
    Metric metric = testing::random_points(30, 31);
    auto kls = std::make_shared<testing::FakeKls>();
    SearchContext context = testing::make_context(metric, testing::nearest_graph(metric, 6), testing::test_settings(), kls);
    Tour const good = Gpx2Fixture::two_opt_optimum(context.metric(), 1);
    std::vector<Tour> seeds{good};
    RunState run = new_run_state(context, seeds, normalize_refined_settings(config), 0, StopState{}, 9);
    // The run's best is made far worse than the archive's tour, so a lightly
    // kicked copy of that tour beats it.
    run.best = scored_tour(context, testing::shuffled_tour(context.metric(), 5), run.config.structure_key_width, 0);
    // The best-edge set is rebuilt to match the replaced best before the restart.
    run.best_edges = BestEdgeSet{};
    fold_tour_edge_keys(run.best.tour.nodes(), run.best_edges);
    std::int64_t const old_score = run.best.score;
    std::uint64_t const updates = run.diagnostics.global_best_updates;

    restart_from_elite(run, context, run.config);
    ASSERT_GT(run.best.score, old_score);
    EXPECT_EQ(run.best.identity, run.beam.front().identity);
    EXPECT_EQ(run.best.tour.hash, run.beam.front().tour.hash);
    // The kicked copy becomes the best and the beam front. That is one global-best update, and the
    // new best is also archived.
    EXPECT_EQ(run.diagnostics.global_best_updates, updates + 1);
    bool archived = false;
    for (ScoredTour const& e : run.elite.entries) archived |= e.identity == run.best.identity;
    EXPECT_TRUE(archived);
    BestEdgeSet fresh;
    fold_tour_edge_keys(run.best.tour.nodes(), fresh);
    // The best-edge set is folded once from the new best. Learning statistics gain its hash only
    // when learning is enabled.
    EXPECT_EQ(run.best_edges.keys, fresh.keys);
    EXPECT_EQ(run.best_edges.fold_count, 1u);
    EXPECT_EQ(run.learning.key_stats.contains(run.best.tour.hash), learning);
  }
}

}  // namespace
}  // namespace trovane
