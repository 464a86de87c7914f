// KD-tree over the node coordinates for the nearest-neighbour and quadrant
// candidate sets: tree construction, subtree bounds, quadrant tests and the
// k-nearest search. Work data of one candidate build, freed afterwards.
#pragma once

#include <cstdint>
#include <vector>

namespace kls {

struct KlsNode;

// One kept neighbour of the current search, in cost units.
struct KDNeighbor {
    KlsNode* Node;
    std::int64_t Distance;
};

extern std::vector<KlsNode*> KDTree;      // nodes in tree order
extern std::vector<KDNeighbor> KDResult;  // sorted by distance
extern int KDResultCount;
extern std::int64_t KDRadius;

// Builds the tree (node-list order first) and every median's subtree bounds.
void MakeKDTree(int bucket_size);
void KDTreePartition(int lo, int hi);
void KDTreeBounds(int lo, int hi);
void FreeKDTree();
// Empties the result buffer for up to k neighbours and opens the radius.
void KDResetSearch(int k);
// Collects up to k nearest admissible nodes of quadrant q around `node`
// from tree positions lo..hi into the result buffer.
void KDTreeNearestSearch(KlsNode* node, int q, int lo, int hi, int k);
bool InQuadrant2D(const KlsNode* point, int q, const KlsNode* centre);
bool InQuadrant3D(const KlsNode* point, int q, const KlsNode* centre);
bool BoxInQuadrant2D(const KlsNode* root, int q, const KlsNode* centre);
bool BoxInQuadrant3D(const KlsNode* root, int q, const KlsNode* centre);
// Whether one side (0 lower, 1 upper) of a split on `axis` can hold points
// of quadrant q, `offset` being the split value minus the centre's coordinate.
bool BoxSideTest(int q, int side, int axis, double offset);

// Longitude shifted by 180 degrees (DDD.MM for GEO and GEO_MEEUS), for the
// second pass of geographic candidate sets across the 180-degree meridian.
double ShiftLongitude(double y);

}  // namespace kls
