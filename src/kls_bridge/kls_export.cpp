/*
 * Obtains from a solve's backend the two things other stages take from KLS: a seed tour and the
 * candidate artifact. Each is served from the backend's cache when one is present, either the seed
 * race's winner or an artifact received from a worker. Without a cache, only a backend that
 * initialised the engine in process asks the bridge, under the global KLS lock; a remote backend
 * fails. Bridge answers are rebuilt with the program's metric or validated row by row after the
 * lock is released. validate_candidate_rows checks the row count, the row order and the self-Dad
 * rule.
 */
#include "kls_bridge/kls_export.hpp"

#include <string>
#include <utility>

namespace trovane {

namespace {

// Backend name written into every artifact this file builds from the engine; a cached artifact is
// returned as it is.
constexpr std::string_view kKlsBackendLabel = "KLS_1_0_0_FFI";

}  // namespace

TspResult<Tour> find_kls_seed(KlsBackend& backend, const Metric& metric, std::uint64_t time_limit_ms) {
    std::uint64_t const n = metric_dimension(metric);
    if (n != backend.dimension) return fail(metric_dimension_mismatch_error(n, backend.dimension));
    // Counted before the cache check, so calls served from the cache are counted too.
    backend.counters.seed_calls.fetch_add(1);

    // The seed race's winner is returned on every call. Its node order is recosted with this
    // metric, and that cost must equal the cost recorded with the tour.
    if (!backend.cached_seeds.empty()) {
        const Tour& cached = backend.cached_seeds.front();
        auto fresh = tour_from_order(metric, std::vector<std::uint64_t>(cached.nodes().begin(), cached.nodes().end()));
        if (!fresh) return fail(std::move(fresh).error());
        if (auto agree = check_cost_agreement("cached seed", fresh->cost, cached.cost); !agree) {
            return fail(std::move(agree).error());
        }
        return fresh;
    }
    // Without a cache, only a backend that initialised the engine itself can ask for a new seed.
    if (!backend.in_process_initialised) {
        return fail(TspError::kls_bridge("remote KLS backend has no cached seed tour"));
    }

    std::vector<std::int32_t> buffer;
    std::int64_t reported_cost = 0;
    {
        auto const lock = lock_global_kls_mutex();
        buffer = new_c_int_buffer(static_cast<std::size_t>(n));
        std::vector<char> error(kKlsErrorBufferSize, '\0');
        // Every seed call uses the backend's fixed run count, and the buffer capacity is n, the
        // length of a tour.
        auto runs = to_c_int(backend.runs, "KLS seed runs");
        if (!runs) return fail(std::move(runs).error());
        auto capacity = to_c_int(n, "dimension");
        if (!capacity) return fail(std::move(capacity).error());
        std::int32_t const status = backend.bridge->seed(*runs, buffer.data(), *capacity, &reported_cost, error.data(),
                                                         error.size(), kls_seconds_from_ms(time_limit_ms));
        if (status != 0) return fail(kls_failure_error("find seed", status, error));
    }
    auto order = kls_tour_to_order(buffer);
    if (!order) return fail(std::move(order).error());
    auto tour = tour_from_order(metric, std::move(order).value());
    if (!tour) return fail(std::move(tour).error());
    if (auto agree = check_cost_agreement("seed", tour->cost, reported_cost); !agree) {
        return fail(std::move(agree).error());
    }
    return tour;
}

TspResult<CandidateArtifact> export_kls_candidate_artifact(const KlsBackend& backend) {
    // Returned as a copy, without being validated again.
    if (backend.cached_artifact) return *backend.cached_artifact;
    if (!backend.in_process_initialised) {
        return fail(TspError::kls_bridge("remote KLS backend has no cached candidate artifact"));
    }

    std::vector<CandidateRow> rows;
    std::optional<std::int64_t> lower_bound;
    {
        auto const lock = lock_global_kls_mutex();
        rows.reserve(static_cast<std::size_t>(backend.dimension));
        std::vector<std::int32_t> ids;
        std::vector<std::int32_t> alphas;
        // One row per node, queried in node order so that row i holds node i, as the validator
        // requires.
        for (std::uint64_t i = 0; i < backend.dimension; ++i) {
            auto node = to_c_int(i, "candidate node");
            if (!node) return fail(std::move(node).error());
            std::int32_t const count = backend.bridge->candidate_count(*node);
            if (count < 0) {
                // Node numbers in these messages are 1-based.
                return fail(TspError::kls_bridge("KLS candidate count failed for node " + std::to_string(i + 1)));
            }
            // Sized from the count just reported, which is also passed as the capacity. Any other
            // number of written entries fails the export.
            ids.assign(static_cast<std::size_t>(count), 0);
            alphas.assign(static_cast<std::size_t>(count), 0);
            // Stays -1 when KLS reports no parent, which leaves the row's dad empty.
            std::int32_t parent = -1;
            std::int32_t const written = backend.bridge->candidates(*node, &parent, ids.data(), alphas.data(), count);
            if (written != count) {
                return fail(TspError::kls_bridge("KLS candidate export failed for node " + std::to_string(i + 1)));
            }
            CandidateRow row;
            row.node = i;
            if (parent >= 0) row.dad = static_cast<std::uint64_t>(parent);
            row.candidates.reserve(ids.size());
            for (std::size_t k = 0; k < ids.size(); ++k) {
                // Negative ids widen to huge values that the graph builder rejects.
                row.candidates.push_back(CandidateEntry{static_cast<std::uint64_t>(static_cast<std::int64_t>(ids[k])),
                                                        static_cast<std::int64_t>(alphas[k])});
            }
            rows.push_back(std::move(row));
        }
        std::int64_t bound = 0;
        // The bound is kept only when the call returns nonzero; otherwise the artifact has no
        // lower bound.
        if (backend.bridge->lower_bound(&bound) != 0) lower_bound = bound;
    }

    // Validation runs after the lock is released, since it needs only the rows.
    auto artifact = validate_candidate_rows(backend.dimension, std::move(rows));
    if (!artifact) return fail(std::move(artifact).error());
    artifact->lower_bound = lower_bound;
    artifact->candidate_set_type = std::string(candidate_set_type_name(backend.candidate_set_type));
    artifact->backend = std::string(kKlsBackendLabel);
    return artifact;
}

// Checks only the shape of the rows: exactly dimension rows, row i holding node i, and no node
// that is its own Dad. Candidate ids are not examined here.
TspResult<CandidateArtifact> validate_candidate_rows(std::uint64_t dimension, std::vector<CandidateRow> rows) {
    if (rows.size() != dimension) {
        return fail(TspError::invalid_candidate_file(
            1, "expected " + std::to_string(dimension) + " rows, got " + std::to_string(rows.size())));
    }
    for (std::uint64_t i = 0; i < rows.size(); ++i) {
        const CandidateRow& row = rows[i];
        // For example, a third row (i = 2) holding node 4 fails at position 4 with "expected node
        // 3, got 5".
        if (row.node != i) {
            return fail(TspError::invalid_candidate_file(
                i + 2, "expected node " + std::to_string(i + 1) + ", got " + std::to_string(row.node + 1)));
        }
        if (row.dad && *row.dad == i) {
            return fail(TspError::invalid_candidate_file(i + 2, "a node cannot be its own Dad"));
        }
    }
    CandidateArtifact artifact;
    artifact.rows = std::move(rows);
    artifact.dimension = dimension;
    return artifact;
}

}  // namespace trovane
