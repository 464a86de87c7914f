// Runs of trials, kicks and tour recombination of the KLS engine: the trial
// loop of one run, the merge of a run's tour with the best tour over runs, the
// temporary candidate extension by tour edges, the random k-swap kick and the
// recombination routines that sit in `RecombineFn`. Used by the bridge's seed
// entry and by the initial-tour builder (kicks).
#pragma once

#include <cstdint>

namespace kls {

struct KlsNode;

// One run: a series of trials (initial tour, LinKernighan, recombination with
// the run's better tour). Returns `BetterCost`, INT64_MAX when no trial
// finished; the current tour is then the run's better tour.
std::int64_t RunTrials();

// Recombines the current tour with `BestTour` through `RecombineFn`.
std::int64_t MergeWithBestTour();

// Extends every node's candidate array by its tour edges (alpha INT_MAX) and
// moves the edges of the recorded tours to the front.
void AddBackboneCandidates();

// One random K-swap kick of the current tour (K <= 3 leaves it unchanged).
void RandomKSwapKick(int K);
// A random node whose successor edge is free and unmarked, or null.
KlsNode* RandomKickStart();
// qsort comparator of KlsNode* entries by `Rank`.
int CompareKickNodes(const void* a, const void* b);

// Recombination contract: the first tour is the current tour, the second is
// given by `AuxNext`; the better tour built is left as the current tour, its
// cost (divided by `Precision`) is returned and never exceeds the first's.
std::int64_t RecombineIPT();
std::int64_t RecombineCLARIST();
std::int64_t RecombineGPX2();

// Recomputes `TourHash` from the current tour's `Suc` links.
void RecomputeTourHash();

// After a recombination has linked its child as the current tour: with a
// penalty function, keeps the child only when its penalty is not above the
// smaller of the parents' penalties `p1`, `p2`, else restores the first parent
// from `SucBackup` (penalty `p1`) and returns false. Without one the penalty
// is 0. Recomputes `TourHash` either way.
bool SettleRecombinedPenalty(std::int64_t p1, std::int64_t p2);

}  // namespace kls
