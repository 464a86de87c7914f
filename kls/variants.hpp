// Routines of the problem variants (several salesmen, Steiner tours, SOP,
// time windows, pickup and delivery, ...) that the readers install and the
// search calls. The variants themselves are not built yet: each routine that
// a variant would run reports through FatalError that it is not available,
// and the one-commodity load-span routines return at once for every TYPE
// other than 1-PDTSP. The bridge refuses every TYPE but TSP after reading.
#pragma once

#include <cstdint>

namespace kls {

struct KlsNode;

// Multi-salesman expansion and Steiner reduction (called by ReadProblem).
void ExpandSalesmen();
void ReduceSTTSP();
int Distance_DepotCopies(KlsNode* a, KlsNode* b);

// Initial tours of the variants; each returns the tour cost.
std::int64_t CTSP_InitialTour();
std::int64_t CVRP_InitialTour();
std::int64_t MTSP_InitialTour();
std::int64_t SOP_InitialTour();
std::int64_t TSPDL_InitialTour();
// Repairs the current tour of an SOP instance; returns its cost.
std::int64_t SOP_RepairTour();
// Completion time of a TSPTW tour; 0 for every other TYPE.
std::int64_t TSPTW_Makespan();

// Penalty functions (installed in PenaltyFn by ReadProblem).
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
std::int64_t Penalty_RCTVRP();
std::int64_t Penalty_SOP();
std::int64_t Penalty_TRP();
std::int64_t Penalty_TSPDL();
std::int64_t Penalty_TSPTW();
std::int64_t Penalty_VRPB();
std::int64_t Penalty_VRPBTW();
std::int64_t Penalty_VRPSPD();

// One-commodity pickup-and-delivery load trees. For every TYPE but 1-PDTSP
// the first two do nothing and the load spans return `Capacity`.
void OnePDTSP_AllocateTrees();
void OnePDTSP_BuildLoadTrees();
int OnePDTSP_LoadSpan3Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6);
int OnePDTSP_LoadSpan4Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8);
int OnePDTSP_LoadSpan5Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                          int Case);
int OnePDTSP_LoadSpan6Opt(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, KlsNode* t5,
                          KlsNode* t6, KlsNode* t7, KlsNode* t8, KlsNode* t9, KlsNode* t10,
                          KlsNode* t11, KlsNode* t12);

}  // namespace kls
