/*
 * Prepares per-run engine configurations. normalize_refined_settings raises counts to at least 1
 * and bounds the elite slots, the tolerance and the shares. diversify_run_config seeds a generator
 * from the base seed and a stream pair, jitters three sizes, rescales the stagnation limit, draws
 * two flags and normalises the result.
 */
#include "core/run_config.hpp"

#include <cmath>
#include <limits>

#include "common/rng.hpp"

namespace trovane {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kFullShare = 1000000;

void at_least_one(std::uint64_t& value) {
  if (value == 0) value = 1;
}

void clamp_share(std::uint32_t& share) {
  if (share == 0) share = 1;
  if (share > kFullShare) share = kFullShare;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// value + delta for a signed delta, saturating at 0 and at the largest u64,
// then raised to at least 1.
std::uint64_t jitter(std::uint64_t value, std::int64_t delta) {
  std::uint64_t result = 0;
  if (delta >= 0) {
    result = saturating_add(value, static_cast<std::uint64_t>(delta));
  } else {
    // The magnitude is built as -(delta+1)+1 so the most negative i64 is never negated directly:
    // delta -5 gives 5, and INT64_MIN gives 2^63.
    std::uint64_t const down = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    result = value > down ? value - down : 0;
  }
  // A result of 0 from saturating downward is raised to 1, e.g. value 3 with delta -7 gives 1.
  return result == 0 ? 1 : result;
}

}  // namespace

std::optional<OptionalMapBlock> clone_map_triple(std::optional<OptionalMapBlock> const& maps) {
  return maps;  // std::optional and std::map copy their contents
}

EngineConfig normalize_refined_settings(EngineConfig const& config) {
  EngineConfig n = config;
  n.optional_maps = clone_map_triple(config.optional_maps);
  for (std::uint64_t* field :
       {&n.runs, &n.iterations, &n.no_improvement_limit, &n.beam_width, &n.candidates_per_state,
        &n.moves_per_candidate, &n.structure_key_width, &n.reorder_period, &n.scout_budget,
        &n.intensify_budget, &n.kick_strength, &n.learning_snapshot_limit, &n.learning_capacity,
        &n.lockstep_iterations, &n.tuning_b, &n.tuning_d, &n.tuning_e, &n.tuning_h, &n.tuning_i,
        &n.recent_set_capacity, &n.pair_stats_capacity, &n.tuning_j}) {
    at_least_one(*field);
  }
  // beam_width is already at least 1 here, so the subtraction cannot wrap; a width of 1 leaves no
  // elite slots.
  if (n.beam_elite_slots > n.beam_width - 1) n.beam_elite_slots = n.beam_width - 1;
  if (n.scout_branch_threshold < 2) n.scout_branch_threshold = 2;
  // NaN fails the comparison too and becomes 0.
  if (!(n.acceptance_tolerance > 0.0)) n.acceptance_tolerance = 0.0;
  for (std::uint32_t* share :
       {&n.scout_share_ppm, &n.outcome_share_ppm, &n.learning_quota_ppm, &n.perturbation_share_cap_ppm}) {
    clamp_share(*share);
  }
  return n;
}

EngineConfig diversify_run_config(EngineConfig const& base, std::uint64_t a, std::uint64_t b, bool learning) {
  // Adding 1 to each stream index keeps index 0 from vanishing in the product, so every (a, b)
  // pair changes the mixed state.
  std::uint64_t state = base.seed ^ ((a + 1) * 0xA0761D6478BD642FULL) ^ ((b + 1) * 0xE7037ED1A0B428DBULL);
  state = rng_state_from_seed(state);

  EngineConfig c = base;
  std::uint64_t const j = base.diversification_jitter;
  if (j != 0) {
    // range is 2j+1 (saturating), so j = 3 gives remainders 0..6 and offsets -3..3 around each
    // value.
    std::uint64_t const range = saturating_add(saturating_add(j, j), 1);
    // (output mod range) - j lies in -j..j; j itself may exceed the i64 range,
    // so the signed value is formed without overflow.
    auto offset = [&]() -> std::int64_t {
      std::uint64_t const r = rng_next(state) % range;
      if (r >= j) {
        std::uint64_t const up = r - j;
        return up > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(up);
      }
      std::uint64_t const down = j - r;
      return down > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::min()
                 : -static_cast<std::int64_t>(down);
    };
    std::int64_t const d1 = offset();
    std::int64_t const d2 = offset();
    std::int64_t const d3 = offset();
    c.beam_width = jitter(c.beam_width, d1);
    c.candidates_per_state = jitter(c.candidates_per_state, d2);
    c.kick_strength = jitter(c.kick_strength, d3);
  } else {
    // Without jitter no offsets are drawn, so the later draws come earlier in the generator stream
    // than they would with jitter.
    at_least_one(c.beam_width);
    at_least_one(c.candidates_per_state);
    at_least_one(c.kick_strength);
  }

  // One draw picks halving (rounded up, 5 becomes 3), keeping, or saturating doubling of the
  // stagnation limit.
  switch (rng_next(state) % 3) {
    case 0: c.no_improvement_limit -= c.no_improvement_limit / 2; break;
    case 1: break;
    default: c.no_improvement_limit = saturating_add(c.no_improvement_limit, c.no_improvement_limit); break;
  }
  at_least_one(c.no_improvement_limit);

  // The learning flag comes from the low bit of a draw only when learning is allowed; otherwise it
  // is forced off.
  if (learning) {
    c.learning_enabled = (rng_step(state) & 1) == 0;
  } else {
    c.learning_enabled = false;
  }
  // When a draw's low two bits are both zero, adaptive acceptance is flipped relative to the base
  // setting.
  if ((rng_step(state) & 3) == 0) c.adaptive_acceptance_enabled = !base.adaptive_acceptance_enabled;

  EngineConfig result = normalize_refined_settings(c);
  // Every diversified run carries the base seed; run_batch derives each run's own generator seed
  // from it.
  result.seed = base.seed;
  return result;
}

}  // namespace trovane
