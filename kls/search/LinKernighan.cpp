// The local search: improves the current tour to a local optimum of the
// installed move searches, starting move chains from active nodes, falling
// back to Gain23 when none is left, and stopping early on a tour already seen
// or when the active-node budget or a processor-time limit is reached.
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <ctime>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

int LeastFreeCandidateCost(const KlsNode* t) {
    int least = INT_MAX;
    if (t->Candidates != nullptr)
        for (const KlsCandidate* c = t->Candidates; c->To != nullptr; ++c)
            if (c->To != t->Pred && c->To != t->Suc && c->Cost < least)
                least = c->Cost;
    return least;
}

// Whether the stored matrix has the triangle layout of
// AllocateTriangleCostMatrix, checked row by row.
bool HasTriangleCostRows() {
    if (CostMatrix == nullptr || Dimension < 2)
        return false;
    for (int i = 2; i <= Dimension; ++i) {
        const std::size_t start = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(i - 2) / 2;
        if (NodeAt(i)->CostRow != CostMatrix + start)
            return false;
    }
    return true;
}

// The time test before each start node. The processor clock of the whole
// process is a system call of microseconds, the monotonic clock is not.
// Between two readings the process cannot use more processor time than
// every processor running it all the wall time that passed, plus what the
// clock had not yet counted of the threads running at the first reading
// (at most a scheduler tick each). So once a reading leaves `room` before
// a limit, no limit can be reached within room / processors of wall time,
// less that lag. The watch skips the processor clock for half of that, and
// so stops at the very start node at which reading it every time would.
class ProcessorTimeWatch {
public:
    explicit ProcessorTimeWatch(double entry) : entry_(entry) {}

    // Whether CpuSeconds - EntryTime >= TimeLimit or CpuSeconds -
    // StartTime >= TotalTimeLimit.
    bool LimitReached() {
        timespec ts{};
        const bool timed_wall = clock_gettime(CLOCK_MONOTONIC, &ts) == 0;
        const double wall = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
        if (timed_wall && wall < quiet_until_)
            return false;
        const double now = CpuSeconds();
        if (now - entry_ >= TimeLimit || now - StartTime >= TotalTimeLimit)
            return true;
        // Without the monotonic clock every test reads the processor clock.
        if (timed_wall) {
            const double room = std::min(TimeLimit - (now - entry_), TotalTimeLimit - (now - StartTime));
            quiet_until_ = wall + 0.5 * room / Processors() - kClockLag;
        }
        return false;
    }

private:
    static constexpr double kClockLag = 0.05;  // seconds, several scheduler ticks

    // Every processor the system has or may bring online, at least one.
    static double Processors() {
        static const double count = static_cast<double>(
            std::max({1L, sysconf(_SC_NPROCESSORS_CONF), sysconf(_SC_NPROCESSORS_ONLN)}));
        return count;
    }

    double entry_;
    double quiet_until_ = -DBL_MAX;
};

// Gains are sums of costs in Precision units, so a whole number of units.
std::int64_t GainInCostUnits(std::int64_t gain) {
    if (gain % Precision != 0)
        FatalError("LinKernighan: gain %lld is not a multiple of the precision %d",
                   static_cast<long long>(gain), Precision);
    return gain / Precision;
}

}  // namespace

std::int64_t LoadTwoLevelList() {
    if (FirstSegment == nullptr || FirstSuperSegment == nullptr || HeadNode == nullptr)
        FatalError("LinKernighan: the search structures are not allocated");
    TourReversed = 0;
    for (KlsSegment* S = FirstSegment;;) {
        S->Size = 0;
        S->Reversed = 0;
        S->First = S->Last = nullptr;
        S = S->Suc;
        if (S == FirstSegment)
            break;
    }
    int rank = 0;
    for (KlsSegment* S = FirstSegment;;) {
        S->Rank = ++rank;
        S = S->Suc;
        if (S == FirstSegment)
            break;
    }
    rank = 0;
    for (KlsSuperSegment* SS = FirstSuperSegment;;) {
        SS->Size = 0;
        SS->Reversed = 0;
        SS->First = SS->Last = nullptr;
        SS->Rank = ++rank;
        SS = SS->Suc;
        if (SS == FirstSuperSegment)
            break;
    }
    ActiveHead = ActiveTail = nullptr;
    SwapCount = 0;
    TourHash = 0;
    std::int64_t Cost = 0;
    KlsSegment* S = FirstSegment;
    KlsSuperSegment* SS = FirstSuperSegment;
    KlsNode* t1 = HeadNode;
    int i = 0;
    do {
        KlsNode* t2 = t1->Suc;
        if (t2 == nullptr)
            FatalError("LinKernighan: the tour is broken at node %d", t1->Id);
        if (++i > Dimension)
            FatalError("LinKernighan: the tour does not close after %d nodes", Dimension);
        t1->SavedSuc = t2;
        t1->SavedPred = t1->Pred;
        t1->Rank = i;
        const int c = PairCost(t1, t2);
        t1->SucCost = t2->PredCost = c;
        Cost += std::int64_t{c} - t1->Pi - t2->Pi;
        TourHash ^= HashRandom[t1->Id] * HashRandom[t2->Id];
        t1->MinCost = LeastFreeCandidateCost(t1);
        t1->Segment = S;
        if (S->Size++ == 0)
            S->First = t1;
        S->Last = t1;
        if (SS->Size == 0)
            SS->First = S;
        S->Parent = SS;
        SS->Last = S;
        if (S->Size == GroupSize) {
            S = S->Suc;
            SS->Size++;
            if (SS->Size == SuperGroupSize)
                SS = SS->Suc;
        }
        t1->AuxNext = nullptr;
        t1->PredExcluded = t1->SucExcluded = 0;
        if (!(KickType != 0 && Kicks != 0 && CurrentTrial != 1 && InRecordedTour(t1, t1->Pred) &&
              InRecordedTour(t1, t1->Suc)))
            ActivateNode(t1);
    } while ((t1 = t1->Suc) != HeadNode);
    if (i != Dimension)
        FatalError("LinKernighan: the tour has %d nodes instead of %d", i, Dimension);
    if (S->Size < GroupSize)
        SS->Size++;
    return Cost;
}

std::int64_t LinKernighan() {
    if (MoveSearchFn == nullptr || SubsequentMoveSearchFn == nullptr)
        FatalError("LinKernighan: no move search is installed");
    const bool timed = TimeLimit < DBL_MAX || TotalTimeLimit < DBL_MAX;
    const double EntryTime = timed ? CpuSeconds() : 0.0;
    ProcessorTimeWatch watch(EntryTime);
    TourReversed = 0;
    TriangleCostRows = HasTriangleCostRows();
    std::int64_t Cost = LoadTwoLevelList();
    if (Makespan)
        Cost = CurrentMakespan = TSPTW_Makespan();
    else
        Cost /= Precision;
    CurrentPenalty = INT64_MAX;
    CurrentPenalty = PenaltyFn != nullptr ? PenaltyFn() : 0;
    NeighborCostsValid = 1;
    OnePDTSP_BuildLoadTrees();

    std::int64_t Gain = 0;
    for (;;) {
        KlsNode* t1 = PopActiveNode();
        if (t1 == nullptr) {
            if (TourHashContains(TourHashTable, TourHash, Cost))
                break;
            TourHashInsert(TourHashTable, TourHash, Cost);
            Gain = 0;
            PenaltyGain = 0;
            if (!Gain23Enabled)
                break;
            Gain = Gain23();
            if (Gain < 1 && PenaltyGain < 1)
                break;
            Cost -= GainInCostUnits(Gain);
            CurrentPenalty -= PenaltyGain;
            CurrentMakespan = Cost;
            CommitTour();
            if (TourHashContains(TourHashTable, TourHash, Cost))
                break;
            continue;
        }
        if (ActiveNodeBudget != 0 && ActiveNodesProcessed >= ActiveNodeBudget) {
            StopReason = 2;
            break;
        }
        // Only under a limit (an elapsed time never reaches DBL_MAX, the
        // "no limit" value).
        if (timed && watch.LimitReached()) {
            StopReason = 1;
            break;
        }
        ++ActiveNodesProcessed;
        KlsNode* SUCt1 = SUC(t1);
        bool improved = false;
        bool seen = false;
        for (int X2 = 1; X2 <= 2 && !improved; ++X2) {
            KlsNode* t2 = X2 == 1 ? PRED(t1) : SUCt1;
            if (FixedOrCommon(t1, t2))
                continue;
            if (RestrictedSearch && Near(t1, t2) &&
                (CurrentTrial == 1 ||
                 (CurrentTrial > BackboneTrials && (KickType == 0 || Kicks == 0))))
                continue;
            std::int64_t G0 = PairCost(t1, t2);
            do {
                t2 = (SwapCount == 0 ? MoveSearchFn : SubsequentMoveSearchFn)(t1, t2, &G0, &Gain);
            } while (t2 != nullptr);
            if (PenaltyGain >= 1 || Gain >= 1) {
                Cost -= GainInCostUnits(Gain);
                CurrentPenalty -= PenaltyGain;
                CommitTour();
                CurrentMakespan = Cost;
                if (TourHashContains(TourHashTable, TourHash, Cost)) {
                    seen = true;
                    break;
                }
                ActivateNode(t1);
                SwapMark = 0;
                improved = true;
            } else {
                SwapMark = 0;
                UndoSwaps();
            }
        }
        if (seen)
            break;
    }
    NeighborCostsValid = 0;
    TriangleCostRows = false;
    NormalizeTourLinks();
    NormalizeSegments();
    TourReversed = 0;
    return Cost;
}

}  // namespace kls
