// Inside a worker process: the search and GPX2 requests read from standard
// input, checked against the worker's own problem, and answered with the same
// in-process KLS operations the parent would use. A request refused before
// its node ids were read has its declared payload drained, so the stream
// stays in step and the worker keeps serving. Used by the worker loop.
#pragma once

#include "common/tsp_error.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_clients.hpp"
#include "metric/metric.hpp"
#include "protocol/worker_wire.hpp"

namespace trovane {

// After the command byte 1: mode, limits, expected cost and the tour.
[[nodiscard]] TspResult<PolishOutcome> serve_search_request(FrameReader& in, KlsBackend& backend,
                                                            const Metric& metric);

// After the command byte 4: both parents' costs and orders.
[[nodiscard]] TspResult<Gpx2Outcome> serve_gpx2_request(FrameReader& in, KlsBackend& backend, const Metric& metric);

// The search reply after status 0; limit errors end the worker.
[[nodiscard]] TspResult<void> write_search_reply(FrameWriter& out, const PolishOutcome& outcome);
// The GPX2 reply after status 0.
[[nodiscard]] TspResult<void> write_gpx2_reply(FrameWriter& out, const Gpx2Outcome& outcome);

}  // namespace trovane
