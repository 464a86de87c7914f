// Per-instance search storage: allocation after the problem is read, release
// at reset, and the routines that record and restore tours around a search.
#include <algorithm>
#include <new>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/variants/variants.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {

// Released by ReleaseOwnArrays. The KOpt arrays are sized from the larger of MoveType and
// SubsequentMoveType.
int* BestTour = nullptr;
int* BetterTour = nullptr;
KlsTourHashTable* TourHashTable = nullptr;
std::uint32_t* HashRandom = nullptr;
std::uint32_t TourHash = 0;
int* CostCacheKeys = nullptr;
int* CostCacheValues = nullptr;
int CostCacheMask = 0;
KlsSwapRecord* SwapStack = nullptr;
int SwapStackCapacity = 0;
int SwapCount = 0;
int SwapMark = 0;

KlsNode** KOptNodes = nullptr;
std::int64_t* KOptGains = nullptr;
int* KOptCycle = nullptr;
int* KOptPerm = nullptr;
int* KOptInvPerm = nullptr;
int* KOptIncl = nullptr;
std::uint64_t* KOptTourPos = nullptr;
bool TriangleCostRows = false;
KlsNode** KOptAux1 = nullptr;
KlsNode** KOptAux2 = nullptr;
int KOptLevel = 0;
std::int64_t KOptBestGain = 0;

KlsNode* ActiveHead = nullptr;
KlsNode* ActiveTail = nullptr;

// Each row is a separate array, freed before the row table in FreePopulation.
int** Population = nullptr;
std::int64_t* PopulationCost = nullptr;
int PopulationCount = 0;

namespace {

// Zeroed array of n elements; an allocation failure ends the bridge call.
template <typename T>
T* AllocateZeroed(std::int64_t n, const char* what) {
    // A request below one element is raised to one, so every array gets a real allocation that
    // Release can delete.
    if (n < 1)
        n = 1;
    // The trailing () zeroes every element, and nothrow turns a failed allocation into a null that
    // reaches FatalError instead of an exception.
    T* array = new (std::nothrow) T[static_cast<std::size_t>(n)]();
    if (array == nullptr)
        FatalError("Out of memory: unable to allocate %s", what);
    return array;
}

// Nulling the pointer after delete[] makes a second release a no-op.
template <typename T>
void Release(T*& array) {
    delete[] array;
    array = nullptr;
}

void ReleaseKOptArrays() {
    Release(KOptNodes);
    Release(KOptGains);
    Release(KOptCycle);
    Release(KOptPerm);
    Release(KOptInvPerm);
    Release(KOptIncl);
    Release(KOptTourPos);
    // The triangle-row flag describes a layout built with these arrays, so it is reset with them.
    TriangleCostRows = false;
    Release(KOptAux1);
    Release(KOptAux2);
}

// Also resets the swap counters and the active queue heads. Node AuxNext fields are left as they
// are.
void ReleaseOwnArrays() {
    Release(BestTour);
    Release(BetterTour);
    delete TourHashTable;
    TourHashTable = nullptr;
    Release(HashRandom);
    Release(CostCacheKeys);
    Release(CostCacheValues);
    CostCacheMask = 0;
    Release(SwapStack);
    SwapStackCapacity = 0;
    SwapCount = SwapMark = 0;
    ReleaseKOptArrays();
    ActiveHead = ActiveTail = nullptr;
}

}  // namespace

// Releases the previous instance's arrays first, so calling it again for a new instance does not
// leak. Dimension, Seed, WeightType, MoveType, SubsequentMoveType and MaxSwaps must already be
// set.
void AllocateSearchStructures() {
    ReleaseOwnArrays();
    HeapFree();
    HeapCreate(Dimension);
    BestTour = AllocateZeroed<int>(std::int64_t{Dimension} + 1, "BestTour");
    BetterTour = AllocateZeroed<int>(std::int64_t{Dimension} + 1, "BetterTour");
    TourHashTable = new (std::nothrow) KlsTourHashTable;
    if (TourHashTable == nullptr)
        FatalError("Out of memory: unable to allocate %s", "TourHashTable");
    TourHashClear(TourHashTable);

    // The generator is reseeded after the hash values are drawn, so the random stream used later
    // starts from Seed no matter how many values Dimension consumed.
    SeedRandom(Seed);
    HashRandom = AllocateZeroed<std::uint32_t>(std::int64_t{Dimension} + 1, "HashRandom");
    for (int i = 1; i <= Dimension; ++i)
        HashRandom[i] = NextRandom();
    SeedRandom(Seed);

    if (WeightType != WeightTypeCode::EXPLICIT) {
        // Smallest power of two that is at least 2 * Dimension, and at least 2. For example,
        // Dimension 100 gives 256 and mask 255.
        std::int64_t size = 2;
        while (size < 2 * std::int64_t{Dimension})
            size *= 2;
        CostCacheKeys = AllocateZeroed<int>(size, "CostCacheKeys");
        CostCacheValues = AllocateZeroed<int>(size, "CostCacheValues");
        CostCacheMask = static_cast<int>(size - 1);
    }

    BuildSegmentLists();

    const std::int64_t K = std::max(MoveType, SubsequentMoveType);
    // The move arrays get a few spare entries beyond the 6K the moves need,
    // so that the deepest patching step never indexes past them.
    const std::int64_t slots = 6 * K + 8;
    // For K = 5 these hold 12 entries, and the node and permutation arrays hold 6 * 5 + 8 = 38.
    KOptAux1 = AllocateZeroed<KlsNode*>(2 * K + 2, "KOptAux1");
    KOptAux2 = AllocateZeroed<KlsNode*>(2 * K + 2, "KOptAux2");
    KOptGains = AllocateZeroed<std::int64_t>(2 * K + 2, "KOptGains");
    KOptNodes = AllocateZeroed<KlsNode*>(slots, "KOptNodes");
    KOptIncl = AllocateZeroed<int>(slots, "KOptIncl");
    KOptInvPerm = AllocateZeroed<int>(slots, "KOptInvPerm");
    KOptPerm = AllocateZeroed<int>(slots, "KOptPerm");
    KOptCycle = AllocateZeroed<int>(slots, "KOptCycle");
    KOptTourPos = AllocateZeroed<std::uint64_t>(slots, "KOptTourPos");
    // A negative MaxSwaps counts as zero, for example K = 5 and MaxSwaps 100 give 130 records. The
    // capacity is clamped to fit an int.
    const std::int64_t swaps = 6 * K + std::max(MaxSwaps, 0);
    SwapStack = AllocateZeroed<KlsSwapRecord>(swaps, "SwapStack");
    SwapStackCapacity = static_cast<int>(std::min<std::int64_t>(swaps, INT32_MAX));
    SwapCount = SwapMark = 0;

    OnePDTSP_AllocateTrees();
}

void FreeCandidateArrays() {
    // Every record of the array, not a walk along Suc: after a failed search
    // the links may still be in two-level orientation.
    if (NodeArray == nullptr || HeadNode == nullptr)
        return;
    // Goes through indices 0 to NodeArraySize - 1.
    for (int i = 0; i < NodeArraySize; ++i) {
        Release(NodeArray[i].Candidates);
        Release(NodeArray[i].BackboneCandidates);
    }
}

void FreePopulation() {
    if (Population != nullptr) {
        for (int i = 0; i < PopulationCount; ++i)
            delete[] Population[i];
        Release(Population);
    }
    Release(PopulationCost);
    PopulationCount = 0;
}

void FreeSearchStructures() {
    // Candidate lists hang off the node records, so they are freed before FreeNodeArray.
    FreeCandidateArrays();
    FreeSegmentLists();
    FreeProblemStorage();
    FreeNodeArray();
    ReleaseOwnArrays();
    HeapFree();
    FreePopulation();
}

// The walk stops after Dimension (or DimensionSaved) ids even if the links do not return to the
// start. The current successors are then recorded and the previous ones shifted to
// PrevRecordedSuc, which InRecordedTour and Near read.
void StoreBetterTour() {
    if (Asymmetric == 0) {
        KlsNode* t = HeadNode;
        int i = 0;
        do {
            BetterTour[++i] = t->Id;
        } while ((t = t->Suc) != HeadNode && i < Dimension);
        // Entry 0 repeats the entry at DimensionSaved, so a reader can close the tour without
        // wrapping.
        BetterTour[0] = BetterTour[DimensionSaved];
    } else {
        // Doubled node set: record only the originals, in the direction in
        // which each node is followed by its own copy.
        KlsNode* t = HeadNode->Id <= DimensionSaved ? HeadNode
                                                    : &NodeArray[HeadNode->Id - DimensionSaved];
        const bool forward = t->Suc->Id == t->Id + DimensionSaved;
        KlsNode* u = t;
        int i = 0;
        do {
            BetterTour[++i] = u->Id;
            KlsNode* copy = forward ? u->Suc : u->Pred;
            // Each step passes over the copy and lands on the next original.
            u = forward ? copy->Suc : copy->Pred;
        } while (u != t && i < DimensionSaved);
        BetterTour[0] = BetterTour[DimensionSaved];
    }
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* t = &NodeArray[i];
        t->PrevRecordedSuc = t->RecordedSuc;
        t->RecordedSuc = t->Suc;
    }
}

void CopyBetterToBestTour() {
    // DimensionSaved + 1 entries, including entry 0.
    std::copy(BetterTour, BetterTour + DimensionSaved + 1, BestTour);
}

// Rewrites the links so that plain Suc follows the tour in its current orientation, swapping
// Pred/Suc and their costs on reversed nodes. Detaching the segments makes NodeReversed fall back
// to TourReversed alone.
void NormalizeTourLinks() {
    if (HeadNode == nullptr)
        return;
    KlsNode* t = HeadNode;
    int steps = 0;
    do {
        KlsNode* next;
        // Read before Segment is cleared at the end of the step, since clearing it changes what
        // NodeReversed answers.
        if (!NodeReversed(t)) {
            next = t->Suc;
        } else {
            next = t->Pred;
            std::swap(t->Pred, t->Suc);
            std::swap(t->PredCost, t->SucCost);
        }
        t->Segment = nullptr;
        t = next;
    } while (t != HeadNode && ++steps <= Dimension);
}

// Makes the segment list's Suc links follow the tour for segments whose parent is reversed,
// stepping by Pred before the swap.
void NormalizeSegments() {
    KlsSegment* s = FirstSegment;
    if (s == nullptr)
        return;
    int steps = 0;
    do {
        KlsSegment* next;
        if (s->Parent != nullptr && s->Parent->Reversed) {
            next = s->Pred;
            std::swap(s->Pred, s->Suc);
        } else {
            next = s->Suc;
        }
        s = next;
    } while (s != FirstSegment && ++steps <= SegmentGroups);
}

void ReportTrialStatus() {
    // Elapsed CPU time is measured from StartTime.
    PrintTrace("Cost = %lld, Time = %0.2f sec.\n", static_cast<long long>(BetterCost),
               CpuSeconds() - StartTime);
}

}  // namespace kls
