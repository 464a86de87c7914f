// Penalty functions of the single-tour variants: load spans of pickup and
// delivery, precedences, time windows, draft limits, partial tours, grouped
// orders, the probabilistic tour and black-and-white tours; the TSPTW
// makespan and the reset of what the variant routines keep between calls.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/variants/variant_walk.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

using namespace variant_walk;

// A precedence record found violated before; a zero-penalty call tests it first.
KlsPrecedence* last_violated = nullptr;  // Penalty_SOP's remembered record
// Holds the sum of all node demands, computed on the first call while it is still zero.
std::int64_t tspdl_load = 0;             // Penalty_TSPDL's total load
// Both vectors are resized to the commodity count on each call.
std::vector<std::int64_t> commodity_load, commodity_min;  // Penalty_M_PDTSP

bool IsCustomer(const KlsNode* n) { return n->DepotNumber == 0; }

// HeapIndex holds tour positions numbered by Penalty_SOP; First must come before Second.
bool Violated(const KlsPrecedence* r) { return r->First->HeapIndex > r->Second->HeapIndex; }

}  // namespace

namespace variant_walk {
void ResetTourPenaltyState() {
    last_violated = nullptr;
    tspdl_load = 0;
    commodity_load.clear();
    commodity_min.clear();
}
}  // namespace variant_walk

void ResetVariantState() {
    ResetRouteStarts();
    ResetTourPenaltyState();
    ResetInitialTourState();
    // Restarting the stamp counter pairs with the clearing done in NextPickupStamp.
    PickupCount = 0;
}

std::int64_t Penalty_OnePDTSP() {
    // `low` and `high` track the lowest and highest cumulative load, starting from the depot's
    // demand. Their gap beyond Capacity is charged at every customer. With Capacity 3 and demands
    // +4 then -3, the charges are 1 and then 1.
    std::int64_t load = DepotNode->Demand, low = load, high = load, p = 0;
    std::int64_t result = -1;
    WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t) {
        // Depot nodes are skipped; returning true keeps the walk going.
        if (!IsCustomer(n))
            return true;
        load += n->Demand;
        low = std::min(low, load);
        high = std::max(high, load);
        if (high - low > Capacity)
            p += high - low - Capacity;
        if (Decided(p)) {
            result = StopValue();
            return false;
        }
        return true;
    });
    // `result` stays -1 unless the walk stopped.
    return result >= 0 ? result : p;
}

std::int64_t Penalty_M_PDTSP() {
    // With a DemandDimension of 1 or less, only the scalar Demand counts.
    const int commodities = DemandDimension > 1 ? DemandDimension : 0;
    commodity_load.assign(commodities, 0);
    commodity_min.assign(commodities, 0);
    const bool m1 = ProblemType == ProblemTypeCode::M1_PDTSP;
    std::int64_t total = 0, largest = 0, p = 0;
    bool stopped = false;
    auto visit = [&](KlsNode* n) {
        total += n->Demand;
        for (int c = 0; c < commodities; ++c) {
            const int d = n->DemandVector != nullptr ? n->DemandVector[c] : 0;
            commodity_load[c] += d;
            // `total` sums the scalar demand and every commodity's demand along the tour.
            total += d;
            commodity_min[c] = std::min(commodity_min[c], commodity_load[c]);
            // In the M1 form, a negative load for a commodity is charged at each node where it
            // stays negative.
            if (m1 && commodity_load[c] < 0)
                p -= commodity_load[c];
        }
        largest = std::max(largest, total);
        // Stopping returns CurrentPenalty + 1, one more than the current penalty.
        if (p > CurrentPenalty) {
            stopped = true;
            return false;
        }
        return true;
    };
    if (visit(DepotNode))
        WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t) {
            // The walk passes DepotNode again without visiting it twice.
            return n == DepotNode || visit(n);
        });
    if (stopped)
        return CurrentPenalty + 1;
    // Each commodity's lowest cumulative load is at most 0, so subtracting it widens the span.
    // Largest 7 with a minimum of -2 gives 9.
    std::int64_t span = largest;
    for (int c = 0; c < commodities; ++c)
        span -= commodity_min[c];
    if (span > Capacity)
        p += span - Capacity;
    return p;
}

std::int64_t Penalty_M1_PDTSP() {
    std::int64_t p = Penalty_M_PDTSP();
    // The precedence penalty is added only while the total is not yet above CurrentPenalty.
    if (p <= CurrentPenalty)
        p += Penalty_SOP();
    return p;
}

std::int64_t Penalty_SOP() {
    KlsNode* first = NodeAt(1);
    int position = 1;
    // Nodes are numbered by tour position from node 1 into HeapIndex, which Violated compares.
    first->HeapIndex = 1;
    WalkProblemNodes(first, [&](KlsNode*, KlsNode* n, std::int64_t) {
        if (n != first)
            n->HeapIndex = ++position;
        return true;
    });
    // Counts how far node DimensionSaved is from the last position. At position 8 with
    // DimensionSaved 10, that is 2.
    std::int64_t p = DimensionSaved - NodeAt(DimensionSaved)->HeapIndex;
    // At zero penalty, one violation is enough. Only the remembered record and the records of the
    // nodes ProblemNodeOf gives for the SwapStack endpoints are checked.
    if (CurrentPenalty == 0) {
        if (p > 0)
            return StopValue();
        if (last_violated != nullptr && Violated(last_violated))
            return 1;
        for (int i = 0; i < SwapCount; ++i) {
            for (KlsNode* t : {SwapStack[i].t1, SwapStack[i].t2, SwapStack[i].t3, SwapStack[i].t4}) {
                for (KlsPrecedence* r = ProblemNodeOf(t)->Precedences; r != nullptr;
                     r = r->NextSameFirst)
                    if (Violated(r)) {
                        last_violated = r;
                        return 1;
                    }
            }
        }
        return 0;
    }
    // Otherwise every violated record is counted. On a decided stop, the deciding record is moved
    // to the front of the list so the next call meets it first.
    KlsPrecedence* prev = nullptr;
    for (KlsPrecedence* r = SopPrecedences; r != nullptr; prev = r, r = r->Next) {
        if (!Violated(r))
            continue;
        ++p;
        if (Decided(p)) {
            if (prev != nullptr) {
                prev->Next = r->Next;
                r->Next = SopPrecedences;
                SopPrecedences = r;
            }
            return StopValue();
        }
    }
    return p;
}

std::int64_t Penalty_TSPTW() {
    double t = 0;
    std::int64_t p = 0;
    bool stopped = false;
    auto arrive = [&](const KlsNode* n) {
        // Lateness is charged only when there is no waiting, and it is truncated to an integer.
        if (n->Earliest > t) {
            t = n->Earliest;
        } else if (t > n->Latest) {
            p += static_cast<std::int64_t>(t - n->Latest);
            if (p > CurrentPenalty) {
                stopped = true;
                return false;
            }
        }
        return true;
    };
    if (arrive(DepotNode))
        WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t w) {
            t += static_cast<double>(w);
            return n == DepotNode || arrive(n);
        });
    if (stopped)
        return CurrentPenalty + 1;
    // The return to the depot is checked against its Latest.
    p += Overrun(t, DepotNode->Latest);
    return Decided(p) ? StopValue() : p;
}

std::int64_t TSPTW_Makespan() {
    if (ProblemType != ProblemTypeCode::TSPTW)
        return 0;
    // Returns the time back at the depot, counting waits but neither lateness nor service.
    double t = std::max(0.0, DepotNode->Earliest);
    WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t w) {
        t += static_cast<double>(w);
        if (n != DepotNode)
            t = std::max(t, n->Earliest);
        return true;
    });
    return static_cast<std::int64_t>(t);
}

std::int64_t Penalty_TSPDL() {
    if (tspdl_load == 0)
        for (int i = 1; i <= DimensionSaved; ++i)
            tspdl_load += NodeAt(i)->Demand;
    std::int64_t load = tspdl_load, p = 0;
    bool stopped = false;
    auto visit = [&](const KlsNode* n) {
        // The ship leaves carrying all demand and unloads at each node. The load on arrival is
        // compared with the DraftLimit; a total of 10 against a limit of 8 gives 2.
        if (load > n->DraftLimit)
            p += load - n->DraftLimit;
        load -= n->Demand;
        if (p > CurrentPenalty) {
            stopped = true;
            return false;
        }
        return true;
    };
    if (visit(DepotNode))
        WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t) {
            return n == DepotNode || visit(n);
        });
    return stopped ? CurrentPenalty + 1 : p;
}

std::int64_t Penalty_KTSP() {
    if (K < 2)
        return 0;  // a tour of fewer than two nodes has no length
    std::int64_t p = 0;
    // The count starts at 1 for the depot. With K 3, the edges depot→a and a→b are added, then b
    // back to the depot, or to its twin when Asymmetric.
    int count = 1;
    WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t w) {
        p += w;
        // If the tour comes back to the depot before K nodes, the partial length is returned.
        if (n == DepotNode)
            return false;
        if (++count < K)
            return true;
        p += W(n, Asymmetric ? Twin(DepotNode) : DepotNode);
        return false;
    });
    return Decided(p) ? StopValue() : p;
}

std::int64_t Penalty_CTSP_D() {
    // A Fenwick tree over group + 1 counts the earlier grouped nodes in the chosen direction.
    int groups = std::max(Groups, 0);
    for (int i = 1; i <= Dimension; ++i)
        groups = std::max(groups, NodeAt(i)->Group);
    std::vector<std::int64_t> tree(static_cast<std::size_t>(groups) + 2);
    auto direction_sum = [&](bool forward) {
        std::fill(tree.begin(), tree.end(), 0);
        std::int64_t sum = 0;
        KlsNode* n = DepotNode;
        do {
            if (n->Group == 0) {  // the depot and ungrouped nodes take no part
                n = Step(n, forward);
                continue;
            }
            // Earlier nodes with a group below Group - RelaxationLevel.
            const std::int64_t bound = static_cast<std::int64_t>(n->Group) - RelaxationLevel - 1;
            for (std::int64_t g = std::min<std::int64_t>(bound, groups) + 1; g > 0; g -= g & -g)
                sum += tree[static_cast<std::size_t>(g)];
            for (std::int64_t g = n->Group + 1; g <= groups + 1; g += g & -g)
                ++tree[static_cast<std::size_t>(g)];
            n = Step(n, forward);
        } while (n != DepotNode);
        return sum;
    };
    // The tour is charged in whichever direction gives fewer out-of-order pairs.
    const std::int64_t p = std::min(direction_sum(true), direction_sum(false));
    return Decided(p) ? StopValue() : p;
}

std::int64_t Penalty_PTSP3() {
    const int n = Dimension;
    std::vector<KlsNode*> tour;
    tour.reserve(static_cast<std::size_t>(n));
    KlsNode* node = HeadNode;
    do {
        tour.push_back(node);
        node = SUC(node);
    } while (node != HeadNode && static_cast<int>(tour.size()) < n);
    // Probability is given in percent.
    const double p = Probability / 100.0;
    double sum = 0, factor = 1;
    std::int64_t result = 0;
    // For each offset r, the distances between nodes r apart are summed and weighted by (1 - p)^(r
    // - 1). The result is p² · 100 · sum, truncated, and it returns as soon as it exceeds
    // CurrentPenalty.
    for (int r = 1; r < n; ++r) {
        double s = 0;
        for (int j = 0; j < n; ++j)
            s += DistanceFn(tour[static_cast<std::size_t>(j)],
                            tour[static_cast<std::size_t>((j + r) % n)]);
        sum += s * factor;
        factor *= 1 - p;
        result = static_cast<std::int64_t>(p * p * 100 * sum);
        if (result > CurrentPenalty)
            return result;
    }
    return result;
}

std::int64_t Penalty_PTSP() { return Penalty_PTSP3(); }

std::int64_t Penalty_BWTSP() {
    // Nodes with Id up to BwtspB are black.
    auto black = [](const KlsNode* n) { return n->Id <= BwtspB; };
    KlsNode* start = nullptr;
    if (black(DepotNode)) {
        start = DepotNode;
    } else {
        WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t) {
            if (!black(n))
                return true;
            start = n;
            return false;
        });
    }
    // With no black node, there is no segment to charge.
    if (start == nullptr)
        return 0;
    std::int64_t p = 0, whites = 0, length = 0, result = -1;
    WalkProblemNodes(start, [&](KlsNode*, KlsNode* n, std::int64_t w) {
        length += w;
        if (!black(n)) {
            ++whites;
            return true;
        }
        // Each stretch between consecutive black nodes is charged for whites beyond BwtspQ, so 4
        // whites against Q 2 give 2. Its length beyond BwtspL is also charged unless BwtspL is
        // INT_MAX.
        if (whites > BwtspQ)
            p += whites - BwtspQ;
        if (BwtspL != INT_MAX && length > BwtspL)
            p += length - BwtspL;
        whites = length = 0;
        if (Decided(p)) {
            result = StopValue();
            return false;
        }
        return true;
    });
    return result >= 0 ? result : p;
}

std::int64_t Penalty_Code24() {
    // The load starts at Capacity. A negative load is charged by its size at each customer, and a
    // load above Capacity is charged 1 per customer.
    std::int64_t load = Capacity, p = 0, result = -1;
    WalkProblemNodes(DepotNode, [&](KlsNode*, KlsNode* n, std::int64_t) {
        if (!IsCustomer(n))
            return true;
        load += n->Demand;
        if (load < 0)
            p -= load;
        if (load > Capacity)
            p += 1;
        if (Decided(p)) {
            result = StopValue();
            return false;
        }
        return true;
    });
    return result >= 0 ? result : p;
}

}  // namespace kls
