/*
 * Settles a batch of beam states after a stage. For each state with provenance, it credits the
 * move operator, perturbation kind, band and recombination pair, feeds score increases into the
 * improvement window and its quantiles, settles band-admission successes, queues stage and
 * applied-move learning events, and can apply adaptive acceptance. Adaptive acceptance compares
 * score drops against those quantiles; until eight improvements exist there are none, and an
 * improving state is kept without a level. Each state's events go to the learning recorder when a
 * learning state is given. Rejected states are removed at the end by compacting the batch in
 * order.
 */
#include "operator_budget/operator_outcomes.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "learning/learning_events.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "operator_budget/pair_statistics.hpp"

namespace trovane {

namespace {

using int128 = __int128;

constexpr std::size_t kQuantileMinimumWindow = 8;
constexpr std::uint64_t kQuantileRefreshCount = 15;  // recompute after more than this many improvements
constexpr std::size_t kTercileMinimumWindow = 6;
constexpr std::uint64_t kHalvingCount = 256;
constexpr std::uint64_t kRaisedAcceptancePeriod = 8;
constexpr std::array<std::uint64_t, 4> kQuantilePpm{250000, 500000, 750000, 900000};

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t const s = a + b;
  return s < a ? UINT64_MAX : s;
}

bool fits_i64(int128 v) noexcept { return v >= INT64_MIN && v <= INT64_MAX; }

void credit_move(MoveOperatorStats& s, bool move_gain, bool final_gain) noexcept {
  s.trials = add_sat(s.trials, 1);
  s.move_gains = add_sat(s.move_gains, move_gain ? 1 : 0);
  s.final_gains = add_sat(s.final_gains, final_gain ? 1 : 0);
}

void credit_trial(OperatorStats& s, bool move_gain, bool final_gain, bool novel) noexcept {
  s.trials = add_sat(s.trials, 1);
  s.parent_gains = add_sat(s.parent_gains, move_gain ? 1 : 0);
  s.final_gains = add_sat(s.final_gains, final_gain ? 1 : 0);
  s.novel_results = add_sat(s.novel_results, novel ? 1 : 0);
}

void push_improvement(OperatorBudget& budget, std::int64_t gain) {
  // Dropping the oldest entry before the push keeps at most 256 entries.
  if (budget.improvement_window.size() >= kImprovementWindowCapacity) budget.improvement_window.pop_front();
  budget.improvement_window.push_back(gain);
  budget.improvements_since_quantiles = add_sat(budget.improvements_since_quantiles, 1);
  if (budget.improvement_window.size() < kQuantileMinimumWindow) return;
  // Before quantiles first exist, each improvement from the eighth on computes them; after that
  // they are recomputed on every 16th improvement, since the counter resets to 0.
  if (budget.improvements_since_quantiles <= kQuantileRefreshCount && budget.improvement_quantiles) return;
  std::vector<std::int64_t> sorted(budget.improvement_window.begin(), budget.improvement_window.end());
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t const last = sorted.size() - 1;
  ImprovementQuantiles q{};
  // Index is floor((n-1) * ppm / 1e6): with 8 values, q25 = sorted[1], q50 = sorted[3], q75 =
  // sorted[5] and q90 = sorted[6].
  for (std::size_t k = 0; k < q.size(); ++k) q[k] = sorted[last * kQuantilePpm[k] / 1000000];
  budget.improvement_quantiles = q;
  budget.improvements_since_quantiles = 0;
}

void clear_acceptance(Provenance& p) noexcept {
  p.level_flag = false;
  p.raised_level = false;
  p.first_level.reset();
}

void accept_at(Provenance& p, std::uint8_t level, bool raised) noexcept {
  p.first_level = level;
  p.level_flag = true;
  p.raised_level = raised;
}

// Adaptive acceptance of one state; false when the state is to be removed.
bool adaptive_accept(Provenance& p, std::int64_t parent, std::int64_t final_score, std::uint8_t mode,
                     std::uint32_t acceptance_ppm, OperatorBudget& budget, EngineDiagnostics& diagnostics) {
  // d is how far the final score fell below the parent's; a state that did not fall is kept and
  // loses its level and its pending admission id.
  int128 const d = static_cast<int128>(parent) - final_score;
  if (d <= 0) {
    clear_acceptance(p);
    p.pending_admission_id.reset();
    return true;
  }
  bool const d_fits = fits_i64(d);
  auto const& quantiles = budget.improvement_quantiles;
  // A state already accepted at a level keeps it without a new draw while its drop stays within
  // that level's threshold.
  if (p.first_level && p.level_flag && quantiles && d_fits &&
      d <= acceptance_level_threshold(*quantiles, *p.first_level)) {
    return true;
  }
  budget.acceptance_ppm = acceptance_ppm;
  // A drop too large for i64, or missing quantiles, keeps the state without a level.
  if (!d_fits || !quantiles) {
    clear_acceptance(p);
    return true;
  }
  std::uint8_t level = budget.default_level;
  // Mode 3 starts one level higher, capped at 4, so the default 2 becomes 3.
  if (mode == 3) level = static_cast<std::uint8_t>(std::min<unsigned>(level + 1u, kMaxAdmissionLevel));
  if (d <= acceptance_level_threshold(*quantiles, level)) {
    accept_at(p, level, false);
    return true;
  }
  // A drop that fits only the next level up is accepted on every eighth such draw, counted across
  // calls on this budget; other draws fall through to rejection.
  if (level + 1u <= kMaxAdmissionLevel && d <= acceptance_level_threshold(*quantiles, level + 1)) {
    budget.acceptance_draws = add_sat(budget.acceptance_draws, 1);
    if (budget.acceptance_draws % kRaisedAcceptancePeriod == 0) {
      accept_at(p, static_cast<std::uint8_t>(level + 1), true);
      return true;
    }
  }
  clear_acceptance(p);
  diagnostics.adaptive_rejections = add_sat(diagnostics.adaptive_rejections, 1);
  return false;
}

std::uint8_t gain_class(GainWindow* gain_window, std::int64_t from, std::int64_t to) {
  if (gain_window == nullptr) return 0;
  int128 const gain = static_cast<int128>(to) - from;
  bool const valid = fits_i64(gain);
  // A gain that overflows i64 is passed as invalid, which classes it 0 and keeps it out of the
  // window.
  return window_tercile_class(*gain_window, valid, valid ? static_cast<std::int64_t>(gain) : 0);
}

}  // namespace

// A positive gain is classed against the window's terciles: 2 at or above sorted[2n/3], 1 at or
// above sorted[n/3], else 0; with n=6, lo = sorted[2] and hi = sorted[4]. The gain is appended
// after it is classed, so it is never compared with itself. Below six entries every gain classes 0
// but is still stored, and once the window is full its oldest entry is dropped first.
std::uint8_t window_tercile_class(GainWindow& window, bool valid, std::int64_t gain) {
  if (!valid || gain <= 0) return 0;
  std::uint8_t result = 0;
  std::size_t const n = window.size();
  if (n >= kTercileMinimumWindow) {
    std::vector<std::int64_t> sorted(window.begin(), window.end());
    std::sort(sorted.begin(), sorted.end());
    std::int64_t const lo = sorted[n / 3];
    std::int64_t const hi = sorted[2 * n / 3];
    result = gain >= hi ? 2 : (gain >= lo ? 1 : 0);
    if (n > kGainWindowCapacity - 1) window.pop_front();
  }
  window.push_back(gain);
  return result;
}

std::int64_t acceptance_level_threshold(ImprovementQuantiles const& quantiles, std::uint8_t level) noexcept {
  // Level 0 allows no drop, levels 1 to 4 map to q25, q50, q75 and q90, and any higher level uses
  // q90.
  if (level == 0) return 0;
  return quantiles[std::min<std::size_t>(level, 4) - 1];
}

void record_operator_outcomes(StructureKeyOf const& structure_key_of, std::vector<BeamState>& batch,
                              std::uint8_t mode, bool adaptive_acceptance, std::uint32_t acceptance_ppm,
                              LearningState* learning, GainWindow* gain_window, OperatorBudget& budget,
                              EngineDiagnostics& diagnostics) {
  // Keep flags are collected first and the batch is compacted only after the loop, so indices stay
  // valid inside it.
  std::vector<char> keep(batch.size(), 1);
  for (std::size_t index = 0; index < batch.size(); ++index) {
    BeamState& s = batch[index];
    std::int64_t const final_score = score_of_cost(s.tour.cost);
    std::optional<std::uint64_t> structure_key;
    // The structure key is computed lazily, at most once per state and only when a check needs it.
    auto const key = [&] {
      if (!structure_key) structure_key = structure_key_of(s.tour);
      return *structure_key;
    };

    if (s.provenance) {
      Provenance& p = *s.provenance;
      std::int64_t const parent = p.parent_score;
      std::int64_t const moved = p.move_score;
      bool const move_gain = parent < moved;
      bool const final_gain = parent < final_score;

      OperatorKey const op = operator_key_of_word(p.operator_word);
      credit_move(budget.move_totals[op], move_gain, final_gain);
      MoveOperatorStats& recent_move = budget.move_recent[op];
      credit_move(recent_move, move_gain, final_gain);
      // All five recent counters halve together, so their ratios to trials stay about the same
      // while older outcomes weigh less.
      if (recent_move.trials >= kHalvingCount) {
        recent_move.trials >>= 1;
        recent_move.move_gains >>= 1;
        recent_move.final_gains >>= 1;
        recent_move.admissions >>= 1;
        recent_move.commits >>= 1;
      }

      PerturbationKey const perturbation = perturbation_key_of_word(p.operator_word);
      if (perturbation.kind != kNoPerturbationKind) {
        // A result is novel when its hash differs from the state's identity and it is not the
        // parent's structure again; key() runs only when same_parent_structure is set.
        bool const novel = s.tour.hash != s.identity && !(p.same_parent_structure && p.parent_structure_key == key());
        credit_trial(budget.perturbation_totals[perturbation], move_gain, final_gain, novel);
        OperatorStats& recent = budget.perturbation_recent[perturbation];
        credit_trial(recent, move_gain, final_gain, novel);
        halve_recent_stats(recent);
        BandKey const band{perturbation.kind, perturbation.variant, band_of_value(p.band_value)};
        credit_trial(budget.band_totals[band], move_gain, final_gain, novel);
        OperatorStats& band_recent = budget.band_recent[band];
        credit_trial(band_recent, move_gain, final_gain, novel);
        halve_recent_stats(band_recent);
        // Only kind 3 perturbations with a partner credit the ordered (parent, partner) pair.
        if (perturbation.kind == 3 && p.same_parent_structure && p.partner_structure_key) {
          credit_trial(pair_stats_entry(budget, p.parent_structure_key, *p.partner_structure_key), move_gain,
                       final_gain, novel);
        }
      }

      if (final_score > parent) {
        int128 const g = static_cast<int128>(final_score) - parent;
        // A gain beyond i64 enters the window as INT64_MAX.
        push_improvement(budget, fits_i64(g) ? static_cast<std::int64_t>(g) : INT64_MAX);
      }

      bool const admission_beaten = p.admission_score && final_score > *p.admission_score;
      if (admission_beaten) {
        // The level credited is the second level if set, else the first, else the budget default;
        // indexing caps it at 4.
        std::uint8_t const level = p.second_level ? *p.second_level
                                   : p.first_level ? *p.first_level
                                                   : budget.default_level;
        // An admission id counts as a success only once, because erase returns 0 for an id that
        // was already settled or never handed out.
        if (p.admission_id && budget.admitted_ids.erase(*p.admission_id) > 0) {
          budget.level_successes_total = add_sat(budget.level_successes_total, 1);
          LevelStats& stats = budget.level_stats[std::min<std::uint8_t>(level, kMaxAdmissionLevel)];
          stats.successes = add_sat(stats.successes, 1);
        }
      }

      std::optional<OperatorKey> event_op;
      if (op.kind != kNoOperatorKind) event_op = op;
      if (move_gain) {
        std::uint8_t const cls = gain_class(gain_window, parent, moved);
        // The last field marks the move score with 1 and the final score with 2; each gain_class
        // call also adds that gain to the window, so one state can add two values.
        s.learning_events.emplace_back(StageOutcomeEvent{event_op, s.tour.hash, true, cls, 1});
      }
      if (final_gain) {
        std::uint8_t const cls = gain_class(gain_window, parent, final_score);
        s.learning_events.emplace_back(StageOutcomeEvent{event_op, s.tour.hash, true, cls, 2});
      }

      // Admission fields are cleared only after the success check, so a beaten admission is
      // settled once.
      if (admission_beaten) {
        p.admission_score.reset();
        p.admission_id.reset();
        p.second_level.reset();
        p.second_level_flag = false;
      }

      if (adaptive_acceptance) {
        keep[index] = adaptive_accept(p, parent, final_score, mode, acceptance_ppm, budget, diagnostics) ? 1 : 0;
      }
    }

    if (s.pending_applied_moves) {
      // The pending moves are moved out and the optional reset, so they are consumed at most once.
      PendingAppliedMoves pending = std::move(*s.pending_applied_moves);
      s.pending_applied_moves.reset();
      std::uint8_t result = 1;
      // The result is 0 when the tour is unchanged or back at its origin structure, 2 when the
      // final score beat the parent's, and otherwise 1.
      if (s.tour.hash == s.identity || (s.origin_structure_key && *s.origin_structure_key == key())) {
        result = 0;
      } else if (s.provenance && final_score > s.provenance->parent_score) {
        result = 2;
      }
      // An empty move list produces no event, but the pending moves are still consumed.
      if (!pending.moves.empty()) {
        s.learning_events.emplace_back(AppliedMovesEvent{pending.candidate_key, pending.extra_first,
                                                         pending.extra_second, std::move(pending.moves), result});
      }
    }

    if (learning != nullptr) {
      // The vector is cleared after the move to leave it valid and empty; without a learning state
      // the events stay on the state.
      std::vector<LearningEvent> events = std::move(s.learning_events);
      s.learning_events.clear();
      learning_record_events(*learning, std::move(events));
    }
  }

  std::size_t out = 0;
  for (std::size_t index = 0; index < batch.size(); ++index) {
    if (!keep[index]) continue;
    // The compaction is stable: kept states keep their relative order, and a state moves only when
    // an earlier one was dropped.
    if (out != index) batch[out] = std::move(batch[index]);
    ++out;
  }
  batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(out), batch.end());
}

}  // namespace trovane
