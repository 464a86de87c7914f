// Quadrant candidate set: per node the nearest neighbours spread over the
// four quadrants (octants in 3-D) around it, filled up with the nearest
// remaining nodes.
#include <functional>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/setup/distance.hpp"
#include "kls/candidates/geographic_wrap.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

constexpr int kChunk = 8192;
constexpr int kAhead = 32;  // positions between a prefetch and its appends

// The searches of up to kChunk nodes made ahead on worker threads: for the
// node at slot i (its tree position modulo kChunk) and its search s (the
// quadrants, then the fill-up), `count[i * searches + s]` nodes from
// `found[i * stride + s * per_quadrant]` on; -1 when no fill-up was needed.
struct PlannedSearches {
    std::vector<KlsNode*> found;
    std::vector<int> count;
};

class QuadrantPass {
  public:
    explicit QuadrantPass(int k)
        : k_(k),
          quadrants_(CoordType == CoordTypeCode::THREED_COORDS ? 8 : 4),
          per_quadrant_(k / quadrants_),
          searches_(quadrants_ + 1),
          stride_(quadrants_ * per_quadrant_ + k) {}

    // Each node's searches read only the tree and its own candidates, so the
    // nodes are taken in tree order, where neighbouring queries share
    // subtrees. With the compact search they are made ahead on threads,
    // assuming that every node found gets appended; where an append says
    // otherwise, that node's later searches are made again on the live list.
    void Run() {
        MakeKDTree(1);
        const bool threads = KDTreeSearchIsCompact();
        if (threads) {
            for (PlannedSearches& p : planned_) {
                p.found.assign(static_cast<size_t>(kChunk) * static_cast<size_t>(stride_), nullptr);
                p.count.assign(static_cast<size_t>(kChunk) * static_cast<size_t>(searches_), -1);
            }
        }
        auto plan = [this](int buffer, int first, int last) { Plan(planned_[buffer], first, last); };
        auto apply = [this, threads](int buffer, int first, int last) {
            Apply(threads ? &planned_[buffer] : nullptr, first, last);
        };
        KDTreeInChunks(kChunk, threads ? std::function<void(int, int, int)>(plan) : nullptr, apply);
        FreeKDTree();
    }

  private:
    int k_, quadrants_, per_quadrant_, searches_, stride_;
    PlannedSearches planned_[2];
    KDSearch search_;

    int Offset(int s) const { return s < quadrants_ ? s * per_quadrant_ : quadrants_ * per_quadrant_; }

    void Plan(PlannedSearches& p, int first, int last) const {
        KDSearch search;
        for (int position = first; position < last; position++) {
            KlsNode* n = KDTreeNode(position);
            const size_t slot = static_cast<size_t>(position % kChunk);
            KlsNode** found = &p.found[slot * static_cast<size_t>(stride_)];
            int* count = &p.count[slot * static_cast<size_t>(searches_)];
            search.Pending.clear();
            auto keep = [&](int s) {
                count[s] = search.Count;
                for (int i = 0; i < search.Count; i++) {
                    KlsNode* to = search.Result[static_cast<size_t>(i)].Node;
                    found[Offset(s) + i] = to;
                    search.Pending.push_back(to);
                }
            };
            for (int q = 1; q <= quadrants_; q++) {
                search.Reset(per_quadrant_);
                KDTreeNearestSearch(search, n, q, per_quadrant_);
                keep(q - 1);
            }
            const int added = static_cast<int>(search.Pending.size());
            count[quadrants_] = -1;
            if (added < k_) {
                search.Reset(k_ - added);
                KDTreeNearestSearch(search, n, 0, k_ - added);
                keep(quadrants_);
            }
        }
    }

    // The nodes a planned position will append, asked for ahead.
    void Prefetch(const PlannedSearches& p, int position) const {
        const size_t slot = static_cast<size_t>(position % kChunk);
        for (int s = 0; s < searches_; s++) {
            const int count = p.count[slot * static_cast<size_t>(searches_) + static_cast<size_t>(s)];
            for (int i = 0; i < count; i++)
                PrefetchAppendReads(p.found[slot * static_cast<size_t>(stride_) + static_cast<size_t>(Offset(s) + i)]);
        }
    }

    void Apply(const PlannedSearches* p, int first, int last) {
        for (int position = first; position < last; position++) {
            if (p != nullptr && position + kAhead < last)
                Prefetch(*p, position + kAhead);
            KlsNode* n = KDTreeNode(position);
            if (RequiredEdgeCount(n) == 2)
                continue;
            const size_t slot = static_cast<size_t>(position % kChunk);
            bool planned = p != nullptr;
            int added = 0;
            // Appends the nodes of search s, planned or made now with up to
            // `wanted` nodes of quadrant q.
            auto run = [&](int s, int q, int wanted, int alpha) {
                KlsNode* const* found = nullptr;
                int count = 0;
                if (planned) {
                    found = &p->found[slot * static_cast<size_t>(stride_) + static_cast<size_t>(Offset(s))];
                    count = p->count[slot * static_cast<size_t>(searches_) + static_cast<size_t>(s)];
                    planned = count >= 0;
                }
                if (!planned) {
                    search_.Reset(wanted);
                    KDTreeNearestSearch(search_, n, q, wanted);
                }
                const int total = planned ? count : search_.Count;
                for (int i = 0; i < total; i++) {
                    KlsNode* to = planned ? found[i] : search_.Result[static_cast<size_t>(i)].Node;
                    const int appended = AppendCandidate(n, to, PiCostFn(n, to), alpha);
                    added += appended;
                    if (appended != 1)
                        planned = false;
                }
            };
            for (int q = 1; q <= quadrants_; q++)
                run(q - 1, q, per_quadrant_, 1);
            if (added < k_)
                run(quadrants_, 0, k_ - added, 2);
        }
    }
};

bool IsGeographic() {
    return WeightType == WeightTypeCode::GEO || WeightType == WeightTypeCode::GEOM ||
           WeightType == WeightTypeCode::GEO_MEEUS || WeightType == WeightTypeCode::GEOM_MEEUS;
}

}  // namespace

void CreateQuadrantCandidateSet(int32_t k) {
    if (k < 1)
        return;
    if (TraceLevel >= 2)
        PrintTrace("Creating quadrant candidate set ... ");
    QuadrantPass(k).Run();
    if (IsGeographic() && LongitudesOnBothSides())
        RunShiftedLongitudePass([k] { QuadrantPass(k).Run(); });
    NormalizeCandidateSet();
    AddTourEdgeCandidates();
    if (MaxCandidatesSymmetric)
        SymmetrizeCandidates();
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
