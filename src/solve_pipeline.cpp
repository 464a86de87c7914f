/*
 * Runs one solve from a prepared job: reads the problem file back and parses it, starts KLS,
 * builds the candidate graph, search context and seed list in prepare_search, attaches the worker
 * pool, then runs either the heavy sequence or the engine and assembles the outcome and
 * diagnostics. KLS starts one of two ways: the hybrid seed race supplies both the backend and the
 * pool, while refined mode starts KLS in process and optionally spawns pool workers.
 * run_solve_steps and prepare_search share a `stage` reference that run_solve_pipeline's catch
 * reads to classify an escaped exception. They also share a DiagnosticsInputs that is filled along
 * the way and read when the diagnostics are built.
 */
#include "solve_pipeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "candidate_graph/build_candidate_graph.hpp"
#include "core/search_context.hpp"
#include "heavy_sequence.hpp"
#include "kls_bridge/kls_clients.hpp"
#include "kls_bridge/kls_export.hpp"
#include "kls_bridge/kls_tour_file.hpp"
#include "kls_parallel/seed_race.hpp"
#include "kls_parallel/worker_pool.hpp"
#include "protocol/effective_settings.hpp"
#include "tour/seed_tours.hpp"
#include "tsplib/tsplib.hpp"

namespace trovane {

namespace {

// Texts of the solve driver.
namespace text {
constexpr std::string_view no_seed_tours = "no valid seed tours were produced";
constexpr std::string_view refined_failed = "Refined search failed: ";
constexpr std::string_view backend_mutex = "KLS_1_0_0_FFI_SELECTIVE_MUTEX";
constexpr std::string_view nearest_fallback = "NEAREST_FALLBACK";
constexpr std::string_view lower_bound_source = "complete_graph_degree_two";
constexpr std::string_view backend_pool = "KLS_1_0_0_FFI_SELECTIVE_PROCESS_POOL";
}  // namespace text

constexpr std::uint64_t kMatrixAllowance = 536870912;  // entries shared by all KLS instances
// The per-instance matrix dimension never drops below this floor from the allowance split alone; a
// smaller record limit can still lower it.
constexpr std::uint64_t kMatrixLimitFloor = 2000;
// The overall cap on the per-instance matrix dimension, applied after the floor and the record
// limit.
constexpr std::uint64_t kMatrixLimitCeiling = 20000;
// Up to this many nodes, a non-plane problem that asked for a Delaunay type gets ALPHA; above it,
// it gets POPMUSIC.
constexpr std::uint64_t kDelaunayReplacementAlphaMax = 10000;

Failure<SolveError> solve_fail(SolveError error) { return Failure<SolveError>{std::move(error)}; }

// Exactly these two kinds mean a tour or candidate set was invalid. The callers below blame that
// on whoever produced the data, not on the request.
bool is_internal_fault(const TspError& error) {
    return error.kind() == TspErrorKind::InvalidTour || error.kind() == TspErrorKind::InvalidCandidateFile;
}

}  // namespace

// An invalid tour or candidate file from KLS becomes KlsOutputFault, answered as kls_failure.
// Every other TspError, such as I/O or parse errors, passes through as is.
SolveError from_kls_output(TspError error) {
    if (is_internal_fault(error)) return KlsOutputFault{fmt_tsp_error(error)};
    return error;
}

// The same two kinds arising from this program's own tours become a SearchFailure instead.
SolveError from_own_tours(TspError error) {
    if (is_internal_fault(error)) return SearchFailure{fmt_tsp_error(error)};
    return error;
}

namespace {

double nanos_to_seconds(uint128 nanos) { return static_cast<double>(nanos) / 1e9; }

// A code absent from the engine's counter map reads as 0, so a diagnostics field never depends on
// whether the engine reported that counter.
std::uint64_t counter_or_zero(const CounterMap& counters, std::uint16_t code) {
    auto const it = counters.find(code);
    return it == counters.end() ? 0 : it->second;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    // On overflow the sum saturates at the uint64 maximum instead of wrapping, so the summed KLS
    // call counts stay monotone.
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Overflow with a negative b means the true difference is above the int64 range, so it
    // saturates at max. Otherwise it is below the range and saturates at min.
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

std::string ascii_upper_trimmed(std::string_view text) {
    // Trims only the six C whitespace characters and uppercases only ASCII a-z, so " euc_2d\n"
    // becomes "EUC_2D". Other bytes are copied unchanged.
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

TspResult<std::string> read_problem_text(const std::filesystem::path& path) {
    // With O_CLOEXEC the descriptor is not inherited by processes the program later execs, such as
    // the pool workers.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(TspError::io(last_os_error()));
    std::string text;
    char buffer[65536];
    // Reads in 64 KiB chunks until read returns 0, so a file of any size is appended whole. A read
    // interrupted by a signal (EINTR) is retried, not treated as an error.
    while (true) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // errno is captured before close, because close may overwrite it and the reported
            // error must be the read's.
            std::error_code const error = last_os_error();
            ::close(fd);
            return fail(TspError::io(error));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

std::uint64_t kls_matrix_limit(std::uint64_t kls_workers, std::uint64_t record_limit) {
    // One share of the allowance goes to each worker plus one for the in-process engine. The +1 is
    // skipped at the uint64 maximum so it cannot wrap to 0.
    std::uint64_t const w = kls_workers == std::numeric_limits<std::uint64_t>::max() ? kls_workers : kls_workers + 1;
    // When there are more shares than entries each share is 0, which the floor below lifts to
    // 2000.
    std::uint64_t const q = w > kMatrixAllowance ? 0 : kMatrixAllowance / w;
    // floor(sqrt(q/2)). With 3 workers, w=4, q=134217728 and the root is 8192. With no workers,
    // q=536870912 and the root is 16384, which the ceiling then cuts to 20000 only when it is
    // larger.
    double const root = std::floor(std::sqrt(2.0 * static_cast<double>(q) * 0.25));
    std::uint64_t r = 0;
    if (root >= 18446744073709551616.0) {
        r = std::numeric_limits<std::uint64_t>::max();
    } else if (root > 0.0) {
        r = static_cast<std::uint64_t>(root);
    }
    // The floor is applied before the record limit and the ceiling, so a record limit of 1500
    // still yields 1500.
    return std::min({std::max(r, kMatrixLimitFloor), record_limit, kMatrixLimitCeiling});
}

// A request of 0 becomes 1 run and a request of 50 becomes 20.
std::uint64_t race_runs(std::uint64_t hybrid_seed_runs) { return std::clamp<std::uint64_t>(hybrid_seed_runs, 1, 20); }

WallDuration remaining_time_after(SolveClock::duration elapsed, double budget_seconds) {
    using namespace std::chrono;
    // The budget is converted to whole nanoseconds first, so the comparison and subtraction happen
    // in integer nanoseconds.
    auto const budget = duration_cast<nanoseconds>(duration<double>(budget_seconds));
    auto const spent = duration_cast<nanoseconds>(elapsed);
    // A budget already spent or overrun gives a zero duration, never a negative one.
    if (spent >= budget) return WallDuration{};
    auto const left = budget - spent;
    // Splits the remainder into whole seconds plus leftover nanoseconds. A 2.5 s budget after 0.7
    // s gives {1, 800000000}.
    auto const seconds = duration_cast<std::chrono::seconds>(left);
    return WallDuration{static_cast<std::uint64_t>(seconds.count()),
                        static_cast<std::uint32_t>((left - seconds).count())};
}

std::uint64_t seed_time_limit_ms(bool budget_covers_solve, std::optional<double> max_seconds,
                                 SolveClock::duration elapsed) {
    if (!budget_covers_solve || !max_seconds) return 0;
    WallDuration const left = remaining_time_after(elapsed, *max_seconds);
    std::uint64_t ms = 0;
    // {1, 800000000} gives 1000 + 800 = 1800 ms. Sub-millisecond nanoseconds are dropped, and
    // overflow saturates at the uint64 maximum.
    if (__builtin_mul_overflow(left.seconds, std::uint64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, std::uint64_t{left.nanos / 1000000}, &ms)) {
        ms = std::numeric_limits<std::uint64_t>::max();
    }
    // Since 0 means no limit, a budget that is used up still yields 1 ms rather than an unbounded
    // seed search.
    return ms == 0 ? 1 : ms;
}

CandidateSetType refined_candidate_set_type(CandidateSetType requested, std::string_view edge_weight_type,
                                            std::uint64_t dimension) {
    // Only the two Delaunay types are ever replaced; every other requested type is returned
    // unchanged.
    if (requested != CandidateSetType::Delaunay && requested != CandidateSetType::DelaunayPure) return requested;
    std::string const type = ascii_upper_trimmed(edge_weight_type);
    // The weight type is compared after trimming and uppercasing, so lowercase or padded plane
    // types keep Delaunay.
    if (type == "EXACT_2D" || type == "EUC_2D") return requested;
    // A non-plane problem of dimension 10000 gets ALPHA, and one of 10001 gets POPMUSIC.
    return dimension <= kDelaunayReplacementAlphaMax ? CandidateSetType::Alpha : CandidateSetType::Popmusic;
}

std::vector<Tour> normalise_seed_list(std::vector<Tour> seeds) {
    // The stable sort by cost then hash puts the cheapest tour first. Costs (5,h1), (3,h2),
    // (3,h2), (4,h3) order as (3,h2), (3,h2), (4,h3), (5,h1).
    std::stable_sort(seeds.begin(), seeds.end(), [](const Tour& a, const Tour& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.hash < b.hash;
    });
    // std::unique drops only adjacent duplicates, so the example shrinks to (3,h2), (4,h3),
    // (5,h1). Equal hashes separated by another tour are both kept.
    auto const last = std::unique(seeds.begin(), seeds.end(), [](const Tour& a, const Tour& b) { return a.hash == b.hash; });
    seeds.erase(last, seeds.end());
    return seeds;
}

std::uint64_t bound_fingerprint(std::uint64_t fingerprint, std::optional<std::int64_t> lower_bound) {
    // Without a lower bound the fingerprint is returned unchanged. With one, it is XORed in and
    // multiplied with wrap-around modulo 2^64.
    if (!lower_bound) return fingerprint;
    return (fingerprint ^ static_cast<std::uint64_t>(*lower_bound)) * 0x100000001b3ULL;
}

SolveDiagnostics build_solve_diagnostics(const DiagnosticsInputs& inputs, const KlsBackend& backend,
                                         const CandidateArtifact& artifact, const ProblemInstance& instance,
                                         std::int64_t final_cost, const EngineDiagnostics& engine) {
    SolveDiagnostics d;
    d.solver_mode = inputs.hybrid ? "hybrid_refined" : "refined";
    d.stats_runs = engine.runs;
    d.stats_iterations = engine.iterations;
    d.stats_stopped_early_runs = engine.stopped_early_runs;
    d.stats_wall_time_budget_hits = engine.wall_time_budget_hits;
    d.stats_candidate_states = engine.candidate_states;
    d.stats_local_search_calls = engine.local_search_calls;
    d.stats_scout_evaluations = engine.scout_evaluations;
    d.stats_intensify_evaluations = engine.intensify_evaluations;
    d.stats_final_polish_evaluations = engine.final_polish_evaluations;
    d.stats_accepted_moves = engine.accepted_moves;
    d.stats_global_best_updates = engine.global_best_updates;
    d.stats_learning_move_accepts = engine.learning_move_accepts;
    d.stats_learning_move_rejects = engine.learning_move_rejects;
    d.stats_adapter_candidate_pool_calls = engine.adapter_candidate_pool_calls;
    d.stats_parallel_candidate_batches = engine.parallel_candidate_batches;
    d.stats_parallel_candidate_jobs = engine.parallel_candidate_jobs;
    d.timing_candidate_construction_seconds = nanos_to_seconds(engine.candidate_construction_nanos);
    d.timing_scout_local_search_seconds = nanos_to_seconds(engine.scout_local_search_nanos);
    d.timing_intensify_local_search_seconds = nanos_to_seconds(engine.intensify_local_search_nanos);
    d.timing_final_polish_seconds = nanos_to_seconds(engine.final_polish_nanos);
    d.timing_parallel_overhead_seconds = nanos_to_seconds(engine.parallel_overhead_nanos);

    // The floor, gap, source and optimum flag are set only when the instance has a lower bound.
    // The gap saturates rather than overflows, and the optimum is claimed only when the final cost
    // equals the bound exactly.
    if (instance.lower_bound) {
        d.lower_bound_floor = instance.lower_bound;
        d.lower_bound_gap = saturating_sub(final_cost, *instance.lower_bound);
        d.lower_bound_source = text::lower_bound_source;
        d.optimum_proven_by_lower_bound = final_cost == *instance.lower_bound;
    }
    d.kls_lower_bound_estimate = artifact.lower_bound;

    // Without a worker pool every pool figure is 0 and the lists are empty.
    d.local_search_backend = std::string(text::backend_mutex);
    d.kls_internal_precision = backend.precision;
    d.kls_max_matrix_dimension = inputs.matrix_limit;
    // The pool backend name and pool figures replace the mutex defaults only when a pool exists
    // with at least one slot.
    if (backend.worker_pool && backend.worker_pool->slot_count() > 0) {
        KlsWorkerPool& pool = *backend.worker_pool;
        d.local_search_backend = std::string(text::backend_pool);
        d.kls_parallel_workers = pool.slot_count();
        d.kls_parallel_requests = pool.remote_requests.load();
        d.kls_max_parallel_requests = pool.peak_busy.load();
        d.kls_worker_variants = pool.snapshot();
    }

    d.kls_seed_calls = backend.counters.seed_calls.load();
    // The race figures are reported only in hybrid mode; in refined mode those fields keep their
    // defaults.
    if (inputs.hybrid) {
        d.kls_hybrid_seed_runs = inputs.race_runs;
        d.kls_hybrid_seed_time_limit_ms = inputs.seed_time_limit_ms;
    }
    d.kls_anchor_cost = inputs.anchor_cost;
    d.kls_2opt_calls = backend.counters.two_opt_calls.load();
    d.kls_3opt_calls = backend.counters.three_opt_calls.load();
    d.kls_full_calls = backend.counters.full_calls.load();
    // Sums the 2-opt, 3-opt and full call counts, saturating at each step.
    d.kls_search_calls = saturating_add(saturating_add(d.kls_2opt_calls, d.kls_3opt_calls), d.kls_full_calls);
    d.kls_work_units = counter_or_zero(engine.kls_counters, kKlsWorkUnits);
    d.kls_time_limit_hits = counter_or_zero(engine.kls_counters, kKlsTimeLimitHits);
    d.kls_work_limit_hits = counter_or_zero(engine.kls_counters, kKlsWorkLimitHits);
    d.kls_gpx2_calls = backend.counters.gpx2_calls.load();
    d.kls_gpx2_improvements = backend.counters.gpx2_improvements.load();
    d.kls_gpx2_components = backend.counters.gpx2_components.load();
    d.kls_skipped_requests = counter_or_zero(engine.kls_counters, kKlsSkippedRequests);
    d.kls_bridge_failures = backend.counters.bridge_failures.load();
    d.kls_bridge_last_error = kls_last_bridge_error(backend);
    d.kls_seed_candidate_type = std::string(candidate_set_type_name(backend.candidate_set_type));
    d.kls_seed_race_attempts = backend.seed_race_attempts;

    const CandidateGraph& graph = *instance.graph;
    // A graph with no backend name is reported as the nearest-neighbour fallback.
    d.candidate_variant = graph.backend ? *graph.backend : std::string(text::nearest_fallback);
    const auto& lists = *graph.lists;
    // With no candidate lists the width fields keep their defaults, which also avoids dividing by
    // zero for the average.
    if (!lists.empty()) {
        std::uint64_t min = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t max = 0;
        std::uint64_t sum = 0;
        for (const auto& list : lists) {
            min = std::min<std::uint64_t>(min, list.size());
            max = std::max<std::uint64_t>(max, list.size());
            sum += list.size();
        }
        d.candidate_width_min = min;
        d.candidate_width_max = max;
        d.candidate_width_average = static_cast<double>(sum) / static_cast<double>(lists.size());
    }
    return d;
}

namespace {

// What the search starts from; built from KLS's candidates and seeds.
struct SearchStart {
    CandidateArtifact artifact;  // without rows unless the heavy sequence reads them
    ProblemInstance instance;
    SearchContext context;
    std::optional<Tour> anchor;  // the race winner's tour in hybrid mode
    std::vector<Tour> seeds;     // normalised, never empty
};

// The candidate graph, the search context and the seed list over a started
// backend; needs no KLS worker of the pool.
Result<SearchStart, SolveError> prepare_search(const SolveJob& job, const std::shared_ptr<KlsBackend>& backend,
                                               Metric metric_in, std::uint64_t n, DiagnosticsInputs& inputs,
                                               SolveStage& stage) {
    const ResolvedSettings& settings = job.settings;
    // The backend's dimension must equal the parsed metric's, since the export and candidate graph
    // index nodes by that count.
    if (backend->dimension != n) {
        return solve_fail(SearchFailure{"KLS dimension " + std::to_string(backend->dimension) +
                                        " differs from parsed metric dimension " + std::to_string(n)});
    }

    auto artifact = export_kls_candidate_artifact(*backend);
    if (!artifact) return solve_fail(from_kls_output(std::move(artifact).error()));
    // Switches to search only after the export, so a failure or exception during export still
    // counts as KLS start-up.
    stage = SolveStage::search;
    auto built = build_candidate_graph(std::move(metric_in), *artifact, settings.candidate_graph);
    if (!built) return solve_fail(from_kls_output(std::move(built).error()));
    // Only the heavy sequence reads the KLS lists again; other solves keep the
    // artifact's scalars and release its rows, which at a million nodes hold
    // hundreds of megabytes for the whole search.
    if (settings.profile != Profile::heavy) std::vector<CandidateRow>().swap(artifact->rows);
    ProblemInstance instance = std::move(built).value();
    // The instance's bound and bound fingerprint come from the graph just built; they feed the
    // search context created next.
    instance.lower_bound = instance.graph->lower_bound;
    instance.bound_fingerprint = bound_fingerprint(instance.fingerprint, instance.lower_bound);
    // The metric and graph are held through these shared pointers so they stay usable below while
    // the instance is moved into SearchStart.
    std::shared_ptr<const Metric> const metric = instance.metric;
    std::shared_ptr<const CandidateGraph> const graph = instance.graph;
    SearchContext context = new_search_context(instance, std::make_shared<KlsBackendCooperation>(backend),
                                               settings.adapter_cooperation);

    // The race's winner is the anchor; all race tours seed the search,
    // then the tour files' tours, then the candidate walks.
    std::optional<Tour> anchor;
    std::vector<Tour> seeds;
    // In hybrid mode the race's best tour becomes the anchor, its cost is recorded for
    // diagnostics, and the backend's cached race tours start the seed list.
    if (job.hybrid_seed_race) {
        auto found = find_kls_seed(*backend, *metric, inputs.seed_time_limit_ms);
        if (!found) return solve_fail(from_kls_output(std::move(found).error()));
        anchor = std::move(found).value();
        inputs.anchor_cost = anchor->cost;
        seeds = backend->cached_seeds;
    }
    if (auto added = append_tour_file_seeds(job.tour_files, *metric, seeds); !added) {
        return solve_fail(std::move(added).error());
    }
    // Hybrid mode may ask for zero candidate walks because the race already supplied seeds;
    // refined mode always builds at least one.
    std::uint64_t const walk_count =
        job.hybrid_seed_race ? settings.seed_count : std::max<std::uint64_t>(settings.seed_count, 1);
    auto walks = build_seed_tours(*metric, *graph, walk_count, job.kls_parameters.seed);
    if (!walks) return solve_fail(from_own_tours(std::move(walks).error()));
    for (Tour& walk : walks.value()) seeds.push_back(std::move(walk));
    seeds = normalise_seed_list(std::move(seeds));
    // Duplicates are merged by hash before the emptiness check, so only a list with no tours at
    // all fails here.
    if (seeds.empty()) return solve_fail(SearchFailure{std::string(text::no_seed_tours)});
    return SearchStart{std::move(*artifact), std::move(instance), std::move(context), std::move(anchor),
                       std::move(seeds)};
}

// The steps of the solve; `stage` follows them for an exception that escapes.
Result<SolveOutcome, SolveError> run_solve_steps(SolveJob job, RefinedSearchFn const& engine,
                                                 const KlsBridgeApi& bridge, SolveStage& stage) {
    SolveClock::time_point const start = SolveClock::now();
    const ResolvedSettings& settings = job.settings;

    auto text = read_problem_text(job.problem_path);
    if (!text) return solve_fail(std::move(text).error());
    auto parsed = parse_tsplib(*text);
    if (!parsed) return solve_fail(std::move(parsed).error());
    // The raw file text is released once parsed, so only the metric stays in memory for the rest
    // of the solve.
    text = std::string();
    std::uint64_t const n = metric_dimension(parsed->metric);

    // The wall budget is split across start-up and search only when its scope is the whole solve
    // and a maximum is set.
    bool const budget_covers_solve = settings.wall_time_scope == WallTimeScope::solve && settings.max_seconds;
    DiagnosticsInputs inputs;
    inputs.hybrid = job.hybrid_seed_race;
    inputs.matrix_limit = kls_matrix_limit(settings.kls_workers, job.kls_parameters.max_matrix_dimension);
    inputs.race_runs = race_runs(job.hybrid_seed_runs);
    // The seed limit is measured after reading and parsing, so the race gets only what remains of
    // the budget.
    inputs.seed_time_limit_ms = seed_time_limit_ms(budget_covers_solve, settings.max_seconds, SolveClock::now() - start);

    stage = SolveStage::kls_start_up;
    std::shared_ptr<KlsBackend> backend;
    PoolWorkers pool;
    if (job.hybrid_seed_race) {
        SeedRaceJob race{job.kls_parameters, job.problem_path, job.executable_path, settings.kls_workers,
                         parsed->edge_weight_type, inputs.matrix_limit, inputs.race_runs, inputs.seed_time_limit_ms};
        auto raced = run_kls_seed_race(race, parsed->metric);
        if (!raced) return solve_fail(from_kls_output(std::move(raced).error()));
        backend = std::move(raced->backend);
        pool = std::move(raced->pool);
    } else {
        // Refined mode adjusts a copy of the record: it swaps Delaunay types for non-plane
        // problems and sets the shared matrix limit before starting KLS in process.
        KlsParameterRecord record = job.kls_parameters;
        record.candidate_set_type = refined_candidate_set_type(record.candidate_set_type, parsed->edge_weight_type, n);
        record.max_matrix_dimension = inputs.matrix_limit;
        auto started = init_inprocess_kls(job.problem_path, record, bridge);
        if (!started) return solve_fail(std::move(started).error());
        backend = std::move(started).value();
        // Pool workers are started only for a positive worker count. They take the in-process
        // backend's precision and dimension so all instances agree.
        if (settings.kls_workers > 0) {
            record.precision = backend->precision;
            pool.dimension = backend->dimension;
            auto spawned = start_pool_workers(pool, job.executable_path, job.problem_path, record, settings.kls_workers);
            if (!spawned) return solve_fail(std::move(spawned).error());
        }
    }

    // The pool's workers set KLS up while the candidate graph and the seeds
    // are built; their ready frames are read before anything built here can
    // end the solve, so a worker that fails to start is still the error.
    auto prepared = prepare_search(job, backend, std::move(parsed->metric), n, inputs, stage);
    // While the pool is attached the stage is forced to KLS start-up, so an exception there is
    // answered as a KLS error. The search stage is restored afterwards.
    SolveStage const prepared_stage = stage;
    stage = SolveStage::kls_start_up;
    if (auto attached = attach_pool(*backend, std::move(pool)); !attached) {
        return solve_fail(std::move(attached).error());
    }
    stage = prepared_stage;
    if (!prepared) return solve_fail(std::move(prepared).error());
    auto& [artifact, instance, context, anchor, seeds] = *prepared;

    SolveClock::time_point const refine_start = SolveClock::now();
    EngineConfig config = settings.engine;
    // The engine gets only what is left of the solve budget after start-up and preparation.
    // Otherwise the engine config is left as settings give it.
    if (budget_covers_solve) config.max_seconds = remaining_time_after(refine_start - start, *settings.max_seconds);

    std::optional<HeavyValues> heavy;
    RefinedSearchOutcome result;
    if (settings.profile == Profile::heavy) {
        HeavyInputs heavy_inputs{&job, backend->cached_seeds, &artifact, &context, std::move(config), refine_start,
                                 std::move(seeds)};
        auto sequence = run_heavy_sequence(std::move(heavy_inputs), engine);
        if (!sequence) return solve_fail(std::move(sequence).error());
        result = std::move(sequence->result);
        heavy = sequence->values;
    } else {
        auto searched = engine(context, std::move(seeds), std::move(config));
        if (!searched) {
            return solve_fail(SearchFailure{std::string(text::refined_failed) +
                                            std::string(fmt_refined_engine_error(searched.error()))});
        }
        result = std::move(searched).value();
    }

    // The race anchor wins only when strictly cheaper than the engine's best; on a tie the
    // engine's tour is kept.
    const Tour& best = anchor && anchor->cost < result.best_tour.cost ? *anchor : result.best_tour;
    // An inconsistency found in the chosen tour is classed as this program's fault, not KLS's.
    if (auto checked = check_tour_caches(best, *instance.metric); !checked) {
        return solve_fail(from_own_tours(std::move(checked).error()));
    }

    SolveOutcome outcome;
    outcome.effective_settings = build_effective_settings(settings);
    outcome.diagnostics = build_solve_diagnostics(inputs, *backend, artifact, instance, best.cost, result.diagnostics);
    if (heavy) {
        outcome.diagnostics.heavy_balanced_baseline_cost = heavy->balanced_baseline_cost;
        outcome.diagnostics.heavy_fast_baseline_cost = heavy->fast_baseline_cost;
        outcome.diagnostics.heavy_balanced_baseline_seconds = heavy->balanced_baseline_seconds;
        outcome.diagnostics.heavy_refinement_runs = heavy->refinement_runs;
    }
    outcome.route.assign(best.nodes().begin(), best.nodes().end());
    outcome.cost_scaled = best.cost;
    outcome.scale = metric_scale(*instance.metric);
    // The elapsed time covers the whole solve from the start of the problem read, not just the
    // search.
    outcome.elapsed_seconds = std::chrono::duration<double>(SolveClock::now() - start).count();
    return outcome;
}

}  // namespace

Result<SolveOutcome, SolveError> run_solve_pipeline(SolveJob job, RefinedSearchFn const& engine,
                                                    const KlsBridgeApi& bridge) {
    // Starts at reading the problem, so an exception before KLS starts is answered as an
    // initialization failure.
    SolveStage stage = SolveStage::reading_problem;
    try {
        return run_solve_steps(std::move(job), engine, bridge, stage);
    } catch (...) {
        // The steps' locals are gone by now: the backend has ended its
        // workers and removed every workspace.
        return solve_fail(escaped_solve_error(stage, std::current_exception()));
    }
}

}  // namespace trovane
