// The solve driver behind `solve-json`: reads the request's problem file
// back, starts KLS, turns KLS's candidates into the candidate graph, gathers
// seed tours, runs the refined engine and assembles the outcome with its
// diagnostics. The engine is passed in, so that the shipped handler binds the
// refined engine and tests bind a double. Called once per request by the
// solve-json handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/candidate_artifact.hpp"
#include "common/kls_parameter_record.hpp"
#include "common/result.hpp"
#include "common/tsp_error.hpp"
#include "core/refined_search.hpp"
#include "instance/problem_instance.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "protocol/response_documents.hpp"
#include "protocol/settings.hpp"

namespace trovane {

// One solve as the handler hands it over.
struct SolveJob {
    ResolvedSettings settings;
    KlsParameterRecord kls_parameters;  // the request's `kls` group, candidate-set type and seed
    std::filesystem::path problem_path;  // the request's TSPLIB file
    std::vector<std::filesystem::path> tour_files;  // extra KLS start-tour files; the handler passes none
    std::filesystem::path executable_path;  // started with --kls-worker for worker processes
    std::uint64_t hybrid_seed_runs = 10;  // KLS runs of each seed-race variant, bounded to 1..20
    bool hybrid_seed_race = false;       // solver mode hybrid_refined
};

// The search failed: answered as search_failure with this text.
struct SearchFailure {
    std::string message;
};

// KLS handed back something the program cannot use (an invalid tour or
// candidate set): a fault of KLS, not of the request; answered as kls_failure
// with this text.
struct KlsOutputFault {
    std::string message;
};

using SolveError = std::variant<TspError, SearchFailure, KlsOutputFault>;

// The part of a solve an escaping exception came from; it picks the error
// the exception is answered with.
enum class SolveStage : std::uint8_t {
    reading_problem,  // the problem file read back: an I/O error (initialization_failure)
    kls_start_up,     // KLS started and its candidates exported: a KLS error (kls_failure)
    search,           // candidate graph, seeds, refined search, outcome: a search failure
};

// The error of an exception (an allocation failure, most likely) that
// escaped `stage` of the solve.
[[nodiscard]] SolveError escaped_solve_error(SolveStage stage, std::exception_ptr error);

using RefinedSearchFn = std::function<Result<RefinedSearchOutcome, RefinedEngineError>(
    SearchContext const&, std::vector<Tour>, EngineConfig)>;

using SolveClock = std::chrono::steady_clock;

// Classes an error that arose from KLS's output (an invalid tour or candidate
// set is KLS's fault: kls_failure) or from the program's own tours (a search
// failure); any other error passes unchanged.
[[nodiscard]] SolveError from_kls_output(TspError error);
[[nodiscard]] SolveError from_own_tours(TspError error);

// Runs the whole solve with `engine` as the refined search. Everything it
// creates (the KLS backend, its workspace, threads, worker processes) is
// released before it returns, also when an exception escapes a step: that
// becomes the error of its stage.
[[nodiscard]] Result<SolveOutcome, SolveError> run_solve_pipeline(SolveJob job, RefinedSearchFn const& engine,
                                                                  const KlsBridgeApi& bridge = kls_engine_bridge());

// Largest KLS matrix dimension of each KLS instance when `kls_workers`
// workers share the allowance with the in-process engine.
[[nodiscard]] std::uint64_t kls_matrix_limit(std::uint64_t kls_workers, std::uint64_t record_limit);

// `hybrid_seed_runs` bounded to 1..20.
[[nodiscard]] std::uint64_t race_runs(std::uint64_t hybrid_seed_runs);

// What is left of `budget_seconds` after `elapsed`; zero when it is used up.
[[nodiscard]] WallDuration remaining_time_after(SolveClock::duration elapsed, double budget_seconds);

// The KLS seed time limit in milliseconds: 0 (none) when the budget does not
// cover the solve, else what is left of it, at least 1.
[[nodiscard]] std::uint64_t seed_time_limit_ms(bool budget_covers_solve, std::optional<double> max_seconds,
                                               SolveClock::duration elapsed);

// The candidate-set type KLS runs with in `refined` mode: the Delaunay types
// need plane coordinates, so other problems get ALPHA up to 10000 nodes and
// POPMUSIC above.
[[nodiscard]] CandidateSetType refined_candidate_set_type(CandidateSetType requested,
                                                          std::string_view edge_weight_type, std::uint64_t dimension);

// Sorted by (cost, hash), consecutive equal hashes collapsed to the first.
[[nodiscard]] std::vector<Tour> normalise_seed_list(std::vector<Tour> seeds);

// The instance fingerprint with the lower bound mixed in.
[[nodiscard]] std::uint64_t bound_fingerprint(std::uint64_t fingerprint, std::optional<std::int64_t> lower_bound);

// The diagnostics of a finished solve.
struct DiagnosticsInputs {
    bool hybrid = false;
    std::uint64_t matrix_limit = 0;
    std::uint64_t race_runs = 0;
    std::uint64_t seed_time_limit_ms = 0;
    std::optional<std::int64_t> anchor_cost;
};
[[nodiscard]] SolveDiagnostics build_solve_diagnostics(const DiagnosticsInputs& inputs, const KlsBackend& backend,
                                                       const CandidateArtifact& artifact,
                                                       const ProblemInstance& instance, std::int64_t final_cost,
                                                       const EngineDiagnostics& engine);

}  // namespace trovane
