// Candidate sets and the lower bound of the KLS engine: minimum spanning trees
// and 1-trees under node penalties, the subgradient ascent, alpha-nearness
// and the candidate-array maintenance. Called by the bridge's initialisation
// (`CreateCandidates`) and by the search and tour builders.
#pragma once

#include <cstdint>

namespace kls {

struct KlsNode;

// Gives every node its candidate edges and computes `LowerBound`, the
// penalties `Pi` and the 1-tree (`Dad`). Errors through FatalError.
void CreateCandidates();
// Subgradient ascent; returns the best 1-tree bound W in cost units
// (times `Precision`, penalties included), leaving the best `Pi` in force.
int64_t Ascent();
// Cost of a minimum 1-tree under the current penalties minus 2 * sum(Pi).
// Sets every node's `DegreeExcess`, `Norm`, `Dad`, `MinCost`; reorders the
// node list (the special leaf becomes `HeadNode`).
int64_t Minimum1TreeCost(int sparse);
// Prim's tree into `Dad` / `MinCost`, the node list in tree order.
void MinimumSpanningTree(int sparse);
// Cheapest non-tree edge of a leaf into `NextMinCost` / `AuxNext`.
void FindSpecialNodeEdge(KlsNode* leaf, int32_t best, int sparse);
// Candidate arrays from exact alpha values over all node pairs.
void GenerateAlphaCandidates(int32_t max_candidates, int32_t max_alpha, int symmetric);
// Alpha values for the candidates already present, then sort and trim.
void OrderCandidateSets(int32_t max_candidates, int32_t max_alpha, int symmetric);
// Largest weight on the 1-tree path between a and b; answers from the jump
// pointers that OrderCandidateSets prepares, so it serves that pass only.
int32_t TreePathBottleneck(KlsNode* a, KlsNode* b);

// 1 when a new entry was appended, else 0.
int AppendCandidate(KlsNode* from, KlsNode* to, int32_t cost, int32_t alpha);
void AddTourEdgeCandidates();
void AppendExtraCandidates(int32_t count, int32_t set_type, int symmetric);
void NormalizeCandidateSet();
void SymmetrizeCandidates();
void TrimCandidates(int32_t max_candidates);
// Trace of candidate counts; silent in this system.
void ReportCandidateStatistics();

}  // namespace kls
