// The refined engine's two KLS services through a solve's backend: polish a
// tour with one Lin-Kernighan pass under a time limit and an active-node
// budget, and recombine two tours with GPX2. Every answer is rebuilt and
// checked by the program before it is returned. Used by the engine (through
// KlsBackendCooperation) and by the worker request handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/tsp_error.hpp"
#include "core/search_context.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane {

enum class KlsStopReason : std::uint8_t {
    PassFinished = 0,      // the pass ended by itself
    TimeLimitReached = 1,  // processor-time limit reached
    WorkLimitReached = 2,  // active-node budget reached
};

// A received byte as a stop reason, else "KLS returned unknown stop reason {}".
[[nodiscard]] TspResult<KlsStopReason> kls_stop_reason(std::uint8_t byte);
// The bridge's int as a stop reason, with the same message.
[[nodiscard]] TspResult<KlsStopReason> kls_bridge_stop_reason(std::int32_t value);

struct PolishOutcome {
    Tour tour;                                 // rebuilt from KLS's order with the problem's metric
    std::int64_t gain = 0;                     // input cost - polished cost, saturating
    std::uint64_t active_nodes_processed = 0;  // active nodes KLS processed in the pass
    KlsStopReason stop_reason = KlsStopReason::PassFinished;
    bool improved = false;                     // polished cost < input cost
};

struct Gpx2Outcome {
    Tour offspring;               // rebuilt from KLS's order
    std::uint64_t components = 0; // GPX2 components (0 for identical parents)
    bool improved = false;        // offspring cost < the smaller parent cost
};

// mode: 0 full, 2 two-opt, 3 three-opt; time limit in ms (0 = none);
// active-node budget (0 = unlimited).
[[nodiscard]] TspResult<PolishOutcome> kls_polish_tour(KlsBackend& backend, const Tour& tour, const Metric& metric,
                                                       std::uint32_t mode, std::uint64_t time_limit_ms,
                                                       std::uint64_t active_node_budget);

// The primary parent is the caller's cheaper tour; costs as the caller holds them.
[[nodiscard]] TspResult<Gpx2Outcome> parallel_gpx2_recombine(KlsBackend& backend,
                                                             std::span<const std::uint64_t> primary,
                                                             std::int64_t primary_cost,
                                                             std::span<const std::uint64_t> secondary,
                                                             std::int64_t secondary_cost, const Metric& metric);

// The refined engine's access to KLS over a solve's backend.
class KlsBackendCooperation final : public KlsCooperationAccess {
public:
    explicit KlsBackendCooperation(std::shared_ptr<KlsBackend> backend) : backend_(std::move(backend)) {}

    [[nodiscard]] TspResult<KlsPolishResult> polish_tour(Tour const& tour, Metric const& metric, std::uint32_t mode,
                                                         std::uint64_t time_limit_ms,
                                                         std::uint64_t active_node_budget) override;
    [[nodiscard]] TspResult<KlsGpx2Result> gpx2_recombine(std::span<const std::uint64_t> primary,
                                                          std::int64_t primary_cost,
                                                          std::span<const std::uint64_t> secondary,
                                                          std::int64_t secondary_cost, Metric const& metric) override;
    void record_bridge_failure(TspError const& error) override;

private:
    std::shared_ptr<KlsBackend> backend_;
};

}  // namespace trovane
