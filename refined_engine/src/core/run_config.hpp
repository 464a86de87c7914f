// Run configuration: the normalisation that makes an EngineConfig usable by
// the engine, and the seeded per-run diversification of a configuration.
// Used by the multi-run driver before it starts its runs.
#pragma once

#include <cstdint>

#include "core/engine_config.hpp"

namespace trovane {

// A normalised copy: no zero counts where the engine divides or iterates, the
// elite slots below the beam width, a non-negative tolerance, shares in
// 1..1000000. Every other field is copied unchanged.
[[nodiscard]] EngineConfig normalize_refined_settings(EngineConfig const& config);

// A normalised configuration derived from `base` for the stream (a, b): beam
// width, candidates per state and kick strength jittered by up to
// `diversification_jitter`, the stagnation limit halved, kept or doubled, and
// the learning and adaptive-acceptance flags drawn. `learning` allows learning
// at all; without it the result has learning off. `seed` is kept.
[[nodiscard]] EngineConfig diversify_run_config(EngineConfig const& base, std::uint64_t a, std::uint64_t b,
                                                bool learning);

// Deep copy of the optional map block (absent stays absent).
[[nodiscard]] std::optional<OptionalMapBlock> clone_map_triple(std::optional<OptionalMapBlock> const& maps);

}  // namespace trovane
