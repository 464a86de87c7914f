// CLARIST: a partition crossover on the union graph of the current tour and
// the tour of the AuxNext links. The edges where the tours differ split into
// components; each component whose part of the other tour is cheaper is taken
// over when the result stays one cycle, and the ones that fail alone are
// tried again fused. The step runs from both tours, giving two offspring.
// Selected only by RECOMBINATION = CLARIST.
#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "kls/setup/fatal.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {

namespace {

using Neighbours = std::vector<std::array<int, 2>>;  // per node Id, both tour neighbours

std::int64_t PiAdjustedCost(int a, int b) {
    KlsNode* na = &NodeArray[a];
    KlsNode* nb = &NodeArray[b];
    return static_cast<std::int64_t>(CostFn(na, nb)) - na->Pi - nb->Pi;
}

bool Adjacent(const std::array<int, 2>& links, int u) { return links[0] == u || links[1] == u; }

// Cost of the degree-2 graph (each edge seen from both ends).
std::int64_t CLARIST_Cost(const Neighbours& adj) {
    std::int64_t twice = 0;
    for (int v = 1; v <= Dimension; ++v)
        twice += PiAdjustedCost(v, adj[v][0]) + PiAdjustedCost(v, adj[v][1]);
    return twice / 2;
}

// Whether the degree-2 graph is one cycle through every node.
bool CLARIST_Count(const Neighbours& adj) {
    int previous = 0, current = 1, steps = 0;
    do {
        const int next = adj[current][0] != previous ? adj[current][0] : adj[current][1];
        if (!Adjacent(adj[next], current))
            return false;
        previous = current;
        current = next;
        ++steps;
    } while (current != 1 && steps <= Dimension);
    return current == 1 && steps == Dimension;
}

struct Component {
    std::vector<int> nodes;
    std::int64_t gain = 0;  // cost of the first tour's edges in it minus the second's
};

// Components of the edges that lie in exactly one of the tours.
std::vector<Component> CLARIST_Components(const Neighbours& a, const Neighbours& b) {
    std::vector<int> label(static_cast<std::size_t>(Dimension) + 1, -1);
    std::vector<Component> components;
    std::vector<int> stack;
    for (int start = 1; start <= Dimension; ++start) {
        if (label[start] >= 0 || (Adjacent(b[start], a[start][0]) && Adjacent(b[start], a[start][1])))
            continue;
        Component c;
        std::int64_t twice = 0;
        label[start] = static_cast<int>(components.size());
        stack.push_back(start);
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            c.nodes.push_back(v);
            for (int u : a[v]) {
                if (Adjacent(b[v], u))
                    continue;
                twice += PiAdjustedCost(v, u);
                if (label[u] < 0) {
                    label[u] = label[start];
                    stack.push_back(u);
                }
            }
            for (int u : b[v]) {
                if (Adjacent(a[v], u))
                    continue;
                twice -= PiAdjustedCost(v, u);
                if (label[u] < 0) {
                    label[u] = label[start];
                    stack.push_back(u);
                }
            }
        }
        c.gain = twice / 2;
        components.push_back(std::move(c));
    }
    return components;
}

// Takes the other tour's edges at the nodes of the components.
void CLARIST_Take(Neighbours& adj, const Neighbours& other, const std::vector<const Component*>& parts) {
    for (const Component* c : parts)
        for (int v : c->nodes)
            adj[v] = other[v];
}

void CLARIST_Restore(Neighbours& adj, const Neighbours& base, const std::vector<const Component*>& parts) {
    for (const Component* c : parts)
        for (int v : c->nodes)
            adj[v] = base[v];
}

// One partition step: starting from `base`, takes every component in which
// `other` is cheaper (gain > 0 from base's view) when the result stays one
// cycle; components that fail alone are fused and tried together.
Neighbours CLARIST_Step(const Neighbours& base, const Neighbours& other, const std::vector<Component>& components,
                        int sign) {
    Neighbours adj = base;
    std::vector<const Component*> improving;
    for (const Component& c : components)
        if (sign * c.gain > 0)
            improving.push_back(&c);
    std::stable_sort(improving.begin(), improving.end(),
                     [sign](const Component* x, const Component* y) { return sign * x->gain > sign * y->gain; });
    if (improving.empty())
        return adj;
    CLARIST_Take(adj, other, improving);
    if (CLARIST_Count(adj))
        return adj;
    CLARIST_Restore(adj, base, improving);

    std::vector<const Component*> infeasible;
    for (const Component* c : improving) {
        CLARIST_Take(adj, other, {c});
        if (!CLARIST_Count(adj)) {
            CLARIST_Restore(adj, base, {c});
            infeasible.push_back(c);
        }
    }
    // Fusion: the components that failed alone, then together with every
    // other remaining component, as long as the fused gain stays positive.
    if (infeasible.size() >= 2) {
        CLARIST_Take(adj, other, infeasible);
        if (CLARIST_Count(adj))
            return adj;
        CLARIST_Restore(adj, base, infeasible);
    }
    if (!infeasible.empty()) {
        std::vector<const Component*> fused = infeasible;
        std::int64_t fused_gain = 0;
        for (const Component* c : infeasible)
            fused_gain += sign * c->gain;
        for (const Component& c : components) {
            if (sign * c.gain > 0)
                continue;
            fused.push_back(&c);
            fused_gain += sign * c.gain;
        }
        if (fused_gain > 0 && fused.size() > infeasible.size()) {
            CLARIST_Take(adj, other, fused);
            if (!CLARIST_Count(adj))
                CLARIST_Restore(adj, base, fused);
        }
    }
    return adj;
}

// Makes the degree-2 graph the current tour, keeping HeadNode and, where the
// graph allows, its successor.
void CLARIST_Link(const Neighbours& adj) {
    const int head = HeadNode->Id;
    const int wanted = HeadNode->Suc->Id;
    int previous = adj[head][0] == wanted ? adj[head][1] : adj[head][0];
    int current = head;
    for (int k = 0; k < Dimension; ++k) {
        const int next = adj[current][0] != previous ? adj[current][0] : adj[current][1];
        NodeArray[current].Suc = &NodeArray[next];
        NodeArray[next].Pred = &NodeArray[current];
        previous = current;
        current = next;
    }
}


std::int64_t CLARIST_Penalty(const Neighbours& adj) {
    if (PenaltyFn == nullptr)
        return 0;
    CLARIST_Link(adj);
    MoveGain = 1;
    CurrentPenalty = INT64_MAX;
    return PenaltyFn();
}

}  // namespace

std::int64_t RecombineCLARIST() {
    const std::size_t size = static_cast<std::size_t>(Dimension) + 1;
    Neighbours first(size), second(size);
    {
        KlsNode* t = HeadNode;
        int count = 0;
        do {
            first[t->Id] = {t->Pred->Id, t->Suc->Id};
            t = t->Suc;
        } while (t != HeadNode && ++count <= Dimension);
        std::vector<int> pred(size, 0);
        for (int v = 1; v <= Dimension; ++v)
            pred[NodeArray[v].AuxNext->Id] = v;
        for (int v = 1; v <= Dimension; ++v) {
            if (pred[v] == 0)
                FatalError("CLARIST: the second tour does not visit every node once");
            second[v] = {pred[v], NodeArray[v].AuxNext->Id};
        }
    }
    if (!CLARIST_Count(second))
        FatalError("CLARIST: the second tour does not visit every node once");

    const std::int64_t cost1 = CLARIST_Cost(first);
    const std::int64_t penalty1 = CLARIST_Penalty(first);
    const std::vector<Component> components = CLARIST_Components(first, second);
    if (components.empty()) {
        CLARIST_Link(first);
        CurrentPenalty = penalty1;
        return cost1 / Precision;
    }
    const std::int64_t penalty2 = CLARIST_Penalty(second);

    const Neighbours offspring1 = CLARIST_Step(first, second, components, 1);
    const Neighbours offspring2 = CLARIST_Step(second, first, components, -1);
    const std::int64_t cost_o1 = CLARIST_Cost(offspring1);
    const std::int64_t cost_o2 = CLARIST_Cost(offspring2);
    const std::int64_t penalty_o1 = CLARIST_Penalty(offspring1);
    const std::int64_t penalty_o2 = CLARIST_Penalty(offspring2);

    const Neighbours* kept = &first;
    std::int64_t kept_cost = cost1, kept_penalty = penalty1;
    const bool second_wins = penalty_o2 <= penalty2 &&
                             (penalty_o2 < penalty_o1 || (penalty_o2 == penalty_o1 && cost_o2 < cost_o1));
    if (second_wins && (penalty_o2 < penalty1 || (penalty_o2 == penalty1 && cost_o2 < cost1))) {
        kept = &offspring2;
        kept_cost = cost_o2;
        kept_penalty = penalty_o2;
    } else if (penalty_o1 < penalty1 || (penalty_o1 == penalty1 && cost_o1 < cost1)) {
        kept = &offspring1;
        kept_cost = cost_o1;
        kept_penalty = penalty_o1;
    }
    CLARIST_Link(*kept);
    CurrentPenalty = kept_penalty;
    RecomputeTourHash();
    return kept_cost / Precision;
}

}  // namespace kls
