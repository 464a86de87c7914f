// Candidate arrays from exact alpha-nearness over all node pairs: the alpha
// value of an edge is how much a minimum 1-tree grows when forced to hold it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "common/processors.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/candidates/compact_bound.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

bool IsTreeEdge(const KlsNode* a, const KlsNode* b) { return b == a->Dad || a == b->Dad; }

// Cost of a 1-tree edge as the tree holds it (the child's MinCost).
int TreeEdgeCost(const KlsNode* a, const KlsNode* b) {
    return b == a->Dad ? a->MinCost : b->MinCost;
}

// Inserts (to, cost, alpha) into a sorted array of `count` entries and
// capacity `m`, after entries of equal alpha and lower or equal cost.
void InsertSorted(KlsCandidate* array, int& count, int m, KlsNode* to, int cost, int alpha) {
    int j = count;
    while (j > 0 && (array[j - 1].Alpha > alpha ||
                     (array[j - 1].Alpha == alpha && array[j - 1].Cost > cost)))
        j--;
    if (j >= m)
        return;
    int last = count < m ? count : m - 1;
    for (int i = last; i > j; i--)
        array[i] = array[i - 1];
    array[j] = KlsCandidate{to, cost, alpha};
    if (count < m)
        count++;
    array[count].To = nullptr;
}

// A node of the 1-tree by its position in the node list (tree order).
struct TreeEntry {
    KlsNode* node;
    int dad;  // index of the parent in list order, -1 at the root
    int min_cost;
    int beta;
    int mark;  // index of the last source node that marked it, -1 for none
    bool required_to_dad;
};

// The pair loop of GenerateAlphaCandidates where no input tour is loaded, no
// edge is required, no variant forbids edges, and either CompactBoundApplies
// (`exact` false: costs from the compact bound first) or there is no bound
// (`exact` true: every pair's exact cost). Then no pair is required,
// excluded or an input-tour edge, and a pair is kept exactly when its alpha
// passes the limit and beats the list's worst entry. The tree data lives
// in one plain array per field, so the beta chain reads stay in the first
// cache level; pairs are evaluated in the general loop's order with its
// values.
//
// A source node's pass recomputes every beta it reads (its ancestors in the
// walk up, every other node from its parent in tree order) and writes only
// its own candidate array, so the source nodes are split into contiguous
// ranges that run on threads, each with its own beta and mark arrays. After
// the last source node the betas are the same whatever came before; a mark
// is that of the last range that set it.
void CompactPairLoop(std::vector<TreeEntry>& tree, const CompactBound& bound, bool exact, int m,
                     int32_t max_alpha) {
    const int size = static_cast<int>(tree.size());
    std::vector<int> dad_array(tree.size()), min_cost_array(tree.size());
    int* const dad = dad_array.data();
    int* const min_cost = min_cost_array.data();
    for (std::size_t t = 0; t < tree.size(); t++) {
        dad[t] = tree[t].dad;
        min_cost[t] = tree[t].min_cost;
    }
    const auto scan_sources = [&, dad, min_cost](int first, int last, int* beta, int* mark) {
        for (int f = first; f < last; f++) {
            KlsNode* from = tree[static_cast<size_t>(f)].node;
            if (f != 0) {
                // Beta of every ancestor: the largest edge weight on its path to `from`.
                beta[f] = INT_MIN;
                for (int child = f; dad[child] >= 0; child = dad[child]) {
                    beta[dad[child]] = std::max(beta[child], min_cost[child]);
                    mark[dad[child]] = f;
                }
            }
            const int from_dad = dad[f];
            KlsCandidate* array = from->Candidates;
            int count = 0;
            const std::size_t fs = static_cast<std::size_t>(f);
            for (int t = 0; t < size; t++) {
                if (t == f)
                    continue;
                KlsNode* to = tree[static_cast<size_t>(t)].node;
                int cost = exact ? PiCostFn(from, to) : bound(fs, static_cast<std::size_t>(t));
                std::int64_t d;
                if (f == 0)
                    d = t == from_dad ? 0 : static_cast<std::int64_t>(cost) - from->NextMinCost;
                else if (t == 0)
                    d = dad[0] == f ? 0 : static_cast<std::int64_t>(cost) - tree[0].node->NextMinCost;
                else {
                    if (mark[t] != f)
                        beta[t] = std::max(min_cost[t], beta[dad[t]]);
                    d = static_cast<std::int64_t>(cost) - beta[t];
                }
                if (d > max_alpha ||
                    (!exact && count == m &&
                     (array[m - 1].Alpha < d ||
                      (array[m - 1].Alpha == d && array[m - 1].Cost <= cost))))
                    continue;
                int alpha = 0;
                if (exact) {
                    alpha = from_dad == t || dad[t] == f ? 0 : ClampToInt32(d);
                } else if (from_dad == t || dad[t] == f) {
                    cost = from_dad == t ? min_cost[f] : min_cost[t];
                } else {
                    const int exact_cost = bound.cost(fs, static_cast<std::size_t>(t), from, to);
                    d += static_cast<std::int64_t>(exact_cost) - cost;
                    cost = exact_cost;
                    if (d > max_alpha)
                        continue;
                    alpha = ClampToInt32(d);
                }
                if (IsAdmissibleCandidate(from, to))
                    InsertSorted(array, count, m, to, cost, alpha);
            }
        }
    };

    constexpr int kSourcesPerRange = 1024;
    const int ranges = std::max(1, std::min(trovane::setup_thread_count(), size / kSourcesPerRange));
    std::vector<std::vector<int>> betas(static_cast<std::size_t>(ranges)),
        marks(static_cast<std::size_t>(ranges));
    for (int r = 0; r < ranges; r++) {
        std::vector<int>& beta = betas[static_cast<std::size_t>(r)];
        std::vector<int>& mark = marks[static_cast<std::size_t>(r)];
        beta.resize(tree.size());
        mark.resize(tree.size());
        for (std::size_t t = 0; t < tree.size(); t++) {
            beta[t] = tree[t].beta;
            mark[t] = tree[t].mark;
        }
    }
    const auto range_start = [size, ranges](int r) {
        return static_cast<int>(static_cast<std::int64_t>(size) * r / ranges);
    };
    {
        // A range whose thread cannot be started runs here: every range has
        // its own arrays, so the result is the same.
        std::vector<int> here = {0};
        std::vector<std::jthread> threads;
        for (int r = 1; r < ranges; r++) {
            try {
                threads.emplace_back(scan_sources, range_start(r), range_start(r + 1),
                                     betas[static_cast<std::size_t>(r)].data(),
                                     marks[static_cast<std::size_t>(r)].data());
            } catch (const std::system_error&) {
                here.push_back(r);
            }
        }
        for (const int r : here)
            scan_sources(range_start(r), range_start(r + 1), betas[static_cast<std::size_t>(r)].data(),
                         marks[static_cast<std::size_t>(r)].data());
    }
    const std::vector<int>& final_beta = betas.back();
    for (std::size_t t = 0; t < tree.size(); t++) {
        tree[t].beta = final_beta[t];
        for (int r = ranges - 1; r >= 0; r--) {
            const int mark = marks[static_cast<std::size_t>(r)][t];
            if (mark != tree[t].mark || r == 0) {
                tree[t].mark = mark;
                break;
            }
        }
    }
}

}  // namespace

void GenerateAlphaCandidates(int32_t m, int32_t max_alpha, int symmetric) {
    if (TraceLevel >= 2)
        PrintTrace("Generating candidates ... ");
    FreeCandidateArrays();
    KlsNode* n = HeadNode;
    do {
        n->MarkNode = nullptr;
    } while ((n = n->Suc) != HeadNode);

    if (m <= 0) {
        AddTourEdgeCandidates();
        n = HeadNode;
        do {
            if (n->Candidates == nullptr)
                FatalError("MAX_CANDIDATES = 0: No candidates");
        } while ((n = n->Suc) != HeadNode);
        return;
    }

    n = HeadNode;
    do {
        n->Candidates = new KlsCandidate[static_cast<size_t>(m) + 1]();
    } while ((n = n->Suc) != HeadNode);

    // The pair loop touches every node once per source node. The tree data it
    // reads (parent, edge cost, memoised beta, mark) is mirrored in a compact
    // array in list order, so a pair costs little more than its cost bound;
    // the values and their order of evaluation are those of the node fields,
    // which get the final Beta and MarkNode back at the end.
    std::vector<TreeEntry> tree;
    tree.reserve(static_cast<size_t>(Dimension));
    std::vector<int> index_of(static_cast<size_t>(Dimension) + 1, -1);
    n = HeadNode;
    do {
        index_of[static_cast<size_t>(n->Id)] = static_cast<int>(tree.size());
        tree.push_back(TreeEntry{n, -1, n->MinCost, n->Beta, -1, false});
    } while ((n = n->Suc) != HeadNode);
    bool any_input_tour = false;
    for (TreeEntry& e : tree) {
        if (e.node->Dad != nullptr) {
            e.dad = index_of[static_cast<size_t>(e.node->Dad->Id)];
            e.required_to_dad = RequiredEdge(e.node, e.node->Dad);
        }
        any_input_tour = any_input_tour || e.node->InputTourSuc != nullptr;
    }
    const int size = static_cast<int>(tree.size());
    // Without fixed edges no pair is required and the bound comes from
    // compact coordinates.
    const bool compact = CompactBoundApplies();
    CompactBound bound;
    if (compact) {
        bound.Reset(tree.size());
        for (std::size_t i = 0; i < tree.size(); i++)
            bound.Set(i, tree[i].node);
    }

    // Without a bound every pair's exact cost is taken; from a stored
    // matrix and with no edge required, the plain loop applies.
    const bool plain = !any_input_tour && (compact || (LowerBoundFn == nullptr && PiCostFn == D_Matrix &&
                                                       Salesmen == 1 &&
                                                       (ProblemType == ProblemTypeCode::TSP ||
                                                        ProblemType == ProblemTypeCode::HCP ||
                                                        ProblemType == ProblemTypeCode::HPP) &&
                                                       NoRequiredEdges()));
    if (plain)
        CompactPairLoop(tree, bound, !compact, m, max_alpha);
    for (int f = plain ? size : 0; f < size; f++) {
        KlsNode* from = tree[static_cast<size_t>(f)].node;
        if (f != 0) {
            // Beta of every ancestor: the largest edge weight on its path to `from`.
            tree[static_cast<size_t>(f)].beta = INT_MIN;
            for (int child = f; tree[static_cast<size_t>(child)].dad >= 0;) {
                const TreeEntry& c = tree[static_cast<size_t>(child)];
                TreeEntry& up = tree[static_cast<size_t>(c.dad)];
                up.beta = c.required_to_dad ? c.beta : std::max(c.beta, c.min_cost);
                up.mark = f;
                child = c.dad;
            }
        }
        const int from_dad = tree[static_cast<size_t>(f)].dad;
        KlsCandidate* array = from->Candidates;
        int count = 0;
        for (int t = 0; t < size; t++) {
            if (t == f)
                continue;
            TreeEntry& te = tree[static_cast<size_t>(t)];
            KlsNode* to = te.node;
            const bool required = !compact && RequiredEdge(from, to);
            bool exact = required || LowerBoundFn == nullptr;
            int cost = exact     ? PiCostFn(from, to)
                       : compact ? bound(static_cast<std::size_t>(f), static_cast<std::size_t>(t))
                                 : LowerBoundFn(from, to);
            std::int64_t d;
            if (f == 0)
                d = t == from_dad ? 0 : static_cast<std::int64_t>(cost) - from->NextMinCost;
            else if (t == 0)
                d = te.dad == f ? 0 : static_cast<std::int64_t>(cost) - to->NextMinCost;
            else {
                if (te.mark != f) {
                    const int dad_beta = tree[static_cast<size_t>(te.dad)].beta;
                    te.beta = te.required_to_dad ? dad_beta : std::max(te.min_cost, dad_beta);
                }
                d = static_cast<std::int64_t>(cost) - te.beta;
            }
            // Most pairs fail the alpha tests, which reject them whatever the
            // exclusion tests below would say: decide those first.
            if (!required && !(any_input_tour && InInputTour(from, to)) &&
                (d > max_alpha ||
                 (!exact && count == m &&
                  (array[m - 1].Alpha < d ||
                   (array[m - 1].Alpha == d && array[m - 1].Cost <= cost)))))
                continue;

            bool keep = true;
            int alpha = 0;
            if (required) {
                alpha = INT_MIN;
            } else if (from->FixedPartner2 != nullptr || to->FixedPartner2 != nullptr ||
                       Forbidden(from, to)) {
                keep = false;
            } else if (InInputTour(from, to)) {
                alpha = 0;
                if (!exact)
                    cost = PiCostFn(from, to);
            } else if (!exact) {
                if (d > max_alpha)
                    keep = false;
                else if (count == m && (array[m - 1].Alpha < d ||
                                        (array[m - 1].Alpha == d && array[m - 1].Cost <= cost)))
                    keep = false;
                else if (IsTreeEdge(from, to)) {
                    alpha = 0;
                    cost = TreeEdgeCost(from, to);
                } else {
                    int exact_cost = PiCostFn(from, to);
                    d += static_cast<std::int64_t>(exact_cost) - cost;
                    cost = exact_cost;
                    if (d > max_alpha)
                        keep = false;
                    else
                        alpha = ClampToInt32(d);
                }
            } else if (d > max_alpha) {
                keep = false;
            } else {
                alpha = IsTreeEdge(from, to) ? 0 : ClampToInt32(d);
            }
            if (keep && IsAdmissibleCandidate(from, to))
                InsertSorted(array, count, m, to, cost, alpha);
        }
    }
    for (const TreeEntry& e : tree) {
        e.node->Beta = e.beta;
        e.node->MarkNode = e.mark >= 0 ? tree[static_cast<size_t>(e.mark)].node : nullptr;
    }

    AddTourEdgeCandidates();
    if (symmetric)
        SymmetrizeCandidates();
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
