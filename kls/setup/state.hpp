// Process-wide state of the KLS engine: the node record, the candidate record,
// the problem and parameter globals and the function slots through which the
// engine reaches distances, costs, penalties and move searches. The readers
// fill it; the candidate, tour and search code and the bridge read it.
// Nothing here is thread-safe: the bridge serialises every call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kls {

struct KlsNode;
struct KlsSegment;  // two-level list segment, defined by the search structures

// One candidate edge of a node. A node's array ends with an entry whose `To`
// is null. `Alpha` INT_MIN marks a mandatory edge, INT_MAX an alpha not
// computed (or an entry to drop). Arrays are allocated with new[] and
// released with delete[].
struct KlsCandidate {
    KlsNode* To;
    int Cost;   // Pi-adjusted search cost of the edge
    int Alpha;
};

// One precedence constraint of a sequential-ordering problem.
struct KlsPrecedence {
    KlsNode* First;                // must come before `Second`
    KlsNode* Second;
    KlsPrecedence* Next;           // next constraint of the global list
    KlsPrecedence* NextSameFirst;  // next constraint with the same first node
};

// One record per node; `NodeArray`[i] is node i (record 0 unused). Fields
// marked "search" belong to the search core; the readers only zero them.
// The fields the lower bound and the searches read on every step come first
// and the record is cache-line aligned, so those reads touch few lines.
struct alignas(64) KlsNode {
    // First cache line: the 1-tree, heap and list links read by the lower
    // bound and the searches.
    int Id;                // 1..Dimension
    int HeapIndex;         // slot in the node heap, 0 when not in it
    int Rank;              // heap key
    int DegreeExcess;      // reading: data-seen mark; ascent: degree - 2
    int PrevDegreeExcess;  // search
    int MinCost;           // Steiner reduction: path length; else search
    int NextMinCost;       // search
    int Pi;                // node penalty of the 1-tree transformation
    KlsNode* Pred;
    KlsNode* Suc;
    KlsNode* Dad;          // 1-tree parent (Steiner: shortest-path-tree parent)
    KlsCandidate* Candidates;          // new[] array ending with To == null
    // Second and third: fixed edges, segment, coordinates, neighbour costs
    // and move bookkeeping.
    KlsNode* FixedPartner1;  // other ends of at most two fixed edges
    KlsNode* FixedPartner2;
    KlsSegment* Segment;
    KlsNode* AuxNext;
    double X;
    double Y;
    int PredCost;          // search: cost to Pred while neighbour costs are valid
    int SucCost;           // search: cost to Suc while neighbour costs are valid
    int BestPi;            // search
    int Beta;              // search
    double Z;
    KlsNode* AddedPartner1;
    KlsNode* AddedPartner2;
    KlsNode* DeletedPartner1;
    KlsNode* DeletedPartner2;
    KlsNode* SavedPred;
    KlsNode* SavedSuc;
    char PredExcluded;
    char SucExcluded;
    char Required;               // 1 for a required node
    int ChildCount;        // search
    // The rest, read by readers, variants and tour builders.
    int SubproblemId;      // never set: 0
    int* CostRow;          // row of CostMatrix, indexed by the other node's Id
    int RouteTag;          // route a customer is bound to, else 0
    int Demand;
    int* DemandVector;     // DEMAND_DIMENSION demands when that is above 1
    int LoadIndex;         // search (one-commodity pickup and delivery)
    int DraftLimit;
    int PrefixLoad;        // search (one-commodity pickup and delivery)
    int FileId;            // node number as read
    KlsNode* RecordedSuc;
    KlsNode* PrevRecordedSuc;
    KlsNode* Nearest;      // search (greedy tours)
    KlsNode* AuxPrev;
    KlsNode* MarkNode;
    KlsNode* ChainHead;
    KlsNode* ChainTail;
    KlsNode* InputTourSuc;     // successor in the INPUT_TOUR_FILE tour
    KlsNode* InitialTourSuc;   // successor in the INITIAL_TOUR_FILE tour
    KlsNode* SubproblemTourPred;
    KlsNode* SubproblemTourSuc;
    KlsNode* MergeTourPred;    // predecessor in the first merge tour
    KlsNode** MergeTourSucs;   // one successor per merge tour (new[]), or null
    KlsNode* SucBackup;
    KlsCandidate* BackboneCandidates;  // new[] array ending with To == null
    KlsPrecedence* Precedences;  // first constraint whose first node is this one
    int* PathLengths;            // Steiner reduction (new[])
    int** Paths;                 // Steiner reduction (new[] of new[])
    double NodeServiceTime;
    int Pickup;                  // Id of the paired pickup node, 0 for none
    int Delivery;                // Id of the paired delivery node, 0 for none
    int DepotNumber;             // 1 for the depot, copy number for depot copies
    double Earliest;
    double Latest;
    int Backhaul;
    int RequiredIndex;           // Steiner reduction
    int Color;                   // CTSP set, 0 for none
    int Group;                   // GROUP_SECTION group, 0 for none
};

// ---------------------------------------------------------------------------
// Codes.

namespace ProblemTypeCode {
constexpr int TSP = 0, ATSP = 1, SOP = 2, TSPTW = 3, HCP = 4, CCVRP = 5, CVRP = 6,
              ACVRP = 7, CVRPTW = 8, RCTVRP = 9, RCTVRPTW = 10, VRPB = 11,
              VRPBTW = 12, PDPTW = 13, PDTSP = 14, PDTSPF = 15, PDTSPL = 16,
              VRPSPD = 17, OVRP = 18, ONE_PDTSP = 19, MLP = 20, M_PDTSP = 21,
              M1_PDTSP = 22, TSPDL = 23, CODE24 = 24, TOUR = 25, HPP = 26,
              BWTSP = 27, TRP = 28, CTSP = 29, STTSP = 30, ADCVRP = 31, KTSP = 32,
              CBTSP = 33, CBNTSP = 34, PTSP = 35, CTSP_D = 36;
}

namespace WeightTypeCode {
constexpr int EXPLICIT = 0, EUC_2D = 1, EUC_3D = 2, MAX_2D = 3, MAX_3D = 4,
              MAN_2D = 5, MAN_3D = 6, CEIL_2D = 7, CEIL_3D = 8, FLOOR_2D = 9,
              FLOOR_3D = 10, GEO = 11, GEOM = 12, GEO_MEEUS = 13, GEOM_MEEUS = 14,
              ATT = 15, TOR_2D = 16, TOR_3D = 17, XRAY1 = 18, XRAY2 = 19,
              SPECIAL = 20;
}

namespace WeightFormatCode {
constexpr int FUNCTION = 0, FULL_MATRIX = 1, UPPER_ROW = 2, LOWER_ROW = 3,
              UPPER_DIAG_ROW = 4, LOWER_DIAG_ROW = 5, UPPER_COL = 6,
              LOWER_COL = 7, UPPER_DIAG_COL = 8, LOWER_DIAG_COL = 9;
}

namespace CoordTypeCode {
constexpr int TWOD_COORDS = 0, THREED_COORDS = 1, NO_COORDS = 2;
}

// CANDIDATE_SET_TYPE and EXTRA_CANDIDATE_SET_TYPE values.
namespace CandidateSetCode {
constexpr int ALPHA = 0, DELAUNAY = 1, NEAREST_NEIGHBOR = 2, POPMUSIC = 3,
              QUADRANT = 4;
}

namespace RecombinationCode {
constexpr int IPT = 0, GPX2 = 1, CLARIST = 2;
}

namespace MtspObjectiveCode {
constexpr int MINMAX = 0, MINMAX_SIZE = 1, MINSUM = 2;
}

// ---------------------------------------------------------------------------
// Function slots.

using DistanceFunction = int (*)(KlsNode* a, KlsNode* b);
using PenaltyFunction = std::int64_t (*)();
using MoveSearchFunction = KlsNode* (*)(KlsNode* t1, KlsNode* t2, std::int64_t* G0,
                                        std::int64_t* Gain);
using RecombineFunction = std::int64_t (*)();
using TourFunction = void (*)();

extern DistanceFunction DistanceFn;
extern DistanceFunction BaseDistanceFn;  // wrapped by the asymmetric/precedence/depot wrappers
extern DistanceFunction LowerBoundFn;    // null when the weight type has none
extern DistanceFunction CostFn;
extern DistanceFunction PiCostFn;
extern PenaltyFunction PenaltyFn;        // null for TSP
extern MoveSearchFunction MoveSearchFn;
extern MoveSearchFunction SubsequentMoveSearchFn;
extern RecombineFunction RecombineFn;    // installed by the bridge at init
extern TourFunction DefaultTourFn;       // the random-walk builder; never called

// ---------------------------------------------------------------------------
// Problem globals (set by the problem file reader).

extern int Dimension;             // node count as solved
extern int MatrixDimensionLimit;  // largest Dimension with a precomputed matrix
extern int DimensionSaved;
extern int BaseDimension;         // DIMENSION as read
extern KlsNode* NodeArray;        // Dimension + 1 records (new[]), record 0 unused
extern int NodeArraySize;         // records allocated in NodeArray
extern KlsNode* HeadNode;
extern int ProblemType;           // ProblemTypeCode, -1 until TYPE is read
extern int Asymmetric;
extern int WeightType;            // WeightTypeCode, -1 until read, 0 once a matrix is stored
extern int WeightFormat;          // WeightFormatCode, -1 until read
extern int CoordType;             // CoordTypeCode
extern int Scale;
extern std::string ProblemName, TypeName, WeightTypeName, WeightFormatName,
    EdgeDataFormatName, NodeCoordTypeName, DisplayDataTypeName;  // empty = not given
extern int* CostMatrix;           // new[]; see CostRow for the layout
extern int LargeCost;
extern int Salesmen;
extern int Depot;
extern KlsNode* DepotNode;
extern int Capacity;
extern int DemandDimension;
extern int TotalDemand;
extern double ServiceTime;
extern double DistanceLimit;
extern int RiskThreshold;
extern double GridSize;
extern int Groups;
extern int RelaxationLevel;
extern KlsPrecedence* SopPrecedences;  // head of the global precedence list
extern std::FILE* ProblemFile;
extern std::FILE* InitialTourFile;
extern std::FILE* InputTourFile;
extern std::FILE* SubproblemTourFile;
extern std::vector<std::FILE*> MergeTourFiles;
extern std::string LineBuffer;    // copy of the last line read by ReadTextLine

// ---------------------------------------------------------------------------
// Parameter globals (set by the parameter file reader; defaults there).

extern int AscentCandidates;
extern int BackboneTrials;
extern int Backtracking;
extern int BwtspB, BwtspQ, BwtspL;
extern std::vector<std::string> CandidateFileNames;
extern int CandidateFileCount;
extern int CandidateSetKind;      // CandidateSetCode
extern int DelaunayPure;
extern std::vector<std::string> EdgeFileNames;  // kept across initialisations
extern int EdgeFileCount;
extern double Excess;
extern int ExternalSalesmen;
extern int ExtraCandidates;
extern int ExtraCandidatesSymmetric;
extern int ExtraCandidateSetType; // CandidateSetCode
extern int Gain23Enabled;
extern int GainCriterion;
extern int InitialPeriod;
extern int InitialStepSize;
extern int InitialTourAlgorithm;  // InitialTourCode (kls/candidates/initial_tour.hpp)
extern std::string InitialTourFileName;  // kept across initialisations
extern double InitialTourFraction;
extern std::string InputTourFileName;
extern int KickType;
extern int K;                     // kept across initialisations
extern int Kicks;
extern int Makespan;
extern int MaxBreadth;
extern int MaxCandidates;
extern int MaxCandidatesSymmetric;
extern int MaxSwaps;
extern int MaxTrials;
extern std::vector<std::string> MergeTourFileNames;
extern int MergeTourFileCount;
extern int MoveType;
extern int MoveTypeSpecial;
extern int MtspMaxSize;
extern int MtspMinSize;
extern int MtspObjective;         // MtspObjectiveCode, -1 unset
extern std::string MtspSolutionFileName;  // kept across initialisations
extern int NonsequentialMoveType;
extern std::int64_t Optimum;
extern std::string OutputTourFileName;
extern int PatchingA, PatchingARestricted, PatchingAExtended;
extern int PatchingC, PatchingCRestricted, PatchingCExtended;
extern std::string PiFileName;
extern int PopmusicInitialTour;
extern int PopmusicMaxNeighbors;
extern int PopmusicSampleSize;
extern int PopmusicSolutions;
extern int PopmusicTrials;
extern int PopulationSize;
extern int Precision;
extern int Probability;
extern std::string ProblemFileName;
extern int Recombination;         // RecombinationCode
extern int RestrictedSearch;
extern int Runs;
extern unsigned Seed;
extern std::string SintefSolutionFileName;  // kept across initialisations
extern int StopAtOptimum;
extern int Subgradient;
extern std::string SubproblemTourFileName;  // kept across initialisations
extern int SubproblemSize;
extern int DelaunayPartitioning, KarpPartitioning, KCenterPartitioning,
    KMeansPartitioning, MoorePartitioning, RohePartitioning,
    SierpinskiPartitioning, SubproblemBorders, SubproblemsCompressed;
extern int SubsequentMoveType;
extern int SubsequentMoveTypeSpecial;
extern int SubsequentPatching;
extern double TimeLimit;
extern double TotalTimeLimit;
extern std::string TourFileName;
extern int TraceLevel;
extern std::string ParameterFileName;

// ---------------------------------------------------------------------------
// Run and search globals shared by the whole engine.

extern double LowerBound;         // ascent bound divided by Precision
extern int Norm;                  // sum of squared degree excesses of the last 1-tree
extern int CurrentRun;
extern int CurrentTrial;
extern double StartTime;          // CpuSeconds at init
extern std::int64_t CurrentMakespan;
extern std::int64_t BestCost, BestPenalty;
extern std::int64_t BetterCost, BetterPenalty;
extern std::int64_t CurrentPenalty;
extern std::int64_t PenaltyGain;
extern std::int64_t MoveGain;
extern int NeighborCostsValid;    // PredCost/SucCost are current
extern std::uint64_t ActiveNodeBudget;      // 0 = unlimited
extern std::uint64_t ActiveNodesProcessed;
extern int StopReason;            // 0 none, 1 time limit, 2 active-node budget

// ---------------------------------------------------------------------------
// Lifetime.

// Node record `i` of the array (1-based).
inline KlsNode* NodeAt(int i) { return &NodeArray[i]; }

// Releases every per-node array the problem setup owns (merge-tour
// successors, demand vectors, Steiner paths), then the node array itself;
// NodeArray and HeadNode become null. Candidate arrays are not touched.
void FreeNodeArray();

// Releases the cost matrix (clearing every CostRow), the precedence list and
// the problem-header texts. Safe when nothing is allocated.
void FreeProblemStorage();

// Closes the problem and tour file handles that are still open.
void CloseProblemFiles();

// Full reset for tests: releases everything above and every node's candidate
// arrays, forgets that a penalty file was read, then returns every global of
// this header to its value at program start, so a test can start from a
// fresh engine many times in one process.
// (The bridge's reset keeps parameter globals; this one does not.)
void ResetEngineState();

}  // namespace kls
