// The polish entry: one LinKernighan pass over a caller's tour under a
// processor-time limit and an active-node budget, with the parameter file's
// moves, pure 2-opt or 3-opt; and the loading of a caller's tour.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kls/bridge/bridge.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {

namespace {

// Puts the parameter file's move settings back when it leaves scope, so the
// polish modes never outlive the call, the error path included.
class SavedMoveSettingsGuard {
public:
    SavedMoveSettingsGuard() = default;
    ~SavedMoveSettingsGuard() { InstallSavedMoveSettings(); }
    // Copying is deleted so each guard restores the settings exactly once.
    SavedMoveSettingsGuard(const SavedMoveSettingsGuard&) = delete;
    SavedMoveSettingsGuard& operator=(const SavedMoveSettingsGuard&) = delete;
};

void InstallPolishMode(std::uint32_t mode) {
    // Starts from the saved settings each time, so a mode from an earlier call never carries over;
    // for kPolishModeParameterFile nothing further changes.
    InstallSavedMoveSettings();
    if (mode == kPolishModeTwoOpt) {
        MoveSearchFn = Search2OptMove;
        SubsequentMoveSearchFn = Search2OptMove;
    } else if (mode == kPolishModeThreeOpt) {
        MoveSearchFn = Search3OptMove;
        SubsequentMoveSearchFn = Search2OptMove;
    } else {
        return;
    }
    // On top of the chosen move searches, both restricted modes turn off backtracking and the
    // Gain23 step and set MaxSwaps to 0.
    Backtracking = 0;
    Gain23Enabled = 0;
    MaxSwaps = 0;
}

// Cost of the current tour from HeadNode along Suc, node penalties removed,
// in the problem's cost units (the sum divided by Precision, truncating).
std::int64_t CurrentTourCost() {
    std::int64_t sum = 0;
    KlsNode* a = HeadNode;
    do {
        KlsNode* b = a->Suc;
        // Each edge cost has the Pi of both ends removed, so over the closed tour every node's Pi
        // is subtracted twice.
        sum += static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi;
        a = b;
    } while (a != HeadNode);
    // Integer division truncates toward zero: a sum of 1234567 with Precision 100 gives 12345.
    return sum / Precision;
}

}  // namespace

std::int32_t kls_bridge_load_tour(const std::int32_t* values, std::int32_t n) {
    // Returns 0 without touching any node when values is null, the length differs from Dimension,
    // or an entry is out of range or repeated. With n equal to Dimension and no repeats, every
    // node appears exactly once.
    if (values == nullptr || n != Dimension)
        return 0;
    std::vector<unsigned char> marks;
    try {
        marks.assign(static_cast<std::size_t>(Dimension), 0);
    } catch (const std::bad_alloc&) {
        FatalError("unable to allocate permutation validation buffer");
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t v = values[i];
        if (v < 0 || v >= Dimension || marks[static_cast<std::size_t>(v)] != 0)
            return 0;
        marks[static_cast<std::size_t>(v)] = 1;
    }
    // Clears per-node search links left by any earlier search so they can't be taken for this
    // tour's state.
    for (int i = 1; i <= Dimension; ++i) {
        KlsNode* t = &NodeArray[i];
        t->SavedPred = t->SavedSuc = nullptr;
        t->RecordedSuc = t->PrevRecordedSuc = nullptr;
        t->AuxNext = t->AuxPrev = nullptr;
        t->AddedPartner1 = t->AddedPartner2 = nullptr;
        t->DeletedPartner1 = t->DeletedPartner2 = nullptr;
        t->PredExcluded = t->SucExcluded = 0;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        // Caller values are 0-based and nodes are 1-based. For example, values {2, 0, 1} link node
        // 3 -> 1 -> 2 -> 3, and the modulo closes the cycle.
        KlsNode* a = &NodeArray[values[i] + 1];
        KlsNode* b = &NodeArray[values[(i + 1) % n] + 1];
        a->Suc = b;
        b->Pred = a;
    }
    HeadNode = &NodeArray[values[0] + 1];
    // The Gain23 state, the active-node list, the swap counters and the tour hash table all refer
    // to the previous tour, so each is reset.
    ResetGain23();
    ActiveTail = ActiveHead = nullptr;
    SwapMark = SwapCount = 0;
    TourHashClear(TourHashTable);
    return 1;
}

std::int32_t kls_bridge_polish(const std::int32_t* tour, std::int32_t n,
                               std::int64_t expected_cost, std::uint32_t mode,
                               std::uint64_t active_node_budget, std::int32_t* out_tour,
                               double time_limit, std::int64_t* out_cost,
                               std::uint64_t* out_active_nodes_processed,
                               std::int32_t* out_stop_reason, char* error,
                               std::size_t error_size) noexcept {
    // The argument checks return their own codes before any engine state changes.
    if (BridgeInitialized == 0) {
        WriteBridgeError(error, error_size, "KLS is not initialized");
        return kBridgeNotInitialized;
    }
    if (n != Dimension) {
        WriteBridgeError(error, error_size,
                         "tour dimension does not match the initialized KLS instance");
        return kBridgeDimensionMismatch;
    }
    if (out_tour == nullptr || out_cost == nullptr || out_active_nodes_processed == nullptr ||
        out_stop_reason == nullptr) {
        WriteBridgeError(error, error_size, "polish output buffers are required");
        return kBridgeBadArguments;
    }
    if (mode != kPolishModeParameterFile && mode != kPolishModeTwoOpt &&
        mode != kPolishModeThreeOpt) {
        WriteBridgeError(error, error_size, "unknown KLS search mode");
        return kBridgeBadArguments;
    }
    // Runs the work inside RunInErrorFrame. The second lambda restores the parameter file's move
    // settings when the frame is left through the error path.
    return RunInErrorFrame(
        error, error_size,
        [&]() -> std::int32_t {
            if (kls_bridge_load_tour(tour, n) == 0) {
                WriteBridgeError(error, error_size,
                                 "input tour is not a permutation of the KLS nodes");
                return kBridgeNotPermutation;
            }
            const std::int64_t input_cost = CurrentTourCost();
            // The caller's cost must match the cost KLS computes exactly, so a wrong expected_cost
            // is rejected before any search starts.
            if (input_cost != expected_cost) {
                char text[256];
                std::snprintf(text, sizeof text,
                              "the caller's input tour cost %lld disagrees with the cost %lld "
                              "that KLS computes for that tour",
                              static_cast<long long>(expected_cost),
                              static_cast<long long>(input_cost));
                WriteBridgeError(error, error_size, text);
                return kBridgeCostDisagreement;
            }
            // A time_limit of zero or below means no limit. The per-call and total limits get the
            // same value, timed from now.
            const double limit = time_limit > 0 ? time_limit : DBL_MAX;
            StartTime = CpuSeconds();
            TimeLimit = TotalTimeLimit = limit;
            ActiveNodesProcessed = 0;
            ActiveNodeBudget = active_node_budget;
            StopReason = 0;
            CurrentTrial = 1;
            CurrentRun = 1;

            std::int64_t cost = 0;
            {
                // The guard's scope ends right after LinKernighan, so the file's settings are back
                // in place before the tour is read out.
                SavedMoveSettingsGuard restore;
                InstallPolishMode(mode);
                cost = LinKernighan();
            }

            const KlsNode* t = HeadNode;
            for (std::int32_t i = 0; i < Dimension; ++i) {
                // Each of the Dimension steps must reach a valid Id and must not return to
                // HeadNode early. After the last step the walk must be back at HeadNode, so the
                // output is one cycle over all nodes.
                if (t == nullptr || t->Id < 1 || t->Id > Dimension || (i > 0 && t == HeadNode)) {
                    WriteBridgeError(error, error_size, "KLS returned an invalid tour");
                    return kBridgeInvalidResult;
                }
                // Converted back to the caller's 0-based numbering.
                out_tour[i] = t->Id - 1;
                t = t->Suc;
            }
            if (t != HeadNode) {
                WriteBridgeError(error, error_size, "KLS returned an invalid tour");
                return kBridgeInvalidResult;
            }
            *out_cost = cost;
            *out_active_nodes_processed = ActiveNodesProcessed;
            *out_stop_reason = StopReason;
            // On success the error text is cleared.
            WriteBridgeError(error, error_size, "");
            return kBridgeOk;
        },
        [] { InstallSavedMoveSettings(); });
}

}  // namespace kls
