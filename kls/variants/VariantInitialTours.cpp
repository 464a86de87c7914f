// First tours of the problem variants: randomised savings routes (CVRP),
// coloured routes (CTSP), nearest-depot routes (MTSP), random topological
// orders and their repair (SOP), and draft-limit orders (TSPDL).
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variant_walk.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

using namespace variant_walk;

// Savings records of CVRP_InitialTour: (saving, i, j), kept across calls of a
// run series.
std::vector<int> savings;  // three ints per record
bool savings_built = false;

// Compares only the first int of each three-int savings record, so qsort sorts the records by
// saving, largest first; it returns -1 when x > y, 1 when x < y and 0 on a tie.
int CompareIntsDescending(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x < y) - (x > y);
}

// Orders node pointers by DraftLimit, largest first; for example, limits 5, 9 and 7 sort to 9, 7,
// 5.
int CompareDraftLimit(const void* a, const void* b) {
    const KlsNode* x = *static_cast<KlsNode* const*>(a);
    const KlsNode* y = *static_cast<KlsNode* const*>(b);
    return (x->DraftLimit < y->DraftLimit) - (x->DraftLimit > y->DraftLimit);
}

// Tour cost without node penalties, over Precision.
std::int64_t TourCost() {
    // Sums the raw edge values and divides by Precision once at the end, so truncation happens
    // once for the whole tour and not on each edge as it does in W.
    std::int64_t sum = 0;
    KlsNode* n = HeadNode;
    do {
        sum += static_cast<std::int64_t>(CostFn(n, n->Suc)) - n->Pi - n->Suc->Pi;
        n = n->Suc;
    } while (n != HeadNode);
    return sum / Precision;
}

// The builders' closing rule for CurrentPenalty: the exact penalty.
void SetExactPenalty() {
    // With CurrentPenalty at INT64_MAX, no partial penalty can satisfy Decided, so a penalty
    // function that follows the early-stop protocol runs to the end and returns the full penalty.
    CurrentPenalty = INT64_MAX;
    CurrentPenalty = PenaltyFn != nullptr ? PenaltyFn() : 0;
}

// Links `order` into one cycle (Suc along the vector) and makes its first
// node the head.
void LinkCycle(const std::vector<KlsNode*>& order) {
    // Needs a non-empty order; the modulo wraps the last node back to the first, so a, b, c
    // becomes the cycle a->b->c->a with matching Pred links.
    const std::size_t k = order.size();
    for (std::size_t i = 0; i < k; ++i) {
        order[i]->Suc = order[(i + 1) % k];
        order[(i + 1) % k]->Pred = order[i];
    }
    HeadNode = order.front();
}

// Links the problem nodes of a doubled instance in `order`, each preceded
// by its twin.
void LinkWithTwins(const std::vector<KlsNode*>& order) {
    // For order [1, 2] with DimensionSaved 5, the cycle is 6, 1, 7, 2; the head is then moved from
    // the twin 6 to the problem node 1.
    std::vector<KlsNode*> full;
    full.reserve(order.size() * 2);
    for (KlsNode* n : order) {
        full.push_back(Twin(n));
        full.push_back(n);
    }
    LinkCycle(full);
    HeadNode = order.front();
}

// Unlinks x and splices it in right after y; it does nothing when x already follows y or x is y.
// Both nodes must lie in the same linked cycle.
void MoveBehind(KlsNode* x, KlsNode* y) {
    if (y->Suc == x || x == y)
        return;
    x->Pred->Suc = x->Suc;
    x->Suc->Pred = x->Pred;
    x->Suc = y->Suc;
    x->Pred = y;
    y->Suc->Pred = x;
    y->Suc = x;
}

// Reports an internal error through FatalError and never returns.
[[noreturn]] void Internal(const char* routine, const char* what) {
    FatalError("%s: Internal error (%s)", routine, what);
}

// ---------------------------------------------------------------------------
// CVRP.

struct Routes {
    // Union-find over node Ids: parent links sets, and size counts the nodes in a set; demand and
    // cost hold true values only at a set's root; degree counts each node's route neighbours,
    // which is at most 2.
    std::vector<int> parent, size, degree;
    std::vector<std::int64_t> demand, cost;
    // A node's first and second neighbours, filled in that order by Merge.
    std::vector<KlsNode*> first, second;  // route neighbours
    // Starts as the number of customers; each Merge lowers it by one.
    int count = 0;
    KlsNode* depot = nullptr;

    std::int64_t d(KlsNode* a, KlsNode* b) const { return BaseDistanceFn(a, b); }

    // The first loop finds the root; the second points every node on the path straight at it, so
    // later lookups are short.
    int Root(int i) {
        int r = i;
        while (parent[static_cast<std::size_t>(r)] != r)
            r = parent[static_cast<std::size_t>(r)];
        while (parent[static_cast<std::size_t>(i)] != r) {
            const int next = parent[static_cast<std::size_t>(i)];
            parent[static_cast<std::size_t>(i)] = r;
            i = next;
        }
        return r;
    }

    // For two customers, change is the saving delta; for example, with d(a,depot)=5, d(b,depot)=4
    // and d(a,b)=3, the route costs 10+8 become 10+8-6=12=5+3+4. Depot edges give no change.
    void Merge(KlsNode* a, KlsNode* b) {
        const auto ia = static_cast<std::size_t>(a->Id), ib = static_cast<std::size_t>(b->Id);
        std::int64_t change = 0;
        if (a != b && a->DepotNumber == 0 && b->DepotNumber == 0)
            change = d(a, b) - d(a, depot) - d(b, depot);
        auto ra = static_cast<std::size_t>(Root(a->Id)), rb = static_cast<std::size_t>(Root(b->Id));
        // Sets are joined by size, the smaller under the larger. When both nodes already share a
        // root, only the neighbour slots and count change, which is the case when the last edge
        // closes a cycle.
        if (ra != rb) {
            std::size_t small = rb, large = ra;
            if (size[ra] < size[rb])
                std::swap(small, large);
            parent[small] = static_cast<int>(large);
            demand[large] += demand[small];
            size[large] += size[small];
            cost[large] += cost[small] + change;
        }
        (degree[ia] == 0 ? first[ia] : second[ia]) = b;
        (degree[ib] == 0 ? first[ib] : second[ib]) = a;
        ++degree[ia];
        ++degree[ib];
        --count;
    }

    // Returns true when the merge is allowed: the combined demand fits Capacity and, if a distance
    // limit is set, ServiceTime per node plus both route costs plus the saving delta stays within
    // DistanceLimit.
    bool Constrained(KlsNode* i, KlsNode* j) {
        const auto ri = static_cast<std::size_t>(Root(i->Id)), rj = static_cast<std::size_t>(Root(j->Id));
        if (demand[ri] + demand[rj] > Capacity)
            return false;
        if (DistanceLimit != DBL_MAX) {
            const double length = (size[ri] + size[rj]) * ServiceTime +
                                  static_cast<double>(cost[ri] + cost[rj] + d(i, j) - d(i, depot) -
                                                      d(j, depot));
            if (length > DistanceLimit)
                return false;
        }
        return true;
    }

    // Both nodes must still be route ends (degree below 2) and lie in different fragments, so a
    // merge never closes a cycle of customers only.
    bool Joinable(KlsNode* i, KlsNode* j) {
        return degree[static_cast<std::size_t>(i->Id)] < 2 &&
               degree[static_cast<std::size_t>(j->Id)] < 2 && Root(i->Id) != Root(j->Id);
    }

    // Walks the records in descending saving order and stops once only Salesmen fragments remain.
    void SavingsPass(bool constrained) {
        for (std::size_t k = 0; k < savings.size() && count > Salesmen; k += 3) {
            KlsNode* i = NodeAt(savings[k + 1]);
            KlsNode* j = NodeAt(savings[k + 2]);
            if (Joinable(i, j) && (!constrained || Constrained(i, j)))
                Merge(i, j);
        }
    }
};

// Route 1 uses DepotNode; route r >= 2 uses node customers_n + r. For example, n = 10 and route 3
// give node 13.
KlsNode* RouteDepot(int route, int customers_n) {
    if (route == 1)
        return DepotNode;
    return NodeAt(customers_n + route);
}

}  // namespace

namespace variant_walk {
// Frees the savings records and forces the next CVRP_InitialTour to rebuild them.
void ResetInitialTourState() {
    savings.clear();
    savings.shrink_to_fit();
    savings_built = false;
}
}  // namespace variant_walk

std::int64_t CVRP_InitialTour() {
    if (Asymmetric)
        Internal("CVRP_InitialTour", "the instance is not symmetric");
    const int m = Salesmen;
    const int n = Dimension - m;
    KlsNode* depot = DepotNode;
    std::vector<KlsNode*> customers;
    // Collects nodes 1 .. n+1 except the depot; when the depot is among them, this gives n
    // customers.
    for (int i = 1; i <= n + 1; ++i)
        if (NodeAt(i) != depot)
            customers.push_back(NodeAt(i));
    // The savings list is built only once and reused by every later call until
    // ResetInitialTourState clears it.
    if (!savings_built) {
        auto d = [](KlsNode* a, KlsNode* b) { return static_cast<std::int64_t>(BaseDistanceFn(a, b)); };
        for (std::size_t x = 0; x < customers.size(); ++x)
            for (std::size_t y = x + 1; y < customers.size(); ++y) {
                KlsNode* i = customers[x];
                KlsNode* j = customers[y];
                if (Forbidden(i, j))
                    continue;
                // Fixed and common edges get INT_MAX, so they sort first and are merged before any
                // ordinary saving; Forbidden pairs get no record at all.
                std::int64_t s = INT_MAX;
                if (!(j == i->FixedPartner1 || j == i->FixedPartner2 || IsCommonEdge(i, j)))
                    s = std::clamp<std::int64_t>(d(i, depot) + d(depot, j) - d(i, j), INT_MIN,
                                                 INT_MAX);
                savings.insert(savings.end(), {static_cast<int>(s), i->Id, j->Id});
            }
        std::qsort(savings.data(), savings.size() / 3, 3 * sizeof(int), CompareIntsDescending);
        savings_built = true;
    }
    // Customers in list order from the head, for the closing passes.
    std::vector<KlsNode*> list;
    {
        // Records the customers in the current tour order from HeadNode; the closing passes below
        // visit them in this order.
        KlsNode* x = HeadNode;
        do {
            if (x->DepotNumber == 0)
                list.push_back(x);
            x = x->Suc;
        } while (x != HeadNode);
    }

    std::int64_t best_penalty = INT64_MAX, best_cost = INT64_MAX;
    Routes r;
    r.depot = depot;
    const auto slots = static_cast<std::size_t>(Dimension) + 1;
    // Attempt 0 is the plain savings method. Later attempts first run a pass that skips each
    // record with chance 11/1000 (remainders 0 to 10), which can give different routes.
    for (int attempt = 0; attempt < 10; ++attempt) {
        r.parent.assign(slots, 0);
        r.size.assign(slots, 1);
        r.degree.assign(slots, 0);
        r.demand.assign(slots, 0);
        r.cost.assign(slots, 0);
        r.first.assign(slots, nullptr);
        r.second.assign(slots, nullptr);
        for (std::size_t i = 0; i < slots; ++i)
            r.parent[i] = static_cast<int>(i);
        for (KlsNode* c : customers) {
            r.demand[static_cast<std::size_t>(c->Id)] = c->Demand;
            // Each customer starts as its own route depot-c-depot, with cost twice its depot
            // distance.
            r.cost[static_cast<std::size_t>(c->Id)] = 2 * r.d(c, depot);
        }
        r.count = static_cast<int>(customers.size());
        if (attempt > 0)
            for (std::size_t k = 0; k < savings.size() && r.count > Salesmen; k += 3) {
                if (NextRandom() % 1000 <= 10)
                    continue;
                KlsNode* i = NodeAt(savings[k + 1]);
                KlsNode* j = NodeAt(savings[k + 2]);
                if (r.Joinable(i, j) && r.Constrained(i, j))
                    r.Merge(i, j);
            }
        // The capacity and length pass runs first. The unconstrained pass runs only when no
        // zero-penalty tour has been stored yet; otherwise the attempt is dropped.
        if (r.count > Salesmen) {
            r.SavingsPass(true);
            if (r.count > Salesmen) {
                if (best_penalty == 0)
                    continue;
                r.SavingsPass(false);
            }
        }
        // Close the routes through the depot nodes.
        r.count += m;
        // Customers with a RouteTag are joined to their own depot node first, then to the depot
        // node of route tag-1, with route 1 wrapping to route m.
        for (KlsNode* c : list) {
            const int tag = c->RouteTag;
            if (tag <= 0 || r.degree[static_cast<std::size_t>(c->Id)] >= 2)
                continue;
            // A customer bound to route t may meet the depot nodes of routes t and t - 1.
            r.Merge(c, RouteDepot(tag, n));
            if (r.degree[static_cast<std::size_t>(c->Id)] < 2)
                r.Merge(c, RouteDepot(tag == 1 ? m : tag - 1, n));
        }
        // Every free slot of a customer is joined to the first depot node with a free slot in
        // another fragment. A shared fragment is accepted only for the final edge (count 1), which
        // closes the single cycle. A sweep that joins nothing is fatal.
        while (r.count >= 1) {
            bool joined = false;
            for (KlsNode* c : list) {
                if (r.count < 1)
                    break;
                while (r.degree[static_cast<std::size_t>(c->Id)] < 2 && r.count >= 1) {
                    KlsNode* target = nullptr;
                    for (int route = 1; route <= m && target == nullptr; ++route) {
                        KlsNode* dn = RouteDepot(route, n);
                        if (r.degree[static_cast<std::size_t>(dn->Id)] < 2 &&
                            (r.count == 1 || r.Root(dn->Id) != r.Root(c->Id)))
                            target = dn;
                    }
                    if (target == nullptr)
                        break;
                    r.Merge(c, target);
                    joined = true;
                }
            }
            if (!joined)
                Internal("CVRP_InitialTour", "the routes cannot be closed through the depot");
        }
        // Follow the route neighbours from the depot.
        std::vector<KlsNode*> order;
        KlsNode* prev = nullptr;
        KlsNode* at = depot;
        // At each node the next node is the neighbour that is not prev. At the start prev is null,
        // so the second slot is taken if it is set. A missing neighbour, or more than Dimension
        // steps, means the edges do not form one tour.
        do {
            order.push_back(at);
            const auto i = static_cast<std::size_t>(at->Id);
            KlsNode* next = r.second[i] != prev ? r.second[i] : r.first[i];
            if (next == nullptr || static_cast<int>(order.size()) > Dimension)
                Internal("CVRP_InitialTour", "the routes do not form one tour");
            prev = at;
            at = next;
        } while (at != depot);
        if (static_cast<int>(order.size()) != Dimension)
            Internal("CVRP_InitialTour", "the routes do not form one tour");
        LinkCycle(order);
        // Every depot node is replaced by the depot when distances are looked up, so legs to depot
        // copies are costed as legs to the depot.
        std::int64_t cost = static_cast<std::int64_t>(n * ServiceTime);
        for (KlsNode* a : order) {
            KlsNode* b = a->Suc;
            cost += r.d(a->DepotNumber != 0 ? depot : a, b->DepotNumber != 0 ? depot : b);
        }
        // This forces PenaltyFn to compute the full penalty, as in SetExactPenalty.
        CurrentPenalty = INT64_MAX;
        const std::int64_t penalty = PenaltyFn != nullptr ? PenaltyFn() : 0;
        // The tour with the lower penalty wins, and cost breaks ties; only the Suc links are
        // saved, because Pred is rebuilt from them afterwards.
        if (penalty < best_penalty || (penalty == best_penalty && cost < best_cost)) {
            for (KlsNode* a : order)
                a->SavedSuc = a->Suc;
            best_penalty = penalty;
            best_cost = cost;
        }
    }
    // Restores the best saved tour and rebuilds every Pred from the saved Suc links.
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* a = NodeAt(i);
        a->Suc = a->SavedSuc;
        a->Suc->Pred = a;
    }
    HeadNode = depot;
    CurrentPenalty = best_penalty;
    // The savings are kept between runs and freed after the last one.
    if (CurrentRun == Runs)
        ResetInitialTourState();
    return best_cost;
}

std::int64_t CTSP_InitialTour() {
    if (Asymmetric)
        Internal("CTSP_InitialTour", "the instance is not symmetric");
    // Colour 1 uses DepotNode; colour c >= 2 uses node BaseDimension + c - 1.
    auto route_depot = [](int c) { return c == 1 ? DepotNode : NodeAt(BaseDimension + c - 1); };
    // Chains the depot nodes in colour order right after DepotNode.
    for (int c = 2; c <= Salesmen; ++c)
        MoveBehind(route_depot(c), route_depot(c - 1));
    // Takes a snapshot of the tour, because MoveBehind relinks nodes while the loop runs.
    std::vector<KlsNode*> list;
    KlsNode* x = DepotNode;
    do {
        list.push_back(x);
        x = x->Suc;
    } while (x != DepotNode);
    for (KlsNode* node : list) {
        if (node->DepotNumber != 0 || node == DepotNode || node->Id > BaseDimension)
            continue;
        int c = node->Color;
        // A colour outside 1 .. Salesmen is replaced by one drawn uniformly from that range.
        if (c < 1 || c > Salesmen)
            c = static_cast<int>(NextRandom() % static_cast<std::uint32_t>(Salesmen)) + 1;
        // Each node goes directly after its colour's depot node, so within a colour the nodes end
        // up in reverse snapshot order.
        MoveBehind(node, route_depot(c));
    }
    HeadNode = DepotNode;
    const std::int64_t cost = TourCost();
    SetExactPenalty();
    return cost;
}

std::int64_t MTSP_InitialTour() {
    if (Asymmetric)
        Internal("MTSP_InitialTour", "the instance is not symmetric");
    const int m = Salesmen;
    const int n = DimensionSaved - m;
    // Unlike TourCost, this divides by Precision on each edge.
    auto d = [](KlsNode* a, KlsNode* b) {
        return static_cast<int>((static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi) / Precision);
    };
    std::vector<KlsNode*> depot(static_cast<std::size_t>(m) + 1);
    std::vector<int> size(static_cast<std::size_t>(m) + 1, 0);
    std::vector<std::int64_t> cost(static_cast<std::size_t>(m) + 1, 0);
    // Each depot node is cut out of the tour and becomes a self-loop route of one node.
    for (int r = 1; r <= m; ++r) {
        KlsNode* R = RouteDepot(r, n);
        depot[static_cast<std::size_t>(r)] = R;
        R->Pred->Suc = R->Suc;
        R->Suc->Pred = R->Pred;
        R->Pred = R->Suc = R;
        R->MinCost = 0;
    }
    std::int64_t T = 0;
    std::vector<KlsNode*> free_customers;
    for (int i = 1; i <= n + 1; ++i) {
        KlsNode* c = NodeAt(i);
        if (c == DepotNode)
            continue;
        const int r = c->RouteTag;
        // Free customers are keyed by their distance to DepotNode and assigned greedily later.
        if (r == 0) {
            c->MinCost = d(c, DepotNode);
            free_customers.push_back(c);
            continue;
        }
        if (r > m)
            Internal("MTSP_InitialTour", "a customer is bound to no route");
        KlsNode* R = depot[static_cast<std::size_t>(r)];
        // A bound customer may meet only its own depot nodes.
        c->MinCost = d(c, R);
        if (Forbidden(c, R))
            Internal("MTSP_InitialTour", "a bound customer may not meet its route depot");
        // Appends the bound customer just before R, which is at the end of R's circular route, and
        // charges it a round trip.
        c->Pred->Suc = c->Suc;
        c->Suc->Pred = c->Pred;
        KlsNode* last = R->Pred;
        c->Suc = R;
        c->Pred = last;
        last->Suc = c;
        R->Pred = c;
        const std::int64_t cc = d(c, R);
        ++size[static_cast<std::size_t>(r)];
        cost[static_cast<std::size_t>(r)] += 2 * cc;
        T += 2 * cc;
    }
    // Makes sure the heap can hold Dimension nodes before it is cleared and reused.
    if (HeapCapacity < Dimension)
        HeapCreate(Dimension);
    HeapClear();
    for (KlsNode* c : free_customers) {
        // Rank is the key, so customers nearest the depot are assigned first.
        c->Rank = c->MinCost;
        HeapLazyInsert(c);
    }
    Heapify();
    const bool minmax = MtspObjective == MtspObjectiveCode::MINMAX ||
                        MtspObjective == MtspObjectiveCode::MINMAX_SIZE;
    while (KlsNode* N = HeapDeleteMin()) {
        int best = 0;
        std::int64_t best_score = INT64_MAX, best_delta = 0;
        for (int r = 1; r <= m; ++r) {
            // Routes that already hold MtspMaxSize customers are skipped.
            if (size[static_cast<std::size_t>(r)] == MtspMaxSize)
                continue;
            KlsNode* R = depot[static_cast<std::size_t>(r)];
            KlsNode* S = R->Pred;
            // S is the route's last node. Its return leg is estimated by S->MinCost, or by the
            // route cost while the route is empty. Example: MinCost 7, d(S,N)=4 and Rank 6 give
            // delta 3.
            const std::int64_t cS = S == R ? cost[static_cast<std::size_t>(r)] : S->MinCost;
            const std::int64_t delta = d(S, N) + static_cast<std::int64_t>(N->Rank) - cS;
            // For min-max objectives, delta is scaled by the route's share of the total cost, so
            // light routes win; the 0.5 keeps the divisor non-zero when T is 0. Example: cost 30,
            // T 100 and delta 10 give 2.98, truncated to 2.
            const std::int64_t score =
                minmax ? static_cast<std::int64_t>(
                             static_cast<double>(cost[static_cast<std::size_t>(r)]) /
                             (static_cast<double>(T) + 0.5) * static_cast<double>(delta))
                       : delta;
            if (score < best_score) {
                best_score = score;
                best = r;
                best_delta = delta;
            }
        }
        if (best == 0)
            Internal("MTSP_InitialTour", "no route can take another customer");
        KlsNode* R = depot[static_cast<std::size_t>(best)];
        KlsNode* S = R->Pred;
        N->Pred = S;
        N->Suc = R;
        S->Suc = N;
        R->Pred = N;
        ++size[static_cast<std::size_t>(best)];
        cost[static_cast<std::size_t>(best)] += best_delta;
        T += best_delta;
    }
    // Route 1 continues with route m, route k (k >= 2) with route k - 1.
    std::vector<KlsNode*> last(static_cast<std::size_t>(m) + 1);
    for (int r = 1; r <= m; ++r)
        last[static_cast<std::size_t>(r)] = depot[static_cast<std::size_t>(r)]->Pred;
    for (int r = 1; r <= m; ++r) {
        KlsNode* next = depot[static_cast<std::size_t>(r == 1 ? m : r - 1)];
        last[static_cast<std::size_t>(r)]->Suc = next;
    }
    // Pred links are rebuilt from Suc for every node, because only Suc was set while the routes
    // were chained.
    for (int i = 1; i <= Dimension; ++i)
        NodeAt(i)->Suc->Pred = NodeAt(i);
    HeadNode = DepotNode;
    SetExactPenalty();
    // Returns the summed route costs as estimated during insertion, not a recomputed tour cost.
    return T;
}

namespace {

// Predecessor counts of the problem nodes 1 .. last over the precedence
// records of those nodes.
std::vector<int> PredecessorCounts(int last) {
    // For each node up to last, counts the precedence records of nodes 1 .. last that name it as
    // Second.
    std::vector<int> count(static_cast<std::size_t>(last) + 1, 0);
    for (int i = 1; i <= last; ++i)
        for (KlsPrecedence* r = NodeAt(i)->Precedences; r != nullptr; r = r->NextSameFirst)
            if (r->Second->Id <= last)
                ++count[static_cast<std::size_t>(r->Second->Id)];
    return count;
}

// Places `n` and releases the nodes it precedes; false on a negative count.
template <class OnReady>
bool Release(KlsNode* n, std::vector<int>& count, int last, OnReady on_ready) {
    // Records whose Second lies beyond last are ignored. A node becomes ready when its count
    // reaches exactly 0.
    for (KlsPrecedence* r = n->Precedences; r != nullptr; r = r->NextSameFirst) {
        const int id = r->Second->Id;
        if (id > last)
            continue;
        const int left = --count[static_cast<std::size_t>(id)];
        if (left < 0)
            return false;
        if (left == 0)
            on_ready(r->Second);
    }
    return true;
}

}  // namespace

std::int64_t SOP_InitialTour() {
    if (!Asymmetric)
        Internal("SOP_InitialTour", "the instance is not asymmetric");
    const int n = DimensionSaved;
    // With several salesmen, only the base nodes are ordered, and the depot copies are inserted
    // after linking.
    const int last = Salesmen > 1 ? BaseDimension : n;  // depot copies are inserted afterwards
    const bool sop = ProblemType == ProblemTypeCode::SOP;
    std::vector<int> count = PredecessorCounts(last);
    // Node n's count is set to n-1 in place of its computed count; the node is appended after the
    // loop.
    if (sop)
        count[static_cast<std::size_t>(n)] = n - 1;
    // Node 1 is placed first and is never released through Release.
    std::vector<KlsNode*> order{NodeAt(1)};
    std::vector<KlsNode*> ready;
    for (int i = 2; i <= last; ++i)
        if (count[static_cast<std::size_t>(i)] == 0)
            ready.push_back(NodeAt(i));
    std::vector<std::size_t> preferred;
    while (!ready.empty()) {
        preferred.clear();
        // A ready node is preferred when its twin is a candidate neighbour of the last placed
        // node; otherwise any ready node is drawn uniformly.
        for (std::size_t k = 0; k < ready.size(); ++k)
            if (IsCandidate(order.back(), Twin(ready[k])))
                preferred.push_back(k);
        std::size_t pick;
        if (!preferred.empty())
            pick = preferred[NextRandom() % static_cast<std::uint32_t>(preferred.size())];
        else
            pick = NextRandom() % static_cast<std::uint32_t>(ready.size());
        KlsNode* chosen = ready[pick];
        // Swap-remove keeps removal constant-time; the order of ready does not matter because
        // picks are random.
        ready[pick] = ready.back();
        ready.pop_back();
        order.push_back(chosen);
        if (!Release(chosen, count, last, [&](KlsNode* x) { ready.push_back(x); }))
            FatalError("SOP_InitialTour: Precedence cycle detected");
    }
    if (sop)
        order.push_back(NodeAt(n));
    // If some counts never reached zero, the order falls short of last nodes.
    if (static_cast<int>(order.size()) != last)
        FatalError("SOP_InitialTour: Precedence cycle detected");
    LinkWithTwins(order);
    // Each depot copy goes after the first allowed position from node 1, twin then copy, and the
    // search for the next copy starts from the copy just placed.
    if (Salesmen > 1) {
        KlsNode* at = NodeAt(1);
        for (int c = BaseDimension + 1; c <= DimensionSaved; ++c) {
            KlsNode* copy = NodeAt(c);
            KlsNode* copy_twin = Twin(copy);
            int steps = 0;
            while (Forbidden(at, copy_twin)) {
                at = at->Suc;
                if (++steps > Dimension)
                    Internal("SOP_InitialTour", "no place for a depot copy");
            }
            MoveBehind(copy_twin, at);
            MoveBehind(copy, copy_twin);
            at = copy;
        }
    }
    HeadNode = NodeAt(1);
    const std::int64_t cost = TourCost();
    SetExactPenalty();
    return cost;
}

std::int64_t SOP_RepairTour() {
    const int n = DimensionSaved;
    std::vector<int> count = PredecessorCounts(n);
    count[static_cast<std::size_t>(n)] = n - 1;
    KlsNode* first = NodeAt(1);
    // The tour runs backwards when node 1's successor is its own twin.
    const bool backwards = first->Suc == Twin(first);
    auto next_of = [&](KlsNode* x) { return backwards ? x->Pred : x->Suc; };
    {
        // Ranks are the positions of the problem nodes along the walk, with 1 for node 1, and they
        // overwrite Rank.
        int rank = 0;
        KlsNode* x = first;
        do {
            if (IsProblemNode(x))
                x->Rank = ++rank;
            x = next_of(x);
        } while (x != first);
    }
    // Orders ready nodes by their position in the current tour.
    std::set<std::pair<int, int>> ready;  // (Rank, Id)
    for (int i = 2; i <= n; ++i)
        if (count[static_cast<std::size_t>(i)] == 0)
            ready.insert({NodeAt(i)->Rank, i});
    std::vector<KlsNode*> order{first};
    while (!ready.empty()) {
        // The problem node that follows the last placed one (after its twin).
        KlsNode* follower = ProblemNodeOf(next_of(order.back()));
        KlsNode* chosen;
        // Keeping the current follower preserves existing adjacencies; otherwise the ready node
        // earliest in the current tour is taken.
        auto it = ready.find({follower->Rank, follower->Id});
        if (it != ready.end()) {
            chosen = follower;
            ready.erase(it);
        } else {
            chosen = NodeAt(ready.begin()->second);
            ready.erase(ready.begin());
        }
        order.push_back(chosen);
        if (!Release(chosen, count, n, [&](KlsNode* x) { ready.insert({x->Rank, x->Id}); }))
            FatalError("SOP_RepairTour: Precedence cycle detected");
    }
    order.push_back(NodeAt(n));
    if (static_cast<int>(order.size()) != n)
        FatalError("SOP_RepairTour: Precedence cycle detected");
    LinkWithTwins(order);
    HeadNode = first;
    // The penalty is set to 0 directly, and PenaltyFn is not called.
    CurrentPenalty = 0;
    return TourCost();
}

std::int64_t TSPDL_InitialTour() {
    if (!Asymmetric)
        Internal("TSPDL_InitialTour", "the instance is not asymmetric");
    if (Salesmen != 1)
        Internal("TSPDL_InitialTour", "the instance has more than one salesman");
    const int n = DimensionSaved;
    std::vector<KlsNode*> order;
    for (int i = 1; i <= n; ++i)
        order.push_back(NodeAt(i));
    // Fisher–Yates shuffle with std::rand: each slot i is swapped with a slot drawn from 0 .. i.
    for (int i = 1; i < n; ++i)
        std::swap(order[static_cast<std::size_t>(i)],
                  order[static_cast<std::size_t>(std::rand() % (i + 1))]);
    // Because qsort gets shuffled input, nodes with equal draft limits can come out in varying
    // orders.
    std::qsort(order.data(), order.size(), sizeof(KlsNode*), CompareDraftLimit);
    const auto depot = std::find(order.begin(), order.end(), DepotNode);
    // Swapping puts the depot first and moves the former first node into the depot's place; for
    // example, [a9, b7, D5, c5] becomes [D, b, a, c].
    std::iter_swap(order.begin(), depot);
    LinkWithTwins(order);
    HeadNode = DepotNode;
    const std::int64_t cost = TourCost();
    SetExactPenalty();
    return cost;
}

}  // namespace kls
