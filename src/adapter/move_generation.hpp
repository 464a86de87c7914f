// Adapter move generation: the short ranked list of candidate moves of a tour
// around its focus nodes (a caller's pair, or the nodes of its guidance
// pairs), cached per step in the search context. Used by the beam expansion
// and the tour kicks.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "adapter/adapter_move.hpp"
#include "core/engine_records.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

// Source flags of neighbour entries that the generation adds.
inline constexpr std::uint16_t kSourceTourNeighbourFlag = 8;
inline constexpr std::uint16_t kSourceLearnedOverlay = 16;

// At most `generated_move_limit` moves in compare_candidate_moves order: 2-opt
// moves for kind 2, relocations for kind 1, none for any other kind.
[[nodiscard]] std::vector<AdapterMove> generate_adapter_moves(
    SearchContext const& context, Tour const& tour, std::optional<std::pair<std::uint64_t, std::uint64_t>> pair,
    std::uint16_t kind, std::uint16_t sub, StepContext const& step);

}  // namespace trovane
