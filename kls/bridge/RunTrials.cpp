// The seed entry and the runs behind it: each run is a series of trials
// (initial tour, LinKernighan, recombination with the run's better tour and
// the input order); later runs are merged with the best tour over runs.
#include <cfloat>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "kls/bridge/bridge.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

// Cost of the tour 1, 2, ..., Dimension (penalties removed, divided by
// Precision); recomputed at the first run of every seed call.
std::int64_t InputOrderCost = INT64_MAX;

// Edge cost with both endpoints' Pi removed, the same measure the polish cost uses.
std::int64_t EdgeCost(KlsNode* a, KlsNode* b) {
    return static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi;
}

// Closes the identity order back to node 1. With Dimension 3 it sums edges 1-2, 2-3 and 3-1, then
// divides by Precision.
void ComputeInputOrderCost() {
    std::int64_t sum = 0;
    for (int i = 1; i <= Dimension; ++i)
        sum += EdgeCost(&NodeArray[i], &NodeArray[i == Dimension ? 1 : i + 1]);
    InputOrderCost = sum / Precision;
}

bool TimeIsUp(double entry_time) {
    const double now = CpuSeconds();
    // Checks two clocks: time since this run began against TimeLimit, and time since the seed
    // call's StartTime against TotalTimeLimit. Either one ends the trials.
    return now - entry_time >= TimeLimit || now - StartTime >= TotalTimeLimit;
}

// Whether the run may stop because the known optimum is reached.
bool OptimumReached(std::int64_t cost) {
    if (!StopAtOptimum)
        return false;
    // For these objectives Optimum is compared with the penalty alone. For all others the tour
    // must have zero penalty and its cost must equal Optimum.
    const bool penalty_objective =
        ProblemType == ProblemTypeCode::CCVRP || ProblemType == ProblemTypeCode::MLP ||
        ProblemType == ProblemTypeCode::TRP || ProblemType == ProblemTypeCode::KTSP ||
        ProblemType == ProblemTypeCode::CBTSP || ProblemType == ProblemTypeCode::CBNTSP ||
        ProblemType == ProblemTypeCode::PTSP || PenaltyFn == Penalty_MTSP_MINMAX ||
        PenaltyFn == Penalty_MTSP_MINMAX_SIZE;
    return penalty_objective ? CurrentPenalty == Optimum
                             : CurrentPenalty == 0 && cost == Optimum;
}

void SwapBackboneCandidates() {
    // Exchanges every node's active and backbone candidate arrays, so AddBackboneCandidates, which
    // edits Candidates, can work on the backbone set.
    for (int i = 1; i <= Dimension; ++i)
        std::swap(NodeArray[i].Candidates, NodeArray[i].BackboneCandidates);
}

void ReleaseBackboneCandidates() {
    for (int i = 1; i <= Dimension; ++i) {
        delete[] NodeArray[i].BackboneCandidates;
        NodeArray[i].BackboneCandidates = nullptr;
    }
}

bool BackboneTrialsConfigured() {
    return BackboneTrials > 0 && BackboneTrials < MaxTrials;
}

// Appends {to, cost, INT_MAX} to the node's candidate array.
void AppendTourEdgeCandidate(KlsNode* t, KlsNode* to) {
    int count = 0;
    while (t->Candidates[count].To != nullptr)
        ++count;
    // Allocates count + 2 value-initialised entries. With 5 candidates, entries 0..4 are copied,
    // entry 5 takes the new edge, and entry 6 stays zeroed with a null To, which ends the list.
    KlsCandidate* grown = new KlsCandidate[static_cast<std::size_t>(count) + 2]();
    for (int i = 0; i < count; ++i)
        grown[i] = t->Candidates[i];
    grown[count] = KlsCandidate{to, CostFn(t, to), INT_MAX};
    delete[] t->Candidates;
    t->Candidates = grown;
}

bool InPreviousRecordedTour(const KlsNode* t, const KlsNode* u) {
    // Tests both directions, since the edge may have been recorded as t -> u or as u -> t.
    return u == t->PrevRecordedSuc || t == u->PrevRecordedSuc;
}


}  // namespace

void RecomputeTourHash() {
    if (HashRandom == nullptr)
        return;
    TourHash = 0;
    KlsNode* a = HeadNode;
    do {
        // The product of the two ends' random values is symmetric and XOR does not depend on
        // order, so the hash is the same for any start node or direction. When HashRandom is null,
        // TourHash is left as it was.
        TourHash ^= HashRandom[a->Id] * HashRandom[a->Suc->Id];
        a = a->Suc;
    } while (a != HeadNode);
}

bool SettleRecombinedPenalty(std::int64_t p1, std::int64_t p2) {
    bool kept = true;
    if (PenaltyFn != nullptr) {
        // MoveGain and CurrentPenalty are set before PenaltyFn runs, with the smaller parent
        // penalty as the current value.
        MoveGain = 1;
        CurrentPenalty = std::min(p1, p2);
        const std::int64_t p = PenaltyFn();
        // A child worse than both parents is undone. With p1 = 10, p2 = 7 and a child penalty of
        // 8, every Suc is restored from SucBackup, Pred is relinked, the penalty is reset to 10
        // and false is returned. A child penalty of 7 or less is kept.
        if (p > std::min(p1, p2)) {
            for (int i = 1; i <= Dimension; ++i) {
                KlsNode* n = &NodeArray[i];
                n->Suc = n->SucBackup;
                n->Suc->Pred = n;
            }
            CurrentPenalty = p1;
            kept = false;
        } else {
            CurrentPenalty = p;
        }
    } else {
        CurrentPenalty = 0;
    }
    RecomputeTourHash();
    return kept;
}

void AddBackboneCandidates() {
    // For HCP and HPP, only tour edges that are backbone candidates are added.
    const bool hamiltonian = ProblemType == ProblemTypeCode::HCP || ProblemType == ProblemTypeCode::HPP;
    KlsNode* t = HeadNode;
    do {
        // A node without candidates gets an empty, null-terminated three-entry array, so the
        // append below counts zero entries.
        if (t->Candidates == nullptr)
            t->Candidates = new KlsCandidate[3]();
        for (KlsNode* u : {t->Pred, t->Suc}) {
            if (hamiltonian && !IsBackboneCandidate(t, u))
                continue;
            if (!IsCandidate(t, u))
                AppendTourEdgeCandidate(t, u);
        }
        KlsCandidate* c = t->Candidates;
        // Starting at index 1, each edge that lies in both the recorded and the previously
        // recorded tour is rotated to the front; for example, [A, B, C] with C in both becomes [C,
        // A, B].
        for (int i = 1; c[i].To != nullptr; ++i) {
            KlsNode* u = c[i].To;
            if (InRecordedTour(t, u) && InPreviousRecordedTour(t, u)) {
                const KlsCandidate moved = c[i];
                for (int k = i; k > 0; --k)
                    c[k] = c[k - 1];
                c[0] = moved;
            }
        }
        t = t->Suc;
    } while (t != HeadNode);
}

std::int64_t MergeWithBestTour() {
    // Reads BestTour entries 0 through Dimension and points each node's AuxNext at its successor
    // there, which gives RecombineFn the best tour as its second parent.
    for (int i = 1; i <= Dimension; ++i)
        NodeArray[BestTour[i - 1]].AuxNext = &NodeArray[BestTour[i]];
    return RecombineFn();
}

std::int64_t RunTrials() {
    const double entry_time = CpuSeconds();
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* t = &NodeArray[i];
        // Dropping the recorded links means a run starts with no better tour; RecordedSuc stays
        // null until a trial improves.
        t->SavedPred = t->SavedSuc = nullptr;
        t->RecordedSuc = t->PrevRecordedSuc = nullptr;
    }
    // The input-order cost is recomputed only on the first run and only when Dimension equals
    // DimensionSaved; otherwise the stored value is kept.
    if (CurrentRun == 1 && Dimension == DimensionSaved)
        ComputeInputOrderCost();
    BetterCost = BetterPenalty = CurrentPenalty = INT64_MAX;

    // With no trials, only the initial tour is built and its penalty becomes the better penalty;
    // the trial loop below then does not run.
    if (MaxTrials <= 0) {
        CurrentTrial = 1;
        ConstructInitialTour();
        CurrentPenalty = INT64_MAX;
        CurrentPenalty = BetterPenalty = PenaltyFn != nullptr ? PenaltyFn() : 0;
    } else {
        TourHashClear(TourHashTable);
    }

    for (CurrentTrial = 1; CurrentTrial <= MaxTrials; ++CurrentTrial) {
        if (TimeIsUp(entry_time)) {
            // The trial that hit the limit is not counted, so CurrentTrial ends as the number of
            // trials actually run.
            --CurrentTrial;
            break;
        }
        // When Dimension equals DimensionSaved, the next trial starts from a random node.
        // Otherwise HeadNode moves a random number of steps along the current tour.
        if (Dimension == DimensionSaved) {
            HeadNode = &NodeArray[1 + NextRandom() % static_cast<std::uint32_t>(Dimension)];
        } else {
            for (std::uint32_t steps = NextRandom() % static_cast<std::uint32_t>(Dimension);
                 steps > 0; --steps)
                HeadNode = HeadNode->Suc;
        }
        ConstructInitialTour();
        if ((ProblemType == ProblemTypeCode::SOP || ProblemType == ProblemTypeCode::M1_PDTSP) &&
            !(CurrentTrial == 1 && InitialTourAlgorithm == kSopTour))
            SOP_RepairTour();

        std::int64_t cost = LinKernighan();

        if (!TimeIsUp(entry_time)) {
            // A non-null RecordedSuc on HeadNode means a better tour is stored, so the new tour is
            // recombined with it through AuxNext.
            if (HeadNode->RecordedSuc != nullptr && !Makespan) {
                for (int i = 1; i <= Dimension; ++i)
                    NodeArray[i].AuxNext = NodeArray[i].RecordedSuc;
                cost = RecombineFn();
            }
            // The input order is tried as a second parent only when this trial is no better than
            // it and it beats the run's better cost.
            if (Dimension == DimensionSaved && cost >= InputOrderCost &&
                InputOrderCost < BetterCost && !Makespan) {
                for (int i = 1; i <= Dimension; ++i)
                    NodeArray[i].AuxNext = &NodeArray[i == Dimension ? 1 : i + 1];
                cost = RecombineFn();
            }
        }

        // Tours are compared by penalty first and cost second.
        if (CurrentPenalty < BetterPenalty ||
            (CurrentPenalty == BetterPenalty && cost < BetterCost)) {
            BetterPenalty = CurrentPenalty;
            BetterCost = cost;
            StoreBetterTour();
            // The bridge clears the output tour file name, so no tour file
            // is ever written from here.
            if (OptimumReached(cost))
                break;
            // An improvement adds its edges to the candidate sets and restarts the hash table with
            // this tour alone.
            AddBackboneCandidates();
            TourHashClear(TourHashTable);
            TourHashInsert(TourHashTable, TourHash, cost);
        }

        // During the first BackboneTrials trials, the current tour's edges also go into the
        // backbone sets. On the last of these trials the backbone set is left active.
        if (BackboneTrialsConfigured() && CurrentTrial <= BackboneTrials) {
            SwapBackboneCandidates();
            AddBackboneCandidates();
            if (CurrentTrial != BackboneTrials)
                SwapBackboneCandidates();
        }
    }

    if (BackboneTrialsConfigured()) {
        // Puts the regular candidate sets back when the backbone set is still active, then frees
        // the backbone arrays.
        if (CurrentTrial > BackboneTrials ||
            (CurrentTrial == BackboneTrials && !(StopAtOptimum && BetterCost == Optimum)))
            SwapBackboneCandidates();
        ReleaseBackboneCandidates();
    }

    // Without a recorded better tour, or with Norm 0 or no trials, the current tour is taken as
    // the run's tour.
    if (Norm == 0 || MaxTrials == 0 || HeadNode->RecordedSuc == nullptr) {
        for (int i = 1; i <= Dimension; ++i)
            NodeArray[i].RecordedSuc = NodeArray[i].Suc;
    }
    {
        // Relinks Suc and Pred along RecordedSuc so the run ends holding its better tour, then
        // rehashes it.
        KlsNode* t = HeadNode;
        do {
            KlsNode* next = t->RecordedSuc;
            t->Suc = next;
            next->Pred = t;
            t = next;
        } while (t != HeadNode);
        RecomputeTourHash();
    }

    // After a full loop CurrentTrial is MaxTrials + 1, so it is brought back to MaxTrials.
    if (CurrentTrial > MaxTrials)
        CurrentTrial = MaxTrials;
    NormalizeCandidateSet();
    CurrentPenalty = BetterPenalty;
    return BetterCost;
}

std::int32_t kls_bridge_seed(std::int32_t runs, std::int32_t* out_tour,
                             std::int32_t out_capacity, std::int64_t* out_cost, char* error,
                             std::size_t error_size, double time_limit) noexcept {
    if (BridgeInitialized == 0) {
        WriteBridgeError(error, error_size, "KLS is not initialized");
        return kBridgeNotInitialized;
    }
    // The checks run before any engine state changes; out_capacity must hold at least Dimension
    // entries.
    if (runs <= 0 || out_tour == nullptr || out_capacity < Dimension || out_cost == nullptr) {
        WriteBridgeError(error, error_size, "seed output buffer is invalid");
        return kBridgeBadArguments;
    }
    return RunInErrorFrame(
        error, error_size,
        [&]() -> std::int32_t {
            // A time_limit of zero or below means no limit.
            const double limit = time_limit > 0 ? time_limit : DBL_MAX;
            StartTime = CpuSeconds();
            TimeLimit = TotalTimeLimit = limit;
            // Puts the parameter file's move settings in place and clears the active-node counters
            // and the Gain23 state that a polish call may have left behind.
            InstallSavedMoveSettings();
            ActiveNodeBudget = 0;
            ActiveNodesProcessed = 0;
            StopReason = 0;
            ResetGain23();

            Runs = runs;
            BestCost = CurrentPenalty = BestPenalty = INT64_MAX;
            CurrentRun = 1;
            int completed = 0;
            for (; CurrentRun <= Runs; ++CurrentRun) {
                if (CpuSeconds() - StartTime >= TotalTimeLimit)
                    break;
                std::int64_t cost = RunTrials();
                // A run with no cost is skipped: it does not count as completed and does not
                // advance Seed.
                if (cost == INT64_MAX)
                    continue;
                // Merging needs a best tour; before the first completed run
                // there is none to merge with.
                if (CurrentRun > 1 && !Makespan && completed > 0)
                    cost = MergeWithBestTour();
                // Uses the same penalty-then-cost order as within a run; a better tour is stored
                // and copied to BestTour.
                if (CurrentPenalty < BestPenalty ||
                    (CurrentPenalty == BestPenalty && cost < BestCost)) {
                    BestPenalty = CurrentPenalty;
                    BestCost = cost;
                    StoreBetterTour();
                    CopyBetterToBestTour();
                }
                ++completed;
                // Each completed run reseeds with the next Seed, so successive runs draw different
                // random numbers.
                ++Seed;
                SeedRandom(Seed);
            }

            if (completed == 0 || BestCost == INT64_MAX || BestTour == nullptr) {
                WriteBridgeError(error, error_size, "KLS did not produce a complete seed tour");
                return kBridgeInvalidResult;
            }
            for (int i = 1; i <= Dimension; ++i) {
                // Every BestTour entry 1..Dimension must be a node number before the tour is
                // returned, converted to 0-based.
                if (BestTour[i] < 1 || BestTour[i] > Dimension) {
                    WriteBridgeError(error, error_size,
                                     "KLS did not produce a complete seed tour");
                    return kBridgeInvalidResult;
                }
                out_tour[i - 1] = BestTour[i] - 1;
            }
            *out_cost = BestCost;
            WriteBridgeError(error, error_size, "");
            return kBridgeOk;
        },
        [] {});
}

}  // namespace kls
