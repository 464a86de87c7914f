// Geometric candidate sets of the KLS engine: Delaunay triangulation edges,
// nearest neighbours (KD-tree or plain scan), quadrant neighbours and the
// POPMUSIC union of locally optimised tours. Called by CreateCandidates,
// Ascent and AppendExtraCandidates.
#pragma once

#include <cstdint>

namespace kls {

struct KlsNode;

void CreateDelaunayCandidateSet();
void CreateNNCandidateSet(int32_t k);
void CreateNearestNeighborCandidateSet(int32_t k);
void CreateQuadrantCandidateSet(int32_t k);
void CreatePOPMUSICCandidateSet(int32_t k);

// POPMUSIC work steps on a path of count + 1 nodes with fixed ends: recursive
// partitioning around a random sample, and 3-opt improvement.
void POPMUSIC_RecursiveTour(int count, KlsNode** path, int sample_size);
void POPMUSIC_OptimizePath(int count, KlsNode** path);

}  // namespace kls
