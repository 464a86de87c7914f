// Starting KLS in worker processes: the pool of workers beside the
// in-process engine in `refined` mode, and the `hybrid_refined` seed race,
// which runs one worker per candidate-set type in parallel, keeps the best
// seed with its candidate set, and turns the workers it keeps into the pool.
// Used by the solve pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/kls_parameter_record.hpp"
#include "common/tsp_error.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "kls_parallel/kls_worker.hpp"
#include "metric/metric.hpp"

namespace trovane {

// Largest dimension at which the race includes ALPHA.
inline constexpr std::uint64_t kSeedRaceAlphaMaxDimension = 10000;

// The result of one successful race variant.
struct SeedRaceResult {
    KlsParameterRecord parameters;  // the worker's record
    KlsWorkerPtr worker;            // started, answered its seed request, idle
    std::vector<std::uint64_t> order;
    std::int64_t cost = 0;  // as the worker reported it
    std::uint64_t variant_index = 0;
    CandidateSetType candidate_set_type = CandidateSetType::Alpha;
};

// The candidate-set types raced for a problem, in race order.
[[nodiscard]] std::vector<CandidateSetType> seed_race_variants(std::string_view edge_weight_type,
                                                               std::uint64_t dimension);

// The body of one race thread: start the worker, check its ready frame, ask
// for a seed of `expected_dimension` nodes.
[[nodiscard]] TspResult<SeedRaceResult> run_seed_race_worker(const KlsParameterRecord& record,
                                                             const std::filesystem::path& executable,
                                                             const std::filesystem::path& problem_path,
                                                             std::uint64_t index, std::uint64_t expected_dimension,
                                                             std::uint64_t seed_time_limit_ms,
                                                             CandidateSetType type);

// The workers of a pool still to be built. Their ready frames are read only
// when the pool is attached, so that the workers set KLS up while the solve
// builds its candidate graph and seeds; workers before `first_unread` have
// been read already.
struct PoolWorkers {
    std::vector<KlsWorkerPtr> workers;  // in slot order
    std::size_t first_unread = 0;
    std::uint64_t dimension = 0;  // every ready frame must report it
};

// Starts `count` workers one after the other, appended to `pool` with the
// next indices, without waiting for them. On failure every worker of `pool`
// is released.
[[nodiscard]] TspResult<void> start_pool_workers(PoolWorkers& pool, const std::filesystem::path& executable,
                                                 const std::filesystem::path& problem_path,
                                                 const KlsParameterRecord& record, std::uint64_t count);

// Reads the ready frames not read yet, in worker order. On failure every
// worker of `pool` is released.
[[nodiscard]] TspResult<void> read_pool_startups(PoolWorkers& pool);

// Reads the outstanding ready frames, then gives the backend the pool of all
// the workers (none when `pool` holds none). On failure every worker is
// released and the backend keeps no pool.
[[nodiscard]] TspResult<void> attach_pool(KlsBackend& backend, PoolWorkers pool);

// Starts `count` workers (indices 0..count-1) with the backend's PRECISION,
// checks their ready frames in order, and gives the pool to the backend.
// On failure every worker started is released.
[[nodiscard]] TspResult<void> attach_worker_pool(KlsBackend& backend, const std::filesystem::path& executable,
                                                 const std::filesystem::path& problem_path,
                                                 const KlsParameterRecord& record, std::uint64_t count);

struct SeedRaceJob {
    KlsParameterRecord request;  // the request's record
    std::filesystem::path problem_path;
    std::filesystem::path executable_path;
    std::uint64_t kls_workers = 0;  // configured KLS worker count
    std::string edge_weight_type;
    std::uint64_t matrix_limit = 0;
    std::uint64_t race_runs = 1;
    std::uint64_t seed_time_limit_ms = 0;
};

// What the race yields: a backend without in-process KLS, holding the
// winner's candidate artifact, the race's seed tours (winner first) and one
// report row per variant, and the workers of its pool, which `attach_pool`
// gives to the backend once the solve has built what needs no KLS.
struct SeedRace {
    std::shared_ptr<KlsBackend> backend;
    PoolWorkers pool;
};

[[nodiscard]] TspResult<SeedRace> run_kls_seed_race(const SeedRaceJob& job, const Metric& metric);

}  // namespace trovane
