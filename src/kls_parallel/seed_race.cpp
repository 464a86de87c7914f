/*
 * Runs the hybrid seed race and builds KLS worker pools. seed_race_variants picks the
 * candidate-set types from the edge-weight type and the dimension. run_kls_seed_race gives each
 * type a thread that runs run_seed_race_worker: spawn the worker, check its ready frame, ask for a
 * seed. It then ranks the results by cost, imports the winner's candidate rows and gathers the
 * kept workers and every seed into a PoolWorkers and a backend. The pool helpers start workers
 * without waiting and read their ready frames later in slot order, tracked by first_unread. Every
 * pool failure clears the worker vector, which releases each worker.
 */
#include "kls_parallel/seed_race.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "common/escaped_exception.hpp"
#include "kls_bridge/kls_export.hpp"
#include "kls_bridge/kls_workspace.hpp"
#include "kls_parallel/worker_exchanges.hpp"
#include "kls_parallel/worker_pool.hpp"
#include "tour/tour.hpp"

namespace trovane {

namespace {

// Trims ASCII whitespace at both ends and uppercases ASCII letters only; empty or all-whitespace
// input gives "". Example: " euc_2d\n" becomes "EUC_2D".
std::string trimmed_upper(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    std::string out(text.substr(first, last - first + 1));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// Only EXACT_2D and EUC_2D count as plane, and ALPHA is raced only up to
// kSeedRaceAlphaMaxDimension nodes. Examples: EUC_2D with 10000 nodes races four types, with 10001
// nodes three; GEO with 500 nodes races ALPHA and POPMUSIC. POPMUSIC is in every list, so the race
// always has at least one variant. The position in the list becomes the variant index and the
// report order.
std::vector<CandidateSetType> seed_race_variants(std::string_view edge_weight_type, std::uint64_t dimension) {
    const std::string type = trimmed_upper(edge_weight_type);
    const bool plane = type == "EXACT_2D" || type == "EUC_2D";
    const bool small = dimension <= kSeedRaceAlphaMaxDimension;
    if (plane) {
        if (small) {
            return {CandidateSetType::Alpha, CandidateSetType::Delaunay, CandidateSetType::DelaunayPure,
                    CandidateSetType::Popmusic};
        }
        return {CandidateSetType::Delaunay, CandidateSetType::DelaunayPure, CandidateSetType::Popmusic};
    }
    if (small) return {CandidateSetType::Alpha, CandidateSetType::Popmusic};
    return {CandidateSetType::Popmusic};
}

TspResult<SeedRaceResult> run_seed_race_worker(const KlsParameterRecord& record,
                                               const std::filesystem::path& executable,
                                               const std::filesystem::path& problem_path, std::uint64_t index,
                                               std::uint64_t expected_dimension, std::uint64_t seed_time_limit_ms,
                                               CandidateSetType type) {
    // The variant index also serves as the worker's index, so messages number raced workers from 1
    // in race order.
    auto spawned = spawn_kls_worker_process(executable, problem_path, record, index);
    if (!spawned) return fail(std::move(spawned).error());
    KlsWorkerPtr worker = std::move(*spawned);
    // On every failure below the worker is released with the error.
    if (auto ready = read_worker_startup(*worker, expected_dimension); !ready) return fail(std::move(ready).error());
    // The seed's node list must hold expected_dimension nodes; its cost is the worker's own figure
    // and is checked against the metric only later, in run_kls_seed_race.
    auto seed = exchange_seed(*worker, seed_time_limit_ms, expected_dimension);
    if (!seed) return fail(std::move(seed).error());
    // On success the worker stays alive inside the result, idle after its seed reply, so it can
    // later export candidates or serve in the pool.
    SeedRaceResult result;
    result.parameters = record;
    result.worker = std::move(worker);
    result.order = std::move(seed->order);
    result.cost = seed->cost;
    result.variant_index = index;
    result.candidate_set_type = type;
    return result;
}

TspResult<void> start_pool_workers(PoolWorkers& pool, const std::filesystem::path& executable,
                                   const std::filesystem::path& problem_path, const KlsParameterRecord& record,
                                   std::uint64_t count) {
    // Each new worker takes the pool's current size as its index. A pool already holding two raced
    // workers gives the new ones indices 2, 3 and so on.
    for (std::uint64_t k = 0; k < count; ++k) {
        auto worker = spawn_kls_worker_process(executable, problem_path, record, pool.workers.size());
        if (!worker) {
            // Clearing destroys every KlsWorkerPtr in the pool, including workers that were there
            // before this call, and each destructor ends its process.
            pool.workers.clear();
            return fail(std::move(worker).error());
        }
        pool.workers.push_back(std::move(*worker));
    }
    return {};
}

TspResult<void> read_pool_startups(PoolWorkers& pool) {
    // Workers before first_unread are skipped because their ready frames were checked already, for
    // example the raced workers. first_unread moves past a worker only once its frame has been
    // read.
    for (; pool.first_unread < pool.workers.size(); ++pool.first_unread) {
        if (auto ready = read_worker_startup(*pool.workers[pool.first_unread], pool.dimension); !ready) {
            pool.workers.clear();
            return fail(std::move(ready).error());
        }
    }
    return {};
}

// The pool is taken by value. On failure read_pool_startups has cleared it, so the backend gets no
// pool. An empty pool leaves backend.worker_pool untouched.
TspResult<void> attach_pool(KlsBackend& backend, PoolWorkers pool) {
    if (auto ready = read_pool_startups(pool); !ready) return ready;
    if (!pool.workers.empty()) backend.worker_pool = std::make_shared<KlsWorkerPool>(std::move(pool.workers));
    return {};
}

TspResult<void> attach_worker_pool(KlsBackend& backend, const std::filesystem::path& executable,
                                   const std::filesystem::path& problem_path, const KlsParameterRecord& record,
                                   std::uint64_t count) {
    // Each worker gets the precision the backend resolved, not the one the request carried.
    KlsParameterRecord worker_record = record;
    worker_record.precision = backend.precision;
    PoolWorkers pool;
    pool.dimension = backend.dimension;
    if (auto started = start_pool_workers(pool, executable, problem_path, worker_record, count); !started)
        return started;
    return attach_pool(backend, std::move(pool));
}

TspResult<SeedRace> run_kls_seed_race(const SeedRaceJob& job, const Metric& metric) {
    // Every ready frame, seed and candidate export below must report this dimension.
    const std::uint64_t n = metric_dimension(metric);
    const std::vector<CandidateSetType> variants = seed_race_variants(job.edge_weight_type, n);

    // Resolved once. Every variant's record and the backend get the same value.
    auto precision = resolve_kls_precision(job.problem_path, job.request.precision);
    if (!precision) return fail(std::move(precision).error());

    // One thread per variant, each owning its worker until the join. A
    // variant whose thread cannot be started runs here; one whose steps
    // throw (memory ran out) becomes a failed row with the reason.
    std::vector<std::optional<TspResult<SeedRaceResult>>> returns(variants.size());
    {
        // Each thread writes only its own element of returns, and the threads are joined before
        // any element is read.
        auto race = [&](const KlsParameterRecord& record, std::size_t i) noexcept {
            try {
                returns[i] = run_seed_race_worker(record, job.executable_path, job.problem_path, i, n,
                                                  job.seed_time_limit_ms, variants[i]);
            } catch (...) {
                try {
                    returns[i] = fail(TspError::kls_bridge(describe_exception(std::current_exception())));
                } catch (...) {
                    // Left empty: read as out of memory below.
                }
            }
        };
        std::vector<std::jthread> threads;
        threads.reserve(variants.size());
        for (std::size_t i = 0; i < variants.size(); ++i) {
            // Each variant's record is the request with the resolved precision, the race's run
            // count, the matrix limit and its own candidate-set type.
            KlsParameterRecord record = job.request;
            record.precision = *precision;
            record.runs = job.race_runs;
            record.max_matrix_dimension = job.matrix_limit;
            record.candidate_set_type = variants[i];
            try {
                // std::jthread copies its arguments, so the record outlives this loop iteration.
                threads.emplace_back(race, record, i);
            } catch (...) {
                // The variant runs synchronously on this thread, so it is not in parallel with the
                // variants after it.
                race(record, i);  // no thread to be had
            }
        }
        // Joining here, inside the block, ensures every thread has finished before returns is read
        // below.
        for (std::jthread& thread : threads) thread.join();
    }

    std::vector<SeedRaceAttempt> rows;
    std::vector<SeedRaceResult> results;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // An empty slot means that even building the error object threw.
        if (!returns[i]) returns[i] = fail(TspError::kls_bridge(std::string(kOutOfMemoryText)));
        TspResult<SeedRaceResult>& outcome = *returns[i];
        SeedRaceAttempt row;
        row.candidate_set_type = std::string(candidate_set_type_name(variants[i]));
        if (outcome) {
            row.status = "success";
            row.cost = outcome->cost;
            // The result moves on to ranking; returns is cleared once all rows are built.
            results.push_back(std::move(*outcome));
        } else {
            row.status = "error";
            row.error = fmt_tsp_error(outcome.error());
        }
        rows.push_back(std::move(row));
    }
    returns.clear();
    // Maps a row's name back to its race position; an unknown name gets variants.size() and sorts
    // last. The rows were built in race order, so the stable sort keeps that order.
    auto variant_position = [&](const std::string& name) {
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (candidate_set_type_name(variants[i]) == name) return i;
        return variants.size();
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const SeedRaceAttempt& a, const SeedRaceAttempt& b) {
        return variant_position(a.candidate_set_type) < variant_position(b.candidate_set_type);
    });
    // Lowest cost wins, and a tie goes to the lower variant index. Example: costs ALPHA 105 (index
    // 0), DELAUNAY 100 (index 1), POPMUSIC 100 (index 3) rank DELAUNAY, POPMUSIC, ALPHA.
    std::stable_sort(results.begin(), results.end(), [](const SeedRaceResult& a, const SeedRaceResult& b) {
        if (a.cost != b.cost) return a.cost < b.cost;
        return a.variant_index < b.variant_index;
    });

    if (results.empty()) {
        std::string joined;
        for (const SeedRaceAttempt& row : rows) {
            if (!joined.empty()) joined += " | ";
            // The message lists each failed variant as "name: reason", joined by " | ".
            joined += row.candidate_set_type + ": " + row.error.value_or("");
        }
        return fail(TspError::kls_bridge("all KLS seed-race variants failed: " + joined));
    }

    SeedRaceResult winner = std::move(results.front());
    results.erase(results.begin());
    const std::string winner_name(candidate_set_type_name(winner.candidate_set_type));
    // The selected flag is set by comparing names, so it marks the row whose name matches the
    // winner's type.
    for (SeedRaceAttempt& row : rows) row.selected = row.candidate_set_type == winner_name;

    // Candidates come from the winner while it is still the only user of its stream. On failure
    // the winner and the other results are destroyed on return, which ends their workers.
    auto artifact = import_candidates(*winner.worker, n);
    if (!artifact) return fail(std::move(artifact).error());

    // Workers: the winner's, then the others' in order while the configured
    // count allows; seeds: all of them.
    PoolWorkers pool;
    pool.dimension = n;
    std::vector<std::pair<std::vector<std::uint64_t>, std::int64_t>> seeds;
    pool.workers.push_back(std::move(winner.worker));
    seeds.emplace_back(std::move(winner.order), winner.cost);
    for (SeedRaceResult& result : results) {
        // With kls_workers 2 and four successful variants, the pool keeps the winner and the best
        // runner-up and drops the other two workers. All four seeds are kept either way; with
        // kls_workers 0 only the winner's worker stays.
        if (pool.workers.size() < job.kls_workers) {
            pool.workers.push_back(std::move(result.worker));
        } else {
            drop_kls_worker(std::move(result.worker));
        }
        seeds.emplace_back(std::move(result.order), result.cost);
    }
    results.clear();
    // The raced workers' ready frames were checked in their threads, so reading starts after them.
    pool.first_unread = pool.workers.size();

    // The new workers' ready frames are read when the pipeline attaches the
    // pool; a failure among them still comes before any later error.
    const std::uint64_t wanted = std::max<std::uint64_t>(job.kls_workers, 1);
    if (pool.workers.size() < wanted) {
        if (auto started = start_pool_workers(pool, job.executable_path, job.problem_path, winner.parameters,
                                              wanted - pool.workers.size());
            !started)
            return fail(std::move(started).error());
    }

    // Builds the tour from the order, then requires the metric's cost to equal the cost the worker
    // reported.
    auto seed_tour = [&](std::vector<std::uint64_t> order, std::int64_t cost) -> TspResult<Tour> {
        auto tour = tour_from_order(metric, std::move(order));
        if (!tour) return tour;
        if (auto agree = check_cost_agreement("seed-race tour", tour->cost, cost); !agree)
            return fail(std::move(agree).error());
        return tour;
    };
    std::vector<Tour> tours;
    tours.reserve(seeds.size());
    // The seeds are in ranking order: the winner first, then the others by cost.
    for (auto& [order, cost] : seeds) {
        auto tour = seed_tour(std::move(order), cost);
        if (!tour) {
            // The pool's ready frames come before the seeds' checks.
            if (auto ready = read_pool_startups(pool); !ready) return fail(std::move(ready).error());
            return fail(std::move(tour).error());
        }
        tours.push_back(std::move(*tour));
    }

    // The backend has no in-process KLS and no pool yet. The caller attaches the pool through
    // attach_pool.
    auto backend = std::make_shared<KlsBackend>();
    backend->cached_artifact = std::move(*artifact);
    backend->cached_seeds = std::move(tours);
    backend->seed_race_attempts = std::move(rows);
    backend->candidate_set_type = winner.candidate_set_type;
    backend->dimension = n;
    backend->precision = *precision;
    backend->runs = job.race_runs;
    backend->in_process_initialised = false;
    return SeedRace{std::move(backend), std::move(pool)};
}

}  // namespace trovane
