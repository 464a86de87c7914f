// The system's xorshift64* generator and the run-seed derivation. Kicks, seed
// walks and the refined engine's runs draw from it; the caller holds the state
// as a plain 64-bit word so records can store and copy it.
#pragma once

#include <cstdint>

namespace trovane {

// Replaces a zero seed (xorshift has a fixed point at 0) and derives run seeds.
inline constexpr std::uint64_t kRngGolden = 0x9E3779B97F4A7C15ULL;
inline constexpr std::uint64_t kRngMultiplier = 0x2545F4914F6CDD1DULL;

// A seed of 0 becomes kRngGolden; any other seed is the state itself.
[[nodiscard]] constexpr std::uint64_t rng_state_from_seed(std::uint64_t seed) noexcept {
    return seed == 0 ? kRngGolden : seed;
}

// One xorshift step (shifts 12, 25, 27); returns the new state, not the output.
[[nodiscard]] constexpr std::uint64_t rng_step(std::uint64_t& state) noexcept {
    std::uint64_t s = state;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    state = s;
    return s;
}

// One step, then the output: the new state times the multiplier (wrapping).
[[nodiscard]] constexpr std::uint64_t rng_next(std::uint64_t& state) noexcept {
    return rng_step(state) * kRngMultiplier;
}

// draw(m): one step's output modulo m. m must be positive.
[[nodiscard]] constexpr std::uint64_t rng_draw(std::uint64_t& state, std::uint64_t m) noexcept {
    return rng_next(state) % m;
}

// Random seed of run `run_index` (0-based): ((i + 1) * G) XOR base, 0 -> G.
[[nodiscard]] constexpr std::uint64_t run_seed(std::uint64_t base_seed, std::uint64_t run_index) noexcept {
    const std::uint64_t s = ((run_index + 1) * kRngGolden) ^ base_seed;
    return s == 0 ? kRngGolden : s;
}

}  // namespace trovane
