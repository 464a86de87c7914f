// The KLS access of one solve: the in-process engine with its workspace (a
// pool of worker processes and seed-race results join it later), the
// counters that become the KLS diagnostics, and the process-wide lock that
// serialises every call into the engine. Also the small conversions and error
// builders shared by every caller of the bridge. Used by the solve pipeline,
// the seed and candidate export, and the polish and GPX2 clients.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/candidate_artifact.hpp"
#include "common/kls_parameter_record.hpp"
#include "common/tsp_error.hpp"
#include "kls_bridge/kls_workspace.hpp"
#include "protocol/response_documents.hpp"
#include "tour/tour.hpp"

namespace trovane {

// Size of every error buffer handed to the bridge.
inline constexpr std::size_t kKlsErrorBufferSize = 1024;

// The bridge entry points the backend calls. The real engine's are the
// default; tests substitute recording doubles.
struct KlsBridgeApi {
    std::int32_t (*init)(const char* parameter_file, std::int32_t max_matrix_dimension,
                         std::int32_t* out_dimension, char* error, std::size_t error_size) noexcept;
    void (*reset)() noexcept;
    std::int32_t (*candidate_count)(std::int32_t node) noexcept;
    std::int32_t (*candidates)(std::int32_t node, std::int32_t* out_parent, std::int32_t* out_ids,
                               std::int32_t* out_alphas, std::int32_t capacity) noexcept;
    std::int32_t (*lower_bound)(std::int64_t* out) noexcept;
    std::int32_t (*seed)(std::int32_t runs, std::int32_t* out_tour, std::int32_t out_capacity,
                         std::int64_t* out_cost, char* error, std::size_t error_size,
                         double time_limit) noexcept;
    std::int32_t (*polish)(const std::int32_t* tour, std::int32_t n, std::int64_t expected_cost,
                           std::uint32_t mode, std::uint64_t active_node_budget, std::int32_t* out_tour,
                           double time_limit, std::int64_t* out_cost,
                           std::uint64_t* out_active_nodes_processed, std::int32_t* out_stop_reason,
                           char* error, std::size_t error_size) noexcept;
    std::int32_t (*gpx2)(const std::int32_t* tour1, const std::int32_t* tour2, std::int32_t n,
                         std::int64_t cost1, std::int64_t cost2, std::int32_t* out_tour,
                         std::int64_t* out_cost, std::uint64_t* out_component_count, char* error,
                         std::size_t error_size) noexcept;
};

// The KLS engine's own entry points.
[[nodiscard]] const KlsBridgeApi& kls_engine_bridge() noexcept;

// The pool of worker processes that serves polish and GPX2 requests in
// parallel; defined with the worker processes.
struct KlsWorkerPool;

// Counters of one backend; they only grow.
struct KlsBackendCounters {
    std::atomic<std::uint64_t> bridge_failures{0};
    std::atomic<std::uint64_t> seed_calls{0};
    std::atomic<std::uint64_t> two_opt_calls{0};
    std::atomic<std::uint64_t> three_opt_calls{0};
    std::atomic<std::uint64_t> full_calls{0};
    std::atomic<std::uint64_t> gpx2_calls{0};
    std::atomic<std::uint64_t> gpx2_improvements{0};
    std::atomic<std::uint64_t> gpx2_components{0};
};

// The KLS access of one solve, shared by reference count with the refined
// engine. Built whole by init_inprocess_kls (or by the worker processes'
// constructors); only the counters and the last error change afterwards.
// Dropping it shuts the pool down, resets the in-process engine and removes
// the workspace, in that order.
class KlsBackend {
public:
    KlsBackend() = default;
    ~KlsBackend();
    KlsBackend(const KlsBackend&) = delete;
    KlsBackend& operator=(const KlsBackend&) = delete;

    std::optional<CandidateArtifact> cached_artifact;  // received from a worker; absent in process
    std::vector<Tour> cached_seeds;                    // seed-race tours, winner first
    std::vector<SeedRaceAttempt> seed_race_attempts;   // report rows of the seed race
    std::optional<KlsWorkspace> workspace;             // present when this backend initialised the engine
    std::shared_ptr<KlsWorkerPool> worker_pool;        // present when workers serve polish and GPX2
    std::uint64_t dimension = 0;                       // as KLS reported it
    std::uint64_t precision = 0;                       // PRECISION of the KLS instance
    std::uint64_t runs = 0;                            // runs of every seed call
    KlsBackendCounters counters;
    bool in_process_initialised = false;  // resets the engine when dropped
    CandidateSetType candidate_set_type = CandidateSetType::Alpha;
    const KlsBridgeApi* bridge = &kls_engine_bridge();

    // Counts a failure the search tolerated and keeps its display text.
    void record_bridge_failure(const TspError& error);
    // Copy of the last recorded failure text, none when there was none.
    [[nodiscard]] std::optional<std::string> last_bridge_error() const;

private:
    mutable std::mutex last_error_mutex_;
    std::optional<std::string> last_bridge_error_;
};

// The backend's failure record under the names the callers use.
void record_bridge_failure(KlsBackend& backend, const TspError& error);
[[nodiscard]] std::optional<std::string> kls_last_bridge_error(const KlsBackend& backend);

// The one lock around every call into the in-process engine, whose state is
// process-wide. Taken by whoever calls the bridge; never held while another
// lock of the program is taken.
[[nodiscard]] std::unique_lock<std::mutex> lock_global_kls_mutex();

// Prepares the workspace and initialises the engine in process under the
// global lock. The workspace is removed on every failure after it was made.
[[nodiscard]] TspResult<std::shared_ptr<KlsBackend>> init_inprocess_kls(
    const std::filesystem::path& tsplib_path, const KlsParameterRecord& record,
    const KlsBridgeApi& bridge = kls_engine_bridge());

// A zero-filled output buffer of n ints for bridge tours.
[[nodiscard]] std::vector<std::int32_t> new_c_int_buffer(std::size_t n);

// `value` as an int, or the KlsBridge error "{label} {value} exceeds the C
// integer range".
[[nodiscard]] TspResult<std::int32_t> to_c_int(std::uint64_t value, std::string_view label = "dimension");

// Converts a whole tour; the first node out of int range fails with `label`.
[[nodiscard]] TspResult<std::vector<std::int32_t>> tour_to_c_ints(std::span<const std::uint64_t> nodes,
                                                                  std::string_view label);

// The bridge's 0-based tour as node indices; a negative entry fails with
// "KLS returned invalid node id {}". Range and permutation are the tour
// constructor's to check.
[[nodiscard]] TspResult<std::vector<std::uint64_t>> kls_tour_to_order(std::span<const std::int32_t> buffer);

// "KLS {operation} failed with status {status}: {text}" (the short form when
// the buffer's text is blank).
[[nodiscard]] TspError kls_failure_error(std::string_view operation, std::int32_t status,
                                         std::span<const char> error_buffer);

// Success when the costs agree, else "{label} cost disagreement: program
// computed {}, KLS reported {}".
[[nodiscard]] Result<void, TspError> check_cost_agreement(std::string_view label, std::int64_t program_cost,
                                                          std::int64_t kls_cost);

// "metric dimension {} does not match KLS dimension {}".
[[nodiscard]] TspError metric_dimension_mismatch_error(std::uint64_t metric_dimension,
                                                       std::uint64_t kls_dimension);

// "KLS returned an invalid dimension".
[[nodiscard]] TspError invalid_kls_dimension_error();

// A millisecond limit as the bridge's seconds (0 stays 0: no limit).
[[nodiscard]] constexpr double kls_seconds_from_ms(std::uint64_t ms) noexcept {
    return static_cast<double>(ms) / 1000.0;
}

}  // namespace trovane
