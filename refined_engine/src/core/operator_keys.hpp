// Operator, perturbation and band keys, the operator word, and the operator
// statistics records. Part of the engine's shared records (engine_records.hpp
// includes it); kept apart so that the diagnostics need no tour types.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace trovane {

using uint128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Operator and perturbation keys

inline constexpr std::uint16_t kNoOperatorKind = 0xFFFF;
inline constexpr std::uint16_t kNoPerturbationKind = 0xFFFF;

// A move operator. The sub-kind takes part in equality, order and hashing
// only when the kind is 6 (so (3, 1) and (3, 2) are one key). Called `sub` in
// some texts.
struct OperatorKey {
  std::uint16_t kind = 0;
  std::uint16_t sub_kind = 0;

  [[nodiscard]] constexpr std::uint16_t effective_sub() const noexcept {
    return kind == 6 ? sub_kind : 0;
  }
  friend constexpr bool operator==(OperatorKey a, OperatorKey b) noexcept {
    return a.kind == b.kind && a.effective_sub() == b.effective_sub();
  }
  friend constexpr std::strong_ordering operator<=>(OperatorKey a, OperatorKey b) noexcept {
    if (auto c = a.kind <=> b.kind; c != 0) return c;
    return a.effective_sub() <=> b.effective_sub();
  }
};

// A perturbation operator. The variant takes part in equality, order and
// hashing only when the kind is 5 (the run loop uses variant 59303 there).
struct PerturbationKey {
  std::uint16_t kind = 0;
  std::uint16_t variant = 0;

  [[nodiscard]] constexpr std::uint16_t effective_variant() const noexcept {
    return kind == 5 ? variant : 0;
  }
  friend constexpr bool operator==(PerturbationKey a, PerturbationKey b) noexcept {
    return a.kind == b.kind && a.effective_variant() == b.effective_variant();
  }
  friend constexpr std::strong_ordering operator<=>(PerturbationKey a, PerturbationKey b) noexcept {
    if (auto c = a.kind <=> b.kind; c != 0) return c;
    return a.effective_variant() <=> b.effective_variant();
  }
};

// A perturbation kind in a kick-strength band (0..3); ordered by kind, then
// variant (kind 5 only), then band.
struct BandKey {
  std::uint16_t kind = 0;
  std::uint16_t variant = 0;
  std::uint8_t band = 0;

  [[nodiscard]] constexpr PerturbationKey perturbation() const noexcept { return {kind, variant}; }
  friend constexpr bool operator==(BandKey a, BandKey b) noexcept {
    return a.perturbation() == b.perturbation() && a.band == b.band;
  }
  friend constexpr std::strong_ordering operator<=>(BandKey a, BandKey b) noexcept {
    if (auto c = a.perturbation() <=> b.perturbation(); c != 0) return c;
    return a.band <=> b.band;
  }
};

// The operator word of a candidate: the OperatorKey in the low 32 bits (kind
// in bits 0-15, sub-kind in 16-31) and the PerturbationKey in the high 32 bits
// (kind in 32-47, variant in 48-63; kind 0xFFFF means no perturbation).
[[nodiscard]] constexpr std::uint64_t operator_word(OperatorKey op, PerturbationKey perturbation) noexcept {
  return static_cast<std::uint64_t>(op.kind) | (static_cast<std::uint64_t>(op.sub_kind) << 16) |
         (static_cast<std::uint64_t>(perturbation.kind) << 32) |
         (static_cast<std::uint64_t>(perturbation.variant) << 48);
}
[[nodiscard]] constexpr OperatorKey operator_key_of_word(std::uint64_t word) noexcept {
  return {static_cast<std::uint16_t>(word), static_cast<std::uint16_t>(word >> 16)};
}
[[nodiscard]] constexpr PerturbationKey perturbation_key_of_word(std::uint64_t word) noexcept {
  return {static_cast<std::uint16_t>(word >> 32), static_cast<std::uint16_t>(word >> 48)};
}

struct OperatorKeyHash {
  [[nodiscard]] std::size_t operator()(OperatorKey k) const noexcept {
    return std::hash<std::uint32_t>{}(static_cast<std::uint32_t>(k.kind) |
                                      (static_cast<std::uint32_t>(k.effective_sub()) << 16));
  }
};
struct PerturbationKeyHash {
  [[nodiscard]] std::size_t operator()(PerturbationKey k) const noexcept {
    return std::hash<std::uint32_t>{}(static_cast<std::uint32_t>(k.kind) |
                                      (static_cast<std::uint32_t>(k.effective_variant()) << 16));
  }
};
struct BandKeyHash {
  [[nodiscard]] std::size_t operator()(BandKey k) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.kind) |
                                      (static_cast<std::uint64_t>(k.perturbation().effective_variant()) << 16) |
                                      (static_cast<std::uint64_t>(k.band) << 32));
  }
};

// ---------------------------------------------------------------------------
// Operator statistics (shared by the operator budget and the diagnostics)

// Statistics of one move operator.
struct MoveOperatorStats {
  std::uint64_t trials = 0;
  std::uint64_t move_gains = 0;   // candidates whose score right after the move beat the parent
  std::uint64_t final_gains = 0;  // candidates whose final score beat the parent
  std::uint64_t admissions = 0;
  std::uint64_t commits = 0;      // candidates committed as a new run best

  friend bool operator==(MoveOperatorStats const&, MoveOperatorStats const&) = default;
};

// Statistics of one perturbation kind, band or recombination pair.
struct OperatorStats {
  uint128 elapsed_ns = 0;  // time spent running the operator
  std::uint64_t uses = 0;
  std::uint64_t yield_total = 0;
  std::uint64_t trials = 0;
  std::uint64_t parent_gains = 0;
  std::uint64_t final_gains = 0;
  std::uint64_t admissions = 0;
  std::uint64_t commits = 0;
  std::uint64_t novel_results = 0;
  std::uint64_t flagged_uses = 0;

  friend bool operator==(OperatorStats const&, OperatorStats const&) = default;
};

}  // namespace trovane
