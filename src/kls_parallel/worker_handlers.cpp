/*
 * Serves the two worker requests that carry tours. Fields are read in wire order, and the mode and
 * node count are checked against the worker's own problem. The order is rebuilt into a tour whose
 * recomputed cost must equal the cost the parent sent, and only then does the KLS operation run. A
 * request refused before its ids are read has those ids skipped first. The writers emit success
 * replies field by field.
 */
#include "kls_parallel/worker_handlers.hpp"

#include <string>
#include <vector>

#include "tour/tour.hpp"

namespace trovane {

namespace {

// A TspError of the Io kind from a read's error code.
template <class T>
TspResult<T> read_field(Result<T, std::error_code> read) {
    // Only the error code is kept, wrapped as an Io error; a successful value passes through
    // unchanged.
    if (!read) return fail(TspError::io(read.error()));
    return *read;
}

// Consumes `count` node ids so that the next byte is the next command.
TspResult<void> drain_nodes(FrameReader& in, std::uint64_t count) {
    // Each id is four bytes on the wire, matching read_u32 in read_nodes, so skipping n ids means
    // skipping n*4 bytes.
    if (auto skipped = in.skip(count * 4); !skipped) return fail(TspError::io(skipped.error()));
    return {};
}

TspResult<std::vector<std::uint64_t>> read_nodes(FrameReader& in, std::uint32_t n) {
    std::vector<std::uint64_t> nodes;
    nodes.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        // Ids arrive as 32-bit values and are widened to 64-bit; a short read returns its Io error
        // and drops the ids read so far.
        auto node = read_field(in.read_u32());
        if (!node) return fail(std::move(node).error());
        nodes.push_back(*node);
    }
    return nodes;
}

// Mode 1 is refused here; 0, 2 and 3 are passed to the polish as given.
bool is_search_mode(std::uint8_t mode) { return mode == 0 || mode == 2 || mode == 3; }

}  // namespace

TspResult<PolishOutcome> serve_search_request(FrameReader& in, KlsBackend& backend, const Metric& metric) {
    auto mode = read_field(in.read_u8());
    if (!mode) return fail(std::move(mode).error());
    auto time_limit = read_field(in.read_u64());
    if (!time_limit) return fail(std::move(time_limit).error());
    auto budget = read_field(in.read_u64());
    if (!budget) return fail(std::move(budget).error());
    auto expected = read_field(in.read_u64());
    if (!expected) return fail(std::move(expected).error());
    auto n = read_field(in.read_u32());
    if (!n) return fail(std::move(n).error());

    const std::uint64_t dimension = metric_dimension(metric);
    // Both refusals drain, because the ids follow n either way. The mode error is reported first
    // when both apply. For example, mode 7 with n=5 on a 5-node problem skips 20 bytes and then
    // reports the mode.
    if (!is_search_mode(*mode) || *n != dimension) {
        if (auto drained = drain_nodes(in, *n); !drained) return fail(std::move(drained).error());
        if (!is_search_mode(*mode))
            return fail(TspError::kls_bridge("unknown parallel KLS search mode " + std::to_string(*mode)));
        return fail(TspError::kls_bridge("parallel request dimension " + std::to_string(*n) +
                                         " differs from problem dimension " + std::to_string(dimension)));
    }
    auto nodes = read_nodes(in, *n);
    if (!nodes) return fail(std::move(nodes).error());
    // This failure and the cost check come after every id was read, so the stream is still in
    // step.
    auto tour = tour_from_order(metric, std::move(*nodes));
    if (!tour) return fail(std::move(tour).error());
    // The u64 is read back as signed, the inverse of the casts in the writers below: -5 sent as
    // 2^64-5 compares as -5.
    const auto expected_cost = static_cast<std::int64_t>(*expected);
    if (expected_cost != tour->cost) {
        return fail(TspError::kls_bridge("parallel request cost " + std::to_string(expected_cost) +
                                         " differs from recomputed cost " + std::to_string(tour->cost)));
    }
    return kls_polish_tour(backend, *tour, metric, *mode, *time_limit, *budget);
}

TspResult<Gpx2Outcome> serve_gpx2_request(FrameReader& in, KlsBackend& backend, const Metric& metric) {
    auto primary_cost = read_field(in.read_u64());
    if (!primary_cost) return fail(std::move(primary_cost).error());
    auto secondary_cost = read_field(in.read_u64());
    if (!secondary_cost) return fail(std::move(secondary_cost).error());
    auto n = read_field(in.read_u32());
    if (!n) return fail(std::move(n).error());
    const std::uint64_t dimension = metric_dimension(metric);
    if (*n != dimension) {
        // Two orders of n ids follow, so twice n ids are skipped: n=10 on a 12-node problem skips
        // 20 ids, or 80 bytes.
        if (auto drained = drain_nodes(in, std::uint64_t{*n} * 2); !drained) return fail(std::move(drained).error());
        return fail(TspError::kls_bridge("parallel GPX2 dimension " + std::to_string(*n) +
                                         " differs from problem dimension " + std::to_string(dimension)));
    }
    auto primary_nodes = read_nodes(in, *n);
    if (!primary_nodes) return fail(std::move(primary_nodes).error());
    auto secondary_nodes = read_nodes(in, *n);
    if (!secondary_nodes) return fail(std::move(secondary_nodes).error());
    auto primary = tour_from_order(metric, std::move(*primary_nodes));
    if (!primary) return fail(std::move(primary).error());
    auto secondary = tour_from_order(metric, std::move(*secondary_nodes));
    if (!secondary) return fail(std::move(secondary).error());
    // Both costs are compared only after both orders are read, so a mismatch leaves nothing
    // unread.
    if (primary->cost != static_cast<std::int64_t>(*primary_cost) ||
        secondary->cost != static_cast<std::int64_t>(*secondary_cost)) {
        return fail(TspError::kls_bridge("parallel GPX2 parent cost differs from recomputed cost"));
    }
    return parallel_gpx2_recombine(backend, primary->nodes(), primary->cost, secondary->nodes(), secondary->cost,
                                   metric);
}

TspResult<void> write_search_reply(FrameWriter& out, const PolishOutcome& outcome) {
    // Fields go out as cost (its bit pattern as u64), processed count, stop byte, then the order.
    if (auto w = worker_write_u64(out, static_cast<std::uint64_t>(outcome.tour.cost)); !w) return w;
    if (auto w = worker_write_u64(out, outcome.active_nodes_processed); !w) return w;
    if (auto w = worker_write_u8(out, static_cast<std::uint8_t>(outcome.stop_reason)); !w) return w;
    return write_node_list(out, outcome.tour.nodes(), tour_dimension_protocol_error(), tour_node_protocol_error());
}

TspResult<void> write_gpx2_reply(FrameWriter& out, const Gpx2Outcome& outcome) {
    if (auto w = worker_write_u64(out, static_cast<std::uint64_t>(outcome.offspring.cost)); !w) return w;
    if (auto w = worker_write_u64(out, outcome.components); !w) return w;
    // No stop byte here: cost, component count, then the offspring order.
    return write_node_list(out, outcome.offspring.nodes(), gpx2_dimension_protocol_error(), gpx2_node_protocol_error());
}

}  // namespace trovane
