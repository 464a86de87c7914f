// The problem file reader: keyword part, consistency checks, node creation,
// the settings completed after EOF, and tour files.
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/setup/problem_sections.hpp"
#include "kls/setup/readers.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/text_input.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

// Cursor over the current problem-file line; section readers are handed the FILE and read their
// own lines after the keyword.
TokenCursor ProblemLine;

// Next token of the current problem line, split at kProblemDelimiters.
std::optional<std::string> NextValue() { return ProblemLine.Next(kProblemDelimiters); }

// Keeps a global file handle open while a file is read and closes it on
// every path, the error path included.
class OpenFileSlot {
public:
    // Stores the file in the global slot (ProblemFile, a tour file slot or a local one) so other
    // code can reach it while reading goes on.
    OpenFileSlot(std::FILE*& slot, std::FILE* file) : slot_(slot) { slot_ = file; }
    // Closes whatever the slot still holds and nulls it; ReadProblem closes ProblemFile itself and
    // nulls it first, so the file is not closed twice.
    ~OpenFileSlot() {
        if (slot_ != nullptr)
            std::fclose(slot_);
        slot_ = nullptr;
    }
    OpenFileSlot(const OpenFileSlot&) = delete;
    OpenFileSlot& operator=(const OpenFileSlot&) = delete;

private:
    // Reference to the slot, which must outlive this object; the referenced globals and locals
    // always do.
    std::FILE*& slot_;
};

// Type name, its ProblemType code, and whether the type is asymmetric, which makes AllocateNodes
// double the node array.
struct TypeEntry {
    std::string_view name;
    int code;
    int asymmetric;
};

// Several names share one code, such as CVRP and DCVRP, the VRPSPD family or the TRP family; the
// name itself stays available in TypeName.
constexpr TypeEntry kTypes[] = {
    {"TSP", 0, 0},       {"ATSP", 1, 1},      {"SOP", 2, 1},      {"TSPTW", 3, 1},
    {"HCP", 4, 0},       {"CCVRP", 5, 1},     {"CVRP", 6, 0},     {"DCVRP", 6, 0},
    {"ACVRP", 7, 1},     {"CVRPTW", 8, 1},    {"RCTVRP", 9, 1},   {"RCTVRPTW", 10, 1},
    {"VRPB", 11, 1},     {"VRPBTW", 12, 1},   {"PDPTW", 13, 1},   {"PDTSP", 14, 1},
    {"PDTSPF", 15, 1},   {"PDTSPL", 16, 1},   {"VRPSPD", 17, 1},  {"VRPSPDTW", 17, 1},
    {"VRPMPD", 17, 1},   {"VRPMPDTW", 17, 1}, {"MVRPB", 17, 1},   {"OVRP", 18, 1},
    {"1-PDTSP", 19, 1},  {"MLP", 20, 1},      {"M-PDTSP", 21, 1}, {"M1-PDTSP", 22, 1},
    {"TSPDL", 23, 1},    {"HPP", 26, 0},      {"BWTSP", 27, 0},   {"TRP", 28, 1},
    {"MTRP", 28, 1},     {"MTRPD", 28, 1},    {"CTSP", 29, 0},    {"STTSP", 30, 0},
    {"ADCVRP", 31, 1},   {"KTSP", 32, 1},     {"CBTSP", 33, 0},   {"CBNTSP", 34, 0},
    {"PTSP", 35, 0},     {"CTSP-D", 36, 0},
};

// The distance function, and the bound and coordinate type, are applied only when set (null or -1
// keeps the current value).
struct WeightTypeEntry {
    std::string_view name;
    int code;
    DistanceFunction distance;
    DistanceFunction bound;  // null: LowerBoundFn unchanged
    int coord_type;          // -1: CoordType unchanged
};

constexpr int k2D = CoordTypeCode::TWOD_COORDS;
constexpr int k3D = CoordTypeCode::THREED_COORDS;

// EXACT_2D and EXACT_3D share the entries of EUC_2D and EUC_3D; they differ only in the default
// scale that ReadEdgeWeightType sets.
const WeightTypeEntry kWeightTypes[] = {
    {"EXPLICIT", 0, Distance_EXPLICIT, nullptr, -1},
    {"EUC_2D", 1, Distance_EUC_2D, Bound_EUC_2D, k2D},
    {"EXACT_2D", 1, Distance_EUC_2D, Bound_EUC_2D, k2D},
    {"EUC_3D", 2, Distance_EUC_3D, Bound_EUC_3D, k3D},
    {"EXACT_3D", 2, Distance_EUC_3D, Bound_EUC_3D, k3D},
    {"MAX_2D", 3, Distance_MAX_2D, nullptr, k2D},
    {"MAX_3D", 4, Distance_MAX_3D, nullptr, k3D},
    {"MAN_2D", 5, Distance_MAN_2D, nullptr, k2D},
    {"MAN_3D", 6, Distance_MAN_3D, nullptr, k3D},
    {"CEIL_2D", 7, Distance_CEIL_2D, Bound_CEIL_2D, k2D},
    {"CEIL_3D", 8, Distance_CEIL_3D, Bound_CEIL_3D, k3D},
    {"FLOOR_2D", 9, Distance_FLOOR_2D, Bound_FLOOR_2D, k2D},
    {"FLOOR_3D", 10, Distance_FLOOR_3D, Bound_FLOOR_3D, k3D},
    {"GEO", 11, Distance_GEO, Bound_GEO, k2D},
    {"GEOM", 12, Distance_GEOM, Bound_GEOM, k2D},
    {"GEO_MEEUS", 13, Distance_GEO_MEEUS, Bound_GEO_MEEUS, k2D},
    {"GEOM_MEEUS", 14, Distance_GEOM_MEEUS, Bound_GEOM_MEEUS, k2D},
    {"ATT", 15, Distance_ATT, Bound_ATT, k2D},
    {"TOR_2D", 16, Distance_TOR_2D, nullptr, k2D},
    {"TOR_3D", 17, Distance_TOR_3D, nullptr, k3D},
    {"XRAY1", 18, Distance_XRAY1, nullptr, k3D},
    {"XRAY2", 19, Distance_XRAY2, nullptr, k3D},
    {"SPECIAL", 20, Distance_SPECIAL, nullptr, -1},
};

// The position of a name in this array is the WeightFormat code stored for it.
constexpr std::string_view kWeightFormats[] = {
    "FUNCTION",  "FULL_MATRIX", "UPPER_ROW",      "LOWER_ROW",      "UPPER_DIAG_ROW",
    "LOWER_DIAG_ROW", "UPPER_COL", "LOWER_COL", "UPPER_DIAG_COL", "LOWER_DIAG_COL",
};

// Asymmetric instances never count as two-dimensional. Otherwise WeightType is looked up as a bit
// in a fixed mask, and the 0..31 guard keeps the shift defined and keeps the unset value -1 out;
// SPECIAL counts only with 2D coordinates.
bool TwoDimensional() {
    if (Asymmetric)
        return false;
    if (WeightType >= 0 && WeightType < 32 && ((0x1faaau >> WeightType) & 1u))
        return true;
    return WeightType == WeightTypeCode::SPECIAL && CoordType == CoordTypeCode::TWOD_COORDS;
}

// Same test as TwoDimensional, using the mask for three-dimensional weight types and 3D
// coordinates for SPECIAL.
bool ThreeDimensional() {
    if (Asymmetric)
        return false;
    if (WeightType >= 0 && WeightType < 32 && ((0xe0554u >> WeightType) & 1u))
        return true;
    return WeightType == WeightTypeCode::SPECIAL && CoordType == CoordTypeCode::THREED_COORDS;
}

// Same pattern as the parameter readers, but taking tokens from ProblemLine.
int IntegerValue(const char* missing) {
    const auto token = NextValue();
    const auto value = token ? IntAtStart(*token) : std::nullopt;
    if (!value)
        FatalError("%s", missing);
    return *value;
}

double RealValue(const char* missing) {
    const auto token = NextValue();
    const auto value = token ? RealAtStart(*token) : std::nullopt;
    if (!value)
        FatalError("%s", missing);
    return *value;
}

// Returns the token uppercased, so the table lookups below do not depend on case.
std::string TextValue(const char* missing) {
    const auto token = NextValue();
    if (!token)
        FatalError("%s", missing);
    return UpperCase(*token);
}

void ReadType() {
    // The node array is laid out for the type (asymmetric types double it);
    // a type given after the node data would leave it the wrong shape.
    if (NodeArray != nullptr)
        FatalError("TYPE: given after the node data");
    // TOUR gets its own message before the table lookup, since the table has no entry for it.
    TypeName = TextValue("TYPE: string expected");
    if (TypeName == "TOUR")
        FatalError("TYPE: Type not implemented: %s", TypeName.c_str());
    for (const TypeEntry& entry : kTypes)
        if (entry.name == TypeName) {
            ProblemType = entry.code;
            Asymmetric = entry.asymmetric;
            return;
        }
    FatalError("Unknown TYPE: %s", TypeName.c_str());
}

// Looks the name up in kWeightTypes. EXPLICIT raises Scale to at least 1, and the EXACT types set
// 1000 only while Scale is still the untouched -1, so a SCALE from the parameter file wins.
// Example: no SCALE anywhere and EXACT_2D give Scale 1000.
void ReadEdgeWeightType() {
    WeightTypeName = TextValue("EDGE_WEIGHT_TYPE: string expected");
    for (const WeightTypeEntry& entry : kWeightTypes)
        if (entry.name == WeightTypeName) {
            WeightType = entry.code;
            DistanceFn = entry.distance;
            if (entry.bound != nullptr)
                LowerBoundFn = entry.bound;
            if (entry.coord_type >= 0)
                CoordType = entry.coord_type;
            if (entry.code == WeightTypeCode::EXPLICIT && Scale < 1)
                Scale = 1;
            if ((WeightTypeName == "EXACT_2D" || WeightTypeName == "EXACT_3D") && Scale == -1)
                Scale = 1000;
            return;
        }
    FatalError("Unknown EDGE_WEIGHT_TYPE: %s", WeightTypeName.c_str());
}

// Stores the array index as WeightFormat; unknown names stop reading.
void ReadEdgeWeightFormat() {
    WeightFormatName = TextValue("EDGE_WEIGHT_FORMAT: string expected");
    for (int code = 0; code < static_cast<int>(std::size(kWeightFormats)); ++code)
        if (kWeightFormats[code] == WeightFormatName) {
            WeightFormat = code;
            return;
        }
    FatalError("Unknown EDGE_WEIGHT_FORMAT: %s", WeightFormatName.c_str());
}

// Applies one keyword line of the problem file; false at EOF.
bool ApplyProblemKeyword(const std::string& keyword, std::FILE* in) {
    if (keyword == "COMMENT") {
    } else if (keyword == "BACKHAUL_SECTION") {
        ReadBackhaulSection(in);
    } else if (keyword == "CAPACITY") {
        Capacity = IntegerValue("CAPACITY: Integer expected");
    } else if (keyword == "CTSP_SET_SECTION") {
        ReadCtspSetSection(in);
    } else if (keyword == "DEMAND_DIMENSION") {
        // Only a negative value is refused; DemandOf uses the per-commodity vector only when this
        // is above 1.
        DemandDimension = IntegerValue("DIMENSION_DIMENSION: Integer expected");
        if (DemandDimension < 0)
            FatalError("DIMENSION_DIMENSION: < 0");
    } else if (keyword == "DEMAND_SECTION") {
        ReadDemandSection(in);
    } else if (keyword == "DEPOT_SECTION") {
        ReadDepotSection(in);
    } else if (keyword == "DIMENSION") {
        // The node array is sized when the first data section starts.
        if (NodeArray != nullptr)
            FatalError("DIMENSION: given after the node data");
        const int value = IntegerValue("DIMENSION: Integer expected");
        if (value < 0)
            FatalError("DIMENSION: < 0");
        // All three dimensions start equal; AllocateNodes later reshapes DimensionSaved and
        // Dimension for asymmetric and HPP instances.
        Dimension = DimensionSaved = BaseDimension = value;
    } else if (keyword == "DISPLAY_DATA_SECTION") {
        ReadDisplayDataSection(in);
    } else if (keyword == "DISPLAY_DATA_TYPE") {
        DisplayDataTypeName = TextValue("DISPLAY_DATA_TYPE: string expected");
        if (DisplayDataTypeName != "COORD_DISPLAY" && DisplayDataTypeName != "TWOD_DISPLAY" &&
            DisplayDataTypeName != "NO_DISPLAY")
            FatalError("Unknown DISPLAY_DATA_TYPE: %s", DisplayDataTypeName.c_str());
    } else if (keyword == "DISTANCE") {
        // Replaces any DISTANCE from the parameter file, with no range check here.
        DistanceLimit = RealValue("DISTANCE: real expected");
    } else if (keyword == "DRAFT_LIMIT_SECTION") {
        ReadDraftLimitSection(in);
    } else if (keyword == "EDGE_DATA_FORMAT") {
        EdgeDataFormatName = TextValue("EDGE_DATA_FORMAT: string expected");
        if (EdgeDataFormatName != "EDGE_LIST" && EdgeDataFormatName != "ADJ_LIST")
            FatalError("Unknown EDGE_DATA_FORMAT: %s", EdgeDataFormatName.c_str());
        // The parameter file has been read before the problem file, so SubproblemTourFileName is
        // already final here.
        if (!SubproblemTourFileName.empty())
            FatalError("EDGE_DATA_FORMAT cannot be used together with SUBPROBLEM_TOUR_FILE");
    } else if (keyword == "EDGE_DATA_SECTION") {
        ReadEdgeDataSection(in);
    } else if (keyword == "EDGE_WEIGHT_FORMAT") {
        ReadEdgeWeightFormat();
    } else if (keyword == "EDGE_WEIGHT_SECTION") {
        ReadEdgeWeightSection(in);
    } else if (keyword == "EDGE_WEIGHT_TYPE") {
        ReadEdgeWeightType();
    } else if (keyword == "EOF") {
        return false;
    } else if (keyword == "FIXED_EDGES_SECTION") {
        ReadFixedEdgesSection(in);
    } else if (keyword == "GRID_SIZE") {
        GridSize = RealValue("GRID_SIZE: real expected");
        if (GridSize < 0)
            FatalError("GRID_SIZE: non-negative real expected");
    } else if (keyword == "GROUPS") {
        Groups = IntegerValue("GROUPS: integer expected");
        if (Groups < 0)
            FatalError("GROUPS: non-negative integer expected");
    } else if (keyword == "GROUP_SECTION") {
        ReadGroupSection(in);
    } else if (keyword == "NAME") {
        const auto token = NextValue();
        if (!token)
            FatalError("NAME: string expected");
        ProblemName = *token;
    } else if (keyword == "NODE_COORD_SECTION") {
        ReadNodeCoordSection(in);
    } else if (keyword == "NODE_COORD_TYPE") {
        NodeCoordTypeName = TextValue("NODE_COORD_TYPE: string expected");
        if (NodeCoordTypeName == "TWOD_COORDS")
            CoordType = CoordTypeCode::TWOD_COORDS;
        else if (NodeCoordTypeName == "THREED_COORDS")
            CoordType = CoordTypeCode::THREED_COORDS;
        else if (NodeCoordTypeName == "NO_COORDS")
            CoordType = CoordTypeCode::NO_COORDS;
        else
            FatalError("Unknown NODE_COORD_TYPE: %s", NodeCoordTypeName.c_str());
    } else if (keyword == "PICKUP_AND_DELIVERY_SECTION") {
        ReadPickupAndDeliverySection(in);
    } else if (keyword == "RELAXATION_LEVEL") {
        RelaxationLevel = IntegerValue("RELAXATION_LEVEL: integer expected");
        if (RelaxationLevel < 0)
            FatalError("RELAXATION_LEVEL: non-negative integer expected");
    } else if (keyword == "REQUIRED_NODES_SECTION") {
        ReadRequiredNodesSection(in);
    } else if (keyword == "RISK_THRESHOLD") {
        RiskThreshold = IntegerValue("RISK_THRESHOLD: Integer expected");
    } else if (keyword == "SALESMEN" || keyword == "VEHICLES") {
        // A value other than 1 from the parameter file wins.
        const int value = IntegerValue("SALESMEN/VEHICLES: Integer expected");
        // Salesmen is still 1 only when the parameter file gave no other value, and only then is
        // the problem file's value used and checked.
        if (Salesmen == 1) {
            Salesmen = value;
            if (Salesmen < 1)
                FatalError("SALESMEN/VEHICLES: <= 0");
        }
    } else if (keyword == "SCALE") {
        // Replaces any parameter-file scale and must be at least 1; it also overrides the scale
        // that ReadEdgeWeightType set for an EXACT type earlier in the file.
        Scale = IntegerValue("SCALE: Integer expected");
        if (Scale < 1)
            FatalError("SCALE: < 1");
    } else if (keyword == "SERVICE_TIME") {
        ServiceTime = RealValue("SERVICE_TIME: Real expected");
        if (ServiceTime < 0)
            FatalError("SERVICE_TIME: < 0");
    } else if (keyword == "SERVICE_TIME_SECTION") {
        ReadServiceTimeSection(in);
    } else if (keyword == "TIME_WINDOW_SECTION") {
        ReadTimeWindowSection(in);
    } else if (keyword == "TOUR_SECTION") {
        ReadTourSection(in, TourSlot::ProblemFile, 0);
    } else if (keyword == "TYPE") {
        ReadType();
    } else {
        FatalError("Unknown keyword: %s", keyword.c_str());
    }
    return true;
}

// Uses the per-commodity vector only when there is more than one commodity and the vector exists,
// otherwise the single Demand field.
int DemandOf(const KlsNode* node, int commodity) {
    return DemandDimension > 1 && node->DemandVector != nullptr ? node->DemandVector[commodity]
                                                                : node->Demand;
}

// SOP and M1-PDTSP: precedences from the -1 entries of the full matrix.
void BuildPrecedences() {
    BaseDistanceFn = DistanceFn;
    DistanceFn = Distance_Precedence;
    if (CostMatrix == nullptr)
        return;  // no stored matrix to carry precedences
    auto entry = [](int i, int j) -> int& { return NodeAt(i)->CostRow[j]; };
    if (ProblemType == ProblemTypeCode::M1_PDTSP && BaseDimension > 2) {
        const int commodities = DemandDimension > 1 ? DemandDimension : 1;
        for (int i = 2; i < BaseDimension; ++i)
            for (int k = 0; k < commodities; ++k) {
                const int d = DemandOf(NodeAt(i), k);
                if (d >= 0)
                    continue;
                for (int j = 2; j < BaseDimension; ++j)
                    if (j != i && static_cast<long long>(DemandOf(NodeAt(j), k)) == -static_cast<long long>(d)) {
                        entry(i, j) = -1;
                        break;
                    }
            }
    }
    for (int i = 2; i < BaseDimension; ++i)
        for (int j = 2; j < BaseDimension; ++j)
            if (i != j && entry(i, j) == -1) {
                KlsNode* first = NodeAt(j);
                // Holds node j, node i, and the previous heads of the global list and of node j's
                // list. Example: node 5 with demand -3 and node 8 with demand 3 give entry(5, 8) =
                // -1 and a record whose first node is node 8.
                auto* record = new KlsPrecedence{first, NodeAt(i), SopPrecedences, first->Precedences};
                SopPrecedences = record;
                first->Precedences = record;
            }
}

// Installs the penalty function for the problem code from kTypes; codes not listed leave PenaltyFn
// unchanged, which is null for a plain TSP.
void InstallPenaltyByType() {
    switch (ProblemType) {
        case 5: PenaltyFn = Penalty_CCVRP; break;
        case 7:
        case 31: PenaltyFn = Penalty_ACVRP; break;
        case 8: PenaltyFn = Penalty_CVRPTW; break;
        case 9:
        case 10: PenaltyFn = Penalty_RCTVRP; break;
        case 11: PenaltyFn = Penalty_VRPB; break;
        case 12: PenaltyFn = Penalty_VRPBTW; break;
        case 13: PenaltyFn = Penalty_PDPTW; break;
        case 14: PenaltyFn = Penalty_PDTSP; break;
        case 15: PenaltyFn = Penalty_PDTSPF; break;
        case 16: PenaltyFn = Penalty_PDTSPL; break;
        case 17: PenaltyFn = Penalty_VRPSPD; break;
        case 18: PenaltyFn = Penalty_OVRP; break;
        case 19: PenaltyFn = Penalty_OnePDTSP; break;
        case 20: PenaltyFn = Penalty_MLP; break;
        case 21: PenaltyFn = Penalty_M_PDTSP; break;
        case 22: PenaltyFn = Penalty_M1_PDTSP; break;
        case 23: PenaltyFn = Penalty_TSPDL; break;
        case 24: PenaltyFn = Penalty_Code24; break;
        case 28: PenaltyFn = Penalty_TRP; break;
        case 29: PenaltyFn = Penalty_CTSP; break;
        case 32: PenaltyFn = Penalty_KTSP; break;
        case 33: PenaltyFn = Penalty_CBTSP; break;
        case 34: PenaltyFn = Penalty_CBNTSP; break;
        case 35: PenaltyFn = Penalty_PTSP; break;
        case 36: PenaltyFn = Penalty_CTSP_D; break;
        default: break;
    }
}

// Distance functions that read stored data rather than compute from coordinates;
// PrecomputeCostMatrix leaves such instances alone.
bool MatrixDistance(DistanceFunction f) {
    return f == Distance_ONE || f == Distance_EXPLICIT || f == Distance_MISSING ||
           f == Matrix_Asymmetric || f == Distance_DepotCopies || f == Distance_SPECIAL;
}

// Fills a lower-triangular matrix (row i holds columns j < i) when no matrix exists yet, Dimension
// is within MatrixDimensionLimit and the distance is computed. Edges to fixed partners cost 0.
// Afterwards WeightType 0 makes CompleteAfterEof choose C_Matrix and D_Matrix, and the lower bound
// is dropped because the distances are now stored.
void PrecomputeCostMatrix() {
    if (CostMatrix != nullptr || Dimension > MatrixDimensionLimit || DistanceFn == nullptr ||
        MatrixDistance(DistanceFn))
        return;
    AllocateTriangleCostMatrix(Dimension);
    const bool hpp = ProblemType == ProblemTypeCode::HPP;
    for (int i = 2; i <= Dimension; ++i) {
        KlsNode* n = NodeAt(i);
        for (int j = 1; j < i; ++j) {
            KlsNode* m = NodeAt(j);
            if (hpp && i == Dimension)
                n->CostRow[j] = 0;  // the extra node joins everything at no cost
            else
                n->CostRow[j] = (m == n->FixedPartner1 || m == n->FixedPartner2) ? 0 : DistanceFn(n, m);
        }
    }
    LowerBoundFn = nullptr;
    WeightType = 0;
}

// Full-matrix entry of the doubled instances, when a matrix is stored.
int* FullEntry(int i, int j) { return &NodeAt(i)->CostRow[j]; }

// Runs only for the listed problem codes. On an asymmetric stored matrix, arc (i, j) becomes
// LargeCost when leaving i at its earliest time plus service time plus arc cost would miss j's
// latest time. Example: Earliest 10, service 5, cost 20 against Latest 30 gives 35 > 30, so the
// arc becomes LargeCost.
void ApplyTimeWindows() {
    switch (ProblemType) {
        case 3: case 8: case 10: case 12: case 13: case 32: break;
        default: return;
    }
    // Set even when no matrix is stored, since it depends only on Precision.
    LargeCost = 1073741823 / Precision;
    if (CostMatrix == nullptr || !Asymmetric)
        return;
    for (int i = 1; i <= BaseDimension; ++i)
        for (int j = 1; j <= BaseDimension; ++j) {
            if (i == j)
                continue;
            KlsNode* a = NodeAt(i);
            if (a->Earliest + a->NodeServiceTime + *FullEntry(i, j) > NodeAt(j)->Latest)
                *FullEntry(i, j) = LargeCost;
        }
    // TSPTW also adds each node's service time to all its outgoing arcs, saturating to int so that
    // large costs cannot wrap.
    if (ProblemType == ProblemTypeCode::TSPTW)
        for (int i = 1; i <= BaseDimension; ++i)
            for (int j = 1; j <= BaseDimension; ++j)
                if (i != j)
                    *FullEntry(i, j) = SaturateToInt(static_cast<long long>(*FullEntry(i, j)) +
                                                     static_cast<long long>(NodeAt(i)->NodeServiceTime));
}

// Skipped for the listed codes. On an asymmetric stored matrix, each depot copy from BaseDimension
// + 1 to DimensionSaved takes the depot's row and column, so every copy is reached and left at the
// depot's costs.
void ApplyDepotCopies() {
    switch (ProblemType) {
        case 0: case 1: case 6: case 8: case 29: case 30: case 32: case 33: case 34: return;
        default: break;
    }
    LargeCost = 1073741823 / Precision;
    if (CostMatrix == nullptr || !Asymmetric)
        return;
    const int depot = Depot;
    for (int i = BaseDimension + 1; i <= DimensionSaved; ++i) {
        for (int j = 1; j <= DimensionSaved; ++j) {
            if (j == i)
                continue;
            if (j == depot || j > BaseDimension) {
                *FullEntry(depot, j) = LargeCost;
                *FullEntry(i, j) = LargeCost;
            }
            *FullEntry(i, j) = *FullEntry(depot, j);
            *FullEntry(j, i) = *FullEntry(j, depot);
        }
    }
    // CCVRP and OVRP make every arc into the depot free.
    if (ProblemType == ProblemTypeCode::CCVRP || ProblemType == ProblemTypeCode::OVRP)
        for (int i = 1; i <= BaseDimension; ++i)
            *FullEntry(i, depot) = 0;
}

// Move types 0 and 1 have no search function; every type above 5 uses the general k-opt search.
MoveSearchFunction SearchByType(int move_type) {
    switch (move_type) {
        case 0:
        case 1: return nullptr;
        case 2: return Search2OptMove;
        case 3: return Search3OptMove;
        case 4: return Search4OptMove;
        case 5: return Search5OptMove;
        default: return SearchKOptMove;
    }
}

// Derives the move searches from the move type and patching settings. Example with defaults:
// MoveType 5, SubsequentMoveType 0 becomes 5, kp is 5, PatchingC 0 and PatchingA 1 stay,
// NonsequentialMoveType becomes 5 + 0 + 1 - 1 = 5, and Search5OptMove is used for both.
void FixMoveSettings() {
    if (SubsequentMoveType == 0) {
        SubsequentMoveType = MoveType;
        SubsequentMoveTypeSpecial = MoveTypeSpecial;
    }
    // kp is the larger of the two move types, or MoveType alone when subsequent patching is off.
    const int kp = MoveType >= SubsequentMoveType || !SubsequentPatching ? MoveType : SubsequentMoveType;
    if (PatchingC > kp)
        PatchingC = kp;
    // PatchingA is kept below PatchingC; for example PatchingA 3 with PatchingC 3 becomes 2.
    if (PatchingA > 1 && PatchingA >= PatchingC)
        PatchingA = PatchingC > 2 ? PatchingC - 1 : 1;
    if (NonsequentialMoveType == -1 || NonsequentialMoveType > kp + PatchingC + PatchingA - 1)
        NonsequentialMoveType = kp + PatchingC + PatchingA - 1;
    // Any patching forces the general k-opt search for the first move; the subsequent move keeps
    // its own search only when it is not patched and is at most 5.
    if (PatchingC >= 1) {
        MoveSearchFn = SearchKOptMove;
        SubsequentMoveSearchFn = !SubsequentPatching && SubsequentMoveType <= 5
                                     ? SearchByType(SubsequentMoveType)
                                     : SearchKOptMove;
    } else {
        MoveSearchFn = SearchByType(MoveType);
        SubsequentMoveSearchFn = SearchByType(SubsequentMoveType);
    }
    // SPECIAL applies last, overriding whatever search was chosen above.
    if (MoveTypeSpecial)
        MoveSearchFn = SearchSpecialOptMove;
    if (SubsequentMoveTypeSpecial)
        SubsequentMoveSearchFn = SearchSpecialOptMove;
}

// Completes the settings once the file has been read and AllocateNodes has fixed Dimension,
// replacing the "not given" sentinels from SetParameterDefaults and setting up the penalty,
// scaling and cost functions in an order the steps below depend on.
void CompleteAfterEof() {
    SwapCount = 0;
    if (Seed == 0) {
        // A zero seed asks for a value that differs between runs and processes.
        const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&Seed));
        // The product wraps in 32-bit arithmetic.
        Seed = static_cast<std::uint32_t>(std::time(nullptr)) * address;
    }
    if (Precision == 0)
        Precision = 100;
    if (InitialStepSize == 0)
        InitialStepSize = 1;
    if (MaxSwaps < 0)
        MaxSwaps = Dimension;
    // A kick cannot be larger than half the nodes; for example Dimension 7 caps KickType at 3.
    if (KickType > Dimension / 2)
        KickType = Dimension / 2;
    if (Runs == 0)
        Runs = 10;
    if (MaxCandidates >= Dimension)
        MaxCandidates = Dimension - 1;
    if (ExtraCandidates >= Dimension)
        ExtraCandidates = Dimension - 1;
    if (Scale < 1)
        Scale = 1;
    // Ascent and trial settings and the heap apply only when no partitioning is used, since
    // partitioning solves subproblems instead.
    if (SubproblemSize >= Dimension)
        SubproblemSize = Dimension;
    else if (SubproblemSize == 0) {
        if (AscentCandidates >= Dimension)
            AscentCandidates = Dimension - 1;
        if (InitialPeriod < 0)
            InitialPeriod = Dimension < 200 ? 100 : Dimension / 2;
        // Example: 1 salesman and DimensionSaved 100 give an Excess of 0.01.
        if (Excess < 0)
            Excess = static_cast<double>(Salesmen) / DimensionSaved;
        if (MaxTrials == -1)
            MaxTrials = Dimension;
        HeapCreate(Dimension);
    }
    if (PopmusicMaxNeighbors >= Dimension)
        PopmusicMaxNeighbors = Dimension - 1;
    if (PopmusicSampleSize > Dimension)
        PopmusicSampleSize = Dimension;
    if (Depot < 1 || Depot > Dimension)
        FatalError("DEPOT > DIMENSION");
    DepotNode = NodeAt(Depot);

    if (ProblemType == ProblemTypeCode::TSPTW) {
        Salesmen = 1;
        PenaltyFn = Penalty_TSPTW;
    } else {
        // The minimum number of vehicles is the total demand divided by Capacity, rounded up.
        // Example: total 95 and Capacity 30 give (95 + 29) / 30 = 4, which replaces an unset
        // Salesmen of 1. If one vehicle is enough, the instance is solved as a TSP.
        if (ProblemType == ProblemTypeCode::CVRP) {
            if (Capacity < 1)
                FatalError("CAPACITY not specified");
            long long total = 0;
            for (int i = 1; i <= Dimension; ++i)
                total += NodeAt(i)->Demand;
            TotalDemand = SaturateToInt(total);
            const long long minimum = total > 0 ? (total + Capacity - 1) / Capacity : 0;
            if (Salesmen == 1) {
                if (minimum > Dimension)
                    FatalError("CVRP: SALESMEN larger than DIMENSION");
                Salesmen = static_cast<int>(minimum);
            } else if (Salesmen < minimum) {
                FatalError("CVRP: SALESMEN too small to meet demand");
            }
            if (Salesmen < 1 || Salesmen > Dimension)
                FatalError("CVRP: the number of vehicles (%d) must lie between 1 and DIMENSION",
                           Salesmen);
            if (Salesmen == 1) {
                ProblemType = ProblemTypeCode::TSP;
                TypeName = "TSP";
            }
            PenaltyFn = Penalty_CVRP;
        } else if (ProblemType == ProblemTypeCode::SOP ||
                   ProblemType == ProblemTypeCode::M1_PDTSP) {
            BuildPrecedences();
            Salesmen = 1;
            PenaltyFn = ProblemType == ProblemTypeCode::SOP ? Penalty_SOP : Penalty_M1_PDTSP;
        }
        // Cleared for every type other than TSPTW, whatever the parameter file said.
        Makespan = 0;
        // More salesmen than base nodes is allowed only when MtspMinSize lets tours be empty.
        if (Salesmen > 1) {
            if (Salesmen > BaseDimension && MtspMinSize > 0)
                FatalError("Too many salesmen/vehicles (>= DIMENSION)");
            ExpandSalesmen();
        }
        if (ProblemType == ProblemTypeCode::STTSP)
            ReduceSTTSP();
        InstallPenaltyByType();
    }
    // BWTSP settings turn the instance into a BWTSP only when no other penalty is installed; L is
    // scaled like the other time values.
    if (BwtspB > 0) {
        if (PenaltyFn != nullptr)
            FatalError("BWTSP not compatible with problem type %s\n", TypeName.c_str());
        ProblemType = ProblemTypeCode::BWTSP;
        TypeName = "BWTSP";
        PenaltyFn = Penalty_BWTSP;
        if (BwtspL != INT_MAX)
            BwtspL = SaturateToInt(static_cast<long long>(BwtspL) * Scale);
    }
    if (PenaltyFn != nullptr && (SubproblemSize > 0 || SubproblemTourFile != nullptr))
        FatalError("Partitioning not implemented for constrained problems");
    // The depot gets number 1 and its copies numbers 2 onward; in asymmetric instances the
    // mirrored half at +DimensionSaved gets the same numbers.
    DepotNode->DepotNumber = 1;
    for (int i = BaseDimension + 1; i <= DimensionSaved; ++i)
        NodeAt(i)->DepotNumber = i - BaseDimension + 1;
    if (Asymmetric) {
        NodeAt(DepotNode->Id + DimensionSaved)->DepotNumber = 1;
        for (int i = 1; i <= DimensionSaved; ++i)
            NodeAt(i + DimensionSaved)->DepotNumber = NodeAt(i)->DepotNumber;
    }
    // Times are scaled here, before the time-window pass below compares them with costs.
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* node = NodeAt(i);
        node->Earliest *= Scale;
        node->Latest *= Scale;
        node->NodeServiceTime *= Scale;
    }
    ServiceTime *= Scale;
    if (DistanceLimit != DBL_MAX)
        DistanceLimit *= Scale;
    RiskThreshold = SaturateToInt(static_cast<long long>(RiskThreshold) * Scale);
    // A global service time replaces the per-node values of all base nodes, and the depot then
    // gets none.
    if (ServiceTime != 0) {
        for (int i = 1; i <= BaseDimension; ++i)
            NodeAt(i)->NodeServiceTime = ServiceTime;
        DepotNode->NodeServiceTime = 0;
    }
    // The matrix must be built before the time-window pass and before the cost function is chosen,
    // because building it sets WeightType to 0; depot copies come after both.
    PrecomputeCostMatrix();
    ApplyTimeWindows();
    if (WeightType == 0) {
        CostFn = C_Matrix;
        PiCostFn = D_Matrix;
    } else {
        CostFn = C_Function;
        PiCostFn = D_Function;
    }
    ApplyDepotCopies();
    FixMoveSettings();
    // HCP and HPP get no candidate limit here.
    if (ProblemType == ProblemTypeCode::HCP || ProblemType == ProblemTypeCode::HPP)
        MaxCandidates = 0;
}

}  // namespace

// Sizes and links the node array. Asymmetric instances gain Salesmen - 1 depot copies and are then
// doubled; for example DIMENSION 100 with 3 salesmen gives BaseDimension 100, DimensionSaved 102
// and Dimension 204. HPP adds one extra node. Index 0 is unused, and the nodes start as the
// circular tour 1, 2, ..., n, 1.
void AllocateNodes() {
    if (Dimension <= 0)
        FatalError("DIMENSION is not positive (or not specified)");
    if (Asymmetric) {
        // The doubled node set and its array size must stay within int.
        const long long saved = static_cast<long long>(Dimension) + Salesmen - 1;
        // The check is done in long long so that both the doubled count and the array size of
        // Dimension + 1 stay within int.
        if (saved > (INT_MAX - 1) / 2)
            FatalError("DIMENSION too large: %d", Dimension);
        // BaseDimension takes the old DimensionSaved before DimensionSaved itself changes, so this
        // order matters.
        BaseDimension = DimensionSaved;
        DimensionSaved = static_cast<int>(saved);
        Dimension = 2 * DimensionSaved;
    } else if (ProblemType == ProblemTypeCode::HPP) {
        if (Dimension >= MatrixDimensionLimit)  // the extra node must fit too
            FatalError("DIMENSION too large in HPP problem");
        ++Dimension;
    }
    FreeNodeArray();
    NodeArray = new (std::nothrow) KlsNode[static_cast<std::size_t>(Dimension) + 1]();
    if (NodeArray == nullptr)
        FatalError("Out of memory: %d nodes", Dimension);
    NodeArraySize = Dimension + 1;
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* node = NodeAt(i);
        node->Id = node->FileId = i;
        node->Earliest = 0;
        node->Latest = 2147483647.0;
        // One merge successor slot per merge tour file, filled later when the merge tours are
        // read.
        if (MergeTourFileCount > 0)
            node->MergeTourSucs = new KlsNode*[static_cast<std::size_t>(MergeTourFileCount)]();
        node->Suc = i < Dimension ? NodeAt(i + 1) : NodeAt(1);
        node->Pred = i > 1 ? NodeAt(i - 1) : NodeAt(Dimension);
    }
    HeadNode = NodeAt(1);
}

// Checks that TYPE, DIMENSION and the edge weight settings are present and agree with each other,
// and that the candidate set, initial tour and partitioning options suit the weight type, using
// TwoDimensional and ThreeDimensional.
void CheckSpecification() {
    if (ProblemType == -1)
        FatalError("TYPE is missing");
    if (Dimension < 3)
        FatalError("DIMENSION < 3 or not specified");
    if (WeightType == -1 && !Asymmetric && ProblemType != ProblemTypeCode::HCP &&
        ProblemType != ProblemTypeCode::HPP && ProblemType != ProblemTypeCode::STTSP)
        FatalError("EDGE_WEIGHT_TYPE is missing");
    if (WeightType == WeightTypeCode::EXPLICIT && WeightFormat == -1)
        FatalError("EDGE_WEIGHT_FORMAT is missing");
    if (WeightType == WeightTypeCode::EXPLICIT && WeightFormat == WeightFormatCode::FUNCTION)
        FatalError("Conflicting EDGE_WEIGHT_TYPE and EDGE_WEIGHT_FORMAT");
    if (WeightType != WeightTypeCode::EXPLICIT && WeightType != -1 &&
        !(WeightType == WeightTypeCode::SPECIAL && CoordType == CoordTypeCode::NO_COORDS) &&
        WeightFormat != -1 && WeightFormat != WeightFormatCode::FUNCTION)
        FatalError("Conflicting EDGE_WEIGHT_TYPE and EDGE_WEIGHT_FORMAT");
    if ((ProblemType == ProblemTypeCode::ATSP || ProblemType == ProblemTypeCode::SOP) &&
        WeightType != WeightTypeCode::EXPLICIT && WeightType != -1)
        FatalError("Conflicting TYPE and EDGE_WEIGHT_TYPE");
    const bool two = TwoDimensional(), three = ThreeDimensional();
    if (CandidateSetKind == CandidateSetCode::DELAUNAY && MaxCandidates > 0 && !two)
        FatalError("Illegal EDGE_WEIGHT_TYPE for CANDIDATE_SET_TYPE = DELAUNAY");
    if (CandidateSetKind == CandidateSetCode::NEAREST_NEIGHBOR && MaxCandidates > 0 && !two)
        FatalError("Illegal EDGE_WEIGHT_TYPE for CANDIDATE_SET_TYPE = NEAREST-NEIGHBOR");
    if (CandidateSetKind == CandidateSetCode::QUADRANT &&
        static_cast<long long>(MaxCandidates) + ExtraCandidates > 0 && !two && !three)
        FatalError("Illegal EDGE_WEIGHT_TYPE for CANDIDATE_SET_TYPE = QUADRANT");
    if (ExtraCandidateSetType == CandidateSetCode::QUADRANT && ExtraCandidates > 0 && !two && !three)
        FatalError("Illegal EDGE_WEIGHT_TYPE for EXTRA_CANDIDATE_SET_TYPE = QUADRANT");
    if (InitialTourAlgorithm == kQuickBoruvkaTour && !two && !three)
        FatalError("Illegal EDGE_WEIGHT_TYPE for INITIAL_TOUR_ALGORITHM = QUICK-BORUVKA");
    if (InitialTourAlgorithm == kSierpinskiTour && !two)
        FatalError("Illegal EDGE_WEIGHT_TYPE for INITIAL_TOUR_ALGORITHM = SIERPINSKI");
    if (SubproblemSize > 0) {
        if (DelaunayPartitioning && !two)
            FatalError("Illegal EDGE_WEIGHT_TYPE for DELAUNAY specification");
        if (KarpPartitioning && !two && !three)
            FatalError("Illegal EDGE_WEIGHT_TYPE for KARP specification");
        if (KCenterPartitioning && !two && !three)
            FatalError("Illegal EDGE_WEIGHT_TYPE for K-CENTER specification");
        if (KMeansPartitioning && !two && !three)
            FatalError("Illegal EDGE_WEIGHT_TYPE for K-MEANS specification");
        if (MoorePartitioning && !two)
            FatalError("Illegal EDGE_WEIGHT_TYPE for MOORE specification");
        if (RohePartitioning && !two && !three)
            FatalError("Illegal EDGE_WEIGHT_TYPE for ROHE specification");
        if (SierpinskiPartitioning && !two)
            FatalError("Illegal EDGE_WEIGHT_TYPE for SIERPINSKI specification");
        if (SubproblemBorders && !two && !three)
            FatalError("Illegal EDGE_WEIGHT_TYPE for BORDERS specification");
    }
    if (InitialTourAlgorithm == kMtspTour && Asymmetric)
        FatalError("INTIAL_TOUR_ALGORITHM = MTSP is not applicable for asymetric problems");
}

// Resets all per-instance state, applies the keyword lines, refuses a file without node data,
// completes the settings, closes the problem file and then reads the tour files named in the
// parameter file.
void ReadProblem() {
    std::FILE* file = std::fopen(ProblemFileName.c_str(), "r");
    if (file == nullptr)
        FatalError("Cannot open PROBLEM_FILE: \"%s\"", ProblemFileName.c_str());
    OpenFileSlot problem_slot(ProblemFile, file);
    if (TraceLevel > 0)
        PrintTrace("Reading PROBLEM_FILE: \"%s\" ... ", ProblemFileName.c_str());
    FreeSearchStructures();
    ResetVariantState();  // nothing of an earlier instance's penalty walks survives
    HeadNode = nullptr;
    // -1 marks an unset value, which CheckSpecification reports as missing.
    ProblemType = WeightType = WeightFormat = -1;
    CoordType = CoordTypeCode::NO_COORDS;
    ProblemName = "Unnamed";
    TypeName.clear();
    WeightTypeName.clear();
    WeightFormatName.clear();
    EdgeDataFormatName.clear();
    NodeCoordTypeName.clear();
    DisplayDataTypeName.clear();
    DistanceFn = CostFn = LowerBoundFn = nullptr;
    // Per-instance values that no keyword may set must not leak from an
    // earlier instance either.
    PiCostFn = BaseDistanceFn = nullptr;
    PenaltyFn = nullptr;
    Dimension = DimensionSaved = BaseDimension = 0;
    Asymmetric = 0;
    // Problem-file values of an earlier instance must not carry over (the
    // service time, for one, is scaled again after every read).
    Capacity = TotalDemand = RiskThreshold = Groups = RelaxationLevel = LargeCost = 0;
    ServiceTime = 0;
    struct LineBufferRelease {
        ~LineBufferRelease() { LineBuffer.clear(); }
    } release_line_buffer;

    while (const auto line = ReadTextLine(file)) {
        ProblemLine.Start(*line);
        const auto keyword = NextValue();
        if (!keyword)
            continue;
        if (!ApplyProblemKeyword(UpperCase(*keyword), file))
            break;
    }
    if (NodeArray == nullptr) {
        // Without a single data section every node would sit at the origin;
        // report the missing data instead of solving a made-up instance.
        CheckSpecification();
        FatalError("PROBLEM_FILE has no node data (no coordinate, weight, edge or tour section)");
    }
    CompleteAfterEof();
    if (TraceLevel >= 1) {
        PrintTrace("done\n");
        EchoParameters();
    } else {
        PrintTrace("PROBLEM_FILE = %s\n", ProblemFileName.c_str());
    }
    // Closed and nulled here, so problem_slot's destructor finds nothing left to close.
    std::fclose(ProblemFile);
    ProblemFile = nullptr;
    // Tour files are read after CompleteAfterEof, so they see the final Dimension; the subproblem
    // tour is read only when partitioning is on.
    if (!InitialTourFileName.empty())
        ReadTourFile(InitialTourFileName, TourSlot::InitialTour, 0);
    if (!InputTourFileName.empty())
        ReadTourFile(InputTourFileName, TourSlot::InputTour, 0);
    if (!SubproblemTourFileName.empty() && SubproblemSize > 0)
        ReadTourFile(SubproblemTourFileName, TourSlot::SubproblemTour, 0);
    for (int k = 0; k < MergeTourFileCount; ++k)
        ReadTourFile(MergeTourFileNames[static_cast<std::size_t>(k)], TourSlot::MergeTour, k);
}

// Reads a tour file into the global handle for its slot; merge tours use the local merge_slot, so
// no global handle points at them. DIMENSION may match either the saved or the doubled dimension,
// OPTIMUM overwrites any earlier value, and a file without a TOUR_SECTION stops with an error.
void ReadTourFile(const std::string& file_name, TourSlot slot, int merge_index) {
    std::FILE* file = std::fopen(file_name.c_str(), "r");
    if (file == nullptr)
        FatalError("Cannot open tour file: \"%s\"", file_name.c_str());
    std::FILE* merge_slot = nullptr;
    std::FILE*& handle = slot == TourSlot::InitialTour      ? InitialTourFile
                         : slot == TourSlot::InputTour      ? InputTourFile
                         : slot == TourSlot::SubproblemTour ? SubproblemTourFile
                                                            : merge_slot;
    OpenFileSlot open_slot(handle, file);
    const char* name = file_name.c_str();
    bool tour_read = false;
    TokenCursor cursor;
    while (const auto line = ReadTextLine(file)) {
        cursor.Start(*line);
        const auto token = cursor.Next(kProblemDelimiters);
        if (!token)
            continue;
        const std::string keyword = UpperCase(*token);
        // Keyword lines that belong to problem files are skipped here, so a problem file's header
        // can be read as a tour file.
        if (keyword == "COMMENT" || keyword == "DEMAND_SECTION" || keyword == "DEPOT_SECTION" ||
            keyword == "DISPLAY_DATA_SECTION" || keyword == "DISPLAY_DATA_TYPE" ||
            keyword == "EDGE_DATA_FORMAT" || keyword == "EDGE_DATA_SECTION" ||
            keyword == "EDGE_WEIGHT_FORMAT" || keyword == "EDGE_WEIGHT_SECTION" ||
            keyword == "EDGE_WEIGHT_TYPE" || keyword == "FIXED_EDGES_SECTION" || keyword == "NAME" ||
            keyword == "NODE_COORD_SECTION" || keyword == "NODE_COORD_TYPE" || keyword == "TYPE") {
            continue;
        } else if (keyword == "OPTIMUM") {
            const auto value = cursor.Next(kProblemDelimiters);
            const auto optimum = value ? Int64AtStart(*value) : std::nullopt;
            if (!optimum)
                FatalError("[%s] (OPTIMUM): Integer expected", name);
            Optimum = *optimum;
        } else if (keyword == "DIMENSION") {
            const auto value = cursor.Next(kProblemDelimiters);
            const auto dimension = value ? IntAtStart(*value) : std::nullopt;
            if (!dimension)
                FatalError("[%s] (DIMENSION): Integer expected", name);
            if (*dimension != DimensionSaved && *dimension != Dimension)
                FatalError("[%s] (DIMENSION): does not match problem dimension", name);
        } else if (keyword == "PICKUP_AND_DELIVERY_SECTION") {
            ReadPickupAndDeliverySection(file);
        } else if (keyword == "SERVICE_TIME_SECTION") {
            ReadServiceTimeSection(file);
        } else if (keyword == "TOUR_SECTION") {
            ReadTourSection(file, slot, merge_index);
            tour_read = true;
        } else if (keyword == "EOF") {
            break;
        } else {
            FatalError("[%s] Unknown Keyword: %s", name, keyword.c_str());
        }
    }
    if (!tour_read)
        FatalError("Missing TOUR_SECTION in tour file: \"%s\"", name);
}

}  // namespace kls
