// The initial tour of a trial: a kicked copy of the run's best tour, one of
// the construction algorithms, or the random walk over candidate edges that
// prefers initial-tour, fixed, common and recorded-tour edges.
#include <cstdint>

#include "kls/setup/fatal.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variants.hpp"

namespace kls {
namespace {

// Restarts of the walk before it gives up on fixed edges or forbidden pairs
// that leave no admissible tour.
int WalkRestartLimit() { return 10 * Dimension + 100; }

// A node counts as visited while its DegreeExcess is nonzero. Walk clears the field on every node
// first and sets it to 1 on each node it places, so during the walk the field is only this mark.
bool Visited(const KlsNode* n) { return n->DegreeExcess != 0; }

// True when a and b are joined in the current or the previous recorded tour, in either direction,
// so the order of a and b does not matter.
bool RecordedTourEdge(const KlsNode* a, const KlsNode* b) {
    return b == a->RecordedSuc || b == a->PrevRecordedSuc || a == b->RecordedSuc ||
           a == b->PrevRecordedSuc;
}

// Collects Last's unvisited candidates that pass `accept` into the AuxNext
// chain (each new one in front); returns the chain's length.
template <typename Accept>
int CollectAlternatives(KlsNode* last, KlsNode*& chain, Accept accept) {
    int count = 0;
    chain = nullptr;
    // last->Candidates must be non-null here, and Walk checks that before calling. Each accepted
    // node is pushed to the front, so the chain holds the accepted candidates in reverse list
    // order; the uniform pick in Walk does not depend on that order.
    for (KlsCandidate* c = last->Candidates; c->To != nullptr; c++) {
        KlsNode* n = c->To;
        if (Visited(n) || !accept(c))
            continue;
        n->AuxNext = chain;
        chain = n;
        count++;
    }
    return count;
}

// One walk; false when it must restart from its last node.
bool Walk(KlsNode*& restart_from) {
    // Clears every visited mark, so a restarted walk begins with nothing placed.
    KlsNode* n = HeadNode;
    do {
        n->DegreeExcess = 0;
    } while ((n = n->Suc) != HeadNode);

    // The walk must start at a node with at most one required edge. If every node has two, the
    // full loop stops with first back at HeadNode.
    KlsNode* first = HeadNode;
    while (RequiredEdgeCount(first) > 1) {
        first = first->Suc;
        if (first == HeadNode)
            break;
    }
    HeadNode = first;
    KlsNode* last0 = first->Pred;
    // Each other node with two required edges is relinked after last0, which is first's old
    // predecessor. next is read before the call because Follow moves x.
    for (KlsNode* x = first; x != last0;) {
        KlsNode* next = x->Suc;
        if (x != first && RequiredEdgeCount(x) == 2)
            Follow(x, last0);
        x = next;
    }

    first->DegreeExcess = 1;
    KlsNode* last = first;
    // Initial-tour edges steer only the first trial. Recorded-tour edges steer later trials,
    // except for HCP and HPP.
    const bool initial_tour = HeadNode->InitialTourSuc != nullptr && CurrentTrial == 1;
    const bool recorded = CurrentTrial > 1 && ProblemType != ProblemTypeCode::HCP &&
                          ProblemType != ProblemTypeCode::HPP;
    // i counts the steps taken, and a one-node list skips the loop. The loop ends once the node
    // just placed is directly followed by first.
    for (int64_t i = 0; first->Suc != first;) {
        i++;
        KlsNode* chain = nullptr;
        int count = 0;
        bool fallback = last->Candidates == nullptr;
        if (!fallback) {
            // The tiers are tried in order until one yields any node: the initial-tour successor
            // during the first Dimension * InitialTourFraction steps (Dimension 1000 and fraction
            // 0.3 give steps 1 to 300), fixed partners, common edges of two or more merge tours,
            // recorded-tour edges of alpha 0, then any unvisited candidate. Only the last two
            // tiers skip nodes with two required edges.
            if (initial_tour && static_cast<double>(i) <= Dimension * InitialTourFraction)
                count = CollectAlternatives(last, chain, [&](const KlsCandidate* c) {
                    return c->To == last->InitialTourSuc;
                });
            if (count == 0)
                count = CollectAlternatives(last, chain, [&](const KlsCandidate* c) {
                    return Fixed(last, c->To);
                });
            if (count == 0 && MergeTourFileCount >= 2)
                count = CollectAlternatives(last, chain, [&](const KlsCandidate* c) {
                    return IsCommonEdge(last, c->To) != 0;
                });
            if (count == 0 && recorded)
                count = CollectAlternatives(last, chain, [&](const KlsCandidate* c) {
                    return RequiredEdgeCount(c->To) <= 1 && c->Alpha == 0 &&
                           RecordedTourEdge(last, c->To);
                });
            if (count == 0)
                count = CollectAlternatives(last, chain, [&](const KlsCandidate* c) {
                    return RequiredEdgeCount(c->To) <= 1;
                });
        }
        KlsNode* next = nullptr;
        if (count == 1) {
            next = chain;
        } else if (count > 1) {
            // Picks uniformly along the chain. With count 3 and r 2 it takes two AuxNext links and
            // lands on the first accepted candidate in list order.
            uint32_t r = NextRandom() % static_cast<uint32_t>(count);
            next = chain;
            while (r-- > 0)
                next = next->AuxNext;
        } else {
            // When no candidate qualifies, it takes the first node from last's successor up to
            // first's predecessor that has fewer than two required edges and is not forbidden next
            // to last. If there is none, the walk restarts from last.
            KlsNode* stop = first->Pred;
            for (KlsNode* x = last->Suc;; x = x->Suc) {
                if (RequiredEdgeCount(x) < 2 && !Forbidden(last, x)) {
                    next = x;
                    break;
                }
                if (x == stop)
                    break;
            }
            if (next == nullptr) {
                restart_from = last;
                return false;
            }
        }
        // Follow links next directly after last, and its DegreeExcess mark keeps it out of every
        // later tier.
        Follow(next, last);
        next->DegreeExcess = 1;
        last = next;
        if (next->Suc == first)
            break;
    }
    // The closing edge back to first must also be allowed, or the walk restarts.
    if (last != first && Forbidden(last, first)) {
        restart_from = last;
        return false;
    }
    return true;
}

void RunWalk() {
    for (int restarts = 0;; restarts++) {
        KlsNode* restart_from = nullptr;
        if (Walk(restart_from))
            break;
        // The run stops once a failure comes at restart 10 * Dimension + 100; with Dimension 50
        // that is 601 walks in all.
        if (restarts >= WalkRestartLimit())
            FatalError("Initial tour: the random walk found no admissible tour after %d restarts",
                       restarts);
        // The next walk starts its search for a start node at the node where this one got stuck.
        HeadNode = restart_from;
    }
    // With no trials to follow, the walk's tour is scored here. Each edge's cost has the Pi of
    // both ends taken off, the sum is divided by Precision (12345 with Precision 100 gives 123),
    // and the tour is stored when it beats BetterCost.
    if (MaxTrials == 0) {
        std::int64_t cost = 0;
        KlsNode* n = HeadNode;
        do {
            cost += static_cast<std::int64_t>(CostFn(n, n->Suc)) - n->Pi - n->Suc->Pi;
        } while ((n = n->Suc) != HeadNode);
        cost /= Precision;
        if (BetterCost > cost) {
            BetterCost = cost;
            StoreBetterTour();
        }
    }
}

}  // namespace

int32_t RequiredEdgeCount(KlsNode* node) {
    // Fixed partners give 0, 1 or 2. With fewer than two merge tours, nothing else is required.
    int32_t count = node->FixedPartner2 != nullptr ? 2 : node->FixedPartner1 != nullptr ? 1 : 0;
    if (MergeTourFileCount < 2)
        return count;
    bool common = false;
    // A merge-tour edge counts only when it is a common edge, stays inside the node's subproblem
    // and is not already a fixed edge, so no edge is counted twice.
    KlsNode* s = node->MergeTourSucs != nullptr ? node->MergeTourSucs[0] : nullptr;
    if (s != nullptr && s != node->FixedPartner1 && s != node->FixedPartner2 &&
        s->SubproblemId == node->SubproblemId && IsCommonEdge(node, s)) {
        count++;
        common = true;
    }
    KlsNode* p = node->MergeTourPred;
    if (p != nullptr && node != p->FixedPartner1 && node != p->FixedPartner2 &&
        p->SubproblemId == node->SubproblemId && IsCommonEdge(p, node)) {
        count++;
        common = true;
    }
    // Common edges that push the count past two make the required edges impossible to satisfy, and
    // that is fatal.
    if (common && count > 2)
        FatalError("Node %d has more than two required candidate edges", node->Id);
    return count;
}

void ConstructInitialTour() {
    // Later trials with kicks relink the list into the recorded tour's order by following
    // RecordedSuc from HeadNode. They then apply Kicks random kicks of type KickType and skip the
    // walk.
    if (KickType > 0 && Kicks > 0 && CurrentTrial > 1) {
        for (KlsNode* n = HeadNode; n->RecordedSuc != HeadNode; n = n->RecordedSuc)
            Follow(n->RecordedSuc, n);
        for (int i = 0; i < Kicks; i++)
            RandomKSwapKick(KickType);
        return;
    }
    // On the first trial a construction runs when there is no initial tour or only part of it is
    // to be used. Its cost is stored as the better tour when no trials follow, and with an initial
    // tour the walk still runs afterwards.
    if (CurrentTrial == 1 &&
        (HeadNode->InitialTourSuc == nullptr || InitialTourFraction < 1.0) &&
        InitialTourAlgorithm <= kTspdlTour) {
        std::int64_t cost = 0;
        switch (InitialTourAlgorithm) {
        case kBoruvkaTour:
        case kGreedyTour:
        case kNearestNeighborTour:
        case kQuickBoruvkaTour:
            cost = GreedyTour();
            break;
        case kMooreTour:
        case kSierpinskiTour:
            cost = SpaceFillingCurveTour(InitialTourAlgorithm);
            break;
        case kCtspTour:
            cost = CTSP_InitialTour();
            break;
        case kCvrpTour:
            cost = CVRP_InitialTour();
            break;
        case kMtspTour:
            cost = MTSP_InitialTour();
            break;
        case kSopTour:
            cost = SOP_InitialTour();
            break;
        case kTspdlTour:
            cost = TSPDL_InitialTour();
            break;
        default:
            break;
        }
        if (MaxTrials == 0) {
            BetterCost = cost;
            StoreBetterTour();
        }
        if (HeadNode->InitialTourSuc == nullptr)
            return;
    }
    // The walk is reached by algorithms beyond kTspdlTour, by later trials without kicks and by a
    // first trial that has an initial tour.
    RunWalk();
}

}  // namespace kls
