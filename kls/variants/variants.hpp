// Routines of the problem variants (several salesmen, Steiner tours, routing
// with capacities and time windows, precedences, pickup and delivery, ...):
// the multi-salesman expansion and Steiner reduction that the problem reader
// applies, the penalty functions it installs in `PenaltyFn`, the variants'
// initial tours, and the one-commodity load-span trees of the special move
// searches. The bridge refuses every TYPE but TSP, so the system's own path
// reaches none of them except the load-span routines' early returns.
#pragma once

#include <cstdint>

namespace kls {

struct KlsNode;

// Multi-salesman expansion and Steiner reduction (called by ReadProblem) ----

// Adds one depot copy per extra salesman (symmetric types) and installs
// Distance_DepotCopies and the MTSP_OBJECTIVE penalty.
void ExpandSalesmen();
// Reduces a Steiner instance to its required nodes with shortest-path costs;
// the intermediate nodes of every path are kept in `PathLengths` / `Paths`.
void ReduceSTTSP();
// Distance with depot copies mapped back to the depot (moves between copies
// are free).
int Distance_DepotCopies(KlsNode* a, KlsNode* b);

// Initial tours of the variants; each returns the tour cost and sets
// `CurrentPenalty` ---------------------------------------------------------

std::int64_t CTSP_InitialTour();
std::int64_t CVRP_InitialTour();
std::int64_t MTSP_InitialTour();
std::int64_t SOP_InitialTour();
std::int64_t TSPDL_InitialTour();
// Reorders the current tour of an SOP / M1-PDTSP instance so that it meets
// every precedence, staying close to it; sets `CurrentPenalty` to 0.
std::int64_t SOP_RepairTour();
// Completion time of a TSPTW tour; 0 for every other TYPE.
std::int64_t TSPTW_Makespan();

// Penalty functions (installed in PenaltyFn). Each walks the current tour
// and may stop early once its partial penalty exceeds `CurrentPenalty` ------

std::int64_t Penalty_ACVRP();
std::int64_t Penalty_BWTSP();
std::int64_t Penalty_CBNTSP();
std::int64_t Penalty_CBTSP();
std::int64_t Penalty_CCVRP();
std::int64_t Penalty_Code24();
std::int64_t Penalty_CTSP();
std::int64_t Penalty_CTSP_D();
std::int64_t Penalty_CVRP();
std::int64_t Penalty_CVRPTW();
std::int64_t Penalty_KTSP();
std::int64_t Penalty_M1_PDTSP();
std::int64_t Penalty_M_PDTSP();
std::int64_t Penalty_MLP();
std::int64_t Penalty_MTSP_MINMAX();
std::int64_t Penalty_MTSP_MINMAX_SIZE();
std::int64_t Penalty_MTSP_MINSUM();
std::int64_t Penalty_OnePDTSP();
std::int64_t Penalty_OVRP();
std::int64_t Penalty_PDPTW();
std::int64_t Penalty_PDTSP();
std::int64_t Penalty_PDTSPF();
std::int64_t Penalty_PDTSPL();
std::int64_t Penalty_PTSP();
std::int64_t Penalty_PTSP3();
std::int64_t Penalty_RCTVRP();
std::int64_t Penalty_SOP();
std::int64_t Penalty_TRP();
std::int64_t Penalty_TSPDL();
std::int64_t Penalty_TSPTW();
std::int64_t Penalty_VRPB();
std::int64_t Penalty_VRPBTW();
std::int64_t Penalty_VRPSPD();

// Route stamp of the pickup-and-delivery checks (one value per route walked;
// nodes carry it in `RequiredIndex`).
extern int PickupCount;

// Forgets what the penalty functions and builders keep between calls (start
// routes, remembered precedence record, TSPDL load, work arrays, the CVRP
// savings list). The problem reader calls it for every new instance.
void ResetVariantState();

// One-commodity pickup-and-delivery load trees. For every TYPE but 1-PDTSP
// the first two do nothing and the load spans return `Capacity` ------------

// Allocates the trees for `n` leaves (the problem nodes); the no-argument
// form uses `BaseDimension`.
void OnePDTSP_AllocateTrees(int n);
void OnePDTSP_AllocateTrees();
// Recomputes positions, prefix loads and both trees from the current tour.
void OnePDTSP_BuildLoadTrees();
// Load span (largest minus smallest prefix load) of the tour that the move
// removing the edges (t1, t2), (t3, t4), ... would produce. `Capacity` while
// flips are pending or for another TYPE. The 3-, 4- and 6-opt moves place
// the middle segments in reverse order, each in its own direction.
int OnePDTSP_LoadSpan3Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6);
int OnePDTSP_LoadSpan4Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8);
// The 5-opt move of the special search with its move case (4 to 15): the
// segment order follows from the added edges (t2, t3), ..., (t10, t1), so it
// agrees with the tour Make5OptMove makes for every case; INT_MAX when the
// ten nodes describe no single tour. Any other case gives the span 1.
int OnePDTSP_LoadSpan5Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                          int Case);
int OnePDTSP_LoadSpan6Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                          KlsNode* t11, KlsNode* t12);

// One stretch of tour positions (`LoadIndex` values) as a move places it.
struct LoadSegment {
    int First;      // first position of the stretch in the current tour
    int Last;       // last position, at least First
    bool Reversed;  // traversed from Last down to First in the new tour
};
// Load span of the tour made of the head 1 .. p1, the given stretches in
// order, and the tail; `head_end` is p1 and `tail_start` the first position
// of the tail (n + 1 for none). Reads the trees of the last build.
int OnePDTSP_SegmentLoadSpan(int head_end, const LoadSegment* segments, int count,
                             int tail_start);
// Ascending order of int32 values for the platform's array sort.
int CompareInts(const void* a, const void* b);

}  // namespace kls
