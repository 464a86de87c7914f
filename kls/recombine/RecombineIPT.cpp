// Iterative partial transcription: the current tour and the tour of the
// AuxNext links are reduced to the nodes where they differ; pairs of
// subchains with the same nodes and ends are exchanged in favour of the
// cheaper one, and the cheaper of the two improved tours is expanded back.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {

namespace {

std::int64_t PiAdjustedCost(KlsNode* a, KlsNode* b) {
    return static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi;
}

bool Marked(const KlsNode* n) { return n->DegreeExcess != 0; }

// The second tour's neighbour of `a` in the walking direction.
KlsNode* SecondStep(const KlsNode* a, bool forward) { return forward ? a->AuxNext : a->AuxPrev; }

// Reduced cost of the second-tour edge from `a` to its neighbour in the
// walking direction.
std::int64_t SecondEdgeCost(const KlsNode* a, bool forward) {
    return forward ? a->NextMinCost : a->AuxPrev->NextMinCost;
}

struct SubchainPair {
    KlsNode* start = nullptr;  // w: common first node
    KlsNode* end = nullptr;    // common last node
    bool forward = true;       // direction of the walk in the second tour
    int size = 0;              // nodes after the start
    std::int64_t gain = 0;     // first-tour cost minus second-tour cost of the stretch
};

std::int64_t StretchGain(KlsNode* w, int size, bool forward) {
    std::int64_t first = 0, second = 0;
    KlsNode* a = w;
    for (int k = 0; k < size; ++k, a = a->SavedSuc)
        first += a->MinCost;
    a = w;
    for (int k = 0; k < size; ++k, a = SecondStep(a, forward))
        second += SecondEdgeCost(a, forward);
    return first - second;
}

// Writes the second tour's order over the stretch into the reduced first tour.
void TranscribeIntoFirst(const SubchainPair& pair, int m) {
    std::vector<KlsNode*> seq;
    std::vector<std::int64_t> costs;
    seq.reserve(static_cast<std::size_t>(pair.size) + 1);
    KlsNode* a = pair.start;
    for (int k = 0; k <= pair.size; ++k, a = SecondStep(a, pair.forward)) {
        seq.push_back(a);
        if (k < pair.size)
            costs.push_back(SecondEdgeCost(a, pair.forward));
    }
    const int base_rank = pair.start->Rank;
    for (int k = 0; k < pair.size; ++k) {
        seq[k]->SavedSuc = seq[k + 1];
        seq[k + 1]->SavedPred = seq[k];
        seq[k]->MinCost = static_cast<int>(costs[static_cast<std::size_t>(k)]);
        seq[k + 1]->Rank = (base_rank - 1 + k + 1) % m + 1;
    }
}

// Writes the first tour's order over the stretch into the reduced second tour.
void TranscribeIntoSecond(const SubchainPair& pair) {
    std::vector<KlsNode*> f;
    f.reserve(static_cast<std::size_t>(pair.size) + 1);
    KlsNode* a = pair.start;
    for (int k = 0; k <= pair.size; ++k, a = a->SavedSuc)
        f.push_back(a);
    if (pair.forward) {
        for (int k = 0; k < pair.size; ++k) {
            f[k]->AuxNext = f[k + 1];
            f[k + 1]->AuxPrev = f[k];
            f[k]->NextMinCost = f[k]->MinCost;
        }
    } else {
        for (int k = pair.size; k >= 1; --k) {
            f[k]->AuxNext = f[k - 1];
            f[k - 1]->AuxPrev = f[k];
            f[k]->NextMinCost = f[k - 1]->MinCost;
        }
    }
}

// One scan of the reduced first tour for the smallest pair of subchains with
// a non-zero gain; false when none was found.
bool FindSubchainPair(KlsNode* start, int m, int previous_size, SubchainPair* best) {
    int limit = m / 2;
    KlsNode* w = start;
    for (int scanned = 0; scanned < m && limit != previous_size; ++scanned, w = w->SavedSuc) {
        if (w->SavedSuc == w->AuxNext || w->SavedSuc == w->AuxPrev)
            continue;
        for (bool forward : {true, false}) {
            KlsNode* x = SecondStep(w, forward);
            if (x == w->SavedPred)
                continue;
            int max_offset = 0;
            for (int j = 1; j < limit && x != w; ++j, x = SecondStep(x, forward)) {
                int offset = x->Rank - w->Rank;
                if (offset < 0)
                    offset += m;
                if (offset >= limit)
                    break;
                if (offset <= max_offset)
                    continue;
                max_offset = offset;
                if (offset != j)
                    continue;
                const std::int64_t gain = StretchGain(w, j, forward);
                if (gain == 0)
                    continue;
                *best = SubchainPair{w, x, forward, j, gain};
                limit = j;
            }
            if (limit == previous_size)
                break;
        }
    }
    return best->start != nullptr;
}


}  // namespace

std::int64_t RecombineIPT() {
    std::int64_t p1 = 0, p2 = 0;
    if (PenaltyFn != nullptr) {
        CurrentPenalty = INT64_MAX;
        p1 = PenaltyFn();
    }
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* n = &NodeArray[i];
        n->AuxNext->AuxPrev = n;
        n->Suc->Pred = n;
        n->SucBackup = n->Suc;
    }
    if (PenaltyFn != nullptr) {
        // The second tour's penalty, with the second tour made current for a moment.
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* n = &NodeArray[i];
            n->SavedSuc = n->Suc;
            n->SavedPred = n->Pred;
        }
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* n = &NodeArray[i];
            n->Suc = n->AuxNext;
            n->Pred = n->AuxPrev;
        }
        CurrentPenalty = INT64_MAX;
        p2 = PenaltyFn();
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* n = &NodeArray[i];
            n->Suc = n->SavedSuc;
            n->Pred = n->SavedPred;
        }
    }

    // First-tour costs and the marks of the nodes where the tours differ.
    std::int64_t cost1 = 0;
    int m = 0;
    KlsNode* last_marked = nullptr;
    {
        KlsNode* n = HeadNode;
        do {
            const std::int64_t c = PiAdjustedCost(n, n->Suc);
            n->MinCost = static_cast<int>(c);
            cost1 += c;
            const bool pred_shared = n->Pred == n->AuxNext || n->Pred == n->AuxPrev;
            const bool suc_shared = n->Suc == n->AuxNext || n->Suc == n->AuxPrev;
            n->DegreeExcess = pred_shared && suc_shared ? 0 : 1;
            if (n->DegreeExcess) {
                ++m;
                last_marked = n;
            }
            n = n->Suc;
        } while (n != HeadNode);
    }
    const std::int64_t original_cost1 = cost1;
    if (m == 0) {
        CurrentPenalty = p1;
        return cost1 / Precision;
    }

    std::int64_t cost2 = 0;
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* n = &NodeArray[i];
        std::int64_t c;
        if (n->AuxNext == n->Suc)
            c = n->MinCost;
        else if (n->AuxNext == n->Pred)
            c = n->Pred->MinCost;
        else
            c = PiAdjustedCost(n, n->AuxNext);
        n->NextMinCost = static_cast<int>(c);
        cost2 += c;
    }

    // Reduce both tours to the marked nodes; a shared path of unmarked nodes
    // between two marked ones becomes a reduced edge of cost 0.
    std::vector<KlsNode*> reduced;
    reduced.reserve(static_cast<std::size_t>(m));
    {
        KlsNode* n = last_marked;
        do {
            if (Marked(n))
                reduced.push_back(n);
            n = n->Suc;
        } while (n != last_marked);
        for (int k = 0; k < m; ++k) {
            KlsNode* a = reduced[static_cast<std::size_t>(k)];
            KlsNode* b = reduced[static_cast<std::size_t>((k + 1) % m)];
            if (!Marked(a->Suc))
                a->MinCost = 0;
            a->Rank = k + 1;
            a->SavedSuc = b;
            b->SavedPred = a;
        }
        reduced.clear();
        n = last_marked;
        do {
            if (Marked(n))
                reduced.push_back(n);
            n = n->AuxNext;
        } while (n != last_marked);
        if (static_cast<int>(reduced.size()) != m)
            FatalError("IPT: the second tour does not visit every node once");
        for (int k = 0; k < m; ++k) {
            KlsNode* a = reduced[static_cast<std::size_t>(k)];
            if (!Marked(a->AuxNext))
                a->NextMinCost = 0;
        }
        for (int k = 0; k < m; ++k) {
            KlsNode* a = reduced[static_cast<std::size_t>(k)];
            KlsNode* b = reduced[static_cast<std::size_t>((k + 1) % m)];
            a->AuxNext = b;
            b->AuxPrev = a;
        }
    }

    // Transcription passes.
    bool improved1 = false, improved2 = false;
    int previous_size = 3;
    KlsNode* pass_start = last_marked;
    for (;;) {
        SubchainPair pair;
        if (!FindSubchainPair(pass_start, m, previous_size, &pair))
            break;
        if (pair.gain > 0) {
            cost1 -= pair.gain;
            TranscribeIntoFirst(pair, m);
            improved1 = true;
        } else {
            cost2 += pair.gain;
            TranscribeIntoSecond(pair);
            improved2 = true;
        }
        previous_size = pair.size;
        pass_start = pair.forward ? pair.end : pair.start;
    }

    const bool keep_first = (cost1 < cost2 && !improved1) ||
                            (cost1 == cost2 && (!improved1 || !improved2)) ||
                            (cost1 > cost2 && !improved2);
    if (keep_first) {
        CurrentPenalty = p1;
        return original_cost1 / Precision;
    }

    // Expand the cheaper reduced tour to a full tour.
    const bool use_second = cost2 < cost1;
    for (int i = 1; i <= Dimension; ++i)
        NodeArray[i].MarkNode = nullptr;
    std::vector<KlsNode*> order;
    order.reserve(static_cast<std::size_t>(Dimension));
    auto unvisited = [](const KlsNode* n) { return n != nullptr && n->MarkNode == nullptr; };
    KlsNode* current = last_marked;
    for (;;) {
        current->MarkNode = current;
        order.push_back(current);
        KlsNode* s = current->Suc;
        KlsNode* p = current->Pred;
        KlsNode* next = nullptr;
        if (unvisited(s) && (!Marked(current) || !Marked(s)))
            next = s;
        else if (unvisited(p) && (!Marked(current) || !Marked(p)))
            next = p;
        else if (Marked(current)) {
            KlsNode* rs = use_second ? current->AuxNext : current->SavedSuc;
            KlsNode* rp = use_second ? current->AuxPrev : current->SavedPred;
            if (unvisited(rs))
                next = rs;
            else if (unvisited(rp))
                next = rp;
        }
        if (next == nullptr)
            break;
        current = next;
    }
    if (static_cast<int>(order.size()) != Dimension)
        FatalError("IPT: the recombined tour does not visit every node once");
    for (int k = 0; k < Dimension; ++k) {
        KlsNode* a = order[static_cast<std::size_t>(k)];
        KlsNode* b = order[static_cast<std::size_t>((k + 1) % Dimension)];
        a->Suc = b;
        b->Pred = a;
    }

    if (!SettleRecombinedPenalty(p1, p2))
        return original_cost1 / Precision;
    return std::min(cost1, cost2) / Precision;
}

}  // namespace kls
