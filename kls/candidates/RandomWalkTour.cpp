// A randomised merge of two tours: the current tour (A) and the tour given by
// the AuxNext links (B), preferring edges of both and balancing the two.
#include <climits>
#include <cstdint>
#include <vector>

#include "kls/candidates/initial_tour.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {
namespace {

// Builds a tour by a walk from a random node to unvisited neighbours in tour A (the saved
// Pred/Suc) or tour B (AuxPrev/AuxNext). Meanwhile Pred/Suc hold a circular list of the unvisited
// nodes and DegreeExcess marks visited ones, so the walk is kept in a vector and written back at
// the end. Balance counts A-only minus B-only steps and steers scores toward the tour used less.
int Balance = 0;
KlsNode* Pointer = nullptr;  // into the list of unvisited nodes

bool Unvisited(const KlsNode* n) { return n != nullptr && n->DegreeExcess == 0; }

// Removes n from the unvisited list and marks it visited; Pointer moves past n, or becomes null
// after the last node.
void Unlink(KlsNode* n) {
    if (Pointer == n)
        Pointer = n->Suc != n ? n->Suc : nullptr;
    n->Pred->Suc = n->Suc;
    n->Suc->Pred = n->Pred;
    n->DegreeExcess = 1;
}

// Unvisited A- and B-neighbours of n, a B-neighbour equal to an A-neighbour
// counted once.
int FreeNeighbours(const KlsNode* n) {
    const KlsNode* a[2] = {n->SavedPred, n->SavedSuc};
    const KlsNode* b[2] = {n->AuxPrev, n->AuxNext};
    int count = 0;
    for (const KlsNode* x : a)
        count += Unvisited(x) ? 1 : 0;
    for (const KlsNode* x : b)
        if (x != a[0] && x != a[1] && Unvisited(x))
            count++;
    return count;
}

}  // namespace

void RandomWalkTour() {
    Balance = 0;
    KlsNode* n = HeadNode;
    do {
        // Saves A's links, since Pred/Suc become the unvisited list, and derives AuxPrev so that B
        // can be read both ways.
        n->SavedSuc = n->Suc;
        n->SavedPred = n->Pred;
        n->AuxNext->AuxPrev = n;
        n->DegreeExcess = 0;
    } while ((n = n->Suc) != HeadNode);

    uint32_t steps = NextRandom() % static_cast<uint32_t>(Dimension);
    KlsNode* start;
    if (Dimension == DimensionSaved) {
        start = &NodeArray[steps + 1];
    } else {
        start = HeadNode;
        while (steps-- > 0)
            start = start->Suc;
    }
    // Skips up to Dimension nodes that have a DepotNumber or RouteTag, so the walk starts at an
    // ordinary node when one exists.
    for (int i = 0; i < Dimension && (start->DepotNumber != 0 || start->RouteTag != 0); i++)
        start = start->Suc;
    if (Dimension != DimensionSaved && start->Id <= DimensionSaved)
        start = &NodeArray[start->Id + DimensionSaved];
    HeadNode = start;
    Pointer = start->Suc;
    Unlink(start);

    std::vector<KlsNode*> tour;
    tour.reserve(static_cast<size_t>(Dimension));
    tour.push_back(start);
    KlsNode* last = start;
    while (static_cast<int>(tour.size()) < Dimension) {
        KlsNode* options[4];
        int side[4];  // 1: A-neighbour, -1: B-neighbour, 0: edge of both tours
        int count = 0;
        int64_t best_score = INT64_MIN;
        KlsNode* a[2] = {last->SavedPred, last->SavedSuc};
        KlsNode* b[2] = {last->AuxPrev, last->AuxNext};
        auto consider = [&](KlsNode* x, int kind) {
            if (!Unvisited(x))
                return;
            bool both = kind == 1 && (x == b[0] || x == b[1]);
            int64_t score;
            // A fixed edge or an edge of both tours scores INT_MAX and wins outright. Otherwise,
            // with Balance 2, an A-neighbour with 1 free neighbour scores -3 and a B-neighbour
            // with 2 scores 0, so B is taken and Balance drops to 1.
            if (Fixed(last, x) || both)
                score = INT_MAX;
            else
                score = (kind == 1 ? -Balance : Balance) - FreeNeighbours(x);
            int effect = both ? 0 : kind;
            if (score > best_score) {
                best_score = score;
                count = 0;
            }
            if (score == best_score) {
                options[count] = x;
                side[count] = effect;
                count++;
            }
        };
        consider(a[0], 1);
        consider(a[1], 1);
        for (KlsNode* x : b)
            if (x != a[0] && x != a[1])
                consider(x, -1);
        KlsNode* next;
        if (count > 0) {
            int r = static_cast<int>(NextRandom() % static_cast<uint32_t>(count));
            next = options[r];
            Balance += side[r];
        } else {
            // With no unvisited neighbour, the walk jumps to the first node from Pointer on that
            // is not Forbidden after last, or to Pointer itself if every node is.
            next = Pointer;
            for (KlsNode* x = Pointer;;) {
                if (!Forbidden(last, x)) {
                    next = x;
                    break;
                }
                x = x->Suc;
                if (x == Pointer)
                    break;
            }
        }
        Unlink(next);
        tour.push_back(next);
        last = next;
    }
    const size_t size = tour.size();
    for (size_t i = 0; i < size; i++) {
        tour[i]->Suc = tour[(i + 1) % size];
        tour[(i + 1) % size]->Pred = tour[i];
    }
}

}  // namespace kls
