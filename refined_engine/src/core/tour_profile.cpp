#include "core/tour_profile.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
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

TourProfile build_profile(SearchContext const& context, Tour const& tour) {
  TourProfile profile;
  auto const order = tour.nodes();
  std::size_t const n = order.size();
  Metric const& metric = context.metric();
  CandidateGraph const& graph = context.graph();
  bool const advanced = n >= context.settings.advanced_guidance_min_dimension;
  std::size_t const k = static_cast<std::size_t>(std::max<std::uint64_t>(context.settings.guidance_width, 64));

  BestEdges longest(k);
  BestEdges excess(advanced ? k : 0);
  CandidateSummary const* summary = context.candidate_summary.get();
  if (summary != nullptr && summary->nodes.size() < n) summary = nullptr;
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
    if (!advanced) {
      std::int64_t const cost = metric_cost(metric, a, b);
      longest.offer({cost, a, b});
      std::int64_t& bucket = profile.edge_buckets[bucket_mix(a, b) % 4];
      if (bucket != kI64Max) ++bucket;
      continue;
    }

    EdgeAlternative alternative;
    if (summary == nullptr || !summarized_alternative(*summary, a, b, alternative)) {
      alternative = scan_alternative(graph, a, b);
    }
    bool const candidate = alternative.listed;
    // A candidate entry stores metric_cost of its edge: no need to recompute it.
    std::int64_t const cost = alternative.listed ? alternative.listed_cost : metric_cost(metric, a, b);
    longest.offer({cost, a, b});
    std::int64_t& bucket = profile.edge_buckets[bucket_mix(a, b) % 4];
    if (bucket != kI64Max) ++bucket;
    excess.offer({alternative.has_cheapest ? saturating_sub(cost, alternative.cheapest) : 0, a, b});
    if (candidate && profile.candidate_edge_count != std::numeric_limits<std::uint64_t>::max()) {
      ++profile.candidate_edge_count;
    }
  }
  profile.longest_edges = longest.take_sorted();
  profile.excess_edges = excess.take_sorted();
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

std::shared_ptr<const TourProfile> tour_profile(SearchContext const& context, Tour const& tour) {
  TourProfileKey const key{tour.hash, tour.cost, tour.size()};
  TourProfileCache& cache = *context.tour_profiles;
  {
    std::lock_guard lock(cache.mutex);
    if (auto const* found = cache.cache.find(key)) return *found;
  }
  auto profile = std::make_shared<const TourProfile>(build_profile(context, tour));
  std::lock_guard lock(cache.mutex);
  cache.cache.insert(key, profile, kTourProfileCapacity);
  return profile;
}

std::uint64_t tour_structure_key(SearchContext const& context, Tour const& tour, std::uint64_t window) {
  // Through the shared cache: nearly every tour that needs a key is ranked or
  // archived later, which needs its whole profile anyway.
  auto const cached = tour_profile(context, tour);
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
