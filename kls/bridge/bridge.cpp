// The bridge's entry points for initialisation, reset, candidate and lower
// bound export and GPX2, and the error frame shared with the seed and polish
// entries.
#include "kls/bridge/bridge.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kls/candidates/candidates.hpp"
#include "kls/recombine/gpx.hpp"
#include "kls/setup/readers.hpp"
#include "kls/bridge/runs.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/utilities.hpp"

namespace kls {

// Holds the bridge's global instance state and implements the entries that set up and tear down
// one engine instance, export its candidate sets and lower bound, and run GPX2 on two caller
// tours. kls_bridge_init reads the parameter file and problem, captures the parameter file's move
// settings in the Saved* globals for InstallSavedMoveSettings, builds search structures and
// candidates, and sets BridgeInitialized last; every other entry here checks that flag first.
// Argument checks run before the error frame and write their own text, while engine work runs
// inside RunInErrorFrame so failures become status 4. A 0-based node i lives at NodeArray[i + 1],
// and its Id is i + 1.
int BridgeInitialized = 0;
char BridgeMessage[1024] = {};
// The move settings as read from the parameter file, captured once per init so that a polish mode
// that overrides them can later be undone through InstallSavedMoveSettings.
MoveSearchFunction SavedMoveSearchFn = nullptr;
MoveSearchFunction SavedSubsequentMoveSearchFn = nullptr;
int SavedBacktracking = 0;
int SavedGain23Enabled = 0;
int SavedMaxSwaps = 0;

namespace {

// The bridge's own copy of the parameter-file path.
std::string* BridgeParameterPath = nullptr;

// Deleting a null pointer does nothing, so this can be called on any path, including a reset that
// follows a failed init.
void ReleaseParameterPath() {
    delete BridgeParameterPath;
    BridgeParameterPath = nullptr;
}

}  // namespace

// The "%s" format keeps the text from being read as a format string, and longer text is cut to
// 1023 bytes.
void SetBridgeMessage(const char* text) noexcept {
    std::snprintf(BridgeMessage, sizeof BridgeMessage, "%s", text);
    BridgeMessage[sizeof BridgeMessage - 1] = '\0';
}

// A null buffer or size 0 means the caller wants no text. Size 1 yields only the terminator, and
// writing "" is how successful paths clear the caller's buffer.
void WriteBridgeError(char* error, std::size_t error_size, const char* text) noexcept {
    if (error == nullptr || error_size == 0)
        return;
    std::snprintf(error, error_size, "%s", text);
    error[error_size - 1] = '\0';
}

// Copies the Saved* values back into the live search globals. This only makes sense after an init
// has captured them, because reset nulls the saved search functions.
void InstallSavedMoveSettings() {
    MoveSearchFn = SavedMoveSearchFn;
    SubsequentMoveSearchFn = SavedSubsequentMoveSearchFn;
    Backtracking = SavedBacktracking;
    Gain23Enabled = SavedGain23Enabled;
    MaxSwaps = SavedMaxSwaps;
}

std::int32_t kls_bridge_init(const char* parameter_file, std::int32_t max_matrix_dimension,
                             std::int32_t* out_dimension, char* error,
                             std::size_t error_size) noexcept {
    // These checks run before the frame, so bad arguments return 1 without clearing BridgeMessage
    // or touching engine state. A max_matrix_dimension of 0 is accepted.
    if (parameter_file == nullptr || parameter_file[0] == '\0' || max_matrix_dimension < 0 ||
        out_dimension == nullptr) {
        WriteBridgeError(error, error_size, "parameter file and dimension output are required");
        return kBridgeBadArguments;
    }
    // Only one instance can exist per process. A second init without a reset returns 3 and leaves
    // the first instance intact.
    if (BridgeInitialized == 1) {
        WriteBridgeError(error, error_size, "a KLS instance is already initialized");
        return kBridgeAlreadyInitialized;
    }
    // The on_failure step is empty, so a failed init leaves BridgeInitialized at 0 and later
    // entries refuse to run. The next init starts by dropping the stale path copy.
    return RunInErrorFrame(
        error, error_size,
        [&]() -> std::int32_t {
            // A failed earlier init leaves its path copy behind; replace it.
            ReleaseParameterPath();
            try {
                // The bridge owns this heap copy. An allocation failure is turned into a
                // FatalError, which the frame reports as status 4.
                BridgeParameterPath = new std::string(parameter_file);
            } catch (const std::bad_alloc&) {
                BridgeParameterPath = nullptr;
                FatalError("unable to copy the KLS parameter-file path");
            }
            ParameterFileName = *BridgeParameterPath;
            // A bound of an earlier instance must never be exported for this
            // one; sets built without an ascent export the fresh-process 0.
            LowerBound = 0;
            ReadParameterFile();

            // These are set after ReadParameterFile, so any values the parameter file gave for the
            // counters, the trace level or the tour file names are overridden for embedded use.
            ActiveNodeBudget = 0;
            ActiveNodesProcessed = 0;
            StopReason = 0;
            ResetGain23();
            TraceLevel = 0;
            TourFileName.clear();
            OutputTourFileName.clear();
            StartTime = CpuSeconds();
            MatrixDimensionLimit = max_matrix_dimension;
            // Picks the recombination routine from the parameter file's choice; any code other
            // than GPX2 or CLARIST falls through to IPT.
            RecombineFn = Recombination == RecombinationCode::GPX2      ? RecombineGPX2
                          : Recombination == RecombinationCode::CLARIST ? RecombineCLARIST
                                                                        : RecombineIPT;

            ReadProblem();
            // A problem of another type, or one whose Dimension differs from DimensionSaved, is
            // rejected as an engine error (status 4).
            if (ProblemType != ProblemTypeCode::TSP || DimensionSaved != Dimension)
                FatalError("the embedded bridge supports symmetric single-tour TSP only");

            // Captured after ReadProblem and before the search structures and candidates are
            // built, so the saved values are the move settings in force once the problem is read.
            SavedMoveSearchFn = MoveSearchFn;
            SavedSubsequentMoveSearchFn = SubsequentMoveSearchFn;
            SavedBacktracking = Backtracking;
            SavedGain23Enabled = Gain23Enabled;
            SavedMaxSwaps = MaxSwaps;

            AllocateSearchStructures();
            CreateCandidates();

            // The instance is marked initialised only after every step above has succeeded.
            // INT64_MAX in the best costs and penalties is the value that means no tour has been
            // recorded yet.
            BridgeInitialized = 1;
            CurrentRun = 1;
            BestCost = INT64_MAX;
            CurrentPenalty = INT64_MAX;
            BestPenalty = INT64_MAX;
            *out_dimension = Dimension;
            WriteBridgeError(error, error_size, "");
            return kBridgeOk;
        },
        [] {});
}

// Frees the structures inside a fatal-error frame and swallows any exception, then clears the
// bridge globals regardless, so a new init can follow. SavedBacktracking, SavedGain23Enabled and
// SavedMaxSwaps keep their values until the next init overwrites them.
void kls_bridge_reset() noexcept {
    if (BridgeInitialized == 0)
        return;
    try {
        FatalErrorFrame frame;
        ResetGain23();
        ActiveNodeBudget = 0;
        ActiveNodesProcessed = 0;
        FreeSearchStructures();
    } catch (...) {
        // Releasing memory reports nothing; the instance is dropped regardless.
    }
    BridgeInitialized = 0;
    SavedMoveSearchFn = nullptr;
    SavedSubsequentMoveSearchFn = nullptr;
    HeadNode = nullptr;
    DimensionSaved = 0;
    Dimension = 0;
    LowerBound = 0;
    ReleaseParameterPath();
    ParameterFileName.clear();
}

// Runs the normal reset and then also frees the structures and resets engine state, the random
// stream and gain-23 state. This part runs even when nothing was initialised, because
// kls_bridge_reset returns early in that case. Every saved setting and the message buffer end
// cleared.
void kls_bridge_full_reset_for_tests() noexcept {
    kls_bridge_reset();
    try {
        FatalErrorFrame frame;
        FreeSearchStructures();
        ResetEngineState();
        ResetRandom();
        ResetGain23();
    } catch (...) {
    }
    ReleaseParameterPath();
    BridgeInitialized = 0;
    BridgeMessage[0] = '\0';
    SavedMoveSearchFn = nullptr;
    SavedSubsequentMoveSearchFn = nullptr;
    SavedBacktracking = 0;
    SavedGain23Enabled = 0;
    SavedMaxSwaps = 0;
}

// A candidate array ends at the entry whose To is null, so the count comes from a scan; a node
// without an array has 0. For example, node 4 reads NodeArray[5].
std::int32_t kls_bridge_candidate_count(std::int32_t node) noexcept {
    if (BridgeInitialized == 0 || node < 0 || node >= Dimension || NodeArray == nullptr)
        return -1;
    const KlsCandidate* candidates = NodeArray[node + 1].Candidates;
    if (candidates == nullptr)
        return 0;
    std::int32_t count = 0;
    while (candidates[count].To != nullptr)
        ++count;
    return count;
}

// The parent is written before the capacity check, so it is set even when the call then returns -1
// for a buffer that is too small; in that case nothing else is written.
std::int32_t kls_bridge_candidates(std::int32_t node, std::int32_t* out_parent,
                                   std::int32_t* out_ids, std::int32_t* out_alphas,
                                   std::int32_t capacity) noexcept {
    if (BridgeInitialized == 0 || node < 0 || node >= Dimension || NodeArray == nullptr)
        return -1;
    const std::int32_t count = kls_bridge_candidate_count(node);
    const KlsNode* record = &NodeArray[node + 1];
    if (out_parent != nullptr)
        *out_parent = record->Dad != nullptr ? record->Dad->Id - 1 : -1;
    if (count > capacity)
        return -1;
    // With zero candidates, out_ids and out_alphas may be null and 0 is returned.
    if (count <= 0)
        return count;
    if (out_ids == nullptr || out_alphas == nullptr)
        return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        out_ids[i] = record->Candidates[i].To->Id - 1;
        out_alphas[i] = record->Candidates[i].Alpha;
    }
    return count;
}

// NaN or an infinite LowerBound returns 0 and leaves *out untouched.
std::int32_t kls_bridge_lower_bound(std::int64_t* out) noexcept {
    if (BridgeInitialized == 0 || out == nullptr || !std::isfinite(LowerBound))
        return 0;
    // Flooring rounds toward minus infinity, so 12.7 exports 12 and -3.2 exports -4. The range
    // test that follows uses -2^63 inclusive and 2^63 exclusive, which are exactly representable
    // as doubles.
    const double floored = std::floor(LowerBound);
    // A finite bound outside the int64 range cannot be exported faithfully.
    if (floored < -9223372036854775808.0 || floored >= 9223372036854775808.0)
        return 0;
    *out = static_cast<std::int64_t>(floored);
    return 1;
}

std::int32_t kls_bridge_gpx2(const std::int32_t* tour1, const std::int32_t* tour2, std::int32_t n,
                             std::int64_t cost1, std::int64_t cost2, std::int32_t* out_tour,
                             std::int64_t* out_cost, std::uint64_t* out_component_count,
                             char* error, std::size_t error_size) noexcept {
    if (BridgeInitialized == 0) {
        WriteBridgeError(error, error_size, "KLS is not initialized");
        return kBridgeNotInitialized;
    }
    if (n != Dimension) {
        WriteBridgeError(error, error_size, "GPX2 tour dimension does not match KLS");
        return kBridgeDimensionMismatch;
    }
    if (out_cost == nullptr || out_component_count == nullptr || out_tour == nullptr) {
        WriteBridgeError(error, error_size, "GPX2 output buffers are required");
        return kBridgeBadArguments;
    }
    return RunInErrorFrame(
        error, error_size,
        [&]() -> std::int32_t {
            static constexpr const char* kNotPermutations = "GPX2 input is not a pair of permutations";
            // This validates tour1 and installs it as the current tour. Under the recombination
            // contract the current tour is the first parent.
            if (kls_bridge_load_tour(tour1, n) == 0 || tour2 == nullptr) {
                WriteBridgeError(error, error_size, kNotPermutations);
                return kBridgeNotPermutation;
            }
            {
                // Marks each value as it is seen. A value outside 0..n-1 or a repeated value
                // rejects tour2, and n distinct in-range values make it a permutation.
                std::vector<unsigned char> marks;
                try {
                    marks.assign(static_cast<std::size_t>(n), 0);
                } catch (const std::bad_alloc&) {
                    FatalError("unable to allocate second-tour validation buffer");
                }
                for (std::int32_t i = 0; i < n; ++i) {
                    const std::int32_t v = tour2[i];
                    if (v < 0 || v >= n || marks[static_cast<std::size_t>(v)] != 0) {
                        WriteBridgeError(error, error_size, kNotPermutations);
                        return kBridgeNotPermutation;
                    }
                    marks[static_cast<std::size_t>(v)] = 1;
                }
            }
            // Links tour2 as a cycle through AuxNext and AuxPrev, which is where the recombination
            // reads its second tour. The expression (i + 1) % n closes the cycle: with n = 4,
            // tour2[3] links back to tour2[0].
            for (std::int32_t i = 0; i < n; ++i) {
                KlsNode* a = &NodeArray[tour2[i] + 1];
                KlsNode* b = &NodeArray[tour2[(i + 1) % n] + 1];
                a->AuxNext = b;
                b->AuxPrev = a;
            }

            // Recomputes both parents' costs the way the engine measures them: each edge adds
            // CostFn minus both endpoints' Pi, and the total is integer-divided by Precision. For
            // example, CostFn 1030 with Pi values 10 and 20 adds 1000, and a total of 123456 with
            // Precision 100 gives 1234.
            std::int64_t sum1 = 0;
            KlsNode* a = HeadNode;
            do {
                sum1 += static_cast<std::int64_t>(CostFn(a, a->Suc)) - a->Pi - a->Suc->Pi;
                a = a->Suc;
            } while (a != HeadNode);
            std::int64_t sum2 = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                KlsNode* x = &NodeArray[tour2[i] + 1];
                KlsNode* y = &NodeArray[tour2[(i + 1) % n] + 1];
                sum2 += static_cast<std::int64_t>(CostFn(x, y)) - x->Pi - y->Pi;
            }
            const std::int64_t recomputed1 = sum1 / Precision;
            const std::int64_t recomputed2 = sum2 / Precision;
            // If the first parent differs it is the one reported; otherwise the second parent's
            // numbers appear. The status is 7.
            if (recomputed1 != cost1 || recomputed2 != cost2) {
                const bool first = recomputed1 != cost1;
                char text[256];
                std::snprintf(text, sizeof text,
                              "the caller and KLS disagree on a GPX2 parent cost: the caller gives %lld, "
                              "KLS computes %lld",
                              static_cast<long long>(first ? cost1 : cost2),
                              static_cast<long long>(first ? recomputed1 : recomputed2));
                WriteBridgeError(error, error_size, text);
                return kBridgeCostDisagreement;
            }

            // Reset before recombining and read back afterwards as the exported component count.
            Gpx2Components = 0;
            const std::int64_t cost = RecombineGPX2();

            // Walks n Suc steps from HeadNode. Each node must have an in-range Id, HeadNode must
            // not reappear early, and the walk must be back at HeadNode after exactly n steps.
            // Because the successor links are deterministic, this proves the result is one cycle
            // through n distinct nodes.
            const KlsNode* t = HeadNode;
            for (std::int32_t i = 0; i < n; ++i) {
                if (t == nullptr || t->Id < 1 || t->Id > Dimension || (i > 0 && t == HeadNode)) {
                    WriteBridgeError(error, error_size, "GPX2 returned an invalid tour");
                    return kBridgeInvalidResult;
                }
                out_tour[i] = t->Id - 1;
                t = t->Suc;
            }
            if (t != HeadNode) {
                WriteBridgeError(error, error_size, "GPX2 returned an invalid tour");
                return kBridgeInvalidResult;
            }
            *out_cost = cost;
            *out_component_count = Gpx2Components;
            WriteBridgeError(error, error_size, "");
            return kBridgeOk;
        },
        [] {});
}

}  // namespace kls
