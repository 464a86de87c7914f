/*
 * Perturbs a copy of a tour with a requested number of random kicks and records what they changed.
 * kick_tour picks a band table row from the kick count and the step's phase and stagnation. Each
 * kick then draws a percentage that selects a band, applies that band's move, and falls back to
 * random 2-opt tries when the move changed nothing. Every move that changed the tour leaves one
 * kick event built from two of its endpoint nodes. On problems at or above the advanced-guidance
 * dimension, the edges new to the input tour go into a bounded per-run queue held under the run
 * memory's mutex.
 */
#include "core/tour_kicks.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "common/rng.hpp"
#include "core/search_context.hpp"
#include "tour/tour_moves.hpp"

namespace trovane {

namespace {

// Upper bounds of bands 1..4 per table row (strong, normal, mild).
constexpr std::array<std::array<std::uint64_t, 4>, 3> kBandBounds{{
    {30, 50, 75, 90},
    {25, 45, 70, 90},
    {15, 35, 55, 80},
}};

AppliedMove kick_event(std::uint64_t a, std::uint64_t b) {
  return AppliedMove{b, edge_key(a, b), a, kKickOperatorKind, 0};
}

// A move error (an empty result) counts the same as a move that reported no change.
bool changed(TspResult<bool> const& result) { return result && *result; }

// Band 2: two neighbouring segments exchange places, neither reversed.
bool segment_exchange(Metric const& metric, Tour& tour, std::uint64_t& rng, std::vector<AppliedMove>& events) {
  std::size_t const n = tour.size();
  auto const cuts = random_segment_cuts(n, rng);
  if (!cuts) return false;
  // Both endpoint nodes are read before the move is applied, because applying it rewrites the
  // order.
  std::uint64_t const a = (*tour.order)[cuts->c1 % n];
  std::uint64_t const b = (*tour.order)[cuts->c3 % n];
  if (!changed(apply_segment_move(tour, {cuts->c1, cuts->c2, cuts->c3}, 0, metric))) return false;
  events.push_back(kick_event(a, b));
  return true;
}

// Band 3: a short segment moved elsewhere in its own orientation.
bool segment_relocation(Metric const& metric, Tour& tour, std::uint64_t& rng, std::vector<AppliedMove>& events) {
  std::uint64_t const n = tour.size();
  auto const move = draw_segment_relocation(n, rng);
  if (!move) return false;
  std::uint64_t const a = (*tour.order)[move->start % n];
  std::uint64_t const b = (*tour.order)[move->insert % n];
  if (!changed(apply_segment_relocation(tour, move->start, move->length, move->insert, metric))) return false;
  events.push_back(kick_event(a, b));
  return true;
}

// Up to 16 random 2-opt tries; the first that changes the tour counts.
bool two_opt_fallback(Metric const& metric, Tour& tour, std::uint64_t& rng, std::vector<AppliedMove>& events) {
  std::uint64_t const n = tour.size();
  if (n == 0) return false;
  for (int attempt = 0; attempt < kKickTwoOptTries; ++attempt) {
    std::uint64_t const i = rng_draw(rng, n);
    std::uint64_t const j = rng_draw(rng, n);
    std::uint64_t const lo = std::min(i, j), hi = std::max(i, j);
    // Equal or adjacent positions change nothing. The pair 0 and n-1 would reverse the whole
    // order, which is the same cycle.
    if (hi - lo < 2 || (lo == 0 && hi == n - 1)) continue;
    std::uint64_t const a = (*tour.order)[lo];
    std::uint64_t const b = (*tour.order)[hi];
    if (!changed(apply_two_opt(tour, lo, hi, metric))) continue;
    events.push_back(kick_event(a, b));
    return true;
  }
  return false;
}

// Remembers the edges the kicks brought in and advances the run's generation.
void remember_kick_edges(SearchContext const& context, Tour const& before, Tour const& after,
                         std::uint64_t run_key) {
  // Without input positions of matching size, nothing is collected here, yet the run's event count
  // below is still advanced.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fresh;
  auto const order = after.nodes();
  std::size_t const n = order.size();
  if (n > 0 && before.position && before.position->size() == n) {
    // An edge of the input tour joins two nodes at neighbouring positions.
    auto const& position = *before.position;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t const u = order[i], v = order[(i + 1) % n];
      std::uint64_t const pu = position[u], pv = position[v];
      std::uint64_t const gap = pu > pv ? pu - pv : pv - pu;
      // A gap of 1, or of n-1 across the wrap, means the two nodes were already joined in the
      // input tour. For example, positions 0 and 9 in a 10-node tour.
      if (gap <= 1 || gap == n - 1) continue;
      fresh.emplace_back(std::min(u, v), std::max(u, v));
    }
    std::sort(fresh.begin(), fresh.end());
  }
  // The queue keeps at least 8 edges even when the guidance width is smaller.
  std::size_t const limit = std::max<std::uint64_t>(context.settings.guidance_width, 8);
  RunMemory& memory = *context.run_memory;
  std::scoped_lock lock(memory.mutex);
  memory.event_counts[run_key] += 1;
  auto& queue = memory.kick_memory[run_key];
  for (auto const& edge : fresh) {
    // An edge seen again is moved to the back, so the queue stays in recency order and the oldest
    // edges are dropped from the front.
    if (auto it = std::find(queue.begin(), queue.end(), edge); it != queue.end()) queue.erase(it);
    queue.push_back(edge);
  }
  while (queue.size() > limit) queue.pop_front();
}

}  // namespace

std::uint64_t relocation_length_bound(std::uint64_t n) noexcept {
  if (n < 4) return 0;
  // Examples: n=4 gives 1, n=7 gives 1, n=12 gives 2, and n=400 gives the cap of 64. Taking the
  // minimum with n-2 keeps at least two nodes outside the segment.
  std::uint64_t const bound = n == 4 ? 1 : std::min<std::uint64_t>(n / 5, 64);
  return std::min(bound, n - 2);
}

bool relocation_try_rejected(std::uint64_t n, RelocationTry const& move) noexcept {
  // For example, with start 2 and length 3, any insert from 2 to 5 leaves the segment where it
  // was.
  if (move.start <= move.insert && move.insert <= move.start + move.length) return true;
  // Moving a prefix to the end, or a suffix to the front, only rotates the tour.
  if (move.start == 0 && move.insert == n) return true;
  return move.start + move.length == n && move.insert == 0;
}

std::optional<RelocationTry> draw_segment_relocation(std::uint64_t n, std::uint64_t& rng_state) {
  std::uint64_t const l_max = relocation_length_bound(n);
  if (l_max == 0) return std::nullopt;
  for (int attempt = 0; attempt < kKickRelocationTries; ++attempt) {
    RelocationTry move;
    move.length = 1;
    if (l_max >= 2) {
      move.length = rng_draw(rng_state, l_max) + 1;
      // The start is drawn from 0..n-length, so the segment always fits inside the order.
      move.start = n - move.length + 1 >= 2 ? rng_draw(rng_state, n - move.length + 1) : 0;
    } else {
      move.start = rng_draw(rng_state, n);
    }
    // The insert position ranges over 0..n, where n means after the last node.
    move.insert = rng_draw(rng_state, n + 1);
    if (!relocation_try_rejected(n, move)) return move;
  }
  return std::nullopt;
}

std::uint8_t kick_band_table(std::uint64_t kicks, StepContext const& step) noexcept {
  // Three or more kicks, or phase 3, select the strong row. Fewer than two kicks with zero
  // stagnation select the mild row. Every other case uses the normal row.
  if (kicks >= 3 || step.phase == 3) return 0;
  if (kicks < 2 && step.stagnation == 0) return 2;
  return 1;
}

std::uint8_t kick_band_of_draw(std::uint8_t table, std::uint64_t percent) noexcept {
  // Rows above 2 are clamped to the mild row.
  auto const& bounds = kBandBounds[std::min<std::uint8_t>(table, 2)];
  for (std::uint8_t band = 0; band < 4; ++band) {
    // Example in the normal row {25,45,70,90}: a draw of 50 gives band 3, and a draw of 95 falls
    // past every bound, giving band 5.
    if (percent < bounds[band]) return static_cast<std::uint8_t>(band + 1);
  }
  return 5;
}

KickResult kick_tour(SearchContext const& context, Tour const& tour, std::uint64_t kicks, std::uint64_t& rng_state,
                     StepContext const& step) {
  Metric const& metric = context.metric();
  KickResult result;
  result.tour = tour;
  std::vector<AppliedMove> events;
  std::uint8_t const table = kick_band_table(kicks, step);
  // A request for zero kicks still performs one.
  std::uint64_t const count = std::max<std::uint64_t>(kicks, 1);
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint8_t const band = kick_band_of_draw(table, rng_draw(rng_state, 100));
    std::uint64_t applied = 0;
    switch (band) {
      case 1: applied = double_bridge_kick(metric, result.tour, rng_state, events) ? 1 : 0; break;
      case 2: applied = segment_exchange(metric, result.tour, rng_state, events) ? 1 : 0; break;
      case 3: applied = segment_relocation(metric, result.tour, rng_state, events) ? 1 : 0; break;
      case 4: applied = random_segment_kick(metric, result.tour, rng_state, events) ? 1 : 0; break;
      default: {
        bool const first = double_bridge_kick(metric, result.tour, rng_state, events);
        bool const second = random_segment_kick(metric, result.tour, rng_state, events);
        // Band 5 can count as two applied kicks.
        applied = (first ? 1 : 0) + (second ? 1 : 0);
        break;
      }
    }
    // The fallback runs only when the band's own moves changed nothing.
    if (applied == 0) applied = two_opt_fallback(metric, result.tour, rng_state, events) ? 1 : 0;
    if (applied == 0) {
      ++result.failed;
    } else {
      result.applied += applied;
    }
  }
  if (!events.empty()) {
    PendingAppliedMoves group;
    group.moves = std::move(events);
    result.events = std::move(group);
  }
  if (context.dimension() >= context.settings.advanced_guidance_min_dimension) {
    // The new edges are found by comparing against the caller's input tour, not the tour as it
    // stood after the previous kick.
    remember_kick_edges(context, tour, result.tour, step.run_key);
  }
  return result;
}

}  // namespace trovane
