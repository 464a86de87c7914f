/*
 * Gives each adapter move a learning key and a node pair, scores a move with learning biases and a
 * best-edge bonus, and reorders the run loop's move list by that score. The key and pair fall back
 * to the move's positions when the generator recorded no signature or removed edges. Four-cut
 * moves always use a hash of their cuts. learned_move_score reads the learning state only when
 * move context kind 1 is admitted. learning_changes_ranking applies the score to every entry and
 * breaks ties deterministically.
 */
#include "core/learned_moves.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <type_traits>

#include "learning/learning_scores.hpp"

namespace trovane {

namespace {

// The tags sit above the shifted position bits, so position-built 2-opt and relocation keys differ
// in a high bit.
constexpr std::uint64_t kTwoOptKeyTag = 0x100000000000000ULL;
constexpr std::uint64_t kRelocationKeyTag = 0x200000000000000ULL;
constexpr std::uint64_t kFourCutKeyStart = 0x60;
constexpr std::uint8_t kMoveContextKind = 1;
constexpr std::uint8_t kMoveKeySubKind = 1;
constexpr std::uint8_t kMovePairSubKind = 3;

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept {
  // The sum is done in unsigned arithmetic, so overflow wraps instead of being undefined.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

std::uint64_t learned_move_key(AdapterMove const& move) noexcept {
  return std::visit(
      [&](auto const& mv) -> std::uint64_t {
        using M = std::decay_t<decltype(mv)>;
        if constexpr (std::is_same_v<M, AdapterMove::TwoOpt>) {
          // A recorded signature takes precedence over the key built from the positions.
          if (move.signature) return *move.signature;
          return (mv.i << 28) ^ mv.j ^ kTwoOptKeyTag;
        } else if constexpr (std::is_same_v<M, AdapterMove::Relocation>) {
          if (move.signature) return *move.signature;
          return (mv.start << 40) ^ (mv.length << 24) ^ mv.insert ^ kRelocationKeyTag;
        } else {
          // Each cut is folded in with a 13-bit rotation, so the same cuts in another order give a
          // different key.
          std::uint64_t h = std::rotl(mv.cuts[0] ^ kFourCutKeyStart, 13);
          h = std::rotl(h ^ mv.cuts[1], 13);
          h = std::rotl(h ^ mv.cuts[2], 13);
          return h ^ mv.cuts[3];
        }
      },
      move.move);
}

std::pair<std::uint64_t, std::uint64_t> learned_move_pair(AdapterMove const& move) noexcept {
  return std::visit(
      [&](auto const& mv) -> std::pair<std::uint64_t, std::uint64_t> {
        using M = std::decay_t<decltype(mv)>;
        if constexpr (std::is_same_v<M, AdapterMove::TwoOpt>) {
          if (move.removed_edges) return *move.removed_edges;
          return {mv.i, mv.j};
        } else if constexpr (std::is_same_v<M, AdapterMove::Relocation>) {
          if (move.removed_edges) return *move.removed_edges;
          return {mv.start, mv.insert};
        } else {
          // Four-cut moves ignore removed_edges and always pair their first and third cuts.
          return {mv.cuts[0], mv.cuts[2]};
        }
      },
      move.move);
}

std::uint64_t learned_move_pair_key(AdapterMove const& move) noexcept {
  auto const [first, second] = learned_move_pair(move);
  return learning_pair_key(first, second);
}

std::int64_t learned_move_score(ScoredMove const& move, LearningState const* learning,
                                BestEdgeSet const* best_edges) {
  std::int64_t s = move.score;
  std::uint64_t const key = learned_move_key(move.mv);
  if (learning != nullptr && learning->admitted_kinds.contains(kMoveContextKind)) {
    std::int64_t const key_bias = learning_score_context(*learning, kMoveContextKind, kMoveKeySubKind, key).bias;
    std::int64_t const pair_bias =
        learning_score_context(*learning, kMoveContextKind, kMovePairSubKind, learned_move_pair_key(move.mv)).bias;
    std::int64_t const op_bias = learning_score_operator(*learning, kMoveContextKind, move.op).bias;
    // The key and pair biases are summed once and added twice, so they weigh double against the
    // operator bias. Every step wraps on overflow.
    std::int64_t const context_sum = wrapping_add(key_bias, pair_bias);
    s = wrapping_add(s, wrapping_add(wrapping_add(context_sum, context_sum), op_bias));
  }
  // The bonus needs a built record with at least one key. The move's key is then looked up among
  // the best tour's edge keys.
  if (best_edges != nullptr && best_edges->built() && !best_edges->keys.empty() && best_edges->keys.contains(key)) {
    s = wrapping_add(s, kBestEdgeMoveBonus);
  }
  return s;
}

void learning_changes_ranking(std::vector<ScoredMove>& moves, LearningState const* learning,
                              BestEdgeSet const* best_edges) {
  // Lists of zero or one move are left untouched.
  if (moves.size() < 2) return;
  // The admission test is done once here, so each score call gets either the state or nullptr.
  bool const learned = learning != nullptr && learning->admitted_kinds.contains(kMoveContextKind);
  std::vector<std::int64_t> rank(moves.size());
  for (std::size_t p = 0; p < moves.size(); ++p) {
    rank[p] = learned_move_score(moves[p], learned ? learning : nullptr, best_edges);
  }
  std::vector<std::size_t> order(moves.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal scores fall back to the larger operator key, then the earlier list position, so the
  // order does not depend on the sort's stability.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank[a] != rank[b]) return rank[a] > rank[b];
    if (moves[a].op != moves[b].op) return moves[a].op > moves[b].op;
    return a < b;
  });
  std::vector<ScoredMove> reordered;
  reordered.reserve(moves.size());
  // Moves are moved out of the old list by index and the list is then replaced whole.
  for (std::size_t const p : order) reordered.push_back(std::move(moves[p]));
  moves = std::move(reordered);
}

}  // namespace trovane
