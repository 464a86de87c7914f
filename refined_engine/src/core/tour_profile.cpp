#include "core/tour_profile.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "core/search_context.hpp"

namespace trovane {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t kRecordsAhead = 32;
constexpr std::size_t kListedAhead = 16;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
  return r;
}

// A function object rather than a function pointer, so that the heap
// operations inline the comparison.
struct ProfileBefore {
  bool operator()(ProfileEdge const& x, ProfileEdge const& y) const noexcept {
    if (x.value != y.value) return x.value > y.value;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
  }
};
constexpr ProfileBefore profile_before{};

// The first k of a stream of edges in profile order. A heap whose top is the
// last edge kept: most edges of a tour are turned away by one comparison, so
// a profile needs neither an n-entry list nor a selection over it.
class BestEdges {
 public:
  explicit BestEdges(std::size_t k) : k_(k) { heap_.reserve(k); }

  void offer(ProfileEdge const& edge) {
    if (heap_.size() < k_) {
      heap_.push_back(edge);
      std::push_heap(heap_.begin(), heap_.end(), profile_before);
      return;
    }
    if (k_ == 0 || !profile_before(edge, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), profile_before);
    heap_.back() = edge;
    std::push_heap(heap_.begin(), heap_.end(), profile_before);
  }

  std::vector<ProfileEdge> take_sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), profile_before);
    return std::move(heap_);
  }

 private:
  std::size_t k_;
  std::vector<ProfileEdge> heap_;
};

std::uint64_t bucket_mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t z = (a << 32) ^ b;
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

std::size_t scan_width(CandidateGraph const& graph, std::vector<CandidateEdge> const& list) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(graph.wide_width, list.size()));
}

std::vector<CandidateEdge> const* candidate_list(CandidateGraph const& graph, std::uint64_t node) {
  if (!graph.lists || node >= graph.lists->size()) return nullptr;
  return &(*graph.lists)[node];
}

// What the candidate lists of an edge's two nodes say about the edge.
struct EdgeAlternative {
  bool has_cheapest = false;
  std::int64_t cheapest = 0;     // cheapest listed alternative at either end node
  bool listed = false;
  std::int64_t listed_cost = 0;  // the edge's own cost when a list holds it
};

void offer_cheapest(EdgeAlternative& out, std::int64_t cost) {
  if (!out.has_cheapest || cost < out.cheapest) {
    out.has_cheapest = true;
    out.cheapest = cost;
  }
}

// The edge (a, b) from the summary; false when a node's three cheapest
// entries are all excluded and its list has more, so that only a scan can tell.
bool summarized_alternative(CandidateSummary const& summary, std::uint64_t a, std::uint64_t b, EdgeAlternative& out) {
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    CandidateSummary::Node const& node = summary.nodes[from];
    auto const listed = std::span(summary.listed_neighbours).subspan(node.listed_begin, node.listed_count);
    // The first entry not below `to`, by counting: the runs are short and a
    // binary search over them is mostly mispredicted branches.
    std::uint32_t const wanted = static_cast<std::uint32_t>(to);  // a tour node: fits, as the summary exists
    std::uint32_t below = 0;
    std::size_t at = 0;
    for (; at + 8 <= listed.size(); at += 8) {  // fixed blocks, so that the compiler vectorises them
      std::uint32_t block = 0;
      for (std::size_t t = 0; t < 8; ++t) block += listed[at + t] < wanted ? 1 : 0;
      below += block;
    }
    for (; at < listed.size(); ++at) below += listed[at] < wanted ? 1 : 0;
    if (below < listed.size() && listed[below] == to) {
      out.listed = true;
      out.listed_cost = summary.listed_costs[node.listed_begin + below];
    }
    bool settled = false;
    for (std::uint32_t e = 0; e < node.cheapest_count; ++e) {
      auto const [cost, neighbour] = node.cheapest[e];
      if (neighbour == a || neighbour == b) continue;
      offer_cheapest(out, cost);
      settled = true;
      break;
    }
    if (!settled && node.listed_count > node.cheapest_count) return false;
  }
  return true;
}

// The same by scanning both candidate lists.
EdgeAlternative scan_alternative(CandidateGraph const& graph, std::uint64_t a, std::uint64_t b) {
  EdgeAlternative out;
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    auto const* list = candidate_list(graph, from);
    if (list == nullptr) continue;
    std::size_t const w = scan_width(graph, *list);
    for (std::size_t e = 0; e < w; ++e) {
      CandidateEdge const& entry = (*list)[e];
      if (entry.neighbour == to) {
        out.listed = true;
        out.listed_cost = entry.cost;
      }
      if (entry.neighbour == a || entry.neighbour == b) continue;
      offer_cheapest(out, entry.cost);
    }
  }
  return out;
}

// What a profile needs of its problem, shared by the full build and the
// derivation from a parent's profile, so that both see the same edge values.
struct EdgeSource {
  Metric const& metric;
  CandidateGraph const& graph;
  CandidateSummary const* summary;  // absent: scan the candidate lists
  bool advanced;                    // at or above the advanced-guidance dimension
  std::size_t width;                // entries in the public lists
  std::size_t pool;                 // entries a full build keeps in each pool
};

EdgeSource edge_source(SearchContext const& context, std::size_t n) {
  CandidateSummary const* summary = context.candidate_summary.get();
  if (summary != nullptr && summary->nodes.size() < n) summary = nullptr;
  std::size_t const k = static_cast<std::size_t>(std::max<std::uint64_t>(context.settings.guidance_width, 64));
  // Twice the list width: a child tour that loses pool edges still has its
  // first k edges in its parent's pool for many generations.
  return EdgeSource{context.metric(), context.graph(), summary, n >= context.settings.advanced_guidance_min_dimension,
                    k, 2 * k};
}

// One tour edge (a < b) as a profile counts it.
struct EdgeFacts {
  std::int64_t cost = 0;
  std::int64_t excess = 0;   // meaningful at or above the dimension
  bool candidate = false;    // the same
  std::size_t bucket = 0;
};

EdgeFacts edge_facts(EdgeSource const& source, std::uint64_t a, std::uint64_t b) {
  EdgeFacts facts;
  facts.bucket = static_cast<std::size_t>(bucket_mix(a, b) % 4);
  if (!source.advanced) {
    facts.cost = metric_cost(source.metric, a, b);
    return facts;
  }
  EdgeAlternative alternative;
  if (source.summary == nullptr || !summarized_alternative(*source.summary, a, b, alternative)) {
    alternative = scan_alternative(source.graph, a, b);
  }
  facts.candidate = alternative.listed;
  // A candidate entry stores metric_cost of its edge: no need to recompute it.
  facts.cost = alternative.listed ? alternative.listed_cost : metric_cost(source.metric, a, b);
  facts.excess = alternative.has_cheapest ? saturating_sub(facts.cost, alternative.cheapest) : 0;
  return facts;
}

void count_edge(TourProfile& profile, EdgeFacts const& facts) {
  std::int64_t& bucket = profile.edge_buckets[facts.bucket];
  if (bucket != kI64Max) ++bucket;
  if (facts.candidate && profile.candidate_edge_count != std::numeric_limits<std::uint64_t>::max()) {
    ++profile.candidate_edge_count;
  }
}

// The public lists: the first `width` entries of the pools.
void publish_lists(TourProfile& profile, std::size_t width) {
  auto const prefix = [width](std::vector<ProfileEdge> const& pool) {
    return std::vector<ProfileEdge>(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(std::min(width, pool.size())));
  };
  profile.longest_edges = prefix(profile.longest_pool);
  profile.excess_edges = prefix(profile.excess_pool);
}

TourProfile build_profile(SearchContext const& context, Tour const& tour) {
  TourProfile profile;
  auto const order = tour.nodes();
  std::size_t const n = order.size();
  EdgeSource const source = edge_source(context, n);
  bool const advanced = source.advanced;
  CandidateSummary const* summary = source.summary;

  BestEdges longest(source.pool);
  BestEdges excess(advanced ? source.pool : 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t const x = order[i];
    std::uint64_t const y = order[i + 1 == n ? 0 : i + 1];
    std::uint64_t const a = std::min(x, y);
    std::uint64_t const b = std::max(x, y);
    if (advanced && summary != nullptr && n > kRecordsAhead) {
      // The tour visits nodes in no memory order, so a profile is bound by
      // cache misses on the summary: fetch node records some edges ahead, and
      // the listed runs of records fetched before. (Written here: a helper
      // holding only prefetches counts as pure and its calls are dropped.)
      std::size_t const record_at = i + kRecordsAhead < n ? i + kRecordsAhead : i + kRecordsAhead - n;
      __builtin_prefetch(&summary->nodes[order[record_at]]);
      std::size_t const listed_at = i + kListedAhead < n ? i + kListedAhead : i + kListedAhead - n;
      CandidateSummary::Node const& ahead = summary->nodes[order[listed_at]];
      for (std::uint32_t at = 0; at < ahead.listed_count; at += 16) {
        __builtin_prefetch(&summary->listed_neighbours[ahead.listed_begin + at]);
      }
      for (std::uint32_t at = 0; at < ahead.listed_count; at += 8) {
        __builtin_prefetch(&summary->listed_costs[ahead.listed_begin + at]);
      }
    }
    EdgeFacts const facts = edge_facts(source, a, b);
    longest.offer({facts.cost, a, b});
    count_edge(profile, facts);
    if (advanced) excess.offer({facts.excess, a, b});
  }
  profile.longest_pool = longest.take_sorted();
  profile.excess_pool = excess.take_sorted();
  profile.pools_whole = n <= source.pool;
  publish_lists(profile, source.width);
  return profile;
}

// A parent's pool turned into the child's: removed edges taken out, added
// edges put in where they come no later than the pool's last entry. False
// when the result cannot be trusted to hold the child's first `width` edges.
bool update_pool(std::vector<ProfileEdge>& pool, bool whole, std::span<ProfileEdge const> removed,
                 std::span<ProfileEdge const> added, std::size_t width, std::size_t limit) {
  if (pool.empty() && !whole) return false;
  ProfileEdge const last = whole ? ProfileEdge{} : pool.back();
  for (ProfileEdge const& edge : removed) {
    if (!whole && profile_before(last, edge)) continue;
    auto const at = std::lower_bound(pool.begin(), pool.end(), edge, profile_before);
    if (at == pool.end() || !(*at == edge)) return false;  // not the parent's pool after all
    pool.erase(at);
  }
  for (ProfileEdge const& edge : added) {
    if (!whole && !profile_before(edge, last)) continue;
    pool.insert(std::lower_bound(pool.begin(), pool.end(), edge, profile_before), edge);
  }
  if (whole) return true;
  if (pool.size() > limit) pool.resize(limit);
  return pool.size() >= width;
}

bool adjacent_in(Tour const& tour, std::uint64_t x, std::uint64_t y, std::size_t n) {
  std::uint64_t const px = (*tour.position)[x];
  std::uint64_t const py = (*tour.position)[y];
  std::uint64_t const d = px > py ? px - py : py - px;
  return d == 1 || d == n - 1;
}

// The tour's profile from its parent's; none when the tours are too far
// apart or a pool runs short, so that the caller builds it in full.
std::optional<TourProfile> derive_profile(SearchContext const& context, Tour const& tour, Tour const& parent,
                                          TourProfile const& base) {
  auto const now = tour.nodes();
  auto const was = parent.nodes();
  std::size_t const n = now.size();
  // Tiny tours may repeat an edge; and the positions must be there to test edges.
  if (n < 8 || was.size() != n || !tour.position || !parent.position) return std::nullopt;
  EdgeSource const source = edge_source(context, n);

  // Both orders agree outside positions first .. last, so only the edges
  // leaving positions first-1 .. last can differ.
  std::size_t first = 0;
  while (first < n && now[first] == was[first]) ++first;
  if (first == n) return base;
  std::size_t last = n - 1;
  while (now[last] == was[last]) --last;
  std::size_t const limit = source.pool;  // more changes than this is no longer a few
  std::vector<std::pair<std::uint64_t, std::uint64_t>> removed, added;
  auto const visit = [&](std::size_t i) {
    std::size_t const j = i + 1 == n ? 0 : i + 1;
    if (!adjacent_in(parent, now[i], now[j], n)) added.emplace_back(std::minmax(now[i], now[j]));
    if (!adjacent_in(tour, was[i], was[j], n)) removed.emplace_back(std::minmax(was[i], was[j]));
    return removed.size() <= limit;
  };
  bool const whole_window = first == 0 && last == n - 1;
  if (!whole_window && !visit(first == 0 ? n - 1 : first - 1)) return std::nullopt;
  for (std::size_t i = first; i <= last; ++i) {
    if (!visit(i)) return std::nullopt;
  }

  TourProfile profile;
  profile.edge_buckets = base.edge_buckets;
  profile.candidate_edge_count = base.candidate_edge_count;
  std::vector<ProfileEdge> removed_longest, removed_excess, added_longest, added_excess;
  removed_longest.reserve(removed.size());
  removed_excess.reserve(removed.size());
  added_longest.reserve(added.size());
  added_excess.reserve(added.size());
  for (auto const& [a, b] : removed) {
    EdgeFacts const facts = edge_facts(source, a, b);
    // The parent counted these, so no count is below one; and no count ever
    // saturated, as a tour has fewer edges than that.
    --profile.edge_buckets[facts.bucket];
    if (facts.candidate) --profile.candidate_edge_count;
    removed_longest.push_back({facts.cost, a, b});
    removed_excess.push_back({facts.excess, a, b});
  }
  for (auto const& [a, b] : added) {
    EdgeFacts const facts = edge_facts(source, a, b);
    count_edge(profile, facts);
    added_longest.push_back({facts.cost, a, b});
    added_excess.push_back({facts.excess, a, b});
  }
  profile.pools_whole = base.pools_whole;
  // Room for the added edges up front, so that inserting them never moves the pool.
  auto const copy_pool = [&added](std::vector<ProfileEdge>& pool, std::vector<ProfileEdge> const& from) {
    pool.reserve(from.size() + added.size());
    pool.assign(from.begin(), from.end());
  };
  copy_pool(profile.longest_pool, base.longest_pool);
  if (!update_pool(profile.longest_pool, profile.pools_whole, removed_longest, added_longest, source.width, limit)) {
    return std::nullopt;
  }
  if (source.advanced) {
    copy_pool(profile.excess_pool, base.excess_pool);
    if (!update_pool(profile.excess_pool, profile.pools_whole, removed_excess, added_excess, source.width, limit)) {
      return std::nullopt;
    }
  }
  publish_lists(profile, source.width);
  return profile;
}

}  // namespace

std::shared_ptr<const CandidateSummary> summarize_candidates(CandidateGraph const& graph) {
  auto summary = std::make_shared<CandidateSummary>();
  if (!graph.lists) return summary;
  std::size_t const n = graph.lists->size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return summary;
  summary->nodes.resize(n);
  std::vector<std::pair<std::uint64_t, std::int64_t>> by_neighbour;
  std::vector<std::pair<std::int64_t, std::uint64_t>> by_cost;
  for (std::size_t node = 0; node < n; ++node) {
    auto const& list = (*graph.lists)[node];
    std::size_t const w = scan_width(graph, list);
    CandidateSummary::Node& record = summary->nodes[node];
    by_neighbour.clear();
    by_cost.clear();
    for (std::size_t e = 0; e < w; ++e) {
      by_neighbour.emplace_back(list[e].neighbour, list[e].cost);
      by_cost.emplace_back(list[e].cost, list[e].neighbour);
    }
    std::sort(by_neighbour.begin(), by_neighbour.end());
    // A neighbour number past 32 bits has no place here: no summary, so
    // profiles scan the lists.
    if (!by_neighbour.empty() && by_neighbour.back().first > std::numeric_limits<std::uint32_t>::max()) {
      return std::make_shared<CandidateSummary>();
    }
    record.listed_begin = summary->listed_neighbours.size();
    record.listed_count = static_cast<std::uint32_t>(w);
    for (auto const& [neighbour, cost] : by_neighbour) {
      summary->listed_neighbours.push_back(static_cast<std::uint32_t>(neighbour));
      summary->listed_costs.push_back(cost);
    }
    std::size_t const keep = std::min<std::size_t>(3, by_cost.size());
    std::partial_sort(by_cost.begin(), by_cost.begin() + static_cast<std::ptrdiff_t>(keep), by_cost.end());
    std::copy_n(by_cost.begin(), keep, record.cheapest.begin());
    record.cheapest_count = static_cast<std::uint32_t>(keep);
  }
  return summary;
}

std::shared_ptr<const TourProfile> tour_profile(SearchContext const& context, Tour const& tour, Tour const* parent) {
  TourProfileKey const key{tour.hash, tour.cost, tour.size()};
  TourProfileCache& cache = *context.tour_profiles;
  std::shared_ptr<const TourProfile> base;
  {
    std::lock_guard lock(cache.mutex);
    if (auto const* found = cache.cache.find(key)) return *found;
    if (parent != nullptr) {
      if (auto const* found = cache.cache.find({parent->hash, parent->cost, parent->size()})) base = *found;
    }
  }
  std::optional<TourProfile> derived;
  if (base) derived = derive_profile(context, tour, *parent, *base);
  auto profile = std::make_shared<const TourProfile>(derived ? std::move(*derived) : build_profile(context, tour));
  std::lock_guard lock(cache.mutex);
  cache.cache.insert(key, profile, kTourProfileCapacity);
  return profile;
}

std::uint64_t tour_structure_key(SearchContext const& context, Tour const& tour, std::uint64_t window,
                                 Tour const* parent) {
  // Through the shared cache: nearly every tour that needs a key is ranked or
  // archived later, which needs its whole profile anyway.
  auto const cached = tour_profile(context, tour, parent);
  TourProfile const& profile = *cached;
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  std::size_t const count =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(window, 1), profile.longest_edges.size()));
  for (std::size_t i = 0; i < count; ++i) {
    ProfileEdge const& e = profile.longest_edges[i];
    h = std::rotl(h ^ (e.a << 32) ^ e.b, 11) * 0x100000001b3ULL;
  }
  if (tour.size() >= context.settings.advanced_guidance_min_dimension) {
    for (std::int64_t bucket : profile.edge_buckets) h = std::rotl(h ^ static_cast<std::uint64_t>(bucket), 9);
  }
  return h;
}

void tour_feature_vector(SearchContext const& context, Tour const& tour, std::vector<std::int64_t>& features) {
  auto const profile = tour_profile(context, tour);
  auto const& longest = profile->longest_edges;
  features.push_back(tour.cost);
  features.push_back(longest.empty() ? 0 : longest.front().value);
  std::uint64_t sum = 0;  // a wrapping sum
  for (std::size_t i = 0; i < std::min<std::size_t>(4, longest.size()); ++i) {
    sum += static_cast<std::uint64_t>(longest[i].value);
  }
  features.push_back(static_cast<std::int64_t>(sum));
  if (tour.size() < context.settings.advanced_guidance_min_dimension) {
    features.push_back(static_cast<std::int64_t>(context.dimension()));
    return;
  }
  for (std::int64_t bucket : profile->edge_buckets) features.push_back(bucket);
  features.push_back(static_cast<std::int64_t>(profile->candidate_edge_count));
}

}  // namespace trovane
