// The parent side of the worker exchanges: one request written and flushed,
// its reply read and checked field by field. An exchange that leaves the
// stream out of step marks the worker broken; a reply read in full that
// carries a rejection does not. Used by the seed race, the solve pipeline
// and the remote polish and GPX2 clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "common/candidate_artifact.hpp"
#include "common/tsp_error.hpp"
#include "kls_parallel/kls_worker.hpp"
#include "kls_parallel/worker_pool.hpp"

namespace trovane {

// Once a reply has begun, the rest must arrive within this long.
inline constexpr std::chrono::milliseconds kReplyStallLimit{30000};

struct SearchReply {
    std::int64_t cost = 0;
    std::uint64_t active_nodes_processed = 0;
    std::uint8_t stop_reason = 0;  // 0 finished, 1 time limit, 2 active-node budget
    std::vector<std::uint64_t> order;
};

struct Gpx2Reply {
    std::int64_t cost = 0;
    std::uint64_t components = 0;
    std::vector<std::uint64_t> order;
};

struct SeedReply {
    std::int64_t cost = 0;
    std::vector<std::uint64_t> order;
};

// "KLS returned unknown stop reason {}" for bytes above 2.
[[nodiscard]] TspResult<std::uint8_t> checked_stop_reason(std::uint8_t byte);

[[nodiscard]] TspResult<SearchReply> exchange_search(KlsWorker& worker, std::uint8_t mode,
                                                     std::uint64_t time_limit_ms, std::uint64_t budget,
                                                     std::int64_t cost, std::span<const std::uint64_t> nodes);

[[nodiscard]] TspResult<Gpx2Reply> exchange_gpx2(KlsWorker& worker, std::int64_t primary_cost,
                                                 std::int64_t secondary_cost,
                                                 std::span<const std::uint64_t> primary,
                                                 std::span<const std::uint64_t> secondary);

[[nodiscard]] TspResult<SeedReply> exchange_seed(KlsWorker& worker, std::uint64_t time_limit_ms,
                                                 std::uint64_t expected_dimension);

// The candidate reply's dimension and rows (row i for node i), unvalidated;
// the trailer is read by `read_candidate_trailer`.
[[nodiscard]] TspResult<std::vector<CandidateRow>> exchange_candidate_rows(KlsWorker& worker,
                                                                          std::uint64_t expected_dimension);

// Reads the lower-bound marker and value and labels the artifact with the
// worker's type and the KLS backend label.
[[nodiscard]] TspResult<CandidateArtifact> read_candidate_trailer(KlsWorker& worker, CandidateArtifact artifact);

// The whole candidate import from a worker: rows, their check against the
// dimension, then the trailer.
[[nodiscard]] TspResult<CandidateArtifact> import_candidates(KlsWorker& worker, std::uint64_t dimension);

// A polish request through the pool: acquires a slot, exchanges, records the
// slot's statistics (gain = input cost - reported cost) and releases it; a
// worker whose stream broke is retired.
[[nodiscard]] TspResult<SearchReply> pool_search(KlsWorkerPool& pool, std::uint8_t mode,
                                                 std::uint64_t time_limit_ms, std::uint64_t budget,
                                                 std::int64_t cost, std::span<const std::uint64_t> nodes);

// A GPX2 request through the pool, likewise (gain = primary cost - reported cost).
[[nodiscard]] TspResult<Gpx2Reply> pool_gpx2(KlsWorkerPool& pool, std::int64_t primary_cost,
                                             std::int64_t secondary_cost, std::span<const std::uint64_t> primary,
                                             std::span<const std::uint64_t> secondary);

}  // namespace trovane
