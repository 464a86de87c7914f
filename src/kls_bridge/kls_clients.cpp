/*
 * Runs the refined engine's two KLS services on the in-process engine of a solve's backend: one
 * Lin-Kernighan polish pass and one GPX2 recombination. Each request first checks that the metric
 * and the tours have the backend's dimension, and it is refused when a worker pool is attached. It
 * then converts the nodes to C ints and calls the bridge while holding the global KLS lock. The
 * answer is read only after the lock is released. The bridge's order is rebuilt into a tour with
 * the program's metric, its cost must match what KLS reported, and it must not exceed the input
 * cost. KlsBackendCooperation adapts both services to the engine's cooperation interface.
 */
#include "kls_bridge/kls_clients.hpp"

#include <limits>
#include <string>
#include <utility>

namespace trovane {

namespace {

// Computes a - b clamped to the int64 range instead of wrapping. On overflow the sign of b picks
// the side: a = INT64_MAX, b = -1 gives INT64_MAX, and a = INT64_MIN, b = 1 gives INT64_MIN.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

TspError unknown_stop_reason(std::int64_t value) {
    return TspError::kls_bridge("KLS returned unknown stop reason " + std::to_string(value));
}

TspError pool_not_available() {
    return TspError::kls_bridge("parallel KLS worker requests are not available in this build");
}

}  // namespace

// Accepts exactly the three enumerators 0, 1 and 2. A byte of 3 or more fails, and its value is
// widened to int64 for the message.
TspResult<KlsStopReason> kls_stop_reason(std::uint8_t byte) {
    if (byte > 2) return fail(unknown_stop_reason(byte));
    return static_cast<KlsStopReason>(byte);
}

// Applies the same mapping to the bridge's signed int, which can also be negative, so -1 fails
// just as 3 does.
TspResult<KlsStopReason> kls_bridge_stop_reason(std::int32_t value) {
    if (value < 0 || value > 2) return fail(unknown_stop_reason(value));
    return static_cast<KlsStopReason>(value);
}

TspResult<PolishOutcome> kls_polish_tour(KlsBackend& backend, const Tour& tour, const Metric& metric,
                                         std::uint32_t mode, std::uint64_t time_limit_ms,
                                         std::uint64_t active_node_budget) {
    // Both the metric and the tour must have the backend's dimension, because the output buffer
    // and the rebuilt tour are sized by n.
    std::uint64_t const n = metric_dimension(metric);
    if (n != backend.dimension) return fail(metric_dimension_mismatch_error(n, backend.dimension));
    if (tour.size() != backend.dimension) {
        return fail(TspError::kls_bridge("tour dimension " + std::to_string(tour.size()) +
                                         " does not match KLS dimension " + std::to_string(backend.dimension)));
    }
    // Requests are refused outright when a worker pool is attached; this path only reaches the
    // in-process engine.
    if (backend.worker_pool) return fail(pool_not_available());

    // Converted before the lock is taken, so a node beyond int range fails without waiting on
    // other bridge callers.
    auto nodes = tour_to_c_ints(tour.nodes(), "tour node");
    if (!nodes) return fail(std::move(nodes).error());
    std::vector<std::int32_t> buffer;
    std::int64_t reported_cost = 0;
    std::uint64_t active_nodes = 0;
    KlsStopReason stop_reason = KlsStopReason::PassFinished;
    {
        // Everything that touches the engine's process-wide state stays inside this scope. The
        // early returns inside it release the lock through the guard.
        auto const lock = lock_global_kls_mutex();
        buffer = new_c_int_buffer(static_cast<std::size_t>(n));
        std::vector<char> error(kKlsErrorBufferSize, '\0');
        std::int32_t raw_stop = 0;
        auto dimension = to_c_int(n, "dimension");
        if (!dimension) return fail(std::move(dimension).error());
        // The input tour's cost goes in as the expected cost. The bridge writes the polished
        // order, its cost, the active nodes processed and the raw stop reason through the out
        // pointers.
        std::int32_t const status =
            backend.bridge->polish(nodes->data(), *dimension, tour.cost, mode, active_node_budget, buffer.data(),
                                   kls_seconds_from_ms(time_limit_ms), &reported_cost, &active_nodes, &raw_stop,
                                   error.data(), error.size());
        if (status != 0) return fail(kls_failure_error("polish", status, error));
        auto reason = kls_bridge_stop_reason(raw_stop);
        if (!reason) return fail(std::move(reason).error());
        stop_reason = *reason;
    }
    // Read only after the lock is released, because the buffer is a local vector and needs no
    // engine state.
    auto order = kls_tour_to_order(buffer);
    if (!order) return fail(std::move(order).error());

    // A call is counted only after the bridge succeeded and its order was readable. A later
    // rebuild or cost-check failure still leaves it counted.
    switch (mode) {
        case 0: backend.counters.full_calls.fetch_add(1); break;
        case 2: backend.counters.two_opt_calls.fetch_add(1); break;
        case 3: backend.counters.three_opt_calls.fetch_add(1); break;
        default: break;  // the bridge refuses every other mode
    }

    // The tour is rebuilt and costed with the program's metric, so the cost compared next is the
    // program's own and not KLS's.
    auto polished = tour_from_order(metric, std::move(order).value());
    if (!polished) return fail(std::move(polished).error());
    if (auto agree = check_cost_agreement("polished tour", polished->cost, reported_cost); !agree) {
        return fail(std::move(agree).error());
    }
    // A polish pass must never make the tour worse. An equal cost is accepted and reported as not
    // improved, with a gain of 0.
    if (reported_cost > tour.cost) {
        return fail(TspError::kls_bridge("KLS increased tour cost from " + std::to_string(tour.cost) + " to " +
                                         std::to_string(reported_cost)));
    }
    PolishOutcome out;
    out.tour = std::move(polished).value();
    // For example, an input cost of 1000 and a reported cost of 970 give a gain of 30.
    out.gain = saturating_sub(tour.cost, reported_cost);
    out.active_nodes_processed = active_nodes;
    out.stop_reason = stop_reason;
    out.improved = reported_cost < tour.cost;
    return out;
}

TspResult<Gpx2Outcome> parallel_gpx2_recombine(KlsBackend& backend, std::span<const std::uint64_t> primary,
                                               std::int64_t primary_cost, std::span<const std::uint64_t> secondary,
                                               std::int64_t secondary_cost, const Metric& metric) {
    std::uint64_t const n = metric_dimension(metric);
    if (n != backend.dimension) return fail(metric_dimension_mismatch_error(n, backend.dimension));
    if (primary.size() != backend.dimension || secondary.size() != backend.dimension) {
        return fail(TspError::kls_bridge("GPX2 parent dimension does not match KLS"));
    }
    // Counted before the pool check, so refused requests also appear in gpx2_calls.
    backend.counters.gpx2_calls.fetch_add(1);
    if (backend.worker_pool) return fail(pool_not_available());

    auto first = tour_to_c_ints(primary, "GPX2 primary node");
    if (!first) return fail(std::move(first).error());
    auto second = tour_to_c_ints(secondary, "GPX2 secondary node");
    if (!second) return fail(std::move(second).error());
    std::vector<std::int32_t> buffer;
    std::int64_t reported_cost = 0;
    std::uint64_t components = 0;
    {
        auto const lock = lock_global_kls_mutex();
        buffer = new_c_int_buffer(static_cast<std::size_t>(n));
        std::vector<char> error(kKlsErrorBufferSize, '\0');
        auto dimension = to_c_int(n, "dimension");
        if (!dimension) return fail(std::move(dimension).error());
        std::int32_t const status =
            backend.bridge->gpx2(first->data(), second->data(), *dimension, primary_cost, secondary_cost,
                                 buffer.data(), &reported_cost, &components, error.data(), error.size());
        if (status != 0) return fail(kls_failure_error("GPX2 recombination", status, error));
    }
    auto order = kls_tour_to_order(buffer);
    if (!order) return fail(std::move(order).error());

    auto offspring = tour_from_order(metric, std::move(order).value());
    if (!offspring) return fail(std::move(offspring).error());
    // Components are added before the cost checks, so an offspring rejected below still
    // contributes its count.
    backend.counters.gpx2_components.fetch_add(components);
    if (auto agree = check_cost_agreement("GPX2 offspring", offspring->cost, reported_cost); !agree) {
        return fail(std::move(agree).error());
    }
    // Only the primary parent's cost bounds the offspring, in line with the header's rule that the
    // primary is the caller's cheaper tour.
    if (primary_cost < offspring->cost) {
        return fail(TspError::kls_bridge("GPX2 increased primary cost from " + std::to_string(primary_cost) + " to " +
                                         std::to_string(offspring->cost)));
    }
    Gpx2Outcome out;
    // Improvement is measured against the cheaper parent. With primary 100, secondary 90 and
    // offspring 95, the offspring passes the bound above but is not improved and adds nothing to
    // gpx2_improvements.
    out.improved = offspring->cost < std::min(primary_cost, secondary_cost);
    if (out.improved) backend.counters.gpx2_improvements.fetch_add(1);
    out.offspring = std::move(offspring).value();
    out.components = components;
    return out;
}

// Adapts the polish outcome to the cooperation interface's result. The stop reason is stored as
// its underlying byte, which kls_stop_reason maps back.
TspResult<KlsPolishResult> KlsBackendCooperation::polish_tour(Tour const& tour, Metric const& metric,
                                                              std::uint32_t mode, std::uint64_t time_limit_ms,
                                                              std::uint64_t active_node_budget) {
    auto polished = kls_polish_tour(*backend_, tour, metric, mode, time_limit_ms, active_node_budget);
    if (!polished) return fail(std::move(polished).error());
    KlsPolishResult out;
    out.tour = std::move(polished->tour);
    out.gain = polished->gain;
    out.active_nodes_processed = polished->active_nodes_processed;
    out.stop_reason = static_cast<std::uint8_t>(polished->stop_reason);
    out.improved = polished->improved;
    return out;
}

// Adapts the GPX2 outcome in the same way; any failure is passed through unchanged.
TspResult<KlsGpx2Result> KlsBackendCooperation::gpx2_recombine(std::span<const std::uint64_t> primary,
                                                               std::int64_t primary_cost,
                                                               std::span<const std::uint64_t> secondary,
                                                               std::int64_t secondary_cost, Metric const& metric) {
    auto child = parallel_gpx2_recombine(*backend_, primary, primary_cost, secondary, secondary_cost, metric);
    if (!child) return fail(std::move(child).error());
    KlsGpx2Result out;
    out.offspring = std::move(child->offspring);
    out.components = child->components;
    out.improved = child->improved;
    return out;
}

// Forwards to the shared backend, which counts the failure and keeps its text.
void KlsBackendCooperation::record_bridge_failure(TspError const& error) { backend_->record_bridge_failure(error); }

}  // namespace trovane
