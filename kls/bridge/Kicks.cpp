// The random K-swap kick that perturbs a run's better tour before a trial:
// K tour edges chosen near each other (by short random walks over candidate
// edges) are removed and the segments reconnected as one cycle.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {

namespace {

// Number of steps in each random walk over candidate edges that picks the next kick node.
constexpr int kWalkSteps = 100;

// A kick may cut the edge (n, n.Suc) when it is free and n is not chosen yet.
bool KickableNode(const KlsNode* n) {
    // DegreeExcess doubles as the chosen mark. RandomKSwapKick clears it on every tour node and
    // sets it to 1 on each node it picks, so a node is never picked twice.
    return n->DegreeExcess == 0 && !FixedOrCommon(n, n->Suc);
}

std::int64_t KickEdgeWeight(KlsNode* n) {
    // Measures how far the node's tour edge costs above the node's MinCost; a larger value marks a
    // more expensive edge to cut.
    return static_cast<std::int64_t>(CostFn(n, n->Suc)) - n->MinCost;
}

}  // namespace

// qsort comparator that orders kick nodes by ascending Rank, which is their position along the
// tour from the old HeadNode.
int CompareKickNodes(const void* a, const void* b) {
    const int ra = (*static_cast<KlsNode* const*>(a))->Rank;
    const int rb = (*static_cast<KlsNode* const*>(b))->Rank;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

KlsNode* RandomKickStart() {
    KlsNode* n;
    // With a subproblem, the start is reached by walking a random number of Suc steps from
    // HeadNode, which keeps it on the current tour. Otherwise a node index 1..Dimension is drawn
    // directly.
    if (SubproblemSize != 0) {
        n = HeadNode;
        for (std::uint32_t steps = NextRandom() % static_cast<std::uint32_t>(Dimension); steps > 0;
             --steps)
            n = n->Suc;
    } else {
        n = &NodeArray[1 + NextRandom() % static_cast<std::uint32_t>(Dimension)];
    }
    // Scans at most Dimension nodes along the tour; nullptr means no kickable edge was found.
    for (int i = 0; i < Dimension; ++i, n = n->Suc) {
        if (KickableNode(n))
            return n;
    }
    return nullptr;
}

void RandomKSwapKick(int K) {
    if (K < 1 || HeadNode == nullptr)
        return;
    std::vector<KlsNode*> s(static_cast<std::size_t>(K), nullptr);
    {
        KlsNode* n = HeadNode;
        int rank = 0;
        do {
            n->DegreeExcess = 0;
            n->Rank = ++rank;
            n = n->Suc;
        } while (n != HeadNode);
    }

    KlsNode* first = nullptr;
    std::int64_t best_weight = 0;
    // The draw count grows with size: Dimension 5000 gives 5000/1000 + 10 = 15 draws, and the most
    // expensive kickable edge among them becomes the first cut.
    const int draws = Dimension / 1000 + 10;
    for (int i = 0; i < draws; ++i) {
        KlsNode* n = RandomKickStart();
        if (n == nullptr)
            break;
        const std::int64_t weight = KickEdgeWeight(n);
        if (first == nullptr || weight > best_weight) {
            first = n;
            best_weight = weight;
        }
    }
    if (first == nullptr)
        first = RandomKickStart();
    if (first == nullptr)
        return;
    s[0] = first;
    HeadNode = first;
    first->DegreeExcess = 1;

    for (int count = 1; count < K; ++count) {
        KlsNode* remembered = nullptr;
        KlsNode* previous = nullptr;
        KlsNode* current = s[0];
        for (int step = 0; step < kWalkSteps; ++step) {
            const KlsCandidate* candidates = current->Candidates;
            std::uint32_t c = 0;
            if (candidates != nullptr)
                while (candidates[c].To != nullptr)
                    ++c;
            if (c == 0)
                break;
            const std::uint32_t r = NextRandom() % c;
            // An r of 0 or 1 both pick the first candidate; with c = 5, r = 0..4 maps to indexes
            // 0, 0, 1, 2, 3.
            KlsNode* next = candidates[r <= 1 ? 0 : r - 1].To;
            // A step back to the node just left is skipped but still counts as one of the
            // kWalkSteps.
            if (next == previous)
                continue;
            previous = current;
            current = next;
            if (KickableNode(current))
                remembered = current;
        }
        if (remembered == nullptr)
            remembered = RandomKickStart();
        // When no further node can be found, the kick goes on with the count already chosen.
        if (remembered == nullptr) {
            K = count;
            break;
        }
        s[static_cast<std::size_t>(count)] = remembered;
        remembered->DegreeExcess = 1;
    }

    // Only kicks of four or more edges reconnect the tour. With the nodes sorted by tour order,
    // a(i+2) is linked to the old successor of a(i). For K = 4 this gives a0 -> o2..a3 -> o1..a2
    // -> o0..a1 -> o3..a0, one cycle. Each junction steps back one segment, so every K yields a
    // single cycle and no segment is reversed.
    if (K > 3) {
        std::qsort(s.data(), static_cast<std::size_t>(K), sizeof(KlsNode*), CompareKickNodes);
        std::vector<KlsNode*> o(static_cast<std::size_t>(K));
        for (int i = 0; i < K; ++i)
            o[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)]->Suc;
        for (int i = 0; i < K; ++i) {
            KlsNode* a = s[static_cast<std::size_t>((i + 2) % K)];
            a->Suc = o[static_cast<std::size_t>(i)];
            o[static_cast<std::size_t>(i)]->Pred = a;
        }
    }
}

}  // namespace kls
