// Penalty functions of the variants whose tour is a sequence of routes
// between depot nodes: capacitated routing with its time-window, backhaul,
// pickup-and-delivery and latency forms, coloured tours and the
// multi-salesman objectives.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/variants/variant_walk.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

// Route counter shared with PairViolation and NextPickupStamp. A node whose RequiredIndex equals
// the current value has already been met on the route being walked. ResetVariantState sets it back
// to zero.
int PickupCount = 0;

namespace {

using namespace variant_walk;

// Start routes of the route-walking functions, as depot node Ids.
struct StartRoutes {
    // Each field holds the depot node Id where its penalty function's last decided walk stopped,
    // so the next call starts from that route. Every field is zero after value-initialisation, and
    // ResetRouteStarts restores that state.
    int cvrp, acvrp, cvrptw, rctvrp, vrpb, vrpbtw, pdptw, pdtsp, pdtspf, pdtspl, vrpspd, ovrp,
        trp, mlp, ccvrp, ctsp, cbtsp, cbntsp, minsum, minmax, minmax_size;
};
// One instance is shared by every route-walking function in this file.
StartRoutes starts{};

// A DepotNumber of zero marks a customer; any other value marks a depot node.
bool IsCustomer(const KlsNode* n) { return n->DepotNumber == 0; }

// Walks the routes once around the tour, starting at the remembered start
// route: begin(depot) at each route start, visit(prev, node, w) at every
// customer (w is the travel value from the previous problem node prev),
// finish(prev, depot, w) on reaching the next depot node. After each route
// the partial penalty `p` is tested; a decided walk remembers the route and
// returns the early-stop value.
template <class Begin, class Visit, class Finish>
std::int64_t WalkRoutes(int* start_id, const std::int64_t& p, Begin begin, Visit visit,
                        Finish finish) {
    KlsNode* start = RouteStart(*start_id);
    // The direction is fixed once from the start route, so the whole walk follows one orientation
    // of the tour.
    const bool forward = ForwardFrom(start);
    KlsNode* n = start;
    KlsNode* prev = start;
    std::int64_t w = 0;
    begin(start);
    do {
        KlsNode* next = Step(n, forward);
        // `w` is not cleared when a non-problem node is skipped, so the value handed to visit or
        // finish covers the whole path from `prev`.
        w += W(n, next);
        n = next;
        // For non-problem nodes, `continue` jumps to the loop test, so `prev` is not moved to
        // them.
        if (!IsProblemNode(n))
            continue;
        if (IsCustomer(n)) {
            visit(prev, n, w);
        } else {
            finish(prev, n, w);
            // The test comes after finish, so the route's own excess is already in `p`. Storing
            // this depot's Id makes the next call begin with the route that decided this walk.
            if (Decided(p)) {
                *start_id = n->Id;
                return StopValue();
            }
            // Skipped on the way back to the start node, because the loop ends there.
            if (n != start)
                begin(n);
        }
        prev = n;
        w = 0;
    } while (n != start);
    return p;
}

// Route size bounds shared by the capacitated variants; an unset maximum
// (negative) sets no bound.
std::int64_t SizeExcess(int size) {
    // With MtspMinSize 2 and MtspMaxSize 5, size 1 gives 1, size 7 gives 2 and size 3 gives 0.
    std::int64_t e = 0;
    if (size < MtspMinSize)
        e += MtspMinSize - size;
    if (MtspMaxSize >= 0 && size > MtspMaxSize)
        e += size - MtspMaxSize;
    return e;
}

// DBL_MAX stands for no distance limit.
bool HasDistanceLimit() { return DistanceLimit != DBL_MAX; }

// Start time of a route at its depot node.
std::int64_t RouteStartTime(const KlsNode* depot) {
    // A negative Earliest is clamped to 0, and a fraction is truncated.
    return static_cast<std::int64_t>(std::max(0.0, depot->Earliest));
}

// Arrival at a customer: wait for its window, count lateness, serve.
void ArriveWithWindow(std::int64_t* t, const KlsNode* n, std::int64_t* p) {
    // Lateness is measured after any waiting and before service. For example, t 5, Earliest 10 and
    // Latest 8 give t 10, then Overrun(10, 8), then t 10 plus the node's service time.
    if (*t < n->Earliest)
        *t = static_cast<std::int64_t>(n->Earliest);
    *p += Overrun(static_cast<double>(*t), n->Latest);
    *t += static_cast<std::int64_t>(n->NodeServiceTime);
}

// Next value of the per-route stamp; all stamps restart when it would wrap.
int NextPickupStamp() {
    // Before the counter would pass INT_MAX, every node's stamp is cleared and counting restarts
    // at 1. Without this, a stale stamp could equal a new value.
    if (PickupCount == INT_MAX) {
        for (int i = 1; i <= Dimension; ++i)
            NodeAt(i)->RequiredIndex = 0;
        PickupCount = 0;
    }
    return ++PickupCount;
}

// Order violations of paired pickups and deliveries on a route: a delivery
// (a node with `Pickup` set) whose pickup was not met before it on the same
// route counts 1, so every misplaced pair counts exactly once.
std::int64_t PairViolation(KlsNode* n) {
    // The node is stamped before its partner is checked, so a later delivery on this route finds
    // it.
    n->RequiredIndex = PickupCount;
    // A nonzero Pickup is the Id of the node that must come earlier on the same route.
    if (n->Pickup != 0)
        return NodeAt(n->Pickup)->RequiredIndex == PickupCount ? 0 : 1;
    return 0;
}

}  // namespace

namespace variant_walk {
void ResetRouteStarts() { starts = StartRoutes{}; }
}  // namespace variant_walk

std::int64_t Penalty_CVRP() {
    // `p` lives outside the lambdas because WalkRoutes reads it by reference for its Decided test
    // after each route.
    std::int64_t p = 0, demand = 0;
    int size = 0;
    double length = 0;
    return WalkRoutes(
        &starts.cvrp, p,
        [&](KlsNode*) {
            demand = 0;
            size = 0;
            length = 0;
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            demand += n->Demand;
            ++size;
            // The route length includes each customer's service time, but not the depot's.
            length += static_cast<double>(w) + n->NodeServiceTime;
        },
        [&](KlsNode*, KlsNode*, std::int64_t w) {
            length += static_cast<double>(w);
            // Size, demand and length are each tested once per route, at its closing depot node.
            p += SizeExcess(size);
            if (demand > Capacity)
                p += demand - Capacity;
            if (HasDistanceLimit())
                p += Overrun(length, DistanceLimit);
        });
}

std::int64_t Penalty_ACVRP() {
    std::int64_t p = 0, demand = 0;
    int size = 0;
    double length = 0;
    return WalkRoutes(
        &starts.acvrp, p,
        [&](KlsNode*) {
            demand = 0;
            size = 0;
            length = 0;
        },
        [&](KlsNode* prev, KlsNode* n, std::int64_t w) {
            demand += n->Demand;
            // Capacity is tested after each customer, so an overload is charged again at every
            // later stop. With Capacity 10 and demands 8, 4 and 3, the charges are 2 and then 5,
            // for 7 in total.
            if (demand > Capacity)
                p += demand - Capacity;
            ++size;
            // The service time of `prev` is used, so the starting depot's service time counts. The
            // last customer's service time is added in finish.
            length += static_cast<double>(w) + prev->NodeServiceTime;
        },
        [&](KlsNode* prev, KlsNode*, std::int64_t w) {
            length += static_cast<double>(w) + prev->NodeServiceTime;
            p += SizeExcess(size);
            if (HasDistanceLimit())
                p += Overrun(length, DistanceLimit);
        });
}

std::int64_t Penalty_CVRPTW() {
    std::int64_t p = 0, demand = 0, t = 0;
    int size = 0;
    return WalkRoutes(
        &starts.cvrptw, p,
        [&](KlsNode* depot) {
            demand = 0;
            size = 0;
            // Each route starts its clock at its own depot node's Earliest.
            t = RouteStartTime(depot);
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            demand += n->Demand;
            if (demand > Capacity)
                p += demand - Capacity;
            ++size;
            t += w;
            ArriveWithWindow(&t, n, &p);
        },
        [&](KlsNode*, KlsNode* depot, std::int64_t w) {
            t += w;
            p += SizeExcess(size);
            // The return time is checked against the closing depot node's Latest.
            p += Overrun(static_cast<double>(t), depot->Latest);
        });
}

std::int64_t Penalty_RCTVRP() {
    std::int64_t p = 0, load = 0, risk = 0, t = 0;
    auto edge = [&](std::int64_t w) {
        // Risk is the running sum of the load carried times each edge value. With demands 3 and 2
        // and edges 4, 5 and 6, the risk reaches 0, then 15, then 45. Threshold and limit are
        // tested on every edge, so one excess keeps adding up.
        risk += load * w;
        t += w;
        if (risk > RiskThreshold)
            p += risk - RiskThreshold;
        if (HasDistanceLimit())
            p += Overrun(static_cast<double>(t), DistanceLimit);
    };
    return WalkRoutes(
        &starts.rctvrp, p,
        [&](KlsNode* depot) {
            load = 0;
            risk = 0;
            t = RouteStartTime(depot);
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            edge(w);
            ArriveWithWindow(&t, n, &p);
            // The load grows after the arrival, so only demand collected earlier weighs on the
            // edge into a node.
            load += n->Demand;
        },
        [&](KlsNode*, KlsNode* depot, std::int64_t w) {
            edge(w);
            p += Overrun(static_cast<double>(t), depot->Latest);
        });
}

namespace {

// Backhaul routes: separate linehaul and backhaul loads and the order rule.
struct BackhaulRoute {
    // Index 0 holds the linehaul load and index 1 the backhaul load. Each is checked on its own
    // against Capacity.
    std::int64_t load[2] = {0, 0};
    bool linehaul_seen = false, backhaul_seen = false;
    void Reset() { *this = BackhaulRoute{}; }
    std::int64_t Visit(const KlsNode* n) {
        std::int64_t p = 0;
        const int kind = n->Backhaul != 0 ? 1 : 0;
        load[kind] += n->Demand;
        if (load[kind] > Capacity)
            p += load[kind] - Capacity;
        // A fixed 1000000 is charged for a backhaul before any linehaul on the route, and for a
        // linehaul after a backhaul.
        if (kind == 1) {
            if (!linehaul_seen)
                p += 1000000;
            backhaul_seen = true;
        } else {
            if (backhaul_seen)
                p += 1000000;
            linehaul_seen = true;
        }
        return p;
    }
};

}  // namespace

std::int64_t Penalty_VRPB() {
    std::int64_t p = 0;
    BackhaulRoute route;
    // All checks happen per customer inside BackhaulRoute::Visit, so finish has nothing to do.
    return WalkRoutes(
        &starts.vrpb, p, [&](KlsNode*) { route.Reset(); },
        [&](KlsNode*, KlsNode* n, std::int64_t) { p += route.Visit(n); },
        [&](KlsNode*, KlsNode*, std::int64_t) {});
}

std::int64_t Penalty_VRPBTW() {
    std::int64_t p = 0, t = 0;
    BackhaulRoute route;
    // The running time is rounded to the nearest multiple of 100 on every edge, with halves going
    // up. For example, t 0 and w 149 give 100, and w 150 gives 200.
    auto edge = [&](std::int64_t w) { t = (t + w + 50) / 100 * 100; };
    return WalkRoutes(
        &starts.vrpbtw, p,
        [&](KlsNode* depot) {
            route.Reset();
            t = RouteStartTime(depot);
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            p += route.Visit(n);
            edge(w);
            if (t < n->Earliest)
                t = static_cast<std::int64_t>(n->Earliest);
            p += Overrun(static_cast<double>(t), n->Latest);
            // The global ServiceTime is used here, not the node's own.
            t += static_cast<std::int64_t>(ServiceTime);
        },
        [&](KlsNode*, KlsNode*, std::int64_t w) { edge(w); });
}

std::int64_t Penalty_PDPTW() {
    std::int64_t p = 0, demand = 0, t = 0;
    return WalkRoutes(
        &starts.pdptw, p,
        [&](KlsNode* depot) {
            demand = 0;
            t = RouteStartTime(depot);
            // A fresh stamp per route means pickups served on earlier routes do not satisfy this
            // route's deliveries.
            NextPickupStamp();
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            demand += n->Demand;
            if (demand > Capacity)
                p += demand - Capacity;
            t += w;
            ArriveWithWindow(&t, n, &p);
            // Pair order is checked after capacity and the time window, on the same customer.
            p += PairViolation(n);
        },
        [&](KlsNode*, KlsNode* depot, std::int64_t w) {
            t += w;
            p += Overrun(static_cast<double>(t), depot->Latest);
        });
}

std::int64_t Penalty_PDTSP() {
    std::int64_t p = 0;
    return WalkRoutes(
        &starts.pdtsp, p, [&](KlsNode*) { NextPickupStamp(); },
        [&](KlsNode*, KlsNode* n, std::int64_t) { p += PairViolation(n); },
        [&](KlsNode*, KlsNode*, std::int64_t) {});
}

namespace {

// Pending deliveries of a route kept first-in-first-out (`lifo` false) or
// last-in-first-out.
std::int64_t PendingDeliveries(int* start_id, bool lifo) {
    // Static, so the deque persists across calls; begin empties it for every route.
    static std::deque<int> pending;
    std::int64_t p = 0;
    return WalkRoutes(
        start_id, p, [&](KlsNode*) { pending.clear(); },
        [&](KlsNode*, KlsNode* n, std::int64_t) {
            // A node with a nonzero Delivery queues its partner's Id. A node with a nonzero Pickup
            // must be that partner. After pickups A and B, FIFO expects A's partner next and LIFO
            // expects B's.
            if (n->Delivery != 0) {
                pending.push_back(n->Delivery);
            } else if (n->Pickup != 0) {
                if (pending.empty()) {
                    // A delivery with nothing pending costs 1 and removes nothing.
                    p += 1;
                    return;
                }
                const int expected = lifo ? pending.back() : pending.front();
                // A mismatch costs 1, but the expected entry is still removed.
                if (expected != n->Id)
                    p += 1;
                if (lifo)
                    pending.pop_back();
                else
                    pending.pop_front();
            }
        },
        [&](KlsNode*, KlsNode*, std::int64_t) {
            // Each partner still pending when the route closes costs 1.
            p += static_cast<std::int64_t>(pending.size());
        });
}

}  // namespace

std::int64_t Penalty_PDTSPF() { return PendingDeliveries(&starts.pdtspf, false); }
std::int64_t Penalty_PDTSPL() { return PendingDeliveries(&starts.pdtspl, true); }

std::int64_t Penalty_VRPSPD() {
    std::int64_t p = 0, t = 0;
    // Customers and their incoming edge values are buffered, because the starting load needs the
    // route's total deliveries first.
    std::vector<KlsNode*> route;
    std::vector<std::int64_t> legs;
    KlsNode* depot_at_start = nullptr;
    auto score = [&](std::int64_t closing) {
        std::int64_t deliveries = 0, pickups = 0;
        for (const KlsNode* n : route) {
            deliveries += n->Delivery;
            pickups += n->Pickup;
        }
        if (deliveries > Capacity)
            p += deliveries - Capacity;
        if (pickups > Capacity)
            p += pickups - Capacity;
        // The vehicle leaves loaded with all deliveries and swaps delivery for pickup at each
        // stop. With Capacity 10 and customers (D4, P6) and (D5, P2), the load goes 9, then 11
        // (charge 1), then 8.
        std::int64_t load = deliveries;
        t = RouteStartTime(depot_at_start);
        for (std::size_t i = 0; i < route.size(); ++i) {
            const KlsNode* n = route[i];
            load += n->Pickup - n->Delivery;
            if (load > Capacity)
                p += load - Capacity;
            // legs[i] is the edge value into route[i].
            t += legs[i];
            if (HasDistanceLimit())
                p += Overrun(static_cast<double>(t), DistanceLimit);
            ArriveWithWindow(&t, n, &p);
        }
        // The closing edge to the depot is added last and checked against DistanceLimit again.
        t += closing;
        if (HasDistanceLimit())
            p += Overrun(static_cast<double>(t), DistanceLimit);
    };
    return WalkRoutes(
        &starts.vrpspd, p,
        [&](KlsNode* depot) {
            route.clear();
            legs.clear();
            depot_at_start = depot;
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            route.push_back(n);
            legs.push_back(w);
        },
        [&](KlsNode*, KlsNode*, std::int64_t w) { score(w); });
}

std::int64_t Penalty_OVRP() {
    std::int64_t p = 0, demand = 0, t = 0;
    return WalkRoutes(
        &starts.ovrp, p,
        [&](KlsNode* depot) {
            demand = 0;
            t = RouteStartTime(depot);
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            demand += n->Demand;
            if (demand > Capacity)
                p += demand - Capacity;
            // Travel time is added only when a distance limit exists.
            if (HasDistanceLimit())
                t += w;
            ArriveWithWindow(&t, n, &p);
        },
        [&](KlsNode*, KlsNode*, std::int64_t w) {
            if (HasDistanceLimit()) {
                t += w;
                p += Overrun(static_cast<double>(t), DistanceLimit);
            }
        });
}

namespace {

// Latency sum: every edge into a customer adds the arrival time there.
std::int64_t Latency(int* start_id) {
    std::int64_t p = 0;
    double a = 0;
    return WalkRoutes(
        start_id, p, [&](KlsNode*) { a = 0; },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            // `a` is the cumulative arrival, service included, and each customer adds it to `p`.
            // With edges 2 and 3 and no service, a route adds 2 + 5 = 7. The edge back to the
            // depot is ignored.
            a += static_cast<double>(w) + n->NodeServiceTime;
            p += static_cast<std::int64_t>(a);
            if (HasDistanceLimit())
                p += Overrun(a, DistanceLimit);
        },
        [&](KlsNode*, KlsNode*, std::int64_t) {});
}

}  // namespace

// TRP and MLP share Latency but keep separate start routes.
std::int64_t Penalty_TRP() { return Latency(&starts.trp); }
std::int64_t Penalty_MLP() { return Latency(&starts.mlp); }

std::int64_t Penalty_CCVRP() {
    std::int64_t p = 0, demand = 0, a = 0, latest = 0;
    // Under MINMAX, the largest arrival anywhere in the tour is charged once. Otherwise every
    // arrival is summed.
    const bool minmax = MtspObjective == MtspObjectiveCode::MINMAX;
    const std::int64_t result = WalkRoutes(
        &starts.ccvrp, p,
        [&](KlsNode*) {
            demand = 0;
            a = 0;
        },
        [&](KlsNode*, KlsNode* n, std::int64_t w) {
            demand += n->Demand;
            // Capacity excess is weighted by 10000 and charged again at every later customer.
            if (demand > Capacity)
                p += 10000 * (demand - Capacity);
            a += w;
            if (minmax)
                latest = std::max(latest, a);
            else
                p += a;
        },
        [&](KlsNode*, KlsNode*, std::int64_t) {});
    // A result different from `p` means the walk stopped early. The MINSUM sum is already complete
    // in `result`.
    if (!minmax || result != p)
        return result;
    p += latest;
    // Adding `latest` after the walk needs a new Decided test.
    return Decided(p) ? StopValue() : p;
}

namespace {

// Direction of the coloured tours: towards the nearer depot node with the
// smaller number (forward on a tie).
bool ColouredDirection() {
    // Steps from DepotNode to the first node with a nonzero DepotNumber. If the walk comes back
    // round, DepotNode's own number is returned.
    auto first_depot = [](bool forward) {
        KlsNode* n = Step(DepotNode, forward);
        while (n != DepotNode && n->DepotNumber == 0)
            n = Step(n, forward);
        return n->DepotNumber;
    };
    return first_depot(true) <= first_depot(false);
}

// A customer whose colour names another route than the one it is on.
bool ColourViolated(const KlsNode* n, int route) { return n->Color != 0 && n->Color != route; }

// Walks the coloured routes from the depot; per customer visit(node, route,
// w), per edge into a depot node edge_only(w).
template <class Visit, class Close>
std::int64_t WalkColoured(const std::int64_t& p, Visit visit, Close close) {
    const bool forward = ColouredDirection();
    KlsNode* n = DepotNode;
    // Route numbers are the DepotNumber of the depot node that opens the route.
    int route = DepotNode->DepotNumber;
    do {
        KlsNode* next = Step(n, forward);
        const std::int64_t w = W(n, next);
        n = next;
        // Unlike WalkRoutes, every node stepped on is handled, with no problem-node filter.
        if (n->DepotNumber == 0) {
            visit(n, route, w);
        } else {
            close(w);
            // Tested at each depot node; no start route is remembered, so every call begins at
            // DepotNode.
            if (Decided(p))
                return StopValue();
            route = n->DepotNumber;
        }
    } while (n != DepotNode);
    return p;
}

}  // namespace

std::int64_t Penalty_CTSP() {
    std::int64_t p = 0;
    return WalkColoured(
        p, [&](KlsNode* n, int route, std::int64_t) { p += ColourViolated(n, route) ? 1 : 0; },
        [](std::int64_t) {});
}

std::int64_t Penalty_CBTSP() {
    std::int64_t p = 0;
    // The extremes cover every edge, including edges into depot nodes.
    std::int64_t longest = INT64_MIN, shortest = INT64_MAX;
    auto edge = [&](std::int64_t w) {
        longest = std::max(longest, w);
        shortest = std::min(shortest, w);
    };
    const std::int64_t result = WalkColoured(
        p,
        [&](KlsNode* n, int route, std::int64_t w) {
            if (ColourViolated(n, route))
                p += 100000000;
            edge(w);
        },
        edge);
    if (result != p)
        return result;
    // The tour's edge spread is added; edges 3, 9 and 5 give 6.
    p += longest - shortest;
    return p;
}

std::int64_t Penalty_CBNTSP() {
    std::int64_t p = 0;
    std::int64_t longest = INT64_MIN;
    const std::int64_t result = WalkColoured(
        p,
        [&](KlsNode* n, int route, std::int64_t w) {
            if (ColourViolated(n, route))
                p += 100000000;
            longest = std::max(longest, w);
        },
        [&](std::int64_t w) { longest = std::max(longest, w); });
    if (result != p)
        return result;
    // Only the longest edge of the whole tour is added.
    return p + longest;
}

std::int64_t Penalty_MTSP_MINSUM() {
    std::int64_t p = 0;
    int size = 0;
    // Customers are the nodes left after one depot node per salesman.
    const int customers = Dimension - Salesmen;
    const std::int64_t sizes = WalkRoutes(
        &starts.minsum, p, [&](KlsNode*) { size = 0; },
        [&](KlsNode*, KlsNode*, std::int64_t) { ++size; },
        [&](KlsNode*, KlsNode*, std::int64_t) {
            // The excess is charged only when MtspMaxSize is below both the route size and the
            // customer count. MtspMaxSize 3, size 5 and 10 customers give 2.
            if (MtspMaxSize < std::min(size, customers))
                p += size - MtspMaxSize;
            if (size < MtspMinSize)
                p += MtspMinSize - size;
        });
    // A second pass for lengths runs only if the first pass was not stopped and a distance limit
    // exists. It starts from the same remembered route.
    if (sizes != p || !HasDistanceLimit())
        return sizes;
    std::int64_t length = 0;
    return WalkRoutes(
        &starts.minsum, p, [&](KlsNode*) { length = 0; },
        [&](KlsNode*, KlsNode*, std::int64_t w) { length += w; },
        [&](KlsNode*, KlsNode*, std::int64_t w) {
            // The route length includes the edge back into the closing depot node.
            length += w;
            p += Overrun(static_cast<double>(length), DistanceLimit);
        });
}

std::int64_t Penalty_MTSP_MINMAX() {
    std::int64_t p = 0, raw = 0;
    KlsNode* start = RouteStart(starts.minmax);
    const bool forward = ForwardFrom(start);
    KlsNode* n = start;
    do {
        KlsNode* next = Step(n, forward);
        // Raw cost minus both end nodes' Pi is summed at full precision and divided by Precision
        // only at route end, where the integer division truncates.
        raw += static_cast<std::int64_t>(CostFn(n, next)) - n->Pi - next->Pi;
        n = next;
        if (IsProblemNode(n) && !IsCustomer(n)) {
            // `p` is the largest scaled route cost seen so far.
            p = std::max(p, raw / Precision);
            raw = 0;
            if (Decided(p)) {
                starts.minmax = n->Id;
                return StopValue();
            }
        }
    } while (n != start);
    return p;
}

std::int64_t Penalty_MTSP_MINMAX_SIZE() {
    std::int64_t p = 0;
    int steps = 0;
    return WalkRoutes(
        &starts.minmax_size, p, [&](KlsNode*) { steps = 0; },
        [&](KlsNode*, KlsNode*, std::int64_t) { ++steps; },
        [&](KlsNode*, KlsNode*, std::int64_t) { p = std::max<std::int64_t>(p, steps + 1); });
}

}  // namespace kls
