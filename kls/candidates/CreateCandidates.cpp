// CreateCandidates: the candidate edges of every node and the lower bound,
// chosen by CANDIDATE_SET_TYPE (alpha-nearness over the ascent's penalties,
// Delaunay, POPMUSIC, quadrant or nearest neighbours).
#include <climits>
#include <cmath>
#include <cstdint>

#include "kls/setup/candidate_files.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

// Applies `update` to every entry of the stored cost matrix (the strict lower
// triangle, or the full rows of an asymmetric instance), entry (i, j) given
// with its two nodes.
template <typename Update>
void ForEachMatrixEntry(Update update) {
    // Rows are counted up to the first node without a CostRow, so only that leading block is
    // visited. Symmetric rows stop at i - 1, which gives each unordered pair once; asymmetric rows
    // span all counted columns.
    int rows = 0;
    while (rows < Dimension && NodeAt(rows + 1)->CostRow != nullptr)
        rows++;
    for (int i = 1; i <= rows; i++) {
        KlsNode* a = NodeAt(i);
        int last = Asymmetric ? rows : i - 1;
        for (int j = 1; j <= last; j++)
            a->CostRow[j] = update(a->CostRow[j], a, NodeAt(j));
    }
}

// Narrows a 64-bit result to int and stops the run on overflow instead of wrapping.
int CheckedMatrixEntry(std::int64_t value) {
    if (value > INT_MAX || value < INT_MIN)
        FatalError("Cost matrix entry %lld exceeds the 32-bit range",
                   static_cast<long long>(value));
    return static_cast<int>(value);
}

void ScaleMatrixByPrecision() {
    // Runs before anything reads costs, so the later steps see matrix costs in Precision units. An
    // entry of 30,000,000 times Precision 100 gives 3e9, which is past INT_MAX and fatal.
    ForEachMatrixEntry([](int entry, KlsNode*, KlsNode*) {
        return CheckedMatrixEntry(static_cast<std::int64_t>(entry) * Precision);
    });
}

void AddPenaltiesToMatrix() {
    // Folds the Pi of both ends into every entry. CreateCandidates calls it last, after every step
    // that reads the scaled matrix without penalties.
    ForEachMatrixEntry([](int entry, KlsNode* a, KlsNode* b) {
        return CheckedMatrixEntry(static_cast<std::int64_t>(entry) + a->Pi + b->Pi);
    });
}

// The KD-tree search is Euclidean in its pruning; torus distances take the
// plain scan. Asked of the distance function, which a precomputed cost matrix
// leaves in place (it resets WeightType).
bool UsesKDTree() {
    return (CoordType == CoordTypeCode::TWOD_COORDS && DistanceFn != Distance_TOR_2D) ||
           (CoordType == CoordTypeCode::THREED_COORDS && DistanceFn != Distance_TOR_3D);
}

// Reads the candidate files, then the edge files; true when either supplied
// candidates.
bool ReadCandidateAndEdgeFiles() {
    // Both reads happen before the results are combined, so edge files are read even when
    // candidate files already supplied candidates. Putting || between the calls would skip the
    // edge files.
    bool from_candidate_files = ReadCandidates(MaxCandidates) != 0;
    bool from_edge_files = ReadEdges(MaxCandidates) != 0;
    return from_candidate_files || from_edge_files;
}

// INT64_MIN and 0 both mean that no optimum is known.
bool OptimumGiven() { return Optimum != INT64_MIN && Optimum != 0; }

// Candidates from files and the finishing common to the paths without alpha.
void FinishWithoutBound() {
    AddTourEdgeCandidates();
    if (MaxCandidatesSymmetric)
        SymmetrizeCandidates();
}

}  // namespace

void CreateCandidates() {
    const double start_time = CpuSeconds();
    Norm = 9999;
    // A stored matrix is scaled first and gets its penalties only at the end.
    const bool stored_matrix = CostFn == C_Matrix;
    if (stored_matrix)
        ScaleMatrixByPrecision();

    bool files_supplied = false;
    bool ascent_ran = false;
    bool have_bound = false;
    std::int64_t w = 0;

    // No ascent runs for the unit distance, or when no trials run and the tour comes from an
    // initial tour or a space-filling curve. HCP and HPP still call Ascent on this path, and its
    // result is dropped.
    const bool no_ascent =
        DistanceFn == Distance_ONE ||
        (MaxTrials == 0 && ((HeadNode->InitialTourSuc != nullptr) ||
                            InitialTourAlgorithm == kMooreTour ||
                            InitialTourAlgorithm == kSierpinskiTour));
    if (no_ascent) {
        files_supplied = ReadCandidateAndEdgeFiles();
        AddTourEdgeCandidates();
        if (MaxCandidatesSymmetric)
            SymmetrizeCandidates();
        if (ProblemType == ProblemTypeCode::HCP || ProblemType == ProblemTypeCode::HPP)
            Ascent();
    } else {
        if (TraceLevel >= 2)
            PrintTrace("Creating candidates ...\n");
        // Nearest-neighbour and quadrant sets need no bound. Penalties are read if present and
        // files take precedence; otherwise the geometric builder runs, using the KD-tree only
        // where UsesKDTree allows it.
        if (MaxCandidates > 0 && (CandidateSetKind == CandidateSetCode::NEAREST_NEIGHBOR ||
                                  CandidateSetKind == CandidateSetCode::QUADRANT)) {
            (void)ReadPenalties();
            files_supplied = ReadCandidateAndEdgeFiles();
            if (!files_supplied) {
                if (CandidateSetKind == CandidateSetCode::QUADRANT)
                    CreateQuadrantCandidateSet(MaxCandidates);
                else if (UsesKDTree())
                    CreateNearestNeighborCandidateSet(MaxCandidates);
                else
                    CreateNNCandidateSet(MaxCandidates);
            }
            FinishWithoutBound();
        } else if (!ReadPenalties()) {
            KlsNode* n = HeadNode;
            do {
                n->Pi = 0;
            } while ((n = n->Suc) != HeadNode);
            files_supplied = ReadCandidateAndEdgeFiles();
            w = Ascent();
            ascent_ran = true;
            have_bound = true;
            if (Subgradient && SubproblemSize == 0)
                WritePiFile();
        } else {
            files_supplied = ReadCandidateAndEdgeFiles();
            if (files_supplied || MaxCandidates == 0) {
                FinishWithoutBound();
            } else {
                // Penalties were read, so no ascent runs. Delaunay and POPMUSIC build their sets
                // first; the bound is then taken with Pi saved in BestPi and set to zero, after
                // which Pi is restored and twice each restored Pi is taken off w.
                if (CandidateSetKind == CandidateSetCode::DELAUNAY ||
                    CandidateSetKind == CandidateSetCode::POPMUSIC) {
                    if (CandidateSetKind == CandidateSetCode::DELAUNAY)
                        CreateDelaunayCandidateSet();
                    else
                        CreatePOPMUSICCandidateSet(AscentCandidates);
                    KlsNode* n = HeadNode;
                    do {
                        n->BestPi = n->Pi;
                        n->Pi = 0;
                    } while ((n = n->Suc) != HeadNode);
                    if (TraceLevel >= 2)
                        PrintTrace("Computing lower bound ... ");
                    w = Minimum1TreeCost(1);
                    if (TraceLevel >= 2)
                        PrintTrace("done\n");
                    n = HeadNode;
                    do {
                        n->Pi = n->BestPi;
                        w -= 2 * static_cast<std::int64_t>(n->Pi);
                    } while ((n = n->Suc) != HeadNode);
                } else {
                    // The other set kinds take the bound directly with the penalties that were
                    // read.
                    w = Minimum1TreeCost(0);
                }
                have_bound = true;
            }
        }
        if (have_bound) {
            // w is in Precision units. The gap is the optimum minus LowerBound, as a percentage of
            // the optimum.
            LowerBound = static_cast<double>(w) / Precision;
            if (TraceLevel >= 1) {
                PrintTrace("Lower bound = %0.1f", LowerBound);
                if (OptimumGiven())
                    PrintTrace(", Gap = %0.2f%%",
                               100.0 * (static_cast<double>(Optimum) - LowerBound) /
                                   static_cast<double>(Optimum));
                if (ascent_ran)
                    PrintTrace(", Ascent time = %0.2f sec.", CpuSeconds() - start_time);
                PrintTrace("\n");
            }
            // max_alpha is the alpha limit passed to the candidate builders. It starts at |w *
            // Excess| capped at INT_MAX, so w 1,000,000 with Excess 0.01 gives 10,000.
            double excess_alpha = std::fabs(static_cast<double>(w) * Excess);
            std::int64_t max_alpha64 =
                excess_alpha >= static_cast<double>(INT_MAX) ? INT_MAX
                                                             : static_cast<std::int64_t>(excess_alpha);
            // A known optimum lowers the limit to Optimum * Precision - w when that is positive
            // and smaller, computed in 128 bits. Optimum 10,050, Precision 100 and w 1,000,000
            // give 5,000. With a penalty function, CCVRP, MLP, TRP and min-max MTSP objectives
            // keep the Excess limit.
            if (OptimumGiven() &&
                (PenaltyFn == nullptr ||
                 (ProblemType != ProblemTypeCode::CCVRP && ProblemType != ProblemTypeCode::MLP &&
                  ProblemType != ProblemTypeCode::TRP && MtspObjective != MtspObjectiveCode::MINMAX &&
                  MtspObjective != MtspObjectiveCode::MINMAX_SIZE))) {
                __int128 gap = static_cast<__int128>(Optimum) * Precision - w;
                if (gap > 0 && gap < max_alpha64)
                    max_alpha64 = static_cast<std::int64_t>(gap);
            }
            int32_t max_alpha = static_cast<int32_t>(max_alpha64);
            // Sets that already exist (Delaunay, POPMUSIC, or file and tour edges when
            // MaxCandidates is 0) are ordered by alpha. Otherwise alpha candidates are generated.
            if (CandidateSetKind == CandidateSetCode::DELAUNAY ||
                CandidateSetKind == CandidateSetCode::POPMUSIC || MaxCandidates == 0)
                OrderCandidateSets(MaxCandidates, max_alpha, MaxCandidatesSymmetric);
            else
                GenerateAlphaCandidates(MaxCandidates, max_alpha, MaxCandidatesSymmetric);
        }
    }

    // Extra candidates are added on every path, and tour edges are added again after them.
    if (ExtraCandidates > 0) {
        AppendExtraCandidates(ExtraCandidates, ExtraCandidateSetType, ExtraCandidatesSymmetric);
        AddTourEdgeCandidates();
    }
    NormalizeCandidateSet();

    // Runs with no trials and a space-filling-curve tour skip this check. Every other run needs at
    // least one candidate per node, checked before the candidate file is written.
    if (!(MaxTrials == 0 &&
          (InitialTourAlgorithm == kMooreTour || InitialTourAlgorithm == kSierpinskiTour))) {
        KlsNode* n = HeadNode;
        do {
            if (n->Candidates == nullptr || n->Candidates[0].To == nullptr) {
                if (MaxCandidates == 0)
                    FatalError("MAX_CANDIDATES = 0: Node %d has no candidates", n->Id);
                FatalError("Node %d has no candidates", n->Id);
            }
        } while ((n = n->Suc) != HeadNode);
        // The file is written only for candidates computed here, not for ones read from files, and
        // never inside a subproblem.
        if (!files_supplied && SubproblemSize == 0)
            WriteCandidateFile();
    }
    if (stored_matrix)
        AddPenaltiesToMatrix();
    if (TraceLevel >= 1) {
        ReportCandidateStatistics();
        PrintTrace("Preprocessing time = %0.2f sec.\n", CpuSeconds() - start_time);
    }
}

}  // namespace kls
