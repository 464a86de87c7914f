/*
 * Builds the protocol's JSON response documents and prints them to standard output, one document
 * per line. An error takes this path: `error_response` copies a `ProtocolError` into an
 * `ErrorResponse`, `write_error_document` serializes it into a `JsonWriter`, and `print_document`
 * prints the text, whose result `write_error_response` passes on to `exit_code_after_print`. A
 * successful solve is first repackaged by `build_solve_response` and then serialized by
 * `write_solve_response`. `answer_escaped_exception` tries the same error path, and if that throws
 * it writes a fixed-shape line from a stack buffer instead.
 */
#include "protocol/response_documents.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "common/escaped_exception.hpp"

namespace trovane {

// Returns true only once every byte is written, and returns true at once for empty text; any
// failure other than EINTR returns false and may leave part of the text already written.
bool write_all_to(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t const n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal interrupted the call, so the same remaining bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // A partial write only shrinks the view: if 100 bytes are pending and `write` returns 60,
        // the next pass sends the last 40.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// `code`, `message` and `field` are copied from the error, while `job_id` is moved in;
// `schema_version` and `status` keep whatever `ErrorResponse` itself sets.
ErrorResponse error_response(ProtocolError const& error, std::optional<std::string> job_id) {
    ErrorResponse out;
    out.job_id = std::move(job_id);
    out.code = error.code;
    out.message = error.message;
    out.field = error.field;
    return out;
}

// When `job_id` or `field` is absent, the member is left out of the document rather than written
// as null. The inner object opened after `key("error")` must be closed before the outer one.
void write_error_document(JsonWriter& w, ErrorResponse const& r) {
    w.begin_object();
    w.member_u64("schema_version", r.schema_version);
    w.member("status", r.status);
    if (r.job_id) w.member("job_id", *r.job_id);
    w.key("error");
    w.begin_object();
    w.member("code", r.code);
    w.member("message", r.message);
    if (r.field) w.member("field", *r.field);
    w.end_object();
    w.end_object();
}

// Moves the route, settings and diagnostics out of the outcome, so the caller's outcome is spent.
SolveResponse build_solve_response(std::string job_id, SolveOutcome outcome) {
    SolveResponse out;
    out.job_id = std::move(job_id);
    out.route = std::move(outcome.route);
    out.cost_scaled = outcome.cost_scaled;
    out.scale = outcome.scale;
    // The profile is copied before `effective_settings` is moved on the next lines; if the order
    // were swapped, it would be read from a moved-from object.
    out.profile = outcome.effective_settings.profile;
    out.elapsed_seconds = outcome.elapsed_seconds;
    out.effective_settings = std::move(outcome.effective_settings);
    out.diagnostics = std::move(outcome.diagnostics);
    return out;
}

// Writes the members in a fixed order, with the diagnostics as one nested object; the route is
// written as the `route_indices` array of node indices.
void write_solve_response(JsonWriter& w, SolveResponse const& r) {
    w.begin_object();
    w.member_u64("schema_version", r.schema_version);
    w.member("status", r.status);
    w.member("job_id", r.job_id);
    w.key("route_indices");
    w.begin_array();
    for (std::uint64_t node : r.route) w.u64_value(node);
    w.end_array();
    w.member_i64("cost_scaled", r.cost_scaled);
    w.member_i64("scale", r.scale);
    w.member("profile", r.profile);
    w.member_f64("elapsed_seconds", r.elapsed_seconds);
    w.member("engine_version", r.engine_version);
    w.key("effective_settings");
    write_effective_settings(w, r.effective_settings);

    SolveDiagnostics const& d = r.diagnostics;
    w.key("diagnostics");
    w.begin_object();
    w.member("solver_mode", d.solver_mode);
    w.member_u64("stats_runs", d.stats_runs);
    w.member_u64("stats_iterations", d.stats_iterations);
    w.member_u64("stats_stopped_early_runs", d.stats_stopped_early_runs);
    w.member_u64("stats_wall_time_budget_hits", d.stats_wall_time_budget_hits);
    w.member_u64("stats_candidate_states", d.stats_candidate_states);
    w.member_u64("stats_local_search_calls", d.stats_local_search_calls);
    w.member_u64("stats_scout_evaluations", d.stats_scout_evaluations);
    w.member_u64("stats_intensify_evaluations", d.stats_intensify_evaluations);
    w.member_u64("stats_final_polish_evaluations", d.stats_final_polish_evaluations);
    w.member_u64("stats_accepted_moves", d.stats_accepted_moves);
    w.member_u64("stats_global_best_updates", d.stats_global_best_updates);
    w.member_u64("stats_learning_move_accepts", d.stats_learning_move_accepts);
    w.member_u64("stats_learning_move_rejects", d.stats_learning_move_rejects);
    w.member_u64("stats_adapter_candidate_pool_calls", d.stats_adapter_candidate_pool_calls);
    w.member_u64("stats_parallel_candidate_batches", d.stats_parallel_candidate_batches);
    w.member_u64("stats_parallel_candidate_jobs", d.stats_parallel_candidate_jobs);
    w.member_f64("timing_candidate_construction_seconds", d.timing_candidate_construction_seconds);
    w.member_f64("timing_scout_local_search_seconds", d.timing_scout_local_search_seconds);
    w.member_f64("timing_intensify_local_search_seconds", d.timing_intensify_local_search_seconds);
    w.member_f64("timing_final_polish_seconds", d.timing_final_polish_seconds);
    w.member_f64("timing_parallel_overhead_seconds", d.timing_parallel_overhead_seconds);
    w.member_opt_i64("lower_bound_floor", d.lower_bound_floor);
    w.member_opt_i64("lower_bound_gap", d.lower_bound_gap);
    // This member is written as an explicit JSON null when no source is known, so the key is
    // always present.
    w.key("lower_bound_source");
    if (d.lower_bound_source) w.string_value(*d.lower_bound_source); else w.null_value();
    w.member_opt_i64("kls_lower_bound_estimate", d.kls_lower_bound_estimate);
    w.member("local_search_backend", d.local_search_backend);
    w.member_u64("kls_parallel_workers", d.kls_parallel_workers);
    w.member_u64("kls_internal_precision", d.kls_internal_precision);
    w.member_u64("kls_max_matrix_dimension", d.kls_max_matrix_dimension);
    w.member_u64("kls_parallel_requests", d.kls_parallel_requests);
    w.member_u64("kls_max_parallel_requests", d.kls_max_parallel_requests);
    w.key("kls_worker_variants");
    w.begin_array();
    for (WorkerVariantStats const& v : d.kls_worker_variants) {
        w.begin_object();
        w.member("candidate_set_type", v.candidate_set_type);
        w.member_u64("calls", v.calls);
        w.member_u64("improvements", v.improvements);
        w.member_i64("cumulative_gain", v.cumulative_gain);
        w.member_f64("elapsed_seconds", v.elapsed_seconds);
        w.end_object();
    }
    w.end_array();
    w.member_u64("kls_seed_calls", d.kls_seed_calls);
    w.member_opt_u64("kls_hybrid_seed_runs", d.kls_hybrid_seed_runs);
    w.member_opt_u64("kls_hybrid_seed_time_limit_ms", d.kls_hybrid_seed_time_limit_ms);
    w.member_opt_i64("kls_anchor_cost", d.kls_anchor_cost);
    w.member_u64("kls_search_calls", d.kls_search_calls);
    w.member_u64("kls_2opt_calls", d.kls_2opt_calls);
    w.member_u64("kls_3opt_calls", d.kls_3opt_calls);
    w.member_u64("kls_full_calls", d.kls_full_calls);
    w.member_u64("kls_work_units", d.kls_work_units);
    w.member_u64("kls_time_limit_hits", d.kls_time_limit_hits);
    w.member_u64("kls_work_limit_hits", d.kls_work_limit_hits);
    w.member_u64("kls_gpx2_calls", d.kls_gpx2_calls);
    w.member_u64("kls_gpx2_improvements", d.kls_gpx2_improvements);
    w.member_u64("kls_gpx2_components", d.kls_gpx2_components);
    w.member_u64("kls_skipped_requests", d.kls_skipped_requests);
    w.member_u64("kls_bridge_failures", d.kls_bridge_failures);
    w.member_opt_string("kls_bridge_last_error", d.kls_bridge_last_error);
    w.member("kls_seed_candidate_type", d.kls_seed_candidate_type);
    w.member_u64("kls_seed_race_alpha_max_dimension", d.kls_seed_race_alpha_max_dimension);
    w.key("kls_seed_race_attempts");
    w.begin_array();
    // Writes one object per attempt, in stored order.
    for (SeedRaceAttempt const& a : d.kls_seed_race_attempts) {
        w.begin_object();
        w.member("candidate_set_type", a.candidate_set_type);
        w.member("status", a.status);
        w.member_opt_i64("cost", a.cost);
        w.member_bool("selected", a.selected);
        // Unlike `lower_bound_source`, an absent error leaves the member out entirely.
        if (a.error) w.member("error", *a.error);
        w.end_object();
    }
    w.end_array();
    w.member("candidate_variant", d.candidate_variant);
    w.member_u64("candidate_width_min", d.candidate_width_min);
    w.member_f64("candidate_width_average", d.candidate_width_average);
    w.member_u64("candidate_width_max", d.candidate_width_max);
    w.member_bool("optimum_proven_by_lower_bound", d.optimum_proven_by_lower_bound);
    w.member_opt_i64("heavy_balanced_baseline_cost", d.heavy_balanced_baseline_cost);
    w.member_opt_i64("heavy_fast_baseline_cost", d.heavy_fast_baseline_cost);
    w.member_opt_f64("heavy_balanced_baseline_seconds", d.heavy_balanced_baseline_seconds);
    w.member_u64("heavy_refinement_runs", d.heavy_refinement_runs);
    w.end_object();
    w.end_object();
}

// Returns false only when writing to standard output fails. A serialization error goes to standard
// error instead, and true is returned because nothing was due on standard output.
bool print_document(JsonWriter const& writer) {
    if (writer.error()) {
        std::string const line = "unable to serialize protocol response: " + *writer.error() + "\n";
        (void)write_all_to(STDERR_FILENO, line);
        return true;  // nothing was due on standard output
    }
    // The document and its trailing newline are assembled into one buffer, so both reach standard
    // output through one `write_all_to` call.
    std::string line;
    line.reserve(writer.text().size() + 1);
    line.append(writer.text());
    line.push_back('\n');
    return write_all_to(STDOUT_FILENO, line);
}

// The exit code is chosen by the caller, and `exit_code_after_print` also receives the print
// result.
std::uint32_t write_error_response(ErrorResponse const& response, std::uint32_t exit_code) {
    JsonWriter writer;
    write_error_document(writer, response);
    return exit_code_after_print(exit_code, print_document(writer));
}

// Must not throw. It first tries the ordinary path with the message `head` plus the exception's
// description; if anything there throws, it falls back to a line built without heap allocation.
// The fallback line carries no `job_id`.
std::uint32_t answer_escaped_exception(std::exception_ptr error, std::string_view code, std::string_view head,
                                       std::optional<std::string> const& job_id) noexcept {
    std::uint32_t const exit_code = protocol_exit_code(code);
    try {
        return write_error_response(
            error_response(make_protocol_error(code, std::string(head) + describe_exception(error)), job_id),
            exit_code);
    } catch (...) {
    }
    // Built on the stack: the codes are short fixed texts.
    std::string_view const parts[] = {R"({"schema_version":1,"status":"error","error":{"code":")", code,
                                      R"(","message":")", kOutOfMemoryText, "\"}}\n"};
    // Fixed 160-character buffer, zero-initialized; `size` counts how much of it is filled.
    std::array<char, 160> line{};
    std::size_t size = 0;
    for (std::string_view part : parts) {
        // Each part is cut to the space that remains, so copying never runs past the buffer. With
        // 150 characters filled, a 20-character part keeps only its first 10, and every later part
        // becomes empty.
        part = part.substr(0, line.size() - size);
        std::copy(part.begin(), part.end(), line.begin() + static_cast<std::ptrdiff_t>(size));
        size += part.size();
    }
    // If the parts were cut, the printed line lacks its closing braces and its newline.
    return exit_code_after_print(exit_code, write_all_to(STDOUT_FILENO, std::string_view(line.data(), size)));
}

}  // namespace trovane
