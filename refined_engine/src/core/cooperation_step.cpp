/*
 * Decides whether one KLS cooperation request runs, polishes the tour at most twice, and returns
 * the resulting tour with a diagnostics delta. gate_by_kind turns the request's kind, rank,
 * iteration and stagnation, together with the context's settings, into a skip flag, a polish mode
 * and a millisecond limit. run_cooperation_step sizes the work budget and runs a first polish. For
 * some requests, a non-full polish whose result still needs a full visit gets a second, full
 * polish. Both polishes are timed from one clock start, and every step that is not skipped ends by
 * feeding the cost gain to the learned edges and filling the counters.
 */
#include "core/cooperation_step.hpp"

#include <limits>

#include "adapter/learned_edges.hpp"

namespace trovane {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Returns the product, or the u64 maximum when the product would overflow. The a != 0 test keeps
// the division from dividing by zero. Example: a = 2^33 and b = 2^32 give b > max / a, so the
// result is the maximum.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

// Unsigned addition wraps, so a sum smaller than a marks an overflow and is replaced by the
// maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t const sum = a + b;
  return sum < a ? kU64Max : sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t result = 0;
  // __builtin_sub_overflow is a GCC/Clang builtin that reports overflow. Subtracting a negative b
  // can only overflow upward, and any other b only downward, which decides the bound returned.
  if (__builtin_sub_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

std::uint64_t elapsed_ms(MonotonicClock clock, MonotonicInstant start) {
  // Whole milliseconds since start, truncated, and clamped to u64 so a huge 128-bit count cannot
  // wrap.
  uint128 const ms = nanos_since(clock, start) / 1000000u;
  return ms > kU64Max ? kU64Max : static_cast<std::uint64_t>(ms);
}

// The gate's decision: skip, or run in `mode` under `limit_ms`.
struct Gate {
  bool skip = false;
  std::uint32_t mode = kPolishModeFull;
  std::uint64_t limit_ms = 0;
};

// Maps a request to its gate. stagnation_due fires on every multiple of full_stagnation_period
// once stagnation is positive; period 5 fires at 5, 10 and 15. visit_needed asks the run's
// full-polish record whether this tour's cost calls for a full polish.
Gate gate_by_kind(SearchContext const& context, Tour const& tour, CooperationRequest const& request) {
  AdapterCooperationSettings const& s = context.settings;
  std::uint64_t const n = tour.size();
  std::uint64_t const fsp = s.full_stagnation_period;
  auto const stagnation_due = [&] { return fsp > 0 && request.stagnation > 0 && request.stagnation % fsp == 0; };
  auto const visit_needed = [&] { return kls_visit_needed(context, request.key, tour.cost); };
  auto const mode_of = [](std::uint32_t m) { return m; };

  switch (request.kind) {
    case CooperationKind::Seed:
      // The first seed of a run clears the run's records and always gets a full polish. Later
      // seeds get a full polish only when the record asks for one.
      if (request.rank == 0) {
        reset_run_records(context, request.key);
        return {false, kPolishModeFull, s.seed_ms};
      }
      return {false, visit_needed() ? kPolishModeFull : mode_of(s.seed_search_mode), s.seed_ms};
    case CooperationKind::Scout: {
      // A scout runs only on iterations that are multiples of scout_period, for ranks below the
      // candidate limit, and for tours of at least scout_min_dimension nodes. With period 4 it
      // runs at iterations 0, 4 and 8 and skips 9. A zero period or zero limit disables scouts.
      bool const runs = s.scout_period > 0 && s.scout_candidate_limit > 0 && n >= s.scout_min_dimension &&
                        request.iteration % s.scout_period == 0 && request.rank < s.scout_candidate_limit;
      return {!runs, mode_of(s.scout_search_mode), s.scout_ms};
    }
    case CooperationKind::Intensify: {
      // Rank 0 bypasses the period and rank checks and gets a full polish when the record or
      // stagnation calls for it.
      if (request.rank == 0 && (visit_needed() || stagnation_due())) return {false, kPolishModeFull, s.intensify_ms};
      bool const runs = s.intensify_period > 0 && s.intensify_candidate_limit > 0 &&
                        request.rank < s.intensify_candidate_limit && request.iteration % s.intensify_period == 0;
      return {!runs, mode_of(s.intensify_search_mode), s.intensify_ms};
    }
    case CooperationKind::Kick:
      // Only rank 0 is kicked. Its mode goes from two-opt to full under the same conditions as for
      // intensify.
      if (request.rank > 0) return {true, kPolishModeTwoOpt, s.kick_ms};
      return {false, (visit_needed() || stagnation_due()) ? kPolishModeFull : kPolishModeTwoOpt, s.kick_ms};
    case CooperationKind::FinalPolish:
      return {false, kPolishModeFull, s.final_polish_ms};
  }
  // Reached only for a kind the switch does not list; such a request is skipped.
  return {true, kPolishModeFull, 0};
}

// What the polishes of one step add up to.
struct Tally {
  std::uint64_t attempted = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t first_two_opt = 0;
  std::uint64_t first_three_opt = 0;
  std::uint64_t full = 0;
  std::uint64_t time_hits = 0;
  std::uint64_t work_hits = 0;
};

// Full polishes are counted each time. The two-opt and three-opt flags are set only for the first
// polish and stay at 1, so they mark which cheaper mode the step began with.
void count_mode(Tally& tally, std::uint32_t mode, bool first) {
  if (mode == kPolishModeFull) {
    ++tally.full;
  } else if (first && mode == kPolishModeTwoOpt) {
    tally.first_two_opt = 1;
  } else if (first && mode == kPolishModeThreeOpt) {
    tally.first_three_opt = 1;
  }
}

// Stop reason 1 counts as a time-limit hit and 2 as a work-limit hit; any other value counts as
// neither.
void count_stop_reason(Tally& tally, std::uint8_t stop_reason) {
  if (stop_reason == 1) ++tally.time_hits;
  if (stop_reason == 2) ++tally.work_hits;
}

}  // namespace

CooperationOutcome run_cooperation_step(SearchContext const& context, Tour const& tour,
                                        LocalSearchLimits const& limits, CooperationRequest const& request,
                                        MonotonicClock clock) {
  CooperationOutcome outcome;
  outcome.tour = tour;
  Gate const gate = gate_by_kind(context, tour, request);
  // A skipped request returns the input tour with only the skip counter set: no timing, no
  // learning and no gain.
  if (gate.skip) {
    outcome.counters.counts[kKlsSkippedRequests] = 1;
    return outcome;
  }

  MonotonicInstant const start = clock();
  std::uint64_t budget = limits.step_budget;
  // With budget_unit 0 the step budget is per node, so 50 on a 200-node tour gives 10000. A
  // smaller remaining evaluation share, such as 3000, then caps it.
  if (context.settings.budget_unit == 0) budget = saturating_mul(budget, tour.size());
  if (limits.remaining_evaluations && *limits.remaining_evaluations < budget) budget = *limits.remaining_evaluations;

  Tally tally;
  KlsCooperationAccess& kls = *context.kls;
  Metric const& metric = context.metric();
  // A zero budget runs no polish but still reaches the learning and counter code below with an
  // unchanged tour.
  if (budget > 0) {
    std::uint64_t elapsed = elapsed_ms(clock, start);
    // A limit that is already used up, including a zero limit, counts one time hit instead of
    // polishing.
    if (elapsed >= gate.limit_ms) {
      tally.time_hits = 1;
    } else {
      count_mode(tally, gate.mode, true);
      tally.attempted = 1;
      // The polish gets what is left of the gate's limit and the whole budget. On error,
      // outcome.tour keeps the input tour.
      auto first = kls.polish_tour(outcome.tour, metric, gate.mode, gate.limit_ms - elapsed, budget);
      if (!first) {
        kls.record_bridge_failure(first.error());
        outcome.failed = 1;
      } else {
        KlsPolishResult& polished = first.value();
        std::uint64_t const active = polished.active_nodes_processed;
        outcome.tour = std::move(polished.tour);
        outcome.work_units = active;
        // Leftover budget for a follow-up polish, floored at 0. A budget of 10000 with 6000 active
        // nodes leaves 4000; with 12000 active nodes it leaves 0.
        std::uint64_t const remaining_budget = active >= budget ? 0 : budget - active;
        count_stop_reason(tally, polished.stop_reason);
        outcome.improved_calls += polished.improved ? 1 : 0;
        tally.succeeded = 1;

        // Seeds of any rank, and rank-0 intensify and kick requests, may continue. Scouts and the
        // other ranked candidates stop after the first polish.
        bool const no_follow_up = request.kind == CooperationKind::Scout ||
                                  (request.kind != CooperationKind::Seed && request.rank > 0);
        if (no_follow_up) {
          // Scouts and lower-ranked candidates get one polish only.
        } else if (gate.mode == kPolishModeFull) {
          // A full polish that processed no active nodes leaves the run's record unchanged.
          if (active > 0) record_full_polish_visit(context, request.key, outcome.tour.cost);
        } else if (kls_visit_needed(context, request.key, outcome.tour.cost) && active < budget) {
          // The cheaper mode beat the run's full-polish record: give it a full polish.
          elapsed = elapsed_ms(clock, start);
          // Time is measured again from the same start, so the follow-up shares the gate's limit
          // with the first polish instead of getting a fresh one.
          if (elapsed >= gate.limit_ms) {
            ++tally.time_hits;
          } else {
            count_mode(tally, kPolishModeFull, false);
            ++tally.attempted;
            auto second =
                kls.polish_tour(outcome.tour, metric, kPolishModeFull, gate.limit_ms - elapsed, remaining_budget);
            if (!second) {
              kls.record_bridge_failure(second.error());
              outcome.failed = 1;
            } else {
              KlsPolishResult& full = second.value();
              outcome.tour = std::move(full.tour);
              outcome.work_units = saturating_add(outcome.work_units, full.active_nodes_processed);
              count_stop_reason(tally, full.stop_reason);
              outcome.improved_calls += full.improved ? 1 : 0;
              // Both polishes returned a result.
              tally.succeeded = 2;
              if (full.active_nodes_processed > 0) record_full_polish_visit(context, request.key, outcome.tour.cost);
            }
          }
        }
      }
    }
  }

  // Positive when the polish lowered the cost, and saturated so extreme costs cannot overflow. It
  // is passed to the learned edges even when it is zero or negative.
  std::int64_t const gain = saturating_sub(tour.cost, outcome.tour.cost);
  learn_improvement_edges(context, request.key, tour, outcome.tour, gain);
  BatchCounters& counters = outcome.counters;
  // best_gain stays empty unless the tour got strictly cheaper, so a merge leaves the task maximum
  // untouched for steps without a gain.
  if (outcome.tour.cost < tour.cost) counters.best_gain = gain;
  counters.counts[kKlsPolishesAttempted] += tally.attempted;
  counters.counts[kKlsFirstTwoOpt] += tally.first_two_opt;
  counters.counts[kKlsFirstThreeOpt] += tally.first_three_opt;
  counters.counts[kKlsFullPolishes] += tally.full;
  counters.counts[kKlsImprovedCalls] += outcome.improved_calls;
  counters.counts[kKlsPolishResults] += tally.succeeded;
  counters.counts[kKlsFailed] += outcome.failed;
  counters.counts[kKlsWorkUnits] += outcome.work_units;
  counters.counts[kKlsTimeLimitHits] += tally.time_hits;
  counters.counts[kKlsWorkLimitHits] += tally.work_hits;
  counters.work[kKlsStepWork] += outcome.work_units;
  // The time covers everything from the clock start after the gate, including both polishes and
  // the checks between them, not only the KLS calls.
  counters.time[kKlsStepWork] += nanos_since(clock, start);
  return outcome;
}

}  // namespace trovane
