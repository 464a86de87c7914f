// The KLS search core: the per-instance search storage and its lifetime, the
// two-level tour list with its flips, the move bookkeeping and edge
// predicates, the 2-opt to 5-opt, special, Gain23 and general k-opt move
// searches with cycle patching, and LinKernighan. Used by the bridge (seed, polish,
// recombination) and by the candidate and tour builders (edge predicates).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kls/setup/distance.hpp"
#include "kls/setup/state.hpp"

namespace kls {

struct KlsTourHashTable;
struct KlsSuperSegment;

// One group of consecutive tour nodes of the two-level list.
struct KlsSegment {
    char Reversed;             // orientation bit of the segment
    KlsNode* First;            // member at the physical start
    KlsNode* Last;             // member at the physical end
    KlsSegment* Pred;          // circular segment list
    KlsSegment* Suc;
    int Rank;                  // ordinal in the segment list
    int Size;                  // member nodes
    KlsSuperSegment* Parent;
};

// Second level of the list (always exactly one in practice).
struct KlsSuperSegment {
    char Reversed;
    KlsSegment* First;
    KlsSegment* Last;
    KlsSuperSegment* Pred;
    KlsSuperSegment* Suc;
    int Rank;
    int Size;
};

// One performed flip: removed (t1, t2), (t3, t4); added (t2, t3), (t4, t1).
struct KlsSwapRecord {
    KlsNode* t1;
    KlsNode* t2;
    KlsNode* t3;
    KlsNode* t4;
};

// ---------------------------------------------------------------------------
// Search storage (allocated by AllocateSearchStructures, released by
// FreeSearchStructures).

extern int* BestTour;    // Dimension + 1 ids; [0] repeats the last one
extern int* BetterTour;  // best tour of the current run, same layout
extern KlsTourHashTable* TourHashTable;
extern std::uint32_t* HashRandom;  // one random value per node Id
extern std::uint32_t TourHash;     // XOR over tour edges of the HashRandom products
extern int* CostCacheKeys;         // null for EXPLICIT weights
extern int* CostCacheValues;
extern int CostCacheMask;
extern KlsSwapRecord* SwapStack;
extern int SwapStackCapacity;      // records in SwapStack
extern int SwapCount;
extern int SwapMark;               // UndoSwaps pops down to here

// Work arrays of the k-opt search, cycle patching and move execution.
extern KlsNode** KOptNodes;        // t: the move's nodes from index 1
extern std::int64_t* KOptGains;    // partial path gains without node penalties
extern int* KOptCycle;             // cycle number of each move end
extern int* KOptPerm;              // p: move ends in tour order
extern int* KOptInvPerm;           // q: inverse of p
extern int* KOptIncl;              // incl: partner of each end by an added edge
extern std::uint64_t* KOptTourPos; // tour distances of the ends being sorted
extern bool TriangleCostRows;      // CostRow of node i is the triangle row (i-1)(i-2)/2
extern KlsNode** KOptAux1;         // copy of t kept during backtracking
extern KlsNode** KOptAux2;         // best non-improving move of a call
extern int KOptLevel;              // K of the move under search
extern std::int64_t KOptBestGain;  // path gain of the move in KOptAux2

// Two-level list.
extern int SegmentGroups;          // number of list segments
extern int GroupSize;              // nominal nodes per segment
extern int SuperGroupSize;         // nominal segments per super-segment
extern int SuperGroups;
extern KlsSegment* FirstSegment;
extern KlsSuperSegment* FirstSuperSegment;
extern std::int16_t TourReversed;  // global orientation bit

// Active-node queue (circular through AuxNext).
extern KlsNode* ActiveHead;
extern KlsNode* ActiveTail;

// Population storage; never filled in this system.
extern int** Population;
extern std::int64_t* PopulationCost;
extern int PopulationCount;

// ---------------------------------------------------------------------------
// Lifetime and recorded tours.

void AllocateSearchStructures();
// Releases all per-instance memory of the engine, the node array included.
// Safe to call twice or before anything was allocated.
void FreeSearchStructures();
void FreeCandidateArrays();
void FreeSegmentLists();
void FreePopulation();
void StoreBetterTour();
void CopyBetterToBestTour();
void NormalizeTourLinks();
void NormalizeSegments();
void ReportTrialStatus();

// ---------------------------------------------------------------------------
// Costs as the searches read them.

// CostFn(a, b), with the stored-matrix cost read inline; in the triangle
// layout the row is found from the larger Id, without reading the node's
// row pointer (a cache line of its own).
inline int PairCost(KlsNode* a, KlsNode* b) {
    if (CostFn != C_Matrix)
        return CostFn(a, b);
    if (!TriangleCostRows)
        return MatrixCost(a, b);
    if (a == b)
        return 0;
    const std::size_t i = static_cast<std::size_t>(a->Id), j = static_cast<std::size_t>(b->Id);
    const std::size_t high = i < j ? j : i, low = i < j ? i : j;
    return CostMatrix[(high - 1) * (high - 2) / 2 + low];
}

// CostFn(a, b) for b a tour neighbour of a. While the neighbour costs are
// valid they hold what either cost function returns for the pair (C_Function
// itself answers from them, Suc first), so no cost is looked up.
inline int TourEdgeCost(KlsNode* a, KlsNode* b) {
    if (NeighborCostsValid && (CostFn == C_Matrix || (CostFn == C_Function && CostMatrix == nullptr)))
        return b == a->Suc ? a->SucCost : a->PredCost;
    return CostFn(a, b);
}

// LowerBoundFn(a, b) (which must be installed), the Euclidean bound inline.
inline int PairLowerBound(KlsNode* a, KlsNode* b) {
    return LowerBoundFn == Bound_EUC_2D ? EuclideanBound2D(a, b) : LowerBoundFn(a, b);
}

// ---------------------------------------------------------------------------
// Tour orientation.

// The node's effective orientation bit: its segment's bit differing from
// TourReversed, or TourReversed itself when the node has no segment.
inline bool NodeReversed(const KlsNode* t) {
    return t->Segment != nullptr ? (t->Segment->Reversed != TourReversed)
                                 : (TourReversed != 0);
}
// Tour neighbours in the current orientation.
inline KlsNode* SUC(const KlsNode* t) { return NodeReversed(t) ? t->Pred : t->Suc; }
inline KlsNode* PRED(const KlsNode* t) { return NodeReversed(t) ? t->Suc : t->Pred; }

// ---------------------------------------------------------------------------
// Two-level list and flips.

void BuildSegmentLists();
void Flip_SL(KlsNode* t1, KlsNode* t2, KlsNode* t3);
void SplitSegment_SL(KlsNode* t1, KlsNode* t2);
// The same exchange on a one-level list (used when there is a single segment).
void Flip(KlsNode* t1, KlsNode* t2, KlsNode* t3);
// 1 when b lies on the tour path from a to c (both ends included).
int IsBetween_SL(const KlsNode* a, const KlsNode* b, const KlsNode* c);
inline int BETWEEN(const KlsNode* a, const KlsNode* b, const KlsNode* c) {
    return IsBetween_SL(a, b, c);
}
// The key of n from parts the caller has read already: n's segment s,
// whether s runs forward ((s->Reversed != 0) == R), R = (TourReversed != 0).
inline std::int64_t TourOrderKey(const KlsSegment* s, const KlsNode* n, bool forward, bool R) {
    const std::int64_t segment = R ? -std::int64_t{s->Rank} : std::int64_t{s->Rank};
    const std::int64_t rank = forward ? std::int64_t{n->Rank} : -std::int64_t{n->Rank};
    return segment * (std::int64_t{1} << 32) + rank;
}
// A key that orders the nodes along the tour in the current orientation
// from an arbitrary start: with d(x) = key(x) - key(a) taken modulo 2^64,
// BETWEEN(a, b, c) holds exactly when d(b) <= d(c). Segment rank first,
// then the node's rank inside its segment, each signed by the direction the
// tour runs through it.
inline std::int64_t TourOrderKey(const KlsNode* n) {
    const KlsSegment* s = n->Segment;
    const bool R = TourReversed != 0;
    return TourOrderKey(s, n, (s->Reversed != 0) == R, R);
}

// ---------------------------------------------------------------------------
// Move bookkeeping, acceptance and edge predicates.

void ActivateNode(KlsNode* n);
KlsNode* PopActiveNode();
int IsImprovement(std::int64_t* gain, KlsNode* t1, KlsNode* SUCt1);
void UndoSwaps();
void CommitTour();
int IsCandidate(const KlsNode* a, const KlsNode* b);
int IsBackboneCandidate(const KlsNode* a, const KlsNode* b);
int IsCommonEdge(const KlsNode* a, const KlsNode* b);
int IsAdmissibleCandidate(KlsNode* a, KlsNode* b);
// The variant rules of Forbidden, for pairs of distinct nodes of instances
// other than single-salesman TSP, HCP and HPP.
int ForbiddenByVariant(const KlsNode* a, const KlsNode* b);
// 1 when the edge (a, b) may never be in a tour: a loop, or a pair a problem
// variant excludes. Inline because the searches ask it for every closing edge.
inline int Forbidden(const KlsNode* a, const KlsNode* b) {
    if (a == b)
        return 1;
    if (Salesmen == 1 && (ProblemType == ProblemTypeCode::TSP ||
                          ProblemType == ProblemTypeCode::HCP ||
                          ProblemType == ProblemTypeCode::HPP))
        return 0;
    return ForbiddenByVariant(a, b);
}

inline bool Fixed(const KlsNode* a, const KlsNode* b) {
    return b == a->FixedPartner1 || b == a->FixedPartner2;
}
inline bool FixedOrCommon(const KlsNode* a, const KlsNode* b) {
    // Common edges exist only with two or more merge tours.
    return Fixed(a, b) || (MergeTourFileCount >= 2 && IsCommonEdge(a, b));
}
inline bool InRecordedTour(const KlsNode* a, const KlsNode* b) {
    return b == a->RecordedSuc || a == b->RecordedSuc;
}
inline bool Near(const KlsNode* a, const KlsNode* b) {
    return a->RecordedSuc != nullptr ? InRecordedTour(a, b) : (b == a->Dad || a == b->Dad);
}
inline bool InInputTour(const KlsNode* a, const KlsNode* b) {
    return b == a->InputTourSuc || a == b->InputTourSuc;
}

// ---------------------------------------------------------------------------
// Move searches (slot signature: t1, t2, &G0, &Gain -> next t2 or null).

KlsNode* Search2OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain);
KlsNode* Search3OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain);
KlsNode* Search4OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain);
KlsNode* Search5OptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain);
KlsNode* SearchSpecialOptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0,
                              std::int64_t* Gain);
KlsNode* SearchKOptMove(KlsNode* t1, KlsNode* t2, std::int64_t* G0, std::int64_t* Gain);
std::int64_t SearchKOptMoveRecursive(int k, std::int64_t G0);

void Make2OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4);
void Make3OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                  KlsNode* t6, int Case);
void Make4OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                  KlsNode* t6, KlsNode* t7, KlsNode* t8, int Case);
void Make5OptMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                  KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                  int Case10);
int IsExcludable(const KlsNode* a, const KlsNode* b);
void ExcludeEdge(KlsNode* a, KlsNode* b);

// Gain23 non-sequential moves.
std::int64_t Gain23();
std::int64_t Gain23NonSequential(KlsNode* s1, KlsNode* s2, KlsNode* s3, KlsNode* s4,
                                 KlsNode* s5, KlsNode* s6, KlsNode* s7, KlsNode* s8,
                                 int Case6, std::int64_t G);
void ResetGain23();

// k-opt move representation and execution.
void MakeKOptMove(int k);
// MakeKOptMove for ends that SortMoveEndpoints(k) (or IsSingleCycleMove(k))
// has just sorted, with the tour and t unchanged since: the sort is not redone.
void MakeSortedKOptMove(int k);
void SortMoveEndpoints(int k);
int CompareTourPosition(const int* pa, const int* pb);
int IsSingleCycleMove(int k);
int CountMoveCycles(int k);
int CountBetween_SL(const KlsNode* a, const KlsNode* b);
// Only a's two slots are read.
inline int IsAddedEdge(const KlsNode* a, const KlsNode* b) {
    return (a->AddedPartner1 == b || a->AddedPartner2 == b) ? 1 : 0;
}
inline int IsDeletedEdge(const KlsNode* a, const KlsNode* b) {
    return (a->DeletedPartner1 == b || a->DeletedPartner2 == b) ? 1 : 0;
}
// Edge marks of the move under construction: each node keeps up to two
// added and two deleted partners. Inline: the searches set and clear them
// for every candidate they try.
inline void MarkSlot(KlsNode*& slot1, KlsNode*& slot2, KlsNode* other) {
    if (slot1 == nullptr)
        slot1 = other;
    else if (slot2 == nullptr)
        slot2 = other;
}
inline void UnmarkSlot(KlsNode*& slot1, KlsNode*& slot2, const KlsNode* other) {
    if (slot1 == other)
        slot1 = nullptr;
    else if (slot2 == other)
        slot2 = nullptr;
}
inline void MarkEdgeAdded(KlsNode* a, KlsNode* b) {
    MarkSlot(a->AddedPartner1, a->AddedPartner2, b);
    MarkSlot(b->AddedPartner1, b->AddedPartner2, a);
}
inline void MarkEdgeDeleted(KlsNode* a, KlsNode* b) {
    MarkSlot(a->DeletedPartner1, a->DeletedPartner2, b);
    MarkSlot(b->DeletedPartner1, b->DeletedPartner2, a);
}
inline void UnmarkEdgeAdded(KlsNode* a, KlsNode* b) {
    UnmarkSlot(a->AddedPartner1, a->AddedPartner2, b);
    UnmarkSlot(b->AddedPartner1, b->AddedPartner2, a);
}
inline void UnmarkEdgeDeleted(KlsNode* a, KlsNode* b) {
    UnmarkSlot(a->DeletedPartner1, a->DeletedPartner2, b);
    UnmarkSlot(b->DeletedPartner1, b->DeletedPartner2, a);
}

// Cycle patching of k-opt moves that split the tour.
std::int64_t PatchMoveCycles(int k, std::int64_t gain);
std::int64_t PatchMoveCyclesRecursive(int k, int m, int M, std::int64_t G0);
int CycleOfNode(const KlsNode* n, int k);

// First steps of the local search: puts the plain Pred / Suc tour from
// HeadNode into the two-level list (ranks, segments, TourReversed 0), saves
// the links, fills the neighbour costs, MinCost and TourHash, empties the swap
// stack and activates the nodes. Returns the tour cost in Precision units.
std::int64_t LoadTwoLevelList();

// The local search: improves the current tour to a local optimum and
// returns its cost (already divided by Precision).
std::int64_t LinKernighan();

}  // namespace kls
