/*
 * Turns a candidate export into per-node candidate lists, a lower bound and a fingerprint of the
 * metric and graph. build_candidate_graph checks the artifact against the metric and indexes each
 * node's rows and Dad children in compressed arrays. build_stretch then gathers each node's
 * proposals (KLS candidates, Dad edges from both ends, and an exact nearest fill or coordinate
 * windows) into a NodeProposals, which merges duplicates by neighbour. Each list is sorted by
 * compare_candidate_edges and cut to the wide width. Node ranges are built on separate threads,
 * and their results are combined in node order.
 */
#include "candidate_graph/build_candidate_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <queue>
#include <string>
#include <system_error>
#include <thread>

#include "common/processors.hpp"

namespace trovane {
namespace {

// The 64-bit FNV offset basis and prime. Fnv below mixes whole 64-bit words, one xor and multiply
// per word, rather than bytes.
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;
// Node lists are built on up to the set-up's thread count, one thread per
// kNodesPerThread nodes at least.
constexpr std::uint64_t kNodesPerThread = 16384;

// Node numbers in messages count from 1; 128-bit so the largest index prints.
std::string one_based(std::uint64_t node) {
    // Only node = UINT64_MAX overflows the 64-bit sum; its one-based value, 2^64, is printed from
    // a fixed string.
    const unsigned __int128 v = static_cast<unsigned __int128>(node) + 1;
    if (v <= UINT64_MAX) return std::to_string(static_cast<std::uint64_t>(v));
    return "18446744073709551616";
}

// An edge proposed by several sources takes its best class; for example, sources KLS plus window
// give class 0.
unsigned source_class(std::uint16_t sources) {
    if (sources & kSourceKls) return 0;
    if (sources & kSourceDad) return 1;
    if (sources & kSourceNearest) return 2;
    if (sources & kSourceWindow) return 3;
    return 4;
}

struct Fnv {
    std::uint64_t h = kFnvOffset;
    void word(std::uint64_t w) { h = (h ^ w) * kFnvPrime; }
    void signed_word(std::int64_t w) { word(static_cast<std::uint64_t>(w)); }
    void real(double x) { word(std::bit_cast<std::uint64_t>(x)); }
    void bytes(const std::string& text) {
        for (unsigned char c : text) word(c);
    }
};

// A tag word per metric variant keeps variants that hold the same data apart. Coordinates are
// hashed by bit pattern, so 0.0 and -0.0 hash differently.
std::uint64_t metric_hash(const Metric& metric) {
    Fnv f;
    if (const auto* m = std::get_if<MetricExact2d>(&metric.value)) {
        f.word(2);
        f.signed_word(m->scale);
        for (const Point2& p : *m->points) {
            f.real(p.x);
            f.real(p.y);
        }
    } else if (const auto* m3 = std::get_if<MetricExact3d>(&metric.value)) {
        f.word(3);
        f.signed_word(m3->scale);
        for (const Point3& p : *m3->points) {
            f.real(p.x);
            f.real(p.y);
            f.real(p.z);
        }
    } else {
        const auto& e = std::get<MetricExplicit>(metric.value);
        f.word(4);
        f.word(e.dimension);
        f.signed_word(e.scale);
        for (std::int64_t c : *e.costs) f.signed_word(c);
    }
    return f.h;
}

// Each Dad is hashed plus one, so a node without a Dad (0) differs from Dad 0 (1). A present alpha
// is preceded by 1 and an absent one is a lone 0, so alpha 0 and no alpha also differ.
std::uint64_t graph_hash(const CandidateGraph& graph) {
    Fnv f;
    const auto& lists = *graph.lists;
    const auto& dads = *graph.dads;
    f.word(lists.size());
    f.word(graph.narrow_width);
    f.word(graph.wide_width);
    for (std::size_t r = 0; r < lists.size(); ++r) {
        f.word(r);
        f.word(dads[r] ? *dads[r] + 1 : 0);
        for (const CandidateEdge& e : lists[r]) {
            f.word(e.neighbour);
            f.signed_word(e.cost);
            if (e.alpha) {
                f.word(1);
                f.signed_word(*e.alpha);
            } else {
                f.word(0);
            }
            f.word(e.rank);
            f.word(e.sources);
        }
    }
    if (graph.candidate_set_type) f.bytes(*graph.candidate_set_type);
    if (graph.backend) f.bytes(*graph.backend);
    return f.h;
}

// Maps a double to an unsigned key whose order is the IEEE total order.
std::uint64_t total_order_key(double x) {
    // Negative values have every bit flipped, so more negative values get smaller keys.
    // Non-negative values get the sign bit set, which places them above every negative. For
    // example, -0.0 maps to 0x7FFF...FFFF and +0.0 maps to 0x8000...0000.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    return (bits >> 63) ? ~bits : bits | (1ULL << 63);
}

// Exact fill of node r: the `fill` smallest (cost, j) over all j != r, in
// ascending order, using a bounded max-heap.
std::vector<std::pair<std::int64_t, std::uint64_t>> nearest_nodes(const Metric& metric, std::uint64_t n,
                                                                 std::uint64_t r, std::uint64_t fill) {
    // The heap top is the largest pair kept so far, so a new pair replaces it only when smaller.
    // Pairs compare by cost, then by index, so among equal costs the lower indices are kept.
    // Callers need fill > 0, because the else branch reads the top.
    std::priority_queue<std::pair<std::int64_t, std::uint64_t>> heap;
    for (std::uint64_t j = 0; j < n; ++j) {
        if (j == r) continue;
        const std::pair<std::int64_t, std::uint64_t> item{metric_cost(metric, r, j), j};
        if (heap.size() < fill) {
            heap.push(item);
        } else if (item < heap.top()) {
            heap.pop();
            heap.push(item);
        }
    }
    std::vector<std::pair<std::int64_t, std::uint64_t>> out(heap.size());
    // Pops come out largest first, so filling from the back leaves `out` in ascending order.
    for (std::size_t k = out.size(); k-- > 0;) {
        out[k] = heap.top();
        heap.pop();
    }
    return out;
}

// One node's proposals, merged by neighbour as they arrive. `slot` maps a
// neighbour to its entry (or kNoSlot) and is reset after each node, so
// merging costs O(1) per proposal without sorting.
class NodeProposals {
public:
    explicit NodeProposals(std::uint64_t n) : slot_(n, kNoSlot) {}

    void add(const CandidateEdge& entry) {
        std::uint32_t& at = slot_[entry.neighbour];
        if (at == kNoSlot) {
            at = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back(entry);
        } else {
            merge_candidate_edge(entries_[at], entry);
        }
    }

    // Hands out the merged entries and clears the node's slots.
    std::vector<CandidateEdge>& finish() {
        // Resets only the slots this node touched, so the reset cost is proportional to the node's
        // entry count. The entries stay until clear(), which build_stretch calls before the next
        // node.
        for (const CandidateEdge& e : entries_) slot_[e.neighbour] = kNoSlot;
        return entries_;
    }

    void clear() { entries_.clear(); }

private:
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    std::vector<std::uint32_t> slot_;
    std::vector<CandidateEdge> entries_;
};

// One axis of the coordinate windows: the nodes sorted by their coordinate
// under the total order (ties by index) and each node's position in it.
struct AxisOrder {
    std::vector<std::uint64_t> nodes;
    std::vector<std::uint64_t> position;
};

// Sorting (key, index) pairs breaks equal coordinates by node index, so duplicate points still get
// distinct, fixed positions.
AxisOrder axis_order(const std::vector<double>& coordinate) {
    const std::size_t n = coordinate.size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed(n);
    for (std::size_t i = 0; i < n; ++i) keyed[i] = {total_order_key(coordinate[i]), i};
    std::sort(keyed.begin(), keyed.end());
    AxisOrder order;
    order.nodes.resize(n);
    order.position.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        order.nodes[p] = keyed[p].second;
        order.position[keyed[p].second] = p;
    }
    return order;
}

// The window entries of node u on one axis. The window of the node at
// position p spans positions max(p - w, 0) .. min(p + w, n - 1); u and v
// propose each other exactly when their positions are at most w apart, u's
// window giving v the rank q - first(p) and v's window giving u's entry for v
// the rank p - first(q). Both proposals land in u's list, so the merged rank
// is the smaller of the two.
void add_window_entries(const Metric& metric, const AxisOrder& axis, std::uint64_t u, std::uint64_t w,
                        NodeProposals& out) {
    const std::uint64_t n = axis.nodes.size();
    const std::uint64_t p = axis.position[u];
    const std::uint64_t first_p = p > w ? p - w : 0;
    const std::uint64_t last = std::min<std::uint64_t>(p + w, n - 1);
    for (std::uint64_t q = first_p; q <= last; ++q) {
        if (q == p) continue;
        const std::uint64_t v = axis.nodes[q];
        const std::uint64_t first_q = q > w ? q - w : 0;
        // For n = 10, w = 2 and u at p = 1, u's window is positions 0..3. The node v at q = 3 gets
        // rank min(3 - 0, 1 - 1) = 0, because u is first in v's window 1..5.
        const std::uint64_t rank = std::min(q - first_p, p - first_q);
        out.add(CandidateEdge{std::nullopt, v, metric_cost(metric, u, v), rank, kSourceWindow});
    }
}

}  // namespace

// Every field takes a minimum or a union, which are commutative and associative operations; that
// is why arrival order does not matter.
void merge_candidate_edge(CandidateEdge& stored, const CandidateEdge& incoming) noexcept {
    stored.cost = std::min(stored.cost, incoming.cost);
    stored.rank = std::min(stored.rank, incoming.rank);
    stored.sources = static_cast<std::uint16_t>(stored.sources | incoming.sources);
    if (stored.alpha && incoming.alpha) {
        stored.alpha = std::min(*stored.alpha, *incoming.alpha);
    } else if (incoming.alpha) {
        stored.alpha = incoming.alpha;
    }
}

// The order ends with the neighbour index, and a node's entries have distinct neighbours, so the
// sort result is fully determined.
bool compare_candidate_edges(const CandidateEdge& x, const CandidateEdge& y) noexcept {
    if (x.alpha.has_value() != y.alpha.has_value()) return x.alpha.has_value();
    if (x.alpha && *x.alpha != *y.alpha) return *x.alpha < *y.alpha;
    const unsigned cx = source_class(x.sources), cy = source_class(y.sources);
    if (cx != cy) return cx < cy;
    if (x.rank != y.rank) return x.rank < y.rank;
    if (x.cost != y.cost) return x.cost < y.cost;
    return x.neighbour < y.neighbour;
}

TspResult<ProblemInstance> build_candidate_graph(Metric metric, const CandidateArtifact& artifact,
                                                 const CandidateGraphParams& params) {
    // Widths are clamped to the n - 1 possible neighbours: narrow to at least 1, and wide to at
    // least narrow. With n = 0 all three are 0. Exact-fill limits below 4 become 3.
    const std::uint64_t n = metric_dimension(metric);
    const std::uint64_t top = n == 0 ? 0 : n - 1;
    const std::uint64_t narrow = std::min(top, std::max<std::uint64_t>(params.narrow_width, 1));
    const std::uint64_t wide = std::min(top, std::max(params.wide_width, narrow));
    const std::uint64_t fill = std::min(top, params.nearest_fill_width);
    const std::uint64_t limit = params.exact_fill_limit >= 4 ? params.exact_fill_limit : 3;

    if (artifact.dimension != n) {
        return fail(TspError::invalid_candidate_file(1, "candidate dimension " + std::to_string(artifact.dimension) +
                                                            " does not match metric dimension " +
                                                            std::to_string(n)));
    }
    if (artifact.metric_scale && *artifact.metric_scale != metric_scale(metric)) {
        return fail(TspError::invalid_candidate_file(
            1, "candidate metric scale " + std::to_string(*artifact.metric_scale) +
                   " does not match instance scale " + std::to_string(metric_scale(metric))));
    }

    // Validation passes first, so that any invalid KLS candidate is reported
    // before any invalid Dad, and both before a node without candidates.
    std::vector<std::optional<std::uint64_t>> dads(n);
    for (std::size_t index = 0; index < artifact.rows.size(); ++index) {
        const CandidateRow& row = artifact.rows[index];
        const std::uint64_t r = row.node;
        // A row whose node is out of range is reported at its own line, index + 2, naming the node
        // expected at that position. A later row for the same node overwrites its Dad.
        if (r >= n) {
            return fail(TspError::invalid_candidate_file(
                index + 2, "expected node " + one_based(index) + ", got " + one_based(r)));
        }
        dads[r] = row.dad;
        for (const CandidateEntry& c : row.candidates) {
            if (c.node == r || c.node >= n) {
                return fail(TspError::invalid_candidate_file(
                    r + 2, "invalid candidate " + one_based(c.node) + " for node " + one_based(r)));
            }
        }
    }
    const bool with_dads = params.include_dad_edges != 0;
    // Dads are range-checked only when Dad edges are to be merged.
    if (with_dads) {
        for (std::uint64_t r = 0; r < n; ++r) {
            if (dads[r] && *dads[r] >= n) {
                return fail(
                    TspError::invalid_candidate_file(r + 2, "Dad " + one_based(*dads[r]) + " is outside the instance"));
            }
        }
    }

    // Rows of each node (normally exactly one) and the nodes whose Dad it is,
    // in compressed adjacency form.
    auto offsets_of = [n](const std::vector<std::uint64_t>& counts) {
        std::vector<std::uint64_t> offsets(n + 1, 0);
        for (std::uint64_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + counts[i];
        return offsets;
    };
    std::vector<std::uint64_t> row_count(n, 0), child_count(n, 0);
    for (const CandidateRow& row : artifact.rows) ++row_count[row.node];
    if (with_dads) {
        for (std::uint64_t r = 0; r < n; ++r) {
            // A self-Dad adds no edge. Every other Dad yields the edge from both ends: through the
            // child's own Dad and through the parent's child list.
            if (dads[r] && *dads[r] != r) ++child_count[*dads[r]];
        }
    }
    const std::vector<std::uint64_t> row_offset = offsets_of(row_count);
    const std::vector<std::uint64_t> child_offset = offsets_of(child_count);
    std::vector<std::uint64_t> rows_of(row_offset[n]), children(child_offset[n]);
    {
        // Cursors start at each node's offset and advance once per item, keeping artifact order
        // within a node.
        std::vector<std::uint64_t> fill_at(row_offset.begin(), row_offset.end() - 1);
        for (std::size_t index = 0; index < artifact.rows.size(); ++index) {
            rows_of[fill_at[artifact.rows[index].node]++] = index;
        }
        std::vector<std::uint64_t> child_at(child_offset.begin(), child_offset.end() - 1);
        if (with_dads) {
            for (std::uint64_t r = 0; r < n; ++r) {
                if (dads[r] && *dads[r] != r) children[child_at[*dads[r]]++] = r;
            }
        }
    }

    // With n at most the limit, each node is compared against all others; above the limit, the
    // sorted coordinate axes stand in. Metric alternative 2 gets no windows, as only 2-d and 3-d
    // points are read below. A fill of 0 disables both.
    const bool exact_fill = fill > 0 && n <= limit;
    const bool window_fill = fill > 0 && n > limit && n >= 2 && metric.value.index() != 2;
    std::vector<AxisOrder> axes;
    if (window_fill) {
        std::vector<double> coordinate(n);
        if (const auto* m = std::get_if<MetricExact2d>(&metric.value)) {
            for (std::uint64_t i = 0; i < n; ++i) coordinate[i] = (*m->points)[i].x;
            axes.push_back(axis_order(coordinate));
            for (std::uint64_t i = 0; i < n; ++i) coordinate[i] = (*m->points)[i].y;
            axes.push_back(axis_order(coordinate));
        } else {
            const auto& m3 = std::get<MetricExact3d>(metric.value);
            for (std::uint64_t i = 0; i < n; ++i) coordinate[i] = (*m3.points)[i].x;
            axes.push_back(axis_order(coordinate));
            for (std::uint64_t i = 0; i < n; ++i) coordinate[i] = (*m3.points)[i].y;
            axes.push_back(axis_order(coordinate));
            for (std::uint64_t i = 0; i < n; ++i) coordinate[i] = (*m3.points)[i].z;
            axes.push_back(axis_order(coordinate));
        }
    }
    // The window half-width is at least 2, even when the fill is 1.
    const std::uint64_t w = std::max<std::uint64_t>(fill, 2);

    // Each node's list depends only on the inputs above, so stretches of
    // nodes are built on separate threads; the bound's sum is exact and the
    // failure reported is the lowest failing node, as in one pass in order.
    auto lists = std::make_shared<std::vector<std::vector<CandidateEdge>>>(n);
    struct Stretch {
        __int128 bound_sum = 0;
        std::optional<std::uint64_t> failed;  // the first node left without candidates
        std::exception_ptr error;
    };
    auto build_stretch = [&](std::uint64_t first, std::uint64_t last, Stretch& out) {
        // Each stretch owns its NodeProposals and writes only its own nodes' lists, so stretches
        // share no mutable state.
        NodeProposals proposals(n);
        for (std::uint64_t r = first; r < last; ++r) {
            proposals.clear();
            for (std::uint64_t k = row_offset[r]; k < row_offset[r + 1]; ++k) {
                const CandidateRow& row = artifact.rows[rows_of[k]];
                for (std::size_t i = 0; i < row.candidates.size(); ++i) {
                    const CandidateEntry& c = row.candidates[i];
                    proposals.add(CandidateEdge{c.alpha, c.node, metric_cost(metric, r, c.node), i, kSourceKls});
                }
            }
            if (with_dads) {
                if (dads[r] && *dads[r] != r) {
                    proposals.add(CandidateEdge{0, *dads[r], metric_cost(metric, r, *dads[r]), 0, kSourceDad});
                }
                for (std::uint64_t k = child_offset[r]; k < child_offset[r + 1]; ++k) {
                    const std::uint64_t child = children[k];
                    // The cost is taken from child to r, the same direction in which the child's
                    // own Dad edge is costed.
                    proposals.add(CandidateEdge{0, child, metric_cost(metric, child, r), 0, kSourceDad});
                }
            }
            if (exact_fill) {
                const auto nearest = nearest_nodes(metric, n, r, fill);
                for (std::size_t k = 0; k < nearest.size(); ++k) {
                    proposals.add(
                        CandidateEdge{std::nullopt, nearest[k].second, nearest[k].first, k, kSourceNearest});
                }
                // The two tour edges at a node cost at least its two cheapest edges, so the sum
                // over all nodes is at most twice the tour length.
                if (nearest.size() >= 2) out.bound_sum += static_cast<__int128>(nearest[0].first) + nearest[1].first;
            }
            for (const AxisOrder& axis : axes) add_window_entries(metric, axis, r, w, proposals);

            std::vector<CandidateEdge>& entries = proposals.finish();
            std::sort(entries.begin(), entries.end(), compare_candidate_edges);
            // kept is 0 when nothing was proposed, or when wide is 0 (n = 1). The stretch stops at
            // that node, so each stretch reports only its first failure.
            const std::size_t kept = std::min<std::uint64_t>(wide, entries.size());
            if (kept == 0) {
                out.failed = r;
                return;
            }
            std::vector<CandidateEdge>& list = (*lists)[r];
            list.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept));
            // Ranks are lowered to final positions: an entry at position 2 that arrived with
            // source rank 7 stores 2.
            for (std::size_t k = 0; k < kept; ++k) list[k].rank = std::min<std::uint64_t>(list[k].rank, k);
        }
    };
    // One thread per kNodesPerThread nodes, capped by the set-up thread count and at least one; n
    // = 50000 with 8 set-up threads gives min(8, 3) = 3 stretches.
    const std::uint64_t threads = std::max<std::uint64_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(setup_thread_count()), n / kNodesPerThread), 1);
    std::vector<Stretch> stretches(threads);
    {
        std::vector<std::jthread> workers;
        for (std::uint64_t t = 0; t < threads; ++t) {
            // Stretch t spans n·t/threads .. n·(t + 1)/threads, computed in 128 bits so the
            // product cannot overflow. The stretches tile 0 .. n without gaps.
            const std::uint64_t first = static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * t / threads);
            const std::uint64_t last =
                static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * (t + 1) / threads);
            auto run = [&build_stretch, &stretches, t, first, last] {
                try {
                    build_stretch(first, last, stretches[t]);
                } catch (...) {
                    stretches[t].error = std::current_exception();
                }
            };
            // The last stretch runs on the calling thread, and a worker that cannot be started is
            // built inline as well. The jthreads join when this block ends, before the stretches
            // are read.
            if (t + 1 == threads) {
                run();
            } else {
                try {
                    workers.emplace_back(run);
                } catch (const std::system_error&) {
                    run();  // no thread to be had: build the stretch here
                }
            }
        }
    }
    __int128 bound_sum = 0;
    // Stretches are contiguous and in node order, so scanning them in order reports the lowest
    // failing node. An exception from a stretch is rethrown before the failures of later stretches
    // are checked.
    for (const Stretch& stretch : stretches) {
        if (stretch.error) std::rethrow_exception(stretch.error);
        if (stretch.failed) {
            return fail(TspError::unsupported_problem("node " + std::to_string(*stretch.failed) +
                                                      " has no candidate edges"));
        }
        bound_sum += stretch.bound_sum;
    }

    std::optional<std::int64_t> lower_bound;
    constexpr __int128 max_sum = static_cast<__int128>(UINT64_MAX) - 1;
    // The bound is ceil(sum / 2), because each tour edge is counted at both ends. It needs every
    // node to have contributed, which fill ≥ 2 and n ≥ 3 ensure. The sum must be at most
    // UINT64_MAX - 1, for which (sum + 1) / 2 is at most INT64_MAX.
    if (exact_fill && n >= 3 && fill != 1 && bound_sum <= max_sum) {
        lower_bound = static_cast<std::int64_t>((bound_sum + 1) / 2);
    }

    auto graph = std::make_shared<CandidateGraph>();
    graph->lower_bound = lower_bound;
    graph->candidate_set_type = artifact.candidate_set_type;
    graph->backend = artifact.backend;
    graph->lists = std::move(lists);
    graph->dads = std::make_shared<const std::vector<std::optional<std::uint64_t>>>(std::move(dads));
    graph->narrow_width = narrow;
    graph->wide_width = wide;

    // The metric hash is rotated by 19 bits before it is folded into the graph hash. The one value
    // serves as both the fingerprint and the bound fingerprint.
    const std::uint64_t rotated = std::rotl(metric_hash(metric), 19);
    const std::uint64_t fingerprint = rotated ^ graph_hash(*graph);

    ProblemInstance instance;
    instance.metric = std::make_shared<const Metric>(std::move(metric));
    instance.graph = std::move(graph);
    instance.fingerprint = fingerprint;
    instance.bound_fingerprint = fingerprint;
    return instance;
}

}  // namespace trovane
