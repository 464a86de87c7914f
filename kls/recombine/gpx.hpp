// GPX2 partition crossover on the reduced instance that RecombineGPX2 builds
// from two parent tours: ghost nodes for degree-4 vertices, the A/B component
// labelling, portals, the simplified feasibility test, fusion and the
// offspring. Used by RecombineGPX2 (and so by the seed runs and the bridge's
// GPX2 entry); the step routines are exposed for the engine's tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kls {

struct KlsNode;

extern int Gpx2Size;                         // vertices of the reduced instance
extern std::vector<KlsNode*> Gpx2NodeOrder;  // reduced vertices in first-parent order
extern std::uint64_t Gpx2Components;         // candidate components of the last crossover

// Cost of the reduced edge between reduced labels i and j:
// (CostFn(a, b) - a.Pi - b.Pi) / Precision over Gpx2NodeOrder.
std::int64_t Gpx2_EdgeCost(int i, int j);

// Recombines two reduced tours (labels 0..Gpx2Size - 1, `blue` and `red`
// of Gpx2Size entries) into `offspring` (Gpx2Size entries) and returns the
// offspring's cost in reduced costs. Sets Gpx2Components. Out of memory and
// broken invariants report through FatalError.
std::int64_t Gpx2_Crossover(std::span<const int> blue, std::span<const int> red,
                            std::span<int> offspring);

// ---------------------------------------------------------------------------
// The crossover's steps on one working record (engine tests drive them).

using Gpx2CostFunction = std::function<std::int64_t(int, int)>;

// A vertex where a tour passes between components.
struct Gpx2Portal {
    int vertex;
    int position;  // in the augmented tour
    bool entry;    // predecessor in another component (else: successor is)
};

inline constexpr int kGpx2Ignored = -1, kGpx2Infeasible = 0, kGpx2Feasible = 1;

struct Gpx2Partition {
    int m = 0;     // reduced vertices
    int size = 0;  // augmented vertices (reduced plus ghosts)
    Gpx2CostFunction cost;  // reduced edge cost by reduced labels

    std::vector<char> blue_succ_common;  // per reduced vertex: its blue successor edge is common
    std::vector<char> degree4;           // per reduced vertex: none of its edges is common
    std::vector<int> ghost;  // per reduced vertex: its ghost, or -1
    std::vector<int> owner;  // per augmented vertex: the reduced vertex it stands for
    std::vector<int> blue;   // augmented first parent
    std::vector<int> red_base;  // augmented second parent, every pair as (vertex, ghost)
    std::vector<int> red_base_position;  // per vertex: position in red_base
    std::vector<int> red;    // augmented second parent (pairs in the decided distribution)
    std::vector<char> blue_common;  // per position: edge to the next position is common
    std::vector<int> common_partner;  // per vertex: partner over its one common edge, -1 inside
    std::vector<int> blue_free;       // per vertex: partner over its non-common blue edge, -1 inside
    std::vector<char> decided;        // per reduced vertex with a ghost: 0 undecided, 1 A, 2 B

    std::vector<int> label;  // component per augmented vertex
    int candidate_count = 0;

    // Per component (indexed by label).
    std::vector<int> component_size;
    std::vector<int> feasible;  // kGpx2Ignored / kGpx2Infeasible / kGpx2Feasible
    std::vector<std::vector<Gpx2Portal>> blue_portals, red_portals;
    std::vector<std::array<int, 2>> neighbours;   // up to two neighbouring components, -1 none
    std::vector<std::array<int, 2>> connections;  // blue edges to each of them
    std::vector<int> neighbour_count;             // neighbours; past two, every further connection counts
};

// Common flags and degree-4 vertices of the reduced parents.
void Gpx2_CommonEdges(Gpx2Partition& p, std::span<const int> blue, std::span<const int> red);
// Ghost-augmented parent sequences, common partners and non-common blue links.
void Gpx2_InsertGhosts(Gpx2Partition& p, std::span<const int> blue, std::span<const int> red);
// Candidate components; sets label, candidate_count and the decided red tour.
void Gpx2_Components(Gpx2Partition& p);
// Per-component records for `count` components.
void Gpx2_AllocPartitions(Gpx2Partition& p, int count);
// Sizes, portals and neighbours of the current labels.
void Gpx2_PartitionInfo(Gpx2Partition& p);
// Simplified test of one component.
int Gpx2_FeasibleTest(const Gpx2Partition& p, int component);
// Visited-once rule; returns the number of components it made feasible.
int Gpx2_FusePartitions(Gpx2Partition& p);
// One pass of pairwise fusion; returns the number of merges.
int Gpx2_FeasibleFuse(Gpx2Partition& p);
// Group fusion; returns the number of merges.
int Gpx2_FuseMore(Gpx2Partition& p);
// Offspring (reduced labels) and its cost.
std::int64_t off_gen(const Gpx2Partition& p, std::span<int> offspring);

// Whole crossover with a caller's cost function (what Gpx2_Crossover runs).
std::int64_t Gpx2_CrossoverWith(std::span<const int> blue, std::span<const int> red,
                                std::span<int> offspring, const Gpx2CostFunction& cost,
                                Gpx2Partition* keep = nullptr);

}  // namespace kls
