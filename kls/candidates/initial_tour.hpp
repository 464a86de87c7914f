// Initial tour construction of the KLS engine: the random walk over candidate
// edges (the default), the greedy family, space-filling curves and the random
// merge walk. Called once per trial by the trial loop and by the POPMUSIC
// candidate builder.
#pragma once

#include <cstdint>

namespace kls {

struct KlsNode;

// Codes of `InitialTourAlgorithm`.
enum InitialTourCode : int32_t {
    kBoruvkaTour = 0,
    kCtspTour = 1,
    kCvrpTour = 2,
    kGreedyTour = 3,
    kMooreTour = 4,
    kMtspTour = 5,
    kNearestNeighborTour = 6,
    kQuickBoruvkaTour = 7,
    kSierpinskiTour = 8,
    kSopTour = 9,
    kTspdlTour = 10,
    kWalkTour = 11,
};

// Builds the tour of the current trial in `Pred` / `Suc` from `HeadNode`.
void ConstructInitialTour();
// Greedy, nearest-neighbour, Boruvka and quick-Boruvka tours; returns the
// cost divided by `Precision` and sets `CurrentPenalty`.
int64_t GreedyTour();
// Tour along a Moore (4) or Sierpinski (8) curve; returns its cost.
int64_t SpaceFillingCurveTour(int32_t curve);
// Number of required (fixed or common) edges at the node, 0 to 2.
int32_t RequiredEdgeCount(KlsNode* node);
KlsNode* NearestCandidateNode(KlsNode* from);
KlsNode* NearestRemainingNode(KlsNode* from, KlsNode* anchor);
uint32_t SierpinskiIndex(double x, double y);
uint32_t MooreIndex(double x, double y);
// Randomised merge of the current tour with the tour of the `AuxNext` links.
void RandomWalkTour();

}  // namespace kls
