// The bridge of the KLS engine: the numbered entry points through which the
// rest of the program initialises the engine from a parameter file, resets
// it, exports candidates and the lower bound, asks for seed tours, polishes a
// tour and recombines two tours. Every entry point is noexcept: an engine
// failure below it (FatalError, allocation failure) becomes status 4 with the
// engine's message. Calls must be serialised by the caller (one engine per
// process). Nodes and tours cross the bridge 0-based.
#pragma once

#include <cstddef>
#include <cstdint>

#include <new>

#include "kls/setup/fatal.hpp"
#include "kls/setup/state.hpp"

namespace kls {

// Result codes shared by the entries that return a status.
enum BridgeStatus : std::int32_t {
    kBridgeOk = 0,
    kBridgeBadArguments = 1,
    kBridgeNotInitialized = 2,
    kBridgeAlreadyInitialized = 3,
    kBridgeEngineError = 4,
    kBridgeDimensionMismatch = 5,
    kBridgeNotPermutation = 6,
    kBridgeCostDisagreement = 7,
    kBridgeInvalidResult = 8,
};

// Polish search modes: the parameter file's moves, pure 2-opt, 3-opt.
inline constexpr std::uint32_t kPolishModeParameterFile = 0;
inline constexpr std::uint32_t kPolishModeTwoOpt = 2;
inline constexpr std::uint32_t kPolishModeThreeOpt = 3;

// Reads the parameter file and the problem it names, builds the search
// structures, candidate sets and lower bound. 0, 1, 3 or 4.
std::int32_t kls_bridge_init(const char* parameter_file, std::int32_t max_matrix_dimension,
                             std::int32_t* out_dimension, char* error,
                             std::size_t error_size) noexcept;

// Releases the instance; keeps the parameter globals, the random stream and
// `Seed`. No-op when not initialised.
void kls_bridge_reset() noexcept;

// Number of candidates of a 0-based node, or -1.
std::int32_t kls_bridge_candidate_count(std::int32_t node) noexcept;

// Writes the node's 1-tree parent (or -1) to out_parent when given, then its
// candidates' 0-based ids and alpha values; the count written, or -1.
std::int32_t kls_bridge_candidates(std::int32_t node, std::int32_t* out_parent,
                                   std::int32_t* out_ids, std::int32_t* out_alphas,
                                   std::int32_t capacity) noexcept;

// 1 with *out = floor(LowerBound) when initialised and finite, else 0.
std::int32_t kls_bridge_lower_bound(std::int64_t* out) noexcept;

// Best tour over `runs` runs of trials within a processor-time limit
// (seconds; <= 0 or NaN = unlimited). 0, 1, 2, 4 or 8.
std::int32_t kls_bridge_seed(std::int32_t runs, std::int32_t* out_tour,
                             std::int32_t out_capacity, std::int64_t* out_cost, char* error,
                             std::size_t error_size, double time_limit) noexcept;

// One LinKernighan pass over the caller's tour with the moves of `mode`, a
// processor-time limit and an active-node budget (0 = unlimited).
// 0, 1, 2, 4, 5, 6, 7 or 8.
std::int32_t kls_bridge_polish(const std::int32_t* tour, std::int32_t n,
                               std::int64_t expected_cost, std::uint32_t mode,
                               std::uint64_t active_node_budget, std::int32_t* out_tour,
                               double time_limit, std::int64_t* out_cost,
                               std::uint64_t* out_active_nodes_processed,
                               std::int32_t* out_stop_reason, char* error,
                               std::size_t error_size) noexcept;

// GPX2 recombination of two tours: the offspring when it beats both parents,
// else the first parent; with its cost and the number of candidate
// components. 0, 1, 2, 4, 5, 6, 7 or 8.
std::int32_t kls_bridge_gpx2(const std::int32_t* tour1, const std::int32_t* tour2,
                             std::int32_t n, std::int64_t cost1, std::int64_t cost2,
                             std::int32_t* out_tour, std::int64_t* out_cost,
                             std::uint64_t* out_component_count, char* error,
                             std::size_t error_size) noexcept;

// Installs a 0-based permutation as the engine's current tour. 1 when
// installed, 0 when values is null, n differs from `Dimension` or values is
// not a permutation. Runs inside an entry point's error frame.
std::int32_t kls_bridge_load_tour(const std::int32_t* values, std::int32_t n);

// Full reset for tests: releases the instance and returns the bridge and the
// whole engine to their state at program start.
void kls_bridge_full_reset_for_tests() noexcept;

// ---------------------------------------------------------------------------
// Shared by the bridge's own units (polish and seed entries).

extern int BridgeInitialized;
extern MoveSearchFunction SavedMoveSearchFn;
extern MoveSearchFunction SavedSubsequentMoveSearchFn;
extern int SavedBacktracking;
extern int SavedGain23Enabled;
extern int SavedMaxSwaps;

// Puts the parameter file's move settings back in force.
void InstallSavedMoveSettings();

// Text of the last engine error, always terminated at index 1023.
extern char BridgeMessage[1024];
void SetBridgeMessage(const char* text) noexcept;

// Writes `text` into a caller's error buffer under the error-text contract
// (cut to size - 1 bytes, always terminated; untouched when null or size 0).
void WriteBridgeError(char* error, std::size_t error_size, const char* text) noexcept;

// Runs `work` inside the error frame: engine failures and allocation failures
// below it become status 4 with the message written to the error buffer.
// `work` returns the status of the normal path (and writes the error text on
// its failure paths); `on_failure` runs before status 4 is returned.
template <typename Work, typename OnFailure>
std::int32_t RunInErrorFrame(char* error, std::size_t error_size, Work&& work,
                             OnFailure&& on_failure) noexcept {
    BridgeMessage[0] = '\0';
    try {
        FatalErrorFrame frame;
        return work();
    } catch (const KlsFatalError& failure) {
        SetBridgeMessage(failure.what());
    } catch (const std::bad_alloc&) {
        SetBridgeMessage("out of memory");
    } catch (...) {
        SetBridgeMessage("unexpected engine failure");
    }
    try {
        on_failure();
    } catch (...) {
        // The restoring step only copies settings back; nothing to report.
    }
    WriteBridgeError(error, error_size, BridgeMessage);
    return kBridgeEngineError;
}

}  // namespace kls
