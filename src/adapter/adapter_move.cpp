/*
 * Enumerates candidate local-search moves on a tour order and collects them without duplicates.
 * The 2-opt and relocation enumerators compute each move's cost change from metric_cost with
 * overflow checks and turn it into a gain and a score. They build an order-independent signature
 * from the removed and added edge keys and insert the move into an AdapterMoveSet. The set is an
 * open-addressing table over a vector: moves equal in variant, signature and removed edges merge
 * into one entry keeping the larger score, and take() returns them in first-insertion order.
 * compare_candidate_moves ranks moves, and AdapterMoveKeyHash hashes every field of an
 * AdapterMoveKey.
 */
#include "adapter/adapter_move.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <optional>
#include <limits>

#include "tour/tour.hpp"

namespace trovane {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kSignaturePrime = 0x100000001B3ULL;
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;

// Mixes the value on its own before folding it into h, so the result also depends on the order of
// the calls.
std::uint64_t mix_into(std::uint64_t h, std::uint64_t value) {
  return splitmix64_mix(h ^ splitmix64_mix(value + kTourHashGolden));
}

std::strong_ordering compare_fields(AdapterMove const& x, AdapterMove const& y) {
  // Variant index is compared first, so the std::get calls below only run when both moves hold the
  // same alternative; within a variant, fields compare in declaration order.
  if (auto c = x.move.index() <=> y.move.index(); c != 0) return c;
  if (auto const* a = std::get_if<AdapterMove::TwoOpt>(&x.move)) {
    auto const& b = std::get<AdapterMove::TwoOpt>(y.move);
    if (auto c = a->i <=> b.i; c != 0) return c;
    return a->j <=> b.j;
  }
  if (auto const* a = std::get_if<AdapterMove::Relocation>(&x.move)) {
    auto const& b = std::get<AdapterMove::Relocation>(y.move);
    if (auto c = a->start <=> b.start; c != 0) return c;
    if (auto c = a->length <=> b.length; c != 0) return c;
    return a->insert <=> b.insert;
  }
  return std::get<AdapterMove::FourCut>(x.move).cuts <=> std::get<AdapterMove::FourCut>(y.move).cuts;
}

// Adds checked; false on signed overflow.
bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// The move's cost change from the edge costs: the added costs minus the
// removed costs, each summed in the given order, sums and difference
// overflow-tested.
std::optional<std::int64_t> move_delta(std::initializer_list<std::int64_t> removed,
                                       std::initializer_list<std::int64_t> added) {
  // Every addition and the final subtraction are checked; any overflow yields nullopt, and the
  // enumerators then skip the move instead of scoring a wrapped value.
  std::int64_t removed_sum = 0;
  for (std::int64_t cost : removed) {
    if (!checked_add(removed_sum, cost, removed_sum)) return std::nullopt;
  }
  std::int64_t added_sum = 0;
  for (std::int64_t cost : added) {
    if (!checked_add(added_sum, cost, added_sum)) return std::nullopt;
  }
  std::int64_t delta = 0;
  if (__builtin_sub_overflow(added_sum, removed_sum, &delta)) return std::nullopt;
  return delta;
}

std::pair<std::uint64_t, std::uint64_t> ordered(std::uint64_t x, std::uint64_t y) {
  return {std::min(x, y), std::max(x, y)};
}

}  // namespace

std::strong_ordering compare_candidate_moves(AdapterMove const& x, AdapterMove const& y) {
  // Ties on score fall back to the move's fields, signature and removed edges, so equal-score
  // candidates still sort deterministically.
  if (auto c = y.score <=> x.score; c != 0) return c;  // higher score first
  if (auto c = compare_fields(x, y); c != 0) return c;
  if (auto c = x.signature <=> y.signature; c != 0) return c;  // absent first
  return x.removed_edges <=> y.removed_edges;
}

bool same_move_identity(AdapterMove const& x, AdapterMove const& y) {
  return x.move == y.move && x.signature == y.signature && x.removed_edges == y.removed_edges;
}

std::size_t AdapterMoveIdentityHash::operator()(AdapterMove const& move) const noexcept {
  // A multiply-rotate chain and one final mix: this runs for every
  // enumerated move, and the set's order never reaches its users.
  std::uint64_t h = move.move.index();
  auto const add = [&h](std::uint64_t value) { h = std::rotl((h ^ value) * kHashMultiplier, 29); };
  std::visit(
      [&](auto const& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, AdapterMove::TwoOpt>) {
          add(m.i);
          add(m.j);
        } else if constexpr (std::is_same_v<M, AdapterMove::Relocation>) {
          add(m.start);
          add(m.length);
          add(m.insert);
        } else {
          for (std::uint64_t c : m.cuts) add(c);
        }
      },
      move.move);
  // Presence is hashed apart from the value, so an absent signature and a signature of 0 differ.
  add(move.signature ? *move.signature : 0);
  add(move.signature.has_value());
  if (move.removed_edges) {
    add(move.removed_edges->first);
    add(move.removed_edges->second);
  }
  return static_cast<std::size_t>(splitmix64_mix(h));
}

void AdapterMoveSet::grow() {
  // Capacity starts at 64 and doubles, staying a power of two so masking replaces modulo; entries
  // are re-placed from their stored hashes without hashing the moves again.
  std::vector<std::size_t> slots(slots_.empty() ? 64 : 2 * slots_.size(), 0);
  std::size_t const mask = slots.size() - 1;
  for (std::size_t i = 0; i < moves_.size(); ++i) {
    std::size_t at = hashes_[i] & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    // Slots hold index + 1, leaving 0 to mean empty.
    slots[at] = i + 1;
  }
  slots_ = std::move(slots);
}

void AdapterMoveSet::insert(AdapterMove move) {
  // At most half full, so that probes stay short.
  if (2 * (moves_.size() + 1) > slots_.size()) grow();
  std::size_t const hash = AdapterMoveIdentityHash{}(move);
  std::size_t const mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  // Linear probing: an empty slot ends the search; equal hash and identity mean the same move,
  // which keeps the higher score and its first insertion's place.
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    std::size_t const index = slots_[at] - 1;
    if (hashes_[index] == hash && same_move_identity(moves_[index], move)) {
      moves_[index].score = std::max(moves_[index].score, move.score);
      return;
    }
  }
  slots_[at] = moves_.size() + 1;
  moves_.push_back(std::move(move));
  hashes_.push_back(hash);
}

std::vector<AdapterMove> AdapterMoveSet::take() {
  std::vector<AdapterMove> out = std::move(moves_);
  // clear() puts the moved-from vector in a known empty state; emptying slots_ makes the next
  // insert start a fresh 64-slot table.
  moves_.clear();
  hashes_.clear();
  slots_.clear();
  return out;
}

std::int64_t adapter_move_score(std::int64_t gain, std::optional<std::int64_t> alpha) {
  constexpr std::int64_t kBound = std::int64_t{1} << 58;
  // Gains within ±2^58 are scaled by 32 without overflow, since 2^58 × 32 = 2^63; larger
  // magnitudes clamp to the i64 limits.
  std::int64_t const base = gain >= kBound ? kI64Max : gain < -kBound ? kI64Min : gain * 32;
  std::int64_t bonus = 0;
  // The bonus is 1000 minus alpha, with negative alpha read as 0 and the bonus never below 0; e.g.
  // gain 10 with alpha 200 scores 320 + 800 = 1120, and 320 without alpha.
  if (alpha) bonus = std::max<std::int64_t>(1000 - std::max<std::int64_t>(*alpha, 0), 0);
  std::int64_t score = 0;
  if (__builtin_add_overflow(base, bonus, &score)) return kI64Max;  // bonus is never negative
  return score;
}

namespace {

// Ascending; a signature sorts two or three keys per enumerated move, where a
// plain insertion sort beats the general sort's set-up.
void sort_keys(std::span<std::uint64_t> keys) {
  if (keys.size() > 16) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  for (std::size_t i = 1; i < keys.size(); ++i) {
    std::uint64_t const key = keys[i];
    std::size_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

}  // namespace

std::uint64_t adapter_move_signature(std::span<const std::uint64_t> removed, std::span<const std::uint64_t> added,
                                     bool relocation) {
  // Moves remove and add two or three edges: sort on the stack, not the heap.
  constexpr std::size_t kSmall = 8;
  std::array<std::uint64_t, kSmall> r_small{};
  std::array<std::uint64_t, kSmall> a_small{};
  std::vector<std::uint64_t> r_large;
  std::vector<std::uint64_t> a_large;
  std::span<std::uint64_t> r;
  std::span<std::uint64_t> a;
  // The stack spans are cut to the input lengths, so only those entries are sorted and hashed.
  if (removed.size() <= kSmall) {
    r = std::span(r_small).first(removed.size());
  } else {
    r_large.resize(removed.size());
    r = r_large;
  }
  if (added.size() <= kSmall) {
    a = std::span(a_small).first(added.size());
  } else {
    a_large.resize(added.size());
    a = a_large;
  }
  std::copy(removed.begin(), removed.end(), r.begin());
  std::copy(added.begin(), added.end(), a.begin());
  // Sorting makes the signature independent of the order in which edges are listed, so the same
  // edge change reached from different positions hashes alike.
  sort_keys(r);
  sort_keys(a);
  // Relocations start from a different seed than other moves; removed keys are folded first, and
  // the first added key carries an extra constant, so the split between the two lists affects the
  // hash.
  std::uint64_t h = relocation ? 0xCBF29CE484222314ULL : 0xCBF29CE484222304ULL;
  for (std::uint64_t key : r) h = (h ^ key) * kSignaturePrime;
  for (std::size_t i = 0; i < a.size(); ++i) {
    h = (h ^ a[i] ^ (i == 0 ? 0xA5A5A5A5A5A5A5A5ULL : 0)) * kSignaturePrime;
  }
  return h;
}

void enumerate_two_opt_moves(std::span<const std::uint64_t> order, Metric const& metric, std::uint64_t p,
                             std::uint64_t pp, std::uint64_t q, std::optional<std::int64_t> alpha,
                             AdapterMoveSet& moves) {
  std::uint64_t const n = order.size();
  // At least four nodes are needed for two non-adjacent edges. Each of p, pp, q and qp = q - 1
  // starts one tour edge (order[at], order[at + 1 mod n]), and each pair from {p, pp} × {q, qp} is
  // a candidate.
  if (n < 4) return;
  std::uint64_t const qp = (q + n - 1) % n;
  std::pair<std::uint64_t, std::uint64_t> const pairs[] = {{p, q}, {p, qp}, {pp, q}, {pp, qp}};
  // Each removed edge leaves one of these four positions: cost each once.
  std::uint64_t const leaving[] = {p, pp, q, qp};
  std::array<std::optional<std::int64_t>, 4> leaving_cost;
  // Every i and j below is one of the four leaving positions, so the search always finds its slot;
  // each edge cost is fetched on first use only.
  auto const tour_edge_cost = [&](std::uint64_t at) {
    std::size_t k = 0;
    while (leaving[k] != at) ++k;
    if (!leaving_cost[k]) leaving_cost[k] = metric_cost(metric, order[at], order[(at + 1) % n]);
    return *leaving_cost[k];
  };
  for (auto [x, y] : pairs) {
    std::uint64_t const i = std::min(x, y);
    std::uint64_t const j = std::max(x, y);
    // Skips pairs whose edges coincide or share a node, including the last and first edges.
    // Example: n = 6, p = 2, pp = 1, q = 4 gives qp = 3; (2, 3) is skipped, while (2, 4) removes
    // order[2]-order[3] and order[4]-order[5] and adds order[2]-order[4] and order[3]-order[5].
    if (i == j || j == i + 1 || (i == 0 && j == n - 1)) continue;
    std::uint64_t const a = order[i];
    std::uint64_t const b = order[i + 1];
    std::uint64_t const c = order[j];
    std::uint64_t const d = order[(j + 1) % n];
    auto const delta = move_delta({tour_edge_cost(i), tour_edge_cost(j)},
                                  {metric_cost(metric, a, c), metric_cost(metric, b, d)});
    if (!delta) continue;
    // The gain is the negated delta; INT64_MIN cannot be negated and maps to INT64_MAX.
    std::int64_t const gain = *delta == kI64Min ? kI64Max : -*delta;
    std::uint64_t const removed_keys[] = {edge_key(a, b), edge_key(c, d)};
    std::uint64_t const added_keys[] = {edge_key(a, c), edge_key(b, d)};
    AdapterMove move;
    move.score = adapter_move_score(gain, alpha);
    move.move = AdapterMove::TwoOpt{i, j};
    move.signature = adapter_move_signature(removed_keys, added_keys, false);
    // removed_edges holds both removed keys smaller first, so the listing order of the edges does
    // not affect identity.
    move.removed_edges = ordered(removed_keys[0], removed_keys[1]);
    moves.insert(std::move(move));
  }
}

void enumerate_relocation_moves(std::span<const std::uint64_t> order, Metric const& metric, std::uint64_t p,
                                std::uint64_t q, std::uint64_t segment_limit, AdapterMoveSet& moves) {
  std::uint64_t const n = order.size();
  if (n == 0) return;
  // The segment runs from position p for 1 to min(n - 1, segment_limit) nodes and is inserted
  // between w = order[q - 1] and x = order[q].
  std::uint64_t const max_length = std::min(n - 1, segment_limit);
  // The edges at the segment's start and at the insertion point do not
  // depend on the length: cost them once.
  std::optional<std::array<std::int64_t, 3>> fixed;
  for (std::uint64_t length = 1; length <= max_length; ++length) {
    if (p + length > n) continue;  // the segment would wrap past the end of the order
    // Skipped: q inside the segment or right after it (x a segment node, or w = e), a segment
    // ending the order with q = 0 (x = f and e = w, a no-op), and segments of n - 1 nodes or more.
    if ((q >= p && q <= p + length) || (p + length == n && q == 0) || length >= n - 1) continue;
    std::uint64_t const a = order[(p + n - 1) % n];
    std::uint64_t const s = order[p];
    std::uint64_t const e = order[p + length - 1];
    std::uint64_t const f = order[(p + length) % n];
    std::uint64_t const x = order[q];
    std::uint64_t const w = order[(q + n - 1) % n];
    // a, s, w and x depend only on p and q, so their three costs are computed on the first length
    // not skipped and reused; only e-f, a-f and e-x change with the length.
    if (!fixed) fixed = {metric_cost(metric, a, s), metric_cost(metric, w, x), metric_cost(metric, w, s)};
    auto const [as, wx, ws] = *fixed;
    // The segment s..e is cut out, its neighbours a and f are joined, and it is spliced unreversed
    // between w and x.
    auto const delta = move_delta({as, metric_cost(metric, e, f), wx}, {metric_cost(metric, a, f), ws, metric_cost(metric, e, x)});
    if (!delta) continue;
    std::int64_t const gain = *delta == kI64Min ? kI64Max : -*delta;
    std::uint64_t const removed_keys[] = {edge_key(a, s), edge_key(e, f), edge_key(w, x)};
    std::uint64_t const added_keys[] = {edge_key(a, f), edge_key(w, s), edge_key(e, x)};
    AdapterMove move;
    move.score = adapter_move_score(gain, std::nullopt);
    move.move = AdapterMove::Relocation{p, length, q};
    move.signature = adapter_move_signature(removed_keys, added_keys, true);
    // Only the two removed edges that do not depend on length, a-s and w-x, are recorded; the
    // length stays part of identity through the move fields.
    move.removed_edges = ordered(edge_key(a, s), edge_key(w, x));
    moves.insert(std::move(move));
  }
}

std::size_t AdapterMoveKeyHash::operator()(AdapterMoveKey const& key) const noexcept {
  // The presence flag of focus_pair goes in before its value, so an absent pair and a pair of 0
  // hash differently.
  std::uint64_t h = mix_into(0, key.focus_pair.has_value());
  h = mix_into(h, key.focus_pair.value_or(0));
  for (std::uint64_t v : {key.tour_hash, static_cast<std::uint64_t>(key.tour_cost), key.first_node, key.second_node,
                          key.run_key, key.iteration, key.draw, key.generation}) {
    h = mix_into(h, v);
  }
  // The operator kind fills the low 16 bits and effective_sub() the bits above, so both enter one
  // mix.
  h = mix_into(h, static_cast<std::uint64_t>(key.op.kind) | (static_cast<std::uint64_t>(key.op.effective_sub()) << 16));
  return static_cast<std::size_t>(h);
}

}  // namespace trovane
