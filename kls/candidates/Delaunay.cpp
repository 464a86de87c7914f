// Delaunay candidate set: the edges of a Delaunay triangulation of the points
// (divide and conquer over points sorted by x, then y). Each point keeps a
// ring of its incident edges in counter-clockwise order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/geometric_candidates.hpp"
#include "kls/candidates/kd_tree.hpp"
#include "kls/candidates/node_list.hpp"
#include "kls/setup/state.hpp"

namespace kls {
namespace {

struct DelaunayEdge;

struct DelaunayPoint {
    double x, y;
    int id;
    DelaunayEdge* entry;  // one incident edge, or null
};

// An undirected edge; at each end i the next edges counter-clockwise and
// clockwise around that end.
struct DelaunayEdge {
    DelaunayPoint* end[2];
    DelaunayEdge* ccw[2];
    DelaunayEdge* cw[2];
};

// A directed view of an edge: the edge and the end it leaves from.
struct HalfEdge {
    DelaunayEdge* edge;
    DelaunayPoint* org;
};

std::vector<DelaunayPoint> Points;
std::vector<DelaunayEdge> DelaunayEdges;  // the pool
std::vector<DelaunayEdge*> FreeEdges;

int Side(const DelaunayEdge* e, const DelaunayPoint* p) { return e->end[0] == p ? 0 : 1; }
DelaunayPoint* Other(const DelaunayEdge* e, const DelaunayPoint* p) {
    return e->end[1 - Side(e, p)];
}
DelaunayEdge* NextCcw(const DelaunayEdge* e, const DelaunayPoint* p) { return e->ccw[Side(e, p)]; }
DelaunayEdge* NextCw(const DelaunayEdge* e, const DelaunayPoint* p) { return e->cw[Side(e, p)]; }
DelaunayPoint* Dest(HalfEdge h) { return Other(h.edge, h.org); }

// Cross product of (b - a) and (c - a): positive when a, b, c turn left.
double Cross(const DelaunayPoint* a, const DelaunayPoint* b, const DelaunayPoint* c) {
    return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
}

DelaunayEdge* MakeEdge(DelaunayPoint* u, DelaunayPoint* v) {
    if (FreeEdges.empty())
        FatalError("Delaunay triangulation: edge pool exhausted");
    DelaunayEdge* e = FreeEdges.back();
    FreeEdges.pop_back();
    e->end[0] = u;
    e->end[1] = v;
    e->ccw[0] = e->ccw[1] = e->cw[0] = e->cw[1] = e;
    if (u->entry == nullptr)
        u->entry = e;
    if (v->entry == nullptr)
        v->entry = e;
    return e;
}

// Puts the lone end `p` of `b` into p's ring directly counter-clockwise
// after `a`.
void Splice(DelaunayEdge* a, DelaunayEdge* b, DelaunayPoint* p) {
    int sa = Side(a, p), sb = Side(b, p);
    DelaunayEdge* next = a->ccw[sa];
    a->ccw[sa] = b;
    next->cw[Side(next, p)] = b;
    b->ccw[sb] = next;
    b->cw[sb] = a;
}

void DeleteEdge(DelaunayEdge* e) {
    for (int s = 0; s < 2; s++) {
        DelaunayPoint* p = e->end[s];
        DelaunayEdge* next = e->ccw[s];
        DelaunayEdge* prev = e->cw[s];
        if (p->entry == e)
            p->entry = next != e ? next : nullptr;
        if (next != e) {
            prev->ccw[Side(prev, p)] = next;
            next->cw[Side(next, p)] = prev;
        }
    }
    FreeEdges.push_back(e);
}

// New edge from Dest(a) to b.org, placed in the rings so that it closes the
// face left of a (the quad-edge Connect).
HalfEdge Connect(HalfEdge a, HalfEdge b) {
    DelaunayPoint* u = Dest(a);
    DelaunayPoint* v = b.org;
    DelaunayEdge* e = MakeEdge(u, v);
    Splice(NextCw(a.edge, u), e, u);
    Splice(b.edge, e, v);
    return HalfEdge{e, u};
}

HalfEdge Sym(HalfEdge h) { return HalfEdge{h.edge, Dest(h)}; }

// Cotangent of the angle at `p` seen from the base ends l and r (p above
// the base).
double Cotangent(const DelaunayPoint* p, const DelaunayPoint* l, const DelaunayPoint* r) {
    double ax = l->x - p->x, ay = l->y - p->y;
    double bx = r->x - p->x, by = r->y - p->y;
    return (ax * bx + ay * by) / (ax * by - ay * bx);
}

// Triangulates points[lo..hi]; returns the counter-clockwise hull edge out of
// the leftmost point and the clockwise hull edge out of the rightmost.
void Divide(int lo, int hi, HalfEdge& left_out, HalfEdge& right_out) {
    DelaunayPoint* p = Points.data();
    int n = hi - lo + 1;
    if (n == 2) {
        DelaunayEdge* a = MakeEdge(&p[lo], &p[lo + 1]);
        left_out = HalfEdge{a, &p[lo]};
        right_out = HalfEdge{a, &p[lo + 1]};
        return;
    }
    if (n == 3) {
        DelaunayPoint *p0 = &p[lo], *p1 = &p[lo + 1], *p2 = &p[lo + 2];
        DelaunayEdge* a = MakeEdge(p0, p1);
        DelaunayEdge* b = MakeEdge(p1, p2);
        Splice(a, b, p1);
        double c = Cross(p0, p1, p2);
        if (c > 0) {
            Connect(HalfEdge{b, p1}, HalfEdge{a, p0});
            left_out = HalfEdge{a, p0};
            right_out = HalfEdge{b, p2};
        } else if (c < 0) {
            HalfEdge closing = Connect(HalfEdge{b, p1}, HalfEdge{a, p0});
            left_out = Sym(closing);
            right_out = closing;
        } else {
            left_out = HalfEdge{a, p0};
            right_out = HalfEdge{b, p2};
        }
        return;
    }
    int mid = (lo + hi) / 2;
    HalfEdge ldo, ldi, rdi, rdo;
    Divide(lo, mid, ldo, ldi);
    Divide(mid + 1, hi, rdi, rdo);

    // Lower common tangent.
    for (;;) {
        if (Cross(ldi.org, Dest(ldi), rdi.org) > 0) {
            DelaunayPoint* d = Dest(ldi);
            ldi = HalfEdge{NextCw(ldi.edge, d), d};
        } else if (Cross(rdi.org, Dest(rdi), ldi.org) < 0) {
            DelaunayPoint* d = Dest(rdi);
            rdi = HalfEdge{NextCcw(rdi.edge, d), d};
        } else {
            break;
        }
    }
    HalfEdge base = Connect(Sym(rdi), ldi);  // from rdi.org to ldi.org
    if (ldi.org == ldo.org)
        ldo = Sym(base);
    if (rdi.org == rdo.org)
        rdo = base;

    // Zip the two halves together upwards.
    for (;;) {
        DelaunayPoint* r = base.org;
        DelaunayPoint* l = Dest(base);
        auto valid = [&](HalfEdge h) { return Cross(r, l, Dest(h)) < 0; };
        HalfEdge lcand{NextCcw(base.edge, l), l};
        bool lvalid = valid(lcand);
        double lcot = 0;
        if (lvalid) {
            lcot = Cotangent(Dest(lcand), l, r);
            for (;;) {
                HalfEdge next{NextCcw(lcand.edge, l), l};
                if (next.edge == base.edge || !valid(next))
                    break;
                double next_cot = Cotangent(Dest(next), l, r);
                if (next_cot > lcot)
                    break;
                DeleteEdge(lcand.edge);
                lcand = next;
                lcot = next_cot;
            }
        }
        HalfEdge rcand{NextCw(base.edge, r), r};
        bool rvalid = valid(rcand);
        double rcot = 0;
        if (rvalid) {
            rcot = Cotangent(Dest(rcand), l, r);
            for (;;) {
                HalfEdge next{NextCw(rcand.edge, r), r};
                if (next.edge == base.edge || !valid(next))
                    break;
                double next_cot = Cotangent(Dest(next), l, r);
                if (next_cot > rcot)
                    break;
                DeleteEdge(rcand.edge);
                rcand = next;
                rcot = next_cot;
            }
        }
        if (!lvalid && !rvalid)
            break;
        if (lvalid && (!rvalid || lcot <= rcot))
            base = Connect(Sym(base), Sym(lcand));  // from r to the left candidate's far point
        else
            base = Connect(rcand, Sym(base));  // from the right candidate's far point to l
    }
    left_out = ldo;
    right_out = rdo;
}

void FreeDelaunay() {
    Points.clear();
    Points.shrink_to_fit();
    DelaunayEdges.clear();
    DelaunayEdges.shrink_to_fit();
    FreeEdges.clear();
    FreeEdges.shrink_to_fit();
}

bool ComparePointsDelaunay(const DelaunayPoint& a, const DelaunayPoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

// One scan over the sorted points: within each run of points equal to its
// first (as floats), every next point goes to the float successor of the one
// before it, which is above it. Whether a point moved.
bool SeparateCoincidentPoints(int n) {
    bool moved = false;
    for (int i = 0; i < n;) {
        float fx = static_cast<float>(Points[i].x), fy = static_cast<float>(Points[i].y);
        int j = i + 1;
        while (j < n && static_cast<float>(Points[j].x) == fx && static_cast<float>(Points[j].y) == fy) {
            const double x = std::nextafter(static_cast<float>(Points[j - 1].x),
                                            std::numeric_limits<float>::infinity());
            const double y = std::nextafter(static_cast<float>(Points[j - 1].y),
                                            std::numeric_limits<float>::infinity());
            // Only a point beyond the float range stays where it is.
            moved = moved || x != Points[j].x || y != Points[j].y;
            Points[j].x = x;
            Points[j].y = y;
            j++;
        }
        i = j;
    }
    return moved;
}

void DelaunayTriangulation(int n) {
    Points.clear();
    Points.reserve(static_cast<size_t>(n));
    KlsNode* node = HeadNode;
    for (int i = 0; i < n; i++, node = node->Suc)
        Points.push_back(DelaunayPoint{node->X, node->Y, node->Id, nullptr});
    DelaunayEdges.assign(3 * static_cast<size_t>(n), DelaunayEdge{});
    FreeEdges.clear();
    for (auto it = DelaunayEdges.rbegin(); it != DelaunayEdges.rend(); ++it)
        FreeEdges.push_back(&*it);

    std::sort(Points.begin(), Points.end(), ComparePointsDelaunay);
    // Coincident points (equal as floats) are pulled apart one float step
    // each. A moved copy can land on another point (near 2^24 a float step
    // is a whole unit), so the scan repeats until nothing moves: two equal
    // points would break the triangulation. Every pass moves points upwards
    // on the float grid, so the passes end.
    while (SeparateCoincidentPoints(n))
        std::sort(Points.begin(), Points.end(), ComparePointsDelaunay);
    if (n >= 2) {
        HalfEdge left, right;
        Divide(0, n - 1, left, right);
    }
}

// Appends every triangulation edge both ways (alpha 1).
void AppendTriangulationEdges(int n) {
    DelaunayTriangulation(n);
    for (int i = 0; i < n; i++) {
        DelaunayPoint* p = &Points[static_cast<size_t>(i)];
        DelaunayEdge* e = p->entry;
        if (e == nullptr)
            continue;
        for (int steps = 0; steps < Dimension; steps++) {
            DelaunayPoint* q = Other(e, p);
            if (q > p) {
                KlsNode* a = NodeAt(p->id);
                KlsNode* b = NodeAt(q->id);
                AppendCandidate(a, b, PiCostFn(a, b), 1);
                AppendCandidate(b, a, PiCostFn(a, b), 1);
            }
            e = NextCcw(e, p);
            if (e == p->entry)
                break;
        }
    }
    FreeDelaunay();
}

bool IsGeographic() {
    return WeightType == WeightTypeCode::GEO || WeightType == WeightTypeCode::GEOM ||
           WeightType == WeightTypeCode::GEO_MEEUS || WeightType == WeightTypeCode::GEOM_MEEUS;
}

// Whether every node has two candidates and the candidate edges connect all
// nodes. Edges left out as inadmissible can cut the triangulation apart, and
// the ascent's sparse trees must reach every node.
bool Complete() {
    std::vector<char> reached(static_cast<size_t>(Dimension) + 1, 0);
    std::vector<KlsNode*> stack = {HeadNode};
    reached[static_cast<size_t>(HeadNode->Id)] = 1;
    int count = 1;
    while (!stack.empty()) {
        KlsNode* n = stack.back();
        stack.pop_back();
        if (CandidateCount(n->Candidates) < 2)
            return false;
        for (KlsCandidate* c = n->Candidates; c->To != nullptr; c++) {
            char& seen = reached[static_cast<size_t>(c->To->Id)];
            if (!seen) {
                seen = 1;
                count++;
                stack.push_back(c->To);
            }
        }
    }
    int listed = 0;
    KlsNode* n = HeadNode;
    do {
        listed++;
    } while ((n = n->Suc) != HeadNode);
    return count == listed;
}

}  // namespace

// Shifts a longitude by 180 degrees (DDD.MM notation for GEO and GEO_MEEUS).
double ShiftLongitude(double y) {
    const bool minutes = WeightType == WeightTypeCode::GEO || WeightType == WeightTypeCode::GEO_MEEUS;
    if (minutes) {
        double deg = std::trunc(y);
        y = deg + 5.0 * (y - deg) / 3.0;
    }
    y = y > 0 ? y - 180.0 : y + 180.0;
    if (minutes) {
        double deg = std::trunc(y);
        y = deg + 3.0 * (y - deg) / 5.0;
    }
    return y;
}

void CreateDelaunayCandidateSet() {
    if (TraceLevel >= 2)
        PrintTrace("Creating Delaunay candidate set ... ");
    if (MaxCandidates == 0) {
        AddTourEdgeCandidates();
        KlsNode* n = HeadNode;
        do {
            if (n->Candidates == nullptr)
                FatalError("MAX_CANDIDATES = 0: No candidates");
        } while ((n = n->Suc) != HeadNode);
        return;
    }
    AppendTriangulationEdges(Dimension);

    if (IsGeographic()) {
        bool both_sides = false;
        KlsNode* n = HeadNode;
        do {
            if ((n->Y > 0) != (HeadNode->Y > 0))
                both_sides = true;
        } while ((n = n->Suc) != HeadNode);
        if (both_sides) {
            std::vector<double> saved(static_cast<size_t>(Dimension) + 1);
            n = HeadNode;
            do {
                saved[n->Id] = n->Y;
                n->Y = ShiftLongitude(n->Y);
            } while ((n = n->Suc) != HeadNode);
            AppendTriangulationEdges(Dimension);
            n = HeadNode;
            do {
                n->Y = saved[n->Id];
            } while ((n = n->Suc) != HeadNode);
        }
    }

    AddTourEdgeCandidates();
    if (ExtraCandidates < 2 && !Complete()) {
        if (TraceLevel >= 2)
            PrintTrace("*** Not complete ***\n");
        AppendExtraCandidates(CoordType == CoordTypeCode::THREED_COORDS ? 8 : 4, CandidateSetCode::QUADRANT, 1);
    }
    if (TraceLevel >= 2)
        PrintTrace("done\n");
}

}  // namespace kls
