/*
 * Builds a tour's guidance pairs. Small problems take the profile's longest edges in profile
 * order. Large problems merge several sources into one map keyed by node pair: long edges, excess
 * edges, recent kick edges still in the tour, and stride samples of tour edges. Where the sources
 * give the same pair, the map keeps the larger priority. The result is sorted, then cut to at most
 * min(n, width) pairs. The kick memory is read under the run memory's mutex and copied out, so the
 * scan runs unlocked.
 */
#include "core/guidance_pairs.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>

#include "core/search_context.hpp"
#include "core/tour_profile.hpp"

namespace trovane {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// A non-negative bonus plus a priority, saturating at the largest i64.
std::int64_t bonus_plus(std::uint64_t bonus, std::int64_t value) {
  // Bonuses above the largest i64 are clamped before the addition, so only the sum can overflow.
  std::int64_t const b = bonus > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(bonus);
  std::int64_t r = 0;
  if (__builtin_add_overflow(b, value, &r)) return kI64Max;
  return r;
}

using PairMap = std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t>;

void keep_larger(PairMap& map, std::uint64_t u, std::uint64_t v, std::int64_t priority) {
  // The first source to name a pair inserts it, and a later source only raises the stored
  // priority.
  auto [it, inserted] = map.try_emplace({u, v}, priority);
  if (!inserted && priority > it->second) it->second = priority;
}

}  // namespace

std::uint64_t guidance_sampling_start(StepContext const& step, std::uint64_t n) {
  // The mix is deterministic in iteration and draw, so the same step always starts sampling at the
  // same position.
  std::uint64_t x = step.iteration ^ step.draw;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x % n;
}

std::uint64_t guidance_sampling_stride(std::uint64_t n) {
  if (n < 3) return 1;
  // For n = 10: c starts at 6, gcd(6, 10) = 2, so c becomes 7 and the stride is 7.
  std::uint64_t c = n / 2 + 1;
  while (std::gcd(c, n) != 1) ++c;
  return c % n;
}

std::int64_t saturating_scale(std::int64_t x, std::int64_t m) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(x, m, &r)) return x >= 0 ? kI64Max : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::vector<GuidancePair> build_guidance_pairs(SearchContext const& context, Tour const& tour, std::uint64_t width,
                                               StepContext const& step) {
  auto const order = tour.nodes();
  std::uint64_t const n = order.size();
  std::uint64_t const w = std::min(n, width);
  std::vector<GuidancePair> result;
  // Width 0 or an empty tour gives an empty list before the profile is built.
  if (w == 0) return result;
  auto const profile = tour_profile(context, tour);
  auto const& longest = profile->longest_edges;

  // This branch returns up to w longest edges at 16 times their value, in profile order and
  // unsorted.
  if (n < context.settings.advanced_guidance_min_dimension) {
    std::size_t const count = static_cast<std::size_t>(std::min<std::uint64_t>(w, longest.size()));
    for (std::size_t i = 0; i < count; ++i) {
      result.push_back({saturating_scale(longest[i].value, 16), longest[i].a, longest[i].b});
    }
    return result;
  }

  PairMap pairs;
  // With w = 10, h = 5 long edges get bonuses 5 down to 1, and g = 3 excess edges and kicks get
  // bonuses 3 down to 1.
  std::uint64_t const h = (w + 1) / 2;
  for (std::uint64_t t = 0; t < h && t < longest.size(); ++t) {
    ProfileEdge const& e = longest[static_cast<std::size_t>(t)];
    keep_larger(pairs, e.a, e.b, bonus_plus(h - t, saturating_scale(e.value, 16)));
  }
  std::uint64_t const g = (w + 3) / 4;
  auto const& excess = profile->excess_edges;
  for (std::uint64_t t = 0; t < g && t < excess.size(); ++t) {
    ProfileEdge const& e = excess[static_cast<std::size_t>(t)];
    keep_larger(pairs, e.a, e.b, bonus_plus(g - t, saturating_scale(e.value, 16)));
  }

  std::deque<std::pair<std::uint64_t, std::uint64_t>> kicks;
  {
    std::lock_guard lock(context.run_memory->mutex);
    auto const& memory = context.run_memory->kick_memory;
    if (auto it = memory.find(step.run_key); it != memory.end()) kicks = it->second;
  }
  auto const position = std::span<const std::uint64_t>(*tour.position);
  Metric const& metric = context.metric();
  std::uint64_t walked = 0;
  // Walks from the most recent kick backwards. walked counts skipped kicks too, so at most g
  // entries are examined.
  for (auto it = kicks.rbegin(); it != kicks.rend() && walked < g; ++it, ++walked) {
    auto const [u, v] = *it;
    // Kick nodes outside this tour's range are skipped before they are used as positions.
    if (u >= n) continue;
    std::uint64_t const pu = position[static_cast<std::size_t>(u)];
    std::uint64_t const next = order[static_cast<std::size_t>((pu + 1) % n)];
    std::uint64_t const prev = order[static_cast<std::size_t>((pu + n - 1) % n)];
    if (v != next && v != prev) continue;  // the edge has left the tour
    // Kick bonuses start at w, not g, so a recent kick edge can outrank the long and excess edges.
    std::uint64_t const bonus = w > walked ? w - walked : 0;
    keep_larger(pairs, u, v, bonus_plus(bonus, saturating_scale(metric_cost(metric, u, v), 8)));
  }

  std::uint64_t s = guidance_sampling_start(step, n);
  std::uint64_t const stride = guidance_sampling_stride(n);
  // Sampling stops once the map holds w pairs, or after n samples. The stride is coprime with n,
  // so n samples cover every tour edge at most once.
  for (std::uint64_t visited = 0; pairs.size() < w && visited < n; ++visited) {
    std::uint64_t const x = order[static_cast<std::size_t>(s)];
    std::uint64_t const y = order[static_cast<std::size_t>((s + 1) % n)];
    // try_emplace never lowers or replaces a priority set by an earlier source. A sampled edge is
    // stored with its smaller node first.
    pairs.try_emplace({std::min(x, y), std::max(x, y)}, saturating_scale(metric_cost(metric, x, y), 4));
    s = (s + stride) % n;
  }

  result.reserve(pairs.size());
  for (auto const& [pair, priority] : pairs) result.push_back({priority, pair.first, pair.second});
  std::sort(result.begin(), result.end(), [](GuidancePair const& x, GuidancePair const& y) {
    if (x.priority != y.priority) return x.priority > y.priority;
    if (x.u != y.u) return x.u < y.u;
    return x.v < y.v;
  });
  // Truncation comes after the sort, so the w highest-priority pairs are kept.
  if (result.size() > w) result.resize(static_cast<std::size_t>(w));
  return result;
}

}  // namespace trovane
