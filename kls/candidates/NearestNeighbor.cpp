// Nearest-neighbour candidate sets: by KD-tree search over 2-D or 3-D
// coordinates, or by a plain scan (torus distances, no coordinates).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/geographic_wrap.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

// The buffers hold kChunk slots indexed by tree position modulo kChunk, so positions 5 and 8197
// share slot 5; a range handed to plan or apply must not span more than kChunk positions.
constexpr int kChunk = 8192;
constexpr int kAhead = 32;  // positions between a prefetch and its appends

// Each node's search reads only the tree and its own candidates, so the
// nodes are taken in tree order, where neighbouring queries share subtrees;
// with the compact search they are made ahead on threads.
void NearestNeighborPass(int k) {
    // KDTreeNode and KDTreeNearestSearch read this tree until FreeKDTree, after the last append.
    MakeKDTree(1);
    const bool threads = KDTreeSearchIsCompact();
    // Row width of the found buffers; a negative k gives width 0, and with k = 5 slot 3 uses
    // entries 15 to 19.
    const size_t stride = static_cast<size_t>(std::max(k, 0));
    // Per buffer and slot (tree position modulo kChunk): the nodes found.
    std::vector<KlsNode*> found[2];
    std::vector<int> count[2];
    // Only the threaded route reads the buffers; the serial route searches inside apply.
    if (threads) {
        for (int b = 0; b < 2; b++) {
            found[b].assign(static_cast<size_t>(kChunk) * stride, nullptr);
            count[b].assign(static_cast<size_t>(kChunk), 0);
        }
    }
    // Writes the neighbours of positions first..last - 1 into one buffer, which apply reads back
    // by the same buffer index and slot.
    auto plan = [&](int buffer, int first, int last) {
        KDSearch search;
        for (int position = first; position < last; position++) {
            const size_t slot = static_cast<size_t>(position % kChunk);
            search.Reset(k);
            KDTreeNearestSearch(search, KDTreeNode(position), 0, k);
            // Count may be below k, so only the first Count entries of a row are valid.
            count[buffer][slot] = search.Count;
            for (int i = 0; i < search.Count; i++)
                found[buffer][slot * stride + static_cast<size_t>(i)] = search.Result[static_cast<size_t>(i)].Node;
        }
    };
    KDSearch search;
    auto apply = [&](int buffer, int first, int last) {
        for (int position = first; position < last; position++) {
            // Prefetches for the position kAhead later only while it stays inside this range,
            // whose slots this range's plan filled; with last = 8192, positions from 8160 on
            // prefetch nothing.
            if (threads && position + kAhead < last) {
                const size_t ahead = static_cast<size_t>((position + kAhead) % kChunk);
                for (int i = 0; i < count[buffer][ahead]; i++)
                    PrefetchAppendReads(found[buffer][ahead * stride + static_cast<size_t>(i)]);
            }
            KlsNode* n = KDTreeNode(position);
            const size_t slot = static_cast<size_t>(position % kChunk);
            if (!threads) {
                search.Reset(k);
                KDTreeNearestSearch(search, n, 0, k);
            }
            const int total = threads ? count[buffer][slot] : search.Count;
            for (int i = 0; i < total; i++) {
                KlsNode* to = threads ? found[buffer][slot * stride + static_cast<size_t>(i)]
                                      : search.Result[static_cast<size_t>(i)].Node;
                AppendCandidate(n, to, PiCostFn(n, to), 1);
            }
        }
    };
    // Without threads no plan is passed, and apply does every search itself.
    KDTreeInChunks(kChunk, threads ? std::function<void(int, int, int)>(plan) : nullptr, apply);
    FreeKDTree();
}

bool ComparePointsXY(const KlsNode* a, const KlsNode* b) {
    return a->X < b->X || (a->X == b->X && a->Y < b->Y);
}

}  // namespace

void CreateNearestNeighborCandidateSet(int32_t k) {
    if (TraceLevel >= 2)
        PrintTrace("Creating nearest neighbor candidate set ... ");
    NearestNeighborPass(k);
    // Geographic weights get a second full pass with shifted longitudes; both passes append to the
    // same arrays before NormalizeCandidateSet.
    if (WeightType == WeightTypeCode::GEOM || WeightType == WeightTypeCode::GEOM_MEEUS)
        RunShiftedLongitudePass([k] { NearestNeighborPass(k); });
    NormalizeCandidateSet();
    AddTourEdgeCandidates();
    if (MaxCandidatesSymmetric)
        SymmetrizeCandidates();
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

void CreateNNCandidateSet(int32_t k) {
    if (TraceLevel >= 2)
        PrintTrace("Creating NN candidate set ... \n");
    // Walks the Suc ring from HeadNode; the do-while keeps HeadNode even when it is alone.
    std::vector<KlsNode*> nodes;
    KlsNode* n = HeadNode;
    do {
        nodes.push_back(n);
    } while ((n = n->Suc) != HeadNode);
    // Every other node is still offered, so the sort only fixes the offer order, which decides
    // which equally distant nodes are kept.
    std::stable_sort(nodes.begin(), nodes.end(), ComparePointsXY);
    const int count = static_cast<int>(nodes.size());
    const int keep = std::max(k, 0);
    std::vector<std::pair<KlsNode*, std::int64_t>> best(static_cast<size_t>(keep) + 1);
    for (int i = 0; i < count; i++) {
        KlsNode* from = nodes[static_cast<size_t>(i)];
        int kept = 0;
        // Insertion into best by distance: larger entries shift right, the last falling off when
        // full, and a tie never displaces an earlier offer. With keep = 2 and distances 3, 5,
        // offering 4 gives 3, 4; offering 5 returns at j = 2. With keep 0 every offer returns at
        // once.
        auto offer = [&](KlsNode* to) {
            std::int64_t d = DistanceFn(from, to);
            int j = kept;
            while (j > 0 && best[static_cast<size_t>(j - 1)].second > d) {
                if (j < keep)
                    best[static_cast<size_t>(j)] = best[static_cast<size_t>(j - 1)];
                j--;
            }
            if (j >= keep)
                return;
            best[static_cast<size_t>(j)] = {to, d};
            if (kept < keep)
                kept++;
        };
        for (int j = i - 1; j >= 0; j--)
            offer(nodes[static_cast<size_t>(j)]);
        for (int j = i + 1; j < count; j++)
            offer(nodes[static_cast<size_t>(j)]);
        for (int j = 0; j < kept; j++) {
            KlsNode* to = best[static_cast<size_t>(j)].first;
            AppendCandidate(from, to, PiCostFn(from, to), 2);
        }
    }
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
