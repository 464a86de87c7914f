// KD-tree over the node coordinates for the nearest-neighbour and quadrant
// candidate sets: tree construction, subtree bounds, quadrant tests and the
// k-nearest search. Work data of one candidate build, freed afterwards.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace kls {

struct KlsNode;

// One kept neighbour of the current search, in cost units.
struct KDNeighbor {
    KlsNode* Node;
    std::int64_t Distance;
};

// The state of one k-nearest search. Each search owns one, so searches for
// different nodes may run on separate threads over the same tree.
struct KDSearch {
    std::vector<KDNeighbor> Result;  // sorted by distance
    int Count = 0;
    std::int64_t Radius = INT_MAX;
    // Nodes about to be appended to the query node's candidates: skipped
    // like its candidates (empty when the search reads the live list).
    std::vector<KlsNode*> Pending;

    // Empties the result for up to k neighbours and opens the radius.
    void Reset(int k);
};

// Builds the tree over the node list (its order first) and every median's
// subtree bounds.
void MakeKDTree(int bucket_size);
void FreeKDTree();
int KDTreeSize();
// The node at a tree position: nodes close in the tree are close in space.
KlsNode* KDTreeNode(int position);
// True when the search reads coordinates and penalties from the tree's own
// arrays (Euclidean bound and distance, no edge fixed or required, no
// variant rules), which also makes it safe to run on several threads.
bool KDTreeSearchIsCompact();
// Collects up to k nearest admissible nodes of quadrant q (0: anywhere)
// around `node` into `search`, which Reset(k) opened.
void KDTreeNearestSearch(KDSearch& search, KlsNode* node, int q, int k);
// Walks the tree positions in chunks of `chunk_size`, in order: apply(buffer,
// first, last) on the calling thread for each chunk, and, when `plan` is
// given, plan(buffer, first, last) beforehand for stretches of that chunk on
// worker threads, the next chunk being planned while the current one is
// applied. `buffer` (0 or 1) tells the two chunks in flight apart. A plan
// may read the tree and the nodes of its stretch, and nothing that apply
// changes for other nodes. Whatever the thread count, each chunk is applied
// after all of its plans and in position order.
void KDTreeInChunks(int chunk_size, const std::function<void(int, int, int)>& plan,
                    const std::function<void(int, int, int)>& apply);
// Asks the cache for the parts of `to`'s record that appending it as a
// candidate reads (penalty, fixed partners, coordinates, tour successors):
// the appends of planned searches know their nodes ahead.
void PrefetchAppendReads(const KlsNode* to);
bool InQuadrant2D(const KlsNode* point, int q, const KlsNode* centre);
bool InQuadrant3D(const KlsNode* point, int q, const KlsNode* centre);
// Whether one side (0 lower, 1 upper) of a split on `axis` can hold points
// of quadrant q, `offset` being the split value minus the centre's coordinate.
bool BoxSideTest(int q, int side, int axis, double offset);

// Longitude shifted by 180 degrees (DDD.MM for GEO and GEO_MEEUS), for the
// second pass of geographic candidate sets across the 180-degree meridian.
double ShiftLongitude(double y);

}  // namespace kls
