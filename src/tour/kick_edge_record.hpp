// The record of one applied move or kick, kept for the refined engine's
// learning. A kick appends one when it changed the tour; the refined engine
// uses the same record as the item of its applied-move lists.
#pragma once

#include <cstdint>
#include <optional>

namespace trovane {

struct KickEdgeRecord {
    std::optional<std::uint64_t> first_key;   // kicks: the node at the third cut position (always present)
    std::optional<std::uint64_t> second_key;  // kicks: edge key of the first-cut and third-cut nodes (always present)
    std::uint64_t move_key = 0;               // kicks: the node at the first cut position
    std::uint16_t operator_kind = 0;          // operator kind; kicks use 4
    std::uint16_t operator_sub_kind = 0;      // meaningful only for operator kind 6; kicks leave 0
};

// Operator kind written by the double-bridge and random-segment kicks.
inline constexpr std::uint16_t kKickOperatorKind = 4;

}  // namespace trovane
