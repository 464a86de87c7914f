/*
 * Chooses the next beam of a run and keeps the operator budget's admission bookkeeping in step
 * with it. select_next_beam merges the current beam with the new states and ranks them through
 * rank_and_admit_candidates. insert_elite_representatives may then swap niche representatives of
 * the elite archive into the ranked list. Each move that newly enters the beam is credited by
 * credit_admission, which can shift the band-admission level through move_band_admission_level.
 * When learning is present, it receives rejected and accepted move events and may reorder equal
 * scores by learned weight. Finally the beam is cut to its width, and admission identities that no
 * surviving move record holds are released.
 */
#include "core/next_beam.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/candidate_ranking.hpp"
#include "learning/learning_events.hpp"
#include "operator_budget/operator_statistics.hpp"
#include "operator_budget/pair_statistics.hpp"

namespace trovane {
namespace {

constexpr std::uint8_t kBeamOrderContextKind = 3;
// A level's band admissions are halved when they reach this count.
constexpr std::uint64_t kLevelHalvingCount = 64;

// Keeps a move's provenance beside its scored tour so the provenance follows the entry through
// sorting and replacement.
struct RankedEntry {
  std::optional<Provenance> provenance;
  ScoredTour entry;
};

bool ranked_before(RankedEntry const& a, RankedEntry const& b) noexcept { return beam_order_before(a.entry, b.entry); }

void sort_ranked(std::vector<RankedEntry>& ranked) { std::stable_sort(ranked.begin(), ranked.end(), ranked_before); }

// Entries with no record, such as seed tours, get no provenance and are never credited as
// admissions.
std::optional<Provenance> record_of(MoveRecords const& records, std::uint64_t identity) {
  auto it = records.find(identity);
  if (it == records.end()) return std::nullopt;
  return it->second;
}

// Halving all four counters together keeps their ratios while letting newer outcomes outweigh
// older ones.
void halve(LevelStats& stats) noexcept {
  stats.band_admissions >>= 1;
  stats.successes >>= 1;
  stats.marked_admissions >>= 1;
  stats.commits >>= 1;
}

// Successes are capped at admissions, so the result lies in 0..1000000. For example, 10 admissions
// and 3 successes give 300000. The caller must pass nonzero admissions; the shown callers require
// at least 8.
std::uint64_t admission_ratio_ppm(std::uint64_t admissions, std::uint64_t successes) noexcept {
  std::uint64_t const hits = std::min(admissions, successes);
  std::uint64_t const product =
      hits > std::numeric_limits<std::uint64_t>::max() / 1000000u ? std::numeric_limits<std::uint64_t>::max()
                                                                  : hits * 1000000u;
  return product / admissions;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t const sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Brings niche representatives of the archive into the ranked list.
void insert_elite_representatives(SearchContext const& context, EliteArchive const& elite,
                                  MoveRecords const& move_records, std::uint64_t slots, std::uint64_t beam_width,
                                  std::vector<RankedEntry>& ranked, EngineDiagnostics& diagnostics) {
  // m is the number of protected representatives, so at most min(beam_width, slots) ranked entries
  // become immune to replacement.
  std::uint64_t const m = std::min(beam_width, slots);
  if (m == 0 || elite.entries.empty()) return;
  std::vector<ScoredTour> representatives;
  for (ScoredTour const* entry : elite_niche_representatives(elite, context)) representatives.push_back(*entry);
  // The ranked best is put in front when it beats the best representative, so it is always
  // protected and is never chosen as a victim.
  if (!ranked.empty() && (representatives.empty() || ranked.front().entry.score > representatives.front().score)) {
    representatives.insert(representatives.begin(), ranked.front().entry);
  }
  std::vector<ScoredTour> kept;
  std::unordered_set<std::uint64_t> keys;
  for (ScoredTour& entry : representatives) {
    if (kept.size() >= m) break;
    // Only the first tour of each structure key is kept, giving at most one protected entry per
    // structure.
    if (keys.insert(entry.structure_key).second) kept.push_back(std::move(entry));
  }
  std::unordered_set<std::uint64_t> protected_ids;
  for (ScoredTour const& entry : kept) protected_ids.insert(entry.identity);

  for (ScoredTour& representative : kept) {
    bool const present = std::any_of(ranked.begin(), ranked.end(), [&](RankedEntry const& r) {
      return r.entry.identity == representative.identity;
    });
    if (present) continue;
    RankedEntry incoming{record_of(move_records, representative.identity), std::move(representative)};
    if (ranked.size() < beam_width) {
      ranked.push_back(std::move(incoming));
    } else {
      std::optional<std::size_t> victim;
      std::optional<std::size_t> last_unprotected;
      // The scan runs from the worst end. It takes the worst unprotected entry whose provenance
      // lacks level_flag, and otherwise the worst unprotected entry at all.
      for (std::size_t i = ranked.size(); i-- > 0;) {
        if (protected_ids.contains(ranked[i].entry.identity)) continue;
        if (!last_unprotected) last_unprotected = i;
        if (!ranked[i].provenance || !ranked[i].provenance->level_flag) {
          victim = i;
          break;
        }
      }
      if (!victim) victim = last_unprotected;
      // When every ranked entry is protected, the representative is dropped and is not counted.
      if (!victim) continue;
      ranked[*victim] = std::move(incoming);
    }
    ++diagnostics.elite_representatives_inserted;
    // Sorting again after each insertion keeps the next backward scan aimed at the current worst
    // entries.
    sort_ranked(ranked);
  }
}

// Counts a move that enters the beam now; fails when the band-admission
// identities have run out.
bool credit_admission(Provenance& p, OperatorBudget& budget, EngineDiagnostics& diagnostics) {
  // A band-admission identity is handed out only once per provenance; moves already holding a
  // pending identity, or lacking first_level or level_flag, skip this block.
  if (!p.pending_admission_id && p.first_level && p.level_flag) {
    std::uint64_t const id = budget.next_admission_id;
    // The largest value is never handed out, so the counter cannot wrap and reuse an identity;
    // exhaustion aborts the selection.
    if (id == std::numeric_limits<std::uint64_t>::max()) return false;
    budget.admitted_ids.insert(id);
    budget.next_admission_id = id + 1;
    // Levels above kMaxAdmissionLevel share the top slot of level_stats.
    LevelStats& level = budget.level_stats[std::min(*p.first_level, kMaxAdmissionLevel)];
    level.band_admissions = saturating_add(level.band_admissions, 1);
    // At 64 admissions the level's counters are halved to 32, keeping recent behaviour dominant.
    if (level.band_admissions >= kLevelHalvingCount) halve(level);
    move_band_admission_level(budget);
    ++diagnostics.beam_band_admissions;
    if (p.raised_level) ++diagnostics.raised_band_admissions;
    p.pending_admission_id = id;
  }
  OperatorKey const op = operator_key_of_word(p.operator_word);
  ++budget.move_totals[op].admissions;
  ++budget.move_recent[op].admissions;
  PerturbationKey const perturbation = perturbation_key_of_word(p.operator_word);
  if (perturbation.kind != kNoPerturbationKind) {
    ++budget.perturbation_totals[perturbation].admissions;
    ++budget.perturbation_recent[perturbation].admissions;
    BandKey const band{perturbation.kind, perturbation.variant, band_of_value(p.band_value)};
    ++budget.band_totals[band].admissions;
    ++budget.band_recent[band].admissions;
    // Pair statistics apply only to perturbation kind 3, the kind recombination.cpp uses. They
    // need both the same-parent-structure flag and a partner key.
    if (perturbation.kind == 3 && p.same_parent_structure && p.partner_structure_key) {
      ++pair_stats_entry(budget, p.parent_structure_key, *p.partner_structure_key).admissions;
    }
  }
  if (p.first_level && p.level_flag) {
    ++budget.level_stats[std::min(*p.first_level, kMaxAdmissionLevel)].marked_admissions;
  }
  ++diagnostics.new_beam_moves;
  return true;
}

// Structure keys with no learned weight count as 0.
std::int32_t learned_weight(LearningState const& learning, std::uint64_t structure_key) {
  auto it = learning.other_weights.find(structure_key);
  return it == learning.other_weights.end() ? 0 : it->second;
}

}  // namespace

void move_band_admission_level(OperatorBudget& budget) {
  std::uint8_t const level = budget.default_level;
  std::uint64_t const threshold = budget.acceptance_ppm;
  // Promotion is checked first. The level above must have at least 8 band admissions and a success
  // ratio reaching acceptance_ppm; its stats are then halved so it must earn the next step again.
  if (level < kMaxAdmissionLevel) {
    LevelStats& above = budget.level_stats[level + 1];
    if (above.band_admissions >= 8 && admission_ratio_ppm(above.band_admissions, above.successes) >= threshold) {
      budget.default_level = static_cast<std::uint8_t>(level + 1);
      ++budget.level_moves;
      halve(above);
      return;
    }
  }
  if (level == 0) return;
  // Demotion pools levels 0 through one above the current level. For example, with threshold
  // 500000, 16 pooled admissions and 3 successes give 187500, below 250000, so the level drops by
  // one.
  std::size_t const top = std::min<std::size_t>(level + 1, kMaxAdmissionLevel);
  std::uint64_t admissions = 0;
  std::uint64_t successes = 0;
  for (std::size_t l = 0; l <= top; ++l) {
    admissions = saturating_add(admissions, budget.level_stats[l].band_admissions);
    successes = saturating_add(successes, budget.level_stats[l].successes);
  }
  if (admissions >= 16 && admission_ratio_ppm(admissions, successes) < threshold / 2) {
    budget.default_level = static_cast<std::uint8_t>(level - 1);
    ++budget.level_moves;
    for (std::size_t l = 0; l <= top; ++l) halve(budget.level_stats[l]);
  }
}

Result<NextBeam, RefinedEngineError> select_next_beam(
    SearchContext const& context, std::vector<ScoredTour> const& beam, MoveRecords const& move_records,
    std::vector<BeamState> states, EliteArchive const& elite, std::uint64_t beam_elite_slots,
    std::uint64_t beam_width, std::uint64_t structure_key_width,
    std::unordered_set<std::uint64_t> const& visited_hashes, LearningState* learning, OperatorBudget& budget,
    EngineDiagnostics& diagnostics, MonotonicClock clock) {
  // Merge: the current beam first, then the new states.
  std::unordered_set<std::uint64_t> in_beam;
  std::vector<BeamState> combined;
  combined.reserve(beam.size() + states.size());
  for (ScoredTour const& entry : beam) {
    in_beam.insert(entry.identity);
    BeamState state;
    state.origin_structure_key = entry.structure_key;
    state.provenance = record_of(move_records, entry.identity);
    state.tour = entry.tour;
    state.identity = entry.identity;
    combined.push_back(std::move(state));
  }
  for (BeamState& state : states) combined.push_back(std::move(state));

  // Only moves that are not already in the beam are listed; learning later receives a rejection
  // for each one that is missing from the ranked result.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> considered;  // (tour hash, operator word)
  for (BeamState const& state : combined) {
    if (state.provenance && !in_beam.contains(state.tour.hash)) {
      considered.emplace_back(state.tour.hash, state.provenance->operator_word);
    }
  }

  MonotonicInstant const ranking_start = clock();
  std::vector<BeamState> admitted = rank_and_admit_candidates(context, std::move(combined), beam_width,
                                                              structure_key_width, nullptr, visited_hashes,
                                                              learning, diagnostics);
  // The instant that ends the ranking time also starts the selection time measured at the end.
  MonotonicInstant const selection_start = clock();
  diagnostics.candidate_ranking_time += nanos_between(ranking_start, selection_start);

  std::vector<RankedEntry> ranked;
  ranked.reserve(admitted.size());
  for (BeamState& state : admitted) {
    // The rank argument is 0 here; each entry's position is written into slot only when the beam
    // is built below.
    ranked.push_back(RankedEntry{std::move(state.provenance),
                                 scored_tour(context, std::move(state.tour), structure_key_width, 0)});
  }
  sort_ranked(ranked);
  insert_elite_representatives(context, elite, move_records, beam_elite_slots, beam_width, ranked, diagnostics);

  if (learning != nullptr) {
    std::unordered_set<std::uint64_t> ranked_ids;
    for (RankedEntry const& r : ranked) ranked_ids.insert(r.entry.identity);
    std::vector<LearningEvent> rejected;
    for (auto const& [hash, word] : considered) {
      if (!ranked_ids.contains(hash)) rejected.push_back(stage_outcome_event(word, hash, false, 4));
    }
    learning_record_events(*learning, std::move(rejected));
  }

  NextBeam next;
  std::vector<LearningEvent> accepted;
  for (std::size_t k = 0; k < ranked.size(); ++k) {
    RankedEntry& e = ranked[k];
    if (e.provenance) {
      // Moves already in the beam were credited when they entered, so only newcomers are credited
      // and reported as accepted; every provenance is still carried into the new move records.
      if (!in_beam.contains(e.entry.identity)) {
        if (!credit_admission(*e.provenance, budget, diagnostics)) {
          return fail(RefinedEngineError::BandAdmissionIdentityExhausted);
        }
        accepted.push_back(stage_outcome_event(e.provenance->operator_word, e.entry.tour.hash, true, 4));
      }
      next.move_records[e.entry.identity] = *e.provenance;
    }
    ScoredTour entry = std::move(e.entry);
    // slot records the position after the elite-representative step and is the tie-break of the
    // learning order below.
    entry.slot = k;
    next.beam.push_back(std::move(entry));
  }

  if (learning != nullptr && learning->admitted_kinds.contains(kBeamOrderContextKind)) {
    learning_record_events(*learning, std::move(accepted));
    std::vector<std::uint64_t> before;
    for (ScoredTour const& entry : next.beam) before.push_back(entry.identity);
    LearningState const& model = *learning;
    // Higher scores stay first. Among equal scores, the lower learned weight goes first, then the
    // earlier slot, then the smaller identity, so the order is total.
    std::stable_sort(next.beam.begin(), next.beam.end(), [&](ScoredTour const& a, ScoredTour const& b) {
      if (a.score != b.score) return a.score > b.score;
      std::int32_t const wa = learned_weight(model, a.structure_key);
      std::int32_t const wb = learned_weight(model, b.structure_key);
      if (wa != wb) return wa < wb;
      if (a.slot != b.slot) return a.slot < b.slot;
      return a.identity < b.identity;
    });
    bool changed = false;
    // changed compares identities position by position, so only a real reordering is counted.
    for (std::size_t i = 0; i < before.size(); ++i) changed = changed || before[i] != next.beam[i].identity;
    if (changed) ++diagnostics.beam_order_changed_by_learning;
  } else {
    if (learning != nullptr) learning_record_events(*learning, std::move(accepted));
    std::stable_sort(next.beam.begin(), next.beam.end(), beam_order_before);
  }
  // The width limit is applied after sorting, so the entries dropped are the last in the chosen
  // order.
  if (next.beam.size() > beam_width) next.beam.resize(beam_width);

  // Band identities stay handed out only while a provenance of the new map holds them.
  std::unordered_set<std::uint64_t> held;
  for (auto const& [identity, provenance] : next.move_records) {
    if (provenance.pending_admission_id) held.insert(*provenance.pending_admission_id);
    if (provenance.admission_id) held.insert(*provenance.admission_id);
  }
  // Identities not held by any surviving record are freed from admitted_ids.
  std::erase_if(budget.admitted_ids, [&](std::uint64_t id) { return !held.contains(id); });

  ++diagnostics.beam_selections;
  diagnostics.beam_selection_time += nanos_since(clock, selection_start);
  return next;
}

}  // namespace trovane
