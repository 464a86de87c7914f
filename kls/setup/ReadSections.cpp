// Data sections of the problem file and the TOUR_SECTION of tour files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/setup/problem_sections.hpp"
#include "kls/setup/readers.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/text_input.hpp"

namespace kls {

namespace {

// Nodes are allocated only on first use, so whichever of the coordinate, weight, edge, fixed-edge,
// required-node or tour sections comes first creates them, and every later section fills the same
// array.
void CreateNodesIfNeeded() {
    if (NodeArray == nullptr)
        AllocateNodes();
}

// Sections that fill node fields need the nodes that a coordinate, weight or
// edge section creates.
void RequireNodes(const char* section) {
    if (NodeArray == nullptr)
        FatalError("%s: no nodes yet (a coordinate, weight, edge or tour section must come first)",
                   section);
}

// DegreeExcess serves as a "seen" mark while a section is read, so readers that detect repeated
// node numbers reset it first. Index 0 of NodeArray is skipped because nodes are numbered from 1.
void ClearMarks() {
    for (int i = 1; i < NodeArraySize; ++i)
        NodeArray[i].DegreeExcess = 0;
}

// TYPE HPP: the extra node is never addressed by the file, so some sections
// read with Dimension lowered by one (once the nodes exist).
class HppDimensionGuard {
public:
    // Dimension is lowered when the guard is built and raised again when the guard leaves scope,
    // so any return from the reading function restores it. Each reader builds the guard after
    // CreateNodesIfNeeded, so allocation still sees the full Dimension.
    HppDimensionGuard() : active_(ProblemType == ProblemTypeCode::HPP) {
        if (active_)
            --Dimension;
    }
    ~HppDimensionGuard() {
        if (active_)
            ++Dimension;
    }
    // Copying is disabled so that exactly one guard restores Dimension, and it does so exactly
    // once.
    HppDimensionGuard(const HppDimensionGuard&) = delete;
    HppDimensionGuard& operator=(const HppDimensionGuard&) = delete;

private:
    bool active_;
};

// Wraps ReadIntToken so that "no integer token" becomes std::nullopt and callers can tell end of
// data from a read value of 0.
std::optional<int> NextInt(std::FILE* in) {
    int value = 0;
    if (!ReadIntToken(in, &value))
        return std::nullopt;
    return value;
}

std::optional<double> NextReal(std::FILE* in) {
    double value = 0;
    if (!ReadRealToken(in, &value))
        return std::nullopt;
    return value;
}

// Coordinates of NODE_COORD_SECTION and DISPLAY_DATA_SECTION; `name` is the
// section name as its messages spell it.
void ReadCoordinates(std::FILE* in, const char* name) {
    // Marks from an earlier section would otherwise be reported as "occurs twice".
    ClearMarks();
    // Exactly BaseDimension entries are read, but each number is checked against Dimension, which
    // the HPP guard may have lowered by one.
    const int n = BaseDimension;
    for (int k = 0; k < n; ++k) {
        const auto id = NextInt(in);
        if (!id)
            FatalError("%s: Missing nodes", name);
        if (*id <= 0 || *id > Dimension)
            FatalError("%s: Node number out of range: %d", name, *id);
        KlsNode* node = NodeAt(*id);
        if (node->DegreeExcess)
            FatalError("%s: Node number occurs twice: %d", name, *id);
        node->DegreeExcess = 1;
        const auto x = NextReal(in);
        if (!x)
            FatalError("%s: Missing X-coordinate", name);
        const auto y = NextReal(in);
        if (!y)
            FatalError("%s: Missing Y-coordinate", name);
        node->X = *x;
        node->Y = *y;
        if (CoordType == CoordTypeCode::THREED_COORDS) {
            const auto z = NextReal(in);
            if (!z)
                FatalError("%s: Missing Z-coordinate", name);
            node->Z = *z;
        }
        if (ProblemName == "d657") {
            // This instance's published distances use single-precision points.
            node->X = static_cast<float>(node->X);
            node->Y = static_cast<float>(node->Y);
        }
    }
    // Walks the circular Suc list once from HeadNode. Only nodes numbered up to n must have
    // received coordinates, so nodes above BaseDimension, such as asymmetric twins, are not
    // checked.
    KlsNode* node = HeadNode;
    do {
        if (node->Id <= n && !node->DegreeExcess)
            FatalError("%s: No coordinates given for node %d", name, node->Id);
    } while ((node = node->Suc) != HeadNode);
}

// Fixes each original node to its twin, which is numbered DimensionSaved higher. For example,
// DimensionSaved = 3 gives the fixed pairs (1,4), (2,5) and (3,6).
void FixTwins() {
    for (int i = 1; i <= DimensionSaved; ++i)
        AddFixedEdge(NodeAt(i), NodeAt(i + DimensionSaved));
}

// Converts a file weight to an int cost. It scales by Scale, maps NaN to 0 (NaN is the only value
// unequal to itself), clamps to the int range, and otherwise rounds half away from zero. For
// example, with Scale 10, 1.26 gives 12.6 and then 13, and with Scale 1, -2.5 gives -3.
int ScaledWeight(double w) {
    const double scaled = w * Scale;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return 2147483647;
    if (scaled <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(std::llround(scaled));  // half away from zero
}

// Both bounds are inclusive, so the valid numbers are 1..limit.
void CheckNodeRange(const char* section, int id, int limit) {
    if (id < 1 || id > limit)
        FatalError("%s: Node number out of range: %d", section, id);
}

}  // namespace

// Stores each end in the other's first slot that is empty or already holds the partner, so adding
// the same edge twice changes nothing. If both slots hold other nodes, that end is left unchanged;
// ReadFixedEdgesSection rejects such an edge before calling.
void AddFixedEdge(KlsNode* a, KlsNode* b) {
    auto record = [](KlsNode* from, KlsNode* to) {
        if (from->FixedPartner1 == nullptr || from->FixedPartner1 == to)
            from->FixedPartner1 = to;
        else if (from->FixedPartner2 == nullptr || from->FixedPartner2 == to)
            from->FixedPartner2 = to;
    };
    record(a, b);
    record(b, a);
}

void ReadNodeCoordSection(std::FILE* in) {
    CheckSpecification();
    // A file that declares NO_COORDS cannot also carry coordinates.
    if (NodeCoordTypeName == "NO_COORDS")
        FatalError("NODE_COORD_SECTION conflicts with NODE_COORD_TYPE: %s", NodeCoordTypeName.c_str());
    CreateNodesIfNeeded();
    HppDimensionGuard hpp;
    ReadCoordinates(in, "NODE_COORD_SECTION");
    // For symmetric problems the coordinates are all that is needed. Asymmetric problems must also
    // set up twins or a matrix.
    if (!Asymmetric)
        return;
    // Asymmetric types may leave out EDGE_WEIGHT_TYPE for a weight section,
    // but coordinates need its distance function.
    if (DistanceFn == nullptr)
        FatalError("NODE_COORD_SECTION: EDGE_WEIGHT_TYPE is missing");
    // A Scale below 1 is raised to 1 before any distance is computed.
    if (Scale < 1)
        Scale = 1;
    // Large instances keep computing distances from coordinates. The original function moves to
    // BaseDistanceFn, Distance_Asymmetric takes its place, and each twin copies its original's X,
    // Y and Z so that it sits at the same point.
    if (DimensionSaved > MatrixDimensionLimit) {
        BaseDistanceFn = DistanceFn;
        DistanceFn = Distance_Asymmetric;
        for (int i = 1; i <= DimensionSaved; ++i) {
            KlsNode* twin = NodeAt(i + DimensionSaved);
            twin->X = NodeAt(i)->X;
            twin->Y = NodeAt(i)->Y;
            twin->Z = NodeAt(i)->Z;
        }
        FixTwins();
    } else {
        // Smaller instances precompute a symmetric matrix over 1..BaseDimension with the
        // coordinate distance function. The diagonal is not written. This must happen before
        // DistanceFn is replaced by the matrix lookup.
        AllocateFullCostMatrix(DimensionSaved);
        const int n = BaseDimension;
        for (int i = 1; i <= n; ++i)
            for (int j = i + 1; j <= n; ++j)
                NodeAt(i)->CostRow[j] = NodeAt(j)->CostRow[i] = DistanceFn(NodeAt(i), NodeAt(j));
        FixTwins();
        // From here on, costs come only from the matrix, so the lower-bound function is dropped
        // and WeightType is set to -1.
        LowerBoundFn = nullptr;
        DistanceFn = Matrix_Asymmetric;
        WeightType = -1;
    }
}

void ReadDisplayDataSection(std::FILE* in) {
    CheckSpecification();
    if (DisplayDataTypeName != "TWOD_DISPLAY")
        FatalError("DISPLAY_DATA_SECTION conflicts with DISPLAY_DATA_TYPE: %s",
                   DisplayDataTypeName.c_str());
    CreateNodesIfNeeded();
    HppDimensionGuard hpp;
    ReadCoordinates(in, "DIPLAY_DATA_SECTION");
}

void ReadEdgeWeightSection(std::FILE* in) {
    // For SOP, the section starts with its own node count, which is read before anything else. A
    // missing count becomes 0 and so fails the comparison.
    if (ProblemType == ProblemTypeCode::SOP) {
        const int n = NextInt(in).value_or(0);
        if (n != BaseDimension)
            FatalError("SOP: DIMENSION != n (%d != %d)", BaseDimension, n);
    }
    CheckSpecification();
    CreateNodesIfNeeded();
    const int n = BaseDimension;
    // Sized before the HPP lowering: the extra node gets a row of zeros.
    if (Asymmetric)
        AllocateFullCostMatrix(Dimension / 2);
    else
        AllocateTriangleCostMatrix(Dimension);
    HppDimensionGuard hpp;
    if (Scale < 1)
        Scale = 1;
    // Each call consumes one real token and returns it as a scaled, clamped int. A missing token
    // is fatal.
    auto weight = [&]() {
        const auto w = NextReal(in);
        if (!w)
            FatalError("EDGE_WEIGHT_SECTION: Missing weight");
        return ScaledWeight(*w);
    };
    // Symmetric problems keep the strict lower triangle (row of the larger
    // number); asymmetric ones the full matrix, raising LargeCost.
    auto store_lower = [](int i, int j, int w) {
        if (i != j)
            NodeAt(i > j ? i : j)->CostRow[i > j ? j : i] = w;
    };
    // Writes both directions, so a triangular format gives a symmetric matrix even for an
    // asymmetric problem. LargeCost grows only with off-diagonal values.
    auto store_both = [](int i, int j, int w) {
        NodeAt(i)->CostRow[j] = w;
        NodeAt(j)->CostRow[i] = w;
        if (i != j && w > LargeCost)
            LargeCost = w;
    };
    auto store = [&](int i, int j, int w) {
        if (Asymmetric)
            store_both(i, j, w);
        else
            store_lower(i, j, w);
    };
    switch (WeightFormat) {
        // All n*n values are consumed. An asymmetric problem keeps each directed entry. A
        // symmetric one keeps only entries below the diagonal, so the upper half is read and
        // discarded without any symmetry check.
        case WeightFormatCode::FULL_MATRIX:
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j) {
                    const int w = weight();
                    if (Asymmetric) {
                        NodeAt(i)->CostRow[j] = w;
                        if (i != j && w > LargeCost)
                            LargeCost = w;
                    } else if (j < i) {
                        NodeAt(i)->CostRow[j] = w;
                    }
                }
            break;
        // The order of pairs, for example with n = 3, is (1,2), (1,3), (2,3).
        case WeightFormatCode::UPPER_ROW:
            for (int i = 1; i < n; ++i)
                for (int j = i + 1; j <= n; ++j)
                    store(i, j, weight());
            break;
        // With n = 3 the pairs come as (2,1), (3,1), (3,2).
        case WeightFormatCode::LOWER_ROW:
            for (int i = 2; i <= n; ++i)
                for (int j = 1; j < i; ++j)
                    store(i, j, weight());
            break;
        // Like UPPER_ROW, but each row starts with its diagonal entry (i,i).
        case WeightFormatCode::UPPER_DIAG_ROW:
            for (int i = 1; i <= n; ++i)
                for (int j = i; j <= n; ++j)
                    store(i, j, weight());
            break;
        case WeightFormatCode::LOWER_DIAG_ROW:
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= i; ++j)
                    store(i, j, weight());
            break;
        // Column by column above the diagonal. With n = 3 the pairs are (1,2), then (1,3), (2,3).
        case WeightFormatCode::UPPER_COL:
            for (int j = 2; j <= n; ++j)
                for (int i = 1; i < j; ++i)
                    store(i, j, weight());
            break;
        // With n = 3 the pairs are (2,1), (3,1), then (3,2).
        case WeightFormatCode::LOWER_COL:
            for (int j = 1; j < n; ++j)
                for (int i = j + 1; i <= n; ++i)
                    store(i, j, weight());
            break;
        case WeightFormatCode::UPPER_DIAG_COL:
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= j; ++i)
                    store(i, j, weight());
            break;
        case WeightFormatCode::LOWER_DIAG_COL:
            for (int j = 1; j <= n; ++j)
                for (int i = j; i <= n; ++i)
                    store(i, j, weight());
            break;
        // Any other format reads no weights, and the matrix keeps the values it was allocated
        // with.
        default:
            break;
    }
    // After an asymmetric matrix is read, each node is fixed to its twin and distances switch to
    // matrix lookup.
    if (Asymmetric) {
        FixTwins();
        // For SOP and M1_PDTSP, the last original node reaches node 1 at cost 0.
        if (ProblemType == ProblemTypeCode::SOP || ProblemType == ProblemTypeCode::M1_PDTSP)
            NodeAt(Dimension / 2)->CostRow[1] = 0;
        DistanceFn = Matrix_Asymmetric;
        WeightType = -1;
    }
}

void ReadEdgeDataSection(std::FILE* in) {
    CheckSpecification();
    if (EdgeDataFormatName.empty())
        FatalError("Missing EDGE_DATA_FORMAT specification");
    CreateNodesIfNeeded();
    HppDimensionGuard hpp;
    if (Scale < 0)
        Scale = 1;
    // In asymmetric problems the file numbers only the originals, and the second endpoint is moved
    // to its twin. For example, with Dimension 10, the edge "2 3" becomes 2 to 8.
    const int limit = Asymmetric ? Dimension / 2 : Dimension;
    const int shift = Asymmetric ? Dimension / 2 : 0;
    const char* section = "EDGE_DATA_SECTION";
    bool weighted = false;
    // Each edge becomes a candidate in both directions with the same cost.
    auto append_both = [](int i, int j, int cost) {
        AppendCandidate(NodeAt(i), NodeAt(j), cost, 1);
        AppendCandidate(NodeAt(j), NodeAt(i), cost, 1);
    };
    // The scaled weight is multiplied by Precision in 64 bits, so the product cannot overflow
    // before SaturateToInt clamps it.
    auto edge_cost = [](double w) {
        return SaturateToInt(static_cast<long long>(ScaledWeight(w)) * Precision);
    };
    if (EdgeDataFormatName == "EDGE_LIST") {
        // The first line decides whether every edge carries a weight.
        const auto first_line = ReadTextLine(in);
        std::optional<int> i, j;
        std::optional<double> w;
        if (first_line) {
            TokenCursor cursor;
            cursor.Start(*first_line);
            const std::string_view blanks = " \t\r\n\f\v";
            if (auto t = cursor.Next(blanks))
                i = IntAtStart(*t);
            if (i)
                if (auto t = cursor.Next(blanks))
                    j = IntAtStart(*t);
            if (j)
                if (auto t = cursor.Next(blanks))
                    w = RealAtStart(*t);
        }
        weighted = w.has_value();
        while (i && *i != -1) {
            // Reaching here with i but no j means the line or the input ended after one number,
            // which is reported as node 0.
            if (!j)
                FatalError("%s: Node number out of range: %d", section, 0);
            CheckNodeRange(section, *i, limit);
            CheckNodeRange(section, *j, limit);
            const int to = *j + shift;
            if (*i == to)
                FatalError("EDGE_DATA_SECTION: Illegal edge: %d to %d", *i, *j);
            append_both(*i, to, weighted ? edge_cost(*w) : 0);
            // Later edges are read as plain tokens, so line breaks no longer matter. A -1 or end
            // of input in place of i ends the list.
            i = NextInt(in);
            if (!i || *i == -1)
                break;
            j = NextInt(in);
            if (weighted) {
                w = NextReal(in);
                if (!w)
                    FatalError("EDGE_DATA_SECTION: Missing weight");
            }
        }
    } else if (EdgeDataFormatName == "ADJ_LIST") {
        // Each group is a node, then its neighbours, then -1. A -1 or end of input in place of the
        // node ends the section. Adjacency edges carry cost 0.
        for (;;) {
            const auto i = NextInt(in);
            if (!i || *i == -1)
                break;
            CheckNodeRange(section, *i, limit);
            for (;;) {
                const auto j = NextInt(in);
                if (!j || *j == -1)
                    break;
                CheckNodeRange(section, *j, limit);
                const int to = *j + shift;
                if (*i == to)
                    FatalError("EDGE_DATA_SECTION: Illgal edge: %d to %d", *i, *j);
                append_both(*i, to, 0);
            }
        }
    } else {
        FatalError("EDGE_DATA_SECTION: No EDGE_DATA_FORMAT specified");
    }
    if (Asymmetric)
        FixTwins();
    // Except for STTSP, the candidate sets are limited to the edges listed here, because the usual
    // candidate counts are set to zero.
    WeightType = 1;
    if (ProblemType != ProblemTypeCode::STTSP) {
        MaxCandidates = 0;
        ExtraCandidates = 0;
    }
    DistanceFn = weighted ? Distance_MISSING : Distance_ONE;
}

void ReadFixedEdgesSection(std::FILE* in) {
    CheckSpecification();
    CreateNodesIfNeeded();
    HppDimensionGuard hpp;
    const int limit = Asymmetric ? Dimension / 2 : Dimension;
    const int shift = Asymmetric ? Dimension / 2 : 0;
    const char* section = "FIXED_EDGES_SECTION";
    for (;;) {
        // Pairs are read until -1 or end of input. A missing second number becomes 0 and is then
        // rejected by the range check.
        const auto a = NextInt(in);
        if (!a || *a == -1)
            break;
        const auto b_read = NextInt(in);
        const int b = b_read.value_or(0);
        CheckNodeRange(section, *a, limit);
        CheckNodeRange(section, b, limit);
        const int to = b + shift;
        if (*a == to)
            FatalError("FIXED_EDGES_SECTION: Illegal edge: %d to %d", *a, b);
        KlsNode* na = NodeAt(*a);
        KlsNode* nb = NodeAt(to);
        // A node is full when both slots hold nodes other than the new partner. A third partner
        // would give it degree 3.
        auto full = [](const KlsNode* x, const KlsNode* other) {
            return x->FixedPartner1 != nullptr && x->FixedPartner1 != other &&
                   x->FixedPartner2 != nullptr && x->FixedPartner2 != other;
        };
        if (full(na, nb) || full(nb, na))
            FatalError("FIXED_EDGES_SECTION: Illegal fix: %d to %d", *a, b);
        AddFixedEdge(na, nb);
        // Follow the chain of fixed edges through a: a closed chain must
        // hold every node.
        KlsNode* prev = na;
        KlsNode* cur = na->FixedPartner1;
        int count = 1;
        while (cur != nullptr && cur != na && count <= Dimension) {
            KlsNode* next = cur->FixedPartner1 == prev ? cur->FixedPartner2 : cur->FixedPartner1;
            ++count;
            prev = cur;
            cur = next;
        }
        if (cur == na && count < Dimension)
            FatalError("FIXED_EDGES_SECTION: Illegal fix: %d to %d", *a, b);
    }
}

void ReadDemandSection(std::FILE* in) {
    RequireNodes("DEMAND_SECTION");
    for (int k = 0; k < BaseDimension; ++k) {
        // A missing node number becomes 0 and fails the range check.
        const int id = NextInt(in).value_or(0);
        CheckNodeRange("DEMAND_SECTION", id, BaseDimension);
        KlsNode* node = NodeAt(id);
        if (DemandDimension <= 1) {
            const auto demand = NextInt(in);
            if (!demand)
                FatalError("DEMAND_SECTION: Missing demand for node %d", id);
            node->Demand = *demand;
        } else {
            // With more than one demand dimension, each node gets a new zero-initialised vector of
            // DemandDimension values, and any earlier vector is freed.
            delete[] node->DemandVector;
            node->DemandVector = new int[DemandDimension]();
            for (int d = 0; d < DemandDimension; ++d) {
                const auto demand = NextInt(in);
                if (!demand)
                    FatalError("DEMAND_SECTION: Missing demand for node %d", id);
                node->DemandVector[d] = *demand;
            }
        }
    }
}

void ReadDraftLimitSection(std::FILE* in) {
    RequireNodes("DRAFT_LIMIT_SECTION");
    for (int k = 0; k < BaseDimension; ++k) {
        const int id = NextInt(in).value_or(0);
        CheckNodeRange("DRAFT_LIMIT_SECTION", id, BaseDimension);
        const auto limit = NextInt(in);
        if (!limit)
            FatalError("DRAFT_LIMIT_SECTION: Missing draft limit for node %d", id);
        NodeAt(id)->DraftLimit = *limit;
    }
}

void ReadServiceTimeSection(std::FILE* in) {
    RequireNodes("SERVICE_TIME_SECTION");
    for (int k = 0; k < BaseDimension; ++k) {
        const int id = NextInt(in).value_or(0);
        CheckNodeRange("SERVICE_TIME_SECTION", id, BaseDimension);
        const auto time = NextReal(in);
        if (!time)
            FatalError("SERVICE_TIME_SECTION: Missing service time for node %d", id);
        NodeAt(id)->NodeServiceTime = *time;
    }
}

void ReadTimeWindowSection(std::FILE* in) {
    RequireNodes("TIME_WINDOW_SECTION");
    // Each node must appear exactly once. The marks record which nodes were seen, and the final
    // loop reports any node left out.
    ClearMarks();
    const int n = BaseDimension;
    for (int k = 0; k < n; ++k) {
        const auto id = NextInt(in);
        if (!id)
            FatalError("TIME_WINDOW_SECTION: Missing nodes");
        CheckNodeRange("TIME_WINDOW_SECTION", *id, n);
        KlsNode* node = NodeAt(*id);
        if (node->DegreeExcess)
            FatalError("TIME_WINDOW_SECTION: Node number occurs twice: %d", *id);
        node->DegreeExcess = 1;
        const auto earliest = NextReal(in);
        if (!earliest)
            FatalError("TIME_WINDOW_SECTION: Missing earliest time");
        const auto latest = NextReal(in);
        if (!latest)
            FatalError("TIME_WINDOW_SECTION: Missing latest time");
        if (*earliest > *latest)
            FatalError("TIME_WINDOW_SECTION: Earliest > Latest for node %d", *id);
        node->Earliest = *earliest;
        node->Latest = *latest;
    }
    for (int i = 1; i <= n; ++i)
        if (!NodeAt(i)->DegreeExcess)
            FatalError("TIME_WINDOW_SECTION: No time window given for node %d", i);
}

void ReadPickupAndDeliverySection(std::FILE* in) {
    RequireNodes("PICKUP_AND_DELIVERY_SECTION");
    ClearMarks();
    const int n = BaseDimension;
    for (int k = 0; k < n; ++k) {
        const auto id = NextInt(in);
        if (!id)
            FatalError("PICKUP_AND_DELIVERY_SECTION: Missing nodes");
        CheckNodeRange("PICKUP_AND_DELIVERY_SECTION", *id, n);
        KlsNode* node = NodeAt(*id);
        if (node->DegreeExcess)
            FatalError("PICKUP_AND_DELIVERY_SECTION: Node number occurs twice: %d", *id);
        node->DegreeExcess = 1;
        // All six fields are read before any is checked, so a missing value is reported once for
        // the node, whichever field it was.
        const auto demand = NextInt(in);
        const auto earliest = NextReal(in);
        const auto latest = NextReal(in);
        const auto service = NextReal(in);
        const auto pickup = NextInt(in);
        const auto delivery = NextInt(in);
        if (!demand || !earliest || !latest || !service || !pickup || !delivery)
            FatalError("PICKUP_AND_DELIVERY_SECTION: Missing data for node %d", *id);
        if (*service < 0)
            FatalError("PICKUP_AND_DELIVERY_SECTION: Negative Service Time for node %d", *id);
        if (*earliest > *latest)
            FatalError("PICKUP_AND_DELIVERY_SECTION: Earliest > Latest for node %d", *id);
        node->Demand = *demand;
        node->Earliest = *earliest;
        node->Latest = *latest;
        node->NodeServiceTime = *service;
        node->Pickup = *pickup;
        node->Delivery = *delivery;
    }
    for (int i = 1; i <= n; ++i)
        if (!NodeAt(i)->DegreeExcess)
            FatalError("PICKUP_AND_DELIVERY_SECTION: No data given for node %d", i);
    // Pairing is checked only when Pickup and Delivery hold node numbers.
    if (ProblemType == ProblemTypeCode::VRPSPD)
        return;  // Pickup and Delivery hold amounts there
    // Maps a stored number to its node, or to nullptr when the number is outside 1..n.
    auto partner = [n](int id) -> KlsNode* { return id >= 1 && id <= n ? NodeAt(id) : nullptr; };
    KlsNode* node = HeadNode;
    // A node with Delivery d must be named back by d's Pickup and have a non-negative demand. A
    // node with Pickup p must be named back by p's Delivery and have a demand of the opposite sign
    // summing to zero. For example, node 2 with demand 5 and delivery 7 pairs with node 7 with
    // demand -5 and pickup 2.
    do {
        if (node->Delivery) {
            KlsNode* d = partner(node->Delivery);
            if (d == nullptr || d->Pickup != node->Id || d == node)
                FatalError("PICKUP_AND_DELIVERY_SECTION: Illegal pairing for node %d", node->Id);
            if (node->Demand < 0)
                FatalError("PICKUP_AND_DELIVERY_SECTION: Negative demand for delivery node %d",
                           node->Id);
        } else if (node->Pickup) {
            KlsNode* p = partner(node->Pickup);
            if (p == nullptr || p->Delivery != node->Id || p == node)
                FatalError("PICKUP_AND_DELIVERY_SECTION: Illegal pairing for node %d", node->Id);
            if (node->Demand > 0)
                FatalError("PICKUP_AND_DELIVERY_SECTION: Positive demand for pickup node %d",
                           node->Id);
            if (static_cast<long long>(node->Demand) + p->Demand != 0)
                FatalError("PICKUP_AND_DELIVERY_SECTION: Demand for pickup node %d and demand for "
                           "delivery node %d does not sum to zero",
                           node->Id, p->Id);
        }
    } while ((node = node->Suc) != HeadNode);
}

void ReadDepotSection(std::FILE* in) {
    // The section holds one positive integer, optionally followed by -1. Input that ends right
    // after the depot is also accepted.
    const auto depot = NextInt(in);
    if (!depot)
        FatalError("DEPOT_SECTION: Integer expected");
    if (*depot < 1)
        FatalError("DEPOT_SECTION: Positive value expected");
    Depot = *depot;
    const auto end = NextInt(in);
    if (end && *end != -1)
        FatalError("DEPOT_SECTION: Only one depot allowed");
}

void ReadBackhaulSection(std::FILE* in) {
    RequireNodes("BACKHAUL_SECTION");
    // Numbers are read until -1 or end of input. In asymmetric problems the twin is marked too.
    for (;;) {
        const auto id = NextInt(in);
        if (!id || *id == -1)
            break;
        CheckNodeRange("BACKHAUL_SECTION", *id, BaseDimension);
        NodeAt(*id)->Backhaul = 1;
        if (Asymmetric)
            NodeAt(*id + DimensionSaved)->Backhaul = 1;
    }
}

void ReadRequiredNodesSection(std::FILE* in) {
    CheckSpecification();
    CreateNodesIfNeeded();
    for (;;) {
        // Unlike the other node lists, numbers here are checked against the full Dimension,
        // because no HPP guard is built.
        const auto id = NextInt(in);
        if (!id || *id == -1)
            break;
        CheckNodeRange("REQUIRED_NODES__SECTION", *id, Dimension);
        NodeAt(*id)->Required = 1;
    }
}

namespace {

// CTSP_SET_SECTION and GROUP_SECTION: groups of a number, node numbers and
// -1, while a number can be read.
void ReadNodeGroups(std::FILE* in, const char* section, const char* what, const char* kind,
                    int max_number, int KlsNode::*field) {
    // field is a pointer to an int member of KlsNode, so one reader serves both sections. The
    // value 0 means "in no group", which is why the fields are reset and numbering starts at 1. If
    // max_number is not positive, the vector has one slot and every number fails the range check.
    RequireNodes(section);
    for (int i = 1; i < NodeArraySize; ++i)
        NodeArray[i].*field = 0;
    std::vector<bool> used(static_cast<std::size_t>(max_number > 0 ? max_number : 0) + 1, false);
    for (;;) {
        // The section has no closing marker and ends at the first token that is not an integer.
        const auto number = NextInt(in);
        if (!number)
            break;
        if (*number < 1 || *number > max_number)
            FatalError("%s: %s number %d outside range", section, what, *number);
        if (used[static_cast<std::size_t>(*number)])
            FatalError("%s: %s number %d used twice", section, what, *number);
        used[static_cast<std::size_t>(*number)] = true;
        for (;;) {
            const auto id = NextInt(in);
            if (!id)
                FatalError("%s: Missing -1", section);
            if (*id == -1)
                break;
            // Nodes are checked against DimensionSaved, each may belong to only one group, and the
            // depot may belong to none.
            if (*id < 1 || *id > DimensionSaved)
                FatalError("%s: Node %d outside range", section, *id);
            KlsNode* node = NodeAt(*id);
            if (node->*field != 0)
                FatalError("%s: Node %d occurs in two %s", section, *id, kind);
            if (*id == Depot)
                FatalError("%s: Depot %d occurs in %s %d", section, *id, what[0] == 'C' ? "set" : "group",
                           *number);
            node->*field = *number;
        }
    }
}

}  // namespace

void ReadCtspSetSection(std::FILE* in) {
    // Colours are numbered from 1 to Salesmen.
    ReadNodeGroups(in, "CTSP_SET_SECTION", "Color", "sets", Salesmen, &KlsNode::Color);
}

void ReadGroupSection(std::FILE* in) {
    ReadNodeGroups(in, "GROUP_SECTION", "Group", "groups", Groups, &KlsNode::Group);
}

// --- Tours ---------------------------------------------------------------------

void ReadTourSection(std::FILE* in, TourSlot slot, int merge_index) {
    CreateNodesIfNeeded();
    HppDimensionGuard hpp;
    ClearMarks();
    // Asymmetric tours list only the originals, since connect inserts the twins itself. Otherwise
    // every node, except the HPP extra node, must appear.
    const int count = Asymmetric ? DimensionSaved : Dimension;
    // Writes the successor into the field that belongs to the slot. A subproblem tour also records
    // predecessors. A merge tour stores successors in MergeTourSucs[merge_index], but keeps
    // predecessors only for index 0. The ProblemFile slot stores no links and only validates the
    // tour.
    auto link = [&](KlsNode* a, KlsNode* b) {
        switch (slot) {
            case TourSlot::InitialTour: a->InitialTourSuc = b; break;
            case TourSlot::InputTour: a->InputTourSuc = b; break;
            case TourSlot::SubproblemTour:
                a->SubproblemTourSuc = b;
                b->SubproblemTourPred = a;
                break;
            case TourSlot::MergeTour:
                if (a->MergeTourSucs != nullptr)
                    a->MergeTourSucs[merge_index] = b;
                if (merge_index == 0)
                    b->MergeTourPred = a;
                break;
            case TourSlot::ProblemFile: break;
        }
    };
    // In asymmetric problems the twin of b is placed between a and b. For example, with
    // DimensionSaved 4, the step 1→3 becomes 1→7→3.
    auto connect = [&](KlsNode* a, KlsNode* b) {
        if (Asymmetric) {
            KlsNode* twin = NodeAt(b->Id + DimensionSaved);
            link(a, twin);
            link(twin, b);
        } else {
            link(a, b);
        }
    };
    auto first_read = NextInt(in);
    if (first_read) {
        // A tour whose first number is 0 is read as numbered from zero, so every number is raised
        // by one. For example, "0 2 1" names nodes 1, 3 and 2.
        const bool zero_based = *first_read == 0;
        auto number = [&](int raw) { return zero_based ? raw + 1 : raw; };
        auto take = [&](int id) -> KlsNode* {
            if (id < 1 || id > count)
                FatalError("TOUR_SECTION: Node number out of range: %d", id);
            KlsNode* node = NodeAt(id);
            if (node->DegreeExcess)
                FatalError("TOUR_SECTION: Node number occurs twice: %d", id);
            node->DegreeExcess = 1;
            return node;
        };
        KlsNode* first = take(number(*first_read));
        KlsNode* last = first;
        int taken = 1;
        // Reading stops after count nodes, at -1, or at end of input. A short tour is caught below
        // by the check for missing nodes.
        for (; taken < count; ++taken) {
            const auto raw = NextInt(in);
            if (!raw || *raw == -1)
                break;
            KlsNode* node = take(number(*raw));
            connect(last, node);
            last = node;
        }
        if (taken == count) {
            // A complete tour is normally closed by -1; consume it so that the
            // keyword part does not take it for a keyword. Any other number
            // names a node a second time (or none at all).
            if (const auto raw = NextInt(in); raw && *raw != -1)
                take(number(*raw));
        }
        // Closes the cycle. A one-node tour links its node to itself.
        connect(last, first);
    }
    for (int i = 1; i <= count; ++i)
        if (!NodeAt(i)->DegreeExcess)
            FatalError("TOUR_SECTION: Node is missing: %d", i);
    // Each fixed partner of a node must be the node's successor or predecessor in the subproblem
    // tour just read.
    if (slot == TourSlot::SubproblemTour) {
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* a = NodeAt(i);
            for (KlsNode* b : {a->FixedPartner1, a->FixedPartner2})
                if (b != nullptr && a->SubproblemTourSuc != b && a->SubproblemTourPred != b)
                    FatalError("Fixed edge (%d, %d) does not belong to subproblem tour", a->Id, b->Id);
        }
    }
}

}  // namespace kls
