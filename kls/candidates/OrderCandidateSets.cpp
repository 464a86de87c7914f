// Alpha values for candidate graphs that are already present (Delaunay,
// POPMUSIC, files): path-maximum queries on the 1-tree answered with jump
// pointers over chains of single children; then sorting and trimming.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

// Tree preparation, indexed by node Id: depth below the root of the tree
// without the special node, jump target (the parent of the top of the node's
// chain of single children; null above the root) and the chain's top node.
std::vector<int> Depth;
std::vector<KlsNode*> Jump;
std::vector<KlsNode*> Chain;

// Yields alpha INT_MAX, but is tested after FixedOrCommon, so a fixed or common pair still gets
// INT_MIN.
bool Excluded(KlsNode* a, KlsNode* b) {
    return a->FixedPartner2 != nullptr || b->FixedPartner2 != nullptr || Forbidden(a, b);
}

// Alpha of `to` in `from`'s array, or nothing when `from` does not list `to`.
const KlsCandidate* FindCandidate(const KlsNode* from, const KlsNode* to) {
    if (from->Candidates == nullptr)
        return nullptr;
    // A candidate array ends at an entry whose To is null.
    for (const KlsCandidate* c = from->Candidates; c->To != nullptr; c++)
        if (c->To == to)
            return c;
    return nullptr;
}

// Afterwards a node's Beta is the largest MinCost on the path from it up to its jump target (up to
// the root when that is null), with INT_MIN standing for fixed or common edges.
void PrepareTree() {
    const size_t size = static_cast<size_t>(Dimension) + 1;
    Depth.assign(size, 0);
    Jump.assign(size, nullptr);
    Chain.assign(size, nullptr);
    KlsNode* n = HeadNode;
    do {
        n->ChildCount = 0;
    } while ((n = n->Suc) != HeadNode);
    // HeadNode stays outside the tree; the root's Beta INT_MIN never raises a maximum.
    KlsNode* root = HeadNode->Suc;
    root->Beta = INT_MIN;
    Chain[root->Id] = root;
    // Reads the parent's depth, so the Suc order must list each parent before its children.
    for (n = root->Suc; n != HeadNode; n = n->Suc) {
        Depth[n->Id] = Depth[n->Dad->Id] + 1;
        n->Beta = FixedOrCommon(n, n->Dad) ? INT_MIN : n->MinCost;
        n->Dad->ChildCount++;
        Jump[n->Id] = n->Dad;
        Chain[n->Id] = n;
    }
    // The parent, met earlier, already holds its compressed values. On a chain r, a, b where r has
    // only a and a only b, b ends with Jump null, Chain r and Beta max(MinCost a, MinCost b).
    for (n = root->Suc; n != HeadNode; n = n->Suc) {
        KlsNode* dad = n->Dad;
        if (dad->ChildCount == 1) {
            Jump[n->Id] = Jump[dad->Id];
            Chain[n->Id] = Chain[dad->Id];
            n->Beta = std::max(n->Beta, dad->Beta);
        }
    }
}

// The tree preparation lives only for one ordering pass.
void ReleaseTree() {
    Depth = {};
    Jump = {};
    Chain = {};
}

// A null jump target counts as -1, so the other node is lifted instead.
int JumpDepth(const KlsNode* n) {
    const KlsNode* j = Jump[n->Id];
    return j == nullptr ? -1 : Depth[j->Id];
}

}  // namespace

// Largest edge cost on the tree path from a to b: lifts whichever node's jump target is deeper,
// folding in its Beta, until both share one target.
int32_t TreePathBottleneck(KlsNode* a, KlsNode* b) {
    if (b == a->Dad)
        return a->MinCost;
    if (a == b->Dad)
        return b->MinCost;
    if (a == HeadNode)
        return a->NextMinCost;
    if (b == HeadNode)
        return b->NextMinCost;
    int32_t beta = INT_MIN;
    while (Jump[a->Id] != Jump[b->Id]) {
        if (JumpDepth(a) >= JumpDepth(b)) {
            beta = std::max(beta, a->Beta);
            a = Jump[a->Id];
        } else {
            beta = std::max(beta, b->Beta);
            b = Jump[b->Id];
        }
    }
    if (a == b)
        return beta;
    // Different chains below the shared target: each Beta covers its node's whole way up, e.g.
    // beta 3 with Betas 7 and 4 gives 7.
    if (Chain[a->Id] != Chain[b->Id])
        return std::max({beta, a->Beta, b->Beta});
    if (Depth[a->Id] > Depth[b->Id])
        std::swap(a, b);
    // b's Beta covers b..a and a..target; if a's is smaller, the maximum lies on b..a and equals
    // b's Beta, otherwise those edges are walked.
    if (a->Beta < b->Beta)
        return std::max(beta, b->Beta);
    for (; b != a; b = b->Dad)
        beta = std::max(beta, b->MinCost);
    return beta;
}

void OrderCandidateSets(int32_t m, int32_t max_alpha, int symmetric) {
    if (TraceLevel >= 2)
        PrintTrace("Ordering candidates ... ");
    const bool delaunay_extended =
        CandidateSetKind == CandidateSetCode::DELAUNAY && !DelaunayPure;
    KlsNode* n;
    // With trimming on, tree edges and HeadNode's AuxNext link are entered both ways before alphas
    // are set.
    if (m > 0) {
        n = HeadNode;
        do {
            if (n->Dad != nullptr) {
                AppendCandidate(n, n->Dad, n->MinCost, 0);
                AppendCandidate(n->Dad, n, n->MinCost, 0);
            }
        } while ((n = n->Suc) != HeadNode);
        if (HeadNode->AuxNext != nullptr) {
            AppendCandidate(HeadNode, HeadNode->AuxNext, HeadNode->NextMinCost, 0);
            AppendCandidate(HeadNode->AuxNext, HeadNode, HeadNode->NextMinCost, 0);
        }
    }
    PrepareTree();

    // Only a processed node's entries hold final alphas, so only then is the reverse alpha copied
    // instead of queried.
    std::vector<char> processed(static_cast<size_t>(Dimension) + 1, 0);
    n = HeadNode;
    do {
        if (n->Candidates == nullptr) {
            processed[n->Id] = 1;
            continue;
        }
        for (KlsCandidate* c = n->Candidates; c->To != nullptr; c++) {
            KlsNode* to = c->To;
            int alpha;
            const KlsCandidate* back = nullptr;
            if (FixedOrCommon(n, to)) {
                alpha = INT_MIN;
            } else if (Excluded(n, to)) {
                alpha = INT_MAX;
            } else if (processed[to->Id] && (back = FindCandidate(to, n)) != nullptr) {
                alpha = back->Alpha;
            } else {
                int32_t beta = TreePathBottleneck(n, to);
                // Cost 120 with bottleneck 100 gives 20, cost 90 gives 0.
                alpha = beta == INT_MIN
                            ? INT_MAX
                            : ClampToInt32(std::max<std::int64_t>(
                                  0, static_cast<std::int64_t>(c->Cost) - beta));
            }
            if (delaunay_extended && alpha > max_alpha)
                alpha = INT_MAX;
            c->Alpha = alpha;
        }
        processed[n->Id] = 1;
    } while ((n = n->Suc) != HeadNode);

    if (m < 1) {
        NormalizeCandidateSet();
    } else {
        if (delaunay_extended) {
            // Extend every node by its neighbours' neighbours that are near
            // enough in alpha; only the entries present before this step count.
            std::vector<int> original(static_cast<size_t>(Dimension) + 1, 0);
            // seen[y] == d marks y as tried for d without clearing between nodes.
            std::vector<KlsNode*> seen(static_cast<size_t>(Dimension) + 1, nullptr);
            std::vector<char> done(static_cast<size_t>(Dimension) + 1, 0);
            n = HeadNode;
            do {
                original[n->Id] = CandidateCount(n->Candidates);
            } while ((n = n->Suc) != HeadNode);
            KlsNode* d = HeadNode;
            do {
                for (int i = 0; i < original[d->Id]; i++) {
                    KlsNode* x = d->Candidates[i].To;
                    for (int j = 0; j < original[x->Id]; j++) {
                        KlsNode* y = x->Candidates[j].To;
                        if (y == d || seen[y->Id] == d)
                            continue;
                        seen[y->Id] = d;
                        if (IsCandidate(d, y))
                            continue;
                        if (FixedOrCommon(d, y)) {
                            AppendCandidate(d, y, PiCostFn(d, y), INT_MIN);
                            continue;
                        }
                        if (Excluded(d, y))
                            continue;
                        // Otherwise a y already extended that still lacks d is skipped; the rest
                        // get a computed alpha kept only up to max_alpha.
                        if (const KlsCandidate* back = FindCandidate(y, d)) {
                            if (back->Alpha <= max_alpha)
                                AppendCandidate(d, y, PiCostFn(d, y), back->Alpha);
                        } else if (!done[y->Id]) {
                            int32_t beta = TreePathBottleneck(d, y);
                            if (beta == INT_MIN)
                                continue;
                            std::int64_t alpha = std::max<std::int64_t>(
                                0, static_cast<std::int64_t>(PiCostFn(d, y)) - beta);
                            if (alpha <= max_alpha)
                                AppendCandidate(d, y, PiCostFn(d, y), static_cast<int>(alpha));
                        }
                    }
                }
                done[d->Id] = 1;
            } while ((d = d->Suc) != HeadNode);
        }
        NormalizeCandidateSet();
        TrimCandidates(m);
    }
    // Path data is dropped before tour edges are added.
    ReleaseTree();
    AddTourEdgeCandidates();
    if (symmetric)
        SymmetrizeCandidates();
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
