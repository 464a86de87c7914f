// The KLS worker's request loop over any frame reader and writer, so that it
// can be driven from memory as well as from the worker's standard streams.
// Used by the worker mode (kls_worker_command.cpp) and the worker-loop fuzz target.
#pragma once

#include "common/tsp_error.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "metric/metric.hpp"
#include "protocol/worker_wire.hpp"

namespace trovane {

// Serves requests from `in` until shutdown or end of input (success), each
// answer written to `out` and flushed; a failing read of a command byte or a
// seed's time limit, or a failing write, ends the loop with its error.
[[nodiscard]] TspResult<void> serve_kls_worker_requests(FrameReader& in, FrameWriter& out, KlsBackend& backend,
                                                        const Metric& metric);

}  // namespace trovane
