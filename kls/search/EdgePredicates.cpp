// Edge relations shared by the searches and the candidate and tour builders:
// candidate membership, common edges of merge tours, edges a tour may never
// contain, and whether an edge may stay a candidate.
#include "kls/candidates/initial_tour.hpp"
#include "kls/search/search.hpp"

namespace kls {

namespace {

// Scans a candidate list that ends at To == nullptr; a null list contains nothing.
int InArray(const KlsCandidate* array, const KlsNode* b) {
    if (array == nullptr)
        return 0;
    for (const KlsCandidate* c = array; c->To != nullptr; ++c)
        if (c->To == b)
            return 1;
    return 0;
}

// A node is a chain end when it is its chain's head or its tail; a one-node chain is both.
bool IsChainEnd(const KlsNode* n) { return n == n->ChainHead || n == n->ChainTail; }

// Labels every node with the ends of the maximal path of fixed or common
// edges through it, following the first merge tour.
void BuildRequiredEdgeChains() {
    // The start is the successor of the first node whose first-merge-tour edge is neither fixed
    // nor common, so start's incoming edge is free and start heads a chain.
    KlsNode* start = nullptr;
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* t = &NodeArray[i];
        KlsNode* next = t->MergeTourSucs != nullptr ? t->MergeTourSucs[0] : nullptr;
        if (next != nullptr && !FixedOrCommon(t, next)) {
            start = next;
            break;
        }
    }
    // No such edge was found, for example when every merge-tour edge is required or no node has
    // merge successors, so every node becomes its own one-node chain.
    if (start == nullptr) {
        for (int i = 1; i <= Dimension; ++i)
            NodeArray[i].ChainHead = NodeArray[i].ChainTail = &NodeArray[i];
        return;
    }
    KlsNode* head = start;
    int visited = 0;
    do {
        KlsNode* tail = head;
        // Extends the tail along required edges; the start check and the visited count stop it
        // from wrapping past all Dimension nodes.
        while (visited + 1 < Dimension && FixedOrCommon(tail, tail->MergeTourSucs[0]) &&
               tail->MergeTourSucs[0] != start) {
            tail = tail->MergeTourSucs[0];
            ++visited;
        }
        ++visited;
        for (KlsNode* u = head;; u = u->MergeTourSucs[0]) {
            u->ChainHead = head;
            u->ChainTail = tail;
            if (u == tail)
                break;
        }
        // The next chain starts after the tail, whose outgoing edge is free.
        head = tail->MergeTourSucs[0];
    } while (head != start && visited < Dimension);
}

}  // namespace

int IsCandidate(const KlsNode* a, const KlsNode* b) { return InArray(a->Candidates, b); }

int IsBackboneCandidate(const KlsNode* a, const KlsNode* b) {
    return InArray(a->BackboneCandidates, b);
}

// Needs at least two merge tours: a-b is common only if every merge tour has b after a or a after
// b. With two tours, a-b must appear in both.
int IsCommonEdge(const KlsNode* a, const KlsNode* b) {
    if (MergeTourFileCount < 2)
        return 0;
    for (int i = 0; i < MergeTourFileCount; ++i)
        if (b != a->MergeTourSucs[i] && a != b->MergeTourSucs[i])
            return 0;
    return 1;
}

int IsAdmissibleCandidate(KlsNode* a, KlsNode* b) {
    if (Forbidden(a, b))
        return 0;
    // Unless forbidden, edges of the initial or subproblem tour and fixed or common edges are
    // always admissible.
    if (b == a->InitialTourSuc || a == b->InitialTourSuc || b == a->SubproblemTourSuc ||
        a == b->SubproblemTourSuc || Fixed(a, b) || IsCommonEdge(a, b))
        return 1;
    // A node with a second fixed partner takes no other edge.
    if (a->FixedPartner2 != nullptr || b->FixedPartner2 != nullptr)
        return 0;
    // With fewer than two merge tours the required-edge count is the fixed
    // count, which the test above already holds below two, and it cannot
    // fail: test it before scanning the candidate list. With merge tours the
    // count may report an inconsistency, so the scan keeps coming first.
    if (MergeTourFileCount < 2) {
        if ((RequiredEdgeCount(a) == 2 || RequiredEdgeCount(b) == 2) && !IsCandidate(a, b))
            return 0;
    } else if (!IsCandidate(a, b) && (RequiredEdgeCount(a) == 2 || RequiredEdgeCount(b) == 2)) {
        return 0;
    }
    if (MergeTourFileCount <= 1)
        return 1;
    // Chains are built once, on the first call that needs them; a null ChainHead marks them as not
    // yet built.
    if (a->ChainHead == nullptr)
        BuildRequiredEdgeChains();
    // With merge tours, a-b is admissible only when a and b are ends of different chains; joining
    // two ends of one chain is refused.
    if (a->ChainHead == b->ChainHead || !IsChainEnd(a))
        return 0;
    return IsChainEnd(b) ? 1 : 0;
}

int ForbiddenByVariant(const KlsNode* a, const KlsNode* b) {
    using namespace ProblemTypeCode;
    if (b == a->InitialTourSuc || a == b->InitialTourSuc)
        return 0;
    if (a->Id == 0 || b->Id == 0)
        return 0;
    // Asymmetric instances are split at DimensionSaved; an edge inside one half is forbidden. With
    // DimensionSaved 5, the edge 2-4 is forbidden and the edge 2-7 is allowed.
    if (Asymmetric && (a->Id > DimensionSaved) == (b->Id > DimensionSaved))
        return 1;
    // For SOP, the edge between node 1 and node Dimension + 1 is forbidden.
    if (ProblemType == SOP &&
        ((a->Id == 1 && b->Id == Dimension + 1) || (b->Id == 1 && a->Id == Dimension + 1)))
        return 1;
    if (a->ChainHead != nullptr && !Fixed(a, b) && !IsCommonEdge(a, b)) {
        if (a->ChainHead == b->ChainHead || !IsChainEnd(a) || !IsChainEnd(b))
            return 1;
    }
    if (Salesmen > 1) {
        // The depot rules apply only when Dimension equals DimensionSaved and there is at most one
        // merge tour; otherwise the function returns 0 before the pickup-delivery rules.
        if (!(Dimension == DimensionSaved && MergeTourFileCount <= 1))
            return 0;
        const int S = Salesmen;
        // A route tag clashes with a depot when the tag is nonzero and is neither that depot nor
        // (depot % S) + 1. With S = 3 and depot 3, tags 0, 3 and 1 pass and tag 2 clashes.
        auto clash = [S](int tag, int depot) {
            return tag != 0 && tag != depot && tag != (depot % S) + 1;
        };
        const int da = a->DepotNumber, db = b->DepotNumber;
        const int ra = a->RouteTag, rb = b->RouteTag;
        if (da == 0 && db == 0)
            return 0;
        if (da == 0)
            return clash(ra, db) ? 1 : 0;
        if (db == 0)
            return clash(rb, da) ? 1 : 0;
        // Two depot nodes are never joined when MtspMinSize is positive.
        if (MtspMinSize > 0)
            return 1;
        if (clash(rb, da))
            return 1;
        return clash(ra, db) ? 1 : 0;
    }
    // Pickup-delivery variants map a node with Id above BaseDimension to NodeArray[Id -
    // BaseDimension]; the LIFO checks apply only to PDTSPL.
    if (ProblemType == PDPTW || ProblemType == PDTSP || ProblemType == PDTSPF ||
        ProblemType == PDTSPL) {
        const bool lifo = ProblemType == PDTSPL;
        const KlsNode* D = DepotNode;
        if (a->Id > BaseDimension) {
            const KlsNode* N = &NodeArray[a->Id - BaseDimension];
            if (N == D && b->Delivery != 0)
                return 1;
            if (N->Pickup != 0) {
                if (b == D)
                    return 1;
                if (!lifo)
                    return 0;
                if (b->Delivery != 0 && b->Delivery != N->Id)
                    return 1;
            } else if (!lifo) {
                return 0;
            }
            return (N->Delivery != 0 && b->Pickup == N->Id) ? 1 : 0;
        }
        // Here a is not a copy, so b's base node is read instead.
        const KlsNode* N = &NodeArray[b->Id - BaseDimension];
        if (a == D && N->Pickup != 0)
            return 1;
        if (a->Delivery == 0) {
            if (!lifo)
                return 0;
            return (a->Pickup != 0 && a->Id == N->Delivery) ? 1 : 0;
        }
        if (N == D)
            return 1;
        if (!lifo)
            return 0;
        if (a->Pickup != 0 && a->Id == N->Delivery)
            return 1;
        return (N->Pickup != 0 && a->Id != N->Pickup) ? 1 : 0;
    }
    return 0;
}

}  // namespace kls
