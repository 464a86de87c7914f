// Tour kicks: a requested number of random kicks (double bridge, segment
// exchange, segment relocation, random segment kick, or both of the first and
// the fourth) with a 2-opt fallback, leaving one kick event per applied kick.
// On large problems the edges the kicks brought in are remembered per run.
// Used by the beam expansion, the stagnation response and the restart.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine_records.hpp"
#include "tour/tour.hpp"

namespace trovane {

struct SearchContext;

// Tries of the 2-opt fallback of a kick that changed nothing.
inline constexpr int kKickTwoOptTries = 16;
// Tries of a segment relocation kick.
inline constexpr int kKickRelocationTries = 24;

struct KickResult {
  // Absent when no kick applied; otherwise the kick events in kick order, the
  // candidate key and the two further values left for the caller.
  std::optional<PendingAppliedMoves> events;
  Tour tour;                 // the kicked tour (the input tour when nothing applied)
  std::uint64_t applied = 0; // kicks that changed the tour
  std::uint64_t failed = 0;  // kicks where neither the band's kind nor the fallback changed it
};

// Band table row of a call: 0 strong, 1 normal, 2 mild.
[[nodiscard]] std::uint8_t kick_band_table(std::uint64_t kicks, StepContext const& step) noexcept;

// Band 1..5 of a percentage draw P (0..99) in a table row.
[[nodiscard]] std::uint8_t kick_band_of_draw(std::uint8_t table, std::uint64_t percent) noexcept;

// A segment relocation: `length` nodes from position `start` moved before
// position `insert` of the same tour.
struct RelocationTry {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t insert = 0;
  friend bool operator==(RelocationTry const&, RelocationTry const&) = default;
};

// Longest segment a relocation kick moves on a tour of n nodes; 0 below 4.
[[nodiscard]] std::uint64_t relocation_length_bound(std::uint64_t n) noexcept;

// A try that would leave the tour as it is (insertion inside or at either end
// of the segment, or a whole-tour rotation) is rejected.
[[nodiscard]] bool relocation_try_rejected(std::uint64_t n, RelocationTry const& move) noexcept;

// Draws up to 24 tries for a tour of n nodes; the first that is not rejected,
// or none. Every draw advances `rng_state`.
[[nodiscard]] std::optional<RelocationTry> draw_segment_relocation(std::uint64_t n, std::uint64_t& rng_state);

// Performs max(kicks, 1) kicks on a copy-on-write copy of `tour`, drawing from
// `rng_state`. Never fails: a move error counts as a kick that changed nothing.
[[nodiscard]] KickResult kick_tour(SearchContext const& context, Tour const& tour, std::uint64_t kicks,
                                   std::uint64_t& rng_state, StepContext const& step);

}  // namespace trovane
