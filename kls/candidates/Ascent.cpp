// Subgradient optimisation of the node penalties `Pi` over minimum 1-trees
// (the Held-Karp relaxation): the lower bound of the tour cost.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kls/candidates/candidates.hpp"
#include "kls/candidates/compact_bound.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

// Computes a lower bound by subgradient ascent on the node penalties Pi. Each step moves every
// node's Pi by a blend of its current and previous degree excess in the minimum 1-tree, clamped to
// plus or minus kPiLimit, then recomputes the tree cost w and keeps the best penalties seen.
// Candidate sets are built or extended first, and the loop reads one flat copy of them through
// AscentFlatCandidates and AscentTreeWork, which are set only while it runs. If the sparse graph
// proves too thin, AscentCandidates grows and the whole ascent restarts. At the end the best Pi
// are installed and the candidates are rebuilt or get penalised costs.
constexpr std::int64_t kPiLimit = 214748364;

// Delaunay and POPMUSIC sets are sparse graphs. These kinds select the sparse tree, skip the alpha
// candidate generation and keep the period from growing.
bool SparseKind() {
    return CandidateSetKind == CandidateSetCode::DELAUNAY ||
           CandidateSetKind == CandidateSetCode::POPMUSIC;
}

// Optimum * Precision - w as an alpha limit; INT_MAX when unset, negative or
// beyond the 32-bit range.
int32_t AlphaLimitFromOptimum(std::int64_t w) {
    // INT64_MIN marks an unknown optimum. With Optimum 100, Precision 100 and w 9500 the limit is
    // 500, while a w above 10000 goes negative and gives INT_MAX. The 128-bit product keeps the
    // multiplication from overflowing.
    if (Optimum == INT64_MIN)
        return INT_MAX;
    __int128 limit = static_cast<__int128>(Optimum) * Precision - w;
    if (limit < 0 || limit > INT_MAX)
        return INT_MAX;
    return static_cast<int32_t>(limit);
}

// Used when the candidate lists are kept rather than freed: each cost is replaced by PenalisedCost
// under the final Pi and clamped to int32.
void AddPenaltiesToCandidateCosts() {
    for (KlsNode& node : NodeRecords()) {
        if (node.Candidates == nullptr)
            continue;
        for (KlsCandidate* c = node.Candidates; c->To != nullptr; c++)
            c->Cost = ClampToInt32(PenalisedCost(&node, c->Cost, c->To));
    }
}

}  // namespace

int64_t Ascent() {
    // The sparse tree is used for sparse kinds or when no alpha candidates are requested
    // (MaxCandidates 0).
    const bool sparse_tree = SparseKind() || MaxCandidates == 0;
    std::int64_t w;
    CheckNodeListIsNodeArray();
// This is the restart point after AscentCandidates grows. Pi and BestPi are zeroed every time, so
// each attempt starts from zero penalties.
Start:
    for (KlsNode& node : NodeRecords())
        node.Pi = node.BestPi = 0;

    {
        // Sparse sets are built only while HeadNode has no candidates, so a restart reuses them.
        // With MaxCandidates 0 and nothing built, tour edges and extra candidates form the graph.
        bool built = false;
        if (CandidateSetKind == CandidateSetCode::DELAUNAY && HeadNode->Candidates == nullptr) {
            CreateDelaunayCandidateSet();
            built = true;
        } else if (CandidateSetKind == CandidateSetCode::POPMUSIC &&
                   HeadNode->Candidates == nullptr) {
            CreatePOPMUSICCandidateSet(AscentCandidates);
            built = true;
        }
        if (!built && MaxCandidates == 0) {
            AddTourEdgeCandidates();
            if (ExtraCandidates > 0)
                AppendExtraCandidates(ExtraCandidates, ExtraCandidateSetType,
                                      ExtraCandidatesSymmetric);
        }
    }
    // This is the bound with zero penalties. With Subgradient off or Norm already 0, it is the
    // result and the candidate sets stay as built.
    w = Minimum1TreeCost(sparse_tree);
    if (!Subgradient || Norm == 0)
        return w;

    // A known optimum caps alpha. For sparse kinds the sets are reordered and the tree recomputed,
    // and the function returns early once the bound reaches the known optimum.
    if (MaxCandidates > 0) {
        int32_t max_alpha = AlphaLimitFromOptimum(w);
        if (SparseKind()) {
            OrderCandidateSets(AscentCandidates, max_alpha, 1);
            w = Minimum1TreeCost(1);
            if (Norm == 0 || (Optimum != INT64_MIN && w / Precision == Optimum))
                return w;
        } else {
            GenerateAlphaCandidates(AscentCandidates, max_alpha, 1);
        }
    }
    if (ExtraCandidates > 0)
        AppendExtraCandidates(ExtraCandidates, ExtraCandidateSetType, ExtraCandidatesSymmetric);
    if (TraceLevel >= 2) {
        ReportCandidateStatistics();
        PrintTrace("Subgradient optimization ...\n");
    }

    // Seeding the previous excess with the current one makes the first update use the full excess:
    // (7d + 3d) / 10 = d.
    for (KlsNode& node : NodeRecords())
        node.PrevDegreeExcess = node.DegreeExcess;

    {
        // The step is InitialStepSize scaled by Precision and clamped to int32; for example, 1
        // with Precision 100 gives 100.
        std::int64_t t = static_cast<std::int64_t>(InitialStepSize) * Precision;
        int32_t step = ClampToInt32(t);
        int32_t period = InitialPeriod;
        if (period > 0 && step > 0) {
            // The loop changes penalties only: its trees share one flat copy
            // of the candidate lists and one tree workspace, dropped on every
            // way out of the loop.
            FlatCandidates flat;
            flat.Build();
            SparseTreeWork work;
            // This guard points the globals at flat and work only while this scope lives. Jumping
            // to Start also runs its destructor.
            struct FlatInUse {
                FlatInUse(const FlatCandidates& f, SparseTreeWork& w) {
                    AscentFlatCandidates = &f;
                    AscentTreeWork = &w;
                }
                ~FlatInUse() {
                    AscentFlatCandidates = nullptr;
                    AscentTreeWork = nullptr;
                }
                FlatInUse(const FlatInUse&) = delete;
                FlatInUse& operator=(const FlatInUse&) = delete;
            } in_use(flat, work);
            // w0 is the bound against which the chosen graph was last checked.
            std::int64_t best_w = w;
            int32_t best_norm = Norm;
            std::int64_t w0 = w;
            bool initial_phase = true;
            while (period > 0 && step > 0 && Norm != 0) {
                for (int32_t p = 1; step != 0 && p <= period && Norm != 0;) {
                    for (KlsNode& node : NodeRecords()) {
                        if (node.DegreeExcess != 0) {
                            // The update is (7 * excess + 3 * previous excess) * step / 10 in 64
                            // bits; for example, excess 1, previous -1 and step 100 give 40.
                            std::int64_t delta =
                                ((7 * static_cast<std::int64_t>(node.DegreeExcess) +
                                  3 * static_cast<std::int64_t>(node.PrevDegreeExcess)) *
                                 step) /
                                10;
                            std::int64_t pi = node.Pi + delta;
                            if (pi > kPiLimit)
                                pi = kPiLimit;
                            else if (pi < -kPiLimit)
                                pi = -kPiLimit;
                            node.Pi = static_cast<int>(pi);
                        }
                        node.PrevDegreeExcess = node.DegreeExcess;
                    }

                    w = Minimum1TreeCost(1);
                    if (TraceLevel >= 3)
                        PrintTrace("  T = %d, Period = %d, P = %d, W = %0.1f, Norm = %d\n", step,
                                   period, p, static_cast<double>(w) / Precision, Norm);
                    // An improvement is a higher w, or an equal w with a smaller Norm.
                    if (w > best_w || (w == best_w && Norm < best_norm)) {
                        // Once w exceeds w0 by more than |w0|, the tree is recomputed on the
                        // chosen graph. A value below w0 means the sparse graph cannot carry the
                        // bound, so AscentCandidates doubles, capped at Dimension (for Dimension
                        // 80, 30 becomes 60 and 50 becomes 80), and the ascent restarts.
                        if (w - w0 > std::llabs(w0) && AscentCandidates > 0 &&
                            AscentCandidates < Dimension) {
                            w = Minimum1TreeCost(sparse_tree);
                            if (w < w0) {
                                // The sparse graph is too thin for this bound.
                                if (TraceLevel >= 2)
                                    PrintTrace("Warning: AscentCandidates doubled\n");
                                AscentCandidates = AscentCandidates > Dimension / 2
                                                       ? Dimension
                                                       : 2 * AscentCandidates;
                                goto Start;
                            }
                            w0 = w;
                        }
                        best_w = w;
                        best_norm = Norm;
                        for (KlsNode& node : NodeRecords())
                            node.BestPi = node.Pi;
                        if (TraceLevel >= 2)
                            PrintTrace("* T = %d, Period = %d, P = %d, BestW = %0.1f, BestNorm = %d\n",
                                       step, period, p, static_cast<double>(best_w) / Precision,
                                       best_norm);
                        // In the initial phase every improvement doubles the step, saturating at
                        // INT_MAX.
                        if (initial_phase && step * std::sqrt(static_cast<double>(Norm)) > 0)
                            step = step > INT_MAX / 2 ? INT_MAX : 2 * step;
                        // For non-sparse sets, an improvement at the period's last step doubles
                        // the period, but never beyond InitialPeriod.
                        if (!SparseKind() && p == period) {
                            period = period > INT_MAX / 2 ? INT_MAX : 2 * period;
                            if (period > InitialPeriod)
                                period = InitialPeriod;
                        }
                        p++;
                    } else if (initial_phase && p > period / 2) {
                        initial_phase = false;
                        p = 1;
                        step = static_cast<int32_t>((3 * static_cast<std::int64_t>(step)) / 4);
                    } else {
                        p++;
                    }
                }
                if (TraceLevel >= 2)
                    PrintTrace("  T = %d, Period = %d, BestW = %0.1f, BestNorm = %d\n", step,
                               period, static_cast<double>(best_w) / Precision, best_norm);
                // Each outer round halves both values; the loop ends when either one or Norm
                // reaches 0.
                period /= 2;
                step /= 2;
            }
        }
    }

    // Installs the best penalties found and clears BestPi.
    for (KlsNode& node : NodeRecords()) {
        node.Pi = node.BestPi;
        node.BestPi = 0;
    }
    w = Minimum1TreeCost(sparse_tree);
    // For non-POPMUSIC kinds with MaxCandidates above 0, the candidate arrays are freed and
    // Delaunay sets are rebuilt. Otherwise the existing lists get their costs penalised by the
    // final Pi.
    if (MaxCandidates > 0 && CandidateSetKind != CandidateSetCode::POPMUSIC) {
        FreeCandidateArrays();
        if (CandidateSetKind == CandidateSetCode::DELAUNAY)
            CreateDelaunayCandidateSet();
    } else {
        AddPenaltiesToCandidateCosts();
    }
    if (TraceLevel >= 1)
        PrintTrace("Ascent: BestW = %0.1f, Norm = %d\n", static_cast<double>(w) / Precision, Norm);
    return w;
}

}  // namespace kls
