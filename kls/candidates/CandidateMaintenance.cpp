// Candidate-array maintenance: appending entries, tour and fixed edges, extra
// candidate sets, sorting, symmetrising and trimming.
#include <climits>
#include <cstdint>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

// Maintains each node's candidate array, a heap array that ends at the entry with a null To. The
// routines here add entries through AppendCandidate, which filters by subproblem, admissibility
// and duplicates, and reallocates the array one entry larger for each addition.
// AppendExtraCandidates parks the current arrays so that a set builder writes fresh ones, then
// merges those back in. NormalizeCandidateSet sorts by alpha and then cost, dropping trailing
// INT_MAX-alpha and inadmissible entries, and TrimCandidates cuts arrays to a length limit.
bool InHeadSubproblem(const KlsNode* n) { return n->SubproblemId == HeadNode->SubproblemId; }

// Appends the edges of the tour given by `next` links, both ways, from
// HeadNode until the tour returns or ends.
template <typename Next>
void AddTourEdges(Next next) {
    KlsNode* from = HeadNode;
    // At most Dimension steps are taken, so a chain that never closes still ends, and a null link
    // stops the walk at once. Both directions get the same PiCostFn cost with alpha 1.
    for (int steps = 0; steps < Dimension; steps++) {
        KlsNode* to = next(from);
        if (to == nullptr)
            return;
        if (InHeadSubproblem(from) && InHeadSubproblem(to)) {
            AppendCandidate(from, to, PiCostFn(from, to), 1);
            AppendCandidate(to, from, PiCostFn(from, to), 1);
        }
        from = to;
        if (from == HeadNode)
            return;
    }
}

// The KD-tree search is Euclidean in its pruning; torus distances take the
// plain scan. Asked of the distance function, which a precomputed cost matrix
// leaves in place (it resets WeightType).
bool UsesKDTree() {
    return (CoordType == CoordTypeCode::TWOD_COORDS && DistanceFn != Distance_TOR_2D) ||
           (CoordType == CoordTypeCode::THREED_COORDS && DistanceFn != Distance_TOR_3D);
}

}  // namespace

// Returns 1 only when an entry is appended. A three-slot zeroed array is created on first use even
// if the edge is then rejected, leaving an empty but terminated array. For a duplicate edge, only
// an existing INT_MAX alpha is replaced.
int AppendCandidate(KlsNode* from, KlsNode* to, int32_t cost, int32_t alpha) {
    if (!InHeadSubproblem(from) || !InHeadSubproblem(to) || cost == INT_MAX)
        return 0;
    if (from->Candidates == nullptr)
        from->Candidates = new KlsCandidate[3]();
    if (from == to || !IsAdmissibleCandidate(from, to))
        return 0;
    int count = 0;
    for (KlsCandidate* c = from->Candidates; c->To != nullptr; c++, count++) {
        if (c->To == to) {
            if (c->Alpha == INT_MAX)
                c->Alpha = alpha;
            return 0;
        }
    }
    // Copies into count + 2 slots, one for the new entry and one for the terminator; for example,
    // 4 entries become a 6-slot array.
    KlsCandidate* grown = new KlsCandidate[static_cast<size_t>(count) + 2]();
    for (int i = 0; i < count; i++)
        grown[i] = from->Candidates[i];
    grown[count] = KlsCandidate{to, cost, alpha};
    grown[count + 1].To = nullptr;
    delete[] from->Candidates;
    from->Candidates = grown;
    return 1;
}

void AddTourEdgeCandidates() {
    if (HeadNode == nullptr)
        return;
    // Fixed partners get alpha 0, so they sort ahead of the tour edges added below, which get
    // alpha 1.
    KlsNode* n = HeadNode;
    do {
        if (n->FixedPartner1 != nullptr)
            AppendCandidate(n, n->FixedPartner1, PiCostFn(n, n->FixedPartner1), 0);
        if (n->FixedPartner2 != nullptr)
            AppendCandidate(n, n->FixedPartner2, PiCostFn(n, n->FixedPartner2), 0);
    } while ((n = n->Suc) != HeadNode);
    for (int i = 0; i < MergeTourFileCount; i++)
        AddTourEdges([i](KlsNode* x) {
            return x->MergeTourSucs != nullptr ? x->MergeTourSucs[i] : nullptr;
        });
    AddTourEdges([](KlsNode* x) { return x->InitialTourSuc; });
    AddTourEdges([](KlsNode* x) { return x->InputTourSuc; });
    AddTourEdges([](KlsNode* x) { return x->SubproblemTourSuc; });
}

void AppendExtraCandidates(int32_t count, int32_t set_type, int symmetric) {
    const size_t size = static_cast<size_t>(Dimension) + 1;
    // The existing arrays are parked by Id (1..Dimension), so AddTourEdgeCandidates and the set
    // builder start from empty arrays.
    std::vector<KlsCandidate*> parked(size, nullptr);
    KlsNode* n = HeadNode;
    do {
        parked[n->Id] = n->Candidates;
        n->Candidates = nullptr;
    } while ((n = n->Suc) != HeadNode);
    AddTourEdgeCandidates();
    if (set_type == CandidateSetCode::NEAREST_NEIGHBOR) {
        if (UsesKDTree())
            CreateNearestNeighborCandidateSet(count);
        else
            CreateNNCandidateSet(count);
    } else if (set_type == CandidateSetCode::POPMUSIC) {
        CreatePOPMUSICCandidateSet(count);
    } else if (set_type == CandidateSetCode::QUADRANT) {
        CreateQuadrantCandidateSet(count);
    }
    // The builder's arrays are collected and the parked ones restored. Each extra edge is then
    // appended with its own cost and alpha, in both directions when symmetric, and the builder's
    // array is freed.
    std::vector<KlsCandidate*> extra(size, nullptr);
    n = HeadNode;
    do {
        extra[n->Id] = n->Candidates;
        n->Candidates = parked[n->Id];
    } while ((n = n->Suc) != HeadNode);
    n = HeadNode;
    do {
        KlsCandidate* added = extra[n->Id];
        // A continue inside a do-while jumps to the loop condition, so the walk still advances to
        // Suc.
        if (added == nullptr)
            continue;
        for (KlsCandidate* c = added; c->To != nullptr; c++) {
            AppendCandidate(n, c->To, c->Cost, c->Alpha);
            if (symmetric)
                AppendCandidate(c->To, n, c->Cost, c->Alpha);
        }
        delete[] added;
    } while ((n = n->Suc) != HeadNode);
}

void NormalizeCandidateSet() {
    if (HeadNode == nullptr)
        return;
    KlsNode* n = HeadNode;
    do {
        KlsCandidate* array = n->Candidates;
        if (array == nullptr)
            continue;
        int count = CandidateCount(array);
        // Stable insertion sort by alpha, then cost.
        for (int i = 1; i < count; i++) {
            KlsCandidate entry = array[i];
            int j = i;
            while (j > 0 && (array[j - 1].Alpha > entry.Alpha ||
                             (array[j - 1].Alpha == entry.Alpha && array[j - 1].Cost > entry.Cost))) {
                array[j] = array[j - 1];
                j--;
            }
            array[j] = entry;
        }
        // Entries with alpha INT_MAX sort last and are dropped, but at least two entries are kept.
        // Alphas 0, 5, INT_MAX, INT_MAX leave 0, 5, while 0, INT_MAX, INT_MAX leave 0, INT_MAX.
        while (count > 2 && array[count - 1].Alpha == INT_MAX)
            count--;
        int kept = 0;
        for (int i = 0; i < count; i++)
            if (IsAdmissibleCandidate(n, array[i].To))
                array[kept++] = array[i];
        // The terminator is written after compaction; the array keeps its allocated length.
        array[kept].To = nullptr;
    } while ((n = n->Suc) != HeadNode);
}

void SymmetrizeCandidates() {
    KlsNode* n = HeadNode;
    do {
        if (n->Candidates == nullptr)
            continue;
        // The entry is copied first. AppendCandidate reallocates only c.To's array and rejects
        // self-edges, so the array of n being walked stays in place.
        for (int i = 0; n->Candidates[i].To != nullptr; i++) {
            KlsCandidate c = n->Candidates[i];
            AppendCandidate(c.To, n, c.Cost, c.Alpha);
        }
    } while ((n = n->Suc) != HeadNode);
    NormalizeCandidateSet();
}

void TrimCandidates(int32_t m) {
    KlsNode* n = HeadNode;
    do {
        int limit = m;
        // Depot nodes keep at least Salesmen candidates, or twice that when the problem is
        // asymmetric; for example, m 5 with 8 salesmen keeps 8.
        if (n->DepotNumber != 0) {
            int depot_limit = Asymmetric ? 2 * Salesmen : Salesmen;
            if (depot_limit >= m)
                limit = depot_limit;
        }
        KlsCandidate* array = n->Candidates;
        if (array == nullptr || CandidateCount(array) <= limit)
            continue;
        KlsCandidate* cut = new KlsCandidate[static_cast<size_t>(limit) + 1]();
        for (int i = 0; i < limit; i++)
            cut[i] = array[i];
        cut[limit].To = nullptr;
        delete[] array;
        n->Candidates = cut;
    } while ((n = n->Suc) != HeadNode);
}

// Fixed and common edges are counted at each endpoint that lists them, and the totals are halved
// when printed.
void ReportCandidateStatistics() {
    if (TraceLevel < 1 || HeadNode == nullptr)
        return;
    int min_count = INT_MAX, max_count = 0, fixed = 0, common = 0;
    std::int64_t total = 0;
    KlsNode* n = HeadNode;
    do {
        int count = 0;
        if (n->Candidates != nullptr)
            for (KlsCandidate* c = n->Candidates; c->To != nullptr; c++) {
                count++;
                if (Fixed(n, c->To))
                    fixed++;
                else if (IsCommonEdge(n, c->To))
                    common++;
            }
        min_count = count < min_count ? count : min_count;
        max_count = count > max_count ? count : max_count;
        total += count;
    } while ((n = n->Suc) != HeadNode);
    PrintTrace("Cand.min = %d, Cand.avg = %0.1f, Cand.max = %d\n", min_count,
               static_cast<double>(total) / Dimension, max_count);
    if (fixed > 0)
        PrintTrace("Edges.fixed = %d\n", fixed / 2);
    if (common > 0)
        PrintTrace("Edges.common = %d\n", common / 2);
}

}  // namespace kls
