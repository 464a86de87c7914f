// Definitions of the engine's process-wide state and its release routines.
#include "kls/setup/state.hpp"

#include "kls/setup/candidate_files.hpp"

namespace kls {

DistanceFunction DistanceFn;
DistanceFunction BaseDistanceFn;
DistanceFunction LowerBoundFn;
DistanceFunction CostFn;
DistanceFunction PiCostFn;
PenaltyFunction PenaltyFn;
MoveSearchFunction MoveSearchFn;
MoveSearchFunction SubsequentMoveSearchFn;
RecombineFunction RecombineFn;
TourFunction DefaultTourFn;
int Dimension;
int MatrixDimensionLimit;
int DimensionSaved;
int BaseDimension;
KlsNode* NodeArray;
int NodeArraySize;
KlsNode* HeadNode;
int ProblemType;
int Asymmetric;
int WeightType;
int WeightFormat;
int CoordType;
int Scale;
std::string ProblemName, TypeName, WeightTypeName, WeightFormatName, EdgeDataFormatName, NodeCoordTypeName, DisplayDataTypeName;
int* CostMatrix;
int LargeCost;
int Salesmen;
int Depot;
KlsNode* DepotNode;
int Capacity;
int DemandDimension;
int TotalDemand;
double ServiceTime;
double DistanceLimit;
int RiskThreshold;
double GridSize;
int Groups;
int RelaxationLevel;
KlsPrecedence* SopPrecedences;
std::FILE* ProblemFile;
std::FILE* InitialTourFile;
std::FILE* InputTourFile;
std::FILE* SubproblemTourFile;
std::vector<std::FILE*> MergeTourFiles;
std::string LineBuffer;
int AscentCandidates;
int BackboneTrials;
int Backtracking;
int BwtspB, BwtspQ, BwtspL;
std::vector<std::string> CandidateFileNames;
int CandidateFileCount;
int CandidateSetKind;
int DelaunayPure;
std::vector<std::string> EdgeFileNames;
int EdgeFileCount;
double Excess;
int ExternalSalesmen;
int ExtraCandidates;
int ExtraCandidatesSymmetric;
int ExtraCandidateSetType;
int Gain23Enabled;
int GainCriterion;
int InitialPeriod;
int InitialStepSize;
int InitialTourAlgorithm;
std::string InitialTourFileName;
double InitialTourFraction;
std::string InputTourFileName;
int KickType;
int K;
int Kicks;
int Makespan;
int MaxBreadth;
int MaxCandidates;
int MaxCandidatesSymmetric;
int MaxSwaps;
int MaxTrials;
std::vector<std::string> MergeTourFileNames;
int MergeTourFileCount;
int MoveType;
int MoveTypeSpecial;
int MtspMaxSize;
int MtspMinSize;
int MtspObjective;
std::string MtspSolutionFileName;
int NonsequentialMoveType;
std::int64_t Optimum;
std::string OutputTourFileName;
int PatchingA, PatchingARestricted, PatchingAExtended;
int PatchingC, PatchingCRestricted, PatchingCExtended;
std::string PiFileName;
int PopmusicInitialTour;
int PopmusicMaxNeighbors;
int PopmusicSampleSize;
int PopmusicSolutions;
int PopmusicTrials;
int PopulationSize;
int Precision;
int Probability;
std::string ProblemFileName;
int Recombination;
int RestrictedSearch;
int Runs;
unsigned Seed;
std::string SintefSolutionFileName;
int StopAtOptimum;
int Subgradient;
std::string SubproblemTourFileName;
int SubproblemSize;
int DelaunayPartitioning, KarpPartitioning, KCenterPartitioning, KMeansPartitioning, MoorePartitioning, RohePartitioning, SierpinskiPartitioning, SubproblemBorders, SubproblemsCompressed;
int SubsequentMoveType;
int SubsequentMoveTypeSpecial;
int SubsequentPatching;
double TimeLimit;
double TotalTimeLimit;
std::string TourFileName;
int TraceLevel;
std::string ParameterFileName;
double LowerBound;
int Norm;
int CurrentRun;
int CurrentTrial;
double StartTime;
std::int64_t CurrentMakespan;
std::int64_t BestCost, BestPenalty;
std::int64_t BetterCost, BetterPenalty;
std::int64_t CurrentPenalty;
std::int64_t PenaltyGain;
std::int64_t MoveGain;
int NeighborCostsValid;
std::uint64_t ActiveNodeBudget;
std::uint64_t ActiveNodesProcessed;
int StopReason;

// Releases every record that was allocated, record 0 included, because the loop runs over
// NodeArraySize rather than Dimension. Fields are nulled as they are freed; delete[] on a null
// pointer does nothing, so records that never got these arrays need no check. CostRow is only
// nulled, not freed, because it points into CostMatrix, which FreeProblemStorage releases.
void FreeNodeArray() {
    if (NodeArray != nullptr) {
        for (int i = 0; i < NodeArraySize; ++i) {
            KlsNode& node = NodeArray[i];
            delete[] node.MergeTourSucs;
            node.MergeTourSucs = nullptr;
            delete[] node.DemandVector;
            node.DemandVector = nullptr;
            // Each entry Paths[j] must be null or a new[] array, since all NodeArraySize entries
            // are passed to delete[].
            if (node.Paths != nullptr) {
                // One path per required node; the count is not kept, so the
                // arrays are sized by the node count when they are created.
                for (int j = 0; j < NodeArraySize; ++j)
                    delete[] node.Paths[j];
                delete[] node.Paths;
                node.Paths = nullptr;
            }
            delete[] node.PathLengths;
            node.PathLengths = nullptr;
            node.CostRow = nullptr;
        }
        delete[] NodeArray;
    }
    // Runs even when NodeArray was already null, so a second call leaves the same state and frees
    // nothing twice.
    NodeArray = nullptr;
    NodeArraySize = 0;
    // HeadNode and DepotNode point into the released array and would dangle if kept.
    HeadNode = nullptr;
    DepotNode = nullptr;
}

// Clears each CostRow before the matrix goes, so no node is left holding a row of freed storage.
// The records are walked here, so this must run while NodeArray still exists.
void FreeProblemStorage() {
    if (NodeArray != nullptr)
        for (int i = 0; i < NodeArraySize; ++i)
            NodeArray[i].CostRow = nullptr;
    delete[] CostMatrix;
    CostMatrix = nullptr;
    // Next is read before the node is deleted. Only the global Next chain is followed for release;
    // NextSameFirst links are never walked here.
    while (SopPrecedences != nullptr) {
        KlsPrecedence* next = SopPrecedences->Next;
        delete SopPrecedences;
        SopPrecedences = next;
    }
    // Each node's Precedences pointed into the list just freed, so those pointers are cleared
    // after it.
    if (NodeArray != nullptr)
        for (int i = 0; i < NodeArraySize; ++i)
            NodeArray[i].Precedences = nullptr;
    ProblemName.clear();
    TypeName.clear();
    WeightTypeName.clear();
    WeightFormatName.clear();
    EdgeDataFormatName.clear();
    NodeCoordTypeName.clear();
    DisplayDataTypeName.clear();
}

// Takes the globals' addresses so that each handle is both closed and set to null. A null handle
// is skipped, so calling twice closes nothing twice.
void CloseProblemFiles() {
    for (std::FILE** f : {&ProblemFile, &InitialTourFile, &InputTourFile, &SubproblemTourFile}) {
        if (*f != nullptr)
            std::fclose(*f);
        *f = nullptr;
    }
    for (std::FILE*& f : MergeTourFiles) {
        if (f != nullptr)
            std::fclose(f);
        f = nullptr;
    }
    // After each handle is closed the vector is emptied, so its size returns to 0 and no closed
    // handle stays in it.
    MergeTourFiles.clear();
}

// The order matters. Files are closed first, then the penalty latch is reset. Candidate arrays are
// freed next, while the node records still exist, because FreeNodeArray does not touch them.
// FreeProblemStorage must run before FreeNodeArray, since it walks the records to clear CostRow
// and Precedences.
void ResetEngineState() {
    CloseProblemFiles();
    ResetPenaltyLatch();
    if (NodeArray != nullptr) {
        for (int i = 0; i < NodeArraySize; ++i) {
            delete[] NodeArray[i].Candidates;
            NodeArray[i].Candidates = nullptr;
            delete[] NodeArray[i].BackboneCandidates;
            NodeArray[i].BackboneCandidates = nullptr;
        }
    }
    FreeProblemStorage();
    FreeNodeArray();
    DistanceFn = {};
    BaseDistanceFn = {};
    LowerBoundFn = {};
    CostFn = {};
    PiCostFn = {};
    PenaltyFn = {};
    MoveSearchFn = {};
    SubsequentMoveSearchFn = {};
    RecombineFn = {};
    DefaultTourFn = {};
    // Storage has already been released above, so the assignments below only drop values and free
    // nothing. Each '= {}' gives 0, null, or an empty string or vector. This is the same zero
    // value that namespace-scope globals get at program start.
    Dimension = {};
    MatrixDimensionLimit = {};
    DimensionSaved = {};
    BaseDimension = {};
    NodeArray = {};
    NodeArraySize = {};
    HeadNode = {};
    ProblemType = {};
    Asymmetric = {};
    WeightType = {};
    WeightFormat = {};
    CoordType = {};
    Scale = {};
    ProblemName = {};
    TypeName = {};
    WeightTypeName = {};
    WeightFormatName = {};
    EdgeDataFormatName = {};
    NodeCoordTypeName = {};
    DisplayDataTypeName = {};
    // CostMatrix is already null from FreeProblemStorage; this keeps every global of the header in
    // one list.
    CostMatrix = {};
    LargeCost = {};
    Salesmen = {};
    Depot = {};
    DepotNode = {};
    Capacity = {};
    DemandDimension = {};
    TotalDemand = {};
    ServiceTime = {};
    DistanceLimit = {};
    RiskThreshold = {};
    GridSize = {};
    Groups = {};
    RelaxationLevel = {};
    SopPrecedences = {};
    // These handles were closed by CloseProblemFiles above, so clearing them loses no open file.
    ProblemFile = {};
    InitialTourFile = {};
    InputTourFile = {};
    SubproblemTourFile = {};
    MergeTourFiles = {};
    LineBuffer = {};
    AscentCandidates = {};
    BackboneTrials = {};
    Backtracking = {};
    BwtspB = {};
    BwtspQ = {};
    BwtspL = {};
    CandidateFileNames = {};
    CandidateFileCount = {};
    CandidateSetKind = {};
    DelaunayPure = {};
    // EdgeFileNames, kept across the bridge's initialisations, is cleared by this reset as well.
    EdgeFileNames = {};
    EdgeFileCount = {};
    Excess = {};
    ExternalSalesmen = {};
    ExtraCandidates = {};
    ExtraCandidatesSymmetric = {};
    ExtraCandidateSetType = {};
    Gain23Enabled = {};
    GainCriterion = {};
    InitialPeriod = {};
    InitialStepSize = {};
    InitialTourAlgorithm = {};
    InitialTourFileName = {};
    InitialTourFraction = {};
    InputTourFileName = {};
    KickType = {};
    K = {};
    Kicks = {};
    Makespan = {};
    MaxBreadth = {};
    MaxCandidates = {};
    MaxCandidatesSymmetric = {};
    MaxSwaps = {};
    MaxTrials = {};
    MergeTourFileNames = {};
    MergeTourFileCount = {};
    MoveType = {};
    MoveTypeSpecial = {};
    MtspMaxSize = {};
    MtspMinSize = {};
    MtspObjective = {};
    MtspSolutionFileName = {};
    NonsequentialMoveType = {};
    Optimum = {};
    OutputTourFileName = {};
    PatchingA = {};
    PatchingARestricted = {};
    PatchingAExtended = {};
    PatchingC = {};
    PatchingCRestricted = {};
    PatchingCExtended = {};
    PiFileName = {};
    PopmusicInitialTour = {};
    PopmusicMaxNeighbors = {};
    PopmusicSampleSize = {};
    PopmusicSolutions = {};
    PopmusicTrials = {};
    PopulationSize = {};
    // Precision becomes 0, so BoundWithPenalties adds no bound term until it is set again. For
    // example, bound 7 with Pi values 2 and 3 gives 5, not 5 + 7 * Precision.
    Precision = {};
    Probability = {};
    ProblemFileName = {};
    Recombination = {};
    RestrictedSearch = {};
    Runs = {};
    Seed = {};
    SintefSolutionFileName = {};
    StopAtOptimum = {};
    Subgradient = {};
    SubproblemTourFileName = {};
    SubproblemSize = {};
    DelaunayPartitioning = {};
    KarpPartitioning = {};
    KCenterPartitioning = {};
    KMeansPartitioning = {};
    MoorePartitioning = {};
    RohePartitioning = {};
    SierpinskiPartitioning = {};
    SubproblemBorders = {};
    SubproblemsCompressed = {};
    SubsequentMoveType = {};
    SubsequentMoveTypeSpecial = {};
    SubsequentPatching = {};
    TimeLimit = {};
    TotalTimeLimit = {};
    TourFileName = {};
    TraceLevel = {};
    ParameterFileName = {};
    LowerBound = {};
    Norm = {};
    CurrentRun = {};
    CurrentTrial = {};
    StartTime = {};
    CurrentMakespan = {};
    BestCost = {};
    BestPenalty = {};
    BetterCost = {};
    BetterPenalty = {};
    CurrentPenalty = {};
    PenaltyGain = {};
    MoveGain = {};
    NeighborCostsValid = {};
    // A budget of 0 means unlimited, so the reset engine runs with no active-node limit.
    ActiveNodeBudget = {};
    ActiveNodesProcessed = {};
    // StopReason 0 means no stop has been recorded, and it stays so until a time limit or the node
    // budget ends a run.
    StopReason = {};
}

}  // namespace kls
