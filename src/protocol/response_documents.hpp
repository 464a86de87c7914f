// The answers of the program on standard output: the error document, the
// solve success document with its diagnostics block, and the printing of one
// document as one line. Every command's answer goes through print_document.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/effective_settings.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/protocol_error.hpp"

namespace trovane {

inline constexpr std::string_view engine_version = "0.1.0";

struct ErrorResponse {
    std::uint32_t schema_version = 1;
    std::string_view status = "error";
    std::optional<std::string> job_id;  // omitted when absent
    std::string_view code;
    std::string message;
    std::optional<std::string> field;  // omitted when absent
};

// The error document of a failure, with the job id when the step has one.
[[nodiscard]] ErrorResponse error_response(ProtocolError const& error,
                                           std::optional<std::string> job_id = std::nullopt);

void write_error_document(JsonWriter& writer, ErrorResponse const& response);

struct WorkerVariantStats {
    std::string candidate_set_type;
    std::uint64_t calls = 0;
    std::uint64_t improvements = 0;
    std::int64_t cumulative_gain = 0;
    double elapsed_seconds = 0.0;
};

struct SeedRaceAttempt {
    std::string candidate_set_type;
    std::string status;  // "success" or "error"
    std::optional<std::int64_t> cost;
    bool selected = false;
    std::optional<std::string> error;  // omitted when absent
};

// The diagnostics block, members in document order.
struct SolveDiagnostics {
    std::string solver_mode;
    std::uint64_t stats_runs = 0;
    std::uint64_t stats_iterations = 0;
    std::uint64_t stats_stopped_early_runs = 0;
    std::uint64_t stats_wall_time_budget_hits = 0;
    std::uint64_t stats_candidate_states = 0;
    std::uint64_t stats_local_search_calls = 0;
    std::uint64_t stats_scout_evaluations = 0;
    std::uint64_t stats_intensify_evaluations = 0;
    std::uint64_t stats_final_polish_evaluations = 0;
    std::uint64_t stats_accepted_moves = 0;
    std::uint64_t stats_global_best_updates = 0;
    std::uint64_t stats_learning_move_accepts = 0;
    std::uint64_t stats_learning_move_rejects = 0;
    std::uint64_t stats_adapter_candidate_pool_calls = 0;
    std::uint64_t stats_parallel_candidate_batches = 0;
    std::uint64_t stats_parallel_candidate_jobs = 0;
    double timing_candidate_construction_seconds = 0.0;
    double timing_scout_local_search_seconds = 0.0;
    double timing_intensify_local_search_seconds = 0.0;
    double timing_final_polish_seconds = 0.0;
    double timing_parallel_overhead_seconds = 0.0;
    std::optional<std::int64_t> lower_bound_floor;
    std::optional<std::int64_t> lower_bound_gap;
    std::optional<std::string_view> lower_bound_source;  // "complete_graph_degree_two"
    std::optional<std::int64_t> kls_lower_bound_estimate;
    std::string local_search_backend;
    std::uint64_t kls_parallel_workers = 0;
    std::uint64_t kls_internal_precision = 0;
    std::uint64_t kls_max_matrix_dimension = 0;
    std::uint64_t kls_parallel_requests = 0;
    std::uint64_t kls_max_parallel_requests = 0;
    std::vector<WorkerVariantStats> kls_worker_variants;
    std::uint64_t kls_seed_calls = 0;
    std::optional<std::uint64_t> kls_hybrid_seed_runs;
    std::optional<std::uint64_t> kls_hybrid_seed_time_limit_ms;
    std::optional<std::int64_t> kls_anchor_cost;
    std::uint64_t kls_search_calls = 0;
    std::uint64_t kls_2opt_calls = 0;
    std::uint64_t kls_3opt_calls = 0;
    std::uint64_t kls_full_calls = 0;
    std::uint64_t kls_work_units = 0;
    std::uint64_t kls_time_limit_hits = 0;
    std::uint64_t kls_work_limit_hits = 0;
    std::uint64_t kls_gpx2_calls = 0;
    std::uint64_t kls_gpx2_improvements = 0;
    std::uint64_t kls_gpx2_components = 0;
    std::uint64_t kls_skipped_requests = 0;
    std::uint64_t kls_bridge_failures = 0;
    std::optional<std::string> kls_bridge_last_error;
    std::string kls_seed_candidate_type;
    std::uint64_t kls_seed_race_alpha_max_dimension = 10000;
    std::vector<SeedRaceAttempt> kls_seed_race_attempts;
    std::string candidate_variant;
    std::uint64_t candidate_width_min = 0;
    double candidate_width_average = 0.0;
    std::uint64_t candidate_width_max = 0;
    bool optimum_proven_by_lower_bound = false;
    std::optional<std::int64_t> heavy_balanced_baseline_cost;
    std::optional<std::int64_t> heavy_fast_baseline_cost;
    std::optional<double> heavy_balanced_baseline_seconds;
    std::uint64_t heavy_refinement_runs = 0;
};

// What the solve pipeline hands back for the success document.
struct SolveOutcome {
    EffectiveSettings effective_settings;
    SolveDiagnostics diagnostics;
    std::vector<std::uint64_t> route;  // 0-based node indices in visiting order
    std::int64_t cost_scaled = 0;
    std::int64_t scale = 0;
    double elapsed_seconds = 0.0;
};

struct SolveResponse {
    std::uint32_t schema_version = 1;
    std::string_view status = "success";
    std::string job_id;
    std::vector<std::uint64_t> route;  // written as `route_indices`
    std::int64_t cost_scaled = 0;
    std::int64_t scale = 0;
    std::string profile;
    double elapsed_seconds = 0.0;
    std::string_view engine_version = trovane::engine_version;
    EffectiveSettings effective_settings;
    SolveDiagnostics diagnostics;
};

[[nodiscard]] SolveResponse build_solve_response(std::string job_id, SolveOutcome outcome);

void write_solve_response(JsonWriter& writer, SolveResponse const& response);

// Prints the finished document as one line on standard output with a single
// write. When the writer failed, prints "unable to serialize protocol
// response: {}" on standard error instead. Returns false when the line could
// not be written in full.
[[nodiscard]] bool print_document(JsonWriter const& writer);

// Exit code after printing an answer whose outcome has `exit_code`: a line
// that could not be written never leaves 0.
[[nodiscard]] constexpr std::uint32_t exit_code_after_print(std::uint32_t exit_code, bool printed) {
    return printed || exit_code != 0 ? exit_code : 2;
}

// Writes all of `text` to the file descriptor, resuming after interrupts and
// short writes; false when the descriptor refuses it.
[[nodiscard]] bool write_all_to(int fd, std::string_view text);

// Writes and prints the error document; returns the exit code to end with.
[[nodiscard]] std::uint32_t write_error_response(ErrorResponse const& response, std::uint32_t exit_code);

// Answers an exception that escaped a command's steps (memory ran out, most
// likely) with the error document of `code`, the job id when there is one,
// and the message `head` followed by what the exception says. When not even
// that document can be built, a fixed line without the job id and with the
// message "out of memory" goes out instead. Returns the exit code of `code`.
[[nodiscard]] std::uint32_t answer_escaped_exception(std::exception_ptr error, std::string_view code,
                                                     std::string_view head,
                                                     std::optional<std::string> const& job_id) noexcept;

}  // namespace trovane
