// Tours along space-filling curves (Sierpinski, Moore) through the points
// scaled into the unit square.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kls/candidates/initial_tour.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

// Orders the nodes along a space-filling curve: coordinates are scaled into the unit square and
// turned into a curve index stored in DegreeExcess, and the nodes are stable-sorted by that index
// and relinked with Follow. A second walk pulls a fixed or common partner right behind its node.
// The tour cost, leaving out fixed edges, is returned after CurrentPenalty is refreshed.
bool CompareCurveIndex(const KlsNode* a, const KlsNode* b) {
    return a->DegreeExcess < b->DegreeExcess;
}

}  // namespace

// Emits one bit for the diagonal half and one for the half-triangle, then two bits per halving for
// 15 rounds: 32 bits, most significant first. Each chosen half is reflected or rotated back so
// that the next bits refer to it.
uint32_t SierpinskiIndex(double x, double y) {
    uint32_t index = 0;
    auto push = [&index](bool bit) { index = (index << 1) | (bit ? 1u : 0u); };
    auto step_a = [&] {
        bool bit = x + y > 1;
        push(bit);
        if (bit) {
            double nx = 1 - y, ny = x;
            x = nx;
            y = ny;
        }
    };
    bool bit = x > y;
    push(bit);
    if (bit) {
        x = 1 - x;
        y = 1 - y;
    }
    step_a();
    for (int i = 0; i < 15; i++) {
        x = 2 * x;
        y = 2 * y;
        bit = y > 1;
        push(bit);
        if (bit) {
            double nx = y - 1, ny = 1 - x;
            x = nx;
            y = ny;
        }
        step_a();
    }
    return index;
}

uint32_t MooreIndex(double x, double y) {
    static const int kDigit[5][4] = {{1, 0, 2, 3}, {2, 3, 1, 0}, {2, 1, 3, 0}, {0, 3, 1, 2}, {0, 1, 3, 2}};
    static const int kState[5][4] = {{2, 2, 3, 3}, {1, 3, 1, 2}, {2, 2, 4, 1}, {4, 1, 3, 3}, {3, 4, 2, 4}};
    uint32_t index = 0;
    int s = 0;
    // Each of the 15 levels appends two bits via the state tables; for example, x 0.7 and y 0.2 in
    // state 0 give q 2, digit 2, next state 3, and become 0.4 and 0.4.
    for (int level = 0; level < 15; level++) {
        int qx = x >= 0.5 ? 1 : 0;
        int qy = y >= 0.5 ? 1 : 0;
        int q = 2 * qx + qy;
        index = index * 4 + static_cast<uint32_t>(kDigit[s][q]);
        s = kState[s][q];
        x = 2 * x - qx;
        y = 2 * y - qy;
    }
    return index;
}

int64_t SpaceFillingCurveTour(int32_t curve) {
    double x_min = HeadNode->X, x_max = HeadNode->X, y_min = HeadNode->Y, y_max = HeadNode->Y;
    std::vector<KlsNode*> nodes;
    KlsNode* n = HeadNode;
    do {
        nodes.push_back(n);
        x_min = std::min(x_min, n->X);
        x_max = std::max(x_max, n->X);
        y_min = std::min(y_min, n->Y);
        y_max = std::max(y_max, n->Y);
    } while ((n = n->Suc) != HeadNode);
    // A zero range is widened so the division stays finite; every node then maps to 0 on that
    // axis.
    if (x_max == x_min)
        x_max += 1.0;
    if (y_max == y_min)
        y_max += 1.0;
    for (KlsNode* node : nodes) {
        double x = (node->X - x_min) / (x_max - x_min);
        double y = (node->Y - y_min) / (y_max - y_min);
        uint32_t index = curve == kSierpinskiTour ? SierpinskiIndex(x, y) : MooreIndex(x, y);
        node->DegreeExcess = static_cast<int32_t>(index);
    }
    // Nodes with equal indices keep their node-list order.
    std::stable_sort(nodes.begin(), nodes.end(), CompareCurveIndex);
    for (size_t i = 1; i < nodes.size(); i++)
        Follow(nodes[i], nodes[i - 1]);

    // Keep fixed and common edges: pull such a partner behind its node.
    n = HeadNode;
    do {
        // PrevDegreeExcess marks the nodes the walk below has passed, so only later partners are
        // pulled and the stretch already walked stays intact.
        n->PrevDegreeExcess = 0;
    } while ((n = n->Suc) != HeadNode);
    n = HeadNode;
    do {
        n->PrevDegreeExcess = 1;
        if (!FixedOrCommon(n, n->Suc) && n->Candidates != nullptr) {
            for (KlsCandidate* c = n->Candidates; c->To != nullptr; c++) {
                KlsNode* to = c->To;
                if (to->PrevDegreeExcess == 0 && FixedOrCommon(n, to)) {
                    Follow(to, n);
                    break;
                }
            }
        }
    } while ((n = n->Suc) != HeadNode);

    std::int64_t cost = 0;
    n = HeadNode;
    do {
        if (!Fixed(n, n->Suc))
            cost += DistanceFn(n, n->Suc);
    } while ((n = n->Suc) != HeadNode);
    CurrentPenalty = INT64_MAX;
    CurrentPenalty = PenaltyFn != nullptr ? PenaltyFn() : 0;
    return cost;
}

}  // namespace kls
