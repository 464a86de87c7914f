// Variant routines that are not built yet report so through FatalError;
// the load-span routines return at once for every TYPE but 1-PDTSP.
#include "kls/variants.hpp"

#include "kls/fatal.hpp"
#include "kls/state.hpp"

namespace kls {

namespace {

// Reports the named routine through FatalError. Because it is [[noreturn]], the value-returning
// stubs below may end without a return statement.
[[noreturn]] void NotAvailable(const char* routine) {
    FatalError("%s: not available in this build of the engine", routine);
}

// The 1-PDTSP load trees belong to the variants still to come; they must not
// pretend to evaluate a load span.
[[noreturn]] void OnePDTSPNotAvailable(const char* routine) {
    // Routes the 1-PDTSP tree routines through the same message as every other missing variant, so
    // the report names the routine that was reached.
    NotAvailable(routine);
}

}  // namespace

// These stubs abort whenever they are reached. None of them checks ProblemType first, so any call
// ends the program through FatalError.
void ExpandSalesmen() { NotAvailable("ExpandSalesmen"); }
void ReduceSTTSP() { NotAvailable("ReduceSTTSP"); }
int Distance_DepotCopies(KlsNode*, KlsNode*) { NotAvailable("Distance_DepotCopies"); }

// The initial-tour builders and the SOP repair behave the same way: the caller gets no tour, only
// the fatal report.
std::int64_t CTSP_InitialTour() { NotAvailable("CTSP_InitialTour"); }
std::int64_t CVRP_InitialTour() { NotAvailable("CVRP_InitialTour"); }
std::int64_t MTSP_InitialTour() { NotAvailable("MTSP_InitialTour"); }
std::int64_t SOP_InitialTour() { NotAvailable("SOP_InitialTour"); }
std::int64_t TSPDL_InitialTour() { NotAvailable("TSPDL_InitialTour"); }
std::int64_t SOP_RepairTour() { NotAvailable("SOP_RepairTour"); }

// For any TYPE other than TSPTW the makespan is reported as 0 and no error is raised; only a TSPTW
// problem reaches the fatal report.
std::int64_t TSPTW_Makespan() {
    if (ProblemType != ProblemTypeCode::TSPTW)
        return 0;
    NotAvailable("TSPTW_Makespan");
}

// Every penalty function here aborts when called, so installing any of them as PenaltyFn makes the
// first penalty evaluation fatal.
std::int64_t Penalty_ACVRP() { NotAvailable("Penalty_ACVRP"); }
std::int64_t Penalty_BWTSP() { NotAvailable("Penalty_BWTSP"); }
std::int64_t Penalty_CBNTSP() { NotAvailable("Penalty_CBNTSP"); }
std::int64_t Penalty_CBTSP() { NotAvailable("Penalty_CBTSP"); }
std::int64_t Penalty_CCVRP() { NotAvailable("Penalty_CCVRP"); }
std::int64_t Penalty_Code24() { NotAvailable("Penalty_Code24"); }
std::int64_t Penalty_CTSP() { NotAvailable("Penalty_CTSP"); }
std::int64_t Penalty_CTSP_D() { NotAvailable("Penalty_CTSP_D"); }
std::int64_t Penalty_CVRP() { NotAvailable("Penalty_CVRP"); }
std::int64_t Penalty_CVRPTW() { NotAvailable("Penalty_CVRPTW"); }
std::int64_t Penalty_KTSP() { NotAvailable("Penalty_KTSP"); }
std::int64_t Penalty_M1_PDTSP() { NotAvailable("Penalty_M1_PDTSP"); }
std::int64_t Penalty_M_PDTSP() { NotAvailable("Penalty_M_PDTSP"); }
std::int64_t Penalty_MLP() { NotAvailable("Penalty_MLP"); }
std::int64_t Penalty_MTSP_MINMAX() { NotAvailable("Penalty_MTSP_MINMAX"); }
std::int64_t Penalty_MTSP_MINMAX_SIZE() { NotAvailable("Penalty_MTSP_MINMAX_SIZE"); }
std::int64_t Penalty_MTSP_MINSUM() { NotAvailable("Penalty_MTSP_MINSUM"); }
std::int64_t Penalty_OnePDTSP() { NotAvailable("Penalty_OnePDTSP"); }
std::int64_t Penalty_OVRP() { NotAvailable("Penalty_OVRP"); }
std::int64_t Penalty_PDPTW() { NotAvailable("Penalty_PDPTW"); }
std::int64_t Penalty_PDTSP() { NotAvailable("Penalty_PDTSP"); }
std::int64_t Penalty_PDTSPF() { NotAvailable("Penalty_PDTSPF"); }
std::int64_t Penalty_PDTSPL() { NotAvailable("Penalty_PDTSPL"); }
std::int64_t Penalty_PTSP() { NotAvailable("Penalty_PTSP"); }
std::int64_t Penalty_RCTVRP() { NotAvailable("Penalty_RCTVRP"); }
std::int64_t Penalty_SOP() { NotAvailable("Penalty_SOP"); }
std::int64_t Penalty_TRP() { NotAvailable("Penalty_TRP"); }
std::int64_t Penalty_TSPDL() { NotAvailable("Penalty_TSPDL"); }
std::int64_t Penalty_TSPTW() { NotAvailable("Penalty_TSPTW"); }
std::int64_t Penalty_VRPB() { NotAvailable("Penalty_VRPB"); }
std::int64_t Penalty_VRPBTW() { NotAvailable("Penalty_VRPBTW"); }
std::int64_t Penalty_VRPSPD() { NotAvailable("Penalty_VRPSPD"); }

// Returns at once unless the problem is 1-PDTSP, so setup code may call it for every TYPE; a
// 1-PDTSP problem gets the fatal report.
void OnePDTSP_AllocateTrees() {
    if (ProblemType != ProblemTypeCode::ONE_PDTSP)
        return;
    OnePDTSPNotAvailable("OnePDTSP_AllocateTrees");
}

void OnePDTSP_BuildLoadTrees() {
    if (ProblemType != ProblemTypeCode::ONE_PDTSP)
        return;
    OnePDTSPNotAvailable("OnePDTSP_BuildLoadTrees");
}

// For every TYPE but 1-PDTSP the span is reported as Capacity itself, with no tree work, and
// 1-PDTSP calls abort. The unnamed node arguments are never read.
int OnePDTSP_LoadSpan3Opt(KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*) {
    if (ProblemType != ProblemTypeCode::ONE_PDTSP)
        return Capacity;
    OnePDTSPNotAvailable("OnePDTSP_LoadSpan3Opt");
}

// Follows the same rule as the 3-opt span: Capacity for other TYPEs, a fatal report for 1-PDTSP.
int OnePDTSP_LoadSpan4Opt(KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*,
                          KlsNode*) {
    if (ProblemType != ProblemTypeCode::ONE_PDTSP)
        return Capacity;
    OnePDTSPNotAvailable("OnePDTSP_LoadSpan4Opt");
}

// The trailing int argument is ignored like the nodes, so the result depends only on ProblemType
// and Capacity.
int OnePDTSP_LoadSpan5Opt(KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*,
                          KlsNode*, KlsNode*, KlsNode*, int) {
    if (ProblemType != ProblemTypeCode::ONE_PDTSP)
        return Capacity;
    OnePDTSPNotAvailable("OnePDTSP_LoadSpan5Opt");
}

// The 6-opt span follows the same rule, returning Capacity unless the problem is 1-PDTSP.
int OnePDTSP_LoadSpan6Opt(KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*,
                          KlsNode*, KlsNode*, KlsNode*, KlsNode*, KlsNode*) {
    if (ProblemType != ProblemTypeCode::ONE_PDTSP)
        return Capacity;
    OnePDTSPNotAvailable("OnePDTSP_LoadSpan6Opt");
}

}  // namespace kls
